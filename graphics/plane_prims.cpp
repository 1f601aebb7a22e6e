// Plane and palette-target primitives (see plane_prims.h).
#include "graphics/plane_prims.h"

#include <algorithm>
#include <cstring>

#include "base/error_codes.h"
#include "graphics/pixel_format.h"
#include "graphics/plane_kernels.h"
#include "graphics/plane_ops.h"
#include "graphics/plane_ops_locks.h"
#include "graphics/quantize.h"

// Locks the bitmaps of one drawing step and hands raw pointers, row strides and the rectangle to a
// pixel kernel or to the colour quantizer. The mask and alpha operations each make one kernel
// call. Drawing into palette bitmaps fills a PaletteJob, which run_palette_job turns into a
// quantizer job; blit_palette_bitmap does so only when a plain byte copy would not give the right
// colours. The target8 functions sit on top and bring the output target's palette image, or else
// its alpha channel, up to date after a blit. The shared state is this settings object, read anew
// on each call, so a changed setting applies from the next operation.
PlanePrimSettings g_plane_prim_settings;

// ---- Plane operations ----------------------------------------------------------------

void bitmap_copy_plane(Bitmap* source, int32_t sx, int32_t sy, Bitmap* dest, int32_t dx, int32_t dy, int32_t width,
                       int32_t height, int32_t mode, const uint8_t* raw_bits, int32_t raw_bytes_per_row)
{
    if (width <= 0 || height <= 0) return;
    // With raw bits the lock is opened on null, so it holds nothing and its destructor releases
    // nothing.
    PlaneLock src(raw_bits ? nullptr : source, false);
    const uint8_t* bits = raw_bits ? raw_bits : src.pixels();
    // Tests the pointer rather than src.ok(), because with raw bits the lock is empty on purpose.
    // A failed source lock also ends here, since its pixels are then null.
    if (!bits) return;
    PlaneLock dst(dest, true);
    if (!dst.ok()) return;
    plane_copy_kernel(bits, sx, sy, dst.pixels(), dx, dy, width, height, mode, raw_bits ? raw_bytes_per_row : src.row(),
                      dst.row());
}

void bitmap_fill_plane(Bitmap* mask, int32_t x, int32_t y, int32_t width, int32_t height, int32_t mode)
{
    if (width <= 0 || height <= 0) return;
    PlaneLock m(mask, true);
    if (m.ok()) plane_fill_kernel(m.pixels(), x, y, width, height, mode, m.row());
}

void plane_copy_with_level(Bitmap* source, int32_t sx, int32_t sy, Bitmap* dest, int32_t dx, int32_t dy, int32_t width,
                           int32_t height, int32_t mode, int32_t key)
{
    // Has to be tested on the full integer: as a byte, -1 would be 255 and look like an ordinary
    // key. The source is not touched on this path, so it may be null.
    if (key == -1) {
        bitmap_fill_plane(dest, dx, dy, width, height, mode);
        return;
    }
    if (width <= 0 || height <= 0) return;
    PlaneLock src(source, false);
    if (!src.ok()) return;
    PlaneLock dst(dest, true);
    if (!dst.ok()) return;
    plane_copy_level_kernel(src.pixels(), sx, sy, dst.pixels(), dx, dy, width, height, mode, src.row(), dst.row(), key);
}

void plane_combine_rect(Bitmap* source, int32_t sx, int32_t sy, Bitmap* dest, int32_t dx, int32_t dy, int32_t width,
                        int32_t height, int32_t mode, int32_t kind, int32_t level)
{
    if (width <= 0 || height <= 0) return;
    PlaneLock src(source, false);
    if (!src.ok()) return;
    PlaneLock dst(dest, true);
    if (!dst.ok()) return;
    // Only the low byte of the level is compared, so 256 acts as 0. The parameter struct is filled
    // by position, so its field order matters here.
    px_plane_combine(src.pixels(), dst.pixels(), src.row(), dst.row(), mode,
                     PlaneCombineParams{sx, sy, dx, dy, width, height, uint8_t(level), kind});
}

