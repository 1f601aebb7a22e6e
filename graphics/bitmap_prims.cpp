// Bitmap primitives: adapter dispatch, then the software kernels on locked buffers.
#include "graphics/bitmap_prims.h"

#include <algorithm>
#include <cstring>

#include "core/memory.h"
#include "graphics/bitmap_adapter.h"
#include "graphics/blit_params.h"
#include "graphics/flood_lines.h"
#include "graphics/gfx_output.h"
#include "graphics/gradient.h"
#include "graphics/plane_kernels.h"
#include "graphics/px_kernels.h"
#include "graphics/yuv_kernels.h"

namespace {

// ---- Adapter dispatch ------------------------------------------------------------------

bool is_video_dest(const Bitmap* b) { return b && b->video && adapter_has_video_bitmaps(); }

// The current output, when `dest` is its target bitmap.
bool output_targets(const Bitmap* dest, GfxOutputTarget* t) { return gfx_output_target(t) && t->target == dest; }

// A video destination that is the selected mask or alpha output; `any_buffering` drops
// the "display not double buffered" condition (plain blits).
bool is_selected_plane(const Bitmap* dest, bool any_buffering)
{
    // t starts uninitialised and is filled by output_targets(), so the early return must stay
    // ahead of the reads of t.kind and t.double_buffered.
    GfxOutputTarget t;
    if (!is_video_dest(dest) || !output_targets(dest, &t)) return false;
    // With a mask output on a double-buffered display, bitmap_blit (any_buffering true) still gets
    // the target-plane flag, while the masked, alpha and palette blits and the draws (false) do
    // not.
    return (t.kind == GFX_OUTPUT_MASK || t.kind == GFX_OUTPUT_ALPHA) && (any_buffering || !t.double_buffered);
}

bool goes_to_adapter(const Bitmap* dest, uint32_t cap)
{
    // A video destination goes to the adapter whatever its capability word says. Other bitmaps go
    // there when the bit for this operation is set, and are otherwise drawn by the software
    // kernels.
    return gfx_adapter() && (is_video_dest(dest) || (adapter_draw_caps() & cap));
}

uint32_t blit_flags(const Bitmap* dest, bool any_buffering)
{
    // Exactly one of the two destination flags is set; the target-plane flag can be added only to
    // the video one, since is_selected_plane() refuses other bitmaps.
    uint32_t f = is_video_dest(dest) ? BLTFLAG_VIDEO_DEST : BLTFLAG_SOFTWARE_DEST;
    if (is_selected_plane(dest, any_buffering)) f |= BLTFLAG_TARGET_PLANE;
    return f;
}

uint32_t draw_flags(const Bitmap* dest)
{
    // Draws pass false, so a double-buffered display never yields the target-plane flag here.
    uint32_t f = is_video_dest(dest) ? DRAWFLAG_VIDEO_DEST : DRAWFLAG_SOFTWARE_DEST;
    if (is_selected_plane(dest, false)) f |= DRAWFLAG_TARGET_PLANE;
    return f;
}

// The colour handed to RectFill, WritePixel and Line.
uint32_t adapter_colour(uint32_t colour, uint32_t flags)
{
    // The colour is converted when the adapter stores alpha inverted, except for a draw into the
    // selected mask or alpha plane, which gets the value unchanged. The flags must therefore come
    // from draw_flags() before this is called.
    return (adapter_flags() & ADAPTER_INVERTED_ALPHA) && !(flags & DRAWFLAG_TARGET_PLANE) ? color_to_adapter(colour, 1)
                                                                                          : colour;
}

BlitParams blit_params(int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t w, int32_t h)
{
    // Value-initialised, so the fields not set below (mask, alpha, palette, pen) hold no garbage
    // when a caller fills in just those its blit uses.
    BlitParams p{};
    p.source_x = sx;
    p.source_y = sy;
    p.dest_x = dx;
    p.dest_y = dy;
    p.width = w;
    p.height = h;
    return p;
}

// A missing plane becomes a null handle in the parameters, not a dereference.
void* store_of(const Bitmap* b) { return b ? b->store : nullptr; }

// ---- Locks -------------------------------------------------------------------------------

// An RGB lock released at the end of the scope.
struct RgbLock {
    BitmapLock lock{};
    bool ok = false;
    // Null and non-RGB bitmaps are refused before any lock is tried. Callers must test ok before
    // they read lock, which stays zeroed if no lock was attempted.
    RgbLock(Bitmap* b, uint32_t flags) { ok = b && b->kind == BITMAP_RGB && bitmap_lock(b, flags, &lock) != 0; }
    ~RgbLock()
    {
        // A lock that failed is not released.
        if (ok) bitmap_unlock(&lock);
    }
    // A copy would release the same lock twice.
    RgbLock(const RgbLock&) = delete;
    RgbLock& operator=(const RgbLock&) = delete;
};

// A plane's short lock released at the end of the scope.
struct PrimsPlaneLock {
    uint8_t* pixels = nullptr;
    int32_t row = 0;
    void* result = nullptr;
    PrimsPlaneLock(Bitmap* p, bool for_write)
    {
        // RGB bitmaps have no plane to hand out. Returning early leaves result null, so ok()
        // reports a missing plane, a wrong kind and a failed lock alike; callers with an optional
        // plane must test the pointer as well.
        if (!p || p->kind == BITMAP_RGB) return;
        result = bitmap_lock_pixels(p, &pixels, &row, for_write ? 1 : 0);
        // Releasing here and clearing result keeps the destructor from unlocking a second time and
        // makes ok() false.
        if (result && !pixels) {  // locked, but nothing to draw into
            bitmap_unlock_pixels(result);
            result = nullptr;
        }
    }
    ~PrimsPlaneLock() { bitmap_unlock_pixels(result); }
    bool ok() const { return result != nullptr; }
    PrimsPlaneLock(const PrimsPlaneLock&) = delete;
    PrimsPlaneLock& operator=(const PrimsPlaneLock&) = delete;
};

// Keeps a blit inside its buffers: the source extent (and that of planes addressed
// with the source origin) and the destination extent. False when nothing is left.
bool fit_blit(int32_t& sx, int32_t& sy, int32_t& dx, int32_t& dy, int32_t& w, int32_t& h, int32_t source_width,
              int32_t source_height, const Bitmap* dest)
{
    // All six values are adjusted in place, so the caller must carry on with the changed ones. A
    // source origin moves together with the destination origin, which keeps the pixels paired.
    gfx_clip_blit_rect(nullptr, &sx, &sy, &dx, &dy, &w, &h, source_width, source_height, dest->width, dest->height, 0);
    return w > 0 && h > 0;
}

// The smaller extent of a source and the planes read at its positions.
void source_extent(const Bitmap* source, const Bitmap* plane, int32_t* w, int32_t* h)
{
    *w = INT32_MAX;
    *h = INT32_MAX;
    // Null entries set no limit. A 100x50 source with an 80x60 plane gives 80x50; with a null
    // source the plane's 80x60 is used.
    for (const Bitmap* b : {source, plane}) {
        if (!b) continue;
        *w = std::min(*w, b->width);
        *h = std::min(*h, b->height);
    }
}

// Keeps a rectangle inside a bitmap. False when nothing is left.
bool fit_rect(const Bitmap* b, int32_t& x, int32_t& y, int32_t& w, int32_t& h)
{
    // The rectangle is clipped as a blit of the bitmap onto itself, with equal origins and
    // extents. The source origin is a scratch copy and is dropped afterwards.
    int32_t sx = x, sy = y;
    gfx_clip_blit_rect(nullptr, &sx, &sy, &x, &y, &w, &h, b->width, b->height, b->width, b->height, 0);
    return w > 0 && h > 0;
}

// A byte copy between two 8-bit planes by a plane-copy mode.
void plane_rect_copy(Bitmap* source, int32_t sx, int32_t sy, Bitmap* dest, int32_t dx, int32_t dy, int32_t w, int32_t h,
                     int32_t mode, uint32_t param)
{
    // The null tests come first because fit_blit() needs both extents. Clipping before locking
    // means an empty rectangle locks nothing.
    if (!source || !dest || !fit_blit(sx, sy, dx, dy, w, h, source->width, source->height, dest)) return;
    PrimsPlaneLock s(source, false), d(dest, true);
    // If one lock failed, the destructor of the other still releases it.
    if (!s.ok() || !d.ok()) return;
    PlaneCopyParams p{};
    p.source = s.pixels;
    p.sx = sx;
    p.sy = sy;
    p.source_stride = s.row;
    p.dest = d.pixels;
    p.dx = dx;
    p.dy = dy;
    p.dest_stride = d.row;
    p.width = w;
    p.height = h;
    p.mode = mode;
    p.param = param;
    px_plane_copy(p);
}

}  // namespace

