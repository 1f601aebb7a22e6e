// Bitmap fonts (font types 1 and 2): a contents file (".font") lists the sizes of a
// font, and each size is a font file in the executable hunk format holding a strike of
// glyphs; colour fonts hold several bit planes and a palette. The built-in default font
// "topaz" is such a font kept in the program (text/topaz_glyphs.cpp).
//
// Loading reads each file whole and checks every table, the strike and every glyph's
// bit range against the file before the font is made: a font file whose glyphs lie
// past their strike, or whose planes or tables run past the end of the file, is not
// loaded.
//
// Threads: script thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "text/font.h"

// The glyphs of the default font: characters 32 to 255 and the fallback glyph, eight
// rows of eight pixels each (leftmost pixel in bit 0x80).
constexpr int TOPAZ_GLYPHS = 225;
extern const uint8_t g_topaz_glyphs[TOPAZ_GLYPHS][8];

// Strip geometry of the default font: every glyph 8 pixels wide at bit 8 x index, so a
// row holds 225 bytes (1800 pixels).
constexpr int32_t TOPAZ_MODULO = TOPAZ_GLYPHS;

// Style and flag bits of a bitmap font file.
constexpr uint32_t AMIGA_STYLE_COLOUR = 0x40;
constexpr uint32_t AMIGA_FLAG_PROPORTIONAL = 0x20;

// The font's engine data.
struct AmigaFont {
    int32_t ysize = 0;
    uint32_t style = 0;
    uint32_t flags = 0;
    uint32_t xsize = 0;
    uint32_t baseline = 0;
    uint32_t boldsmear = 0;
    uint32_t accessors = 0;
    int32_t lochar = 0, hichar = 0;
    std::vector<uint8_t> strike;  // mono fonts: ysize rows of modulo bytes (the glyph plane)
    int32_t modulo = 0;
    std::vector<uint32_t> charloc;      // bit offset << 16 | width, per glyph
    std::vector<int16_t> charspace;     // per glyph advance; empty when the file has none
    std::vector<int16_t> charkern;      // per glyph offset before the glyph; empty for none
    int32_t glyph_count = 0;            // hichar - lochar + 2; the last is the fallback glyph
    std::vector<uint8_t> colour_image;  // colour fonts: modulo x 8 by ysize palette indexes
    uint32_t palette[256] = {};
    uint32_t depth = 1;
};

// Loads the size `size` of the font whose contents file is `file_name` (".font" appended
// when missing) into `font`. 1 loaded, 0 not.
int font_load_amiga(const char* file_name, int32_t size, Font* font, const char* name_asked);
// The default font. 0 or ERR_MEM.
int font_topaz_create(Font** out);
void font_topaz_free(Font* font);
void amiga_font_free(AmigaFont* data);

int amiga_font_render(Font* font, const FontTarget* target, int32_t x, int32_t y, const uint8_t* text, size_t length,
                      uint32_t style, int32_t spacing, int encoding, const FontClip* clip, int32_t pen);
int amiga_font_measure(Font* font, const uint8_t* text, size_t length, uint32_t style, int32_t spacing, int encoding,
                       RunExtent* out);
// The width of a run and, in *right_trim, the blank columns after its last ink.
int32_t amiga_text_width(const AmigaFont* data, const uint8_t* text, size_t length, int32_t spacing,
                         int32_t* right_trim);
const uint32_t* amiga_font_palette(const Font* font);
uint32_t amiga_font_depth(const Font* font);
