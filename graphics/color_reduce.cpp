/*
 * Converts pixels to 8-bit palette indexes and back. image_quantize picks a single source (raw
 * pixels, a palette image or a bitmap), locks it and passes the whole area to quantize_job_run,
 * which decodes the colour word, arranges the palette around the transparent pen, runs
 * quantize_colors and renumbers the result. The indexes then either leave as a new palette image
 * or serve as scratch from which the bitmap is repainted in place. image_remap goes the opposite
 * way on its own, using neither of the two. The transparent threshold is the state shared between
 * calls.
 */
#include "graphics/color_reduce.h"

#include <algorithm>
#include <cstring>

#include "base/error_codes.h"
#include "core/memory.h"
#include "graphics/argb_convert.h"
#include "graphics/image_ops_internal.h"
#include "graphics/pixel_format.h"
#include "graphics/quantize.h"
#include "graphics/yuv_kernels.h"

using namespace imgops;

namespace {

// Stays within 0 to 255 because the setter clamps; quantize_job_run reads it when its own
// threshold argument is 256 or more.
int32_t g_transparent_threshold = 0;

// Marks an absent colour. A tint can't be mistaken for it, since tints are masked to 24 bits.
constexpr uint32_t NO_COLOUR = 0xFFFFFFFFu;

}  // namespace

void gfx_set_transparent_threshold(int32_t threshold) { g_transparent_threshold = std::clamp(threshold, 0, 255); }

int32_t gfx_transparent_threshold() { return g_transparent_threshold; }

// ---- One quantizer job ------------------------------------------------------------------

