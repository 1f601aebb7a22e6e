// Effects that change colours rather than geometry. CROSSFADE mixes the new picture
// over the old one with a rising level; FADE tints the old picture towards a colour and
// then brings the new picture out of it; BLEND shows the new picture tinted towards
// the colour and back. Each step composes the whole rectangle in a work picture and
// shows it; the current level is published in fade_level.
#include <algorithm>
#include <cstdlib>

#include "base/error_codes.h"
#include "fx/fx_draw.h"
#include "fx/fx_renderers.h"
#include "graphics/bitmap.h"
#include "graphics/bitmap_prims.h"
#include "graphics/image_effects.h"

namespace {

int32_t level_step(int32_t speed, int32_t cap)
{
    int32_t step = speed;
    if (step == FX_SLOWSPEED)
        step = 5;
    else if (step == FX_FASTSPEED)
        step = 20;
    else if (step < 1)
        step = 10;
    return std::min(step, cap);
}

void show_work(FxRequest* r, Bitmap* work)
{
    FxSource s;
    s.image = work;
    fx_draw_source(r, s, 0, 0, 0, 0, r->width, r->height);
}

struct CrossfadeState {
    int32_t level;
    Bitmap* work;
};

struct FadeState {
    Bitmap* fade;
    int32_t position;
    int32_t switched;
};

}  // namespace

int fx_crossfade(FxRequest* r, int* done)
{
    if (r->state == FXSTATE_SETUP) {
        if (int e = fx_alloc_priv(r, sizeof(CrossfadeState))) return e;
        auto* s = fx_priv<CrossfadeState>(r);
        r->step_size = level_step(r->step_size, 120);
        s->work = bitmap_new(std::max(r->width, 1), std::max(r->height, 1), 0, nullptr);
        if (!s->work) return ERR_BITMAP;
        r->steps = fx_ceil_div(255, r->step_size);
        return 0;
    }
    auto* s = fx_priv<CrossfadeState>(r);
    if (r->state == FXSTATE_SEEK)
        s->level = r->step * r->step_size;
    else
        s->level = (r->step == 0 ? 0 : s->level) + r->step_size;
    if (s->level > 254) {
        s->level = 255;
        if (done) *done = 1;
    }
    r->fade_level = r->backward ? 255 - s->level : s->level;
    fx_copy_picture(r, r->new_image, r->new_palimage, r->new_palette, s->work);
    if (s->level != 255 && (r->old_image || r->old_palimage)) {
        ImageMixArgs m{};
        m.target = s->work;
        m.target_depth = 32;
        m.source = r->old_image;
        m.source_palette_image = r->old_image ? nullptr : r->old_palimage;
        m.source_palette = r->new_palette;
        m.width = r->width;
        m.height = r->height;
        m.level = 255 - s->level;
        m.own_palette = 1;
        if (int e = image_mix(m)) return e;
    }
    show_work(r, s->work);
    if (r->state == FXSTATE_STEP) fx_end_step(r);
    return 0;
}

void fx_crossfade_cleanup(FxRequest* r, int)
{
    auto* s = fx_priv<CrossfadeState>(r);
    if (!s) return;
    bitmap_free(s->work);
    s->work = nullptr;
}

int fx_fade_blend(FxRequest* r, int* done)
{
    const bool fade = r->effect == 116;
    if (r->state == FXSTATE_SETUP) {
        if (int e = fx_alloc_priv(r, sizeof(FadeState))) return e;
        auto* s = fx_priv<FadeState>(r);
        r->step_size = level_step(r->step_size, 255);
        if (r->parameter == -1) r->parameter = std::rand() % 16777216;
        s->position = r->step_size;
        const int32_t w = std::max(r->width, 1), h = std::max(r->height, 1);
        s->fade = bitmap_new(w, h, 0, nullptr);
        if (!s->fade) return ERR_BITMAP;
        s->switched = !fade;
        r->steps = fx_count_steps(511 - r->step_size, r->step_size);
        return 0;
    }
    auto* s = fx_priv<FadeState>(r);
    int32_t a = r->state == FXSTATE_SEEK ? r->step * r->step_size : (r->step == 0 ? r->step_size : s->position);
    if (r->state != FXSTATE_STEP || r->step == 0) s->switched = !fade || a >= 256;
    int32_t b = 0;
    if (a <= 510) {
        b = a < 256 ? a : 255 - a % 256;
    } else {
        a = 511;
        if (done) *done = 1;
    }
    // The current source: the old picture for FADE until the middle, else the new one.
    if (s->switched)
        fx_copy_picture(r, r->new_image, r->new_palimage, r->new_palette, s->fade);
    else
        fx_copy_picture(r, r->old_image, r->old_image ? nullptr : r->old_palimage, r->new_palette, s->fade);
    if (b > 0)
        if (int e = image_fill_rect_blend(s->fade, 0, 0, r->width, r->height, 0xFF000000u | uint32_t(r->parameter), b))
            return e;
    r->fade_level = b;
    show_work(r, s->fade);
    if (r->state == FXSTATE_STEP) {
        s->position = a + r->step_size;
        if (s->position >= 256) s->switched = 1;
        fx_end_step(r);
    }
    return 0;
}

void fx_fade_cleanup(FxRequest* r, int)
{
    auto* s = fx_priv<FadeState>(r);
    if (!s) return;
    bitmap_free(s->fade);
    s->fade = nullptr;
}