// ---- Software rectangle kernels ------------------------------------------------------

void raw_blit(const void* source, int32_t sx, int32_t sy, void* dest, int32_t dx, int32_t dy, int32_t width,
              int32_t height, int32_t source_row, int32_t dest_row, int32_t bytes_per_pixel)
{
    // The kernel works on 32-bit words, so other pixel sizes draw nothing. Row lengths are in
    // pixels, and the two last fields are the unused mask.
    if (bytes_per_pixel != 4) return;
    px_blit32(PxBlitParams{static_cast<const uint32_t*>(source), static_cast<uint32_t*>(dest), sx, sy, dx, dy, width,
                           height, source_row, dest_row, nullptr, 0});
}

void raw_blit_masked(const void* source, int32_t sx, int32_t sy, void* dest, int32_t dx, int32_t dy, int32_t width,
                     int32_t height, int32_t source_row, int32_t dest_row, const uint8_t* mask,
                     int32_t mask_bytes_per_row, int32_t bytes_per_pixel)
{
    // A missing mask draws nothing; it does not fall back to a plain blit.
    if (bytes_per_pixel != 4 || !mask) return;
    px_blit_masked32(PxBlitParams{static_cast<const uint32_t*>(source), static_cast<uint32_t*>(dest), sx, sy, dx, dy,
                                  width, height, source_row, dest_row, mask, mask_bytes_per_row});
}