int quantize_job_run(const void* source, const uint32_t* source_palette, int32_t source_pen, PixelFormat source_format,
                     int32_t bytes_per_pixel, int32_t sx, int32_t sy, uint8_t* dest, int32_t dx, int32_t dy,
                     int32_t width, int32_t height, int32_t source_row_length, int32_t dest_row_length,
                     uint32_t* palette, int32_t pen_index, Bitmap* mask, Bitmap* alpha, int32_t* color_count,
                     uint32_t colour_word, uint32_t flags, int32_t* out_transparent, int32_t alpha_threshold)
{
    // Highest index of the requested palette: 16 colours give 15, 256 give 255. The mask keeps it
    // a valid index into 256 entries, so a count of 0 also gives 255.
    const int32_t last = (*color_count - 1) & 0xFF;
    uint32_t saved[256];
    // The copy is taken before the pen swap below, so restoring it undoes the swap as well as
    // whatever the quantizer writes.
    if (flags & QJOB_RESTORE) std::memcpy(saved, palette, sizeof saved);

    // Level, tint colour and transparent colour from the colour word.
    int32_t level = -1;
    uint32_t tint = NO_COLOUR, word_transparent = NO_COLOUR;
    if (flags & QJOB_TINT) {
        tint = colour_word & 0x00FFFFFFu;
        // With both flags, a word of 0x80FF0000 means tint 0xFF0000 at level 128; with the tint
        // flag alone the level is 255.
        level = (flags & QJOB_LEVEL) ? int32_t(colour_word >> 24) : 255;
    } else if (flags & QJOB_LEVEL) {
        // The whole word is the level here, which leaves no room for a transparent colour; a
        // source with transparency then falls back to black.
        level = int32_t(colour_word);
    } else {
        word_transparent = colour_word;
    }

    // The transparent colour: none for a source without any transparency; else the
    // word's, or black. A fixed palette gives the pen's entry to the last index for the
    // job, and takes it back afterwards.
    const bool fixed = flags & QJOB_FIXED;
    uint32_t transparent = NO_COLOUR;
    bool pen_moved = false;
    uint32_t moved_colour = 0;
    if (mask || alpha || source_pen != -1) {
        transparent = word_transparent != NO_COLOUR ? word_transparent : 0;
        // Example with 4 colours A B C D and pen 1: last is 3, so the job sees A D C B and the
        // pen's colour B sits at the end. Nothing moves when the pen already is the last index or
        // lies outside the palette.
        if (fixed && pen_index != -1 && pen_index != last && pen_index >= 0 && pen_index < 256) {
            moved_colour = palette[pen_index];
            std::swap(palette[last], palette[pen_index]);
            pen_moved = true;
        }
    }

    PlaneAccess m(mask, false), a(alpha, false);
    // A plane that wasn't given is no error, so each lock is tested only together with its
    // pointer.
    if ((mask && !m.ok()) || (alpha && !a.ok())) {
        // The palette belongs to the caller, so the swap has to be undone before leaving early.
        if (pen_moved) std::swap(palette[last], palette[pen_index]);
        return ERR_LOCKBMAP;
    }
    QuantizeJob job{};
    job.source = source;
    job.source_palette = source_palette;
    // A pen of -1 becomes 0xFFFFFFFF, which no 8-bit index can equal.
    job.source_pen = uint32_t(source_pen);
    job.source_format = source_format;
    job.bytes_per_pixel = bytes_per_pixel;
    job.source_x = sx, job.source_y = sy, job.dest_x = dx, job.dest_y = dy;
    job.width = width, job.height = height;
    job.source_row_length = source_row_length, job.dest_row_length = dest_row_length;
    job.dest = dest;
    job.palette = palette;
    job.color_count = color_count;
    job.transparent_color = transparent;
    job.reserve = (flags & QJOB_RESERVE) != 0;
    job.dither = (flags & QJOB_DITHER) != 0;
    // Set to -1 before the run and read back after it; a value still at -1 means there is no
    // transparent index to renumber or report.
    job.transparent_index = -1;
    job.fixed_palette = fixed;
    job.mask = m.pixels(), job.mask_row_bytes = m.row();
    job.alpha = a.pixels(), job.alpha_row_bytes = a.row();
    job.blend_alpha = (flags & QJOB_BLEND) != 0;
    job.level = level;
    job.tint_color = tint;
    job.alpha_threshold = alpha_threshold < 256 ? alpha_threshold : g_transparent_threshold;
    job.pen_moved = pen_moved;
    quantize_colors(job);

    // The transparent pixels move to the pen index asked for, trading places with the
    // pixels that had it.
    int32_t found = job.transparent_index;
    if (found != -1 && pen_index >= 0 && pen_index < 256) {
        // With a fixed palette the transparent pixels are looked for at the last index, where the
        // pen's entry was put for the job; otherwise at the index the quantizer reported.
        const int32_t from = fixed ? last : found;
        if (from != pen_index) {
            const uint8_t i = uint8_t(from), g = uint8_t(pen_index);
            for (int32_t r = 0; r < height; ++r) {
                uint8_t* d = dest + int64_t{dy + r} * dest_row_length + dx;
                // Both directions are decided in one expression per pixel. Two separate passes
                // would turn the pixels just changed from i to g straight back into i.
                for (int32_t c = 0; c < width; ++c) d[c] = d[c] == i ? g : d[c] == g ? i : d[c];
            }
            // The palette follows the pixels. In the fixed example A D C B, entry 3 takes D from
            // entry 1 and entry 1 gets the remembered B, giving A B C D again. In a free palette
            // the pen's entry becomes the transparent colour.
            palette[i] = palette[g];
            palette[g] = fixed ? moved_colour : (transparent & 0x00FFFFFFu);
        }
        found = pen_index;
    }
    // Has to come after the renumbering, which also writes to the palette.
    if (flags & QJOB_RESTORE) std::memcpy(palette, saved, sizeof saved);
    if (out_transparent) *out_transparent = found;
    return 0;
}

// ---- Whole images -------------------------------------------------------------------------

