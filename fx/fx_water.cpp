// WATER1 to WATER4 and STRUDEL: both pictures rippled in concentric sine waves around
// the centre (WATER, the variants differ in wavelength) or swirled around it (STRUDEL)
// while the new one fades in; the last step shows the plain new picture. Each frame is
// made in a work picture by the ripple and swirl kernels and shown whole.
#include <algorithm>

#include "base/error_codes.h"
#include "core/memory.h"
#include "fx/fx_draw.h"
#include "fx/fx_renderers.h"
#include "graphics/bitmap.h"
#include "graphics/fx_math.h"
#include "graphics/fx_steps.h"

namespace {

// The locks of one frame: the new picture, the old one and the work picture.
class FrameLocks {
public:
    // The new picture is new_image or, without one, new_palimage. The && chain stops at the first
    // failure, which leaves the handles of the locks not yet tried at their initial null.
    explicit FrameLocks(const FxRequest* r, Bitmap* work)
    {
        Bitmap* fresh = r->new_image ? r->new_image : r->new_palimage;
        ok_ = fresh && r->old_image && work && bitmap_lock(fresh, LOCK_READ_ONLY, &new_) &&
              bitmap_lock(r->old_image, LOCK_READ_ONLY, &old_) && bitmap_lock(work, 0, &work_);
        if (!ok_) return;
        // src is the new picture and second the old one, each with its own pixel size and stride.
        // dst is written as 32-bit words, which is why ok() insists on four bytes per pixel.
        pics_.src = new_.pixels;
        pics_.src_bytes = new_.bytes_per_pixel;
        pics_.src_stride = new_.row_length;
        pics_.src_palette = r->new_palette;
        pics_.second = old_.pixels;
        pics_.second_bytes = old_.bytes_per_pixel;
        pics_.second_stride = old_.row_length;
        pics_.dst = reinterpret_cast<uint32_t*>(work_.pixels);
        pics_.dst_stride = work_.row_length;
        pics_.format = work_.pixel_format;
    }
    ~FrameLocks()
    {
        // A lock is released only if its handle is set, in the reverse of the order taken.
        if (work_.handle) bitmap_unlock(&work_);
        if (old_.handle) bitmap_unlock(&old_);
        if (new_.handle) bitmap_unlock(&new_);
    }
    // A copy would unlock the same pictures a second time.
    FrameLocks(const FrameLocks&) = delete;
    FrameLocks& operator=(const FrameLocks&) = delete;
    // The pictures of the frame; false when a lock failed or the work picture is not
    // 32-bit (the step then shows what the work picture holds).
    bool ok() const { return ok_ && work_.bytes_per_pixel == 4; }
    const FxPictures& pictures() const { return pics_; }

private:
    BitmapLock new_{}, old_{}, work_{};
    FxPictures pics_{};
    bool ok_ = false;
};

// frame lives here because a normal step counts on from the one before. The work picture and the
// ripple's distance and sine tables are freed in fx_water_cleanup.
struct WaterState {
    Bitmap* work;
    int32_t frame;
    RippleState ripple;
};

struct StrudelState {
    Bitmap* work;
    // Grows by step_size with each normal step and may pass 720, the end of the run.
    int32_t angle;
    SwirlState swirl;
};

void show(FxRequest* r, Bitmap* work)
{
    // The offsets are zero because the work picture was made at the size of the effect rectangle.
    FxSource s;
    s.image = work;
    fx_draw_source(r, s, 0, 0, 0, 0, r->width, r->height);
}

// One step: the kernel's frame made in the work picture and shown, or on the last step
// the plain new picture.
template <class Kernel>
int kernel_frame(FxRequest* r, Bitmap* work, bool last, int* done, Kernel&& kernel)
{
    if (!last) {
        {
            // The inner block releases the locks before show() draws from the same work picture.
            const FrameLocks locks(r, work);
            if (locks.ok()) kernel(locks.pictures());
        }
        show(r, work);
    } else {
        if (done) *done = 1;
        fx_draw_rect(r, 0, 0, r->width, r->height);
    }
    // A seek draws its frame without ending a step.
    if (r->state == FXSTATE_STEP) fx_end_step(r);
    return 0;
}

// An empty rectangle still gets a bitmap of at least 1 by 1.
Bitmap* new_work(const FxRequest* r) { return bitmap_new(std::max(r->width, 1), std::max(r->height, 1), 0, nullptr); }

}  // namespace

