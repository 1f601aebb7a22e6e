// Brush fonts: see brush_font.h. The font owns private copies of the brush's images;
// rendering paints the cells pixel by pixel between locks, clipped to the clip
// rectangle and the target.
#include "text/brush_font.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "base/error_codes.h"
#include "graphics/bitmap.h"
#include "graphics/image_ops.h"
#include "graphics/pixel_format.h"
#include "graphics/plane_kernels.h"
#include "graphics/plane_ops_locks.h"
#include "text/font_manager.h"
#include "text/run_paint.h"

namespace {

// Engine data of a brush font. A character's index in characters is also its cell number, counted
// row by row through the grid, and selects its entry in widths. The four images are copies owned
// by this struct; palette_image, when present, is the pixel source in place of image.
struct BrushFont {
    char characters[BRUSHFONT_MAX_CHARS];
    int32_t widths[BRUSHFONT_MAX_CHARS];
    uint32_t cell_width;
    uint32_t cell_height;
    uint32_t columns;
    uint32_t depth;
    uint32_t column_spacing;
    uint32_t row_spacing;
    Bitmap* image;
    Bitmap* mask;
    Bitmap* alpha;
    Bitmap* palette_image;
    uint32_t palette[256];
    int32_t has_palette;
    int32_t transparent_pen;
    int16_t cell_of[256];  // first index of each character, -1 when absent
};

// Gives null for a null font or one of another type, which the callers answer with a default or by
// doing nothing.
BrushFont* data_of(const Font* font)
{
    return font && font->type == FONT_BRUSH ? static_cast<BrushFont*>(font->engine_data) : nullptr;
}

// The characters after the conversion, at most max - 1 bytes, zero-terminated.
size_t convert_characters(const BrushFontGrid& grid, char* out, size_t max)
{
    if (!grid.characters || !grid.length || max == 0) {
        if (max) out[0] = 0;
        return 0;
    }
    // Characters beyond ISO-8859-1 (and NUL, which would end the string) become "?".
    const RunCodes codes(reinterpret_cast<const uint8_t*>(grid.characters), grid.length,
                         grid.encoding == TEXT_ENCODING_UTF8 ? TEXT_ENCODING_UTF8 : TEXT_ENCODING_ISO8859_1);
    // One byte is kept back for the terminator. Each code becomes exactly one byte (0xE9 stays,
    // 0x20AC turns into "?"), so positions in the output still match cell numbers.
    size_t n = 0;
    for (; n < codes.size() && n + 1 < max; ++n) out[n] = char(codes[n] > 0 && codes[n] < 256 ? codes[n] : '?');
    out[n] = 0;
    return std::strlen(out);
}

// Paints one cell (cx, cy, w x h of the brush copies) at (x, y) of the target, within
// the clip rectangle.
void paint_cell(const BrushFont& bf, const FontTarget& target, const uint32_t* palette, int32_t cx, int32_t cy,
                int32_t w, int32_t h, int32_t x, int32_t y, const FontClip* clip, int32_t pen)
{
    Bitmap* dest = target.bitmap;
    if (!dest || w <= 0 || h <= 0) return;
    int32_t x0 = std::max(x, 0), y0 = std::max(y, 0);
    // The sums are made in 64 bits, as x + w may pass the 32-bit range. A cell 8 wide at x = -3
    // covers target columns 0 to 4, and its first source column is cx + 3.
    int32_t x1 = std::min<int64_t>(int64_t{x} + w, dest->width), y1 = std::min<int64_t>(int64_t{y} + h, dest->height);
    if (clip) {
        x0 = std::max(x0, clip->x), y0 = std::max(y0, clip->y);
        x1 = int32_t(std::min<int64_t>(x1, int64_t{clip->x} + clip->width));
        y1 = int32_t(std::min<int64_t>(y1, int64_t{clip->y} + clip->height));
    }
    // Cells wholly outside leave before any lock is taken.
    if (x1 <= x0 || y1 <= y0) return;

    const bool indexed = bf.palette_image != nullptr;
    PlaneLock pal_src(bf.palette_image, false);
    PixelLock rgb_src(indexed ? nullptr : bf.image, false);
    PlaneLock mask_src(bf.mask, false);
    PlaneLock alpha_src(bf.alpha, false);
    // The loop reads colour pixels as 32-bit words, so other pixel sizes are not painted. Mask and
    // alpha are optional and are asked with ok() for each pixel instead.
    if (indexed ? !pal_src.ok() : (!rgb_src.ok() || rgb_src.lock().bytes_per_pixel != 4)) return;

    const bool rgb_dest = dest->kind == BITMAP_RGB;
    PixelLock rgb_out(rgb_dest ? dest : nullptr, true);
    PlaneLock plane_out(rgb_dest ? nullptr : dest, true);
    if (rgb_dest ? (!rgb_out.ok() || rgb_out.lock().bytes_per_pixel != 4) : !plane_out.ok()) return;
    // The line renderer's colour targets also take the shape into their mask or alpha.
    PlaneLock mask_out(rgb_dest && pen == -1 ? target.mask : nullptr, true);
    // A target mask takes precedence; the alpha plane is filled only when there is none.
    PlaneLock alpha_out(rgb_dest && pen == -1 && !target.mask ? target.alpha : nullptr, true);

    for (int32_t ty = y0; ty < y1; ++ty) {
        const int32_t sy = cy + (ty - y);
        for (int32_t tx = x0; tx < x1; ++tx) {
            const int32_t sx = cx + (tx - x);
            // These defaults stand for a fully opaque pixel; the source's transparency only lowers
            // them.
            uint32_t colour = 0, index = 0, weight = 255;
            bool visible = true;
            if (indexed) {
                index = pal_src.pixels()[int64_t{sy} * pal_src.row() + sx];
                // A negative transparent pen means that no index is transparent.
                visible = bf.transparent_pen < 0 || index != uint32_t(bf.transparent_pen);
                colour = palette[index] & 0xFFFFFF;
            } else {
                // The row length is applied after the cast to 32-bit words, so it counts pixels,
                // not bytes.
                const BitmapLock& l = rgb_src.lock();
                colour = gfx_pixel_to_color(reinterpret_cast<const uint32_t*>(l.pixels)[int64_t{sy} * l.row_length + sx],
                                            l.pixel_format, 0) &
                         0xFFFFFF;
                // A mask decides on or off and leaves the weight at 255; alpha is looked at only
                // without a mask, and its value becomes the weight.
                if (mask_src.ok())
                    visible = mask_bit(mask_src.pixels() + int64_t{sy} * mask_src.row(), sx) != 0;
                else if (alpha_src.ok())
                    weight = alpha_src.pixels()[int64_t{sy} * alpha_src.row() + sx], visible = weight != 0;
            }
            if (rgb_dest) {
                const BitmapLock& l = rgb_out.lock();
                uint32_t* p = reinterpret_cast<uint32_t*>(l.pixels) + int64_t{ty} * l.row_length + tx;
                if (pen == -1) {
                    // Line images: the colour everywhere in the cell, the shape in the planes.
                    *p = gfx_color_to_pixel(colour, l.pixel_format, 0);
                    if (mask_out.ok()) {
                        // Bits are cleared as well as set, so the cell replaces whatever shape the
                        // target mask had there.
                        uint8_t* row = mask_out.pixels() + int64_t{ty} * mask_out.row();
                        visible ? mask_set(row, tx) : mask_clear(row, tx);
                    } else if (alpha_out.ok()) {
                        alpha_out.pixels()[int64_t{ty} * alpha_out.row() + tx] = uint8_t(visible ? weight : 0);
                    }
                } else if (visible) {
                    // The old colour matters only for partial weights, where it is mixed with the
                    // new one.
                    const uint32_t old = gfx_pixel_to_color(*p, l.pixel_format, 0) & 0xFFFFFF;
                    *p = gfx_color_to_pixel(weight == 255 ? colour : run_mix_rgb(old, colour, weight),
                                            l.pixel_format, 0);
                }
                continue;
            }
            // On plane targets a transparent pixel leaves the old value standing, unlike the pen
            // -1 case for RGB above, which writes the whole cell.
            if (!visible) continue;
            uint8_t* row = plane_out.pixels() + int64_t{ty} * plane_out.row();
            if (dest->kind == BITMAP_MASK) {
                // A mask holds one bit per pixel, so partial coverage is cut at half: weight 128
                // sets the bit, 127 leaves it alone.
                if (weight >= 128) mask_set(row, tx);
            } else if (pen == -1) {
                row[tx] = uint8_t(indexed && bf.depth > 1 ? index : weight);
            } else if (dest->kind == BITMAP_PALETTE) {
                row[tx] = uint8_t(pen);
            } else {
                // Scales the pen by the coverage with rounding: pen 200 at weight 128 gives (25600
                // + 127) / 255 = 100, and weight 255 gives the pen itself.
                row[tx] = uint8_t((uint32_t(pen & 255) * weight + 127) / 255);
            }
        }
    }
}

}  // namespace

