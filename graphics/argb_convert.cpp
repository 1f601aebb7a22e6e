/*
 * Converts pictures between arrays of ARGB words and the engine's bitmaps with their masks and
 * alpha planes, and also tiles pictures and hands them to the PNG writer. Reading yields a new
 * array whose top bytes come from the palette pen, the mask or the alpha plane. Building tries the
 * display adapter first if asked, then fills a software bitmap and derives its planes from the
 * same words; the variant that takes over the caller's block joins at that last step. Sizes and
 * areas are checked before pixels are touched, and partly built results are freed on failure.
 */
#include "graphics/argb_convert.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "base/error_codes.h"
#include "core/memory.h"
#include "graphics/bitmap_prims.h"
#include "graphics/image_codecs.h"
#include "graphics/image_ops_internal.h"
#include "graphics/plane_kernels.h"
#include "graphics/plane_ops.h"
#include "graphics/px_kernels.h"
#include "graphics/adapter_video.h"
#include "plugins/plugin_adapter.h"
#include "runtime/errors.h"

using namespace imgops;

namespace {

// The fill is 64 bits wide so that -1 can mean "keep" while 0xFFFFFFFF remains usable as opaque
// white. Keeping turns 0xFF123456 into 0x00123456; any other fill replaces the whole word, alpha
// included.
inline uint32_t hidden(uint32_t colour, int64_t fill)
{
    return fill == ARGB_FILL_KEEP ? (colour & 0x00FFFFFFu) : uint32_t(fill);
}

// The palette-bitmap source: every byte of the area looked up in the palette.
uint32_t* palette_area_to_argb(Bitmap* palette_bitmap, int32_t x, int32_t y, int32_t width, int32_t height,
                               const uint32_t* palette, int32_t pen, int64_t fill)
{
    if (!palette || !area_inside(palette_bitmap, x, y, width, height)) return nullptr;
    uint32_t colours[256];
    // Opacity is settled once per palette entry, which leaves the pixel loop a plain lookup. A pen
    // of -1 matches no index, so all 256 entries become opaque.
    for (int i = 0; i < 256; ++i) colours[i] = i == pen ? hidden(palette[i], fill) : (palette[i] | 0xFF000000u);
    PlaneAccess src(palette_bitmap, false);
    if (!src.ok()) return nullptr;
    auto* out = static_cast<uint32_t*>(alloc_array(int64_t{width} * height, 4, 0));
    if (!out) return nullptr;
    for (int32_t r = 0; r < height; ++r) {
        const uint8_t* s = src.at(x, y + r);
        uint32_t* d = out + int64_t{r} * width;
        for (int32_t c = 0; c < width; ++c) d[c] = colours[s[c]];
    }
    return out;
}

}  // namespace