void raw_blit_mask_alpha(const void* source, int32_t sx, int32_t sy, void* dest, int32_t dx, int32_t dy, int32_t width,
                         int32_t height, int32_t source_row, int32_t dest_row, const uint8_t* plane, int32_t plane_row,
                         uint8_t* plane2, int32_t plane2_row, PixelFormat dest_format, int32_t bytes_per_pixel,
                         int32_t mode, uint32_t colour)
{
    // The size test also protects the row allocation below, where a negative width cast to size_t
    // would become huge.
    if (bytes_per_pixel != 4 || !plane || width <= 0 || height <= 0) return;
    PxPlaneBlitParams p{};
    p.src = static_cast<const uint32_t*>(source);
    p.src_x = sx;
    p.src_y = sy;
    p.src_stride = source_row;
    p.dst = static_cast<uint32_t*>(dest);
    p.dst_x = dx;
    p.dst_y = dy;
    p.dst_stride = dest_row;
    p.plane = plane;
    p.plane_stride = plane_row;
    p.width = width;
    p.height = height;
    p.format = dest_format;
    // The colour is converted to the destination's layout once, so a row filled with it can be
    // blended like ordinary source pixels.
    p.color = gfx_color_to_pixel(colour, dest_format, 0);
    // The second plane is the destination's own alpha. It may be null except for MASKALPHA_OVER,
    // which is skipped without it.
    p.dst_alpha = plane2;
    p.dst_alpha_stride = plane2_row;
    switch (mode) {
    case MASKALPHA_BLEND: {
        if (source) {
            px_blit_alpha32(p);
            return;
        }
        // The blend reads a source row: one row of the colour, read again for every
        // row (stride 0), with the plane moved to the rectangle's origin.
        auto* row = static_cast<uint32_t*>(sys_alloc(static_cast<size_t>(width) * 4, 0));
        // Without memory for the row nothing is drawn.
        if (!row) return;
        std::fill(row, row + width, p.color);
        p.src = row;
        p.src_stride = 0;
        // The source origin positions both the source and the plane, and the one-row buffer has
        // just width pixels, so the origin is moved into the plane pointer and then zeroed. With
        // sx 5, sy 2 and a plane row of 64 the pointer advances 2 * 64 + 5 = 133 bytes. The 64-bit
        // product cannot overflow as a 32-bit one could.
        p.plane = plane + int64_t{sy} * plane_row + sx;
        p.src_x = p.src_y = 0;
        px_blit_alpha32(p);
        // The row belongs to this call and can go as soon as the blend has returned.
        sys_free(row);
        return;
    }
    case MASKALPHA_BYTEMASK: px_blit_bytemask32(p); return;
    case MASKALPHA_OVER:
        if (plane2) px_blit_alpha_over32(p);
        return;
    default: return;
    }
}

void bitmap_fill_raw(void* pixels, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t colour, int32_t level,
                     int32_t row_length, PixelFormat format)
{
    // Formats that are not four bytes wide are left untouched.
    if (gfx_format_bytes(format) != 4) return;
    auto* words = static_cast<uint32_t*>(pixels);
    // From 255 up the colour replaces the pixels, so the faster solid fill is used. Lower levels
    // are mixed in by px_tint, with negative ones raised to 0: 300 fills, 128 tints, -5 tints at
    // level 0.
    if (level >= 255) {
        px_fill_rect32(words, row_length, x, y, width, height, gfx_color_to_pixel(colour, format, 0));
        return;
    }
    // px_tint gets the colour unconverted along with the format, unlike the fill above.
    px_tint(PxTintParams{words, x, y, width, height, colour, std::max(level, 0), row_length, format});
}

