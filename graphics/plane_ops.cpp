// Plane operations (see plane_ops.h). Planes are reached through bitmap_lock_pixels,
// which applies the access rule (adapter lock when it owns all bitmaps, else the plane
// store of a kind 1 to 3 handle); RGB targets through bitmap_lock.
#include "graphics/plane_ops.h"

#include <algorithm>
#include <cstring>

#include "graphics/bitmap_adapter.h"
#include "graphics/pixel_format.h"
#include "graphics/plane_kernels.h"
#include "graphics/plane_ops_locks.h"
#include "graphics/px_kernels.h"

namespace {

// The clipping of the two clipped operations. A negative target position moves the
// source with it; a negative source position (which the plain rule lets through and
// which would read before the source's first row or byte) moves the target with it in
// the same way. Then the size is cut to what is left of the source and of the target.
// False when nothing is left to draw.
bool clip_plane_rect(int32_t& sx, int32_t& sy, int32_t& tx, int32_t& ty, int32_t& width, int32_t& height,
                     int32_t source_width, int32_t source_height, int32_t target_width, int32_t target_height)
{
    int64_t w = width, h = height;
    int64_t x0 = sx, y0 = sy, x1 = tx, y1 = ty;
    if (x1 < 0) x0 -= x1, w += x1, x1 = 0;
    if (y1 < 0) y0 -= y1, h += y1, y1 = 0;
    if (x0 < 0) x1 -= x0, w += x0, x0 = 0;
    if (y0 < 0) y1 -= y0, h += y0, y0 = 0;
    w = std::min({w, int64_t(source_width) - x0, int64_t(target_width) - x1});
    h = std::min({h, int64_t(source_height) - y0, int64_t(target_height) - y1});
    if (w <= 0 || h <= 0) return false;
    sx = int32_t(x0), sy = int32_t(y0), tx = int32_t(x1), ty = int32_t(y1);
    width = int32_t(w), height = int32_t(h);
    return true;
}

}  // namespace

Bitmap* plane_clone(Bitmap* source, int32_t width, int32_t height)
{
    if (!source || width <= 0 || height <= 0) return nullptr;
    const int32_t copy_w = std::min(width, source->width), copy_h = std::min(height, source->height);
    const bool partial = copy_w < width || copy_h < height;
    Bitmap* plane = plane_new(width, height, partial ? 1 : 0, nullptr, 0);
    if (!plane) return nullptr;
    {
        PlaneLock src(source, false);
        PlaneLock dst(plane, true);
        if (src.ok() && dst.ok()) {
            for (int32_t y = 0; y < copy_h; ++y)
                std::memcpy(dst.pixels() + int64_t(y) * dst.row(), src.pixels() + int64_t(y) * src.row(),
                            size_t(std::max(copy_w, 0)));
            return plane;
        }
    }
    plane_free(plane);
    return nullptr;
}

void mask_fill_polygon(Bitmap* mask, const PolyPoint* points, int32_t count, int32_t* work)
{
    if (!points || !work || count <= 0) return;
    PlaneLock m(mask, true);
    if (m.ok()) px_polygon_fill_mask(m.pixels(), m.row(), work, points, count);
}

void copy_plane_rect(Bitmap* source, int32_t sx, int32_t sy, Bitmap* target, int32_t tx, int32_t ty, int32_t width,
                     int32_t height, int32_t mode, uint32_t operand)
{
    if (width <= 0 || height <= 0 || mode == PLANECOPY_THIRD) return;
    PlaneLock src(source, false);
    if (!src.ok()) return;
    PlaneLock dst(target, true);
    if (!dst.ok()) return;
    px_plane_copy(PlaneCopyParams{src.pixels(), sx, sy, src.row(), dst.pixels(), tx, ty, dst.row(), width, height, mode,
                                  operand, nullptr, 0});
}

void copy_plane_rect_clipped(Bitmap* source, int32_t sx, int32_t sy, Bitmap* target, int32_t tx, int32_t ty,
                             int32_t width, int32_t height, int32_t source_width, int32_t source_height,
                             int32_t target_width, int32_t target_height, int32_t mode, uint32_t operand)
{
    if (!clip_plane_rect(sx, sy, tx, ty, width, height, source_width, source_height, target_width, target_height))
        return;
    copy_plane_rect(source, sx, sy, target, tx, ty, width, height, mode, operand);
}

