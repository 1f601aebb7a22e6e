// Brush fonts (font type 5): a brush holding a grid of character pictures used as a
// font. The font keeps a private copy of the brush's images, the character string that
// maps characters to grid cells (ISO-8859-1), one drawing width and advance per cell and
// the grid geometry; the font manager measures and renders its runs through
// brush_font_measure and brush_font_render and frees it through brush_font_free.
//
// A character's cell is that of its first occurrence n in the character string: x =
// (n mod columns) x (cell width + column spacing), y = (n div columns) x (cell height +
// row spacing), widths[n] wide and cell height high. A character not in the string draws
// nothing and advances by the cell width. UTF-8 runs are converted to ISO-8859-1 first.
//
// Brush fonts never enter the font manager's shared list; their owner (the font
// commands) closes them with font_close_handle.
//
// Threads: script thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "text/font.h"

enum { BRUSHFONT_MAX_CHARS = 1024 };

// The brush a font is made of. Only the images that are set are copied.
struct BrushFontSource {
    Bitmap* image;          // colour image (RGB), or null for a pure palette brush
    Bitmap* mask;           // 1-bit, or null
    Bitmap* alpha;          // 8-bit, or null
    Bitmap* palette_image;  // palette brushes, or null
    const uint32_t* palette;  // 256 entries, or null
    int32_t transparent_pen;  // -1 none (0 is taken for a brush of depth 1)
    int32_t width;
    int32_t height;
    int32_t depth;  // the brush's depth (1..8 palette brushes, 24 or 32)
};

// The grid of character pictures.
struct BrushFontGrid {
    uint32_t cell_width;
    uint32_t cell_height;
    uint32_t columns;
    uint32_t column_spacing;
    uint32_t row_spacing;
    const char* characters;  // in grid order, left to right, row by row
    size_t length;           // bytes of `characters`
    int encoding;            // TEXT_ENCODING_UTF8: the characters are converted
    const int32_t* widths;   // BRUSHFONT_MAX_CHARS advances, or null: every cell width
};

// 0, or ERR_BRUSHSIZE ("Brush size does not match specified arguments!") when a brush
// of width x height cannot hold `count` characters in the grid's rows and columns
// (rows = count / columns rounded up; spacings only between cells).
int brush_font_check_size(const BrushFontGrid& grid, size_t count, int32_t width, int32_t height);

// Number of characters of a grid's character string after the conversion (UTF-8 to
// ISO-8859-1 when the encoding says so); at most BRUSHFONT_MAX_CHARS - 1.
size_t brush_font_char_count(const BrushFontGrid& grid);

// Attaches the font data to `font` (its engine data): stores the geometry, converts
// and copies the characters (at most 1023), copies the brush's images and the widths.
// 0, ERR_MEM or the image copy's error (nothing stays attached).
int font_create_object(Font* font, const BrushFontSource& brush, const BrushFontGrid& grid);

// The maker the font commands call: a new Font of type 5 named `name` ("Font" when
// null), size = height = base height = the cell height, baseline = the ascender (cell
// height - 1 when ascender is -1), with the brush's data attached; the brush size is
// checked first. 0 and *out (close it with font_close_handle), ERR_BRUSHSIZE, ERR_MEM or
// the image copy's error.
int brush_font_make(const char* name, int32_t ascender, const BrushFontSource& brush, const BrushFontGrid& grid,
                    Font** out);

// The font manager's operations on type 5 fonts.
int brush_font_render(Font* font, const FontTarget* target, int32_t x, int32_t y, const uint8_t* text, size_t length,
                      uint32_t style, int32_t spacing, int encoding, const FontClip* clip, int32_t pen);
int brush_font_measure(Font* font, const uint8_t* text, size_t length, uint32_t style, int32_t spacing, int encoding,
                       RunExtent* out);
const uint32_t* brush_font_palette(const Font* font);
int32_t brush_font_transparent_pen(const Font* font);
uint32_t brush_font_depth(const Font* font);
// Frees the image copies and the record (font->engine_data becomes null).
void brush_font_free(Font* font);