void plane_copy_scaled(Bitmap* source, Bitmap* dest, int32_t level, int32_t count)
{
    // The null tests cannot be left to the locks, because both heights are read directly below.
    if (!source || !dest || count <= 0) return;
    PlaneLock src(source, false);
    if (!src.ok()) return;
    PlaneLock dst(dest, true);
    if (!dst.ok()) return;
    // Never past either plane: `count` bytes from the first row, at most all rows.
    const int64_t room = std::min(int64_t(src.row()) * source->height, int64_t(dst.row()) * dest->height);
    // The bytes are taken in memory order, row padding included. With strides 100 and 104 and
    // heights 10 and 8 the room is min(1000, 832) = 832, so a count of 900 is cut to 832. The
    // result fits 32 bits because it never exceeds count.
    const int32_t n = int32_t(std::min<int64_t>(count, room));
    px_scale_values8(src.pixels(), dst.pixels(), level, n, 1);
}

void mask_to_alpha_rect(Bitmap* mask, int32_t sx, int32_t sy, Bitmap* alpha, int32_t dx, int32_t dy, int32_t width,
                        int32_t height, uint8_t level)
{
    if (width <= 0 || height <= 0) return;
    PlaneLock m(mask, false);
    if (!m.ok()) return;
    PlaneLock a(alpha, true);
    if (!a.ok()) return;
    // The rectangle is zeroed before the stamp, which then supplies the level at the set bits; the
    // other way round would wipe it out. Both locks are already held, so a mask that cannot be
    // locked leaves the alpha plane as it was.
    px_fill_rect8(a.pixels(), dx, dy, width, height, a.row(), 0);
    px_stamp_mask(StampMaskParams{m.pixels(), sx, sy, m.row(), a.pixels(), dx, dy, a.row(), width, height, level});
}

void blit_plane_or_bitmap(Bitmap* mask, int32_t sx, int32_t sy, Bitmap* dest, int32_t dx, int32_t dy, int32_t width,
                          int32_t height, uint32_t colour, const uint8_t* raw_bits, int32_t raw_bytes_per_row)
{
    // The null test comes first because the kind is read before any lock is taken.
    if (!dest || width <= 0 || height <= 0) return;
    if (dest->kind == BITMAP_PALETTE) {
        // For a palette image the colour is an index, of which only the low byte counts: 0x112233
        // writes 0x33.
        plane_stamp_mask(mask, sx, sy, dest, dx, dy, width, height, uint8_t(colour), raw_bits, raw_bytes_per_row);
        return;
    }
    PixelLock dst(dest, true);
    // The pixels are written below as 32-bit words, so a bitmap with any other pixel size is left
    // alone.
    if (!dst.ok() || dst.lock().bytes_per_pixel != 4) return;
    PlaneLock m(raw_bits ? nullptr : mask, false);
    const uint8_t* bits = raw_bits ? raw_bits : m.pixels();
    if (!bits) return;
    const BitmapLock& d = dst.lock();
    // The colour is converted to the bitmap's format once for the whole rectangle. The destination
    // stride is the lock's row length, in pixels, while the mask stride is in bytes.
    px_copy_to_plane(CopyToPlaneParams{reinterpret_cast<uint32_t*>(d.pixels), dx, dy, d.row_length, bits, sx, sy,
                                       raw_bits ? raw_bytes_per_row : m.row(), width, height,
                                       gfx_color_to_pixel(colour, d.pixel_format, 0)});
}

// ---- Palette targets -----------------------------------------------------------------

