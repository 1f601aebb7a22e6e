// The format-code parser: reads a text once, left to right, and turns it into a list of
// styled runs (pieces of text that share one style and lie on one line). Inline codes in
// square brackets change the style between runs; tabs, newlines, blanks, zero-width
// spaces and soft hyphens split the text into words. Each run is measured and placed in
// the same pass (tabs, word wrapping, list bullets, line spacing), keeping running
// widths so that a long wrapped paragraph costs one measure per word, not one per word
// for everything that waits on the line. Alignment and rendering follow in
// text_layout (text/text_layout.h).
//
// Ownership: the runs and the bullet labels belong to the caller once returned (also
// after an error: the runs made so far stay in the list) and are freed with
// text_runs_free and bullet_labels_free. Runs point into the caller's text buffer, into
// a bullet label or into their own storage, so the buffer and the labels must outlive
// them.
//
// Threads: script thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "text/run_paint.h"
#include "text/text_records.h"

struct VMState;

// The style of one run: two runs share a style when every field is equal.
struct RunStyle {
    TextStyle style;
    Font* font;
};
bool run_style_equal(const RunStyle& a, const RunStyle& b);

// List bullet types (the BULLET constants); above 23 a bullet is a Unicode character.
enum : int32_t {
    BULLET_NONE = 0,
    BULLET_DASH = 1,
    BULLET_CROSS = 2,
    BULLET_CIRCLE = 3,
    BULLET_BOX = 4,
    BULLET_CHECKMARK = 5,
    BULLET_ARROW = 6,
    BULLET_DIAMOND = 7,
    BULLET_NUMERIC = 8,
    BULLET_NUMERICSINGLE = 9,
    BULLET_NUMERICDOUBLE = 10,
    BULLET_LALPHA = 11,
    BULLET_LALPHASINGLE = 12,
    BULLET_LALPHADOUBLE = 13,
    BULLET_UALPHA = 14,
    BULLET_UALPHASINGLE = 15,
    BULLET_UALPHADOUBLE = 16,
    BULLET_LROMAN = 17,
    BULLET_LROMANSINGLE = 18,
    BULLET_LROMANDOUBLE = 19,
    BULLET_UROMAN = 20,
    BULLET_UROMANSINGLE = 21,
    BULLET_UROMANDOUBLE = 22,
    BULLET_HOLLOWCIRCLE = 23,
};

struct TextRun {
    TextRun* next;
    const char* text;
    int32_t length;
    int32_t x;  // left edge from the left of the text, before alignment
    int32_t y;  // top of the run's line
    int32_t word_start;  // begins the text or follows a blank, tab or newline
    int32_t bullet;      // 0 for text, else the bullet type of its list level
    int32_t item;        // list item number (0 outside lists)
    int32_t ends_line;   // an explicit newline follows
    int32_t hyphen_point;  // ends at a soft hyphen
    StyledExtent extent;  // width, ink, needed width and effect reach
    RunStyle style;
    std::string own_text;  // the run's copy of its text when it keeps one
};
void text_runs_free(TextRun* runs);

// A label made for a numbered or Unicode bullet, found again by type and number.
struct BulletLabel {
    BulletLabel* next;
    int32_t bullet;
    int32_t number;
    char text[64];
};
void bullet_labels_free(BulletLabel* labels);

// The label text of a bullet type for list counter `counter` (counted from 0):
// "1. ", "b) ", "(iv) ", the symbol followed by a blank, or "" for BULLET_NONE.
// `outline` picks the symbol forms of outline fonts, `utf8` the encoding.
std::string text_bullet_label(int32_t bullet, int32_t counter, bool utf8, bool outline);

// Parses `text` (`length` bytes; UTF-8 when params->encoding is 1, else ISO-8859-1; the
// caller passes a single blank for an empty text) into runs.
// - buffer: room for length + 1 bytes; the plain characters are copied there.
// - colour_stack / colour_stack_size: where colour and pen codes push what they replace;
//   size it with text_count_code(text, "color") + text_count_code(text, "pen") + 1.
// - reuse_wrap_table / reuse_tab_positions: follow the params' stored tables instead of
//   computing them (re-rendering a stored text).
// - indent: x where the first line starts; tabs_as_blanks: a tab is a blank;
//   wrap_width: 0 for no wrapping; literal: square brackets are plain characters.
// - uses_pens: the text is drawn with pens on the current output (palette mode); it
//   decides which colour codes are allowed.
// Results: the runs, the labels, the x where the text ends, the y of the last line and,
// for justified text and lists, the width of one blank in the starting style.
// 0 or the error code (the message arguments already recorded).
int text_parse_format_codes(VMState* vm, TextParams* params, const char* text, size_t length, char* buffer,
                            int32_t* colour_stack, size_t colour_stack_size, int reuse_wrap_table,
                            int reuse_tab_positions, int32_t indent, int tabs_as_blanks, int32_t wrap_width,
                            int literal, int32_t align, int uses_pens, TextRun** out_runs,
                            BulletLabel** out_labels, int32_t* out_end_x, int32_t* out_height,
                            int32_t* out_blank_width);

// The number of opening brackets followed, after blanks and line breaks, by `name`
// (compared as a case-insensitive prefix).
size_t text_count_code(const char* text, size_t length, const char* name);
// The number of break opportunities plus one: blanks, tabs, newlines, carriage returns,
// and in UTF-8 zero-width spaces and soft hyphens (the size of a wrap table).
size_t text_count_breaks(const char* text, size_t length, int encoding);