void raw_draw_line(void* pixels, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour, int32_t level,
                   PixelFormat format, int32_t row_length, int32_t width, int32_t height)
{
    if (gfx_format_bytes(format) != 4) return;
    PlotTarget t{};
    t.pixels = static_cast<uint32_t*>(pixels);
    t.stride = row_length;
    t.bytes_per_pixel = 4;
    t.format = format;
    // The target carries the colour twice: packed in the pixel format, and as separate channels.
    // For 0x102030 the channels are 16, 32 and 48.
    t.color = gfx_color_to_pixel(colour, format, 0);
    t.red = static_cast<int32_t>(colour >> 16 & 0xFF);
    t.green = static_cast<int32_t>(colour >> 8 & 0xFF);
    t.blue = static_cast<int32_t>(colour & 0xFF);
    t.level = std::clamp(level, 0, 255);
    t.opacity = 255;
    t.thickness = 1;
    // The end points may lie outside the buffer because the plotter clips against width and
    // height. Callers must pass the real extents, or the line could write past the pixels.
    t.clip = 1;
    t.clip_width = width;
    t.clip_height = height;
    px_draw_line(t, x1, y1, x2, y2);
}

// ---- Bitmap drawing ----------------------------------------------------------------------

void bitmap_blit(Bitmap* source, int32_t sx, int32_t sy, Bitmap* dest, int32_t dx, int32_t dy, int32_t width,
                 int32_t height)
{
    if (!source || !dest) return;
    // The adapter gets the rectangle as the caller gave it; clipping to the bitmaps happens on the
    // software path below.
    if (goes_to_adapter(dest, PRIM_CAP_BLIT)) {
        uint32_t flags = blit_flags(dest, true);
        if (is_video_dest(source)) {
            flags |= BLTFLAG_SOURCE_VIDEO;
            // A video source that has not been begun asks for a synchronised blit.
            if (!source->begun) flags |= BLTFLAG_SYNC;
        }
        GfxOutputTarget t;
        if (is_video_dest(dest) && output_targets(dest, &t) && t.select_mode == SELMODE_COMBO && !t.double_buffered)
            flags |= BLTFLAG_SYNC;
        BlitParams p = blit_params(sx, sy, dx, dy, width, height);
        adapter_call_blt_bitmap(source->store, dest->store, &p, flags);
        return;
    }
    // Clipping comes before the deferral test, so a larger rectangle that is cut down to the full
    // destination still counts as covering it.
    if (!fit_blit(sx, sy, dx, dy, width, height, source->width, source->height, dest)) return;
    // one colour copied over all of a picture nobody has looked at yet: noted, not written
    if (bitmap_defer_copy(source, dest, dx == 0 && dy == 0 && width == dest->width && height == dest->height)) return;
    // The locks wait until deferral has been refused, because a first lock makes a deferred
    // picture get written.
    RgbLock s(source, LOCK_READ_ONLY), d(dest, 0);
    // raw_blit copies words without converting them and is given one pixel size for both sides, so
    // the two must agree.
    if (!s.ok || !d.ok || s.lock.bytes_per_pixel != d.lock.bytes_per_pixel) return;
    raw_blit(s.lock.pixels, sx, sy, d.lock.pixels, dx, dy, width, height, s.lock.row_length, d.lock.row_length,
             d.lock.bytes_per_pixel);
}

void bitmap_blit_masked(Bitmap* source, int32_t sx, int32_t sy, Bitmap* dest, int32_t dx, int32_t dy, int32_t width,
                        int32_t height, Bitmap* mask)
{
    if (!source || !dest) return;
    if (goes_to_adapter(dest, PRIM_CAP_BLIT_MASKED)) {
        BlitParams p = blit_params(sx, sy, dx, dy, width, height);
        // On this path a null mask is handed on as a null handle, whereas the software path below
        // draws nothing without a mask.
        p.mask = store_of(mask);
        adapter_call_blt_bitmap(source->store, dest->store, &p, blit_flags(dest, false));
        return;
    }
    if (!mask) return;
    int32_t sw, sh;
    // The mask is read at the source position, so the blit may not reach beyond the smaller of the
    // two.
    source_extent(source, mask, &sw, &sh);
    if (!fit_blit(sx, sy, dx, dy, width, height, sw, sh, dest)) return;
    PrimsPlaneLock m(mask, false);
    RgbLock s(source, LOCK_READ_ONLY), d(dest, 0);
    // Any failed lock ends the blit before a pixel is written, and the scope releases those that
    // succeeded.
    if (!m.ok() || !s.ok || !d.ok || s.lock.bytes_per_pixel != d.lock.bytes_per_pixel) return;
    raw_blit_masked(s.lock.pixels, sx, sy, d.lock.pixels, dx, dy, width, height, s.lock.row_length, d.lock.row_length,
                    m.pixels, m.row, d.lock.bytes_per_pixel);
}

