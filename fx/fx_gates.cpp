// The gates: the old picture split along its middle line, its halves moving apart to
// uncover the new one (opening), or the new picture's halves coming in from the edges
// over the old one until they meet (closing). HOPENGATE and HCLOSEGATE split rows,
// VOPENGATE and VCLOSEGATE columns. The pictures fill the display from its top-left
// corner.
#include <algorithm>

#include "fx/fx_draw.h"
#include "fx/fx_renderers.h"

namespace {

enum : int32_t { kHOpenGate = 74, kHCloseGate = 75, kVOpenGate = 76, kVCloseGate = 77 };

struct GateState {
    int32_t near_edge;  // just past the piece of the half nearer to the origin
    int32_t far_edge;   // the first line of the other half's piece
};

bool splits_rows(int32_t e) { return e == kHOpenGate || e == kHCloseGate; }

// Draws the lines [from, from + count) of a picture at line `at`, across the whole
// other extent.
void draw_band(FxRequest* r, const FxSource& s, int32_t from, int32_t at, int32_t count)
{
    if (count <= 0) return;
    if (splits_rows(r->effect))
        fx_draw_source(r, s, 0, from, 0, at, r->width, count);
    else
        fx_draw_source(r, s, from, 0, at, 0, count, r->height);
}

// The edges of an opening gate for step n.
void gate_step_size(FxRequest* r, int32_t extent, int32_t n)
{
    auto* g = fx_priv<GateState>(r);
    const int64_t moved = int64_t(n) * r->step_size;
    g->near_edge = fx_add_clamped(extent - extent / 2, -moved);
    g->far_edge = fx_add_clamped(extent / 2, moved);
}

int gate_setup(FxRequest* r, int32_t D, bool opening)
{
    if (int e = fx_alloc_priv(r, sizeof(GateState))) return e;
    const int32_t S = std::max(fx_speed_step(r->step_size, D, 200, 30, 80), 1);
    r->step_size = S;
    auto* g = fx_priv<GateState>(r);
    if (opening) {
        gate_step_size(r, D, 1);
        r->steps = fx_count_steps((D - D / 2) - S, S);
    } else {
        g->near_edge = S;
        g->far_edge = D - S;
        r->steps = fx_count_steps(D / 2 - S, S);
    }
    return 0;
}

int open_gate(FxRequest* r, int* done)
{
    const int32_t D = splits_rows(r->effect) ? r->height : r->width;
    if (r->state == FXSTATE_SETUP) return gate_setup(r, D, true);
    auto* g = fx_priv<GateState>(r);
    const int32_t S = r->step_size, h = D / 2;
    const bool seek = r->state == FXSTATE_SEEK;
    if (seek) gate_step_size(r, D, r->step);
    if (g->far_edge >= D || g->near_edge <= 0) {
        g->far_edge = D;
        g->near_edge = 0;
        if (done) *done = 1;
    }
    const FxSource fresh = fx_opaque(fx_new_source(r)), old = fx_opaque(fx_old_source(r));
    // A seek draws the whole gap; a step only the two strips it uncovers.
    if (seek) draw_band(r, fresh, g->near_edge, g->near_edge, g->far_edge + 1 - g->near_edge);
    draw_band(r, old, 0, g->near_edge - h, h);
    if (!seek) {
        draw_band(r, fresh, g->near_edge, g->near_edge, S);
        draw_band(r, fresh, g->far_edge - S, g->far_edge - S, S);
    }
    draw_band(r, old, h, g->far_edge, D - h);
    g->near_edge = fx_add_clamped(g->near_edge, -int64_t(S));
    g->far_edge = fx_add_clamped(g->far_edge, S);
    if (r->state == FXSTATE_STEP) fx_end_step(r);
    return 0;
}

int close_gate(FxRequest* r, int* done)
{
    const int32_t D = splits_rows(r->effect) ? r->height : r->width;
    if (r->state == FXSTATE_SETUP) return gate_setup(r, D, false);
    auto* g = fx_priv<GateState>(r);
    const int32_t S = r->step_size, h = D / 2;
    const FxSource fresh = fx_opaque(fx_new_source(r)), old = fx_opaque(fx_old_source(r));
    if (r->state == FXSTATE_SEEK) {
        draw_band(r, old, 0, 0, D);
        g->near_edge = fx_add_clamped(0, int64_t(r->step) * S);
        g->far_edge = fx_add_clamped(D, -int64_t(r->step) * S);
    }
    if (g->far_edge <= D - h || g->near_edge >= h) {
        g->far_edge = D - h;
        g->near_edge = h;
    }
    if (g->far_edge == D - h && g->near_edge == h) {
        if (done) *done = 1;
        draw_band(r, fresh, 0, 0, D);
    } else {
        draw_band(r, fresh, 0, g->near_edge - h, h);
        draw_band(r, fresh, h, g->far_edge, D - h);
    }
    g->near_edge = fx_add_clamped(g->near_edge, S);
    g->far_edge = fx_add_clamped(g->far_edge, -int64_t(S));
    if (r->state == FXSTATE_STEP) fx_end_step(r);
    return 0;
}

}  // namespace

int fx_hopengate(FxRequest* r, int* done) { return open_gate(r, done); }
int fx_vopengate(FxRequest* r, int* done) { return open_gate(r, done); }
int fx_hclosegate(FxRequest* r, int* done) { return close_gate(r, done); }
int fx_vclosegate(FxRequest* r, int* done) { return close_gate(r, done); }