int brush_font_check_size(const BrushFontGrid& grid, size_t count, int32_t width, int32_t height)
{
    // Rejecting a count of 0 here also keeps rows - 1 below from wrapping.
    if (grid.columns == 0 || grid.cell_width == 0 || grid.cell_height == 0 || count == 0) return ERR_WRONGUSAGE;
    // Rows are rounded up and spacing counts only between cells. Ten characters in 4 columns need
    // 3 rows; cells of 16 x 8 with spacings 2 and 1 then need 4 x 16 + 3 x 2 = 70 by 3 x 8 + 2 x 1
    // = 26 pixels.
    const uint64_t columns = grid.columns, rows = (count + columns - 1) / columns;
    const uint64_t need_w = columns * grid.cell_width + (columns - 1) * grid.column_spacing;
    const uint64_t need_h = rows * grid.cell_height + (rows - 1) * grid.row_spacing;
    // The sign tests must come before the casts, which would turn a negative size into a huge one
    // that passes.
    if (width < 0 || height < 0 || need_w > uint64_t(width) || need_h > uint64_t(height)) return ERR_BRUSHSIZE;
    return 0;
}

size_t brush_font_char_count(const BrushFontGrid& grid)
{
    // Counts converted characters, not input bytes, so a UTF-8 sequence counts once. The result is
    // at most BRUSHFONT_MAX_CHARS - 1.
    std::vector<char> out(BRUSHFONT_MAX_CHARS);
    return convert_characters(grid, out.data(), out.size());
}