void blit_bitmap_to_bitmap(Bitmap* source, int32_t sx, int32_t sy, Bitmap* dest, int32_t dx, int32_t dy, int32_t width,
                           int32_t height, Bitmap* alpha)
{
    if (!source || !dest) return;
    if (goes_to_adapter(dest, PRIM_CAP_BLIT_ALPHA)) {
        BlitParams p = blit_params(sx, sy, dx, dy, width, height);
        // The alpha plane travels as a store handle; the adapter does the blending.
        p.alpha = store_of(alpha);
        adapter_call_blt_bitmap(source->store, dest->store, &p, blit_flags(dest, false));
        return;
    }
    // In software a null alpha draws nothing, as the callee needs a plane.
    bitmap_blit_mask_alpha(source, sx, sy, dest, dx, dy, width, height, alpha, nullptr, MASKALPHA_BLEND, 0);
}

void bitmap_blit_mask_alpha(Bitmap* source, int32_t sx, int32_t sy, Bitmap* dest, int32_t dx, int32_t dy, int32_t width,
                            int32_t height, Bitmap* plane, Bitmap* plane2, int32_t mode, uint32_t colour)
{
    // The source may be null: the blend then draws the colour through the plane.
    if (!dest || !plane) return;
    int32_t sw, sh;
    source_extent(source, plane, &sw, &sh);
    if (!fit_blit(sx, sy, dx, dy, width, height, sw, sh, dest)) return;
    // The destination's own alpha plane must cover the destination rectangle.
    if (plane2 && (dx + width > plane2->width || dy + height > plane2->height)) return;
    PrimsPlaneLock p(plane, false), p2(plane2, true);
    // A null plane2 also reports not ok, so its lock counts as failed only when a plane was given.
    if (!p.ok() || (plane2 && !p2.ok())) return;
    RgbLock s(source, LOCK_READ_ONLY), d(dest, 0);
    if ((source && !s.ok) || !d.ok) return;
    if (source && s.lock.bytes_per_pixel != d.lock.bytes_per_pixel) return;
    // With no source, s.lock holds no pixels, so null and a row length of 0 are passed and
    // MASKALPHA_BLEND builds its own colour row.
    raw_blit_mask_alpha(source ? s.lock.pixels : nullptr, sx, sy, d.lock.pixels, dx, dy, width, height,
                        source ? s.lock.row_length : 0, d.lock.row_length, p.pixels, p.row, p2.pixels, p2.row,
                        d.lock.pixel_format, d.lock.bytes_per_pixel, mode, colour);
}

void bitmap_blit_mask_alpha_clipped(Bitmap* source, int32_t sx, int32_t sy, Bitmap* dest, int32_t dx, int32_t dy,
                                    int32_t width, int32_t height, int32_t source_width, int32_t source_height,
                                    int32_t dest_width, int32_t dest_height, Bitmap* plane, Bitmap* plane2,
                                    int32_t mode, uint32_t colour)
{
    // This clips to the extents given by the caller, which may be smaller than the bitmaps. The
    // callee then clips again to the real sizes.
    gfx_clip_blit_rect(nullptr, &sx, &sy, &dx, &dy, &width, &height, source_width, source_height, dest_width,
                       dest_height, 0);
    if (width <= 0 || height <= 0) return;
    bitmap_blit_mask_alpha(source, sx, sy, dest, dx, dy, width, height, plane, plane2, mode, colour);
}

