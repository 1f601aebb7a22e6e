/*
 * Gives the effect renderers their shared plumbing: turning a speed into a step, drawing pieces of
 * a picture, ending a step, and owning or releasing the pictures of a run. Rectangle and scaled
 * draws funnel into fx_draw_source, which clips them and builds the blit. The axis helpers share
 * one int32_t in the request's private block, so fx_axis_setup has to run before fx_axis_progress
 * and fx_axis_advance. The owns_ flags in the request decide what fx_free_work_buffers releases.
 */
#include "fx/fx_draw.h"
#include "fx/fx_layer.h"

#include <algorithm>

#include "base/error_codes.h"
#include "core/memory.h"
#include "display/display.h"
#include "graphics/bitmap.h"
#include "graphics/bitmap_prims.h"
#include "graphics/blit_core.h"
#include "graphics/image_ops.h"
#include "screen/display_blit.h"

int32_t fx_speed_step(int32_t speed, int32_t size, int32_t slow, int32_t fast, int32_t normal) {
    switch (speed) {
        case FX_SLOWSPEED: return size / slow;
        case FX_FASTSPEED: return size / fast;
        case FX_NORMALSPEED: return size / normal;
        default: return speed;
    }
}

int32_t fx_speed_value(int32_t speed, int32_t slow, int32_t fast, int32_t normal) {
    switch (speed) {
        case FX_SLOWSPEED: return slow;
        case FX_FASTSPEED: return fast;
        case FX_NORMALSPEED: return normal;
        default: return speed;
    }
}

// The sum is taken in 64 bits, so a large numerator plus b - 1 cannot overflow. For example, 7 by
// 3 gives (7 + 2) / 3 = 3.
int32_t fx_ceil_div(int32_t a, int32_t b) { return static_cast<int32_t>((int64_t(a) + b - 1) / b); }

int32_t fx_count_steps(int32_t distance, int32_t step) {
    if (distance < 1) return 1;
    // A distance of 100 at step 30 gives 4 + 1 = 5 steps. The floor of 1 keeps a zero or negative
    // step from reaching the division.
    return fx_ceil_div(distance, std::max(step, 1)) + 1;
}

// The result only borrows the request's pointers, so it must not be used after
// fx_free_work_buffers.
FxSource fx_new_source(const FxRequest* r) {
    FxSource s;
    s.image = r->new_image;
    s.mask = r->new_mask;
    s.alpha = r->new_alpha;
    s.palimage = r->new_palimage;
    s.palette = r->new_palette;
    s.pen = r->transparent_pen;
    return s;
}

FxSource fx_old_source(const FxRequest* r) {
    FxSource s;
    s.image = r->old_image;
    s.palimage = r->old_image ? nullptr : r->old_palimage;
    s.palette = r->new_palette;
    return s;
}

void fx_draw_source(FxRequest* r, const FxSource& s, int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t w,
                    int32_t h) {
    // Clip to the effect rectangle: what lies outside it draws nothing.
    if (dx < 0) { sx -= dx; w += dx; dx = 0; }
    // Cutting the top moves the source start by the same amount, so the visible pixels stay in
    // place: dy = -5 with h = 20 becomes dy = 0, sy + 5 and h = 15.
    if (dy < 0) { sy -= dy; h += dy; dy = 0; }
    w = static_cast<int32_t>(std::min<int64_t>(w, int64_t(r->width) - dx));
    h = static_cast<int32_t>(std::min<int64_t>(h, int64_t(r->height) - dy));
    if (w <= 0 || h <= 0 || (!s.image && !s.palimage)) return;
    // The check above guarantees one of the two pictures, and the blit takes the source size from
    // it.
    const Bitmap* any = s.image ? s.image : s.palimage;
    BlitRequest b;
    b.source = s.image;
    b.sx = sx;
    b.sy = sy;
    b.dest = r->dest;
    b.dx = r->x + dx;
    b.dy = r->y + dy;
    b.width = w;
    b.height = h;
    b.source_width = any->width;
    b.source_height = any->height;
    b.dest_width = r->display_width;
    b.dest_height = r->display_height;
    b.flags = r->blit_flags;
    b.mask = s.mask;
    b.alpha = s.alpha;
    b.source_palette_bitmap = s.palimage;
    b.source_palette = s.palette;
    b.source_pen = s.pen;
    blit_bitmap(r->vm, b);
}

