// ROLLTOP, ROLLLEFT, WALLPAPERTOP and WALLPAPERLEFT: the new picture unrolls over the
// old one from the top edge down or from the left edge to the right. A band of lines at
// the moving edge shows the picture wrapped around a cylinder (a twelfth of the picture
// for the rolls, half of it for the wallpapers); behind the band the picture lies flat,
// ahead of it the old picture is untouched. The band comes from the roll kernel over a
// table of angles falling from pi towards 0.
#include <algorithm>
#include <cmath>

#include "base/error_codes.h"
#include "core/memory.h"
#include "fx/fx_draw.h"
#include "fx/fx_masked.h"
#include "fx/fx_renderers.h"
#include "graphics/bitmap.h"
#include "graphics/fx_steps.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

struct RollState {
    Bitmap* band;        // set A: the band lines at their places
    Bitmap* band_mask;   // its visibility, for pictures with a mask or a pen
    Bitmap* band_alpha;  // its alpha, for pictures with an alpha plane
    Bitmap* work;        // set B: masked rectangles are composed here
    Bitmap* work_palette;
    double* angles;
    int32_t n;
    int32_t extent;      // M: the picture's height (TOP) or width (LEFT)
    int32_t flat_end;    // the first line not drawn flat yet
};

bool columns(const FxRequest* r) { return r->effect == 85 || r->effect == 87; }

// The band of position m into set A: lines written and the first of them.
void roll_band(const FxRequest* r, RollState* s, int32_t m, int32_t* written, int32_t* first)
{
    *written = 0;
    *first = FX_ROLL_NONE;
    RollJob job{};
    BitmapLock src{}, dst{};
    void* mask_in = nullptr;
    void* mask_out = nullptr;
    void* alpha_in = nullptr;
    void* alpha_out = nullptr;
    void* pal_lock = nullptr;
    uint8_t* p = nullptr;
    int32_t row = 0;
    bool ok = bitmap_lock(s->band, 0, &dst) != 0;
    if (ok && r->new_image) {
        ok = bitmap_lock(r->new_image, LOCK_READ_ONLY, &src) != 0;
        job.src = src.pixels;
        job.src_stride = src.row_length;
        job.src_bytes = 4;
    } else if (ok && r->new_palimage) {
        pal_lock = bitmap_lock_pixels(r->new_palimage, &p, &row, 0);
        ok = pal_lock != nullptr;
        job.src = p;
        job.src_stride = row;
        job.src_bytes = 1;
        job.palette = r->new_palette;
        job.pen = r->transparent_pen;
    } else {
        ok = false;
    }
    if (ok) {
        job.dst = dst.pixels;
        job.dst_stride = dst.row_length;
        job.dst_bytes = 4;
        job.format = dst.pixel_format;
        if (job.src_bytes == 4) job.pen = -1;
        if (r->new_mask && job.src_bytes == 4 && (mask_in = bitmap_lock_pixels(r->new_mask, &p, &row, 0))) {
            job.src_mask = p;
            job.src_mask_stride = row;
        } else if (r->new_alpha && job.src_bytes == 4 && (alpha_in = bitmap_lock_pixels(r->new_alpha, &p, &row, 0))) {
            job.src_alpha = p;
            job.src_alpha_stride = row;
        }
        if (s->band_mask && (mask_out = bitmap_lock_pixels(s->band_mask, &p, &row, 1))) {
            job.dst_mask = p;
            job.dst_mask_stride = row;
        }
        if (s->band_alpha && (alpha_out = bitmap_lock_pixels(s->band_alpha, &p, &row, 1))) {
            job.dst_alpha = p;
            job.dst_alpha_stride = row;
        }
        job.phase = s->angles;
        job.columns = columns(r);
        job.across = s->extent;
        job.along = columns(r) ? r->height : r->width;
        job.strip_count = s->n;
        job.front = m;
        px_roll_step(job);
        *written = job.drawn;
        *first = job.first_index;
    }
    for (void* l : {mask_in, mask_out, alpha_in, alpha_out, pal_lock})
        if (l) bitmap_unlock_pixels(l);
    if (src.handle) bitmap_unlock(&src);
    if (dst.handle) bitmap_unlock(&dst);
}

// Lines a .. b - 1 as a rectangle of the effect.
void line_rect(const FxRequest* r, int32_t a, int32_t b, int32_t* x, int32_t* y, int32_t* w, int32_t* h)
{
    if (columns(r)) {
        *x = a, *y = 0, *w = b - a, *h = r->height;
    } else {
        *x = 0, *y = a, *w = r->width, *h = b - a;
    }
}

FxMaskedDraw masked_lines(const FxRequest* r, RollState* s, int32_t a, int32_t b)
{
    FxMaskedDraw d = fx_masked_new_picture(*r, s->work, s->work_palette);
    line_rect(r, a, b, &d.sx, &d.sy, &d.width, &d.height);
    d.dx = r->x + d.sx;
    d.dy = r->y + d.sy;
    return d;
}

