// Stretch and zoom: the whole new picture scaled into a rectangle that grows step by
// step from an edge, a centre line or an anchor point. The stretches scale one
// dimension, the zooms both with the picture's aspect ratio.
#include <algorithm>

#include "fx/fx_draw.h"
#include "fx/fx_renderers.h"

namespace {

enum : int32_t {
    kStretchLeft = 55,
    kStretchRight = 56,
    kStretchTop = 57,
    kStretchBottom = 58,
    kHStretchCentre = 59,
    kVStretchCentre = 60,
    kZoomFirst = 61,
    kZoomLast = 69,
};

// The effects whose size value counts what is left of the picture.
bool shrinks(int32_t e) { return e == kStretchRight || e == kStretchBottom; }

struct ZoomState {
    int32_t size;
    int32_t last_x, last_y, last_w, last_h;
};

// The extent the speed divides: the stretched dimension, or the longer side.
int32_t zoom_extent(const FxRequest* r)
{
    switch (r->effect) {
    case kStretchLeft:
    case kStretchRight:
    case kVStretchCentre: return r->width;
    case kStretchTop:
    case kStretchBottom:
    case kHStretchCentre: return r->height;
    default: return std::max(r->width, r->height);
    }
}

// The size value after k steps.
int32_t zoom_size_at(const FxRequest* r, int32_t k)
{
    const int32_t a = k * r->step_size;
    if (r->effect < kStretchLeft || r->effect > kZoomLast) return 0;
    const int32_t whole = zoom_extent(r);
    const bool counts_down = shrinks(r->effect) != (r->backward != 0);
    return counts_down ? whole - a : a;
}

// The size value at which a run ends.
int32_t zoom_end_size(const FxRequest* r)
{
    if (r->effect < kStretchLeft || r->effect > kZoomLast) return 0;
    const bool counts_down = shrinks(r->effect) != (r->backward != 0);
    return counts_down ? 0 : zoom_extent(r);
}

struct Placed {
    int32_t x, y, w, h;  // relative to the effect rectangle
    bool end;
};

Placed zoom_rect(const FxRequest* r, int32_t m)
{
    const int32_t W = r->width, H = r->height;
    const bool back = r->backward != 0;
    switch (r->effect) {
    case kStretchLeft:
    case kVStretchCentre: {
        const bool end = back ? m <= 0 : m >= W;
        m = end ? (back ? 0 : W) : m;
        return {r->effect == kStretchLeft ? 0 : (W - m) / 2, 0, m, H, end};
    }
    case kStretchRight: {
        const bool end = back ? m >= W : m <= 0;
        m = end ? (back ? W : 0) : m;
        return {m, 0, W - m, H, end};
    }
    case kStretchTop:
    case kHStretchCentre: {
        const bool end = back ? m <= 0 : m >= H;
        m = end ? (back ? 0 : H) : m;
        return {0, r->effect == kStretchTop ? 0 : (H - m) / 2, W, m, end};
    }
    case kStretchBottom: {
        const bool end = back ? m >= H : m <= 0;
        m = end ? (back ? H : 0) : m;
        return {0, m, W, H - m, end};
    }
    default: break;
    }
    const int32_t longer = std::max(W, H);
    const double ratio = longer > 0 ? double(std::min(W, H)) / double(longer) : 0.0;
    Placed p{};
    if (back ? m <= 0 : m >= longer) {
        p.end = true;
        p.w = back ? 0 : W;
        p.h = back ? 0 : H;
    } else {
        const int32_t shorter = std::max(static_cast<int32_t>(ratio * m), 1);
        p.w = W < H ? shorter : m;
        p.h = W < H ? m : shorter;
    }
    // Anchors of ZOOMCENTER ... ZOOMNORTHWEST: 0 start, 1 centre, 2 end.
    static constexpr int8_t kAnchor[9][2] = {{1, 1}, {1, 0}, {2, 0}, {2, 1}, {2, 2}, {1, 2}, {0, 2}, {0, 1}, {0, 0}};
    const auto& a = kAnchor[r->effect - kZoomFirst];
    p.x = a[0] == 0 ? 0 : a[0] == 1 ? (W - p.w) / 2 : W - p.w;
    p.y = a[1] == 0 ? 0 : a[1] == 1 ? (H - p.h) / 2 : H - p.h;
    return p;
}

}  // namespace

int fx_stretch_zoom(FxRequest* r, int* done)
{
    if (r->state == FXSTATE_SETUP) {
        if (int e = fx_alloc_priv(r, sizeof(ZoomState))) return e;
        const int32_t step = std::max(fx_speed_step(r->step_size, zoom_extent(r), 80, 10, 30), 1);
        r->step_size = step;
        auto* s = fx_priv<ZoomState>(r);
        s->size = zoom_size_at(r, 1);
        s->last_w = r->width;
        s->last_h = r->height;
        const int32_t end = zoom_end_size(r);
        const int32_t left = end != 0 ? end - s->size : s->size;
        r->steps = fx_count_steps(left, step);
        return 0;
    }
    auto* s = fx_priv<ZoomState>(r);
    const bool seek = r->state == FXSTATE_SEEK;
    if (r->step == 0 && !seek) s->size = zoom_size_at(r, 1);
    const int32_t m = seek ? zoom_size_at(r, r->step) : s->size;
    const Placed p = zoom_rect(r, m);
    if (p.end && done) *done = 1;
    FxScaledPiece piece{0, 0, r->width, r->height, p.x, p.y, p.w, p.h};
    if (int e = fx_draw_scaled(r, fx_new_source(r), piece)) return e;
    const bool down = shrinks(r->effect) != (r->backward != 0);
    s->size = m + (down ? -r->step_size : r->step_size);
    s->last_x = p.x;
    s->last_y = p.y;
    s->last_w = p.w;
    s->last_h = p.h;
    if (!seek) fx_end_step(r);
    return 0;
}
