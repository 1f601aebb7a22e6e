// Brush fonts: see brush_font.h.
#include "text/brush_font.h"

#include "base/error_codes.h"

int brush_font_check_size(const BrushFontGrid&, size_t, int32_t, int32_t) { return 0; }
size_t brush_font_char_count(const BrushFontGrid& grid) { return grid.length; }
int font_create_object(Font*, const BrushFontSource&, const BrushFontGrid&) { return ERR_MEM; }
int brush_font_make(const char*, int32_t, const BrushFontSource&, const BrushFontGrid&, Font** out)
{
    *out = nullptr;
    return ERR_MEM;
}
int brush_font_render(Font*, const FontTarget*, int32_t, int32_t, const uint8_t*, size_t, uint32_t, int32_t, int,
                      const FontClip*, int32_t)
{
    return 0;
}
int brush_font_measure(Font*, const uint8_t*, size_t, uint32_t, int32_t, int, RunExtent* out)
{
    *out = RunExtent{};
    return 0;
}
const uint32_t* brush_font_palette(const Font* font) { return font->palette; }
int32_t brush_font_transparent_pen(const Font* font) { return font->transparent_pen; }
uint32_t brush_font_depth(const Font* font) { return font->depth; }
void brush_font_free(Font* font) { font->engine_data = nullptr; }