void blit_bitmap_masked(Bitmap* palette_source, int32_t sx, int32_t sy, Bitmap* dest, int32_t dx, int32_t dy,
                        int32_t width, int32_t height, const uint32_t* palette, int32_t pen, Bitmap* mask)
{
    if (!palette_source || !dest) return;
    // Both sides hold pens here, so the bytes are copied as they are, without using palette or
    // mask. The test for -1 has to look at the full pen, since its low byte alone is 255, a valid
    // pen.
    if (dest->kind == BITMAP_PALETTE) {
        // Pen -1 skips nothing: a plain copy.
        plane_rect_copy(palette_source, sx, sy, dest, dx, dy, width, height,
                        pen == -1 ? PLANECOPY_PLAIN : PLANECOPY_SKIP_KEY, static_cast<uint32_t>(pen) & 0xFF);
        return;
    }
    if (goes_to_adapter(dest, PRIM_CAP_PALETTE_BLIT)) {
        // An adapter that takes the destination but lacks palette blits draws nothing; there is no
        // fallback to software.
        if (!(adapter_flags() & ADAPTER_PALETTE_BLITS)) return;
        BlitParams p = blit_params(sx, sy, dx, dy, width, height);
        p.mask = store_of(mask);
        p.palette = palette;
        p.pen = pen;
        adapter_call_blt_bitmap(palette_source->store, dest->store, &p,
                                blit_flags(dest, false) | BLTFLAG_PALETTE_SOURCE);
        return;
    }
    // The software conversion cannot do without a palette, while the adapter path passes a null
    // one on.
    if (!palette) return;
    int32_t sw, sh;
    source_extent(palette_source, mask, &sw, &sh);
    if (!fit_blit(sx, sy, dx, dy, width, height, sw, sh, dest)) return;
    PrimsPlaneLock src(palette_source, false), m(mask, false);
    // The mask is optional, so its lock matters only when one was given.
    if (!src.ok() || (mask && !m.ok())) return;
    RgbLock d(dest, 0);
    if (!d.ok || d.lock.bytes_per_pixel != 4) return;
    PaletteToRgbParams p{};
    // The kernel takes no origin, so the pointers are moved to the first pixel. The palette plane
    // has one byte per pixel. The destination counts in pixels: with dy 3, dx 10 and a row length
    // of 640 it advances 1930 words.
    p.source = src.pixels + int64_t{sy} * src.row + sx;
    p.source_stride = src.row;
    p.dest = reinterpret_cast<uint32_t*>(d.lock.pixels) + int64_t{dy} * d.lock.row_length + dx;
    p.dest_stride = d.lock.row_length;
    p.width = width;
    p.height = height;
    p.pen = pen;
    p.format = d.lock.pixel_format;
    p.palette = palette;
    if (mask) {
        // The mask packs its pixels as bits, so the pointer moves by whole rows and the column
        // goes along as a bit position, not as a byte offset.
        p.source_mask = m.pixels + int64_t{sy} * m.row;
        p.source_mask_bit = sx;
        p.mask_stride = m.row;
    }
    px_palette_to_rgb(p);
}

void bitmap_blit_clipped_to_rect(Bitmap* source, int32_t sx, int32_t sy, Bitmap* dest, int32_t dx, int32_t dy,
                                 int32_t width, int32_t height, int32_t source_width, int32_t source_height,
                                 int32_t dest_width, int32_t dest_height, Bitmap* mask, Bitmap* alpha,
                                 Bitmap* palette_source, const uint32_t* palette, int32_t pen, uint32_t /*flags*/,
                                 const GfxRect* rect)
{
    // A given rectangle replaces the clip to the source and destination sizes; the two are not
    // combined.
    if (rect)
        gfx_clip_to_rect(&sx, &sy, &dx, &dy, &width, &height, rect);
    else
        gfx_clip_blit_rect(nullptr, &sx, &sy, &dx, &dy, &width, &height, source_width, source_height, dest_width,
                           dest_height, 0);
    if (width <= 0 || height <= 0) return;
    // The first plane found decides the blit: palette source, then mask, then alpha. A mask is
    // honoured together with a palette source, but an alpha plane is ignored when either of those
    // is present.
    if (palette_source)
        blit_bitmap_masked(palette_source, sx, sy, dest, dx, dy, width, height, palette, pen, mask);
    else if (mask)
        bitmap_blit_masked(source, sx, sy, dest, dx, dy, width, height, mask);
    else if (alpha)
        blit_bitmap_to_bitmap(source, sx, sy, dest, dx, dy, width, height, alpha);
    else
        bitmap_blit(source, sx, sy, dest, dx, dy, width, height);
}

void copy_rect_any(Bitmap* source, Bitmap* source_plane, int32_t sx, int32_t sy, Bitmap* dest, Bitmap* dest_plane,
                   int32_t dx, int32_t dy, int32_t width, int32_t height)
{
    // The planes are used when either RGB bitmap is missing. A missing plane is caught in
    // plane_rect_copy(), which then copies nothing.
    if (source && dest)
        bitmap_blit(source, sx, sy, dest, dx, dy, width, height);
    else
        plane_rect_copy(source_plane, sx, sy, dest_plane, dx, dy, width, height, PLANECOPY_PLAIN, 0);
}