uint32_t* bitmap_to_argb(Bitmap* bitmap, int32_t x, int32_t y, int32_t width, int32_t height, Bitmap* mask,
                         Bitmap* alpha, Bitmap* palette_bitmap, const uint32_t* palette, int32_t pen, int64_t fill,
                         uint32_t lock_flags)
{
    if (width <= 0 || height <= 0) return nullptr;
    // A palette bitmap decides the result alone: bitmap, mask, alpha and lock_flags are not used
    // then.
    if (palette_bitmap) return palette_area_to_argb(palette_bitmap, x, y, width, height, palette, pen, fill);
    if ((mask && !area_inside(mask, x, y, width, height)) || (alpha && !area_inside(alpha, x, y, width, height)))
        return nullptr;
    uint32_t* out = bitmap_read_argb(bitmap, x, y, width, height, lock_flags | LOCK_READ_ONLY);
    if (!out) return nullptr;
    PlaneAccess m(mask, false), a(alpha, false);
    // A lock counts as failed only for a plane that was given. The array already exists here, so
    // it must be freed before returning.
    if ((mask && !m.ok()) || (alpha && !a.ok())) {
        sys_free(out);
        return nullptr;
    }
    for (int32_t r = 0; r < height; ++r) {
        uint32_t* d = out + int64_t{r} * width;
        // Mask rows are taken from column 0 because mask_bit_at gets the absolute column x + c; a
        // row starting at x would shift the bits twice. Alpha rows hold a byte per pixel and start
        // at x directly.
        const uint8_t* mrow = mask ? m.at(0, y + r) : nullptr;
        const uint8_t* arow = alpha ? a.at(x, y + r) : nullptr;
        for (int32_t c = 0; c < width; ++c) {
            uint32_t p = d[c] & 0x00FFFFFFu;
            bool visible = true;
            if (mrow) visible = mask_bit_at(mrow, x + c);
            if (arow) {
                // The alpha byte overrules the mask: a pixel whose mask bit is clear but whose
                // alpha is 0x40 stays visible with alpha 0x40, and one with alpha 0 is hidden even
                // if its mask bit is set.
                visible = arow[c] != 0;
                p |= uint32_t(arow[c]) << 24;
            } else if (visible) {
                p |= 0xFF000000u;
            }
            d[c] = visible ? p : hidden(p, fill);
        }
    }
    return out;
}

int argb_to_bitmap_rows(const uint32_t* argb, int32_t sx, int32_t sy, int32_t source_bytes_per_row, Bitmap* bitmap,
                        int32_t dx, int32_t dy, int32_t width, int32_t height)
{
    if (!argb || !bitmap) return 0;
    // Only the part inside the bitmap is written.
    if (dx < 0) width += dx, sx -= dx, dx = 0;
    // Cutting at the left or top moves the source start by the same amount: dy -3 with height 10
    // gives height 7, sy 3 and dy 0. The destination offset must be reset last, since the other
    // two steps use it.
    if (dy < 0) height += dy, sy -= dy, dy = 0;
    // The sum is formed in 64 bits so a large width cannot wrap. A rectangle wholly outside ends
    // up negative, as with dx 120 in a bitmap 100 wide giving -20, and the check below turns it
    // into a successful no-op.
    if (int64_t{dx} + width > bitmap->width) width = bitmap->width - dx;
    if (int64_t{dy} + height > bitmap->height) height = bitmap->height - dy;
    if (width <= 0 || height <= 0) return 0;
    ImagePixelLock dst(bitmap, true);
    if (!dst.ok()) return ERR_LOCKBMAP;
    if (dst.info().bytes_per_pixel != 4) return 0;
    // The source row length is wanted in pixels, so source_bytes_per_row has to be a multiple of
    // 4.
    px_argb_to_format_rows(argb, source_bytes_per_row / 4, sx, sy, reinterpret_cast<uint32_t*>(dst.info().pixels),
                           dst.info().row_length, dx, dy, width, height, dst.info().pixel_format);
    return 0;
}

Bitmap* alpha_plane_from_argb(const uint32_t* argb, int32_t width, int32_t height, int32_t row_length)
{
    if (!argb || width <= 0 || height <= 0 || row_length < width) return nullptr;
    Bitmap* plane = plane_new(width, height, 0, nullptr, 0);
    if (!plane) return nullptr;
    {
        // The inner block ends the access to the plane before plane_free runs on the failure path.
        PlaneAccess a(plane, true);
        if (a.ok()) {
            px_extract_alpha(argb, width, height, row_length, a.pixels(), a.row());
            return plane;
        }
    }
    plane_free(plane);
    return nullptr;
}