void fx_draw_rect(FxRequest* r, int32_t sx, int32_t sy, int32_t w, int32_t h) {
    // The source rectangle is clipped to the picture first, then lands at its own place.
    int32_t x0 = std::max(sx, 0), y0 = std::max(sy, 0);
    // The right edge is computed in 64 bits because sx + w may exceed 32 bits. With sx = -10 and w
    // = 50, columns 0 to 39 are drawn.
    int32_t x1 = static_cast<int32_t>(std::min<int64_t>(int64_t(sx) + w, r->width));
    int32_t y1 = static_cast<int32_t>(std::min<int64_t>(int64_t(sy) + h, r->height));
    if (x1 <= x0 || y1 <= y0) return;
    fx_draw_source(r, fx_new_source(r), x0, y0, x0, y0, x1 - x0, y1 - y0);
}

int fx_draw_scaled(FxRequest* r, const FxSource& s, const FxScaledPiece& p) {
    if (p.sw <= 0 || p.sh <= 0 || p.dw <= 0 || p.dh <= 0 || (!s.image && !s.palimage)) return 0;
    Bitmap *image = nullptr, *mask = nullptr, *alpha = nullptr, *palimage = nullptr;
    const int e = image_scale(s.image, s.mask, s.alpha, s.palimage, p.sx, p.sy, nullptr, nullptr, p.sw, p.sh, p.dw,
                              p.dh, 0, nullptr, &image, &mask, &alpha, &palimage);
    if (!e) {
        // The copy keeps the palette and the pen, while all four pictures are replaced by their
        // scaled versions.
        FxSource scaled = s;
        scaled.image = image;
        scaled.mask = mask;
        scaled.alpha = alpha;
        scaled.palimage = palimage;
        fx_draw_source(r, scaled, 0, 0, p.dx, p.dy, p.dw, p.dh);
    }
    // The scaled pictures belong to this call and are released on success and on error alike; the
    // source's own pictures stay untouched.
    bitmap_free(image);
    plane_free(mask);
    plane_free(alpha);
    bitmap_free(palimage);
    return e;
}

void fx_copy_picture(const FxRequest* r, Bitmap* image, Bitmap* palimage, const uint32_t* palette, Bitmap* work) {
    bitmap_blit_clipped_to_rect(image, 0, 0, work, 0, 0, r->width, r->height, r->width, r->height, r->width,
                                r->height, nullptr, nullptr, image ? nullptr : palimage, palette, -1, 0, nullptr);
}

// The new picture is allocated before the previous one is released, so ERR_BITMAP leaves the
// request as it was. An empty effect rectangle returns 0 without capturing anything.
int fx_capture_old_picture(FxRequest* r, Bitmap* from) {
    if (r->width <= 0 || r->height <= 0) return 0;
    Bitmap* old = bitmap_new(r->width, r->height, 0, nullptr);
    if (!old) return ERR_BITMAP;
    bitmap_fill_rect(old, 0, 0, r->width, r->height, 0);
    fx_blit_clipped(from, r->x, r->y, old, 0, 0, r->width, r->height);
    if (r->owns_old) bitmap_free(r->old_image);
    r->old_image = old;
    // This one flag covers old_image, old_palimage and work_image together when
    // fx_free_work_buffers runs.
    r->owns_old = 1;
    return 0;
}

void fx_end_step(FxRequest* r) {
    if (r->layer) {
        fx_layer_present(r);
        if (r->state == FXSTATE_STEP) ++r->step;
        return;
    }
    // A request with its own dest draws into a bitmap, so there is no display to present to.
    Display* d = r->dest ? nullptr : display_current();
    if (d && !r->replaying) {
        // fx_run draws a scaled display with BLIT_NO_REFRESH, so the steps reach the window here,
        // as the whole buffer rather than the effect rectangle.
        if (r->scaled) {
            Bitmap* whole = d->composition ? d->composition : d->background;
            if (whole)
                blit_to_display(whole, 0, 0, d, 0, 0, r->display_width, r->display_height, nullptr, nullptr,
                                TODISPLAY_WHOLE_BUFFER);
        } else if (r->refresh_per_step) {
            refresh_rect(r->vm, r->x, r->y, d, r->x, r->y, r->width, r->height);
        }
    }
    // The counter moves only in the stepping state; in other states, such as seek, it keeps its
    // value.
    if (r->state == FXSTATE_STEP) ++r->step;
}

