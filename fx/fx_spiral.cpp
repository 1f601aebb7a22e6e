// SPIRAL uncovers the new picture block by block along an inward spiral over a grid of
// 7 columns and 6 rows; TURNDOWN* fold the new picture in over the middle like a page,
// squeezing the old picture's half ahead of the fold.
#include <algorithm>
#include <iterator>

#include "fx/fx_draw.h"
#include "fx/fx_renderers.h"

namespace {

struct SpiralState {
    int32_t position;
    int32_t run;
    int32_t bx, by;
    int32_t column_width[7];
    int32_t row_height[6];
    int32_t counting;
};

// One run of the spiral: a column run moves y (blocks cw x S), a row run moves x (blocks
// S x rh).
struct Run {
    bool column;
    int32_t fixed, first, last;
    int direction;  // +1 down or right, -1 up or left
};

Run spiral_run(const FxRequest* r, const SpiralState& s)
{
    const int32_t W = r->width, H = r->height, S = r->step_size;
    const int32_t cw = s.column_width[0], rh = s.row_height[0];
    switch (s.run) {
    case 0: return {true, W - cw, 0, H - 1, 1};
    case 1: return {false, s.by, W - cw - S, 0, -1};
    case 2: return {true, 0, H - rh - S, 0, -1};
    case 3: return {false, 0, cw, W - cw, 1};
    case 4: return {true, s.bx, rh, H - rh, 1};
    case 5: return {false, s.by, W - 2 * cw - S, cw, -1};
    case 6: return {true, s.bx, H - 2 * rh - S, rh, -1};
    case 7: return {false, s.by, 2 * cw, W - 2 * cw, 1};
    case 8: return {true, s.bx, 2 * rh, H - 2 * rh, 1};
    case 9: return {false, s.by, W - 3 * cw - S, 2 * cw, -1};
    case 10: return {true, s.bx, 3 * rh - S, 2 * rh, -1};
    default: return {false, s.by, 3 * cw, W - 3 * cw, 1};
    }
}

// What a finished run leaves for the next one.
void after_run(const FxRequest* r, SpiralState& s)
{
    const int32_t W = r->width, H = r->height, cw = s.column_width[0], rh = s.row_height[0];
    switch (s.run) {
    case 0: s.by = H - rh; break;
    case 3: s.bx = W - 2 * cw; break;
    case 4: s.by = H - 2 * rh; break;
    case 5: s.bx = cw; break;
    case 6: s.by = rh; break;
    case 7: s.bx = W - 3 * cw; break;
    case 8: s.by = 3 * rh; break;
    case 9: s.bx = 2 * cw; break;
    case 10: s.by = 2 * rh; break;
    default: break;
    }
}

void spiral_start(const FxRequest* r, SpiralState& s)
{
    s.position = 0;
    s.run = 0;
    s.by = 0;
    s.bx = r->width - s.column_width[6];
}

// One call of the walk: the block at the position, then the move (or the next run).
int spiral_walk(FxRequest* r, int* done)
{
    auto& s = *fx_priv<SpiralState>(r);
    if (r->step == 0) spiral_start(r, s);
    const Run run = spiral_run(r, s);
    if (!s.counting) {
        const int32_t S = r->step_size;
        if (run.column)
            fx_draw_rect(r, run.fixed, s.position, s.column_width[0], S);
        else
            fx_draw_rect(r, s.position, run.fixed, S, s.row_height[0]);
    }
    if (s.position == run.last) {
        after_run(r, s);
        if (s.run == 11)
            *done = 1;
        else {
            ++s.run;
            s.position = spiral_run(r, s).first;
        }
    } else if (run.direction > 0) {
        s.position = std::min(s.position + r->step_size, run.last);
    } else {
        s.position = std::max(s.position - r->step_size, run.last);
    }
    if (s.counting)
        ++r->step;
    else
        fx_end_step(r);
    return 0;
}

// The pieces of one fold position p.
int turndown_pieces(FxRequest* r, int32_t p)
{
    const bool columns = r->effect >= 130;
    const bool from_end = r->effect == 129 || r->effect == 131;
    const int32_t W = r->width, H = r->height, D = columns ? W : H, across = columns ? H : W;
    const int32_t half = D / 2, rest = D - half, odd = D % 2;
    const int32_t g = p + r->step_size > half ? half : p;
    // Pieces along the folded axis: (source start, source length, destination start,
    // destination length); the other axis is always whole.
    auto piece = [&](const FxSource& src, int32_t s0, int32_t sl, int32_t d0, int32_t dl) {
        FxScaledPiece k;
        if (columns)
            k = {s0, 0, sl, across, d0, 0, std::min(dl, W - d0), across};
        else
            k = {0, s0, across, sl, 0, d0, across, std::min(dl, H - d0)};
        return fx_draw_scaled(r, src, k);
    };
    const FxSource fresh = fx_new_source(r), old = fx_old_source(r);
    if (p <= half) {
        if (!from_end) {
            if (int e = piece(fresh, 0, half, 0, g)) return e;
            if (half - g > 0) return piece(old, 0, half, g, half - g);
        } else {
            if (int e = piece(fresh, half, half, D - g, g)) return e;
            if (half - g > 0) return piece(old, half, half, half, half - g);
        }
        return 0;
    }
    if (!from_end) return piece(fresh, half, rest, half, p - half);
    return piece(fresh, 0, rest, D - p + odd, p - half);
}

}  // namespace

int fx_spiral(FxRequest* r, int* done)
{
    if (r->state != FXSTATE_SETUP) return r->state == FXSTATE_STEP ? spiral_walk(r, done) : 0;
    if (int e = fx_alloc_priv(r, sizeof(SpiralState))) return e;
    auto& s = *fx_priv<SpiralState>(r);
    r->step_size = std::clamp(fx_speed_value(r->step_size, 5, 15, 10), 1, 30);
    std::fill(std::begin(s.column_width), std::end(s.column_width), r->width / 7 + 1);
    std::fill(std::begin(s.row_height), std::end(s.row_height), r->height / 6 + 1);
    // The step count: the walk run without drawing.
    s.counting = 1;
    r->state = FXSTATE_STEP;
    r->step = 0;
    int finished = 0;
    while (!finished) spiral_walk(r, &finished);
    r->steps = r->step;
    r->state = FXSTATE_SETUP;
    r->step = 0;
    s.counting = 0;
    spiral_start(r, s);
    return 0;
}

int fx_turndown(FxRequest* r, int* done)
{
    const int32_t extent = r->effect >= 130 ? r->width : r->height;
    if (r->state == FXSTATE_SETUP) return fx_axis_setup(r, extent);
    const bool seek = r->state == FXSTATE_SEEK;
    int last = 0;
    const int32_t p = fx_axis_progress(r, extent, &last);
    if (seek && p > extent / 2) fx_draw_rect(r, 0, 0, r->width, r->height);
    if (int e = turndown_pieces(r, p)) return e;
    if (last) fx_draw_rect(r, 0, 0, r->width, r->height);
    fx_axis_advance(r);
    if (done && last) *done = 1;
    if (!seek) fx_end_step(r);
    return 0;
}