namespace {

// One remap job into a locked palette target: the source rectangle mapped to the fixed
// target palette by the quantizer. The target palette is handed over as a copy, so it
// is never changed (the restore flag of the job runner).
struct PaletteJob {
    // Untyped because it points at palette indexes or at pixels; format and bytes_per_pixel tell
    // which. Their defaults describe an 8-bit plane, so a plane caller sets only the source and
    // its row. The memory belongs to the caller's lock, which must outlive the job.
    const void* source = nullptr;
    const uint32_t* source_palette = nullptr;
    // The source index treated as transparent, or -1 for none.
    int32_t source_pen = -1;
    int32_t format = PIXFMT_PLANE8;
    int32_t bytes_per_pixel = 1;
    int32_t source_row = 0;  // pixels
    const uint8_t* mask = nullptr;
    int32_t mask_row = 0;
    const uint8_t* alpha = nullptr;
    int32_t alpha_row = 0;
    uint32_t flags = 0;
    // Read only when PALJOB_TINT is set.
    uint32_t tint = 0xFFFFFFFF;
};

int run_palette_job(const PaletteJob& pj, int32_t sx, int32_t sy, uint8_t* dest, int32_t dest_row, int32_t dx,
                    int32_t dy, int32_t width, int32_t height, const uint32_t* target_palette, int32_t depth,
                    int32_t* out_transparent)
{
    uint32_t palette[256] = {};
    // Copies all 256 entries whatever the depth, so a caller's palette must be that long even for
    // a 16-colour target. A null palette leaves every entry 0.
    if (target_palette) std::memcpy(palette, target_palette, sizeof palette);
    // Depth 4 gives 16 colours and depth 8 gives 256; the clamp turns 0 into 2 colours and 32 into
    // 256. It is a local because the job takes a pointer to it, as with the palette copy.
    int32_t count = 1 << std::clamp(depth, 1, 8);
    QuantizeJob job{};
    job.source = pj.source;
    job.source_palette = pj.source_palette;
    job.source_pen = uint32_t(pj.source_pen);
    job.source_format = pj.format;
    job.bytes_per_pixel = pj.bytes_per_pixel;
    job.source_x = sx, job.source_y = sy;
    job.dest_x = dx, job.dest_y = dy;
    job.width = width, job.height = height;
    job.source_row_length = pj.source_row;
    job.dest_row_length = dest_row;
    job.dest = dest;
    job.palette = palette;
    job.color_count = &count;
    // Without mask, alpha plane or pen nothing is transparent; else black stands for it.
    job.transparent_color = (!pj.mask && !pj.alpha && pj.source_pen == -1) ? 0xFFFFFFFFu : 0u;
    job.dither = (pj.flags & PALJOB_DITHER) ? 1 : 0;
    // Starts as none and is read back after the quantizer has run, for out_transparent.
    job.transparent_index = -1;
    job.fixed_palette = (pj.flags & PALJOB_FIXED_PALETTE) ? 1 : 0;
    job.mask = pj.mask, job.mask_row_bytes = pj.mask_row;
    job.alpha = pj.alpha, job.alpha_row_bytes = pj.alpha_row;
    job.blend_alpha = (pj.flags & PALJOB_BLEND_ALPHA) ? 1 : 0;
    job.level = (pj.flags & PALJOB_TINT) ? 255 : -1;
    // The top byte of the tint is dropped, so a real tint can never equal the all-ones value that
    // means no tint.
    job.tint_color = (pj.flags & PALJOB_TINT) ? (pj.tint & 0xFFFFFF) : 0xFFFFFFFFu;
    job.alpha_threshold = g_plane_prim_settings.alpha_threshold;
    quantize_colors(job);
    // Handed out before the result is checked, so the caller gets a value even when ERR_MEM is
    // returned.
    if (out_transparent) *out_transparent = job.transparent_index;
    return job.result ? 0 : ERR_MEM;
}

}  // namespace

