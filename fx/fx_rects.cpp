// Growing and shrinking rectangles: RECT* shows the new picture in a rectangle of the
// picture's aspect ratio that grows from the centre, an edge middle or a corner;
// RECTBACK* keeps the old picture in a rectangle that shrinks towards one. Every step
// draws only the frame between the previous rectangle and the current one, in
// coordinates relative to the effect rectangle.
#include <algorithm>

#include "fx/fx_draw.h"
#include "fx/fx_renderers.h"

namespace {

// Draws a transition as a series of frames, each covering only what changed since the step before.
// Both renderers share rect_setup, which turns the speed into a step in pixels along the longer
// side, and keep the current extent in their private block. A step call derives the current and
// previous rectangles from that extent, places them by an anchor pair, and lets grow_pieces or
// shrink_pieces cut the difference into strips. Nothing drawn earlier is repaired later, so steps
// must run in order from 0. The effect number selects both the anchor pair and the piece case, so
// tables and switches must keep the same order.
enum Anchor { kStart, kCentre, kEnd };

struct Size2 {
    int32_t w, h;
};

struct Geometry {
    int32_t longer;  // the longer side of the picture
    double ratio;    // shorter / longer
    bool wide;       // width >= height: the extent is the width
};

// An empty picture gets ratio 0 instead of a division by zero, and a square one counts as wide.
Geometry geometry(const FxRequest* r)
{
    const int32_t l = std::max(r->width, r->height), m = std::min(r->width, r->height);
    return {l, l > 0 ? double(m) / double(l) : 0.0, r->width >= r->height};
}

// The rectangle for an extent along the longer side; the shorter side follows the
// picture's ratio and is at least 1 with at_least_one.
Size2 rect_for(const Geometry& g, int32_t extent, bool at_least_one)
{
    // For a 640 x 480 picture the ratio is 0.75, so extent 100 gives 75 + 1 = 76. Extent 0 still
    // gives 1, and the full extent 640 gives 481, one more than the height.
    int32_t shorter = static_cast<int32_t>(double(extent) * g.ratio + 1.0);
    if (at_least_one) shorter = std::max(shorter, 1);
    return g.wide ? Size2{extent, shorter} : Size2{shorter, extent};
}

int32_t rect_step(FxRequest* r, int32_t longer)
{
    int32_t step = std::max(fx_speed_step(r->step_size, longer, 200, 30, 70), 1);
    // A step above a quarter of the longer side drops to 1 rather than to the quarter: with a side
    // of 200, a step of 60 becomes 1.
    if (step > longer / 4) step = 1;
    return step;
}

// ---- growing ----

struct RectState {
    // Extent along the longer side that the next step will draw.
    int32_t size;
};

// Horizontal and vertical anchors of RECTCENTER ... RECTNORTHWEST.
constexpr Anchor kGrowAnchors[9][2] = {
    {kCentre, kCentre}, {kCentre, kStart}, {kEnd, kStart},    {kEnd, kCentre},  {kEnd, kEnd},
    {kCentre, kEnd},    {kStart, kEnd},    {kStart, kCentre}, {kStart, kStart},
};

// The corner along one axis; a centred odd margin widens the rectangle by one.
int32_t grow_corner(Anchor a, int32_t whole, int32_t* size)
{
    switch (a) {
    case kStart: return 0;
    case kEnd: return whole - *size;
    case kCentre: break;
    }
    const int32_t at = (whole - *size) / 2;
    // For whole = 640 and size = 101 the margin 539 gives corner 269; widening to 102 leaves 269
    // on the far side too. The caller's size changes, so the pieces must be computed after this
    // call.
    if ((whole - *size) % 2 != 0) ++*size;
    return at;
}

void grow_pieces(FxRequest* r, int32_t id, int32_t rx, int32_t ry, Size2 cur, Size2 prev)
{
    const int32_t w = cur.w, h = cur.h, pw = prev.w, ph = prev.h;
    // The remainder goes to the right or bottom: dw = 31 splits into qw = 15 and rw = 16. Each
    // case tiles the current rectangle minus the previous one and has no strip along a pinned
    // edge. In case 2, going from 70 x 53 to 100 x 76 draws 30 x 76 on the left and 70 x 23 below.
    const int32_t dw = w - pw, dh = h - ph, qw = dw / 2, qh = dh / 2, rw = dw - qw, rh = dh - qh;
    switch (id) {
    case 0:
        fx_draw_rect(r, rx, ry, qw, h);
        fx_draw_rect(r, rx + qw, ry + qh + ph, w - qw, rh);
        fx_draw_rect(r, rx + qw, ry, w - qw, qh);
        fx_draw_rect(r, rx + qw + pw, ry + qh, rw, ph);
        break;
    case 1:
        fx_draw_rect(r, rx, ry, qw, h);
        fx_draw_rect(r, rx + qw + pw, ry, rw, h);
        fx_draw_rect(r, rx + qw, ry + ph, pw, dh);
        break;
    case 2:
        fx_draw_rect(r, rx, ry, dw, h);
        fx_draw_rect(r, rx + dw, ry + ph, pw, dh);
        break;
    case 3:
        fx_draw_rect(r, rx, ry, w, qh);
        fx_draw_rect(r, rx, ry + qh + ph, w, rh);
        fx_draw_rect(r, rx, ry + qh, dw, ph);
        break;
    case 4:
        fx_draw_rect(r, rx, ry, dw, h);
        fx_draw_rect(r, rx + dw, ry, pw, dh);
        break;
    case 5:
        fx_draw_rect(r, rx, ry, qw, h);
        fx_draw_rect(r, rx + qw + pw, ry, rw, h);
        fx_draw_rect(r, rx + qw, ry, pw, dh);
        break;
    case 6:
        fx_draw_rect(r, rx, ry, w, dh);
        fx_draw_rect(r, rx + pw, ry + dh, dw, ph);
        break;
    case 7:
        fx_draw_rect(r, rx, ry, w, qh);
        fx_draw_rect(r, rx, ry + qh + ph, w, rh);
        fx_draw_rect(r, rx + pw, ry + qh, dw, ph);
        break;
    default:
        fx_draw_rect(r, rx, ry + ph, w, dh);
        fx_draw_rect(r, rx + pw, ry, dw, ph);
        break;
    }
}

// ---- shrinking ----

struct RectBackState {
    int32_t size;
    // Corner drawn by the last step, kept because rounding in shrink_corner makes it awkward to
    // derive from the size alone.
    int32_t rect_x, rect_y;
};

// Where the old picture keeps its place, RECTBACKCENTER ... RECTBACKNORTHWEST.
constexpr Anchor kShrinkAnchors[9][2] = {
    {kCentre, kCentre}, {kCentre, kEnd}, {kStart, kEnd},  {kStart, kCentre}, {kStart, kStart},
    {kCentre, kStart},  {kEnd, kStart},  {kEnd, kCentre}, {kEnd, kEnd},
};

int32_t shrink_corner(Anchor a, int32_t whole, int32_t size)
{
    switch (a) {
    case kStart: return 0;
    case kEnd: return whole - size;
    case kCentre: break;
    }
    return (whole - size) / 2;
}

struct ShrinkFrame {
    int32_t px, py, cx, cy;  // previous and current corner
    Size2 cur, prev;
};

void shrink_pieces(FxRequest* r, int32_t id, const ShrinkFrame& f)
{
    const int32_t px = f.px, py = f.py, cx = f.cx, cy = f.cy, w = f.cur.w, h = f.cur.h, pw = f.prev.w, ph = f.prev.h;
    // Centred margins round down, so the two sides can move by different amounts: in 640, going
    // from 132 to 101 moves the left edge by 15 and the right by 16. The extra 1 makes gx = 16
    // cover both, at the cost of a pixel of overlap.
    const int32_t dw = pw - w, dh = ph - h, gx = cx - px + 1, gy = cy - py + 1;
    switch (id) {
    case 0:
        fx_draw_rect(r, px, py, pw, gy);
        fx_draw_rect(r, px, cy, gx, h);
        fx_draw_rect(r, px, cy + h, pw, gy);
        fx_draw_rect(r, cx + w, cy, gx, h);
        break;
    case 1:
        fx_draw_rect(r, px, py, pw, dh);
        fx_draw_rect(r, px, cy, gx, h);
        fx_draw_rect(r, cx + w, cy, gx, h);
        break;
    case 2:
        fx_draw_rect(r, px, py, pw, gy);
        fx_draw_rect(r, px + w, cy, dw, h);
        break;
    case 3:
        fx_draw_rect(r, px, py, pw, gy);
        fx_draw_rect(r, px + w, cy, dw, h);
        fx_draw_rect(r, px, cy + h, pw, gy);
        break;
    case 4:
        // Here cy is the first line below the current rectangle, not its top; see fx_rectback.
        fx_draw_rect(r, cx, cy, pw, dh);
        fx_draw_rect(r, cx + w, 0, dw, ph);
        break;
    case 5:
        fx_draw_rect(r, px, py, gx, ph);
        fx_draw_rect(r, cx, py + h, w, dh);
        fx_draw_rect(r, cx + w, py, gx, ph);
        break;
    case 6:
        fx_draw_rect(r, px, py, gx, ph);
        fx_draw_rect(r, cx, py + h, w, dh);
        break;
    case 7:
        fx_draw_rect(r, px, py, pw, gy);
        fx_draw_rect(r, px, cy, gx, h);
        fx_draw_rect(r, px, cy + h, pw, gy);
        break;
    default:
        fx_draw_rect(r, px, py, pw, dh);
        fx_draw_rect(r, px, py, dw, ph);
        break;
    }
}

int rect_setup(FxRequest* r, size_t bytes)
{
    // The block size differs between the two renderers, so the caller passes it and sets its own
    // starting extent afterwards.
    if (int e = fx_alloc_priv(r, bytes)) return e;
    const Geometry g = geometry(r);
    const int32_t step = rect_step(r, g.longer);
    r->step_size = step;
    r->steps = fx_count_steps(g.longer - step, step);
    return 0;
}

}  // namespace