// Attaches brush data to a font the caller already has. The font is written only after the images
// are copied, so on an error it is unchanged and stays with the caller.
int font_create_object(Font* font, const BrushFontSource& brush, const BrushFontGrid& grid)
{
    BrushFont* bf = new (std::nothrow) BrushFont{};
    if (!bf) return ERR_MEM;
    bf->cell_width = grid.cell_width;
    bf->cell_height = grid.cell_height;
    // brush_font_render divides by the column count, so it must not be 0 even when the grid was
    // not checked beforehand.
    bf->columns = std::max<uint32_t>(1, grid.columns);
    bf->depth = brush.mask ? 24 : uint32_t(brush.depth);
    bf->column_spacing = grid.column_spacing;
    bf->row_spacing = grid.row_spacing;
    // In a one-plane brush index 0 is the background, whatever pen the brush names; index 1 is
    // what gets drawn.
    bf->transparent_pen = brush.depth == 1 ? 0 : brush.transparent_pen;
    convert_characters(grid, bf->characters, sizeof bf->characters);
    // Zero is a valid cell number, so the zeroed table has to be set to -1 before it is filled.
    for (int16_t& c : bf->cell_of) c = -1;
    for (int32_t n = 0; bf->characters[n]; ++n) {
        const uint8_t c = uint8_t(bf->characters[n]);
        // The first occurrence wins: for "ABA", A maps to cell 0 and B to cell 1, and cell 2 is
        // not used.
        if (bf->cell_of[c] < 0) bf->cell_of[c] = int16_t(n);
    }
    // All BRUSHFONT_MAX_CHARS entries are read, so a widths array must be that long even for a
    // short character list.
    for (int32_t i = 0; i < BRUSHFONT_MAX_CHARS; ++i) bf->widths[i] = grid.widths ? grid.widths[i] : int32_t(grid.cell_width);
    if (brush.palette) {
        std::copy(brush.palette, brush.palette + 256, bf->palette);
        bf->has_palette = 1;
    }
    if (int err = image_copy_region(brush.image, brush.mask, brush.alpha, brush.palette_image, nullptr, 0, 0,
                                    brush.width, brush.height, 0, 0, nullptr, nullptr, &bf->image, &bf->mask,
                                    &bf->alpha, &bf->palette_image, nullptr)) {
        delete bf;
        return err;
    }
    font->engine_data = bf;
    // This points into bf, which is why brush_font_free resets it.
    font->palette = bf->has_palette ? bf->palette : nullptr;
    font->transparent_pen = bf->transparent_pen;
    font->depth = bf->depth;
    return 0;
}