int image_quantize(Bitmap* bitmap, Bitmap* source_palette_image, const uint32_t* source_palette, int32_t source_pen,
                   const void* raw_pixels, int32_t raw_depth, int32_t width, int32_t height, int32_t* color_count,
                   int dither, uint32_t colour_word, const uint32_t* fixed_palette, int32_t pen_index, Bitmap* mask,
                   Bitmap* alpha, int restore, int reserve, Bitmap** out_palette_image, uint32_t** out_palette,
                   int32_t* out_transparent, int32_t alpha_threshold)
{
    if (width <= 0 || height <= 0) return ERR_BADDIMENSIONS;
    if (raw_pixels && raw_depth != 8 && raw_depth != 32) return ERR_WRONGUSAGE;
    // Raw pixels carry no size to check against, so the caller must supply width times height of
    // them, packed without row padding.
    if (!raw_pixels && !area_inside(source_palette_image ? source_palette_image : bitmap, 0, 0, width, height))
        return ERR_BADDIMENSIONS;
    for (Bitmap* plane : {mask, alpha})
        if (plane && !area_inside(plane, 0, 0, width, height)) return ERR_BADDIMENSIONS;

    // The job may swap entries, so it works on this local copy and the caller's constant palette
    // is never written.
    uint32_t palette[256] = {};
    if (fixed_palette) std::memcpy(palette, fixed_palette, sizeof palette);
    // Needed for the in-place case too: the quantizer writes indexes here first, and the bitmap is
    // repainted from them.
    Bitmap* indexes = bitmap_new_palette(width, height, 0);
    if (!indexes) return ERR_ALLOCCHUNKY;

    // Owned by this function. It takes the place of the caller's alpha plane for 32-bit raw pixels
    // and is freed once the job is done.
    Bitmap* raw_alpha = nullptr;
    const void* pixels = nullptr;
    PixelFormat format = PIXFMT_ARGB32;
    int32_t bytes = 4, row_length = width;
    const bool in_place = !out_palette_image;
    // Both locks live until the function returns, because pixels points into the locked memory.
    // The bitmap is opened for writing only when it is reduced in place.
    ImagePixelLock bitmap_lock_scope(!raw_pixels && !source_palette_image ? bitmap : nullptr, in_place);
    PlaneAccess palette_source(!raw_pixels ? source_palette_image : nullptr, false);
    if (raw_pixels) {
        pixels = raw_pixels;
        if (raw_depth == 8) {
            format = PIXFMT_PLANE8, bytes = 1;
        } else {
            raw_alpha = alpha_plane_from_argb(static_cast<const uint32_t*>(raw_pixels), width, height, width);
            if (!raw_alpha) {
                plane_free(indexes);
                return ERR_ALLOCALPHA;
            }
            alpha = raw_alpha;
        }
    } else if (source_palette_image) {
        if (!palette_source.ok()) {
            plane_free(indexes);
            return ERR_LOCKBMAP;
        }
        pixels = palette_source.pixels(), format = PIXFMT_PLANE8, bytes = 1, row_length = palette_source.row();
    } else {
        if (!bitmap_lock_scope.ok()) {
            plane_free(indexes);
            return ERR_LOCKBMAP;
        }
        const BitmapLock& l = bitmap_lock_scope.info();
        pixels = l.pixels, format = l.pixel_format, bytes = l.bytes_per_pixel, row_length = l.row_length;
    }

    // The level, tint and blend flags are never set here, so the job reads the colour word as the
    // transparent colour.
    uint32_t flags = (fixed_palette ? QJOB_FIXED : 0) | (dither ? QJOB_DITHER : 0) | (restore ? QJOB_RESTORE : 0) |
                     (reserve ? QJOB_RESERVE : 0);
    int err = 0;
    {
        // The inner block ends the lock on the indexes before they are freed or handed out.
        PlaneAccess dst(indexes, true);
        if (!dst.ok()) {
            err = ERR_LOCKBMAP;
        } else {
            // The pen is passed on only for a palette image; raw 8-bit indexes are read without a
            // transparent pen.
            err = quantize_job_run(pixels, source_palette, source_palette_image ? source_pen : -1, format, bytes, 0, 0,
                                   dst.pixels(), 0, 0, width, height, row_length, dst.row(), palette, pen_index, mask,
                                   alpha, color_count, colour_word, flags, out_transparent, alpha_threshold);
            // One-byte sources have no colour pixels to repaint, hence the test for two bytes or
            // more.
            if (!err && in_place && bytes >= 2 && bitmap_lock_scope.ok()) {
                // Every pixel becomes its palette entry in the bitmap's format.
                uint32_t values[256];
                // Converting the 256 entries once turns the work per pixel into a table lookup.
                for (int i = 0; i < 256; ++i) values[i] = gfx_color_to_pixel(palette[i], format, 0);
                uint8_t* base = bitmap_lock_scope.info().pixels;
                for (int32_t y = 0; y < height; ++y) {
                    const uint8_t* s = dst.at(0, y);
                    // The row length counts pixels, so it is multiplied by the pixel size; the
                    // 64-bit factor keeps large offsets from overflowing.
                    uint8_t* d = base + int64_t{y} * row_length * bytes;
                    for (int32_t x = 0; x < width; ++x, d += bytes) {
                        const uint32_t v = values[s[x]];
                        if (bytes == 2) {
                            const uint16_t w = uint16_t(v);
                            std::memcpy(d, &w, 2);
                        } else if (bytes == 3) {
                            // Three-byte pixels are stored high byte first: 0x112233 becomes 11,
                            // 22, 33.
                            d[0] = uint8_t(v >> 16), d[1] = uint8_t(v >> 8), d[2] = uint8_t(v);
                        } else {
                            std::memcpy(d, &v, 4);
                        }
                    }
                }
            }
        }
    }
    plane_free(raw_alpha);
    // Only a new palette image comes with a palette copy. If that allocation fails, the indexes
    // are freed below and no image is handed out.
    if (!err && !in_place && out_palette) {
        *out_palette = static_cast<uint32_t*>(sys_alloc(sizeof palette, 0));
        if (!*out_palette)
            err = ERR_MEM;
        else
            std::memcpy(*out_palette, palette, sizeof palette);
    }
    if (err || in_place) {
        plane_free(indexes);
        return err;
    }
    *out_palette_image = indexes;
    return 0;
}

