// The records the text library's parts share: the global print state with its text
// style, the per-display text cursor with margins and tab stops, the text parameters
// every text layer and text object carries, and the images text output hands back for
// a text object. Field orders are fixed: the records cross into layer frame states.
//
// Threads: script thread only.
#pragma once

#include <cstdint>

#include "display/draw_options.h"
#include "text/font.h"

struct Bitmap;
struct ImageSource;

enum { TEXT_TAB_STOPS = 32, TEXT_LIST_LEVELS = 32 };

// Alignment codes of TextParams::align.
enum : int32_t {
    TEXTALIGN_LEFT = -90000,
    TEXTALIGN_RIGHT = -80000,
    TEXTALIGN_CENTER = -100000,
    TEXTALIGN_JUSTIFIED = -110001,
};

enum : int32_t { FRAMEMODE_FULL = 0, FRAMEMODE_SINGLE = 1 };

// Kinds of text output (layer frame-state types).
enum : int32_t { TEXTKIND_TEXTOBJECT = 8, TEXTKIND_TEXTOUT = 9, TEXTKIND_PRINT = 11 };

struct TextStyle {
    uint32_t style = TEXTSTYLE_NORMAL;
    uint32_t colour = 0xFFFFFF;  // 0xRRGGBB; a non-zero top byte is a transparency
    uint32_t shadow_colour = 0x000000;
    uint32_t border_colour = 0x0093DD;
    uint32_t bullet_colour = 0xFFFFFF;
    int32_t pen = 1;
    int32_t shadow_pen = 2;
    int32_t border_pen = 3;
    int32_t bullet_pen = 1;
    int32_t shadow_size = 4;  // 1..64
    int32_t shadow_direction = SHDWSOUTHEAST;
    int32_t border_size = 2;  // 1..64
};

// Every command that prints or creates text starts from a copy of it.
struct PrintState {
    TextStyle style;
    Font* font = nullptr;  // set by SetFont/UseFont, initially the default font
};

// Kept per display: the cursor, the margins, then the tab stops.
struct TextCursor {
    int32_t x = 0;
    int32_t y = 0;
    int32_t left_margin = 0;
    int32_t right_margin = 0;
    int32_t tab_stops[TEXT_TAB_STOPS] = {};
    int32_t tab_count = 0;
};

// Zeroed before use (text_params_clear); the wrap table and tab positions belong to the
// record once stored there and are freed with it (text_params_free).
struct TextParams {
    TextStyle style;
    Font* font;
    const char* text;
    int32_t align;
    int32_t cursor_x;
    int32_t cursor_y;
    int32_t left_margin;
    int32_t wrap_limit;
    int32_t tab_stops[TEXT_TAB_STOPS];
    int32_t tab_count;
    int32_t* wrap_table;
    int32_t wrap_table_count;
    int32_t* tab_positions;
    int32_t encoding;
    int32_t list_mode;
    int32_t list_bullets[TEXT_LIST_LEVELS];
    int32_t list_indents[TEXT_LIST_LEVELS];
    int32_t list_offsets[TEXT_LIST_LEVELS];
    int32_t list_spacings[TEXT_LIST_LEVELS];
    int32_t frame;
    int32_t list_line_count;
    int32_t frame_mode;
    int32_t line_spacing;
    int32_t char_spacing;
    int32_t simple_list;
};

// What text output hands back for a text object.
struct TextImage {
    Bitmap* image;  // RGB
    Bitmap* mask;   // 1-bit
    Bitmap* alpha;  // 8-bit
    Bitmap* palette_image;
    ImageSource* source;  // null unless a plugin font fills it
    uint32_t palette[256];
    int32_t transparent_pen;
    int32_t width;
    int32_t height;
    int32_t kind;  // 8 alpha only, 32 RGB with mask or alpha, 24 plain RGB, else the palette depth
    int32_t x_offset;
    int32_t y_offset;
};

// The one print state of the run.
extern PrintState g_print_state;

// Resets the print state's style to its defaults and its font to `default_font`.
void print_state_init(Font* default_font);
// Zeroes the record and sets the align code LEFT, the given encoding, a list line count
// of 1 and the full frame mode.
void text_params_clear(TextParams* params, int32_t encoding);
// Frees the wrap table and the tab positions the record owns (the pointers become null).
void text_params_free(TextParams* params);
// The cursor of a new display (or one whose size changed) `width` pixels wide.
void text_cursor_reset(TextCursor* cursor, int32_t width);
