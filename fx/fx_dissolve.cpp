// DISSOLVE: every pixel draws a random rank 0..254 once; a rising threshold admits the
// pixels ranked below it, and each step shows the new picture through the mask of the
// admitted pixels over the old one.
#include <algorithm>
#include <cstdlib>

#include "base/error_codes.h"
#include "core/memory.h"
#include "fx/fx_draw.h"
#include "fx/fx_masked.h"
#include "fx/fx_renderers.h"
#include "graphics/bitmap.h"
#include "graphics/fx_steps.h"

namespace {

struct DissolveState {
    Bitmap* work;
    Bitmap* work_palette;
    Bitmap* mask;
    // One byte per pixel, row after row without padding.
    uint8_t* ranks;
    int32_t threshold;
};

FxMaskedDraw whole_picture(const FxRequest* r, DissolveState* s, Bitmap* mask, int32_t pen)
{
    FxMaskedDraw d = fx_masked_new_picture(*r, s->work, s->work_palette);
    d.mask = mask;
    // With no alpha, the mask alone decides which pixels show.
    d.alpha = nullptr;
    d.pen = pen;
    return d;
}

// The dissolve mask of threshold h: 1 where the pixel's rank lies below it.
void admit(const FxRequest* r, DissolveState* s, int32_t h)
{
    uint8_t* bits = nullptr;
    int32_t row = 0;
    void* lock = bitmap_lock_pixels(s->mask, &bits, &row, 1);
    // Without a lock the mask keeps the pixels admitted earlier.
    if (!lock) return;
    DissolveJob job{};
    job.dst = bits;
    job.dst_stride = row;
    job.ranks = s->ranks;
    job.width = r->width;
    job.height = r->height;
    px_dissolve_step(job, h);
    bitmap_unlock_pixels(lock);
}

}  // namespace

int fx_dissolve(FxRequest* r, int* done)
{
    if (r->state == FXSTATE_SETUP) {
        if (int e = fx_alloc_priv(r, sizeof(DissolveState))) return e;
        auto* s = fx_priv<DissolveState>(r);
        // At least 1, because the step count divides by it.
        r->step_size = std::clamp(fx_speed_value(r->step_size, 2, 8, 4), 1, 8);
        const int32_t w = std::max(r->width, 1), h = std::max(r->height, 1);
        if (int e = bitmap_new_rgb_or_palette(w, h, r->old_palimage != nullptr, &s->work, &s->work_palette)) return e;
        s->mask = new_plane_for_bitmap(r->new_image, w, h, 1, nullptr, 0);
        if (!s->mask) return ERR_ALLOCMASK;
        // Widened before multiplying so that large pictures do not overflow 32 bits.
        const int64_t count = int64_t(w) * h;
        s->ranks = static_cast<uint8_t*>(sys_alloc(size_t(count), 0));
        if (!s->ranks) return ERR_MEM;
        for (int64_t i = 0; i < count; ++i) s->ranks[i] = static_cast<uint8_t>(std::rand() % 255);
        // Rounded up so that the last step reaches 256: a step size of 4 gives 64 steps, and 3
        // gives 86 (86 * 3 = 258).
        r->steps = fx_ceil_div(256, r->step_size);
        return 0;
    }
    auto* s = fx_priv<DissolveState>(r);
    // A seek computes the threshold from the step number, while stepping adds to the previous one
    // and restarts at step 0. With step size 4, the first step therefore draws at 4, but a seek to
    // step 0 draws at 0.
    if (r->state == FXSTATE_SEEK)
        s->threshold = r->step * r->step_size;
    else
        s->threshold = (r->step == 0 ? 0 : s->threshold) + r->step_size;
    if (s->threshold < 256) {
        admit(r, s, s->threshold);
        fx_draw_masked(*r, whole_picture(r, s, s->mask, -1));
    } else {
        if (done) *done = 1;
        // The final frame drops the dissolve mask and uses the new picture's own mask and
        // transparent pen.
        fx_draw_masked(*r, whole_picture(r, s, r->new_mask, r->transparent_pen));
    }
    if (r->state == FXSTATE_STEP) fx_end_step(r);
    return 0;
}

// Frees what setup allocated, then clears the state so that no stale pointers remain in the
// private block.
void fx_dissolve_cleanup(FxRequest* r, int)
{
    auto* s = fx_priv<DissolveState>(r);
    if (!s) return;
    sys_free(s->ranks);
    bitmap_free(s->work);
    plane_free(s->work_palette);
    plane_free(s->mask);
    *s = DissolveState{};
}