// ---- Back to true colour ------------------------------------------------------------------

int image_remap(Bitmap* palette_image, int32_t x, int32_t y, int32_t width, int32_t height, int32_t pen,
                int mask_switch, const uint32_t* palette, Bitmap** out_bitmap, Bitmap** out_mask, Bitmap** out_alpha)
{
    if (!palette || width <= 0 || height <= 0 || !area_inside(palette_image, x, y, width, height))
        return ERR_BADDIMENSIONS;
    Bitmap* bitmap = bitmap_new(width, height, 0, nullptr);
    if (!bitmap) return ERR_BITMAP;
    Bitmap *mask = nullptr, *alpha = nullptr;
    // At most one plane is made: a mask or an alpha plane, chosen by the switch, and neither for
    // pen -1.
    if (pen != -1) {
        if (mask_switch && !(mask = new_plane_for_bitmap(bitmap, width, height, 1, nullptr, 0))) {
            bitmap_free(bitmap);
            return ERR_ALLOCMASK;
        }
        if (!mask_switch && !(alpha = plane_new(width, height, 1, nullptr, 0))) {
            bitmap_free(bitmap);
            return ERR_ALLOCALPHA;
        }
    }
    int err = 0;
    {
        // The locks sit in their own block so that they are released before the error path frees
        // the bitmaps.
        PlaneAccess src(palette_image, false), m(mask, true), a(alpha, true);
        ImagePixelLock dst(bitmap, true);
        if (!src.ok() || (mask && !m.ok()) || (alpha && !a.ok()) || !dst.ok()) {
            err = ERR_LOCKBMAP;
        } else if (dst.info().bytes_per_pixel == 4) {
            PaletteToRgbParams p{};
            // Reading starts at (x, y) of the palette image while writing starts at (0, 0), as the
            // new bitmap is exactly the size of the area. The source stride is in bytes, the
            // destination stride in pixels.
            p.source = src.at(x, y), p.source_stride = src.row();
            p.dest = dst.row32(0, 0), p.dest_stride = dst.info().row_length;
            p.width = width, p.height = height;
            p.pen = pen, p.format = dst.info().pixel_format, p.palette = palette;
            p.dest_mask = m.pixels(), p.mask_stride = m.row();
            p.dest_alpha = a.pixels(), p.alpha_stride = a.row();
            p.copy_all = 1, p.alpha_value = 255;
            px_palette_to_rgb(p);
        }
    }
    if (err) {
        bitmap_free_set(&bitmap, &mask, &alpha, nullptr, nullptr);
        return err;
    }
    *out_bitmap = bitmap;
    // A plane the caller doesn't take is freed here, since nobody else would hold a pointer to it.
    if (out_mask)
        *out_mask = mask;
    else
        plane_free(mask);
    if (out_alpha)
        *out_alpha = alpha;
    else
        plane_free(alpha);
    return 0;
}
