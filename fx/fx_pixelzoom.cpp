// PIXELZOOM1 and PIXELZOOM2: the picture shown in coarse square blocks that get finer
// step by step until the new picture is sharp. PIXELZOOM1 starts on the new picture in
// blocks of 24; PIXELZOOM2 first coarsens the old picture up to blocks of 24, then
// refines the new one. The step counts are fixed whatever the speed.
#include <algorithm>

#include "base/error_codes.h"
#include "fx/fx_draw.h"
#include "fx/fx_renderers.h"
#include "graphics/bitmap.h"
#include "graphics/fx_steps.h"

namespace {

struct PixelZoomState {
    Bitmap* work;
    int32_t frame;
};

// The work picture as the picture in blocks of `block`: copied, then every block filled
// from its top-left pixel in place. A failed lock leaves the plain copy.
void pixelate_into(const FxRequest* r, Bitmap* picture, Bitmap* palimage, Bitmap* work, int32_t block)
{
    fx_copy_picture(r, picture, picture ? nullptr : palimage, r->new_palette, work);
    if (block <= 1) return;
    BitmapLock l{};
    if (!bitmap_lock(work, 0, &l)) return;
    PixelateJob job{};
    job.src = l.pixels;
    job.dst = l.pixels;
    job.src_bytes = 4;
    job.src_stride = job.dst_stride = l.row_length;
    job.width = r->width;
    job.height = r->height;
    job.block = block;
    job.format = l.pixel_format;
    job.pen = -1;
    px_pixelate(job);
    bitmap_unlock(&l);
}

}  // namespace

int fx_pixelzoom(FxRequest* r, int* done)
{
    const bool two = r->effect == 133;
    if (r->state == FXSTATE_SETUP) {
        if (int e = fx_alloc_priv(r, sizeof(PixelZoomState))) return e;
        auto* s = fx_priv<PixelZoomState>(r);
        s->work = bitmap_new(std::max(r->width, 1), std::max(r->height, 1), 0, nullptr);
        if (!s->work) return ERR_BITMAP;
        r->steps = two ? 49 : 25;
        return 0;
    }
    auto* s = fx_priv<PixelZoomState>(r);
    const int32_t k = r->state == FXSTATE_SEEK ? r->step : (r->step == 0 ? 0 : s->frame) + 1;
    s->frame = k;
    const bool ended = two ? k > 48 : k >= 25;
    if (ended && done) *done = 1;
    if (r->backward && k >= 25) {
        // Run backwards the old picture is what remains.
        FxSource old = fx_old_source(r);
        fx_draw_source(r, old, 0, 0, 0, 0, r->width, r->height);
    } else if (!ended || r->state == FXSTATE_SEEK) {
        // A seek to the last step has no earlier step's work picture: it shows the plain
        // new picture (block size 1), as the last step does.
        const bool old_phase = two && k < 24 && !r->backward;
        const int32_t z = r->backward ? k : !two ? 24 - k : old_phase ? k : 48 - k;
        if (old_phase)
            pixelate_into(r, r->old_image, r->old_palimage, s->work, z + 1);
        else
            pixelate_into(r, r->new_image, r->new_palimage, s->work, z + 1);
    }
    if (!(r->backward && k >= 25)) {
        FxSource work;
        work.image = s->work;
        fx_draw_source(r, work, 0, 0, 0, 0, r->width, r->height);
    }
    if (r->state == FXSTATE_STEP) fx_end_step(r);
    return 0;
}

void fx_pixelzoom_cleanup(FxRequest* r, int)
{
    auto* s = fx_priv<PixelZoomState>(r);
    if (!s) return;
    bitmap_free(s->work);
    s->work = nullptr;
}
