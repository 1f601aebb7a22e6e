/*
 * Turns program text into tokens, one character ahead: current is the character being looked at
 * and pos the byte after it, and the readers move both through advance and new_line so that the
 * line count stays right. lex_next_token dispatches on current; constants, true and false leave it
 * as plain numbers or strings. A dim, a dimstr or a setvartype with a size is rewritten as source
 * text in gen_text, which is read in place of the input until a closing "dim". lex_set_input must
 * come first; lex_save and lex_restore let a caller read ahead. Errors leave as exceptions through
 * lex_error.
 */
#include "compiler/lexer.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "base/error_codes.h"

namespace {

// The order is part of the token numbering: the word at index i has the kind LEX_FIRST_RESERVED +
// i, so "break" is LEX_FIRST_RESERVED + 1. Moving a word here without moving its token constant
// makes cases such as TK_DIM match the wrong word.
const char* const kReserved[LEX_NUM_RESERVED] = {
    "and", "break", "else", "elseif", "endfunction", "endif", "false", "for", "function",
    "if", "in", "local", "next", "nil", "not", "or", "repeat", "return", "step", "then", "to",
    "true", "until", "wend", "while", "label", "goto", "gosub", "setvartype", "switch", "case",
    "default", "endswitch", "block", "endblock", "xor", "continue", "dim", "dimstr", "do",
    "forever", "const", "global", "fallthrough"};

// Only the names, in lower case because read_name lowers what it reads. Their values come from the
// same lookup as those of other constants.
const char* const kPlatformConstants[] = {
    "gx_amiga", "gx_macos", "gx_linux", "gx_windows", "gx_android", "gx_ios",
    "gx_little_endian", "gx_64bit", "gx_amigaos4", "gx_morphos", "gx_aros", "gx_warpos",
    "gx_amigaos3"};

// Bytes of generated text one declaration statement may produce, all its variables together.
constexpr size_t kGenLimit = 16384;
constexpr int kMaxDims = 32;

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_xdigit(int c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_name_start(int c) { return is_alpha(c) || c == '_'; }
// '$' and '!' may continue a name but not start one, so "a$" is one name while "$a" is the
// hexadecimal number 10.
bool is_name_char(int c) { return is_name_start(c) || is_digit(c) || c == '$' || c == '!'; }
// The line feed is left out on purpose: it has to pass through new_line or the line count falls
// behind.
bool is_space(int c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }

// Bytes are read as unsigned, so 0xFF is 255 and cannot be mistaken for the end mark -1. At the
// end pos stays where it is, which lex_current_pos relies on, and further calls change nothing.
void advance(LexerState& ls)
{
    if (ls.remaining > 0) {
        ls.remaining--;
        ls.current = *ls.pos++;
    } else {
        ls.current = -1;
    }
}

// The caller rules out -1 first; it would be stored as a 0xFF byte.
void save_and_next(LexerState& ls)
{
    ls.buffer.push_back(static_cast<char>(ls.current));
    advance(ls);
}

void new_line(LexerState& ls)
{
    advance(ls);
    if (ls.gen_active) return;  // generated text keeps the line of its declaration
    ls.line++;
    // The limit lies two below the largest 32-bit value, so the counter stops with an error before
    // it can overflow.
    if (ls.line > 2147483645) lex_error(ls, ERR_MAXLINES);
}

// Skips the rest of a "/* */" comment whose opening has been read; the end of the
// text inside it is the error code (reported at line, -1 for the current one).
void skip_block_comment(LexerState& ls, int eof_code, int eof_line)
{
    for (;;) {
        if (ls.current == -1) lex_error(ls, eof_code, eof_line);
        if (ls.current == '*') {
            advance(ls);
            if (ls.current == '/') { advance(ls); return; }
        } else if (ls.current == '\n') {
            new_line(ls);
        } else {
            advance(ls);
        }
    }
}

// Leaves the lower-case name in ls.buffer, which makes names case-insensitive. Other readers
// overwrite that buffer, so a caller that reads on must copy the name first.
void read_name(LexerState& ls)
{
    ls.buffer.clear();
    while (ls.current >= 0 && is_name_char(ls.current)) save_and_next(ls);
    ls.buffer = lex_lower(ls.buffer);
}

// Reads one escape after the backslash (current is the character after it) and returns
// the byte; in_string allows a backslash at the end of a line.
int read_escape(LexerState& ls, bool in_string)
{
    int c = ls.current;
    switch (c) {
    case 'a': advance(ls); return 7;
    case 'b': advance(ls); return 8;
    case 'f': advance(ls); return 12;
    case 'n': advance(ls); return 10;
    case 'r': advance(ls); return 13;
    case 't': advance(ls); return 9;
    case 'v': advance(ls); return 11;
    case '"': case '\'': case '?': case '[': case '\\': case ']': advance(ls); return c;
    // A backslash at a line end puts a single line feed into the string, whether the line ends in
    // LF or CR LF. A lone CR is an error, and so are both forms in a character literal.
    case '\n':
        if (!in_string) break;
        new_line(ls);
        return '\n';
    case '\r':
        if (!in_string) break;
        advance(ls);
        if (ls.current != '\n') lex_error(ls, ERR_UNKNOWNSEQ);
        new_line(ls);
        return '\n';
    default:
        if (is_digit(c)) {
            // Up to three decimal digits, not octal: \065 is 65, and in \0651 the last digit is an
            // ordinary character again. \256 is refused because the value has to fit a byte.
            int v = 0;
            for (int i = 0; i < 3 && is_digit(ls.current); i++) {
                v = v * 10 + (ls.current - '0');
                advance(ls);
            }
            if (v > 255) lex_error(ls, ERR_NOCHAR);
            return v;
        }
        break;
    }
    // Each break above ends here, as does a backslash at the end of the text. lex_error throws, so
    // no return value is needed.
    lex_error(ls, ERR_UNKNOWNSEQ);
}

void read_string(LexerState& ls, TokenValue& out)
{
    advance(ls);  // opening quote
    ls.buffer.clear();
    for (;;) {
        int c = ls.current;
        // Only a bare line feed is an error; one behind a backslash is consumed by read_escape
        // before this test sees it.
        if (c == -1 || c == '\n') lex_error(ls, ERR_UNTERMINTDSTR);
        if (c == '"') break;
        if (c == '\\') {
            advance(ls);
            ls.buffer.push_back(static_cast<char>(read_escape(ls, true)));
        } else {
            save_and_next(ls);
        }
    }
    advance(ls);
    out.text = ls.buffer;
}

// Reads a "[[...]]" string with no escapes. Inner pairs are counted and kept, so [[a[[b]]c]] gives
// a[[b]]c.
void read_long_string(LexerState& ls, TokenValue& out)
{
    advance(ls);  // second '['
    // A line break directly after the opening brackets is not part of the text. Carriage returns
    // are dropped throughout, so CR LF input yields the same string as LF input.
    if (ls.current == '\r') advance(ls);
    if (ls.current == '\n') new_line(ls);
    ls.buffer.clear();
    int level = 0;
    for (;;) {
        int c = ls.current;
        if (c == -1) lex_error(ls, ERR_UNTERMINTDSTR);
        if (c == '[') {
            save_and_next(ls);
            if (ls.current == '[') { level++; save_and_next(ls); }
        } else if (c == ']') {
            advance(ls);
            if (ls.current == ']') {
                if (level == 0) { advance(ls); break; }
                level--;
                ls.buffer += "]]";
                advance(ls);
            } else {
                // The bracket was consumed to see what follows it, so it is added by hand; the
                // character behind it is handled by the next turn of the loop.
                ls.buffer.push_back(']');
            }
        } else if (c == '\n') {
            ls.buffer.push_back('\n');
            new_line(ls);
        } else if (c == '\r') {
            advance(ls);
        } else {
            save_and_next(ls);
        }
    }
    out.text = ls.buffer;
}

// Decodes exactly one UTF-8 character spanning the whole text; -1 when it is not one.
long utf8_single(const std::string& s)
{
    auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    size_t n = s.size();
    unsigned char c = b(0);
    size_t want;
    long cp;
    // Lead bytes start at C2 because C0 and C1 could only begin overlong forms. The lead gives the
    // length and the top bits: for E2 82 AC, cp goes 2, 130, 8364, which is U+20AC.
    if (c >= 0xC2 && c <= 0xDF) { want = 2; cp = c & 0x1F; }
    else if (c >= 0xE0 && c <= 0xEF) { want = 3; cp = c & 0x0F; }
    else if (c >= 0xF0 && c <= 0xF4) { want = 4; cp = c & 0x07; }
    else return -1;
    if (n != want) return -1;
    for (size_t i = 1; i < n; i++) {
        if ((b(i) & 0xC0) != 0x80) return -1;
        cp = (cp << 6) | (b(i) & 0x3F);
    }
    // Refuses values that a shorter sequence could hold, surrogates, and values above the Unicode
    // range.
    if ((want == 3 && cp < 0x800) || (want == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
        return -1;
    return cp;
}

// Yields a number from one to four bytes. In UTF-8 mode several bytes must form exactly one
// character, whose code point is the result; a single byte, escaped ones included, gives its own
// value.
double read_char_literal(LexerState& ls)
{
    advance(ls);  // opening quote
    std::string bytes;
    for (;;) {
        int c = ls.current;
        if (c == -1 || c == '\n') lex_error(ls, ERR_UNTERMINTDSTR);
        if (c == '\'') break;
        if (bytes.size() == 4) lex_error(ls, ERR_CHRCSTLEN);
        if (c == '\\') {
            advance(ls);
            bytes.push_back(static_cast<char>(read_escape(ls, false)));
        } else {
            bytes.push_back(static_cast<char>(c));
            advance(ls);
        }
    }
    advance(ls);
    if (bytes.empty()) lex_error(ls, ERR_CHRCSTEMPTY);
    if (ls.utf8 && bytes.size() > 1) {
        long cp = utf8_single(bytes);
        if (cp < 0) lex_error(ls, ERR_INVALIDUTF8);
        return static_cast<double>(cp);
    }
    uint32_t v = 0;
    // The first byte ends up highest: without UTF-8 mode 'AB' is 0x41 * 256 + 0x42 = 16706. Four
    // bytes just fill the 32 bits.
    for (unsigned char b : bytes) v = (v << 8) | b;
    return static_cast<double>(v);
}

// Current is the first hexadecimal digit (after "$" or "0x").
double read_hex(LexerState& ls)
{
    if (!is_xdigit(ls.current)) lex_error(ls, ERR_WRONGHEX);
    uint64_t v = 0;
    while (is_xdigit(ls.current)) {
        int c = ls.current;
        int d = is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10;
        // Beyond 16 digits the upper ones are shifted out, so the lowest 64 bits remain.
        v = (v << 4) | static_cast<uint64_t>(d);
        advance(ls);
    }
    // Keeps $10.5 from being read as 16 followed by the separate number .5.
    if (ls.current == '.') lex_error(ls, ERR_HEXPOINT);
    // The 64 bits are taken as signed: $FFFFFFFF is 4294967295, but sixteen F digits give -1.
    // Large values are rounded to what a double can hold.
    return static_cast<double>(static_cast<int64_t>(v));
}

// With point_read the caller has already consumed the leading point, so it is put back into the
// buffer for strtod.
double read_decimal(LexerState& ls, bool point_read)
{
    ls.buffer.clear();
    if (point_read) ls.buffer.push_back('.');
    while (is_digit(ls.current)) save_and_next(ls);
    if (!point_read && ls.current == '.') {
        save_and_next(ls);
        // In "1..2" the first point would be taken as a decimal point, so a concatenation directly
        // after an integer is an error. "1.5..x" passes, since its number already has a point.
        if (ls.current == '.') lex_error(ls, ERR_NUMCONCAT);
        while (is_digit(ls.current)) save_and_next(ls);
    }
    if (ls.current == 'e' || ls.current == 'E') {
        save_and_next(ls);
        if (ls.current == '+' || ls.current == '-') save_and_next(ls);
        while (is_digit(ls.current)) save_and_next(ls);
    }
    const char* s = ls.buffer.c_str();
    char* end = nullptr;
    errno = 0;
    double d = std::strtod(s, &end);
    // The whole buffer has to convert: for "1e" strtod stops before the 'e', which is reported
    // here.
    if (end == s || *end != '\0') lex_error(ls, ERR_VALUEEXPECTED);
    return d;
}

// A numeral, hexadecimal numeral or character literal starting at the current character.
double lex_read_number(LexerState& ls, bool point_read)
{
    if (point_read) return read_decimal(ls, true);
    if (ls.current == '\'') return read_char_literal(ls);
    if (ls.current == '$') { advance(ls); return read_hex(ls); }
    // The 'x' is checked through pos without consuming the zero, so a plain "0" or "0.5" still
    // reaches read_decimal whole. The test of remaining keeps the look-ahead inside the text.
    if (ls.current == '0' && ls.remaining > 0 && (*ls.pos == 'x' || *ls.pos == 'X')) {
        advance(ls);
        advance(ls);
        return read_hex(ls);
    }
    return read_decimal(ls, false);
}

bool lookup_constant(LexerState& ls, const std::string& name, LexConstant& out)
{
    // The flag is set by the mere use of such a name, even if a declared constant supplies the
    // value or the lookup fails.
    for (const char* p : kPlatformConstants)
        if (name == p) ls.platform_constant_used = true;
    // declared names are kept to 127 characters, like the registered constants
    auto it = ls.declared_constants.find(name.size() > 127 ? name.substr(0, 127) : name);
    if (it != ls.declared_constants.end()) {
        out = it->second;
        return true;
    }
    // Declared constants win over those from the callback, which may be unset; then the name is
    // simply unknown.
    return ls.constants && ls.constants(name, out);
}

// Skips white space only. A comment stays in place, so one inside a declaration header runs into
// the caller's check for the expected character.
void skip_blanks(LexerState& ls)
{
    for (;;) {
        if (ls.current == '\n') new_line(ls);
        else if (is_space(ls.current)) advance(ls);
        else return;
    }
}

// Sizes and types are single values known while lexing: an unsigned number, a character literal or
// a numeric #constant. A variable, a sign or an expression ends in ERR_VALUEEXPECTED. May
// overwrite ls.buffer.
double read_operand(LexerState& ls)
{
    skip_blanks(ls);
    int c = ls.current;
    if (is_digit(c) || c == '$' || c == '\'') return lex_read_number(ls, false);
    if (c == '#') {
        advance(ls);
        if (!is_name_start(ls.current)) lex_error(ls, ERR_VALUEEXPECTED);
        read_name(ls);
        LexConstant k;
        if (!lookup_constant(ls, ls.buffer, k)) lex_error(ls, ERR_FINDCST);
        if (k.is_string) lex_error(ls, ERR_VALUEEXPECTED);
        return k.number;
    }
    lex_error(ls, ERR_VALUEEXPECTED);
}

void gen_append(LexerState& ls, const std::string& s)
{
    if (ls.gen_text.size() + s.size() > kGenLimit) lex_error(ls, ERR_INTERNAL);
    ls.gen_text += s;
}

// One variable of a dim-style declaration: name, then [size] up to 32 times.
void read_dim_variable(LexerState& ls, bool strings)
{
    skip_blanks(ls);
    if (!is_name_start(ls.current)) lex_error(ls, ERR_VAREXPECTED);
    read_name(ls);
    if (ls.buffer.size() > 255) lex_error(ls, ERR_INTERNAL);
    // Copied now because read_operand reuses the buffer.
    std::string name = ls.buffer;
    std::vector<long long> dims;
    skip_blanks(ls);
    if (ls.current != '[') lex_error(ls, ERR_SQBRACKETOPEN);
    while (ls.current == '[') {
        if (static_cast<int>(dims.size()) == kMaxDims) lex_error(ls, ERR_INTERNAL);
        advance(ls);
        double d = read_operand(ls);
        skip_blanks(ls);
        if (ls.current != ']') lex_error(ls, ERR_SQBRACKETCLOSE);
        advance(ls);
        dims.push_back(static_cast<long long>(d));
        // look past blanks for another '['
        const unsigned char* p = ls.pos;
        size_t r = ls.remaining;
        int cur = ls.current;
        int32_t line = ls.line;
        skip_blanks(ls);
        // Without this rewind, line breaks skipped in the search would count towards the
        // declaration, and its generated text would carry the line of a later statement.
        if (ls.current != '[') { ls.pos = p; ls.remaining = r; ls.current = cur; ls.line = line; }
    }
    char tmp[64];
    // Builds nested loops that fill the table. For a[2][3] in a dim the text is: Local a = {}, For
    // Local k1=0 To 1, a[k1]={}, For Local k2=0 To 2, a[k1][k2]=0, Next, Next. Each level creates
    // the tables that the next one fills; only the innermost assignment gets the start value.
    gen_append(ls, "Local " + name + " = {}\n");
    for (size_t i = 1; i <= dims.size(); i++) {
        std::snprintf(tmp, sizeof tmp, "For Local k%zu=0 To %lld\n", i, dims[i - 1] - 1);
        gen_append(ls, tmp);
        std::string target = name;
        for (size_t j = 1; j <= i; j++) {
            std::snprintf(tmp, sizeof tmp, "[k%zu]", j);
            target += tmp;
        }
        gen_append(ls, target + "=");
        if (i < dims.size()) gen_append(ls, "{}\n");
    }
    gen_append(ls, strings ? "\"\"\n" : "0\n");
    for (size_t i = 0; i < dims.size(); i++) gen_append(ls, "Next\n");
}

// True when a ',' follows (consumed).
bool next_is_comma(LexerState& ls)
{
    // The comma may stand on a later line. If there is none, position and line go back, so the
    // declaration ends where its last bracket closed.
    const unsigned char* p = ls.pos;
    size_t r = ls.remaining;
    int cur = ls.current;
    int32_t line = ls.line;
    skip_blanks(ls);
    if (ls.current == ',') { advance(ls); return true; }
    ls.pos = p; ls.remaining = r; ls.current = cur; ls.line = line;
    return false;
}

void start_generated(LexerState& ls)
{
    // The closing "dim" is the end marker: lex_next_token calls end_generated when it meets the
    // word while gen_active is set. It must be appended before pos is pointed at gen_text, because
    // growing the string can move its bytes.
    gen_append(ls, "dim\n\n");
    ls.saved_pos = ls.pos;
    ls.saved_remaining = ls.remaining;
    ls.saved_line = ls.line;
    ls.saved_current = ls.current;
    ls.gen_active = true;
    ls.pos = reinterpret_cast<const unsigned char*>(ls.gen_text.data());
    ls.remaining = ls.gen_text.size();
    advance(ls);
}

// pos still points into gen_text when that is cleared, so nothing may be read before the saved
// position is back.
void end_generated(LexerState& ls)
{
    ls.gen_active = false;
    ls.gen_text.clear();
    ls.pos = ls.saved_pos;
    ls.remaining = ls.saved_remaining;
    ls.line = ls.saved_line;
    ls.current = ls.saved_current;
}

void read_dim(LexerState& ls, bool strings)
{
    // Cleared once per statement: the variables after each comma add to the same text, which is
    // then read as a whole.
    ls.gen_text.clear();
    do {
        read_dim_variable(ls, strings);
    } while (next_is_comma(ls));
    start_generated(ls);
}

// setvartype(name, type[, size]) — returns true when text was generated.
bool read_setvartype(LexerState& ls)
{
    ls.gen_text.clear();
    skip_blanks(ls);
    if (ls.current != '(') lex_error(ls, ERR_BRACKETOPEN);
    advance(ls);
    skip_blanks(ls);
    if (!is_name_start(ls.current)) lex_error(ls, ERR_VAREXPECTED);
    read_name(ls);
    if (ls.buffer.size() > 255) lex_error(ls, ERR_INTERNAL);
    std::string name = ls.buffer;
    skip_blanks(ls);
    if (ls.current != ',') lex_error(ls, ERR_NOCOMMA);
    advance(ls);
    // Type 3 fills the table with empty strings, every other type with zeros.
    bool strings = static_cast<long long>(read_operand(ls)) == 3;
    skip_blanks(ls);
    bool sized = false;
    long long size = 0;
    if (ls.current == ',') {
        advance(ls);
        size = static_cast<long long>(read_operand(ls));
        sized = true;
        skip_blanks(ls);
    }
    if (ls.current != ')') lex_error(ls, ERR_BRACKETCLOSE);
    advance(ls);
    // Without a size the statement is consumed and yields no tokens.
    if (!sized) return false;
    char tmp[64];
    // setvartype(s, 3, 5) becomes: Local s = {}, For Local k1=0 To 4, s[k1]="", Next. Further
    // variables after the closing bracket use the dim form with sizes in square brackets, and get
    // the same start value.
    gen_append(ls, "Local " + name + " = {}\n");
    std::snprintf(tmp, sizeof tmp, "For Local k1=0 To %lld\n", size - 1);
    gen_append(ls, tmp);
    gen_append(ls, name + "[k1]=");
    gen_append(ls, strings ? "\"\"\n" : "0\n");
    gen_append(ls, "Next\n");
    while (next_is_comma(ls)) read_dim_variable(ls, strings);
    start_generated(ls);
    return true;
}

}  // namespace

// Names are ASCII: their lower-case form needs no text-encoding rules.
std::string lex_lower(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// The reverse of lex_reserved_kind; nullptr for a kind that is not a reserved word.
const char* lex_reserved_name(int kind)
{
    if (kind < LEX_FIRST_RESERVED || kind >= LEX_FIRST_RESERVED + LEX_NUM_RESERVED) return nullptr;
    return kReserved[kind - LEX_FIRST_RESERVED];
}

// The word must already be in lower case, like the table. 0 stands for an ordinary name. The map
// is built on the first call.
int lex_reserved_kind(const std::string& word)
{
    static const std::unordered_map<std::string, int> map = [] {
        std::unordered_map<std::string, int> m;
        for (int i = 0; i < LEX_NUM_RESERVED; i++) m[kReserved[i]] = LEX_FIRST_RESERVED + i;
        return m;
    }();
    auto it = map.find(word);
    return it == map.end() ? 0 : it->second;
}

// Does not return, and callers depend on that: several end in this call without a return value. A
// negative line means the current one, which inside generated text is the line of the declaration.
void lex_error(LexerState& ls, int code, int line, std::string arg)
{
    throw CompileFailure{code, line < 0 ? ls.line : line, std::move(arg)};
}

// The text is not copied and must stay alive and unchanged while tokens are read from it.
void lex_set_input(LexerState& ls, const char* text, size_t len, const std::string& source)
{
    ls.pos = reinterpret_cast<const unsigned char*>(text);
    ls.input_begin = ls.pos;
    ls.remaining = len;
    ls.source = source;
    ls.conditions.clear();
    ls.declared_constants.clear();
    ls.line = 1;
    ls.last_line = 1;
    ls.lookahead = TK_EOS;
    ls.gen_active = false;
    ls.gen_text.clear();
    ls.depth = 0;
    advance(ls);
    // A first line starting with '#' is skipped, as for a Unix interpreter line. Its line feed is
    // left for the first token read, so the next line still counts as 2.
    if (ls.current == '#') {
        while (ls.current != '\n' && ls.current != -1) advance(ls);
    }
}

// Returns the kind and leaves current on the first character after the token. Single-character
// tokens are their own character code. out is written only for names, strings and numbers; for
// other tokens it keeps its old content.
int lex_next_token(LexerState& ls, TokenValue& out, bool unknown_constant_is_zero)
{
    for (;;) {
        int c = ls.current;
        switch (c) {
        case '\n': new_line(ls); continue;
        case ' ': case '\t': case '\v': case '\f': case '\r': advance(ls); continue;
        case ';':
            while (ls.current != '\n' && ls.current != -1) advance(ls);
            continue;
        case '/':
            advance(ls);
            if (ls.current != '*') return '/';
            advance(ls);
            skip_block_comment(ls, ERR_COMMENTSTRUCT, -1);
            continue;
        case '"': read_string(ls, out); return TK_STRING;
        case '[':
            advance(ls);
            // Two brackets in a row open a long string wherever they stand, even where an index
            // could begin.
            if (ls.current != '[') return '[';
            read_long_string(ls, out);
            return TK_STRING;
        case '\'': case '$':
            out.number = lex_read_number(ls, false);
            return TK_NUMBER;
        case '.':
            advance(ls);
            if (ls.current == '.') {
                advance(ls);
                if (ls.current == '.') { advance(ls); return TK_DOTS; }
                return TK_CONCAT;
            }
            // The point is already consumed, hence the true: ".5" is completed by read_decimal.
            if (is_digit(ls.current)) { out.number = lex_read_number(ls, true); return TK_NUMBER; }
            return '.';
        case '=':
            advance(ls);
            // "=>" and "=<" are accepted as other spellings of ">=" and "<=".
            if (ls.current == '>') { advance(ls); return TK_GE; }
            if (ls.current == '<') { advance(ls); return TK_LE; }
            return '=';
        case '<':
            advance(ls);
            if (ls.current == '=') { advance(ls); return TK_LE; }
            if (ls.current == '>') { advance(ls); return TK_NE; }
            if (ls.current == '<') { advance(ls); return TK_SHL; }
            return '<';
        case '>':
            advance(ls);
            if (ls.current == '=') { advance(ls); return TK_GE; }
            if (ls.current == '>') { advance(ls); return TK_SHR; }
            return '>';
        case '#': {
            advance(ls);
            if (!is_name_start(ls.current)) lex_error(ls, ERR_SYNTAXERROR);
            read_name(ls);
            LexConstant k;
            // Constants are replaced here, so the caller sees only their value. With
            // unknown_constant_is_zero an unknown name counts as 0 instead of stopping the
            // compile.
            if (!lookup_constant(ls, ls.buffer, k)) {
                if (!unknown_constant_is_zero) lex_error(ls, ERR_FINDCST);
                out.number = 0;
                return TK_NUMBER;
            }
            if (k.is_string) { out.text = k.text; return TK_STRING; }
            out.number = k.number;
            return TK_NUMBER;
        }
        case -1:
            // The hook may switch to another text, as at the end of an include; it then returns
            // true and reading goes on there. It is not asked inside generated text, whose end is
            // not the end of the source.
            if (ls.end_of_input && !ls.gen_active && ls.end_of_input(ls)) continue;
            return TK_EOS;
        default:
            if (is_digit(c)) { out.number = lex_read_number(ls, false); return TK_NUMBER; }
            if (is_name_start(c)) {
                read_name(ls);
                int kind = lex_reserved_kind(ls.buffer);
                switch (kind) {
                case 0: out.text = ls.buffer; return TK_NAME;
                case TK_TRUE: out.number = 1; return TK_NUMBER;
                case TK_FALSE: out.number = 0; return TK_NUMBER;
                case TK_DIM:
                    // Must be tested before read_dim: here the word is the marker written by
                    // start_generated, not a new declaration.
                    if (ls.gen_active) { end_generated(ls); continue; }
                    read_dim(ls, false);
                    continue;
                case TK_DIMSTR: read_dim(ls, true); continue;
                // The result is not needed: with or without generated text, the next token starts
                // at current.
                case TK_SETVARTYPE: read_setvartype(ls); continue;
                default: return kind;
                }
            }
            // Control characters, zero bytes included, are refused; the white space among them was
            // handled above. Bytes from 128 up are returned as tokens of their own value.
            if (c < 32 || c == 127) lex_error(ls, ERR_SYNTAXERROR);
            // pos is already one past current, so the sign itself is at pos - 1. Generated text is
            // left out because its bytes vanish in end_generated.
            if ((c == '@' || c == '%') && !ls.gen_active) ls.directive_pos = ls.pos - 1;
            advance(ls);
            return c;
        }
    }
}

// Records the reading position only. Conditions and declared constants are not in it, so going
// back does not undo them.
LexSnapshot lex_save(const LexerState& ls)
{
    return LexSnapshot{ls.pos,       ls.remaining, ls.current, ls.line, ls.gen_active,
                       ls.input_begin, ls.include_level};
}

void lex_restore(LexerState& ls, const LexSnapshot& snap)
{
    // The generated text began after the save, so its declaration will be read again. Were
    // gen_active left set, that "dim" would be taken for the closing marker.
    if (ls.gen_active && !snap.gen_active) {
        ls.gen_active = false;
        ls.gen_text.clear();
    }
    // an include closed after the save (its end was read ahead) is opened again
    while (ls.include_level < snap.include_level && ls.reopen_input) {
        int before = ls.include_level;
        ls.reopen_input(ls);
        // Stops when the hook has no closed include left to reopen, which would otherwise loop
        // forever.
        if (ls.include_level <= before) break;
    }
    // Set after the reopening, since the hook restores the include's state but not the reading
    // position.
    ls.pos = snap.pos;
    ls.input_begin = snap.input_begin;
    ls.remaining = snap.remaining;
    ls.current = snap.current;
    ls.line = snap.line;
    // A token read ahead belongs to the position just left.
    ls.lookahead = TK_EOS;
}

// Step for callers outside the lexer that keeps the line count right on a line feed.
void lex_advance(LexerState& ls)
{
    if (ls.current == '\n') new_line(ls);
    else advance(ls);
}

const unsigned char* lex_current_pos(const LexerState& ls)
{
    // At the end of the text advance does not move pos, so pos itself is the place; otherwise
    // current was read from the byte before it.
    return ls.current == -1 ? ls.pos : ls.pos - 1;
}

// Walks back from p, which must lie in the current input, over blanks and tabs. True for the '@'
// in "  @if", false in "x @if"; the start of the text counts as a line start.
bool lex_line_start_at(const LexerState& ls, const unsigned char* p)
{
    if (!ls.input_begin || !p) return true;
    while (p > ls.input_begin) {
        unsigned char c = *--p;
        if (c == '\n' || c == '\r') return true;
        if (c != ' ' && c != '\t') return false;
    }
    return true;
}

std::string lex_read_directive_word(LexerState& ls, size_t capacity)
{
    if (!is_alpha(ls.current)) lex_error(ls, ERR_UNEXPECTEDSYM);
    std::string word;
    while (ls.current >= 0 && is_alpha(ls.current)) {
        // capacity counts a closing zero, as a C buffer would: with 4, "include" gives "inc". The
        // surplus letters are still consumed, so they do not turn up as the next token.
        if (word.size() + 1 < capacity) word.push_back(static_cast<char>(ls.current));
        advance(ls);
    }
    return lex_lower(word);
}

// Returns the name in lower case without its '#'. With allow_quotes the form "#NAME" in double
// quotes is accepted too, and the closing quote must follow the name directly.
std::string lex_read_constant_name(LexerState& ls, bool allow_quotes)
{
    skip_blanks(ls);
    bool quoted = false;
    if (allow_quotes && ls.current == '"') {
        quoted = true;
        advance(ls);
    }
    if (ls.current != '#') lex_error(ls, ERR_TOKENEXPECTED, -1, "#");
    advance(ls);
    if (!is_name_start(ls.current)) lex_error(ls, ERR_UNEXPECTEDSYM);
    read_name(ls);
    std::string name = ls.buffer;
    if (quoted) {
        if (ls.current != '"') lex_error(ls, ERR_UNTERMINTDSTR);
        advance(ls);
    }
    return name;
}

// Skips an inactive section up to the @elseif, @else or @endif that belongs to it. depth is the
// number of conditions open with the section's own @if included. With depth 1, a nested @if raises
// the count to 2, its @endif lowers it to 1, and the next @else then finds 1 <= 1 and returns.
void lex_skip_conditional(LexerState& ls, int32_t if_line, size_t depth)
{
    if (ls.gen_active) end_generated(ls);
    // Taken after end_generated, because only then does pos point into the real text again.
    const unsigned char* end = ls.pos + ls.remaining;
    bool line_start = lex_line_start_at(ls, lex_current_pos(ls));
    for (;;) {
        int c = ls.current;
        // The end-of-input hook is not called here, so a section skipped in an included text has
        // to be closed in that same text. The error names the line of the @if.
        if (c == -1) lex_error(ls, ERR_IFWOENDIF, if_line);
        if (c == '\n') {
            new_line(ls);
            line_start = true;
            continue;
        }
        if (c == ' ' || c == '\t') {
            advance(ls);
            continue;
        }
        if (c == '/') {
            advance(ls);
            line_start = false;
            // A lone slash needs no more; the character after it is examined by the next turn.
            // Block comments are skipped whole so that a command inside one is not obeyed.
            if (ls.current != '*') continue;
            advance(ls);
            skip_block_comment(ls, ERR_IFWOENDIF, if_line);
            continue;
        }
        // A command counts only as the first thing on its line. This also covers ';' comments: the
        // semicolon clears line_start, so an '@' behind it is plain text.
        if (c != '@' || !line_start) {
            advance(ls);
            line_start = false;
            continue;
        }
        const unsigned char* at = ls.pos - 1;
        advance(ls);
        line_start = false;
        std::string word;
        while (ls.current >= 0 && is_alpha(ls.current) && word.size() < 63) {
            word.push_back(static_cast<char>(ls.current));
            advance(ls);
        }
        word = lex_lower(word);
        if (word == "if") {
            if (ls.conditions.size() >= LEX_MAX_CONDITIONS) lex_error(ls, ERR_INTERNAL);
            ls.conditions.push_back(LexCondition{ls.line, false, false});
        } else if (word == "elseif" || word == "else" || word == "endif") {
            if (ls.conditions.size() <= depth) {
                // the section's own command: leave its '@' as the next character
                ls.pos = at + 1;
                // Puts pos, remaining and current back in step, as if '@' had just been read, so
                // the caller can process the command normally. The line needs no correction, since
                // only letters were read after it.
                ls.remaining = static_cast<size_t>(end - ls.pos);
                ls.current = '@';
                return;
            }
            // This is a nested condition, since the count is above depth. Its order is checked
            // even though its content is skipped.
            LexCondition& top = ls.conditions.back();
            if (word == "elseif") {
                if (top.else_seen) lex_error(ls, ERR_ELSEIFAFTERELSE);
            } else if (word == "else") {
                if (top.else_seen) lex_error(ls, ERR_ELSETWICE);
                top.else_seen = true;
            } else {
                ls.conditions.pop_back();
            }
        }
    }
}