int fx_rect(FxRequest* r, int* done)
{
    if (r->state == FXSTATE_SETUP) {
        if (int e = rect_setup(r, sizeof(RectState))) return e;
        fx_priv<RectState>(r)->size = r->step_size;
        return 0;
    }
    auto* st = fx_priv<RectState>(r);
    const Geometry g = geometry(r);
    const int32_t step = r->step_size, id = std::clamp(r->effect - 38, 0, 8);
    // Step 0 starts the extent afresh, so a replay does not continue from the end of the last run.
    if (r->step == 0) st->size = step;
    const int32_t s = st->size;
    Size2 cur{r->width, r->height};
    if (s < g.longer) {
        cur = rect_for(g, s, true);
    } else {
        // Stepping back here makes the last frame start two steps inside. With a longer side of
        // 640 and a step of 60, extent 660 is drawn as the whole picture against 540 instead of
        // 600, overlapping the step before; `size` ends at 660 again.
        st->size = s - step;
        *done = 1;
    }
    const int32_t rx = grow_corner(kGrowAnchors[id][0], r->width, &cur.w);
    const int32_t ry = grow_corner(kGrowAnchors[id][1], r->height, &cur.h);
    const Size2 prev = rect_for(g, st->size - step, false);
    st->size += step;
    grow_pieces(r, id, rx, ry, cur, prev);
    fx_end_step(r);
    return 0;
}