int fx_water(FxRequest* r, int* done)
{
    if (r->state == FXSTATE_SETUP) {
        if (int e = fx_alloc_priv(r, sizeof(WaterState))) return e;
        auto* s = fx_priv<WaterState>(r);
        // step_size changes its meaning here, from a speed to half the number of frames.
        // FX_NORMALSPEED gives 25 and so 50 steps. The clamp to 5..100 also keeps the later
        // division by 2 * half away from zero.
        int32_t half = r->step_size;
        if (half == FX_SLOWSPEED)
            half = 50;
        else if (half == FX_FASTSPEED)
            half = 10;
        else if (half == FX_NORMALSPEED)
            half = 25;
        half = std::clamp(half, 5, 100);
        r->step_size = half;
        static constexpr double kWavelength[4] = {32.0, 64.0, 16.0, 8.0};
        RippleState& k = s->ripple;
        // Effects 134 to 137 pick 32, 64, 16 and 8; the clamp keeps other ids inside the table.
        k.wavelength = kWavelength[std::clamp(r->effect - 134, 0, 3)];
        k.amplitude_per_frame = 0.05;
        k.half = half;
        k.width = r->width;
        k.height = r->height;
        k.centre_x = r->width / 2;
        k.centre_y = r->height / 2;
        k.radius = std::max(r->width / 2, r->height / 2);
        if (k.radius <= 0) k.radius = 1;
        s->work = new_work(r);
        if (!s->work) return ERR_BITMAP;
        // One int32_t for each pixel of the work picture, with the same minimum of 1 per side.
        k.distance =
            static_cast<int32_t*>(sys_alloc(size_t(std::max(r->width, 1)) * size_t(std::max(r->height, 1)) * 4, 0));
        k.sine = static_cast<double*>(sys_alloc(sizeof(double) * FX_SINE_TABLE_SIZE, 0));
        if (!k.distance || !k.sine) return ERR_MEM;
        px_ripple_init(k);
        r->steps = 2 * half;
        return 0;
    }
    auto* s = fx_priv<WaterState>(r);
    const int32_t half = r->step_size;
    // Step 0 always restarts at frame 1, whatever an earlier run left in the state. A seek takes
    // the step number itself as the frame, and later steps go on from there.
    const int32_t k = r->state == FXSTATE_SEEK ? r->step : (r->step == 0 ? 0 : s->frame) + 1;
    s->frame = k;
    const int32_t frame = std::min(k, 2 * half);
    // With half at 25, frame 10 gives 10 * 255 / 50 = 51, and frame 50 gives the full 255.
    r->fade_level = int32_t(int64_t(frame) * 255 / (2 * half));
    return kernel_frame(r, s->work, frame >= 2 * half, done, [&](const FxPictures& pictures) {
        // The pixel pointers hold only while this frame's locks do, so they are set again for each
        // frame.
        s->ripple.pics = pictures;
        px_ripple_frame(s->ripple, frame);
    });
}

void fx_water_cleanup(FxRequest* r, int)
{
    // There is no state if the private block was never allocated. Clearing it afterwards leaves no
    // pointers to freed memory.
    auto* s = fx_priv<WaterState>(r);
    if (!s) return;
    sys_free(s->ripple.distance);
    sys_free(s->ripple.sine);
    bitmap_free(s->work);
    *s = WaterState{};
}

int fx_strudel(FxRequest* r, int* done)
{
    if (r->state == FXSTATE_SETUP) {
        if (int e = fx_alloc_priv(r, sizeof(StrudelState))) return e;
        auto* s = fx_priv<StrudelState>(r);
        int32_t step = r->step_size;
        if (step == FX_SLOWSPEED)
            step = 4;
        else if (step == FX_FASTSPEED)
            step = 16;
        else if (step == FX_NORMALSPEED)
            step = 8;
        r->step_size = std::clamp(step, 2, 16);
        s->swirl.width = r->width;
        s->swirl.height = r->height;
        s->work = new_work(r);
        if (!s->work) return ERR_BITMAP;
        s->swirl.sine = static_cast<double*>(sys_alloc(sizeof(double) * FX_SINE_TABLE_SIZE, 0));
        s->swirl.cosine = static_cast<double*>(sys_alloc(sizeof(double) * FX_SINE_TABLE_SIZE, 0));
        if (!s->swirl.sine || !s->swirl.cosine) return ERR_MEM;
        px_build_sincos_table(s->swirl);
        // FX_NORMALSPEED gives a step of 8 and 90 steps. A step of 7 needs 103, the last reaching
        // 721, which is cut to 720 before it is used for the fade.
        r->steps = fx_ceil_div(720, r->step_size);
        return 0;
    }
    auto* s = fx_priv<StrudelState>(r);
    // A seek computes the angle directly, so it does not depend on the steps before it.
    if (r->state == FXSTATE_SEEK)
        s->angle = r->step * r->step_size;
    else
        s->angle = (r->step == 0 ? 0 : s->angle) + r->step_size;
    const int32_t angle = std::min(s->angle, 720);
    r->fade_level = angle * 255 / 720;
    return kernel_frame(r, s->work, s->angle >= 720, done, [&](const FxPictures& pictures) {
        s->swirl.pics = pictures;
        px_swirl(s->swirl, angle);
    });
}

void fx_strudel_cleanup(FxRequest* r, int)
{
    auto* s = fx_priv<StrudelState>(r);
    if (!s) return;
    sys_free(s->swirl.sine);
    sys_free(s->swirl.cosine);
    bitmap_free(s->work);
    *s = StrudelState{};
}
