/*
 * Lays out a text with bracket codes, tabs, list lines and wrapping as a linked list of
 * positioned, measured TextRuns. The entry point at the end builds one Parser, calls run once and
 * then takes the runs and bullet labels out of it. run copies plain characters to the caller's
 * buffer, where they form the waiting text; word_end tests that text against the wrap width, flush
 * turns it into a run, and break_line moves a word that does not fit. These steps share the buffer
 * positions, the pen x_ and y_ and the current style, so their order matters. For lists,
 * list_prescan settles depths and counters before the main loop. A last pass trims wrapped lines
 * and adds hyphens.
 */
#include "text/text_format.h"
#include "core/number_conv.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/error_codes.h"
#include "runtime/errors.h"
#include "runtime/handler_helpers.h"
#include "text/font_manager.h"

// Fonts are compared by pointer, the rest by value. The parser uses the result to see whether a
// code changed anything: in "[b]a[b]c" the second code leaves the style as it was, so "ac" stays
// one run.
bool run_style_equal(const RunStyle& a, const RunStyle& b)
{
    const TextStyle& s = a.style;
    const TextStyle& t = b.style;
    return s.style == t.style && s.colour == t.colour && s.shadow_colour == t.shadow_colour &&
           s.border_colour == t.border_colour && s.bullet_colour == t.bullet_colour && s.pen == t.pen &&
           s.shadow_pen == t.shadow_pen && s.border_pen == t.border_pen && s.bullet_pen == t.bullet_pen &&
           s.shadow_size == t.shadow_size && s.shadow_direction == t.shadow_direction &&
           s.border_size == t.border_size && a.font == b.font;
}

// Walks the chain in a loop, reading next before the delete. A null list is accepted and does
// nothing.
void text_runs_free(TextRun* runs)
{
    while (runs) {
        TextRun* next = runs->next;
        delete runs;
        runs = next;
    }
}

// Runs of numbered and character bullets point at the text inside these labels, so free the labels
// only when such runs are no longer read.
void bullet_labels_free(BulletLabel* labels)
{
    while (labels) {
        BulletLabel* next = labels->next;
        delete labels;
        labels = next;
    }
}

// ---- bullet labels ------------------------------------------------------------------