int fx_rectback(FxRequest* r, int* done)
{
    if (r->state == FXSTATE_SETUP) {
        if (int e = rect_setup(r, sizeof(RectBackState))) return e;
        fx_priv<RectBackState>(r)->size = geometry(r).longer - r->step_size;
        return 0;
    }
    auto* st = fx_priv<RectBackState>(r);
    const Geometry g = geometry(r);
    const int32_t step = r->step_size, id = std::clamp(r->effect - 88, 0, 8);
    if (r->step == 0) {
        // The previous rectangle of the first step is the whole picture, so its corner is 0, 0.
        st->rect_x = st->rect_y = 0;
        st->size = g.longer - step;
    }
    const int32_t s = st->size;
    ShrinkFrame f{};
    if (s > 0) {
        f.cur = rect_for(g, s, true);
    } else {
        // An empty rectangle makes the pieces cover all that was left of the old picture.
        f.cur = {0, 0};
        *done = 1;
    }
    f.cx = shrink_corner(kShrinkAnchors[id][0], r->width, f.cur.w);
    // Case 4 is pinned to the top-left corner, so its real corner needs no storing; cy carries the
    // height instead, as the top of the strip below the rectangle.
    f.cy = id == 4 ? f.cur.h : shrink_corner(kShrinkAnchors[id][1], r->height, f.cur.h);
    f.px = st->rect_x;
    f.py = st->rect_y;
    st->rect_x = f.cx;
    st->rect_y = f.cy;
    // This is the extent the last call drew, or the full longer side on step 0.
    f.prev = rect_for(g, s + step, false);
    st->size = s - step;
    shrink_pieces(r, id, f);
    fx_end_step(r);
    return 0;
}
