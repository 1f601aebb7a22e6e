/*
 * Composes a masked draw off screen: the old picture goes into a work picture, the new one over it
 * through its mask, alpha plane or pen, then an optional second picture, and one blit takes the
 * result to the target. A renderer starts from a draw prefilled from its request, changes the
 * rectangle or the planes, and passes it on. The remaining functions build or change those planes
 * and need no request.
 */
#include "fx/fx_masked.h"

#include <cstring>

#include "graphics/bitmap.h"
#include "graphics/blit_core.h"
#include "graphics/plane_prims.h"

namespace {

// Locks a plane for direct access; unlocks on scope exit.
struct PlaneAccess {
    void* handle = nullptr;
    uint8_t* pixels = nullptr;
    int32_t row = 0;
    // A null plane tests false just like a failed lock, so optional planes need no separate check.
    PlaneAccess(Bitmap* plane, int write) {
        if (plane) handle = bitmap_lock_pixels(plane, &pixels, &row, write);
    }
    ~PlaneAccess() {
        if (handle) bitmap_unlock_pixels(handle);
    }
    // A copy would unlock the same handle a second time.
    PlaneAccess(const PlaneAccess&) = delete;
    PlaneAccess& operator=(const PlaneAccess&) = delete;
    explicit operator bool() const { return handle != nullptr; }
    uint8_t* line(int32_t y) const { return pixels + int64_t(y) * row; }
};

// The leftmost pixel is the high bit: x = 10 lies in byte 1 with bit 0x80 >> 2 = 0x20.
constexpr uint8_t bit(int32_t x) { return uint8_t(0x80 >> (x & 7)); }

void blit_into(VMState* vm, Bitmap* source, Bitmap* palette_bitmap, const uint32_t* palette, Bitmap* mask,
               Bitmap* alpha, int32_t pen, int32_t sx, int32_t sy, int32_t source_width, int32_t source_height,
               Bitmap* work, Bitmap* work_palette, int32_t width, int32_t height) {
    BlitRequest b;
    b.source = source;
    b.source_palette_bitmap = palette_bitmap;
    b.source_palette = palette;
    b.source_pen = pen;
    b.mask = mask;
    b.alpha = alpha;
    b.sx = sx;
    b.sy = sy;
    b.source_width = source_width;
    b.source_height = source_height;
    b.dest = work;
    b.dest_palette_bitmap = work_palette;
    b.width = width;
    b.height = height;
    b.dest_width = work ? work->width : width;
    b.dest_height = work ? work->height : height;
    b.flags = BLIT_NO_CLIP_REGION | BLIT_NO_OVERLAYS | BLIT_GIVEN_TARGET;
    blit_bitmap(vm, b);
}

}  // namespace

FxMaskedDraw fx_masked_new_picture(const FxRequest& r, Bitmap* work, Bitmap* work_palette) {
    FxMaskedDraw d;
    d.picture = r.new_image;
    d.dest = r.dest;
    d.dx = r.x;
    d.dy = r.y;
    // Both sizes start equal; a caller that narrows width and height leaves the picture size,
    // passed on as the source's extent, as it is.
    d.width = d.picture_width = r.width;
    d.height = d.picture_height = r.height;
    d.display_width = r.display_width;
    d.display_height = r.display_height;
    d.blit_flags = r.blit_flags;
    d.mask = r.new_mask;
    d.alpha = r.new_alpha;
    d.palette_bitmap = r.new_palimage;
    d.palette = r.new_palette;
    d.pen = r.transparent_pen;
    d.work = work;
    d.work_palette = work_palette;
    return d;
}