void blit_plane_with_mask(Bitmap* coverage, int32_t sx, int32_t sy, Bitmap* target, int32_t tx, int32_t ty,
                          int32_t width, int32_t height, uint32_t colour, int32_t mode, Bitmap* second,
                          int32_t operand_a, const uint16_t* plane16, int32_t operand_b, Bitmap* colour_source,
                          const uint8_t* raw_coverage, int32_t raw_row_length)
{
    if (!target || width <= 0 || height <= 0) return;
    // Into a palette image: the colour is a pen written wherever the coverage is set.
    if (target->kind == BITMAP_PALETTE) {
        PlaneLock cov(raw_coverage ? nullptr : coverage, false);
        const uint8_t* cov_pixels = raw_coverage ? raw_coverage : cov.pixels();
        const int32_t cov_row = raw_coverage ? raw_row_length : cov.row();
        if (!cov_pixels) return;
        PlaneLock dst(target, true);
        if (!dst.ok()) return;
        px_plane_copy(PlaneCopyParams{cov_pixels, sx, sy, cov_row, dst.pixels(), tx, ty, dst.row(), width, height,
                                      PLANECOPY_KEY_VALUE, colour & 0xFF, nullptr, 0});
        return;
    }
    // An adapter that draws plain coverage itself (capability bit 1) gets nothing here.
    if (mode == 1 && !second && !plane16 && !colour_source && (adapter_draw_caps() & 0x02)) return;
    // The kernel needs the alpha plane in modes 2 and 3 and the 16-bit plane in mode 3.
    if ((mode == 2 || mode == 3) && !second) return;
    if (mode == 3 && !plane16) return;

    PixelLock dst(target, true);
    if (!dst.ok()) return;
    PixelLock src(colour_source, false);
    if (colour_source && !src.ok()) return;
    PlaneLock cov(raw_coverage || mode == 3 ? nullptr : coverage, false);
    const uint8_t* cov_pixels = raw_coverage ? raw_coverage : cov.pixels();
    const int32_t cov_row = raw_coverage ? raw_row_length : cov.row();
    if (!cov_pixels && mode != 3) return;
    // The kernel writes the alpha plane in modes 2 and 3, so it is locked for writing.
    PlaneLock alpha(second, true);
    if (second && !alpha.ok()) return;

    const BitmapLock& d = dst.lock();
    if (d.bytes_per_pixel != 4) return;  // other depths are left unchanged
    PxCoverageParams p{};
    p.coverage = cov_pixels;
    p.cov_x = sx, p.cov_y = sy, p.cov_stride = cov_row;
    p.dst = reinterpret_cast<uint32_t*>(d.pixels);
    p.dst_x = tx, p.dst_y = ty, p.dst_stride = d.row_length;
    p.width = width, p.height = height;
    p.format = d.pixel_format;
    p.color = gfx_color_to_pixel(colour, d.pixel_format, 0);
    if (colour_source) {
        p.color_src = reinterpret_cast<const uint32_t*>(src.lock().pixels);
        p.color_src_stride = src.lock().row_length;
    }
    p.dst_alpha = alpha.pixels();
    p.dst_alpha_stride = alpha.row();
    p.coverage16 = plane16;
    p.coverage16_stride = operand_b;
    p.alpha_level = operand_a;
    p.mode = mode;
    px_blit_plane_masked(p);
}

void blit_plane_with_mask_clipped(Bitmap* coverage, int32_t sx, int32_t sy, Bitmap* target, int32_t tx, int32_t ty,
                                  int32_t width, int32_t height, int32_t source_width, int32_t source_height,
                                  int32_t target_width, int32_t target_height, uint32_t colour, int32_t mode,
                                  Bitmap* second, int32_t operand_a, const uint16_t* plane16, int32_t operand_b,
                                  Bitmap* colour_source)
{
    if (!clip_plane_rect(sx, sy, tx, ty, width, height, source_width, source_height, target_width, target_height))
        return;
    blit_plane_with_mask(coverage, sx, sy, target, tx, ty, width, height, colour, mode, second, operand_a, plane16,
                         operand_b, colour_source, nullptr, 0);
}

void plane_stamp_mask(Bitmap* mask, int32_t sx, int32_t sy, Bitmap* target, int32_t tx, int32_t ty, int32_t width,
                      int32_t height, uint8_t level, const uint8_t* raw_mask, int32_t raw_row_length)
{
    if (width <= 0 || height <= 0) return;
    PlaneLock m(raw_mask ? nullptr : mask, false);
    const uint8_t* bits = raw_mask ? raw_mask : m.pixels();
    if (!bits) return;
    PlaneLock dst(target, true);
    if (!dst.ok()) return;
    px_stamp_mask(StampMaskParams{bits, sx, sy, raw_mask ? raw_row_length : m.row(), dst.pixels(), tx, ty, dst.row(),
                                  width, height, level});
}

void fill_plane_rect(Bitmap* plane, int32_t x, int32_t y, int32_t width, int32_t height, uint8_t value)
{
    if (width <= 0 || height <= 0) return;
    PlaneLock p(plane, true);
    if (p.ok()) px_fill_rect8(p.pixels(), x, y, width, height, p.row(), value);
}
