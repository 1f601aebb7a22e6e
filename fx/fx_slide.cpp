// Slide, zoom in/out and flip coin: the old picture leaves (slides out, shrinks to the
// centre, is magnified, flips to a line), the display shows the background colour, and
// the new picture comes back the same way. The position runs from the step to twice the
// effect's extent; the first half shows the old picture, the second the new one. The
// parameter is the background colour (ARGB; -1 is black).
#include <algorithm>
#include <cstdlib>

#include "base/error_codes.h"
#include "display/display.h"
#include "fx/fx_draw.h"
#include "fx/fx_renderers.h"
#include "graphics/bitmap.h"
#include "graphics/bitmap_prims.h"
#include "screen/display_blit.h"

namespace {

enum : int32_t {
    kSlideLeft = 101,
    kSlideRight = 102,
    kSlideTop = 103,
    kSlideBottom = 104,
    kZoomIn = 118,
    kZoomOut = 119,
    kVFlipCoin = 124,
    kVLowFlipCoin = 125,
    kHFlipCoin = 126,
    kHLowFlipCoin = 127,
};

struct Box {
    int32_t x, y, w, h;
};

// The private block of the three renderers.
struct TravelState {
    int32_t position;
    int32_t prev_dx, prev_dy;  // slide: the offsets of the previous step
    Box prev;                  // zoom and flip coin: the rectangle of the previous step
};

// The picture of the half the position is in, drawn whole and opaque.
FxSource half_source(const FxRequest* r, bool first_half)
{
    return fx_opaque(first_half ? fx_old_source(r) : fx_new_source(r));
}

// Fills a rectangle of the effect area with the background colour: the destination
// given, or the display's back buffer (and the composed buffer of a scaled display),
// shown at once unless the step presents as a whole.
void fill_background(FxRequest* r, int32_t x, int32_t y, int32_t w, int32_t h, bool present)
{
    if (x < 0) w += x, x = 0;
    if (y < 0) h += y, y = 0;
    w = std::min(w, std::min(r->width, r->display_width) - x);
    h = std::min(h, std::min(r->height, r->display_height) - y);
    if (w <= 0 || h <= 0) return;
    const uint32_t colour = 0xFF000000u | (uint32_t(r->parameter) & 0xFFFFFFu);  // the display is opaque
    if (r->dest) {
        bitmap_fill_rect(r->dest, r->x + x, r->y + y, w, h, colour);
        return;
    }
    Display* d = display_current();
    if (!d) return;
    bitmap_fill_rect(d->background, r->x + x, r->y + y, w, h, colour);
    if (r->scaled && d->composition) bitmap_fill_rect(d->composition, r->x + x, r->y + y, w, h, colour);
    if (present && !r->scaled && !r->refresh_per_step)
        refresh_rect(r->vm, r->x + x, r->y + y, d, r->x + x, r->y + y, w, h);
}

// The common set-up: the step from the extent (at most `cap`), the position and the
// count of the run over twice the extent.
int travel_setup(FxRequest* r, int32_t extent, int32_t cap, bool keep_parameter)
{
    if (int e = fx_alloc_priv(r, sizeof(TravelState))) return e;
    int32_t step = std::max(fx_speed_step(r->step_size, extent, 120, 30, 60), 1);
    if (cap > 0) step = std::min(step, cap);
    r->step_size = step;
    auto* s = fx_priv<TravelState>(r);
    s->position = step;
    s->prev = Box{0, 0, r->width, r->height};
    if (r->parameter == -1 && !keep_parameter) r->parameter = 0;
    r->steps = fx_count_steps(2 * extent - step, step);
    return 0;
}

// The position of this call: the step's own in a seek (which first fills the whole
// area), cut to twice the extent with *done set there.
int32_t travel_position(FxRequest* r, int32_t extent, int* done, bool fill_on_seek)
{
    auto* s = fx_priv<TravelState>(r);
    if (r->state == FXSTATE_SEEK) {
        s->position = fx_add_clamped(0, int64_t(r->step) * r->step_size);
        if (fill_on_seek) fill_background(r, 0, 0, r->width, r->height, false);
    }
    if (s->position >= 2 * extent) {
        s->position = 2 * extent;
        if (done) *done = 1;
    }
    return s->position;
}

void travel_advance(FxRequest* r)
{
    int32_t& position = fx_priv<TravelState>(r)->position;
    position = fx_add_clamped(position, r->step_size);
    if (r->state == FXSTATE_STEP) fx_end_step(r);
}

bool slides_across(int32_t e) { return e == kSlideLeft || e == kSlideRight; }

// The size of the moving rectangle for a side d of the longer dimension.
Box centred_box(const FxRequest* r, int32_t d)
{
    const int32_t W = r->width, H = r->height;
    d = std::max(d, 1);
    Box b{};
    if (H > W) {
        b.h = d;
        b.w = std::max(int32_t(double(W) / H * d + 1), 1);
    } else {
        b.w = d;
        b.h = std::max(int32_t(double(H) / std::max(W, 1) * d + 1), 1);
    }
    b.x = (W - b.w) / 2;
    b.y = (H - b.h) / 2;
    return b;
}

// Fills the four strips between the previous rectangle and the new one inside it.
void fill_between(FxRequest* r, const Box& p, const Box& n)
{
    fill_background(r, p.x, p.y, n.x - p.x + 1, p.h, true);
    fill_background(r, p.x, p.y, p.w, n.y - p.y + 1, true);
    fill_background(r, n.x + n.w - 1, p.y, p.x + p.w - n.x - n.w + 1, p.h, true);
    fill_background(r, p.x, n.y + n.h - 1, p.w, p.y + p.h - n.y - n.h + 1, true);
}

}  // namespace