namespace {

// Greedy conversion: the largest value that still fits is taken again and again, and the pairs
// such as 900 and 4 stand in the table so that no subtraction is needed. 49 takes 40 and 9 and
// gives "xlix". Zero and negative numbers give an empty string.
std::string roman(int32_t n, bool upper)
{
    static const int32_t values[] = {1000, 900, 500, 400, 100, 90, 50, 40, 10, 9, 5, 4, 1};
    static const char* const texts[] = {"m", "cm", "d", "cd", "c", "xc", "l", "xl", "x", "ix", "v", "iv", "i"};
    std::string out;
    for (int i = 0; i < 13 && n > 0; ++i) {
        // The cap bounds the output for huge numbers, which would otherwise add one "m" per
        // thousand. It is tested before a text is added, so a two letter text can bring the length
        // to 49.
        while (n >= values[i] && out.size() < 48) {
            out += texts[i];
            n -= values[i];
        }
    }
    // Plain arithmetic is enough here because the texts hold nothing but the letters a to z.
    if (upper)
        for (char& c : out) c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// The letter repeats after each round of 26 instead of counting like spreadsheet columns: counter
// 0 gives "a", 25 gives "z", 26 gives "aa" and 27 gives "bb". Negative counters count as 0, and
// the length stops at 40.
std::string letters(int32_t counter, bool upper)
{
    const int32_t n = std::max(counter, 0);
    const char c = static_cast<char>((upper ? 'A' : 'a') + n % 26);
    return std::string(static_cast<size_t>(std::min(n / 26 + 1, 40)), c);
}

// Writes one to four bytes depending on the size of the code: 0x2022 takes the three byte form E2
// 80 A2. The caller has already limited the code to 0x10FFFF.
void append_utf8(std::string& out, uint32_t code)
{
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | ((code >> 18) & 0x07));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// Relies on the numbered bullet constants being contiguous; text_bullet_label also takes style and
// punctuation from the distance to BULLET_NUMERIC.
bool bullet_is_numbered(int32_t bullet) { return bullet >= BULLET_NUMERIC && bullet <= BULLET_UROMANDOUBLE; }

}  // namespace

// The counter is zero based and the label shows counter + 1. The blank at the end belongs to the
// label and is measured with it, which gives the gap before the item text.
std::string text_bullet_label(int32_t bullet, int32_t counter, bool utf8, bool outline)
{
    std::string out;
    // Values above BULLET_HOLLOWCIRCLE are character codes, not bullet kinds, so they have to be
    // sorted out before the kinds are looked up.
    if (bullet > BULLET_HOLLOWCIRCLE) {
        // Codes past the Unicode range become the replacement character. Without UTF-8 there is
        // one byte per character, so a code from 0x100 up, the replacement included, comes out as
        // a question mark.
        const uint32_t code = static_cast<uint32_t>(bullet) > 0x10FFFF ? 0xFFFD : static_cast<uint32_t>(bullet);
        if (utf8) append_utf8(out, code);
        else out += static_cast<char>(code < 0x100 ? code : '?');
        return out + " ";
    }
    if (bullet_is_numbered(bullet)) {
        // The kinds come in groups of three. A distance of 5 gives group 1 and form 2, so counter
        // 1 is shown as "(b) ".
        const int32_t group = (bullet - BULLET_NUMERIC) / 3;  // 0 numbers, 1 a, 2 A, 3 i, 4 I
        const int32_t form = (bullet - BULLET_NUMERIC) % 3;   // 0 ". ", 1 ") ", 2 "( ) "
        std::string body;
        switch (group) {
        // Widened to 64 bits first, so that adding 1 to the largest counter does not overflow.
        case 0: body = std::to_string(int64_t{counter} + 1); break;
        case 1: body = letters(counter, false); break;
        case 2: body = letters(counter, true); break;
        case 3: body = roman(counter + 1, false); break;
        default: body = roman(counter + 1, true); break;
        }
        if (form == 0) return body + ". ";
        if (form == 1) return body + ") ";
        return "(" + body + ") ";
    }
    // Symbol bullets: outline fonts with UTF-8, other fonts with UTF-8, ISO-8859-1.
    struct Symbol {
        const char* outline;
        const char* other;
        const char* latin1;
    };
    // The bullet value is the index, so the rows must stay in the order of the constants up to
    // BULLET_DIAMOND.
    static const Symbol symbols[] = {
        {"", "", ""},
        {"-", "-", "-"},
        {"\xC3\x97", "\xC3\x97", "\xD7"},
        {"\xE2\x80\xA2", "*", "*"},
        {"\xE2\x96\xAA", "\xC2\xB7", "\xB7"},
        {"\xE2\x9C\x93", "-", "-"},
        {"\xE2\x80\xA3", "\xC2\xBB", "\xBB"},
        {"\xE2\x97\x86", "-", "-"},
    };
    const Symbol* s = nullptr;
    if (bullet >= 0 && bullet <= BULLET_DIAMOND) s = &symbols[bullet];
    else if (bullet == BULLET_HOLLOWCIRCLE) s = nullptr;
    // No bullet means a really empty label, without the blank that the other kinds get.
    if (bullet == BULLET_NONE) return out;
    // A value that found no row, negative ones included, is drawn as the hollow circle.
    if (!s) {
        static const Symbol hollow = {"\xE2\x97\xA6", "-", "-"};
        s = &hollow;
    }
    // The encoding decides first: without UTF-8 the font kind plays no part.
    out = !utf8 ? s->latin1 : outline ? s->outline : s->other;
    return out + " ";
}

// Folds only the ASCII capitals of text, so name must be given in lower case. There is no check
// for the end of text; callers make sure that length bytes are left.
bool ci_prefix(const char* text, const char* name, size_t length)
{
    for (size_t i = 0; i < length; ++i) {
        char a = text[i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (a != name[i]) return false;
    }
    return true;
}

// ---- counting -------------------------------------------------------------------------

size_t text_count_code(const char* text, size_t length, const char* name)
{
    // Gives an upper bound rather than an exact count: the name is matched as a prefix and an
    // escaped "[[color" counts too. Closing codes do not count, since a slash stands before their
    // name. The result is therefore never below the number of openings of that name the parser can
    // accept.
    const size_t name_length = std::strlen(name);
    size_t count = 0;
    for (size_t i = 0; i < length; ++i) {
        if (text[i] != '[') continue;
        size_t j = i + 1;
        while (j < length && (text[j] == ' ' || text[j] == '\t' || text[j] == '\n' || text[j] == '\r')) ++j;
        // j never passes length, so the unsigned difference cannot wrap.
        if (length - j >= name_length && ci_prefix(text + j, name, name_length)) ++count;
    }
    return count;
}

// Counts the places where the parser may call word_end, starting at 1 for the end of the text: "a
// b\nc" gives 3. Characters inside codes and carriage returns count as well, so the result is an
// upper bound, and run uses it as the capacity of the wrap table.
size_t text_count_breaks(const char* text, size_t length, int encoding)
{
    size_t count = 1;
    const auto* t = reinterpret_cast<const uint8_t*>(text);
    for (size_t i = 0; i < length; ++i) {
        const uint8_t c = t[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            ++count;
        } else if (encoding == TEXT_ENCODING_UTF8) {
            // The two UTF-8 sequences are the soft hyphen (C2 AD) and the zero width space (E2 80
            // 8B), at which run also ends a word or segment.
            if (c == 0xC2 && i + 1 < length && t[i + 1] == 0xAD) ++count;
            else if (c == 0xE2 && i + 2 < length && t[i + 1] == 0x80 && t[i + 2] == 0x8B) ++count;
        }
    }
    return count;
}

// ---- the parser -------------------------------------------------------------------------

namespace {

// A line end is not a blank here, so skipping blanks inside a code cannot run on into the next
// line.
bool is_blank(char c) { return c == ' ' || c == '\t'; }

// One list item (a line of a list text), worked out before anything is placed.
struct ListItem {
    int32_t depth;
    // Zero based and started from the list offset of its depth; the label adds 1.
    int32_t counter;
    int32_t instance;  // the opening of its level it belongs to
    int32_t levels[TEXT_LIST_LEVELS];  // level index of each depth up to its own
};

// Meant for a single run call: the positions and flags start from the member initializers and run
// does not reset them all. The runs refer to the buffer instead of copying it, so the buffer must
// outlive them.
class Parser {
public:
    Parser(VMState* vm, TextParams* p, const char* text, size_t length, char* buffer, int32_t* stack,
           size_t stack_size)
        : vm_(vm), p_(p), text_(text), n_(length), buf_(buffer), stack_(stack), stack_size_(stack_size)
    {
    }
    ~Parser()
    {
        // Frees what was not taken; after take_runs and take_labels both pointers are null.
        text_runs_free(head_);
        bullet_labels_free(labels_);
    }

    int run(int reuse_wrap, int reuse_tabs, int32_t indent, int tabs_as_blanks, int32_t wrap, int literal,
            int32_t align, int uses_pens);

    TextRun* take_runs()
    {
        TextRun* r = head_;
        // Ownership moves to the caller. Both ends are cleared so that nothing here still refers
        // to the runs.
        head_ = tail_ = nullptr;
        return r;
    }
    BulletLabel* take_labels()
    {
        BulletLabel* l = labels_;
        labels_ = nullptr;
        return l;
    }
    int32_t end_x() const { return x_; }
    // The y of the last line, without that line's own height: a text of one line gives 0.
    int32_t end_y() const { return y_; }
    int32_t blank_width() const { return blank_width_; }
    bool has_codes() const { return has_codes_; }

private:
    // Codes.
    int parse_code(size_t* i);
    int read_value(size_t* i, double* out);
    // Characters and words.
    void put_char(char c);
    int word_end(bool soft_hyphen);
    int break_line(size_t brk, bool after_shy);
    int flush(bool ends_line);
    int new_line();
    int do_tab();
    // Measures.
    int measure(const char* text, size_t length, const RunStyle& style, StyledExtent* out);
    int extend_waiting();
    int make_run(size_t from, size_t to, TextRun** out);
    void append(TextRun* run);
    // Lists.
    int list_prescan();
    int begin_item();

    VMState* vm_;
    // Not just settings: the parser also writes the wrap table and its count, the tab positions
    // and list_line_count here.
    TextParams* p_;
    const char* text_;
    size_t n_;
    // There is no bounds check on writing. Each stored byte uses up at least one byte of the input
    // and hyphens go to the run's own string, so a buffer as long as the text is enough.
    char* buf_;
    // Previous colours or pens of the codes still open. One stack serves both, because a call
    // accepts either colour codes or pen codes, not both.
    int32_t* stack_;
    size_t stack_size_;
    size_t stack_top_ = 0;

    RunStyle style_{};
    int32_t line_step_ = 0;
    int32_t x_ = 0, y_ = 0;
    // Where a wrapped line begins: 0 in plain text, the column behind the bullet in a list item.
    int32_t line_start_x_ = 0;
    bool justified_ = false;
    bool utf8_ = false;
    bool uses_pens_ = false;
    bool tabs_as_blanks_ = false;
    bool literal_ = false;
    int32_t wrap_ = 0;
    int32_t align_ = TEXTALIGN_LEFT;
    // Measured only for justified text and lists, otherwise it stays 0.
    int32_t blank_width_ = 0;
    bool has_codes_ = false;

    TextRun* head_ = nullptr;
    TextRun* tail_ = nullptr;
    TextRun* line_first_ = nullptr;  // first run of the current line
    // Kept so that a bullet colour or pen code can still change a bullet that is already placed.
    TextRun* last_bullet_ = nullptr;

    size_t pos_ = 0;          // bytes in the buffer
    size_t wait_begin_ = 0;   // the waiting text is [wait_begin_, pos_)
    bool wait_word_start_ = true;
    bool at_word_begin_ = true;  // the next plain character begins a word
    bool in_word_ = false;
    size_t seg_begin_ = 0;    // where the current word or segment began
    // The segment follows a soft hyphen, so a break in front of it must leave a hyphen on the old
    // line.
    bool seg_after_shy_ = false;
    bool last_was_shy_ = false;

    // The running measure of [wait_begin_, wm_end_).
    StyledExtent wm_{};
    size_t wm_end_ = 0;
    StyledExtent wm_ctx_{};  // measure of the last character before wm_end_
    size_t wm_ctx_begin_ = 0;

    // Wrap table and tab positions.
    bool reuse_wrap_ = false, reuse_tabs_ = false;
    // Running number of the word ends. The wrap table stores these numbers, so a reused table fits
    // only if the text ends its words at the same places.
    int32_t end_index_ = 0;
    int32_t wrap_read_ = 0;
    int32_t wrap_written_ = 0;
    size_t wrap_capacity_ = 0;
    size_t tab_index_ = 0;
    size_t tab_capacity_ = 0;

    // Lists.
    bool list_ = false;
    std::vector<ListItem> items_;
    // The widest numbered label of each opening, so that the texts of its items line up.
    std::vector<int32_t> instance_width_;
    int32_t item_ = 0;
    int32_t depth_ = 0;
    // -1 until the first item is placed, which therefore gets no spacing above it.
    int32_t prev_depth_ = -1;
    bool item_begun_ = false;
    BulletLabel* labels_ = nullptr;
};

int Parser::measure(const char* text, size_t length, const RunStyle& style, StyledExtent* out)
{
    *out = StyledExtent{};
    // Style flags and font travel in the PrintState, so the result belongs to the style passed in
    // and not to the parser's current one.
    const PrintState state{style.style, style.font};
    return text_measure_styled(reinterpret_cast<const uint8_t*>(text), length, p_->char_spacing, p_->encoding, out,
                               &state);
}

// The measure of a text a followed by b, from the measures of a, of the last character
// of a (c) and of that character followed by b (m).
StyledExtent joined(const StyledExtent& a, const StyledExtent& c, const StyledExtent& m)
{
    StyledExtent out = m;
    // The pen position at which the last character of a begins. With a 30 wide, c 8 and m 15, base
    // is 22 and the joined width 37. Simply adding the widths would miss the kerning at the joint.
    const int32_t base = a.run.width - c.run.width;
    out.run.width = base + m.run.width;
    out.run.ink_right = std::max(a.run.ink_right, base + m.run.ink_right);
    out.run.ink_left = std::min(a.run.ink_left, base + m.run.ink_left);
    // Tops and bottoms are merged without a shift, as the pieces differ only in their horizontal
    // position.
    out.run.ink_top = std::min(a.run.ink_top, m.run.ink_top);
    out.run.ink_bottom = std::max(a.run.ink_bottom, m.run.ink_bottom);
    // ink_right is the last inked column, hence the + 1. A width of 37 with ink up to column 38
    // needs 39.
    out.needed_width = out.run.ink_right < out.run.width ? out.run.width : out.run.ink_right + 1;
    return out;
}

// Builds and measures a run at the pen but neither links it nor moves the pen, because break_line
// and flush go on differently. On failure the run is deleted and out is left alone.
int Parser::make_run(size_t from, size_t to, TextRun** out)
{
    auto* r = new (std::nothrow) TextRun{};
    if (!r) return ERR_MEM;
    r->text = buf_ + from;
    r->length = static_cast<int32_t>(to - from);
    r->x = x_;
    r->y = y_;
    r->item = list_ ? item_ : 0;
    r->style = style_;
    if (const int e = measure(r->text, static_cast<size_t>(r->length), style_, &r->extent)) {
        delete r;
        return e;
    }
    *out = r;
    return 0;
}

void Parser::append(TextRun* r)
{
    if (tail_) tail_->next = r;
    else head_ = r;
    tail_ = r;
    // new_line clears line_first_, so the first run appended afterwards opens the line.
    if (!line_first_) line_first_ = r;
}

// The waiting text becomes a run.
int Parser::flush(bool ends_line)
{
    // The measure is taken afresh by make_run in the current style, so call this before the style
    // changes or with the old style put back.
    if (pos_ > wait_begin_) {
        TextRun* r = nullptr;
        if (const int e = make_run(wait_begin_, pos_, &r)) return e;
        r->word_start = wait_word_start_ ? 1 : 0;
        r->ends_line = ends_line ? 1 : 0;
        append(r);
        x_ = font_pen_add(x_, r->extent.run.width);
    } else if (ends_line && tail_ && tail_->y == y_) {
        // The text of the line was already flushed, for example by a closing style code just
        // before the line end. The y test keeps an empty line from marking the run of the line
        // above.
        tail_->ends_line = 1;
    }
    // The bytes stay in the buffer, since the new run points at them; only the start of the
    // waiting text moves on.
    wait_begin_ = wm_end_ = pos_;
    wm_ = StyledExtent{};
    wait_word_start_ = at_word_begin_;
    return 0;
}

int Parser::new_line()
{
    // Added in 64 bits and held within 2^30 either way, so many lines or a large spacing cannot
    // overflow y_.
    y_ = static_cast<int32_t>(std::clamp<int64_t>(int64_t{y_} + line_step_, -(int64_t{1} << 30), int64_t{1} << 30));
    x_ = line_start_x_;
    line_first_ = nullptr;
    return 0;
}

// Brings the running measure of the waiting text up to pos_: only the text added since
// the last word end is measured, together with the character before it so that kerning
// and spacing at the joint come out as in one measure of the whole.
int Parser::extend_waiting()
{
    if (wm_end_ >= pos_) return 0;
    // Nothing of the waiting text is measured yet, so it is measured whole and there is no joint
    // to care for.
    if (wm_end_ <= wait_begin_) {
        if (const int e = measure(buf_ + wait_begin_, pos_ - wait_begin_, style_, &wm_)) return e;
    } else {
        // Steps back to the first byte of the last measured character. UTF-8 continuation bytes
        // have the top bits 10, so from the A9 of C3 A9 it goes back to C3.
        size_t ctx = wm_end_ - 1;
        if (utf8_)
            while (ctx > wait_begin_ && (static_cast<uint8_t>(buf_[ctx]) & 0xC0) == 0x80) --ctx;
        StyledExtent c{}, m{};
        // The remembered measure is used while it belongs to this very character; a height of 0
        // means that none was stored.
        if (ctx != wm_ctx_begin_ || wm_ctx_.run.height == 0) {
            if (const int e = measure(buf_ + ctx, wm_end_ - ctx, style_, &c)) return e;
        } else {
            c = wm_ctx_;
        }
        // With "ab" measured and "cd" added, this measures "bcd", and joined replaces the old
        // share of "b" by it.
        if (const int e = measure(buf_ + ctx, pos_ - ctx, style_, &m)) return e;
        wm_ = joined(wm_, c, m);
    }
    wm_end_ = pos_;
    // Remember the measure of the last character for the next joint.
    size_t last = pos_ - 1;
    if (utf8_)
        while (last > wait_begin_ && (static_cast<uint8_t>(buf_[last]) & 0xC0) == 0x80) --last;
    wm_ctx_begin_ = last;
    return measure(buf_ + last, pos_ - last, style_, &wm_ctx_);
}

// Breaks the line before buffer position brk (the start of the current word or segment).
int Parser::break_line(size_t brk, bool after_shy)
{
    // The usual case: the word is still waiting. What stands before it becomes a run of the old
    // line, and the word itself stays in the buffer as the new waiting text.
    if (brk >= wait_begin_) {
        if (brk > wait_begin_) {
            TextRun* r = nullptr;
            if (const int e = make_run(wait_begin_, brk, &r)) return e;
            r->word_start = wait_word_start_ ? 1 : 0;
            r->hyphen_point = after_shy ? 1 : 0;
            append(r);
        } else if (after_shy && tail_ && tail_->y == y_) {
            // The text before the soft hyphen is already a run, so that run has to carry the mark
            // for the hyphen.
            tail_->hyphen_point = 1;
        }
        new_line();
        wait_begin_ = brk;
        // After a soft hyphen the new line continues a word, so it must not count as a word start.
        wait_word_start_ = !after_shy;
        wm_end_ = wait_begin_;
        wm_ = StyledExtent{};
        return 0;
    }
    // The word began in runs already made (a style change inside it): split the run that
    // holds its first characters and move it and every run behind it to the new line.
    TextRun* prev = nullptr;
    TextRun* r = line_first_;
    // Looks for the run that covers byte brk. Bullet runs keep their text outside the buffer,
    // which is why the range is tested.
    while (r && !(r->text >= buf_ && r->text + r->length > buf_ + brk && r->text <= buf_ + brk)) {
        prev = r;
        r = r->next;
    }
    if (!r) return 0;
    TextRun* move = r;
    // The run also holds text before the word, so it is split. In "one two[b]three" the run "one
    // two" has brk 4: "one " stays and "two" moves down together with the bold part.
    if (r->text < buf_ + brk) {
        const size_t from = static_cast<size_t>(r->text - buf_);
        const size_t end = from + static_cast<size_t>(r->length);
        auto* tail = new (std::nothrow) TextRun{};
        if (!tail) return ERR_MEM;
        *tail = *r;
        tail->text = buf_ + brk;
        tail->length = static_cast<int32_t>(end - brk);
        tail->word_start = after_shy ? 0 : 1;
        tail->hyphen_point = 0;
        tail->next = r->next;
        r->next = tail;
        // If the split run was the last one, later appends must go behind the new half.
        if (tail_ == r) tail_ = tail;
        r->length = static_cast<int32_t>(brk - from);
        r->hyphen_point = after_shy ? 1 : 0;
        // Both halves are measured again, since the extent of the whole cannot be divided between
        // them.
        if (const int e = measure(r->text, static_cast<size_t>(r->length), r->style, &r->extent)) return e;
        if (const int e = measure(tail->text, static_cast<size_t>(tail->length), tail->style, &tail->extent))
            return e;
        move = tail;
    } else if (prev) {
        prev->hyphen_point = after_shy ? 1 : 0;
    }
    new_line();
    // Has to follow new_line, which clears line_first_.
    line_first_ = move;
    // Places the moved runs one after the other, which leaves x_ behind them, where the waiting
    // text continues.
    for (TextRun* m = move; m; m = m->next) {
        m->x = x_;
        m->y = y_;
        x_ = font_pen_add(x_, m->extent.run.width);
    }
    return 0;
}

// The end of a word or segment: the wrapping test for the waiting text.
int Parser::word_end(bool soft_hyphen)
{
    // Counted on every call, whether a break follows or not, so that a later call with the stored
    // table meets the same numbers.
    const int32_t index = end_index_++;
    const size_t brk = seg_begin_;
    const bool after_shy = seg_after_shy_;
    bool do_break = false;
    if (reuse_wrap_) {
        // The stored numbers ascend, so one read position is enough, and no measuring is needed
        // when the table is reused.
        if (p_->wrap_table && wrap_read_ < p_->wrap_table_count && p_->wrap_table[wrap_read_] == index) {
            ++wrap_read_;
            do_break = true;
        }
    } else if (wrap_ > 0 && in_word_) {
        if (const int e = extend_waiting()) return e;
        StyledExtent styled = wm_;
        // A break after this segment would show a hyphen, so the hyphen must fit too. It is
        // measured with the last character to keep the kerning between them.
        if (soft_hyphen && pos_ > wait_begin_) {
            StyledExtent m{};
            std::string joint(buf_ + wm_ctx_begin_, pos_ - wm_ctx_begin_);
            joint += '-';
            if (const int e = measure(joint.data(), joint.size(), style_, &m)) return e;
            styled = joined(wm_, wm_ctx_, m);
        }
        // Text that ends exactly at the limit fits: x_ 40 with a needed width of 60 and right 0
        // gives 100, which passes a wrap width of 100, while 101 breaks.
        const int64_t right = int64_t{x_} + styled.needed_width + styled.right;
        if (right > wrap_) {
            // A word without runs of its own that begins its line stays and overflows.
            const bool begins_line = brk == wait_begin_ && !line_first_;
            // The first word behind a bullet stays beside it even if it is too wide, otherwise the
            // bullet would stand alone on its line.
            const bool only_bullets = brk == wait_begin_ && line_first_ && line_first_->bullet &&
                                      line_first_ == tail_;
            do_break = !begins_line && !only_bullets;
        }
        if (do_break && p_->wrap_table && wrap_written_ < static_cast<int32_t>(wrap_capacity_))
            p_->wrap_table[wrap_written_++] = index;
    }
    if (do_break) return break_line(brk, after_shy);
    return 0;
}

void Parser::put_char(char c)
{
    if (!in_word_) {
        in_word_ = true;
        // Remembered as a buffer position and not as a run, because a style change may flush part
        // of the word before its end is reached.
        seg_begin_ = pos_;
        seg_after_shy_ = false;
    }
    // Set with the first waiting character only. After a style change inside a word at_word_begin_
    // is false, so the new run counts as a continuation.
    if (pos_ == wait_begin_) wait_word_start_ = at_word_begin_;
    at_word_begin_ = false;
    last_was_shy_ = false;
    buf_[pos_++] = c;
}

int Parser::do_tab()
{
    // -1 stands for "no stop, go to a new line"; a missing entry in a reused table has the same
    // effect.
    int32_t decision = -1;
    if (reuse_tabs_) {
        if (p_->tab_positions && tab_index_ < tab_capacity_) decision = p_->tab_positions[tab_index_];
    } else {
        // Stops are given from the outer edge, x_ from the left margin. With margin 10, x_ 35 and
        // stops 40 and 80, the position is 45, the second stop is taken and x_ becomes 70.
        const int64_t abs_x = int64_t{x_} + p_->left_margin;
        for (int32_t k = 0; k < std::min(p_->tab_count, int32_t{TEXT_TAB_STOPS}); ++k) {
            if (p_->tab_stops[k] > abs_x) {
                decision = k;
                break;
            }
        }
        // A stop at or past the wrap width leaves no room for text, so the tab breaks the line
        // instead.
        if (decision >= 0 && wrap_ > 0 && int64_t{p_->tab_stops[decision]} - p_->left_margin >= wrap_) decision = -1;
        if (p_->tab_positions && tab_index_ < tab_capacity_) p_->tab_positions[tab_index_] = decision;
    }
    ++tab_index_;
    // Checked again because a reused decision may come from a call with more stops.
    if (decision >= 0 && decision < std::min(p_->tab_count, int32_t{TEXT_TAB_STOPS})) {
        x_ = p_->tab_stops[decision] - p_->left_margin;
    } else {
        new_line();
    }
    return 0;
}

// ---- lists ----

int Parser::list_prescan()
{
    // Depths of the lines; a tab after another character or one opening two levels at
    // once is refused before anything is placed.
    std::vector<int32_t> depths;
    int32_t depth = 0;
    bool leading = true;
    // Runs one step past the end and treats it as a line end, so the last line gets its item too.
    // This agrees with run, which moves to the next item at each line end.
    for (size_t i = 0; i <= n_; ++i) {
        const char c = i < n_ ? text_[i] : '\n';
        if (c == '\n') {
            depths.push_back(depth);
            depth = 0;
            leading = true;
            continue;
        }
        if (c == '\t') {
            if (!leading) return ERR_WRONGUSAGE;
            if (++depth >= TEXT_LIST_LEVELS) return ERR_INTERNAL;
            continue;
        }
        if (!literal_ && (c == '[' || c == ']') && i + 1 < n_ && text_[i + 1] == c) {
            ++i;  // an escaped bracket is a character
        } else if (!literal_ && c == '[') {
            // A code is no character of the line.
            const void* close = std::memchr(text_ + i, ']', n_ - i);
            if (close) {
                // Jumps to the closing bracket, so blanks and tabs inside a code neither add depth
                // nor end the leading part of the line.
                i = static_cast<size_t>(static_cast<const char*>(close) - text_);
                continue;
            }
        }
        if (c == '\r') continue;
        leading = false;
    }
    // Each line may go one level deeper than the line before (lines without text count).
    items_.resize(depths.size());
    int32_t levels[TEXT_LIST_LEVELS] = {};
    int32_t counters[TEXT_LIST_LEVELS] = {};
    int32_t instance[TEXT_LIST_LEVELS] = {};
    int32_t next_level = 0;
    int32_t instances = 0;
    int32_t open = -1;  // deepest open depth
    for (size_t k = 0; k < depths.size(); ++k) {
        const int32_t d = depths[k];
        // Since open starts at -1, the first line must have depth 0. Depths 0, 1, 2 are accepted,
        // 0, 2 is refused.
        if (d > open + 1) return ERR_WRONGUSAGE;
        if (d <= open) open = d;  // deeper levels close
        else {
            // Opens depth d.
            const int32_t level = p_->simple_list ? d : next_level++;
            // Without simple_list each opening takes the next level for its bullet and indent, so
            // a text may open only TEXT_LIST_LEVELS of them in total.
            if (level >= TEXT_LIST_LEVELS) return ERR_INTERNAL;
            levels[d] = level;
            // Numbering restarts whenever a depth opens anew. Depths 0, 1, 1, 0, 1 belong to
            // instances 0, 1, 1, 0, 2, and the last line starts again from its offset.
            counters[d] = p_->list_offsets[d];
            instance[d] = instances++;
            open = d;
        }
        ListItem& it = items_[k];
        it.depth = d;
        it.counter = counters[d]++;
        it.instance = instance[d];
        std::memcpy(it.levels, levels, sizeof levels);
    }
    p_->list_line_count = static_cast<int32_t>(depths.size()) + (p_->frame_mode == FRAMEMODE_SINGLE ? 1 : 0);
    // Can only be tested here, once the number of lines is known.
    if (p_->frame > 0 && p_->frame >= p_->list_line_count) return ERR_ANIMFRAME;
    // Label column widths of numbered bullets, per opening of a level.
    instance_width_.assign(static_cast<size_t>(instances), 0);
    RunStyle bstyle = style_;
    // begin_item draws labels without these styles, so they must be measured without them as well.
    bstyle.style.style &= ~(TEXTSTYLE_BOLD | TEXTSTYLE_ITALIC | TEXTSTYLE_UNDERLINED);
    const bool outline = style_.font && (style_.font->type == FONT_TRUETYPE || style_.font->type == FONT_NATIVE ||
                                         style_.font->type == FONT_PLUGIN);
    for (const ListItem& it : items_) {
        const int32_t bullet = p_->list_bullets[it.levels[it.depth]];
        if (!bullet_is_numbered(bullet)) continue;
        const std::string label = text_bullet_label(bullet, it.counter, utf8_, outline);
        StyledExtent m{};
        if (const int e = measure(label.data(), label.size(), bstyle, &m)) return e;
        int32_t& w = instance_width_[static_cast<size_t>(it.instance)];
        // With items 9 and 10 both get the width of "10. ", so their texts start at the same x.
        w = std::max(w, m.run.width);
    }
    return 0;
}

int Parser::begin_item()
{
    // Called before each character, blank and line end of a list; the first call on a line does
    // the work. Waiting until then lets leading tabs set the indent and leading codes set the
    // style of the bullet.
    if (item_begun_ || static_cast<size_t>(item_) >= items_.size()) return 0;
    item_begun_ = true;
    const ListItem& it = items_[static_cast<size_t>(item_)];
    if (prev_depth_ >= 0) {
        // The gap between two items comes from the shallower one: going back from depth 2 to depth
        // 1 uses the spacing of the level at depth 1.
        const int32_t shallow = std::min(prev_depth_, it.depth);
        y_ = font_pen_add(y_, p_->list_spacings[it.levels[shallow]]);
    }
    prev_depth_ = it.depth;
    const int32_t level = it.levels[it.depth];
    const int32_t bullet = p_->list_bullets[level];
    if (bullet == BULLET_NONE) {
        // Without a bullet, wrapped lines align with the indent that the tabs have set.
        line_start_x_ = x_;
        return 0;
    }
    const bool outline = style_.font && (style_.font->type == FONT_TRUETYPE || style_.font->type == FONT_NATIVE ||
                                         style_.font->type == FONT_PLUGIN);
    const std::string label = text_bullet_label(bullet, it.counter, utf8_, outline);
    const char* text = nullptr;
    if (bullet_is_numbered(bullet) || bullet > BULLET_HOLLOWCIRCLE) {
        // Items with the same kind and number share one label. The run needs text that outlives
        // the parser, which the local string does not.
        BulletLabel* l = labels_;
        while (l && !(l->bullet == bullet && l->number == it.counter)) l = l->next;
        if (!l) {
            l = new (std::nothrow) BulletLabel{};
            if (!l) return ERR_MEM;
            l->bullet = bullet;
            l->number = it.counter;
            std::snprintf(l->text, sizeof l->text, "%s", label.c_str());
            l->next = labels_;
            labels_ = l;
        }
        text = l->text;
    } else {
        // Symbol labels depend only on encoding, font kind and bullet, so they are built once and
        // kept for the whole program; runs may point at them without owning anything.
        static std::string symbols[2][2][BULLET_HOLLOWCIRCLE + 1];
        std::string& s = symbols[utf8_][outline][bullet];
        if (s.empty()) s = label;
        text = s.c_str();
    }
    auto* r = new (std::nothrow) TextRun{};
    if (!r) return ERR_MEM;
    r->text = text;
    // Taken from the stored text and not from label, since snprintf may have cut it to the size of
    // the field.
    r->length = static_cast<int32_t>(std::strlen(text));
    r->x = x_;
    r->y = y_;
    r->word_start = 1;
    r->bullet = bullet;
    r->item = item_;
    r->style = style_;
    r->style.style.style &= ~(TEXTSTYLE_BOLD | TEXTSTYLE_ITALIC | TEXTSTYLE_UNDERLINED);
    // The bullet colour and pen become the run's main ones, so a bullet needs no special case
    // where runs are drawn by their style.
    r->style.style.colour = style_.style.bullet_colour;
    r->style.style.pen = style_.style.bullet_pen;
    if (const int e = measure(r->text, static_cast<size_t>(r->length), r->style, &r->extent)) {
        delete r;
        return e;
    }
    append(r);
    last_bullet_ = r;
    const int32_t advance =
        bullet_is_numbered(bullet) ? instance_width_[static_cast<size_t>(it.instance)] : r->extent.run.width;
    x_ = font_pen_add(x_, advance);
    // Wrapped lines of the item hang under its text and not under the bullet.
    line_start_x_ = x_;
    return 0;
}

// ---- codes ----

int Parser::read_value(size_t* i, double* out)
{
    // Works on a copy of the position; the caller's moves only when a value was read.
    size_t k = *i;
    while (k < n_ && is_blank(text_[k])) ++k;
    if (k >= n_) return ERR_SQBRACKETCLOSE;
    if (text_[k] == '"') return ERR_VALUEEXPECTED;
    size_t end = k;
    while (end < n_ && text_[end] != ',' && text_[end] != ']' && !is_blank(text_[end])) ++end;
    char token[96];
    const size_t len = std::min(end - k, sizeof token - 1);
    std::memcpy(token, text_ + k, len);
    token[len] = 0;
    if (token[0] == '#') {
        const char* s = nullptr;
        double v = 0;
        int used = 0;
        if (const int e = parse_constant_name(vm_, token, &used, &s, &v)) return e;
        if (s) return ERR_VALUEEXPECTED;
        // The name has to fill the whole token, so nothing may follow it directly.
        if (static_cast<size_t>(used) != len) return ERR_SQBRACKETCLOSE;
        *out = v;
    } else {
        const char* t = token;
        bool negative = false;
        if (*t == '-') {
            negative = true;
            ++t;
        }
        char* stop = nullptr;
        double v = 0;
        if (*t == '$') {
            // Values may be hexadecimal, binary or decimal with a leading minus: "$FF" is 255,
            // "%101" is 5 and "-0x10" is -16.
            v = static_cast<double>(std::strtoull(t + 1, &stop, 16));
            if (stop == t + 1) return ERR_VALUEEXPECTED;
        } else if (t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
            v = static_cast<double>(std::strtoull(t + 2, &stop, 16));
            if (stop == t + 2) return ERR_VALUEEXPECTED;
        } else if (*t == '%') {
            v = static_cast<double>(std::strtoull(t + 1, &stop, 2));
            if (stop == t + 1) return ERR_VALUEEXPECTED;
        } else {
            // strtod on its own would also take a plus sign, "inf" or "nan"; this test refuses
            // them.
            if (!((*t >= '0' && *t <= '9') || *t == '.')) return ERR_VALUEEXPECTED;
            v = std::strtod(t, &stop);
        }
        if (*stop) return ERR_SQBRACKETCLOSE;
        *out = negative ? -v : v;
    }
    *i = end;
    return 0;
}

// Reads one code starting at the opening bracket text_[*i]; *i ends on its closing bracket.
int Parser::parse_code(size_t* i)
{
    size_t k = *i + 1;
    auto skip = [&] {
        while (k < n_ && is_blank(text_[k])) ++k;
    };
    skip();
    bool closing = false;
    if (k < n_ && text_[k] == '/') {
        closing = true;
        ++k;
        skip();
    }
    auto lower = [&](size_t at) { return at < n_ ? static_cast<char>(text_[at] >= 'A' && text_[at] <= 'Z' ? text_[at] - 'A' + 'a' : text_[at]) : 0; };
    auto ends_name = [&](size_t at) { return at >= n_ || text_[at] == ']' || is_blank(text_[at]); };
    // The order matters: the tests against C_COLOR below separate the codes that take values from
    // bold, italic and underlined.
    enum Code { C_B, C_I, C_U, C_COLOR, C_BULLETCOLOR, C_BULLETPEN, C_PEN, C_SHADOW, C_EDGE, C_NONE };
    Code code = C_NONE;
    const char c0 = lower(k);
    const char c1 = lower(k + 1);
    // A "b" followed by "o" or "u" is left to the name table, where border, bulletcolor and
    // bulletpen are found. The single letters must be followed by a blank, the bracket or the end.
    if ((c0 == 'i' || c0 == 'u' || (c0 == 'b' && c1 != 'o' && c1 != 'u')) && ends_name(k + 1)) {
        code = c0 == 'b' ? C_B : c0 == 'i' ? C_I : C_U;
        ++k;
    } else {
        static const struct {
            const char* name;
            Code code;
        } names[] = {{"color", C_COLOR},   {"bulletcolor", C_BULLETCOLOR}, {"bulletpen", C_BULLETPEN},
                     {"pen", C_PEN},       {"shadow", C_SHADOW},           {"edge", C_EDGE},
                     {"border", C_EDGE}};
        for (const auto& nm : names) {
            const size_t len = std::strlen(nm.name);
            // Matches a prefix; whatever follows the name, as in "[pens=1]", is refused below when
            // neither a value nor the bracket comes.
            if (n_ - k >= len && ci_prefix(text_ + k, nm.name, len)) {
                code = nm.code;
                k += len;
                break;
            }
        }
    }
    if (code == C_NONE) return ERR_UNKTEXTFMT;
    if (code >= C_COLOR) has_codes_ = true;
    skip();
    double values[3] = {};
    int count = 0;
    if (k < n_ && text_[k] == '=' && !closing) {
        ++k;
        // Shadow takes colour, size and direction, edge takes colour and size, the other codes
        // with values take one.
        const int most = code == C_SHADOW ? 3 : code == C_EDGE ? 2 : code >= C_COLOR ? 1 : 0;
        if (most == 0) return ERR_SQBRACKETCLOSE;
        for (;;) {
            if (const int e = read_value(&k, &values[count])) return e;
            ++count;
            skip();
            if (k < n_ && text_[k] == ',' && count < most) {
                ++k;
                continue;
            }
            break;
        }
    }
    // Shadow and edge may stand without values and then use the settings already in the style.
    if (!closing && count == 0 && (code == C_COLOR || code == C_PEN || code == C_BULLETCOLOR || code == C_BULLETPEN))
        return ERR_TEXTARG;
    skip();
    // Up to here the style is untouched, so a code with broken syntax changes nothing.
    if (k >= n_ || text_[k] != ']') return ERR_SQBRACKETCLOSE;
    *i = k;

    TextStyle& s = style_.style;
    switch (code) {
    // A flag and not a counter: in "[b][b]x[/b]y" the single closing code already ends bold for
    // "y".
    case C_B: s.style = closing ? s.style & ~TEXTSTYLE_BOLD : s.style | TEXTSTYLE_BOLD; break;
    case C_I: s.style = closing ? s.style & ~TEXTSTYLE_ITALIC : s.style | TEXTSTYLE_ITALIC; break;
    case C_U: s.style = closing ? s.style & ~TEXTSTYLE_UNDERLINED : s.style | TEXTSTYLE_UNDERLINED; break;
    case C_COLOR:
    case C_PEN: {
        const bool is_pen = code == C_PEN;
        if (!is_pen && uses_pens_) return ERR_NOPALETTEMODE;
        if (is_pen && !uses_pens_) return ERR_PALETTEMODE;
        if (closing) {
            if (stack_top_ == 0) return ERR_TEXTSYNTAX;
            // Restores what was valid before the matching opening. From colour 1,
            // "[color=2][color=3]" stores 1 and 2, and two closing codes bring back 2 and then 1.
            const int32_t v = stack_[--stack_top_];
            if (is_pen) s.pen = v;
            else s.colour = static_cast<uint32_t>(v);
        } else {
            if (!stack_ || stack_top_ >= stack_size_) return ERR_INTERNAL;
            stack_[stack_top_++] = is_pen ? s.pen : static_cast<int32_t>(s.colour);
            if (is_pen) s.pen = num_to_i32(values[0]);
            else s.colour = num_to_u32(values[0]);
        }
        break;
    }
    case C_BULLETCOLOR:
    case C_BULLETPEN: {
        const bool is_pen = code == C_BULLETPEN;
        if (closing) return ERR_TEXTSYNTAX;
        if (!is_pen && uses_pens_) return ERR_NOPALETTEMODE;
        if (is_pen && !uses_pens_) return ERR_PALETTEMODE;
        if (is_pen) s.bullet_pen = num_to_i32(values[0]);
        else s.bullet_colour = num_to_u32(values[0]);
        // The bullet placed last takes the new value at once; bullets placed later get it from the
        // style in begin_item.
        if (last_bullet_) {
            if (is_pen) last_bullet_->style.style.pen = s.bullet_pen;
            else last_bullet_->style.style.colour = s.bullet_colour;
        }
        break;
    }
    case C_SHADOW:
        if (closing) {
            // Only the flag goes, so a later "[shadow]" without values shows the same colour, size
            // and direction again.
            s.style &= ~TEXTSTYLE_SHADOW;
            break;
        }
        // The range is tested before anything is stored, and the size may be left out.
        if (count >= 2 && (values[1] < 1 || values[1] > 64)) return ERR_WRONGUSAGE;
        if (count >= 1) {
            if (uses_pens_) s.shadow_pen = num_to_i32(values[0]);
            else s.shadow_colour = num_to_u32(values[0]);
        }
        if (count >= 2) s.shadow_size = num_to_i32(values[1]);
        if (count >= 3) s.shadow_direction = num_to_i32(values[2]);
        s.style |= TEXTSTYLE_SHADOW;
        break;
    case C_EDGE:
        if (closing) {
            s.style &= ~TEXTSTYLE_BORDER;
            break;
        }
        if (count >= 2 && (values[1] < 1 || values[1] > 8)) return ERR_WRONGUSAGE;
        if (count >= 1) {
            if (uses_pens_) s.border_pen = num_to_i32(values[0]);
            else s.border_colour = num_to_u32(values[0]);
        }
        if (count >= 2) s.border_size = num_to_i32(values[1]);
        s.style |= TEXTSTYLE_BORDER;
        break;
    case C_NONE: break;
    }
    return 0;
}

int Parser::run(int reuse_wrap, int reuse_tabs, int32_t indent, int tabs_as_blanks, int32_t wrap, int literal,
                int32_t align, int uses_pens)
{
    // Everything below depends on this starting style: the line step comes from its font, and
    // list_prescan measures its labels with it.
    style_.style = p_->style;
    style_.font = p_->font ? p_->font : font_default();
    const int32_t font_height = style_.font ? style_.font->height : 0;
    line_step_ = font_height + p_->line_spacing;
    utf8_ = p_->encoding == TEXT_ENCODING_UTF8;
    uses_pens_ = uses_pens != 0;
    tabs_as_blanks_ = tabs_as_blanks != 0;
    literal_ = literal != 0;
    wrap_ = wrap > 0 ? wrap : 0;
    align_ = align;
    justified_ = align == TEXTALIGN_JUSTIFIED;
    list_ = p_->list_mode != 0;
    reuse_wrap_ = reuse_wrap != 0;
    reuse_tabs_ = reuse_tabs != 0;
    x_ = indent;
    y_ = 0;
    // A first pass fills the table from the start. It needs room for text_count_breaks entries,
    // the limit that word_end keeps to.
    if (!reuse_wrap_ && p_->wrap_table) {
        wrap_capacity_ = text_count_breaks(text_, n_, p_->encoding);
        p_->wrap_table_count = 0;
    }
    tab_capacity_ = static_cast<size_t>(std::count(text_, text_ + n_, '\t'));

    if (justified_ || list_) {
        StyledExtent m{};
        if (const int e = measure(" ", 1, style_, &m)) return e;
        blank_width_ = m.run.width;
    }
    // Must come before the loop, which looks up items_ at tabs and at the first character of each
    // line.
    if (list_)
        if (const int e = list_prescan()) return e;

    const auto* t = reinterpret_cast<const uint8_t*>(text_);
    for (size_t i = 0; i < n_; ++i) {
        const char c = text_[i];
        if (!literal && c == '[') {
            if (i + 1 < n_ && text_[i + 1] == '[') {
                if (list_)
                    if (const int e = begin_item()) return e;
                put_char('[');
                ++i;
                continue;
            }
            const RunStyle before = style_;
            if (const int e = parse_code(&i)) return e;
            if (!run_style_equal(before, style_) && pos_ > wait_begin_) {
                // The waiting text keeps the style it was copied with.
                const RunStyle now = style_;
                // make_run takes the current style, so the old one is put back for the flush.
                // word_end is not called, because a style change inside a word is no place to
                // break.
                style_ = before;
                const int e = flush(false);
                style_ = now;
                if (e) return e;
                wait_word_start_ = false;
            }
            continue;
        }
        if (!literal && c == ']') {
            if (i + 1 < n_ && text_[i + 1] == ']') {
                if (list_)
                    if (const int e = begin_item()) return e;
                put_char(']');
                ++i;
                continue;
            }
            return ERR_TEXTSYNTAX;
        }
        if (c == '\r') continue;
        if (c == '\n') {
            if (list_)
                if (const int e = begin_item()) return e;
            // The wrap test comes before the flush, so the last word can still move down while it
            // is waiting text; flush then marks the run that ends the line.
            if (const int e = word_end(false)) return e;
            in_word_ = false;
            at_word_begin_ = true;
            if (const int e = flush(true)) return e;
            wait_word_start_ = true;
            // Has to come before new_line, which copies it into x_; otherwise the next item would
            // start at the text column of this one.
            line_start_x_ = 0;
            new_line();
            if (list_) {
                ++item_;
                item_begun_ = false;
                depth_ = 0;
            }
            continue;
        }
        if (c == '\t' && !tabs_as_blanks_) {
            if (const int e = word_end(false)) return e;
            in_word_ = false;
            at_word_begin_ = true;
            if (const int e = flush(false)) return e;
            if (list_) {
                // A leading tab opens the next depth (checked before placing).
                ++depth_;
                const ListItem& it = items_[static_cast<size_t>(item_)];
                const int32_t level = it.levels[std::min(depth_, int32_t{TEXT_LIST_LEVELS - 1})];
                // Each leading tab adds the indent of its own depth, counted in blanks: an indent
                // of 3 with a blank 6 wide moves the pen by 18.
                x_ = font_pen_add(x_, int64_t{p_->list_indents[level]} * blank_width_);
            } else {
                do_tab();
            }
            wait_begin_ = wm_end_ = pos_;
            wait_word_start_ = true;
            continue;
        }
        if (c == ' ' || c == '\t') {
            if (list_)
                if (const int e = begin_item()) return e;
            if (const int e = word_end(false)) return e;
            in_word_ = false;
            at_word_begin_ = true;
            if (justified_) {
                if (const int e = flush(false)) return e;
                // In justified text blanks are not stored. Every word becomes its own run, and the
                // gap is just a step of the pen.
                x_ = font_pen_add(x_, blank_width_);
                wait_word_start_ = true;
            } else {
                const bool was_empty = pos_ == wait_begin_;
                // Added after the wrap test, so a blank at the end of a line cannot push its word
                // down. Tabs treated as blanks are stored as a blank too.
                buf_[pos_++] = ' ';
                if (was_empty) wait_word_start_ = true;
            }
            continue;
        }
        if (utf8_ && t[i] == 0xE2 && i + 2 < n_ && t[i + 1] == 0x80 && t[i + 2] == 0x8B) {
            if (const int e = word_end(false)) return e;
            in_word_ = false;
            // The zero width space ends the segment but leaves nothing in the buffer; the loop
            // steps over its third byte.
            i += 2;
            continue;
        }
        if (utf8_ && t[i] == 0xC2 && i + 1 < n_ && t[i + 1] == 0xAD) {
            ++i;
            // Counts only behind text of the word on this line; a run of them counts once.
            if (in_word_ && !last_was_shy_ && pos_ > seg_begin_ && pos_ > wait_begin_) {
                if (const int e = word_end(true)) return e;
                // in_word_ stays true, so put_char will not set the new segment start. If "ab",
                // soft hyphen, "cd" breaks before "cd", the run "ab" is marked here for its hyphen
                // and becomes "ab-" at the end.
                seg_begin_ = pos_;
                seg_after_shy_ = true;
                last_was_shy_ = true;
            }
            continue;
        }
        if (list_)
            if (const int e = begin_item()) return e;
        put_char(c);
    }
    if (list_)
        if (const int e = begin_item()) return e;
    if (const int e = word_end(false)) return e;
    if (const int e = flush(false)) return e;
    if (p_->wrap_table && !reuse_wrap_) p_->wrap_table_count = wrap_written_;

    // Line ends: trailing blanks of wrapped lines, then hyphens.
    TextRun* prev = nullptr;
    for (TextRun* r = head_; r;) {
        TextRun* next = r->next;
        // Any run followed by one on another y ends its line; the last run of the text does not
        // count.
        const bool ends_line = next && next->y != r->y;
        // Blanks at a wrapped end matter only where an underline would show them or where
        // alignment uses the line width. Lines ended by the text itself keep their blanks.
        if (ends_line && !r->ends_line && !r->bullet &&
            ((r->style.style.style & TEXTSTYLE_UNDERLINED) || align_ != TEXTALIGN_LEFT)) {
            int32_t len = r->length;
            while (len > 0 && r->text[len - 1] == ' ') --len;
            if (len != r->length) {
                r->length = len;
                if (len == 0) {
                    if (prev) prev->next = next;
                    else head_ = next;
                    if (tail_ == r) tail_ = prev;
                    // The run held nothing but blanks and is removed, so its hyphen mark passes to
                    // the run before it on the same line.
                    if (prev && prev->y == r->y) prev->hyphen_point |= r->hyphen_point;
                    delete r;
                    r = next;
                    continue;
                }
                if (const int e = measure(r->text, static_cast<size_t>(len), r->style, &r->extent)) return e;
            }
        }
        if (ends_line && r->hyphen_point) {
            // The hyphen cannot go into the buffer, where the next segment follows directly, so
            // the text moves to a string of the run's own. Since text then points into that
            // string, the run must not be copied afterwards.
            r->own_text.assign(r->text, static_cast<size_t>(r->length));
            r->own_text += '-';
            r->text = r->own_text.c_str();
            r->length = static_cast<int32_t>(r->own_text.size());
            if (const int e = measure(r->text, static_cast<size_t>(r->length), r->style, &r->extent)) return e;
        }
        prev = r;
        r = next;
    }
    return 0;
}

}  // namespace

// Returns 0 or the first error. The outputs are filled in both cases, and the runs and labels made
// before an error are handed over too, so the caller has to free them either way.
int text_parse_format_codes(VMState* vm, TextParams* params, const char* text, size_t length, char* buffer,
                            int32_t* colour_stack, size_t colour_stack_size, int reuse_wrap_table,
                            int reuse_tab_positions, int32_t indent, int tabs_as_blanks, int32_t wrap_width,
                            int literal, int32_t align, int uses_pens, TextRun** out_runs,
                            BulletLabel** out_labels, int32_t* out_end_x, int32_t* out_height,
                            int32_t* out_blank_width)
{
    Parser parser(vm, params, text, length, buffer, colour_stack, colour_stack_size);
    const int e = parser.run(reuse_wrap_table, reuse_tab_positions, indent, tabs_as_blanks, wrap_width, literal,
                             align, uses_pens);
    *out_end_x = parser.end_x();
    *out_height = parser.end_y();
    *out_blank_width = parser.blank_width();
    *out_runs = parser.take_runs();
    *out_labels = parser.take_labels();
    return e;
}
