// Growing pieces of the new picture at their own places: HSPLIT and VSPLIT open each
// half from its quarter line, QUADRECT grows rectangles in two pairs of opposite
// quarters, SWISS grows four rectangles from the corners.
#include <algorithm>

#include "fx/fx_draw.h"
#include "fx/fx_renderers.h"

namespace {

// Each renderer uncovers the new picture by drawing only the area gained since the previous step,
// so what earlier steps drew has to stay on screen. The setup call allocates the effect's own
// state, fixes the step size and derives the step count from it. Later calls reset the state at
// step 0 and then build on the sizes or edges left by the call before, so steps must run in order.
// The last step sets *done and draws the whole picture, which covers any lines the pieces missed
// through rounding.
struct Shape {
    int32_t longer;
    double ratio;
    bool wide;
};

Shape shape_of(const FxRequest* r)
{
    const int32_t l = std::max(r->width, r->height), m = std::min(r->width, r->height);
    return {l, l > 0 ? double(m) / double(l) : 0.0, r->width >= r->height};
}

// The rectangle of an extent along the longer side (the other side at least 1).
void rect_of(const Shape& s, int32_t extent, int32_t* w, int32_t* h)
{
    // The added 1 makes the shorter side slightly larger than its exact share: on a 400 x 200
    // picture an extent of 100 gives 51, not 50.
    const int32_t shorter = std::max(static_cast<int32_t>(double(extent) * s.ratio + 1.0), 1);
    *w = s.wide ? extent : shorter;
    *h = s.wide ? shorter : extent;
}

int split_setup(FxRequest* r, size_t bytes)
{
    if (int e = fx_alloc_priv(r, bytes)) return e;
    // The lower bound of 1 keeps the sizes growing and the divisor of the callers' step counts
    // above zero.
    r->step_size = std::clamp(fx_speed_step(r->step_size, shape_of(r).longer, 240, 60, 120), 1, 30);
    return 0;
}

struct SplitState {
    int32_t out_edge, in_edge;
};

struct QuadRectState {
    int32_t prev_w, prev_h;
    // size grows over the whole run; base is its value when the second pair began, so size - base
    // is the current pair's extent.
    int32_t size, base;
    int32_t switched;
    int32_t phase;
};

struct SwissState {
    int32_t size;
    int32_t prev_w, prev_h;
};

void whole_picture(FxRequest* r) { fx_draw_rect(r, 0, 0, r->width, r->height); }

}  // namespace

int fx_split(FxRequest* r, int* done)
{
    const bool columns = r->effect == 108;
    const int32_t extent = columns ? r->width : r->height, across = columns ? r->height : r->width;
    const int32_t quarter = extent / 4, second = extent - extent / 2;
    if (r->state == FXSTATE_SETUP) {
        if (int e = split_setup(r, sizeof(SplitState))) return e;
        const int32_t step = r->step_size;
        // The extra step counts the strip on the quarter line itself: extent 400 with step 10
        // takes 11 steps, with the outer edge going from 100 to 0.
        r->steps = quarter + step > 0 ? fx_ceil_div(quarter + step, step) : 1;
        return 0;
    }
    auto* s = fx_priv<SplitState>(r);
    const int32_t step = r->step_size;
    if (r->step == 0) {
        // One step off on both sides, because the move below runs before the first draw and brings
        // both edges to the quarter line.
        s->out_edge = quarter + step;
        s->in_edge = quarter - step;
    }
    s->out_edge -= step;
    s->in_edge += step;
    bool last = false;
    if (s->out_edge <= 0) {
        s->out_edge = 0;
        *done = 1;
        last = true;
    }
    // Copies, since the loop shifts them by the second half's offset while the stored edges must
    // stay in the first half.
    int32_t o = s->out_edge, t = s->in_edge;
    if (s->in_edge > extent / 2) s->in_edge = extent / 2;
    for (int half = 0; half < 2; ++half) {
        for (int32_t at : {o, t}) {
            if (columns)
                fx_draw_rect(r, at, 0, step, across);
            else
                fx_draw_rect(r, 0, at, across, step);
        }
        o += second;
        t += second;
    }
    if (last) whole_picture(r);
    fx_end_step(r);
    return 0;
}