int fx_slide(FxRequest* r, int* done)
{
    const int32_t W = r->width, H = r->height;
    const int32_t S = slides_across(r->effect) ? W : H;
    if (r->state == FXSTATE_SETUP) return travel_setup(r, S, 30, false);
    auto* s = fx_priv<TravelState>(r);
    int last = 0;
    const int32_t p = travel_position(r, S, &last, true);
    if (last && done) *done = 1;
    const bool first = p <= S;
    int32_t dx = 0, dy = 0;
    switch (r->effect) {
    case kSlideLeft: dx = first ? p : 2 * W - p; break;
    case kSlideRight: dx = first ? -p : p - 2 * W; break;
    case kSlideTop: dy = first ? p : 2 * H - p; break;
    default: dy = first ? -p : p - 2 * H; break;
    }
    const bool visible = std::abs(dx) < W && std::abs(dy) < H;
    if (last) {
        fx_draw_source(r, half_source(r, false), 0, 0, 0, 0, W, H);
    } else if (first) {
        if (r->state == FXSTATE_STEP) {
            const int32_t step = r->step_size;
            switch (r->effect) {
            case kSlideLeft: fill_background(r, s->prev_dx, 0, step, H, true); break;
            case kSlideRight: fill_background(r, W - p, 0, step, H, true); break;
            case kSlideTop: fill_background(r, 0, s->prev_dy, W, step, true); break;
            default: fill_background(r, 0, H - p, W, step, true); break;
            }
        }
        if (visible) fx_draw_source(r, half_source(r, true), 0, 0, dx, dy, W, H);
    } else if (visible) {
        fx_draw_source(r, half_source(r, false), 0, 0, dx, dy, W, H);
    }
    s->prev_dx = dx;
    s->prev_dy = dy;
    travel_advance(r);
    return 0;
}

int fx_zoominout(FxRequest* r, int* done)
{
    const int32_t W = r->width, H = r->height;
    const int32_t S = std::max(W, H);
    const bool zoom_in = r->effect == kZoomIn;
    if (r->state == FXSTATE_SETUP) return travel_setup(r, S, 0, !zoom_in);
    auto* s = fx_priv<TravelState>(r);
    int last = 0;
    const int32_t p = travel_position(r, S, &last, zoom_in);
    if (last && done) *done = 1;
    const bool first = p <= S;
    const Box b = last ? Box{0, 0, W, H} : centred_box(r, first ? S - p : p - S);
    const FxSource source = half_source(r, first && !last);
    int e = 0;
    if (zoom_in) {
        if (first && r->state == FXSTATE_STEP) fill_between(r, s->prev, b);
        s->prev = b;
        e = fx_draw_scaled(r, source, FxScaledPiece{0, 0, W, H, b.x, b.y, b.w, b.h});
    } else {
        // The centred part of the rectangle's size, magnified to the whole picture.
        const int32_t w = std::min(b.w, W), h = std::min(b.h, H);
        e = fx_draw_scaled(r, source, FxScaledPiece{(W - w) / 2, (H - h) / 2, w, h, 0, 0, W, H});
    }
    if (e) return e;
    travel_advance(r);
    return 0;
}

int fx_flipcoin(FxRequest* r, int* done)
{
    const int32_t W = r->width, H = r->height;
    const bool vertical = r->effect == kVFlipCoin || r->effect == kVLowFlipCoin;
    const int32_t S = vertical ? H : W;
    if (r->state == FXSTATE_SETUP) return travel_setup(r, S, 0, false);
    auto* s = fx_priv<TravelState>(r);
    int last = 0;
    const int32_t p = travel_position(r, S, &last, true);
    if (last && done) *done = 1;
    const bool first = p <= S;
    const int32_t q = std::max(std::abs(S - p), 1);
    Box b{0, 0, W, H};
    switch (r->effect) {
    case kVFlipCoin: b.h = q, b.y = (H - q) / 2; break;
    case kVLowFlipCoin: b.h = q, b.y = H - q; break;
    case kHFlipCoin: b.w = q, b.x = (W - q) / 2; break;
    default: b.w = q, b.x = W - q; break;
    }
    if (first && r->state == FXSTATE_STEP) {
        const Box& o = s->prev;
        switch (r->effect) {
        case kVFlipCoin:
            fill_background(r, o.x, o.y, o.w, b.y - o.y + 1, true);
            fill_background(r, o.x, b.y + b.h - 1, o.w, o.y + o.h - b.y - b.h + 1, true);
            break;
        case kVLowFlipCoin: fill_background(r, 0, o.y, o.w, o.h - b.h, true); break;
        case kHFlipCoin:
            fill_background(r, o.x, o.y, b.x - o.x + 1, o.h, true);
            fill_background(r, b.x + b.w - 1, o.y, o.x + o.w - b.x - b.w + 1, o.h, true);
            break;
        default: fill_background(r, o.x, 0, o.w - b.w, o.h, true); break;
        }
        s->prev = b;
    }
    if (int e = fx_draw_scaled(r, half_source(r, first && !last), FxScaledPiece{0, 0, W, H, b.x, b.y, b.w, b.h}))
        return e;
    travel_advance(r);
    return 0;
}
