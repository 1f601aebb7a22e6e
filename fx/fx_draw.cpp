#include "fx/fx_draw.h"

#include <algorithm>

#include "base/error_codes.h"
#include "core/memory.h"
#include "display/display.h"
#include "graphics/bitmap.h"
#include "graphics/bitmap_prims.h"
#include "graphics/blit_core.h"
#include "screen/display_blit.h"

int32_t fx_speed_step(int32_t speed, int32_t size, int32_t slow, int32_t fast, int32_t normal) {
    switch (speed) {
        case FX_SLOWSPEED: return size / slow;
        case FX_FASTSPEED: return size / fast;
        case FX_NORMALSPEED: return size / normal;
        default: return speed;
    }
}

int32_t fx_ceil_div(int32_t a, int32_t b) { return static_cast<int32_t>((int64_t(a) + b - 1) / b); }

int32_t fx_count_steps(int32_t distance, int32_t step) {
    if (distance < 1) return 1;
    return fx_ceil_div(distance, std::max(step, 1)) + 1;
}

void fx_draw_rect(FxRequest* r, int32_t sx, int32_t sy, int32_t w, int32_t h) {
    // Clip to the picture: what lies outside it draws nothing.
    int32_t x0 = std::max(sx, 0), y0 = std::max(sy, 0);
    int32_t x1 = static_cast<int32_t>(std::min<int64_t>(int64_t(sx) + w, r->width));
    int32_t y1 = static_cast<int32_t>(std::min<int64_t>(int64_t(sy) + h, r->height));
    if (x1 <= x0 || y1 <= y0) return;
    BlitRequest b;
    b.source = r->new_image;
    b.sx = x0;
    b.sy = y0;
    b.dest = r->dest;
    b.dx = r->x + x0;
    b.dy = r->y + y0;
    b.width = x1 - x0;
    b.height = y1 - y0;
    b.source_width = r->width;
    b.source_height = r->height;
    b.dest_width = r->display_width;
    b.dest_height = r->display_height;
    b.flags = r->blit_flags;
    b.mask = r->new_mask;
    b.alpha = r->new_alpha;
    b.source_palette_bitmap = r->new_palimage;
    b.source_palette = r->new_palette;
    b.source_pen = r->transparent_pen;
    blit_bitmap(r->vm, b);
}

void fx_end_step(FxRequest* r) {
    Display* d = r->dest ? nullptr : display_current();
    if (d && !r->replaying) {
        if (r->scaled) {
            Bitmap* whole = d->composition ? d->composition : d->background;
            if (whole)
                blit_to_display(whole, 0, 0, d, 0, 0, r->display_width, r->display_height, nullptr, nullptr,
                                TODISPLAY_WHOLE_BUFFER);
        } else if (r->refresh_per_step) {
            refresh_rect(r->vm, r->x, r->y, d, r->x, r->y, r->width, r->height);
        }
    }
    if (r->state == FXSTATE_STEP) ++r->step;
}

int fx_alloc_priv(FxRequest* r, size_t bytes) {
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
    if (sx < 0) { dx -= sx; width += sx; sx = 0; }
    if (sy < 0) { dy -= sy; height += sy; sy = 0; }
    if (dx < 0) { sx -= dx; width += dx; dx = 0; }
    if (dy < 0) { sy -= dy; height += dy; dy = 0; }
    width = std::min({width, source->width - sx, dest->width - dx});
    height = std::min({height, source->height - sy, dest->height - dy});
    if (width > 0 && height > 0) bitmap_blit(source, sx, sy, dest, dx, dy, width, height);
}
