// Lines and reveals: the new picture uncovered line by line or band by band at its own
// place. D is the extent across the lines (the width for column effects).
#include <algorithm>

#include "fx/fx_draw.h"
#include "fx/fx_renderers.h"

namespace {

struct LinesState {
    int32_t back;  // the line moving back towards 0 (the two-line effects)
    int32_t fore;  // twice the lines drawn (one-line effects), or the next even line
};

struct RevealState {
    // The next band's lowest index on a forward run and its highest on a backward one.
    int32_t edge;
};

int32_t extent(const FxRequest* r, bool columns) { return columns ? r->width : r->height; }

// The band [a, b) of columns or rows.
void band(FxRequest* r, bool columns, int32_t a, int32_t b) {
    if (columns)
        fx_draw_rect(r, a, 0, b - a, r->height);
    else
        fx_draw_rect(r, 0, a, r->width, b - a);
}

int one_line(FxRequest* r, int* done, bool columns) {
    const int32_t d = extent(r, columns);
    if (r->state == FXSTATE_SETUP) {
        if (int e = fx_alloc_priv(r, sizeof(LinesState))) return e;
        // fore climbs by 2 from 0 to 2 * d inclusive, which is d + 1 steps; an empty extent still
        // takes one.
        r->steps = d > 0 ? d + 1 : 1;
        return 0;
    }
    auto* s = fx_priv<LinesState>(r);
    if (r->step == 0) s->fore = 0;
    if (s->fore == 2 * d) *done = 1;
    int32_t line = s->fore;
    // On the way back 2 * d - fore is even because fore is, so it is raised to the odd line above:
    // with d = 6, fore = 8 gives 4 and draws 5.
    if (s->fore >= d) {
        line = 2 * d - s->fore;
        if (line % 2 == 0) ++line;
    }
    // The turn can overshoot the last line: d = 5 with fore = 6 gives 5, pulled back to 4.
    line = std::max(std::min(line, d - 1), 0);
    band(r, columns, line, line + 1);
    s->fore += 2;
    fx_end_step(r);
    return 0;
}

int two_lines(FxRequest* r, int* done, bool columns) {
    const int32_t d = extent(r, columns);
    // The highest odd index, so the returning line covers the odd lines while the other covers the
    // even ones.
    const int32_t first_back = d % 2 == 0 ? d - 1 : d - 2;
    if (r->state == FXSTATE_SETUP) {
        if (int e = fx_alloc_priv(r, sizeof(LinesState))) return e;
        fx_priv<LinesState>(r)->back = first_back;
        r->steps = d > 0 ? fx_ceil_div(d, 2) + 1 : 1;
        return 0;
    }
    auto* s = fx_priv<LinesState>(r);
    if (r->step == 0) {
        s->back = first_back;
        s->fore = 0;
    }
    // Tested before the clamp below, which would hold fore at d - 1 and keep the run from ending.
    if (s->fore >= d) *done = 1;
    s->back = std::max(s->back, 0);
    s->fore = std::min(s->fore, d - 1);
    band(r, columns, s->fore, s->fore + 1);
    band(r, columns, s->back, s->back + 1);
    s->fore += 2;
    s->back -= 2;
    fx_end_step(r);
    return 0;
}

// forward: the band moves from index 0 up (REVEALLEFT, REVEALTOP).
int reveal(FxRequest* r, int* done, bool columns, bool forward) {
    const int32_t d = extent(r, columns);
    if (r->state == FXSTATE_SETUP) {
        if (int e = fx_alloc_priv(r, sizeof(RevealState))) return e;
        int32_t step = std::max(fx_speed_step(r->step_size, d, 200, 30, 70), 1);
        if (step > d / 2) step = columns ? 1 : d / 2;
        r->step_size = step;
        if (!forward) fx_priv<RevealState>(r)->edge = d - 1;
        // A band covers step + 1 lines: d = 100 with step 9 starts bands at 0, 10, up to 90, so 90
        // / 10 + 1 = 10 steps.
        r->steps = d - step - 1 <= 0 ? 1 : fx_ceil_div(d - step - 1, step + 1) + 1;
        return 0;
    }
    auto* s = fx_priv<RevealState>(r);
    const int32_t step = r->step_size;
    if (forward) {
        if (r->step == 0) s->edge = 0;
        // The last band is moved back to end exactly at the far edge, overlapping the one before
        // it if the extent does not divide evenly.
        if (s->edge >= d - step - 1) {
            s->edge = d - step - 1;
            *done = 1;
        }
        band(r, columns, s->edge, s->edge + step + 1);
        s->edge += step + 1;
    } else {
        // Reset here as well as in set-up, so a replay from step 0 starts afresh.
        if (r->step == 0) s->edge = d - 1;
        if (s->edge <= step) {
            s->edge = step;
            *done = 1;
        }
        band(r, columns, s->edge - step, s->edge + 1);
        s->edge -= step + 1;
    }
    fx_end_step(r);
    return 0;
}

}  // namespace

int fx_vlines(FxRequest* r, int* done) { return one_line(r, done, true); }
int fx_hlines(FxRequest* r, int* done) { return one_line(r, done, false); }
int fx_vlines2(FxRequest* r, int* done) { return two_lines(r, done, true); }
int fx_hlines2(FxRequest* r, int* done) { return two_lines(r, done, false); }
int fx_revealleft(FxRequest* r, int* done) { return reveal(r, done, true, true); }
int fx_revealright(FxRequest* r, int* done) { return reveal(r, done, true, false); }
int fx_revealtop(FxRequest* r, int* done) { return reveal(r, done, false, true); }
int fx_revealbottom(FxRequest* r, int* done) { return reveal(r, done, false, false); }