namespace {

// The mask (unless transparent is -1) and the alpha plane (when asked) of the RGB bitmap
// bm, made from its ARGB words; then the outputs. bm is freed on failure.
int finish_bitmap_from_argb(const uint32_t* argb, int32_t transparent, int32_t width, int32_t height,
                            int32_t row_length, bool want_alpha, Bitmap* bm, Bitmap** bitmap, Bitmap** mask,
                            Bitmap** alpha)
{
    Bitmap* mk = nullptr;
    // -1 means no transparent colour, so mk stays null and a requested *mask is set to null.
    if (transparent != -1) {
        mk = new_plane_for_bitmap(bm, width, height, 1, nullptr, 0);
        if (!mk) {
            bitmap_free(bm);
            return ERR_ALLOCMASK;
        }
        PlaneAccess m(mk, true);
        if (!m.ok()) {
            bitmap_free_set(&bm, &mk, nullptr, nullptr, nullptr);
            return ERR_LOCKBMAP;
        }
        // Only the low 24 bits are compared: with transparent 0xFF00FF, the pixels 0x80FF00FF and
        // 0xFFFF00FF both count as transparent.
        px_mask_from_key(argb, m.pixels(), width, height, m.row(), uint32_t(transparent) & 0x00FFFFFFu, row_length,
                         0x00FFFFFFu);
    }
    Bitmap* al = nullptr;
    if (want_alpha) {
        al = plane_new(width, height, 0, nullptr, 0);
        if (!al) {
            bitmap_free_set(&bm, &mk, nullptr, nullptr, nullptr);
            return ERR_ALLOCALPHA;
        }
        PlaneAccess a(al, true);
        if (!a.ok()) {
            bitmap_free_set(&bm, &mk, &al, nullptr, nullptr);
            return ERR_LOCKBMAP;
        }
        px_extract_alpha(argb, width, height, row_length, a.pixels(), a.row());
    }
    *bitmap = bm;
    // The outputs are written only now, when nothing can fail any more, which keeps them untouched
    // on errors. A plane without an output to go to is freed.
    if (mask)
        *mask = mk;
    else
        plane_free(mk);
    if (alpha)
        *alpha = al;
    else
        plane_free(al);
    return 0;
}

}  // namespace

int create_bitmap_from_argb(const uint32_t* argb, int32_t transparent, int32_t width, int32_t height,
                            int32_t row_length, int hardware, uint32_t flags, void* extra, Bitmap** bitmap,
                            Bitmap** mask, Bitmap** alpha)
{
    if (!argb || width <= 0 || height <= 0 || row_length < width) return ERR_BITMAP;
    // The rows are handed on by their byte length, computed in 64 bits.
    if (int64_t{row_length} * 4 > INT32_MAX) return ERR_MEM;
    // The adapter's error is final and is returned without a software attempt. Only success
    // without a bitmap, or with the fallback mark, continues to the software path below.
    if (hardware) {
        void* made = nullptr;
        void* made_alpha = nullptr;
        int fallback = 0;
        // made_alpha goes in as null, so the bridge has no plane to read and takes transparency
        // from the words themselves or from the transparent colour, depending on flags.
        const int err = adapter_bitmap_from_argb(argb, transparent, width, height, row_length, flags, extra, &made,
                                                 &made_alpha, &fallback);
        if (err) return err;
        if (made && !fallback) {
            // The adapter's bridge hands out bitmap handles of this engine.
            *bitmap = static_cast<Bitmap*>(made);
            if (mask) *mask = nullptr;
            *alpha = static_cast<Bitmap*>(made_alpha);
            return 0;
        }
    }
    Bitmap* bm = bitmap_new(width, height, 0, nullptr);
    if (!bm) return ERR_BITMAP;
    if (int err = argb_to_bitmap_rows(argb, 0, 0, row_length * 4, bm, 0, 0, width, height)) {
        bitmap_free(bm);
        return err;
    }
    // ARGBBUILD_ALPHA_WITH_HARDWARE matters here only after the adapter declined: flags 0x02 give
    // an alpha plane with hardware set and none without it, while 0x08 gives one in both cases.
    return finish_bitmap_from_argb(argb, transparent, width, height, row_length,
                                   (flags & ARGBBUILD_ALPHA) || ((flags & ARGBBUILD_ALPHA_WITH_HARDWARE) && hardware),
                                   bm, bitmap, mask, alpha);
}