int brush_font_make(const char* name, int32_t ascender, const BrushFontSource& brush, const BrushFontGrid& grid,
                    Font** out)
{
    *out = nullptr;
    const size_t count = brush_font_char_count(grid);
    // The grid is checked before anything is allocated, so a wrong one costs no cleanup.
    if (int err = brush_font_check_size(grid, count, brush.width, brush.height)) return err;
    Font* font = new (std::nothrow) Font{};
    if (!font) return ERR_MEM;
    std::snprintf(font->name, sizeof font->name, "%s", name ? name : "Font");
    font->type = FONT_BRUSH;
    font->size = font->height = font->base_height = int32_t(grid.cell_height);
    // An ascender of -1 puts the baseline on the last row of the cell: height 16 gives 15.
    font->baseline = font->base_baseline = ascender == -1 ? int32_t(grid.cell_height) - 1 : ascender;
    font->scale_x = font->scale_y = 1.0;
    font->transparent_pen = -1;
    // This call also replaces the transparent pen set above. When it fails no engine data is
    // attached, so deleting the font alone is enough.
    if (int err = font_create_object(font, brush, grid)) {
        delete font;
        return err;
    }
    *out = font;
    return 0;
}

int brush_font_render(Font* font, const FontTarget* target, int32_t x, int32_t y, const uint8_t* text, size_t length,
                      uint32_t, int32_t spacing, int encoding, const FontClip* clip, int32_t pen)
{
    BrushFont* bf = data_of(font);
    if (!bf || !target || !target->bitmap) return 0;
    // The pen colour goes into a local copy, so drawing one run does not recolour the font for the
    // next.
    uint32_t palette[256] = {};
    std::copy(bf->palette, bf->palette + 256, palette);
    if (bf->depth == 1 && pen != -1) palette[1] = uint32_t(pen) & 0xFFFFFF;
    const RunCodes codes(text, length, encoding);
    int64_t pen_x = x;
    for (size_t k = 0; k < codes.size(); ++k) {
        const uint32_t code = codes[k];
        // Characters without a cell draw nothing but still advance by the cell width.
        const int32_t n = code < 256 ? bf->cell_of[code] : -1;
        int32_t advance = int32_t(bf->cell_width);
        if (n >= 0) {
            advance = bf->widths[n];
            // With 4 columns, cells of 16 x 8 and spacings 2 and 1, character 5 is in column 1,
            // row 1, at (18, 9).
            const int64_t cx = int64_t(n % bf->columns) * (int64_t{bf->cell_width} + bf->column_spacing);
            const int64_t cy = int64_t(n / bf->columns) * (int64_t{bf->cell_height} + bf->row_spacing);
            // A width beyond the cell and its spacing is cut so that the neighbouring cell does
            // not show; the pen still moves by the full width.
            const int32_t w = std::min<int64_t>(advance, int64_t{bf->cell_width} + bf->column_spacing);
            if (cx < INT32_MAX && cy < INT32_MAX && pen_x > INT32_MIN && pen_x < INT32_MAX) {
                const Bitmap* src = bf->palette_image ? bf->palette_image : bf->image;
                // The cell is also cut to the image, since paint_cell clips only against the
                // target; a size of 0 or less makes it return at once.
                const int32_t cw = src ? int32_t(std::min<int64_t>(w, src->width - cx)) : 0;
                const int32_t ch = src ? int32_t(std::min<int64_t>(bf->cell_height, src->height - cy)) : 0;
                paint_cell(*bf, *target, palette, int32_t(cx), int32_t(cy), cw, ch, int32_t(pen_x), y, clip, pen);
            }
        }
        const int64_t step = int64_t{spacing} + advance;
        // A negative step is dropped, so large negative spacing piles characters up instead of
        // running backwards.
        if (step >= 0) pen_x = font_pen_add(int32_t(pen_x), step);
    }
    return 0;
}

