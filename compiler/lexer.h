// Lexer of the script compiler: turns script text into tokens for the one-pass parser.
// Names are lower-cased, `true`/`false` read as numbers, `#NAME` constants are replaced
// by their values and `dim`/`dimstr`/`setvartype` declarations are rewritten into
// generated script text that is read in their place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

// Token kinds beyond the single characters (a one-character token is its byte value).
enum : int {
    TK_AND = 257, TK_BREAK, TK_ELSE, TK_ELSEIF, TK_ENDFUNCTION, TK_ENDIF, TK_FALSE, TK_FOR,
    TK_FUNCTION, TK_IF, TK_IN, TK_LOCAL, TK_NEXT, TK_NIL, TK_NOT, TK_OR, TK_REPEAT, TK_RETURN,
    TK_STEP, TK_THEN, TK_TO, TK_TRUE, TK_UNTIL, TK_WEND, TK_WHILE, TK_LABEL, TK_GOTO, TK_GOSUB,
    TK_SETVARTYPE, TK_SWITCH, TK_CASE, TK_DEFAULT, TK_ENDSWITCH, TK_BLOCK, TK_ENDBLOCK, TK_XOR,
    TK_CONTINUE, TK_DIM, TK_DIMSTR, TK_DO, TK_FOREVER, TK_CONST, TK_GLOBAL, TK_FALLTHROUGH,
    TK_NAME = 301, TK_CONCAT = 302, TK_DOTS = 303, TK_GE = 304, TK_LE = 305, TK_NE = 306,
    TK_NUMBER = 307, TK_STRING = 308, TK_SHL = 309, TK_SHR = 310, TK_EOS = 311,
};

constexpr int LEX_FIRST_RESERVED = 257;
constexpr int LEX_NUM_RESERVED = 44;

struct TokenValue {
    double number = 0;
    std::string text;  // names (lower-cased) and strings
};

// A value of a `#NAME` constant: a number or a string.
struct LexConstant {
    bool is_string = false;
    double number = 0;
    std::string text;
};

// Looks a constant up by its lower-cased name; false when it is unknown.
using LexConstantLookup = std::function<bool(const std::string& name, LexConstant& out)>;

// A compile error: the code, the line it is reported at and the error argument text.
struct CompileFailure {
    int code;
    int line;
    std::string arg;
};

// One open conditional section (@IF ... @ENDIF).
struct LexCondition {
    int32_t line = 0;        // line of the @IF
    bool taken = false;      // a branch of the section was compiled
    bool else_seen = false;  // the section's @ELSE was read
};

constexpr size_t LEX_MAX_CONDITIONS = 64;

// A read position of the lexer, to return to later.
struct LexSnapshot {
    const unsigned char* pos = nullptr;
    size_t remaining = 0;
    int current = -1;
    int32_t line = 0;
    bool gen_active = false;
    const unsigned char* input_begin = nullptr;
    int include_level = 0;  // open includes at the saved position
};

struct LexerState {
    int current = -1;
    int32_t line = 1;
    int32_t last_line = 1;
    int token = TK_EOS;
    TokenValue value;
    int lookahead = TK_EOS;
    TokenValue lookahead_value;
    int depth = 0;
    std::string source;
    bool utf8 = true;
    bool platform_constant_used = false;
    LexConstantLookup constants;

    // constants declared by the script being compiled (lower-cased names)
    std::map<std::string, LexConstant> declared_constants;
    // open conditional sections, innermost last
    std::vector<LexCondition> conditions;
    // where the last '@' or '%' token stood in the input
    const unsigned char* directive_pos = nullptr;

    // input block
    const unsigned char* input_begin = nullptr;
    const unsigned char* pos = nullptr;
    size_t remaining = 0;
    std::string buffer;

    // Called at the end of the input; returns true when it switched to more input (the
    // end of an included text returns to the including one).
    std::function<bool(LexerState&)> end_of_input;
    // Number of open includes (kept by the include machinery).
    int include_level = 0;
    // Called by lex_restore when the saved position lies inside an include that has been
    // closed since: reopens the innermost closed include (raising include_level by one).
    std::function<void(LexerState&)> reopen_input;

    // texts that replaced an input while compiling (kept alive to the end)
    std::vector<std::shared_ptr<std::string>> owned_texts;

    // generated source of dim/dimstr/setvartype
    bool gen_active = false;
    std::string gen_text;
    const unsigned char* saved_pos = nullptr;
    size_t saved_remaining = 0;
    int32_t saved_line = 0;
    int saved_current = -1;
};

// Name of a reserved word kind, or nullptr.
const char* lex_reserved_name(int kind);
// The reserved kind of a lower-case word, or 0.
int lex_reserved_kind(const std::string& word);

void lex_set_input(LexerState& ls, const char* text, size_t len, const std::string& source);
int lex_next_token(LexerState& ls, TokenValue& out, bool unknown_constant_is_zero = false);
// The lower-case form of a name (names are ASCII).
std::string lex_lower(std::string s);
[[noreturn]] void lex_error(LexerState& ls, int code, int line = -1, std::string arg = {});

LexSnapshot lex_save(const LexerState& ls);
// Returns to a saved position; a generated declaration being read is dropped.
void lex_restore(LexerState& ls, const LexSnapshot& snap);
// True when only spaces and tabs stand between the start of its line (or of the input)
// and the character at `p`.
bool lex_line_start_at(const LexerState& ls, const unsigned char* p);
// Moves to the next input character (the preprocessor's character-level readers).
void lex_advance(LexerState& ls);
// Address of the current character in the input (end of input when there is none).
const unsigned char* lex_current_pos(const LexerState& ls);

// Reads a preprocessor command word straight after '@' or '%': letters only, lower-cased,
// at most capacity - 1 characters kept. No letter first: 1099.
std::string lex_read_directive_word(LexerState& ls, size_t capacity = 256);
// Reads `#name` (optionally inside double quotes when allow_quotes) for a declaration;
// returns the lower-cased name.
std::string lex_read_constant_name(LexerState& ls, bool allow_quotes);
// Skips the text of an inactive conditional branch up to the @ELSEIF, @ELSE or @ENDIF that
// belongs to the section at `depth`, leaving the '@' of that command as the next
// character. Sections opened inside the skipped text are tracked on ls.conditions.
void lex_skip_conditional(LexerState& ls, int32_t if_line, size_t depth);
