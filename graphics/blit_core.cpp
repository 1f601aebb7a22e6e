// The blit core (see blit_core.h for what it does and what it asks of the displays).
#include "graphics/blit_core.h"

#include <algorithm>

#include "core/memory.h"
#include "graphics/bitmap_prims.h"
#include "graphics/plane_kernels.h"
#include "graphics/plane_ops.h"
#include "graphics/plane_prims.h"

// Carries out one blit request: pixels from an RGB bitmap, a palette bitmap or a colour drawn
// through an alpha plane go to given bitmaps, to a display buffer or straight to the display.
// blit_bitmap works on its own copy of the request, settling defaults, clipping, folding a clip
// mask into the source's visibility, choosing the destination, drawing, and then refreshing the
// display. When an overlay is in the way it calls itself with rewritten requests that cannot meet
// overlays again. One scratch buffer, shared by all calls, holds the combined clip plane, so a
// blit must finish with that plane before another one builds its own.
BlitCoreSettings g_blit_settings;
// The link to the display side. Each entry is tested for null before it is called, so a blit
// between given bitmaps works with no hooks installed.
BlitCoreHooks g_blit_core_hooks;

namespace {

// Backing store of the combined plane. It grows on demand, is never shrunk by a later smaller
// request, and stays allocated until blit_core_free.
uint8_t* g_scratch = nullptr;
size_t g_scratch_size = 0;

int64_t min3(int64_t a, int64_t b, int64_t c) { return std::min({a, b, c}); }

// The largest size a caller may ask for: what it gave, cut to the real bitmaps (a size
// of 0 or less stands for the bitmap's own).
int32_t bound(int32_t given, int32_t real) { return given > 0 ? std::min(given, real) : real; }

// The source's real extent: the smallest of the pictures read at source positions.
void source_extent(const BlitRequest& r, int32_t* w, int32_t* h)
{
    *w = INT32_MAX;
    *h = INT32_MAX;
    // Pictures that are absent set no limit. A source 100 pixels wide with an alpha plane 80 wide
    // gives 80, because both are read at the same source position and the narrower one would be
    // overrun first.
    for (const Bitmap* b : {r.source, r.source_palette_bitmap, r.alpha, r.source_palette_mask,
                            (r.flags & BLIT_NO_CLIPPING) ? nullptr : r.mask}) {
        if (!b) continue;
        *w = std::min(*w, b->width);
        *h = std::min(*h, b->height);
    }
    // With no picture at all the extent becomes 0 rather than INT32_MAX, so the clipping in
    // blit_bitmap leaves an empty rectangle and nothing is drawn.
    if (*w == INT32_MAX) *w = *h = 0;
}

// The combined plane of a clip-region mask and the source's own mask, alpha plane or
// palette pixels, over the scratch buffer; null when it cannot be made.
struct Combined {
    // Stays null until build_combined has made the plane. The destructor releases it on every way
    // out of blit_bitmap, including a build that fails halfway; the pixels themselves belong to
    // g_scratch.
    Bitmap* plane = nullptr;
    ~Combined() { plane_free(plane); }
};

// Fills the combined plane (source coordinates, rows 0 .. sy + height) for the
// rectangle: bit / byte of source pixel (sx + j, sy + i) comes from the region's mask at
// destination pixel (dx + j, dy + i) relative to the region, ANDed with the source's
// own visibility. Outside the region's mask everything is invisible (or the pen).
bool build_combined(const BlitRequest& r, const GfxRect& region, Combined* out, Bitmap** replace_alpha,
                    Bitmap** replace_palette, Bitmap** replace_mask)
{
    // An alpha plane or a palette source with a transparent pen needs a byte per pixel, since the
    // result must carry alpha values or pens. Everything else is plain visibility and fits in one
    // bit.
    const bool eight_bit = r.alpha || (r.source_palette_bitmap && r.source_pen >= 0);
    // The plane is as wide as the source and starts at its row 0, not at the rectangle. That lets
    // it stand in for the original plane while r.sx and r.sy stay as they are.
    const int32_t row_pixels = r.source ? r.source->width : r.source_palette_bitmap ? r.source_palette_bitmap->width
                                                                                     : r.alpha ? r.alpha->width : 0;
    const int32_t rows = r.sy + r.height;
    if (row_pixels <= 0 || rows <= 0) return false;
    // One-bit rows are rounded up to an even number of bytes: 16 pixels give 31 >> 3 = 3, cut to
    // 2, and 17 pixels give 32 >> 3 = 4.
    const int32_t bpr = eight_bit ? row_pixels : (((row_pixels + 15) >> 3) & ~1);
    const size_t bytes = size_t(bpr) * size_t(rows);
    if (blit_core_reserve(bytes) != 0) return false;
    // The buffer still holds the previous blit's bits, and the one-bit loop below only ever sets
    // bits, so without this clear old visible pixels would show through.
    std::fill(g_scratch, g_scratch + bytes, 0);
    out->plane = eight_bit ? plane_new(row_pixels, rows, 0, g_scratch, bpr)
                           : new_plane_for_bitmap(nullptr, row_pixels, rows, 0, g_scratch, bpr);
    if (!out->plane) return false;

    uint8_t *clip = nullptr, *own = nullptr;
    int32_t clip_bpr = 0, own_bpr = 0;
    void* clip_lock = bitmap_lock_pixels(r.clip_mask, &clip, &clip_bpr, 0);
    if (!clip_lock) return false;
    // Picks the plane that already decides the source's visibility, in the same order as the
    // replacement at the end: alpha, then palette pixels with a pen, then the palette source's
    // mask, then the plain mask. It may be null, which in the one-bit case means that every source
    // pixel is visible.
    Bitmap* own_plane = r.alpha                                           ? r.alpha
                        : (r.source_palette_bitmap && r.source_pen >= 0) ? r.source_palette_bitmap
                        : r.source_palette_bitmap                        ? r.source_palette_mask
                                                                         : r.mask;
    void* own_lock = own_plane ? bitmap_lock_pixels(own_plane, &own, &own_bpr, 0) : nullptr;
    // The clip mask is already locked here, so it has to be released before giving up.
    if (own_plane && !own_lock) {
        bitmap_unlock_pixels(clip_lock);
        return false;
    }
    const int32_t cw = r.clip_mask->width, ch = r.clip_mask->height;
    for (int32_t i = 0; i < r.height; ++i) {
        // The clip mask's pixel (0, 0) lies at the region's origin, so destination positions are
        // made relative to it. With region.x 10, dx 12 and sx 5, the first pixel tests clip column
        // 2 (bit 0x20 of byte 0) and writes source column 5 (bit 0x04 of byte 0).
        const int32_t my = r.dy + i - region.y;
        uint8_t* row = g_scratch + size_t(r.sy + i) * bpr;
        for (int32_t j = 0; j < r.width; ++j) {
            const int32_t mx = r.dx + j - region.x;
            // Positions outside the clip mask count as hidden. The range test must come first,
            // because it also keeps the byte index inside the mask.
            const bool in = mx >= 0 && my >= 0 && mx < cw && my < ch &&
                            (clip[size_t(my) * clip_bpr + (mx >> 3)] & (0x80 >> (mx & 7)));
            const int32_t x = r.sx + j;
            if (eight_bit) {
                const uint8_t v = own[size_t(r.sy + i) * own_bpr + x];
                // A hidden pixel gets the value the later drawing treats as transparent: 0 for an
                // alpha plane, the source pen for palette pixels. Visible pixels keep their own
                // byte, so partial alpha survives the clipping.
                row[x] = in ? v : (r.alpha ? 0 : uint8_t(r.source_pen));
            } else {
                const bool vis = !own || (own[size_t(r.sy + i) * own_bpr + (x >> 3)] & (0x80 >> (x & 7)));
                if (in && vis) row[x >> 3] |= uint8_t(0x80 >> (x & 7));
            }
        }
    }
    if (own_lock) bitmap_unlock_pixels(own_lock);
    bitmap_unlock_pixels(clip_lock);
    // Hands the plane back in the slot its original came from, so the drawing code needs no
    // special case for clip masks. A palette source with a pen keeps its separate
    // source_palette_mask, which is not folded in here but still passed along when drawing.
    if (r.alpha)
        *replace_alpha = out->plane;
    else if (r.source_palette_bitmap && r.source_pen >= 0)
        *replace_palette = out->plane;
    else if (r.source_palette_bitmap)
        *replace_palette = nullptr, *replace_mask = out->plane;  // the palette source's mask
    else
        *replace_mask = out->plane;
    return true;
}

}  // namespace