int brush_font_measure(Font* font, const uint8_t* text, size_t length, uint32_t, int32_t spacing, int encoding,
                       RunExtent* out)
{
    *out = RunExtent{};
    BrushFont* bf = data_of(font);
    if (!bf) return 0;
    const RunCodes codes(text, length, encoding);
    int64_t width = 0;
    bool last_counted = false;
    for (size_t k = 0; k < codes.size(); ++k) {
        const uint32_t code = codes[k];
        const int32_t n = code < 256 ? bf->cell_of[code] : -1;
        const int64_t term = int64_t{n >= 0 ? bf->widths[n] : int32_t(bf->cell_width)} + spacing;
        last_counted = term >= 0;
        // The cap at 2^30 keeps the width within int32_t however long the run is.
        if (last_counted) width = std::min<int64_t>(width + term, int64_t{1} << 30);
    }
    out->width = int32_t(width);
    out->height = font->height;
    out->ink_left = 0;
    // The last character's spacing is not ink, but it is taken off only if its step was counted.
    // Widths 10 and 12 with spacing 2 give width 26 and ink_right 23; an empty run gives -1.
    out->ink_right = int32_t(width - (last_counted ? spacing : 0) - 1);
    out->ink_top = -font->baseline;
    out->ink_bottom = font->height - font->baseline - 1;
    return 0;
}

const uint32_t* brush_font_palette(const Font* font)
{
    const BrushFont* bf = data_of(font);
    return bf && bf->has_palette ? bf->palette : nullptr;
}

int32_t brush_font_transparent_pen(const Font* font)
{
    const BrushFont* bf = data_of(font);
    return bf ? bf->transparent_pen : -1;
}

uint32_t brush_font_depth(const Font* font)
{
    const BrushFont* bf = data_of(font);
    return bf ? bf->depth : 1;
}

// Frees the copies and the engine data but not the Font itself. Clearing engine_data makes a
// second call return at the null test.
void brush_font_free(Font* font)
{
    BrushFont* bf = data_of(font);
    if (!bf) return;
    bitmap_free(bf->image);
    plane_free(bf->mask);
    plane_free(bf->alpha);
    plane_free(bf->palette_image);
    delete bf;
    font->engine_data = nullptr;
    font->palette = nullptr;
}