void bitmap_fill_rect(Bitmap* bitmap, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t colour)
{
    if (!bitmap) return;
    if (goes_to_adapter(bitmap, PRIM_CAP_FILL)) {
        // The flags come first because adapter_colour() needs the target-plane bit to decide on
        // converting.
        uint32_t flags = draw_flags(bitmap);
        adapter_call_rect_fill(bitmap->store, x, y, width, height, adapter_colour(colour, flags), flags);
        return;
    }
    // The rectangle is trimmed before the whole-picture test, so an oversized fill can be deferred
    // too.
    if (!fit_rect(bitmap, x, y, width, height)) return;
    // a fill of all of a picture nobody has looked at yet is written when it is first locked
    if (x == 0 && y == 0 && width == bitmap->width && height == bitmap->height && bitmap_defer_fill(bitmap, colour))
        return;
    RgbLock d(bitmap, 0);
    if (!d.ok || d.lock.bytes_per_pixel != 4) return;
    // The kernel writes ready-made pixels, so the colour is converted to the locked format here.
    px_fill_rect32(reinterpret_cast<uint32_t*>(d.lock.pixels), d.lock.row_length, x, y, width, height,
                   gfx_color_to_pixel(colour, d.lock.pixel_format, 0));
}

void bitmap_write_pixel(Bitmap* bitmap, int32_t x, int32_t y, uint32_t colour_or_mode, int is_mask)
{
    // This one bounds test covers the mask, adapter and software paths, none of which clips
    // afterwards.
    if (!bitmap || x < 0 || y < 0 || x >= bitmap->width || y >= bitmap->height) return;
    if (is_mask) {
        PrimsPlaneLock m(bitmap, true);
        // For a mask the value is a fill mode, not a colour, and the pixel is drawn as a 1x1 fill.
        if (m.ok()) plane_fill_kernel(m.pixels, x, y, 1, 1, static_cast<int32_t>(colour_or_mode), m.row);
        return;
    }
    if (goes_to_adapter(bitmap, PRIM_CAP_PIXEL)) {
        uint32_t flags = draw_flags(bitmap);
        adapter_call_write_pixel(bitmap->store, x, y, adapter_colour(colour_or_mode, flags), flags);
        return;
    }
    RgbLock d(bitmap, 0);
    if (!d.ok) return;
    const uint32_t v = gfx_color_to_pixel(colour_or_mode, d.lock.pixel_format, 0);
    // The row length counts pixels, so the sum is scaled to bytes last. At x 5, y 2 with a row
    // length of 100 and 3 bytes per pixel the offset is 205 * 3 = 615.
    uint8_t* p = d.lock.pixels + (int64_t{y} * d.lock.row_length + x) * d.lock.bytes_per_pixel;
    switch (d.lock.bytes_per_pixel) {
    case 2: {
        // Narrowed first so that the copy takes the low 16 bits on either byte order; memcpy needs
        // no alignment of p.
        const uint16_t w = static_cast<uint16_t>(v);
        std::memcpy(p, &w, 2);
        break;
    }
    case 3:
        // Three-byte pixels are stored high byte first: 0x112233 becomes 11, 22, 33.
        p[0] = static_cast<uint8_t>(v >> 16);
        p[1] = static_cast<uint8_t>(v >> 8);
        p[2] = static_cast<uint8_t>(v);
        break;
    case 4: std::memcpy(p, &v, 4); break;
    default: break;
    }
}

void bitmap_draw_line(Bitmap* bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour)
{
    if (!bitmap) return;
    if (goes_to_adapter(bitmap, PRIM_CAP_LINE)) {
        uint32_t flags = draw_flags(bitmap);
        adapter_call_line(bitmap->store, x1, y1, x2, y2, adapter_colour(colour, flags), flags);
        return;
    }
    RgbLock d(bitmap, 0);
    if (!d.ok) return;
    // The end points go in unclipped and the bitmap's size serves as the clip. Level 255 draws the
    // line at full strength.
    raw_draw_line(d.lock.pixels, x1, y1, x2, y2, colour, 255, d.lock.pixel_format, d.lock.row_length, bitmap->width,
                  bitmap->height);
}

// ---- Reads ---------------------------------------------------------------------------------

uint32_t bitmap_read_pixel(Bitmap* bitmap, int32_t x, int32_t y, int is_mask)
{
    if (!bitmap || x < 0 || y < 0 || x >= bitmap->width || y >= bitmap->height) return 0;
    if (is_mask) {
        PrimsPlaneLock m(bitmap, false);
        // A failed lock reads as 0, just like a clear bit.
        return m.ok() ? static_cast<uint32_t>(mask_bit(m.pixels + int64_t{y} * m.row, x)) : 0;
    }
    RgbLock s(bitmap, LOCK_READ_ONLY);
    // 0 is also the answer for a position outside the bitmap or a failed lock, so callers cannot
    // tell those from a pixel whose value is 0.
    return s.ok ? lock_read_pixel(&s.lock, x, y) : 0;
}