// Makes the scratch buffer at least this large and returns 0, or 1 when memory runs out. Growing
// frees the old block first and does not keep its contents, so no combined plane may be in use at
// that moment.
int blit_core_reserve(size_t bytes)
{
    if (bytes <= g_scratch_size && g_scratch) return 0;
    sys_free(g_scratch);
    g_scratch = static_cast<uint8_t*>(sys_alloc(bytes, 0));
    // After a failed allocation the size goes back to 0, which makes the next call try again
    // instead of relying on a block that is gone.
    g_scratch_size = g_scratch ? bytes : 0;
    return g_scratch ? 0 : 1;
}

// Resets pointer and size together, so a later blit_core_reserve simply allocates afresh. Must not
// run while a blit is using its combined plane.
void blit_core_free()
{
    sys_free(g_scratch);
    g_scratch = nullptr;
    g_scratch_size = 0;
}

// Returns 0 whether or not anything was drawn; an empty rectangle, a refused request and a failed
// clip plane all look like success. Only the hardware double-buffer path passes on another result,
// the one from its backend.
int blit_bitmap(VMState* vm, const BlitRequest& in)
{
    BlitRequest r = in;
    const BlitCoreHooks& hooks = g_blit_core_hooks;

    // The target, and the library settings for -1.
    BlitDisplayView view;
    // True only with a non-null display in the view, whether that view came from the request or
    // from the hook. Later code relies on this before giving view.display to a hook.
    bool have_display = false;
    if (r.view) {
        view = *r.view;
        have_display = view.display != nullptr;
    } else {
        have_display = hooks.current_display && hooks.current_display(&view) && view.display;
    }
    // The request's own target counts when BLIT_GIVEN_TARGET is set or there is no display to
    // supply one; otherwise it is ignored in favour of the display's current target.
    OutputTarget* target = ((r.flags & BLIT_GIVEN_TARGET) || !have_display) ? r.target : view.target;
    // A negative value means "use the library setting". These are resolved once here, before any
    // nested request is copied from r, so nested blits inherit the settled values.
    if (r.palette_mode < 0) r.palette_mode = g_blit_settings.palette_mode;
    if (r.draw_pen < 0) r.draw_pen = g_blit_settings.draw_pen;
    if (r.dither_mode < 0) r.dither_mode = g_plane_prim_settings.dither_mode;

    if (!have_display) {
        // Only a blit to given bitmaps with a given target runs without a display.
        if ((!r.dest && !r.dest_palette_bitmap) || !(r.flags & BLIT_GIVEN_TARGET)) return 0;
        // Clears whatever a display-less view may have contained, so later tests of its buffers
        // and flags all come out false. Overlays are switched off too, since there is no display
        // to ask about them.
        view = BlitDisplayView{};
        r.flags |= BLIT_NO_OVERLAYS;
    }

    // A negative source origin is refused, not clipped, even with BLIT_NO_CLIPPING. The clipping
    // below can only move the origin upwards, so from here on it stays non-negative.
    if (r.sx < 0 || r.sy < 0) return 0;

    // Clipping: against the region (or the destination's origin), then the sizes, which
    // are first cut to the real bitmaps so no caller can make a primitive read past them.
    const GfxRect* region = (r.clip_region && !(r.flags & BLIT_NO_CLIP_REGION)) ? r.clip_region : nullptr;
    // With BLIT_NO_CLIPPING the rectangle is used exactly as given, and the clip region and its
    // mask are ignored as well. The caller then answers for every position being inside the
    // bitmaps.
    if (!(r.flags & BLIT_NO_CLIPPING)) {
        int32_t real_w = 0, real_h = 0;
        source_extent(r, &real_w, &real_h);
        r.source_width = bound(r.source_width, real_w);
        r.source_height = bound(r.source_height, real_h);
        const Bitmap* d = r.dest ? r.dest : r.dest_palette_bitmap;
        if (d) {
            r.dest_width = bound(r.dest_width, d->width);
            r.dest_height = bound(r.dest_height, d->height);
            // When both an RGB and a palette destination are given, the same rectangle may go to
            // both, so the smaller of the two sets the limit.
            if (r.dest && r.dest_palette_bitmap) {
                r.dest_width = std::min(r.dest_width, r.dest_palette_bitmap->width);
                r.dest_height = std::min(r.dest_height, r.dest_palette_bitmap->height);
            }
        } else if (have_display) {
            r.dest_width = bound(r.dest_width, view.picture_width);
            r.dest_height = bound(r.dest_height, view.picture_height);
        }
        // In 64 bits: a position near the 32-bit limits must clip, not overflow.
        int64_t dest_w = r.dest_width, dest_h = r.dest_height;
        int64_t sx = r.sx, sy = r.sy, dx = r.dx, dy = r.dy, w = r.width, h = r.height;
        // Cutting the left or top edge moves the source origin by the same amount to keep the
        // picture in place. With region x 10 and width 30, dx 4, sx 0, width 50, a source 60 wide
        // and a destination 100 wide: sx becomes 6, w 44, dx 10, dest_w 40, and the final width is
        // min(44, 54, 30) = 30.
        if (region) {
            if (dx < region->x) {
                sx += region->x - dx;
                w -= region->x - dx;
                dx = region->x;
            }
            if (dy < region->y) {
                sy += region->y - dy;
                h -= region->y - dy;
                dy = region->y;
            }
            dest_w = std::min<int64_t>(dest_w, int64_t(region->x) + region->width);
            dest_h = std::min<int64_t>(dest_h, int64_t(region->y) + region->height);
        }
        // Still needed after the region, which may itself begin at a negative position. Region x
        // -10 with dx -20 and width 50 first gives sx 10, w 40, dx -10, and then this step gives
        // sx 20, w 30, dx 0.
        if (dx < 0) {
            sx -= dx;
            w += dx;
            dx = 0;
        }
        if (dy < 0) {
            sy -= dy;
            h += dy;
            dy = 0;
        }
        w = min3(w, int64_t(r.source_width) - sx, dest_w - dx);
        h = min3(h, int64_t(r.source_height) - sy, dest_h - dy);
        // Zero or less covers a rectangle wholly outside on either side, since an origin past the
        // edge makes the remaining width or height negative.
        if (w <= 0 || h <= 0) return 0;
        // What is left lies inside both bitmaps, so it fits 32 bits again.
        r.sx = int32_t(sx);
        r.sy = int32_t(sy);
        r.dx = int32_t(dx);
        r.dy = int32_t(dy);
        r.width = int32_t(w);
        r.height = int32_t(h);
    }

    // Hardware double buffering: the whole blit goes to the display backend.
    if (have_display && view.hw_double_buffer && (r.flags & BLIT_HW_DOUBLE_BUFFER))
        return hooks.backend_blit ? hooks.backend_blit(view.display, r) : 0;

    // Overlays: the first one in the way takes the call over.
    if (!(r.flags & BLIT_NO_OVERLAYS) && hooks.overlay_hit && hooks.overlay_hit(view.display, r.dx, r.dy, r.width, r.height)) {
        // Starts from the already clipped rectangle. Replacing all flags with BLIT_NO_OVERLAYS
        // ends the recursion after one level and also drops BLIT_GIVEN_TARGET, so the nested blit
        // takes the display's target.
        BlitRequest nested = r;
        nested.flags = BLIT_NO_OVERLAYS;
        nested.dest_width = view.picture_width;
        nested.dest_height = view.picture_height;
        nested.dest_palette = view.picture_palette;
        nested.dest_depth = view.picture_depth;
        // A background blit changes the background buffer first and then has the rectangle
        // composed again from it, so the composition step must follow the drawing.
        if (r.flags & BLIT_BACKGROUND) {
            nested.dest = view.background_rgb;
            nested.dest_palette_bitmap = view.background_palette;
            if (nested.dest || nested.dest_palette_bitmap) blit_bitmap(vm, nested);
            if (hooks.compose_rect) hooks.compose_rect(view.display, r.dx, r.dy, r.width, r.height, 0);
        } else {
            // Otherwise the order is three steps: compose the rectangle without overlays, draw the
            // source on top of that, then put the overlays back over it. Any other order would
            // leave the new pixels above the overlays or lose them.
            if (hooks.compose_rect) hooks.compose_rect(view.display, r.dx, r.dy, r.width, r.height, COMPOSE_NO_OVERLAYS);
            nested.dest = view.composition_rgb;
            nested.dest_palette_bitmap = view.composition_palette;
            if (nested.dest || nested.dest_palette_bitmap) blit_bitmap(vm, nested);
            if (hooks.compose_rect)
                hooks.compose_rect(view.display, r.dx, r.dy, r.width, r.height, COMPOSE_OVERLAYS_ONLY);
        }
        if (!(r.flags & BLIT_NO_REFRESH)) {
            // Brings the finished composition to where the caller wanted it. The composition uses
            // destination coordinates, so the source position is r.dx, r.dy. No mask or alpha is
            // passed on, because the nested blit has already applied them.
            BlitRequest copy;
            copy.source = view.composition_rgb;
            copy.source_palette_bitmap = view.composition_rgb ? nullptr : view.composition_palette;
            copy.source_palette = view.picture_palette;
            copy.sx = r.dx;
            copy.sy = r.dy;
            copy.dest = r.dest;
            copy.dest_palette_bitmap = r.dest_palette_bitmap;
            copy.dest_palette = r.dest_palette;
            copy.dest_depth = r.dest_depth;
            copy.dx = r.dx;
            copy.dy = r.dy;
            copy.width = r.width;
            copy.height = r.height;
            copy.source_width = copy.dest_width = view.picture_width;
            copy.source_height = copy.dest_height = view.picture_height;
            // The clip region was honoured when drawing into the composition, and the overlays are
            // already part of the picture, so both are turned off for this copy.
            copy.flags = BLIT_NO_CLIP_REGION | BLIT_NO_OVERLAYS;
            copy.view = r.view;
            // Given outright so that the copy does not pick up the library settings; the
            // composition is to be moved without dithering.
            copy.palette_mode = PALETTEMODE_PEN;
            copy.draw_pen = 0;
            copy.dither_mode = DITHERMODE_NONE;
            if (copy.source || copy.source_palette_bitmap) blit_bitmap(vm, copy);
        }
        return 0;
    }

    // The clip region's mask, combined with the source's own visibility.
    Combined combined;
    // Placed after the overlay branch, which returns, so the recursive calls there never find the
    // scratch buffer in use. The Combined object sits outside this block because r points at its
    // plane until the last drawing call.
    if (region && r.clip_mask && !(r.flags & BLIT_NO_CLIPPING)) {
        Bitmap* alpha = r.alpha;
        Bitmap* palette = r.source_palette_bitmap;
        Bitmap* mask = r.source_palette_bitmap ? r.source_palette_mask : r.mask;
        // If the plane cannot be made the blit is dropped; going on would draw outside the clip
        // mask.
        if (!build_combined(r, *region, &combined, &alpha, &palette, &mask)) return 0;
        if (r.alpha) {
            r.alpha = alpha;
        } else if (r.source_palette_bitmap && r.source_pen >= 0) {
            r.source_palette_bitmap = palette;
        } else if (r.source_palette_bitmap) {
            r.source_palette_mask = mask;
        } else {
            r.mask = mask;
        }
    }

    // The destination when drawing goes to the display.
    Bitmap* remembered_rgb = nullptr;
    Bitmap* remembered_palette = nullptr;
    bool remembered = false;
    // Taken before the redirection below fills in r.dest, so this and the two tests after it
    // describe what the caller asked for and not the buffer finally used.
    const bool to_output = !r.dest && !r.dest_palette_bitmap;
    const bool into_output = have_display && target && target == view.target &&
                             (to_output || (r.dest && r.dest == target->bitmap) ||
                              (r.dest_palette_bitmap && r.dest_palette_bitmap == target->palette_image));
    const bool display_output = to_output && target && target->kind == OUTPUT_DISPLAY && have_display;
    bool draw = true;
    if (display_output) {
        // Sends the drawing to the background buffer and, unless BLIT_NO_REFRESH is set, remembers
        // that buffer for the refresh at the end. With layers on, BLIT_BACKGROUND alone is not
        // enough; BLIT_FORCE_BACKGROUND works in both cases.
        if (((r.flags & BLIT_BACKGROUND) && !view.layers_on) || (r.flags & BLIT_FORCE_BACKGROUND)) {
            r.dest = view.background_rgb;
            r.dest_palette_bitmap = view.background_palette;
            r.dest_palette = view.picture_palette;
            r.dest_depth = view.picture_depth;
            if (!(r.flags & BLIT_NO_REFRESH)) {
                remembered_rgb = view.background_rgb;
                remembered_palette = view.background_palette;
                remembered = true;
            }
        } else if (view.layers_on && (r.flags & BLIT_RECOMPOSE)) {
            // Here the rectangle is composed again by the hook and then shown from the composition
            // buffers. The request's own pixels are not drawn, hence draw = false.
            if (hooks.compose_rect) hooks.compose_rect(view.display, r.dx, r.dy, r.width, r.height, 0);
            remembered_rgb = view.composition_rgb;
            remembered_palette = view.composition_palette;
            remembered = true;
            draw = false;
        } else if (view.composition_palette) {
            // A display with a palette composition takes a palette source directly when the hook
            // says the two palettes agree, given the pen. Any other source is first drawn into the
            // composition with the picture's palette and shown by the final refresh.
            const bool as_is = !r.source && r.source_palette_bitmap && hooks.pal_compatible &&
                               hooks.pal_compatible(view.picture_palette, r.source_palette, r.source_pen);
            if (!as_is) {
                r.dest_palette_bitmap = view.composition_palette;
                r.dest_palette = view.picture_palette;
                r.dest_depth = view.picture_depth;
                remembered_palette = view.composition_palette;
                remembered = true;
            }
        }
    }
    // True only if none of the redirections above supplied a bitmap; the drawing branches then use
    // the to_display hook.
    const bool output_is_display = display_output && !r.dest && !r.dest_palette_bitmap;

    if (draw) {
        // The target's companion planes. Each drawing branch updates these and the target's mask
        // besides the destination itself, so that colour and visibility stay in step. Without a
        // target both planes are null and has8 is false.
        Target8 t8{target ? target->alpha : nullptr, target ? target->palette_image : nullptr,
                   target ? target->palette : nullptr, target ? target->depth : 8, target ? target->alpha_mode : 0};
        const bool has8 = t8.alpha || t8.palette_image;
        // With an RGB destination the target's mask gets a plain copy; the library's mask mode
        // applies only when no RGB destination is being drawn.
        const int32_t mode = r.dest ? MASKVANILLACOPY : g_blit_settings.mask_mode;
        const int rgb_drawn = r.dest ? 1 : 0;
        // For an alpha plane without a source bitmap, source_pen is not a palette index but the
        // colour drawn through the plane.
        const uint32_t pen_colour = uint32_t(r.source_pen);
        Bitmap* tmask = target ? target->mask : nullptr;
        const bool masked = r.source && r.mask && !(r.flags & BLIT_NO_CLIPPING);

        if (masked) {
            if (r.dest) bitmap_blit_masked(r.source, r.sx, r.sy, r.dest, r.dx, r.dy, r.width, r.height, r.mask);
            if (r.dest_palette_bitmap)
                blit_remap_to_palette(r.source, r.mask, nullptr, nullptr, r.sx, r.sy, r.dest_palette_bitmap, r.dx, r.dy,
                                      r.width, r.height, nullptr, -1, r.dest_palette, r.dest_depth, r.dither_mode, 0,
                                      nullptr);
            if (tmask)
                bitmap_copy_plane(r.mask, r.sx, r.sy, tmask, r.dx, r.dy, r.width, r.height, mode, nullptr, 0);
            if (has8)
                target8_put_masked_rect(t8, r.source, r.mask, r.sx, r.sy, r.dx, r.dy, r.width, r.height, rgb_drawn);
        } else if (r.alpha) {
            if (r.dest) {
                // With a target alpha plane, its mode decides how colour is laid down. Mode 0
                // copies or fills the whole rectangle without blending, since the shape goes into
                // the target's plane further down. Modes 1 and 2 are passed on as
                // MASKALPHA_BYTEMASK and MASKALPHA_OVER, and only mode 2 also needs the target's
                // own plane.
                if (t8.alpha) {
                    if (t8.alpha_mode != 0)
                        bitmap_blit_mask_alpha(r.source, r.sx, r.sy, r.dest, r.dx, r.dy, r.width, r.height, r.alpha,
                                               t8.alpha_mode == 2 ? t8.alpha : nullptr, t8.alpha_mode, pen_colour);
                    else if (r.source)
                        bitmap_blit(r.source, r.sx, r.sy, r.dest, r.dx, r.dy, r.width, r.height);
                    else
                        bitmap_fill_rect(r.dest, r.dx, r.dy, r.width, r.height, pen_colour);
                } else if (r.source) {
                    blit_bitmap_to_bitmap(r.source, r.sx, r.sy, r.dest, r.dx, r.dy, r.width, r.height, r.alpha);
                } else {
                    blit_plane_with_mask(r.alpha, r.sx, r.sy, r.dest, r.dx, r.dy, r.width, r.height, pen_colour, 1,
                                         nullptr, 255, nullptr, 0, nullptr, nullptr, 0);
                }
            }
            if (r.dest_palette_bitmap) {
                if (r.source)
                    blit_remap_to_palette(r.source, nullptr, r.alpha, nullptr, r.sx, r.sy, r.dest_palette_bitmap, r.dx,
                                          r.dy, r.width, r.height, nullptr, -1, r.dest_palette, r.dest_depth,
                                          r.dither_mode, 0, nullptr);
                else
                    plane_blit_to_palette(r.alpha, r.sx, r.sy, r.dest_palette_bitmap, r.dx, r.dy, r.width, r.height,
                                          r.dest_palette, r.dest_depth, pen_colour);
            }
            if (tmask) plane_combine_rect(r.alpha, r.sx, r.sy, tmask, r.dx, r.dy, r.width, r.height, mode, 0, 0);
            // In mode 2 the target's alpha plane is handed to the compositing blit above along
            // with the RGB destination, so only a palette image is left to draw here.
            if (t8.alpha_mode == 2) {
                if (t8.palette_image)
                    plane_blit_to_palette(r.alpha, r.sx, r.sy, t8.palette_image, r.dx, r.dy, r.width, r.height,
                                          t8.palette, t8.depth, pen_colour);
            } else if (t8.alpha || (t8.palette_image && r.source)) {
                target8_copy_rect(t8, r.source, r.alpha, r.sx, r.sy, r.dx, r.dy, r.width, r.height, rgb_drawn);
            } else if (t8.palette_image) {
                plane_blit_to_palette(r.alpha, r.sx, r.sy, t8.palette_image, r.dx, r.dy, r.width, r.height, t8.palette,
                                      t8.depth, pen_colour);
            }
        } else if (!r.source && r.source_palette_bitmap) {
            Bitmap* p = r.source_palette_bitmap;
            if (r.dest) {
                // When the target has a mask and alpha mode 0, pen pixels are copied like any
                // others (pen -1), because the mask update below records which ones are
                // transparent. Otherwise they are left out here, as nothing else would hide them.
                const int32_t pen = (tmask && t8.alpha_mode == 0) ? -1 : r.source_pen;
                blit_bitmap_masked(p, r.sx, r.sy, r.dest, r.dx, r.dy, r.width, r.height, r.source_palette, pen,
                                   r.source_palette_mask);
            } else if (r.dest_palette_bitmap) {
                blit_palette_bitmap(p, r.sx, r.sy, r.dest_palette_bitmap, r.dx, r.dy, r.width, r.height,
                                    r.source_palette, r.dest_palette, r.dest_depth, r.source_pen, 0, r.palette_mode,
                                    r.draw_pen, r.dither_mode, r.source_palette_mask, nullptr);
            } else if (output_is_display && hooks.to_display) {
                // Flags a blit whose source is one of an auto-scaled display's own buffers, so the
                // hook can tell it from a caller's bitmap. A request with its own target never
                // gets the flag.
                const bool buffer = (p == view.background_palette || p == view.composition_palette) &&
                                    view.auto_scaled && !(r.flags & BLIT_GIVEN_TARGET);
                // The hook may substitute another palette; without a hook, or when it returns
                // null, the request's palette is used.
                const uint32_t* pal = hooks.pal_effective ? hooks.pal_effective(r.source_palette) : r.source_palette;
                hooks.to_display(nullptr, r.sx, r.sy, view.display, r.dx, r.dy, r.width, r.height, p,
                                 pal ? pal : r.source_palette, buffer ? TODISPLAY_WHOLE_BUFFER : 0);
            }
            if (tmask)
                plane_copy_with_level(p, r.sx, r.sy, tmask, r.dx, r.dy, r.width, r.height, mode, r.source_pen);
            if (has8) {
                // The palette blit writes into an alpha plane here and not into a palette image,
                // which the flags have to say; PALBLIT_FULL is added when RGB pixels were drawn as
                // well.
                const uint32_t mf = t8.alpha ? (PALBLIT_PLANE | (r.dest ? PALBLIT_FULL : 0)) : 0;
                blit_palette_bitmap(p, r.sx, r.sy, t8.alpha ? t8.alpha : t8.palette_image, r.dx, r.dy, r.width,
                                    r.height, r.source_palette, t8.palette, t8.depth, r.source_pen, mf,
                                    r.palette_mode, r.draw_pen, r.dither_mode, r.source_palette_mask, nullptr);
            }
        } else if (r.source) {
            if (r.dest_palette_bitmap) {
                blit_remap_to_palette(r.source, nullptr, nullptr, nullptr, r.sx, r.sy, r.dest_palette_bitmap, r.dx,
                                      r.dy, r.width, r.height, nullptr, -1, r.dest_palette, r.dest_depth,
                                      r.dither_mode, 0, nullptr);
            } else if (r.dest) {
                bitmap_blit(r.source, r.sx, r.sy, r.dest, r.dx, r.dy, r.width, r.height);
            } else if (output_is_display && hooks.to_display) {
                const bool buffer = (r.source == view.background_rgb || r.source == view.composition_rgb) &&
                                    view.auto_scaled && !(r.flags & BLIT_GIVEN_TARGET);
                hooks.to_display(r.source, r.sx, r.sy, view.display, r.dx, r.dy, r.width, r.height, nullptr, nullptr,
                                 buffer ? TODISPLAY_WHOLE_BUFFER : 0);
            }
            // A plain source has no transparent pixels, so the whole rectangle of the target's
            // mask is filled rather than copied from anywhere.
            if (tmask) bitmap_fill_plane(tmask, r.dx, r.dy, r.width, r.height, mode);
            if (has8) target8_put_rect(t8, r.source, r.sx, r.sy, r.dx, r.dy, r.width, r.height, rgb_drawn);
        }

        // An auto-scaled display keeps its composition buffer in step with the background.
        if (!(r.flags & BLIT_GIVEN_TARGET) && view.auto_scaled) {
            if (r.dest && r.dest == view.background_rgb && view.composition_rgb) {
                // An opaque RGB source can simply be drawn a second time. After a masked, alpha or
                // palette blit the background already holds the finished mix, so that result is
                // copied at the same position.
                const bool plain = r.source && !r.mask && !r.alpha;
                if (plain)
                    bitmap_blit(r.source, r.sx, r.sy, view.composition_rgb, r.dx, r.dy, r.width, r.height);
                else
                    bitmap_blit(view.background_rgb, r.dx, r.dy, view.composition_rgb, r.dx, r.dy, r.width, r.height);
            }
            if (r.dest_palette_bitmap && r.dest_palette_bitmap == view.background_palette && view.composition_palette)
                copy_plane_rect(view.background_palette, r.dx, r.dy, view.composition_palette, r.dx, r.dy, r.width,
                                r.height, PLANECOPY_PLAIN, 0);
        }
    }

    // The final refresh from the remembered buffer pair.
    if (remembered && hooks.to_display) {
        // The composition buffer was brought in step just above, so an auto-scaled display is
        // refreshed from it instead of from the background.
        if (view.auto_scaled) {
            if (remembered_rgb == view.background_rgb) remembered_rgb = view.composition_rgb;
            if (remembered_palette == view.background_palette) remembered_palette = view.composition_palette;
        }
        // RGB wins when both buffers are remembered. Source and destination positions are equal
        // because the buffers use display picture coordinates.
        if (remembered_rgb || remembered_palette)
            hooks.to_display(remembered_rgb, r.dx, r.dy, view.display, r.dx, r.dy, r.width, r.height,
                             remembered_rgb ? nullptr : remembered_palette, view.picture_palette, TODISPLAY_WHOLE_BUFFER);
    }
    // Reports the clipped rectangle once drawing and refresh are done, but only for the display's
    // current target; a blit into an unrelated bitmap stays unreported.
    if (into_output && hooks.output_drawn) hooks.output_drawn(view.display, r.dx, r.dy, r.width, r.height);
    return 0;
}