int blit_remap_to_palette(Bitmap* source, Bitmap* mask, Bitmap* alpha, Bitmap* plane_source, int32_t sx, int32_t sy,
                          Bitmap* target, int32_t dx, int32_t dy, int32_t width, int32_t height,
                          const uint32_t* source_palette, int32_t source_pen, const uint32_t* target_palette,
                          int32_t target_depth, int32_t dither_mode, int32_t no_blend, int32_t* out_transparent)
{
    if (width <= 0 || height <= 0) return 0;
    PlaneLock dst(target, true);
    if (!dst.ok()) return 0;
    PaletteJob pj;
    PlaneLock plane(plane_source, false);
    // Just one of these two locks is given a bitmap, and plane_source wins when both are passed.
    // They are declared outside the branches because pj.source points into the locked memory until
    // the job has run.
    PixelLock pixels(plane_source ? nullptr : source, false);
    if (plane_source) {
        if (!plane.ok()) return 0;
        pj.source = plane.pixels();
        pj.source_row = plane.row();
    } else {
        if (!pixels.ok()) return 0;
        const BitmapLock& l = pixels.lock();
        pj.source = l.pixels;
        pj.format = l.pixel_format;
        pj.bytes_per_pixel = l.bytes_per_pixel;
        pj.source_row = l.row_length;
    }
    pj.source_palette = source_palette;
    pj.source_pen = source_pen;
    PlaneLock m(mask, false);
    PlaneLock a(alpha, false);
    // A null mask or alpha plane also gives a lock that is not ok, and that is a normal call. One
    // that was given but could not be locked must stop here, or its null pointer would make the
    // job draw as if there were no mask.
    if ((mask && !m.ok()) || (alpha && !a.ok())) return 0;
    pj.mask = m.pixels(), pj.mask_row = m.row();
    pj.alpha = a.pixels(), pj.alpha_row = a.row();
    // Only -1 falls back to the setting; an explicit 0 switches dithering off whatever the setting
    // says.
    const int32_t dither = dither_mode == -1 ? g_plane_prim_settings.dither_mode : dither_mode;
    pj.flags = PALJOB_FIXED_PALETTE | PALJOB_RESTORE_PALETTE | (no_blend ? 0 : PALJOB_BLEND_ALPHA) |
               (dither == DITHERMODE_FLOYDSTEINBERG ? PALJOB_DITHER : 0);
    return run_palette_job(pj, sx, sy, dst.pixels(), dst.row(), dx, dy, width, height, target_palette, target_depth,
                           out_transparent);
}

int plane_blit_to_palette(Bitmap* plane, int32_t sx, int32_t sy, Bitmap* target, int32_t dx, int32_t dy, int32_t width,
                          int32_t height, const uint32_t* target_palette, int32_t target_depth, uint32_t colour)
{
    if (width <= 0 || height <= 0) return 0;
    PlaneLock dst(target, true);
    if (!dst.ok()) return 0;
    PlaneLock src(plane, false);
    if (!src.ok()) return 0;
    PaletteJob pj;
    pj.source = src.pixels();
    pj.source_row = src.row();
    // No pen, mask or alpha plane is set, so run_palette_job gives the job no transparent colour;
    // the plane's bytes act through the tint alone.
    pj.flags = PALJOB_TINT | PALJOB_RESTORE_PALETTE | PALJOB_BLEND_ALPHA | PALJOB_FIXED_PALETTE;
    pj.tint = colour & 0xFFFFFF;
    return run_palette_job(pj, sx, sy, dst.pixels(), dst.row(), dx, dy, width, height, target_palette, target_depth,
                           nullptr);
}