// Lines a .. b - 1 of the new picture at their own place.
void flat(FxRequest* r, RollState* s, int32_t a, int32_t b)
{
    a = std::max(a, 0);
    b = std::min(b, s->extent);
    if (a >= b) return;
    if (fx_new_transparent(r)) {
        fx_draw_masked(*r, masked_lines(r, s, a, b));
        return;
    }
    int32_t x, y, w, h;
    line_rect(r, a, b, &x, &y, &w, &h);
    FxSource src = fx_new_source(r);
    fx_draw_source(r, src, x, y, x, y, w, h);
}

// The band lines a .. b - 1 from set A; a transparent picture shows its own lines under
// the band's transparent parts and the old picture under both.
void band(FxRequest* r, RollState* s, int32_t a, int32_t b)
{
    if (a >= b) return;
    if (fx_new_transparent(r)) {
        FxMaskedDraw d = masked_lines(r, s, a, b);
        d.over = s->band;
        d.over_mask = s->band_mask;
        d.over_alpha = s->band_alpha;
        d.over_sx = d.sx;
        d.over_sy = d.sy;
        fx_draw_masked(*r, d);
        return;
    }
    int32_t x, y, w, h;
    line_rect(r, a, b, &x, &y, &w, &h);
    FxSource src;
    src.image = s->band;
    fx_draw_source(r, src, x, y, x, y, w, h);
}

}  // namespace

int fx_roll_wallpaper(FxRequest* r, int* done)
{
    const bool left = columns(r);
    if (r->state == FXSTATE_SETUP) {
        if (int e = fx_alloc_priv(r, sizeof(RollState))) return e;
        auto* s = fx_priv<RollState>(r);
        const int32_t t = r->effect == 87 ? r->width / 2 : r->effect == 86 ? r->height / 2
                          : left             ? r->width / 12
                                             : r->height / 12;
        s->n = std::max(t, 20);
        const int32_t speed = r->step_size;
        const bool constant = speed == FX_SLOWSPEED || speed == FX_FASTSPEED || speed == FX_NORMALSPEED;
        const int32_t step = constant ? fx_speed_value(speed, 1, 5, 2) : std::clamp(speed / 5, 1, 8);
        r->step_size = step;
        const int32_t w = std::max(r->width, 1), h = std::max(r->height, 1);
        s->band = bitmap_new(w, h, 0, nullptr);
        if (!s->band) return ERR_BITMAP;
        if (int e = bitmap_new_rgb_or_palette(w, h, 0, &s->work, &s->work_palette)) return e;
        if (r->new_mask || (r->new_palimage && r->transparent_pen != -1)) {
            s->band_mask = new_plane_for_bitmap(s->band, w, h, 1, nullptr, 0);
            if (!s->band_mask) return ERR_ALLOCMASK;
        }
        if (r->new_alpha) {
            s->band_alpha = plane_new(w, h, 1, nullptr, 0);
            if (!s->band_alpha) return ERR_ALLOCALPHA;
        }
        s->extent = left ? r->width : r->height;
        s->angles = static_cast<double*>(sys_alloc(sizeof(double) * size_t(s->n), 0));
        if (!s->angles) return ERR_MEM;
        double u = 1.0;
        for (int32_t i = 0; i < s->n; ++i, u -= 2.0 / s->n) s->angles[i] = std::asin(std::clamp(u, -1.0, 1.0)) + kPi / 2;
        r->steps = std::max(fx_ceil_div(s->extent, step), 1);
        return 0;
    }
    auto* s = fx_priv<RollState>(r);
    const int32_t M = s->extent, S = r->step_size;
    const bool seek = r->state == FXSTATE_SEEK;
    const int32_t m = seek ? r->step * S : (r->step + 1) * S;
    if (!seek && r->step == 0) {
        s->flat_end = 0;
    }
    if (m < M) {
        int32_t w = 0, first = FX_ROLL_NONE;
        roll_band(r, s, m, &w, &first);
        if (w > 0) {
            // What the band has left since the last step lies flat; that is from the
            // first line while no band has started at line 0 yet.
            flat(r, s, seek ? 0 : s->flat_end, first);
            band(r, s, first, first + w);
            s->flat_end = first;
        } else {
            if (seek) {
                flat(r, s, 0, m);
                s->flat_end = std::min(m, M);
            } else if (s->flat_end < M) {
                flat(r, s, s->flat_end, m + 1);
                s->flat_end = m;
            }
        }
    } else {
        flat(r, s, seek || r->step == 0 ? 0 : s->flat_end, M);
        if (done) *done = 1;
    }
    if (!seek) fx_end_step(r);
    return 0;
}

void fx_roll_cleanup(FxRequest* r, int)
{
    auto* s = fx_priv<RollState>(r);
    if (!s) return;
    bitmap_free(s->band);
    plane_free(s->band_mask);
    plane_free(s->band_alpha);
    bitmap_free(s->work);
    plane_free(s->work_palette);
    sys_free(s->angles);
    *s = RollState{};
}