int fx_axis_setup(FxRequest* r, int32_t extent) {
    if (int e = fx_alloc_priv(r, sizeof(int32_t))) return e;
    // Small extents would otherwise round down to a step of 0: 40 lines at normal speed give 40 /
    // 60 = 0, raised to 1.
    const int32_t step = std::max(fx_speed_step(r->step_size, extent, 120, 30, 60), 1);
    // From here on step_size holds lines per step instead of a speed constant, which
    // fx_axis_progress and fx_axis_advance rely on.
    r->step_size = step;
    *fx_priv<int32_t>(r) = step;
    // The first step already shows one step's worth, so only the rest is counted. An extent of 605
    // at step 10 gives ceil(595 / 10) + 1 = 61, the last step being cut to 605.
    r->steps = fx_count_steps(extent - step, step);
    return 0;
}

int32_t fx_axis_progress(FxRequest* r, int32_t extent, int* last) {
    int32_t* progress = fx_priv<int32_t>(r);
    // Seeking derives the progress from the step number, independent of earlier calls; normal
    // stepping builds on the value left by fx_axis_advance.
    if (r->state == FXSTATE_SEEK) *progress = r->step * r->step_size;
    else if (r->step == 0) *progress = r->step_size;
    *last = *progress >= extent;
    if (*last) *progress = extent;
    return *progress;
}

void fx_axis_advance(FxRequest* r) { *fx_priv<int32_t>(r) += r->step_size; }

int fx_alloc_priv(FxRequest* r, size_t bytes) {
    // A block from an earlier set-up is released first, so calling this again does not leak it.
    sys_free(r->priv);
    r->priv = sys_alloc(bytes, 1);
    return r->priv ? 0 : ERR_MEM;
}

void fx_free_work_buffers(FxRequest* r) {
    if (r->owns_image) bitmap_free(r->new_image);
    if (r->owns_mask) plane_free(r->new_mask);
    if (r->owns_alpha) plane_free(r->new_alpha);
    if (r->owns_palimage) bitmap_free(r->new_palimage);
    if (r->owns_palette) sys_free(r->new_palette);
    // Borrowed pictures are merely forgotten. Clearing pointers and flags lets the request be
    // refilled, as flatten does, and makes a later call release only what was added since.
    r->new_image = r->new_mask = r->new_alpha = r->new_palimage = nullptr;
    r->new_palette = nullptr;
    r->owns_image = r->owns_mask = r->owns_alpha = r->owns_palimage = r->owns_palette = 0;
    if (r->owns_old) {
        bitmap_free(r->old_image);
        bitmap_free(r->old_palimage);
        bitmap_free(r->work_image);
    }
    r->old_image = r->old_palimage = r->work_image = nullptr;
    r->owns_old = 0;
}

void fx_blit_clipped(Bitmap* source, int32_t sx, int32_t sy, Bitmap* dest, int32_t dx, int32_t dy, int32_t width,
                     int32_t height) {
    if (!source || !dest) return;
    // The source is corrected before the destination, and the second correction can only raise sx
    // again. With sx = -4, dx = -10 and width = 50, this gives dx = -6 and width = 46, then sx =
    // 6, dx = 0 and width = 40.
    if (sx < 0) { dx -= sx; width += sx; sx = 0; }
    if (sy < 0) { dy -= sy; height += sy; sy = 0; }
    if (dx < 0) { sx -= dx; width += dx; dx = 0; }
    if (dy < 0) { sy -= dy; height += dy; dy = 0; }
    width = std::min({width, source->width - sx, dest->width - dx});
    height = std::min({height, source->height - sy, dest->height - dy});
    if (width > 0 && height > 0) bitmap_blit(source, sx, sy, dest, dx, dy, width, height);
}
