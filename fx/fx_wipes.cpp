// Stripes, blinds, quarters, bars and curtains. Coordinates are relative to the effect
// rectangle; "across" and "along" exchange the axes of the H and V forms.
#include <algorithm>
#include <cstdlib>

#include "fx/fx_draw.h"
#include "fx/fx_renderers.h"

namespace {

// Draws a rectangle given along/across the moving axis: with columns the first
// coordinate is x, else y.
void draw_axis(FxRequest* r, bool columns, int32_t along, int32_t across, int32_t along_size, int32_t across_size) {
    if (columns)
        fx_draw_rect(r, along, across, along_size, across_size);
    else
        fx_draw_rect(r, across, along, across_size, along_size);
}

// ---- stripes ----

struct StripesState {
    // size is the thickness of one stripe, position how far the stripes have filled.
    int32_t size;
    int32_t position;
};

int32_t stripe_size(const FxRequest* r, int32_t extent) {
    // A remainder of 1 to 6 gives a fixed power of two, for example 3 gives 8 pixels. Remainder 0
    // takes the size from parameter, where -1 means random.
    if (r->effect % 7 != 0) return 1 << (r->effect % 7);
    int32_t size = r->parameter;
    if (r->parameter == -1) {
        const int r1 = std::rand(), r2 = std::rand();
        // With an extent of 480 and r1 % 8 at 4, q is 80 and the size falls in 0..79. A q of 0
        // must not reach the modulo, hence the fallback to 1.
        const int32_t q = extent / (r1 % 8 + 2);
        size = q > 0 ? r2 % q : 1;
    }
    // The loop in stripes() advances by twice this size, so a size of 0 would never let it end.
    return std::max(size, 1);
}

// vertical: VSTRIPES (stripe columns filling along the height).
int stripes(FxRequest* r, int* done, bool vertical) {
    const int32_t extent = vertical ? r->height : r->width;   // the way the stripes fill
    const int32_t across = vertical ? r->width : r->height;
    if (r->state == FXSTATE_SETUP) {
        if (int e = fx_alloc_priv(r, sizeof(StripesState))) return e;
        fx_priv<StripesState>(r)->size = stripe_size(r, vertical ? r->height : r->width);
        int32_t step = std::max(fx_speed_step(r->step_size, extent, 200, 30, 70), 1);
        // The step stays below the extent where it can, but never drops under 1.
        step = std::max(std::min(step, extent - 1), 1);
        r->step_size = step;
        r->steps = fx_count_steps(extent - step, step);
        return 0;
    }
    auto* s = fx_priv<StripesState>(r);
    const int32_t step = r->step_size;
    if (r->step == 0) s->position = 0;
    // The last band is pulled back to end exactly at the edge. With an extent of 100 and a step of
    // 30 the positions are 0, 30, 60 and then 70 instead of 90, so the last two bands overlap.
    if (s->position >= extent - step) {
        s->position = extent - step;
        *done = 1;
    }
    // Stripes are drawn in pairs: one fills from the start, its neighbour from the far end towards
    // it.
    for (int32_t c = 0; c < across; c += 2 * s->size) {
        draw_axis(r, !vertical, s->position, c, step, s->size);
        draw_axis(r, !vertical, extent - step - s->position, c + s->size, step, s->size);
    }
    s->position += step;
    fx_end_step(r);
    return 0;
}

// ---- blinds ----

struct BlindsState {
    // size is the width of one blind and count the number of whole blinds. position is the far
    // edge of the strip drawn next, not its start.
    int32_t size;
    int32_t count;
    int32_t position;
};

int blinds(FxRequest* r, int* done, bool vertical, int32_t first_id) {
    if (r->state == FXSTATE_SETUP) {
        if (int e = fx_alloc_priv(r, sizeof(BlindsState))) return e;
        auto* s = fx_priv<BlindsState>(r);
        // The five ids from first_id on give blinds of 8, 16, 32, 64 and 128 pixels.
        s->size = 8 << std::clamp(r->effect - first_id, 0, 4);
        s->count = (vertical ? r->width : r->height) / s->size;
        // A step is at most half a blind, so opening one takes at least two steps.
        const int32_t step = std::min(std::max(fx_speed_step(r->step_size, s->size, 20, 3, 8), 1), s->size / 2);
        r->step_size = step;
        r->steps = fx_count_steps(s->size - step, step);
        s->position = step;
        return 0;
    }
    auto* s = fx_priv<BlindsState>(r);
    const int32_t step = r->step_size;
    if (r->step == 0) s->position = step;
    // With a size of 8 and a step of 3 the positions are 3, 6 and then 8 instead of 9, so the last
    // strip overlaps the one before by a pixel.
    if (s->position >= s->size) {
        s->position = s->size;
        *done = 1;
    }
    const int32_t across = vertical ? r->height : r->width;
    // The loop includes count itself to reach the partial blind at the edge: a width of 100 with
    // blinds of 32 has 3 whole ones and a rest that starts at 96.
    for (int32_t i = 0; i <= s->count; ++i)
        draw_axis(r, vertical, i * s->size + s->position - step, 0, step, across);
    s->position += step;
    fx_end_step(r);
    return 0;
}

// ---- quarters ----

struct QuartersState {
    int32_t half_width, odd_width, half_height;
    int32_t position;
};

// ---- bars ----

struct BarsState {
    // Runs from 0 to 23: up to 8 it widens columns, beyond that it deepens rows.
    int32_t counter;
};

// ---- curtains ----

struct CurtainState {
    int32_t first, second;
};

int32_t curtain_step(const FxRequest* r, int32_t size) {
    // This is only the lower bound; the open and close forms each set their own upper limit.
    return std::max(fx_speed_step(r->step_size, size, 320, 60, 140), 1);
}

// Two bands of step + 1 across the moving axis (rows for H curtains, columns for V).
void curtain_bands(FxRequest* r, bool vertical, int32_t a, int32_t b) {
    const int32_t band = r->step_size + 1;
    const int32_t across = vertical ? r->height : r->width;
    draw_axis(r, vertical, a, 0, band, across);
    draw_axis(r, vertical, b, 0, band, across);
}

int open_curtain(FxRequest* r, int* done, bool vertical) {
    const int32_t size = vertical ? r->width : r->height, middle = size / 2;
    if (r->state == FXSTATE_SETUP) {
        if (int e = fx_alloc_priv(r, sizeof(CurtainState))) return e;
        // size / 4 is 0 for very small sizes, but the bands still move because they are step + 1
        // wide.
        const int32_t step = std::min(curtain_step(r, size), size / 4);
        r->step_size = step;
        // The distance second travels from middle - 1 to its last place. Size 100 with step 9
        // leaves 41, so ceil(41 / 10) + 1 = 6 steps.
        const int32_t rest = size - step - middle;
        r->steps = rest > 0 ? fx_ceil_div(rest, step + 1) + 1 : 1;
        return 0;
    }
    auto* s = fx_priv<CurtainState>(r);
    const int32_t step = r->step_size;
    if (r->step == 0) {
        // first is the far edge of the band moving to the start, second the near edge of the band
        // moving to the end. They begin side by side at the middle.
        s->first = middle;
        s->second = middle - 1;
    }
    if (s->second >= size - step - 1) {
        s->second = size - step - 1;
        *done = 1;
    }
    // Keeps the band that moves towards the start from passing 0; its last position covers
    // 0..step.
    if (s->first - step < 0) s->first = step;
    curtain_bands(r, vertical, s->second, s->first - step);
    s->first -= step + 1;
    s->second += step + 1;
    fx_end_step(r);
    return 0;
}

int close_curtain(FxRequest* r, int* done, bool vertical) {
    const int32_t size = vertical ? r->width : r->height, middle = size / 2;
    if (r->state == FXSTATE_SETUP) {
        if (int e = fx_alloc_priv(r, sizeof(CurtainState))) return e;
        int32_t step = curtain_step(r, size);
        if (step > middle) step = 1;
        r->step_size = step;
        // The extra step draws the bands that meet in the middle. With size 101 and step 9, five
        // steps cover 0..49 and 51..100, and the sixth covers 50.
        r->steps = middle > 0 ? fx_ceil_div(middle, step + 1) + 1 : 1;
        return 0;
    }
    auto* s = fx_priv<CurtainState>(r);
    const int32_t step = r->step_size;
    if (r->step == 0) {
        // Here first is the near edge of its band and second the last pixel of the other, hence
        // second - step in the drawing call.
        s->first = 0;
        s->second = size - 1;
    }
    if (s->first >= middle) {
        s->first = middle;
        *done = 1;
    }
    curtain_bands(r, vertical, s->first, s->second - step);
    s->first += step + 1;
    s->second -= step + 1;
    fx_end_step(r);
    return 0;
}

}  // namespace