int create_bitmap_taking_argb(uint32_t* argb, int32_t transparent, int32_t width, int32_t height, uint32_t flags,
                              Bitmap** bitmap, Bitmap** mask, Bitmap** alpha)
{
    if (!argb || width <= 0 || height <= 0) {
        sys_free(argb);
        return ERR_BITMAP;
    }
    // On success the bitmap owns the block and argb must not be freed here. On null the block is
    // still this function's, so it is copied through the ordinary path and then freed, whatever
    // that path returned.
    Bitmap* bm = bitmap_adopt_argb(argb, width, height);
    if (!bm) {
        const int err = create_bitmap_from_argb(argb, transparent, width, height, width, 0, flags, nullptr, bitmap,
                                                mask, alpha);
        sys_free(argb);
        return err;
    }
    // The store's rows are the picture's words at the store's row length (a software
    // store: its pixels stay where they are after the lock).
    const uint32_t* pixels = nullptr;
    int32_t row_length = 0;
    {
        ImagePixelLock px(bm, false);
        if (px.ok()) {
            pixels = reinterpret_cast<const uint32_t*>(px.info().pixels);
            row_length = px.info().row_length;
        }
    }
    // The adopted block goes with the bitmap, so there is no separate sys_free of argb.
    if (!pixels) {
        bitmap_free(bm);
        return ERR_LOCKBMAP;
    }
    // Planes are derived from the bitmap's own words, using its row length, which may differ from
    // width. No hardware is involved, so only ARGBBUILD_ALPHA asks for an alpha plane.
    return finish_bitmap_from_argb(pixels, transparent, width, height, row_length, (flags & ARGBBUILD_ALPHA) != 0, bm,
                                   bitmap, mask, alpha);
}

// Nothing is cut to the destination: the caller must keep the rectangle inside dest_pixels and,
// for raw source pixels, inside the source as well. Only the plane source is checked against its
// size.
void tile_kernel(const uint32_t* source_pixels, Bitmap* source_plane, const uint32_t* palette, int32_t sx, int32_t sy,
                 uint32_t* dest_pixels, int32_t dx, int32_t dy, int32_t width, int32_t height,
                 int32_t source_row_length, int32_t dest_row_length)
{
    if (!dest_pixels || width <= 0 || height <= 0) return;
    if (source_pixels) {
        // Rows are copied with memcpy, so source and destination must not overlap.
        for (int32_t r = 0; r < height; ++r)
            std::memcpy(dest_pixels + int64_t{dy + r} * dest_row_length + dx,
                        source_pixels + int64_t{sy + r} * source_row_length + sx, size_t(width) * 4);
        return;
    }
    if (!palette || !area_inside(source_plane, sx, sy, width, height)) return;
    PlaneAccess src(source_plane, false);
    if (!src.ok()) return;
    for (int32_t r = 0; r < height; ++r) {
        const uint8_t* s = src.at(sx, sy + r);
        uint32_t* d = dest_pixels + int64_t{dy + r} * dest_row_length + dx;
        // Palette entries are stored as they are, top byte included; unlike in bitmap_to_argb, no
        // alpha is added.
        for (int32_t c = 0; c < width; ++c) d[c] = palette[s[c]];
    }
}