uint32_t* bitmap_read_argb(Bitmap* bitmap, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t lock_flags)
{
    // The rectangle is refused, not clipped, because the caller expects exactly width * height
    // pixels. The sums are 64-bit so that a large x plus width cannot wrap and pass the test.
    if (!bitmap || width <= 0 || height <= 0 || x < 0 || y < 0 || int64_t{x} + width > bitmap->width ||
        int64_t{y} + height > bitmap->height)
        return nullptr;
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    // Keeps count * 4 from wrapping to a small allocation where size_t is 32 bits.
    if (count > SIZE_MAX / 4) return nullptr;
    // The caller owns the returned buffer. It is allocated before the lock, so running out of
    // memory leaves the bitmap untouched.
    auto* out = static_cast<uint32_t*>(sys_alloc(count * 4, 0));
    if (!out) return nullptr;
    RgbLock s(bitmap, lock_flags);
    if (!s.ok) {
        // The buffer has not reached the caller yet, so it is freed here.
        sys_free(out);
        return nullptr;
    }
    const BitmapLock& l = s.lock;
    // The range test relies on the enum keeping the 32-bit formats side by side from PIXFMT_ARGB32
    // to PIXFMT_ABGR32. Everything else is read pixel by pixel below.
    if (l.bytes_per_pixel == 4 && l.pixel_format >= PIXFMT_ARGB32 && l.pixel_format <= PIXFMT_ABGR32) {
        px_read_rows_argb(reinterpret_cast<const uint32_t*>(l.pixels), l.row_length, l.pixel_format, x, y, width,
                          height, out);
        // The top byte is cleared, so 0xFF123456 becomes 0x00123456 and bitmap_read_argb_masked()
        // can OR its own alpha in.
        for (size_t i = 0; i < count; ++i) out[i] &= 0x00FFFFFF;
    } else {
        uint32_t* o = out;
        for (int32_t j = 0; j < height; ++j)
            for (int32_t i = 0; i < width; ++i) *o++ = lock_read_pixel(&l, x + i, y + j);
    }
    return out;
}

uint32_t* bitmap_read_argb_masked(Bitmap* bitmap, Bitmap* mask, Bitmap* alpha, int32_t width, int32_t height)
{
    // The lock on the bitmap has ended when this returns, so the plane below is locked separately.
    uint32_t* out = bitmap_read_argb(bitmap, 0, 0, width, height, LOCK_READ_ONLY);
    if (!out) return nullptr;
    const Bitmap* plane = mask ? mask : alpha;
    PrimsPlaneLock p(mask ? mask : alpha, false);
    // The plane must cover the whole area. One that is missing, too small or cannot be locked is
    // ignored, and every pixel comes out opaque.
    const bool use_plane = plane && p.ok() && plane->width >= width && plane->height >= height;
    for (int32_t j = 0; j < height; ++j) {
        uint32_t* row = out + int64_t{j} * width;
        const uint8_t* src = use_plane ? p.pixels + int64_t{j} * p.row : nullptr;
        for (int32_t i = 0; i < width; ++i) {
            uint32_t top = 255;
            // A mask bit becomes 255 or 0, while an alpha plane supplies its byte directly: alpha
            // 128 over 0x00112233 gives 0x80112233. The mask wins when both are given.
            if (src) top = mask ? (mask_bit(src, i) ? 255u : 0u) : src[i];
            row[i] |= top << 24;
        }
    }
    return out;
}

// ---- Gradient --------------------------------------------------------------------------

void bitmap_fill_gradient(Bitmap* bitmap, int32_t x, int32_t y, int32_t width, int32_t height,
                          const GradientSpec& gradient)
{
    // The gradient is laid out over the rectangle, so it is drawn only when it fits whole.
    if (!bitmap || width <= 0 || height <= 0 || x < 0 || y < 0 || int64_t{x} + width > bitmap->width ||
        int64_t{y} + height > bitmap->height)
        return;
    RgbLock d(bitmap, 0);
    if (!d.ok) return;
    // The pixel size and format go along because the lock is not checked for four-byte pixels
    // here.
    px_fill_gradient(reinterpret_cast<uint32_t*>(d.lock.pixels), d.lock.bytes_per_pixel, d.lock.pixel_format, x, y,
                     width, height, d.lock.row_length, gradient);
}