int fx_quadrect(FxRequest* r, int* done)
{
    const Shape shape = shape_of(r);
    if (r->state == FXSTATE_SETUP) {
        if (int e = split_setup(r, sizeof(QuadRectState))) return e;
        r->steps = shape.longer >= 1 ? fx_ceil_div(shape.longer, r->step_size) : 1;
        return 0;
    }
    auto* s = fx_priv<QuadRectState>(r);
    if (r->step == 0) *s = QuadRectState{};
    s->size += r->step_size;
    int32_t w = 0, h = 0;
    rect_of(shape, s->size - s->base, &w, &h);
    const int32_t qw = r->width / 2, qh = r->height / 2;
    // Cuts the rectangle to its quarter, including the extra line from rect_of: 200 x 101 becomes
    // 200 x 100.
    if (w >= qw) {
        w = qw;
        h = qh;
    }
    int32_t cx = (qw - w) / 2 + (s->phase ? qw : 0), cy = (qh - h) / 2;
    // Ring thickness per side, plus 1 so that halving an odd difference leaves no gap: growing
    // from 20 to 40 wide gives strips of 11.
    const int32_t bw = (w - s->prev_w) / 2 + 1, bh = (h - s->prev_h) / 2 + 1;
    for (int quarter = 0; quarter < 2; ++quarter) {
        fx_draw_rect(r, cx, cy, bw, h);
        fx_draw_rect(r, cx + bw, cy, s->prev_w, bh);
        fx_draw_rect(r, cx + w - bw, cy, bw, h);
        fx_draw_rect(r, cx + bw, cy + h - bh, s->prev_w, bh);
        const int32_t half_w = r->width - qw;
        cx += s->phase ? -half_w : half_w;
        cy += r->height - qh;
    }
    // The end comes first: on a picture of a step or two the second phase would start
    // after the last of the declared steps.
    if (s->size >= shape.longer) {
        *done = 1;
        whole_picture(r);
    } else if (s->size >= shape.longer / 2 && !s->switched) {
        // The second pair starts again from nothing: with a longer side of 400 and step 10, base
        // becomes 200 and the next extent is 10.
        s->base = s->size;
        s->switched = 1;
        s->prev_w = s->prev_h = 0;
        s->phase = 1;
    } else {
        s->prev_w = w;
        s->prev_h = h;
    }
    fx_end_step(r);
    return 0;
}

int fx_swiss(FxRequest* r, int* done)
{
    const Shape shape = shape_of(r);
    if (r->state == FXSTATE_SETUP) {
        if (int e = split_setup(r, sizeof(SwissState))) return e;
        const int32_t half = shape.longer / 2;
        r->steps = half >= 1 ? fx_ceil_div(half, r->step_size) : 1;
        return 0;
    }
    auto* s = fx_priv<SwissState>(r);
    if (r->step == 0) *s = SwissState{};
    s->size += r->step_size;
    int32_t w = 0, h = 0;
    rect_of(shape, s->size, &w, &h);
    if (s->size < shape.longer / 2) {
        // Each corner gains an L of two strips around its previous rectangle; at step 0 that is
        // empty, so the strips cover the full first rectangle.
        const int32_t pw = s->prev_w, ph = s->prev_h, dw = w - pw, dh = h - ph, W = r->width, H = r->height;
        fx_draw_rect(r, pw, 0, dw, h);  // top left
        fx_draw_rect(r, 0, ph, w, dh);
        fx_draw_rect(r, 0, H - h, w, dh);  // bottom left
        fx_draw_rect(r, pw, H - ph, dw, ph);
        fx_draw_rect(r, W - w, H - h, w, dh);  // bottom right
        fx_draw_rect(r, W - w, H - ph, dw, ph);
        fx_draw_rect(r, W - w, 0, dw, h);  // top right
        fx_draw_rect(r, W - w, ph, w, dh);
    } else {
        *done = 1;
        whole_picture(r);
    }
    s->prev_w = w;
    s->prev_h = h;
    fx_end_step(r);
    return 0;
}