void tile_bitmap(void* dest, Bitmap* dest_plane, int32_t x, int32_t y, int32_t width, int32_t height, void* source,
                 Bitmap* source_plane, const uint32_t* palette, int32_t offset_x, int32_t offset_y, int32_t tile_width,
                 int32_t tile_height, int raw, int32_t raw_row_length)
{
    if (tile_width <= 0 || tile_height <= 0 || width <= 0 || height <= 0) return;
    // The offsets brought into the tile.
    auto into_tile = [](int32_t offset, int32_t size) {
        // The remainder of a negative number is negative or zero in C++, so the size is added and
        // the remainder taken again: -13 in a tile of 10 gives 7, and -10 gives 0.
        if (offset < 0) return (size + offset % size) % size;
        return offset >= size ? offset % size : offset;
    };
    offset_x = into_tile(offset_x, tile_width);
    offset_y = into_tile(offset_y, tile_height);
    int32_t dy = 0;
    // The bound leaves room for a cut piece at each end. Height 25 with tiles of 10 and offset 7
    // takes pieces of 3, 10, 10 and 2, which is four rows and exactly what 25 / 10 + 1 allows.
    for (int32_t row = 0; row <= height / tile_height + 1; ++row) {
        // Only the first row starts inside the tile; later ones start at its top edge. The columns
        // follow the same pattern.
        const int32_t ty = row == 0 ? offset_y : 0;
        const int32_t h = std::min(tile_height - ty, height - dy);
        if (h <= 0) break;
        int32_t dx = 0;
        for (int32_t col = 0; col <= width / tile_width + 1; ++col) {
            const int32_t tx = col == 0 ? offset_x : 0;
            const int32_t w = std::min(tile_width - tx, width - dx);
            if (w <= 0) break;
            // In raw mode x and y are not used: dest must already point at the rectangle's first
            // pixel, and its rows are width pixels long.
            if (raw)
                tile_kernel(static_cast<const uint32_t*>(source), source_plane, palette, tx, ty,
                            static_cast<uint32_t*>(dest), dx, dy, w, h, raw_row_length, width);
            else if (dest_plane)
                copy_plane_rect(source_plane, tx, ty, dest_plane, x + dx, y + dy, w, h, PLANECOPY_PLAIN, 0);
            else if (source_plane)
                blit_bitmap_masked(source_plane, tx, ty, static_cast<Bitmap*>(dest), x + dx, y + dy, w, h, palette, -1,
                                   nullptr);
            else
                bitmap_blit(static_cast<Bitmap*>(source), tx, ty, static_cast<Bitmap*>(dest), x + dx, y + dy, w, h);
            dx += w;
        }
        dy += h;
    }
}

int image_save_png(const char* name, const char* adapter, UserTagList* open_tags, const uint32_t* argb, int32_t width,
                   int32_t height, Bitmap* palette_bitmap, const uint32_t* palette, int32_t depth,
                   int32_t transparent_pen, int with_alpha)
{
    // The true-colour rows are 4 x width bytes, computed in 64 bits.
    if (width <= 0 || height <= 0 || int64_t{width} * 4 > INT32_MAX) return ERR_MEM;
    if (!palette_bitmap && !argb) return ERR_WRONGUSAGE;
    GfxPngImage image{};
    image.path = name;
    image.adapter = adapter;
    image.open_tags = open_tags;
    image.pixels = argb;
    image.bytes_per_row = width * 4;
    image.palette = palette;
    image.transparent_pen = transparent_pen;
    image.width = width;
    image.height = height;
    image.depth = depth;
    image.alpha = with_alpha;
    // The indexed picture is read straight from the palette bitmap, which must hold the
    // whole width x height.
    PlaneAccess indices(palette_bitmap && area_inside(palette_bitmap, 0, 0, width, height) ? palette_bitmap : nullptr,
                        false);
    if (palette_bitmap) {
        if (!indices.ok()) return ERR_LOCKBMAP;
        // The writer gets a pointer into the locked plane, so indices must stay in scope until
        // png_write has returned.
        image.index_pixels = indices.pixels();
        image.index_bytes_per_row = indices.row();
    }
    // The writer is reached through a hook; while none is installed, saving fails with
    // ERR_WRITEFILE. Failures from this step carry the name as error argument, the earlier returns
    // do not set it.
    const int err = g_gfx_codec_hooks.png_write ? g_gfx_codec_hooks.png_write(image) : ERR_WRITEFILE;
    if (err) set_error_arg_string(name);
    return err;
}
