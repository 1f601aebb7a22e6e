// CARDTOP and CARDBOTTOM: a two-phase slide of whole pictures, the old one pushed down
// (up) while the new one's rows come in from the top (bottom), then the new one moving
// into place over what is left of the old one. UPNDOWN: eight columns, two at a time,
// one wiped down from the top and one up from the bottom.
#include <algorithm>
#include <cstdint>

#include "fx/fx_draw.h"
#include "fx/fx_renderers.h"

namespace {

enum : int32_t { kUpNDown = 110, kCardTop = 111, kCardBottom = 112 };

struct UpDownState {
    int32_t progress;  // rows wiped so far, over all four phases
    int32_t phase;     // the phase whose first pieces are drawn
};

// The step of both: the longer side / 120, / 30, / 60, from 1 to 30.
int32_t card_step(const FxRequest* r)
{
    const int32_t S = fx_speed_step(r->step_size, std::max(r->width, r->height), 120, 30, 60);
    return std::clamp(S, 1, 30);
}

// Draws rows [from, from + count) of a picture, full width, at row `at`.
void draw_rows(FxRequest* r, const FxSource& s, int32_t from, int32_t at, int32_t count)
{
    if (count > 0) fx_draw_source(r, s, 0, from, 0, at, r->width, count);
}

// One piece of column k of UPNDOWN from row `row`: m wide and S + 2 rows high.
void column_piece(FxRequest* r, int32_t k, int32_t row)
{
    const int32_t m = r->width / 8 + 1;
    fx_draw_rect(r, m * k, row, m, r->step_size + 2);
}

}  // namespace

int fx_card(FxRequest* r, int* done)
{
    const int32_t H = r->height;
    if (r->state == FXSTATE_SETUP) {
        if (int e = fx_alloc_priv(r, sizeof(int32_t))) return e;
        r->step_size = card_step(r);
        *fx_priv<int32_t>(r) = r->step_size;
        r->steps = fx_count_steps(H - r->step_size, r->step_size);
        return 0;
    }
    int32_t& progress = *fx_priv<int32_t>(r);
    if (r->state == FXSTATE_SEEK) progress = r->step * r->step_size;
    if (progress >= H) {
        progress = H;
        if (done) *done = 1;
    }
    // The first half lasts while less than half the height is covered (on an odd height
    // H / 2 rounded down would make the second half start at a row above the picture).
    const bool first_half = 2 * int64_t(progress) < H;
    const int32_t g = first_half ? progress : H - progress;
    const bool top = r->effect == kCardTop;
    int32_t a, b, s2;
    if (top == first_half) {
        a = g, b = H - g, s2 = 0;
    } else {
        a = H - g, b = g, s2 = H - 2 * g;
    }
    const FxSource fresh = fx_opaque(fx_new_source(r)), old = fx_opaque(fx_old_source(r));
    draw_rows(r, top ? fresh : old, g, 0, a);
    draw_rows(r, top ? old : fresh, s2, a, b);
    progress += r->step_size;
    if (r->state == FXSTATE_STEP) fx_end_step(r);
    return 0;
}

int fx_upndown(FxRequest* r, int* done)
{
    const int32_t H = r->height;
    if (r->state == FXSTATE_SETUP) {
        if (int e = fx_alloc_priv(r, sizeof(UpDownState))) return e;
        r->step_size = card_step(r);
        r->steps = fx_count_steps(4 * H, r->step_size);
        return 0;
    }
    auto* s = fx_priv<UpDownState>(r);
    const int32_t S = r->step_size;
    if (r->step == 0) s->progress = s->phase = 0;
    if (H <= 0) {
        if (done) *done = 1;
        if (r->state == FXSTATE_STEP) fx_end_step(r);
        return 0;
    }
    // The down and the up column of each phase.
    static constexpr int32_t kColumns[4][2] = {{0, 1}, {3, 2}, {4, 5}, {7, 6}};
    const int32_t p = s->progress;
    int32_t u = 0, row = p;
    if (p >= H) {
        u = std::min(p / H, 4);
        row = u == 4 ? p - 4 * H : p % H;
        if (u != s->phase) {
            column_piece(r, 0, row);
            column_piece(r, 1, 0);
            if (u == 4) {
                if (done) *done = 1;
                fx_draw_rect(r, 0, 0, r->width, H);
            } else {
                s->phase = u;
                column_piece(r, kColumns[u][0], 0);
                column_piece(r, kColumns[u][1], H - S - 1);
            }
        }
    }
    const int32_t* columns = kColumns[u == 4 ? 0 : u];
    column_piece(r, columns[0], row);
    column_piece(r, columns[1], std::max(H - S - row, 1) - 1);
    s->progress += S;
    if (r->state == FXSTATE_STEP) fx_end_step(r);
    return 0;
}