int fx_hstripes(FxRequest* r, int* done) { return stripes(r, done, false); }
int fx_vstripes(FxRequest* r, int* done) { return stripes(r, done, true); }
// The last argument is the first of the form's five effect ids, from which blinds() derives the
// blind size.
int fx_hblinds(FxRequest* r, int* done) { return blinds(r, done, false, 14); }
int fx_vblinds(FxRequest* r, int* done) { return blinds(r, done, true, 19); }

int fx_quarters(FxRequest* r, int* done) {
    if (r->state == FXSTATE_SETUP) {
        if (int e = fx_alloc_priv(r, sizeof(QuartersState))) return e;
        auto* s = fx_priv<QuartersState>(r);
        s->half_width = r->width / 2;
        s->odd_width = r->width % 2;
        s->half_height = r->height / 2;
        const int32_t step = std::min(std::max(fx_speed_step(r->step_size, r->width, 200, 30, 70), 1), r->height / 4);
        r->step_size = step;
        // This is the last position that the steps aim for. Height 100 with step 9 leaves 40,
        // which gives ceil(40 / 10) + 1 = 5 steps at 0, 10, 20, 30 and 40.
        const int32_t rest = r->height - s->half_height - step - 1;
        r->steps = rest > 0 ? fx_ceil_div(rest, step + 1) + 1 : 1;
        return 0;
    }
    auto* s = fx_priv<QuartersState>(r);
    const int32_t step = r->step_size, band = step + 1, hw = s->half_width, hh = s->half_height;
    // The lowest band then ends on the bottom row. With an odd height both pieces of a side cover
    // the middle row.
    const int32_t last = r->height - hh - step - 1;
    if (r->step == 0) s->position = 0;
    if (s->position >= last) {
        s->position = last;
        *done = 1;
    }
    const int32_t p = s->position;
    // The two left quarters fill downwards, each from its own top.
    fx_draw_rect(r, 0, p, hw, band);
    fx_draw_rect(r, 0, hh + p, hw, band);
    // The right half, and with an odd width its last column too.
    const int32_t right_width = hw + s->odd_width;
    // The two right quarters mirror the left ones and fill upwards from their bottoms, so both
    // sides finish in the same step.
    fx_draw_rect(r, hw, r->height - hh - step - p - 1, right_width, band);
    fx_draw_rect(r, hw, r->height - step - p - 1, right_width, band);
    s->position += band;
    fx_end_step(r);
    return 0;
}