void fx_draw_masked(const FxRequest& r, const FxMaskedDraw& d) {
    if (!d.work || d.width <= 0 || d.height <= 0) return;
    // The old picture under the rectangle, then the picture through its planes.
    if (r.old_image || r.old_palimage)
        blit_into(r.vm, r.old_image, r.old_palimage, r.new_palette, nullptr, nullptr, -1, d.sx, d.sy,
                  d.picture_width, d.picture_height, d.work, d.work_palette, d.width, d.height);
    blit_into(r.vm, d.picture, d.palette_bitmap, d.palette, d.mask, d.alpha, d.pen, d.sx, d.sy, d.picture_width,
              d.picture_height, d.work, d.work_palette, d.width, d.height);
    // The second picture brings its own mask and alpha plane, but neither palette nor pen.
    if (d.over)
        blit_into(r.vm, d.over, nullptr, nullptr, d.over_mask, d.over_alpha, -1, d.over_sx, d.over_sy, d.over->width,
                  d.over->height, d.work, d.work_palette, d.width, d.height);
    // No mask, alpha or pen here: transparency is already resolved in the work picture, and the
    // target receives only the finished composition.
    BlitRequest b;
    b.source = d.work;
    b.dest = d.dest;
    b.dx = d.dx;
    b.dy = d.dy;
    b.width = d.width;
    b.height = d.height;
    b.source_width = d.work->width;
    b.source_height = d.work->height;
    b.dest_width = d.display_width;
    b.dest_height = d.display_height;
    b.flags = d.blit_flags;
    blit_bitmap(r.vm, b);
}

// The caller owns the plane and releases it with plane_free; a mask takes precedence over an alpha
// plane when both are given.
Bitmap* fx_plane_from_mask(Bitmap* mask, Bitmap* alpha, int32_t width, int32_t height) {
    if (width <= 0 || height <= 0) return nullptr;
    Bitmap* plane = plane_new(width, height, 0, nullptr, 0);
    if (!plane) return nullptr;
    if (mask) {
        mask_to_alpha_rect(mask, 0, 0, plane, 0, 0, width, height, 255);
        return plane;
    }
    PlaneAccess out(plane, 1);
    if (!out) return plane;
    PlaneAccess in(alpha, 0);
    for (int32_t y = 0; y < height; ++y) {
        // A missing alpha plane, or one that cannot be locked, counts as opaque throughout.
        if (in)
            std::memcpy(out.line(y), in.line(y), size_t(width));
        else
            std::memset(out.line(y), 255, size_t(width));
    }
    return plane;
}

void fx_mask_from_pen(Bitmap* palette_bitmap, int32_t pen, Bitmap* mask, int32_t width, int32_t height, int mode) {
    PlaneAccess pixels(palette_bitmap, 0);
    PlaneAccess bits(mask, 1);
    if (!pixels || !bits) return;
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* p = pixels.line(y);
        uint8_t* m = bits.line(y);
        for (int32_t x = 0; x < width; ++x) {
            // A pen of -1 equals no byte, so mode 0 then changes nothing and mode 1 sets every bit
            // of the rectangle.
            const bool is_pen = p[x] == pen;
            if (mode == 1 && !is_pen) m[x >> 3] |= bit(x);
            if (mode == 0 && is_pen) m[x >> 3] &= uint8_t(~bit(x));
        }
    }
}

// All three planes must lock, so unlike in fx_plane_from_mask a null alpha plane means nothing is
// written rather than counting as opaque.
void fx_mask_to_alpha(Bitmap* mask, Bitmap* out, Bitmap* alpha, int32_t width, int32_t height, int invert) {
    PlaneAccess bits(mask, 0);
    PlaneAccess result(out, 1);
    PlaneAccess levels(alpha, 0);
    if (!bits || !result || !levels) return;
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* m = bits.line(y);
        const uint8_t* a = levels.line(y);
        uint8_t* o = result.line(y);
        for (int32_t x = 0; x < width; ++x) {
            const bool set = (m[x >> 3] & bit(x)) != 0;
            // Keeps the alpha where the bit differs from invert: a level of 128 under a set bit
            // gives 128 normally and 0 inverted.
            o[x] = set != (invert != 0) ? a[x] : 0;
        }
    }
}
