// Font plugins (font type 6): the records a font plugin's entries receive and the font
// manager's calls through them. Binary contract with plugins: the three records below
// have fixed layouts (little-endian, 64-bit pointers).
//
// Entries (PluginInfo slots, PLUGINCAPS_FONT):
//   LoadFont(name, size, info, 0) -> handle or null
//   FreeFont(handle)
//   GetFontFormat(handle) -> name or null
//   MeasureText(handle, text, length, encoding, int32 extent[6], render info, 0) -> error
//     extent: ink left, ink top, ink right, ink bottom, width, height
//   RenderText(handle, text, length, encoding, destination, transform, render info, 0)
//   GetKerning(handle, text, encoding, 0) -> pixels
//   SetFontScale(handle, double* sx, double* sy, TagItem* {1: int32* height, 2: int32*
//     baseline, 0})
// No exception crosses into a plugin; a plugin's failure comes back as its result.
#pragma once

#include <cstddef>
#include <cstdint>

#include "text/font.h"

struct PluginFontInfo {
    const char* name;         // 0  out
    const char* adapter;      // 8  in
    uint32_t* palette;        // 16 out
    int32_t transparent_pen;  // 24 out
    int32_t flags;            // 28 in: 2 size in points; out: 1 scalable, 4 anti-aliased, 8, 16
    int32_t depth;            // 32 in 1; out 1, 8, 32, or 1..8 with a palette
    int32_t height;           // 36 in the size
    int32_t baseline;         // 40 in size - 1
    int32_t reserved;         // 44
    const UserTagList* tags;  // 48 in
};
static_assert(sizeof(PluginFontInfo) == 56);
static_assert(offsetof(PluginFontInfo, tags) == 48);

struct PluginFontDest {
    int32_t x, y, width, height;   // 0
    uint8_t* colour;               // 16
    int32_t colour_bytes_per_row;  // 24
    int32_t pad28;
    uint8_t* plane8;               // 32
    int32_t plane8_bytes_per_row;  // 40
    int32_t pad44;
    uint8_t* plane1;               // 48
    int32_t plane1_bytes_per_row;  // 56
    int32_t pad60;
    uint8_t* palette_pixels;        // 64
    int32_t palette_bytes_per_row;  // 72
    int32_t pixel_format;           // 76: 15 1-bit, 14 8-bit, else the colour format
    uint8_t pad80[8];
};
static_assert(sizeof(PluginFontDest) == 88);
static_assert(offsetof(PluginFontDest, palette_bytes_per_row) == 72);

struct PluginFontTransform {
    double matrix[4];
    uint8_t zero[16];
};
static_assert(sizeof(PluginFontTransform) == 48);

struct PluginRenderInfo {
    int32_t reserved0;
    int32_t antialias;  // 4: bit 1
    int32_t reserved8[3];
    int32_t spacing;  // 20
    uint8_t reserved24[32];
};
static_assert(sizeof(PluginRenderInfo) == 56);
static_assert(offsetof(PluginRenderInfo, spacing) == 20);

// 1 when `plugin` loaded the font into `font`, else 0 (a refused handle is freed).
int plugin_font_load(PluginInfo* plugin, const char* name, int32_t size, int use_points, const char* adapter,
                     const UserTagList* tags, Font* font);
void plugin_font_free(Font* font);
int plugin_font_measure(Font* font, const uint8_t* text, size_t length, uint32_t style, int32_t spacing, int encoding,
                        RunExtent* out, void* render_info);
int plugin_font_render(Font* font, const FontTarget* target, int32_t x, int32_t y, const uint8_t* text, size_t length,
                       uint32_t style, int32_t spacing, int encoding, const FontClip* clip, const double* transform,
                       void* render_info);
int plugin_font_kerning(Font* font, const uint8_t* text, int encoding);
void plugin_font_set_scale(Font* font, double scale_x, double scale_y);