int fx_bars(FxRequest* r, int* done) {
    if (r->state == FXSTATE_SETUP) {
        if (int e = fx_alloc_priv(r, sizeof(BarsState))) return e;
        int32_t step = r->step_size;
        if (step == FX_FASTSPEED) step = 2;
        else if (step < 1) step = 1;
        step = std::min(step, 8);
        r->step_size = step;
        // With step 1 the counter runs 0, 2 ... 22 and then 23, which is 13 steps, as ceil(23 / 2)
        // + 1 gives.
        r->steps = fx_ceil_div(23, step + 1) + 1;
        return 0;
    }
    auto* s = fx_priv<BarsState>(r);
    if (r->step == 0) s->counter = 0;
    if (s->counter > 22) {
        s->counter = 23;
        *done = 1;
    }
    const int32_t c = s->counter;
    // The columns grow from 1 to at most 9 of every 16 pixels. The strip left over on the right is
    // drawn whole each time.
    if (c <= 8) {
        const int32_t columns = r->width / 16;
        for (int32_t i = 0; i < columns; ++i) fx_draw_rect(r, 16 * i, 0, c + 1, r->height);
        fx_draw_rect(r, 16 * columns, 0, r->width % 16, r->height);
    } else {
        const int32_t bands = r->height / 16;
        // Rows take over at a height of 2 and reach 16 at counter 23, when neighbouring bands
        // touch and cover the gaps between the columns.
        for (int32_t i = 0; i < bands; ++i) fx_draw_rect(r, 0, 16 * i, r->width, c - 7);
        fx_draw_rect(r, 0, 16 * bands, r->width, r->height % 16);
    }
    s->counter += r->step_size + 1;
    fx_end_step(r);
    return 0;
}

int fx_vopencurtain(FxRequest* r, int* done) { return open_curtain(r, done, true); }
int fx_vclosecurtain(FxRequest* r, int* done) { return close_curtain(r, done, true); }
int fx_hopencurtain(FxRequest* r, int* done) { return open_curtain(r, done, false); }
int fx_hclosecurtain(FxRequest* r, int* done) { return close_curtain(r, done, false); }