namespace {

// The level the palette-target primitives write into an alpha channel.
uint8_t target_alpha_level(bool full)
{
    // An intensity of 300 gives 255 and -5 gives 0, while exactly -1 means unset and gives 255.
    // `full` overrides the setting.
    const int32_t v = g_plane_prim_settings.alpha_intensity;
    return (full || v == -1) ? 255 : uint8_t(std::clamp(v, 0, 255));
}

// Puts the saved target bytes back wherever the mask bit (at the source position) is
// clear.
void restore_unmasked(Bitmap* saved, Bitmap* mask, int32_t sx, int32_t sy, Bitmap* target, int32_t dx, int32_t dy,
                      int32_t width, int32_t height)
{
    // Three coordinate systems meet here: the mask is read at the source position, the saved copy
    // starts at 0, 0, and the target uses dx, dy. With sy 5 and dy 10, step i = 2 reads mask row 7
    // and saved row 2 and writes target row 12.
    PlaneLock m(mask, false);
    PlaneLock s(saved, false);
    PlaneLock t(target, true);
    if (!m.ok() || !s.ok() || !t.ok()) return;
    for (int32_t i = 0; i < height; ++i) {
        const uint8_t* mrow = m.pixels() + int64_t(sy + i) * m.row();
        const uint8_t* srow = s.pixels() + int64_t(i) * s.row();
        uint8_t* trow = t.pixels() + int64_t(dy + i) * t.row() + dx;
        for (int32_t j = 0; j < width; ++j)
            if (!mask_bit(mrow, sx + j)) trow[j] = srow[j];
    }
}

}  // namespace

int blit_palette_bitmap(Bitmap* source, int32_t sx, int32_t sy, Bitmap* target, int32_t dx, int32_t dy, int32_t width,
                        int32_t height, const uint32_t* source_palette, const uint32_t* target_palette,
                        int32_t target_depth, int32_t source_pen, uint32_t mode_flags, int32_t palette_mode,
                        int32_t /*draw_pen*/, int32_t dither_mode, Bitmap* mask, int32_t* out_transparent)
{
    // Set before any return, so the caller gets the pen even for an empty rectangle or a failure.
    if (out_transparent) *out_transparent = source_pen;
    if (width <= 0 || height <= 0) return 0;
    Bitmap* saved = nullptr;
    // The drawing below ignores the mask and covers the whole rectangle. The old bytes therefore
    // have to be saved first, and restore_unmasked puts them back afterwards. If the copy cannot
    // be allocated, the target is still untouched.
    if (mask) {
        saved = bitmap_new_palette(width, height, 0);
        if (!saved) return ERR_MEM;
        copy_plane_rect(target, dx, dy, saved, 0, 0, width, height, PLANECOPY_PLAIN, 0);
    }
    int result = 0;
    if (mode_flags & PALBLIT_PLANE) {
        const uint8_t level = target_alpha_level((mode_flags & PALBLIT_FULL) != 0);
        // Without a pen every source pixel counts as drawn, so the level fills the rectangle and
        // the source is not read.
        if (source_pen == -1) {
            fill_plane_rect(target, dx, dy, width, height, level);
        } else {
            // Packs two bytes into one argument, the level above the pen: level 255 and pen 5 give
            // 0xFF05.
            copy_plane_rect(source, sx, sy, target, dx, dy, width, height, PLANECOPY_SKIP_KEY_HIGH,
                            uint32_t(level) << 8 | uint8_t(source_pen));
        }
    } else if (palette_mode == PALETTEMODE_PEN || palette_mode == PALETTEMODE_REMAP) {
        // Equal palettes mean that an index names the same colour on both sides, so the bytes can
        // be copied without the quantizer. Both palettes need 256 entries for the comparison; if
        // either is null they count as different.
        const bool same = source_palette && target_palette &&
                          std::memcmp(source_palette, target_palette, 256 * sizeof(uint32_t)) == 0;
        if (palette_mode == PALETTEMODE_PEN || same) {
            // A pen of -1 would become key 255 as a byte and drop a valid index, hence the plain
            // copy in that case.
            copy_plane_rect(source, sx, sy, target, dx, dy, width, height,
                            source_pen == -1 ? PLANECOPY_PLAIN : PLANECOPY_SKIP_KEY, uint32_t(uint8_t(source_pen)));
        } else {
            // The source goes in as the plane, so its bytes are read as indexes into
            // source_palette. The mask is left out because the restore step applies it, and the
            // transparent index because the pen has already been reported.
            result = blit_remap_to_palette(nullptr, nullptr, nullptr, source, sx, sy, target, dx, dy, width, height,
                                           source_palette, source_pen, target_palette, target_depth, dither_mode,
                                           (mode_flags & PALBLIT_NO_BLEND) ? 1 : 0, nullptr);
        }
    }
    if (saved) {
        // Also runs when the remap returned an error, so the pixels outside the mask are put back
        // and the temporary copy is freed either way.
        restore_unmasked(saved, mask, sx, sy, target, dx, dy, width, height);
        plane_free(saved);
    }
    return result;
}

int target8_put_masked_rect(const Target8& target, Bitmap* source, Bitmap* mask, int32_t sx, int32_t sy, int32_t dx,
                            int32_t dy, int32_t width, int32_t height, int32_t rgb_drawn)
{
    // The bitmap is passed as the pixel source, so it needs neither a source palette nor a pen;
    // the -1 before the 0 picks the dither mode from the settings.
    if (target.palette_image)
        return blit_remap_to_palette(source, mask, nullptr, nullptr, sx, sy, target.palette_image, dx, dy, width,
                                     height, nullptr, -1, target.palette, target.depth, -1, 0, nullptr);
    // Unlike mask_to_alpha_rect, nothing is cleared first, so alpha bytes under clear mask bits
    // keep their values.
    if (target.alpha)
        plane_stamp_mask(mask, sx, sy, target.alpha, dx, dy, width, height, target_alpha_level(rgb_drawn != 0), nullptr,
                         0);
    return 0;
}

int target8_copy_rect(const Target8& target, Bitmap* source, Bitmap* source_alpha, int32_t sx, int32_t sy, int32_t dx,
                      int32_t dy, int32_t width, int32_t height, int32_t rgb_drawn)
{
    if (target.palette_image)
        return blit_remap_to_palette(source, nullptr, source_alpha, nullptr, sx, sy, target.palette_image, dx, dy,
                                     width, height, nullptr, -1, target.palette, target.depth, -1, 0, nullptr);
    if (!target.alpha) return 0;
    // Read directly instead of through target_alpha_level, because here -1 selects another kind of
    // copy rather than the level 255.
    const int32_t intensity = g_plane_prim_settings.alpha_intensity;
    if (intensity != -1 && !rgb_drawn) {
        copy_plane_rect(source_alpha, sx, sy, target.alpha, dx, dy, width, height, PLANECOPY_KEY_VALUE,
                        uint32_t(std::clamp(intensity, 0, 255)));
    } else {
        // These modes carry over the source's own alpha values, so the intensity plays no part.
        const int32_t mode = target.alpha_mode == 0   ? PLANECOPY_PLAIN
                             : target.alpha_mode == 2 ? PLANECOPY_OVER
                                                      : PLANECOPY_NONZERO;
        copy_plane_rect(source_alpha, sx, sy, target.alpha, dx, dy, width, height, mode, 0);
    }
    return 0;
}

int target8_put_rect(const Target8& target, Bitmap* source, int32_t sx, int32_t sy, int32_t dx, int32_t dy,
                     int32_t width, int32_t height, int32_t rgb_drawn)
{
    if (target.palette_image)
        return blit_remap_to_palette(source, nullptr, nullptr, nullptr, sx, sy, target.palette_image, dx, dy, width,
                                     height, nullptr, -1, target.palette, target.depth, -1, 0, nullptr);
    // A plain blit has no mask or alpha of its own, so the whole rectangle gets one level and the
    // source is not read.
    if (target.alpha) fill_plane_rect(target.alpha, dx, dy, width, height, target_alpha_level(rgb_drawn != 0));
    return 0;
}
