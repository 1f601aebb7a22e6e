// Effects that reveal the new picture through a polygon filled into a 1-bit mask at
// each step: CLOCKWIPE sweeps a hand clockwise from twelve o'clock and adds the wedge it
// passed; SUN grows an ellipse of the picture's aspect ratio from the centre; STAR grows
// a five-pointed star. The new picture's own transparency is merged into the mask, and
// every draw is composed over the old picture.
#include <algorithm>
#include <cstring>
#include <iterator>

#include "base/error_codes.h"
#include "display/graphics_cmds.h"
#include "fx/fx_draw.h"
#include "fx/fx_masked.h"
#include "fx/fx_renderers.h"
#include "graphics/bitmap.h"
#include "graphics/plane_ops.h"

namespace {

// Points of the clipped ellipse: 361 outline points, at most doubled by each of the
// four clipping steps is far more than happens; the clip of a convex outline against
// one edge adds at most two points.
constexpr int32_t kPoints = 1024;

struct Hand {
    int32_t px, py;  // previous point
    int32_t cx, cy;  // current point
    int32_t run;     // edge run 0..5
    int32_t corner;  // a corner was passed
};

struct PolygonState {
    Bitmap* work;
    Bitmap* work_palette;
    Bitmap* mask;   // the effect mask
    Bitmap* alpha;  // the new picture's alpha where the mask is set (forward runs)
    Hand hand;
    int32_t size;
    GfxPoint a[kPoints + 1];
    GfxPoint b[kPoints + 1];
    int32_t crossings[kPoints];
};

int32_t shape_step(const FxRequest* r)
{
    const int32_t m = std::max(r->width, r->height);
    return std::clamp(fx_speed_step(r->step_size, m, 24, 6, 12), 1, 100);
}

int setup(FxRequest* r)
{
    if (int e = fx_alloc_priv(r, sizeof(PolygonState))) return e;
    auto* s = fx_priv<PolygonState>(r);
    const int32_t w = std::max(r->width, 1), h = std::max(r->height, 1);
    if (int e = bitmap_new_rgb_or_palette(w, h, r->old_palimage != nullptr, &s->work, &s->work_palette)) return e;
    s->mask = new_plane_for_bitmap(r->new_image, w, h, 1, nullptr, 0);
    if (!s->mask) return ERR_ALLOCMASK;
    if (r->new_alpha && !r->backward) {
        s->alpha = plane_new(w, h, 1, nullptr, 0);
        if (!s->alpha) return ERR_ALLOCALPHA;
    }
    return 0;
}

void clear_mask(const FxRequest* r, Bitmap* mask)
{
    uint8_t* bits = nullptr;
    int32_t row = 0;
    void* lock = bitmap_lock_pixels(mask, &bits, &row, 1);
    if (!lock) return;
    for (int32_t y = 0; y < r->height; ++y) std::memset(bits + int64_t(y) * row, 0, size_t((r->width + 7) / 8));
    bitmap_unlock_pixels(lock);
}

// The effect mask AND the new picture's mask.
void and_mask(const FxRequest* r, Bitmap* mask, Bitmap* with)
{
    uint8_t *bits = nullptr, *other = nullptr;
    int32_t row = 0, other_row = 0;
    void* lock = bitmap_lock_pixels(mask, &bits, &row, 1);
    void* lock2 = lock ? bitmap_lock_pixels(with, &other, &other_row, 0) : nullptr;
    if (lock && lock2)
        for (int32_t y = 0; y < r->height; ++y)
            for (int32_t x = 0; x < (r->width + 7) / 8; ++x) bits[int64_t(y) * row + x] &= other[int64_t(y) * other_row + x];
    if (lock2) bitmap_unlock_pixels(lock2);
    if (lock) bitmap_unlock_pixels(lock);
}

void fill(PolygonState* s, const GfxPoint* points, int32_t count)
{
    static_assert(sizeof(GfxPoint) == sizeof(PolyPoint));
    PolyPoint poly[kPoints];
    count = std::min(count, kPoints);
    for (int32_t i = 0; i < count; ++i) poly[i] = PolyPoint{points[i].x, points[i].y};
    mask_fill_polygon(s->mask, poly, count, s->crossings);
}

// Clips the polygon in s->a (count points) against the picture; the result is in s->a.
int32_t clip(const FxRequest* r, PolygonState* s, int32_t count)
{
    const int32_t edges[4][2] = {{0, CLIPEDGE_LEFT}, {0, CLIPEDGE_TOP}, {r->width - 1, CLIPEDGE_RIGHT},
                                 {r->height - 1, CLIPEDGE_BOTTOM}};
    for (const auto& e : edges) {
        if (count <= 0 || count > kPoints / 2) return 0;
        count = polygon_clip_edge(count, s->a, s->b, e[0], e[1]);
        std::memcpy(s->a, s->b, sizeof(GfxPoint) * size_t(count));
    }
    return count;
}

// Draws the new picture through the effect mask over the rectangle (x0, y0, w, h).
void draw(FxRequest* r, PolygonState* s, int32_t x0, int32_t y0, int32_t w, int32_t h)
{
    FxMaskedDraw d = fx_masked_new_picture(*r, s->work, s->work_palette);
    d.mask = s->mask;
    d.alpha = nullptr;
    d.pen = -1;
    if (!r->backward) {
        if (r->new_palimage && r->transparent_pen != -1)
            fx_mask_from_pen(r->new_palimage, r->transparent_pen, s->mask, r->width, r->height, 0);
        else if (r->new_mask)
            and_mask(r, s->mask, r->new_mask);
        else if (r->new_alpha && s->alpha) {
            fx_mask_to_alpha(s->mask, s->alpha, r->new_alpha, r->width, r->height, 0);
            d.mask = nullptr;
            d.alpha = s->alpha;
        }
    }
    d.sx = x0;
    d.sy = y0;
    d.width = w;
    d.height = h;
    d.dx = r->x + x0;
    d.dy = r->y + y0;
    fx_draw_masked(*r, d);
}

// The last step shows the whole new picture, also where a polygon of no height (a
// picture one line high) filled nothing.
void draw_whole(FxRequest* r)
{
    FxSource src = fx_new_source(r);
    fx_draw_source(r, src, 0, 0, 0, 0, r->width, r->height);
}

// ---- Clock wipe ---------------------------------------------------------------------------

void hand_reset(const FxRequest* r, Hand& h)
{
    h = Hand{r->width / 2, 0, r->width / 2 + r->step_size, 0, 0, 0};
}

// The hand's move by S along the border, clockwise.
void hand_advance(const FxRequest* r, Hand& h)
{
    const int32_t W = r->width, H = r->height, S = r->step_size;
    h.px = h.cx;
    h.py = h.cy;
    switch (h.run) {
    case 0:
        h.cx += S;
        if (h.cx > W - 1) {
            h.cy = std::min(h.cx - (W - 1), H - 1);
            h.cx = W - 1;
            h.run = 1;
            h.corner = 1;
        }
        break;
    case 1:
        h.cy += S;
        if (h.cy > H - 1) {
            h.cx = std::max(W - 1 - (h.cy - (H - 1)), 0);
            h.cy = H - 1;
            h.run = 2;
            h.corner = 1;
        }
        break;
    case 2:
        h.cx -= S;
        if (h.cx < 0) {
            h.cy = std::max(H - 1 + h.cx, 0);
            h.cx = 0;
            h.run = 3;
            h.corner = 1;
        }
        break;
    case 3:
        h.cy -= S;
        if (h.cy < 0) {
            h.cx = std::min(-h.cy, W / 2 + 1);
            h.cy = 0;
            h.run = 4;
            h.corner = 1;
        }
        break;
    case 4:
        h.cx += S;
        if (h.cx > W / 2 + 1) {
            h.cx = W / 2 + 1;
            h.run = 5;
        }
        break;
    default: break;
    }
}

// The wedge between the previous and the current hand point, through the corner it
// passed on the way.
int32_t wedge(const FxRequest* r, const Hand& h, GfxPoint* p)
{
    const int32_t W = r->width, H = r->height;
    int32_t n = 0;
    p[n++] = {W / 2, H / 2};
    p[n++] = {h.px, h.py};
    const bool passed = h.corner && ((h.run == 1 && h.px != W - 1) || (h.run == 2 && h.py != H - 1) ||
                                     (h.run == 3 && h.px != 0) || (h.run == 4 && h.py != 0));
    if (passed) {
        switch (h.run) {
        case 1: p[n++] = {W - 1, h.py}; break;
        case 2: p[n++] = {W - 1, H - 1}; break;
        case 3: p[n++] = {0, H - 1}; break;
        default: p[n++] = {0, 0}; break;
        }
    }
    p[n++] = {h.cx, h.cy};
    p[n++] = {W / 2, H / 2};
    return n;
}

// Everything the hand swept up to its current point.
int32_t sweep(const FxRequest* r, const Hand& h, GfxPoint* p)
{
    const int32_t W = r->width, H = r->height;
    int32_t n = 0;
    p[n++] = {W / 2, H / 2};
    p[n++] = {W / 2, 0};
    if (h.run >= 1) p[n++] = {W - 1, 0};
    if (h.run >= 2) p[n++] = {W - 1, H - 1};
    if (h.run >= 3) p[n++] = {0, H - 1};
    if (h.run >= 4) p[n++] = {0, 0};
    p[n++] = {h.cx, h.cy};
    p[n++] = {W / 2, H / 2};
    return n;
}

// One step of the sweep: the wedge (or the whole sweep), then the move. 1 on the step
// that ends the run.
int clock_step(FxRequest* r, PolygonState* s, bool counting, bool whole)
{
    Hand& h = s->hand;
    const bool last = h.run == 5;
    if (!counting) {
        GfxPoint p[8];
        const int32_t n = whole ? sweep(r, h, p) : wedge(r, h, p);
        fill(s, p, n);
        int32_t x0 = 0, y0 = 0;
        if (!whole) {
            x0 = std::min({r->width / 2, h.px, h.cx});
            y0 = std::min({r->height / 2, h.py, h.cy});
        }
        draw(r, s, x0, y0, r->width - x0, r->height - y0);
    }
    hand_advance(r, h);
    return last;
}

// ---- Sun and star -----------------------------------------------------------------------

double aspect(const FxRequest* r)
{
    return double(std::min(r->width, r->height)) / double(std::max(std::max(r->width, r->height), 1));
}

// The sun of the current size clipped into s->a; 1 when it covers the picture.
int sun_shape(const FxRequest* r, PolygonState* s, int32_t* count)
{
    const int32_t W = r->width, H = r->height;
    const int32_t other = std::max(3, int32_t(s->size * aspect(r) + 1));
    int32_t w = W < H ? other : s->size, h = W < H ? s->size : other;
    w += (w & 1) == 0;
    h += (h & 1) == 0;
    int32_t n = gfx_ellipse_points(s->a, w / 2, h / 2, 0, 360);
    for (int32_t i = 0; i < n; ++i) {
        s->a[i].x += (W - w) / 2;
        s->a[i].y += (H - h) / 2;
    }
    n = clip(r, s, n);
    *count = n;
    for (int32_t i = 0; i < n; ++i) {
        const GfxPoint& p = s->a[i];
        if (!((p.x == 0 || p.x == W - 1) && (p.y == 0 || p.y == H - 1))) return 0;
    }
    return 1;
}

struct StarBox {
    int32_t g, h;
};

StarBox star_box(const FxRequest* r, int32_t size)
{
    if (r->width < r->height) return {std::max(1, int32_t(size * aspect(r) + 1)), size};
    return {size, std::max(1, int32_t(size * aspect(r) + 1))};
}

// The star of the current size clipped into s->a (its box starts at m, o): the number
// of points.
int32_t star_shape(const FxRequest* r, PolygonState* s, int32_t* m_out, int32_t* o_out)
{
    const StarBox box = star_box(r, s->size);
    const int32_t g = box.g, h = box.h;
    const int32_t m = (r->width - g) / 2, o = (r->height - h) / 2, t = o + int32_t(0.375 * h);
    const GfxPoint star[11] = {
        {m, t},
        {m + int32_t(0.4 * g), t},
        {m + g / 2, o},
        {m + g - int32_t(0.4 * g), t},
        {m + g - 1, t},
        {m + g - int32_t(0.3 * g), o + int32_t(0.6 * h)},
        {m + g - g / 5, o + h - 1},
        {m + g / 2, o + h - h / 4},
        {m + g / 5, o + h - 1},
        {m + int32_t(0.3 * g), o + int32_t(0.6 * h)},
        {m, t},
    };
    std::copy(std::begin(star), std::end(star), s->a);
    *m_out = m;
    *o_out = o;
    return clip(r, s, 11);
}

// Seek of SUN and STAR: the mask holds every shape up to the one of step `step`, as the
// steps before it left it.
void shape_seek_start(FxRequest* r, PolygonState* s)
{
    clear_mask(r, s->mask);
    const int32_t target = r->step * r->step_size + 10;
    for (s->size = r->step_size + 10; s->size < target; s->size += r->step_size) {
        int32_t count = 0, m = 0, o = 0;
        if (r->effect == 114)
            sun_shape(r, s, &count);
        else
            count = star_shape(r, s, &m, &o);
        fill(s, s->a, count);
    }
    s->size = target;
}

// The start of a SUN or STAR step: the mask cleared on the first step, or the look of
// the seek's step rebuilt.
void shape_begin(FxRequest* r, PolygonState* s)
{
    if (r->state == FXSTATE_SEEK) {
        shape_seek_start(r, s);
    } else if (r->step == 0) {
        clear_mask(r, s->mask);
        s->size = r->step_size + 10;
    }
}

}  // namespace

int fx_clockwipe(FxRequest* r, int* done)
{
    if (r->state == FXSTATE_SETUP) {
        if (int e = setup(r)) return e;
        auto* s = fx_priv<PolygonState>(r);
        r->step_size = std::clamp(fx_speed_value(r->step_size, 5, 15, 10), 1, 30);
        hand_reset(r, s->hand);
        int32_t steps = 1;
        while (!clock_step(r, s, true, false)) ++steps;
        r->steps = steps;
        hand_reset(r, s->hand);
        return 0;
    }
    auto* s = fx_priv<PolygonState>(r);
    int last;
    if (r->state == FXSTATE_SEEK) {
        clear_mask(r, s->mask);
        hand_reset(r, s->hand);
        if (r->step == 0) {
            draw(r, s, 0, 0, r->width, r->height);
            return 0;
        }
        for (int32_t i = 0; i + 1 < r->step; ++i) clock_step(r, s, true, false);
        last = clock_step(r, s, false, true);
    } else {
        if (r->step == 0) {
            clear_mask(r, s->mask);
            hand_reset(r, s->hand);
        }
        last = clock_step(r, s, false, false);
        if (last) draw_whole(r);
        fx_end_step(r);
    }
    if (last && done) *done = 1;
    return 0;
}

int fx_sun(FxRequest* r, int* done)
{
    if (r->state == FXSTATE_SETUP) {
        if (int e = setup(r)) return e;
        auto* s = fx_priv<PolygonState>(r);
        r->step_size = shape_step(r);
        int32_t steps = 1, count = 0;
        for (s->size = r->step_size + 10; !sun_shape(r, s, &count); s->size += r->step_size) ++steps;
        r->steps = steps;
        s->size = r->step_size + 10;
        return 0;
    }
    auto* s = fx_priv<PolygonState>(r);
    shape_begin(r, s);
    int32_t count = 0;
    const int last = sun_shape(r, s, &count);
    fill(s, s->a, count);
    if (last)
        draw_whole(r);
    else
        draw(r, s, 0, 0, r->width, r->height);
    s->size += r->step_size;
    if (last && done) *done = 1;
    if (r->state == FXSTATE_STEP) fx_end_step(r);
    return 0;
}

int fx_star(FxRequest* r, int* done)
{
    const int32_t W = r->width, H = r->height;
    if (r->state == FXSTATE_SETUP) {
        if (int e = setup(r)) return e;
        auto* s = fx_priv<PolygonState>(r);
        r->step_size = shape_step(r);
        int32_t steps = 1;
        for (int32_t size = r->step_size + 10; star_box(r, size).g < 4 * W; size += r->step_size) ++steps;
        r->steps = steps;
        s->size = r->step_size + 10;
        return 0;
    }
    auto* s = fx_priv<PolygonState>(r);
    shape_begin(r, s);
    const StarBox box = star_box(r, s->size);
    const int32_t g = box.g, h = box.h;
    if (g < 4 * W) {
        int32_t m = 0, o = 0;
        const int32_t count = star_shape(r, s, &m, &o);
        fill(s, s->a, count);
        const int32_t x0 = std::max(m, 0), y0 = std::max(o, 0);
        draw(r, s, x0, y0, std::min(W, g), std::min(H, h));
        s->size += r->step_size;
    } else {
        if (done) *done = 1;
        draw_whole(r);
    }
    if (r->state == FXSTATE_STEP) fx_end_step(r);
    return 0;
}

void fx_polygon_cleanup(FxRequest* r, int)
{
    auto* s = fx_priv<PolygonState>(r);
    if (!s) return;
    bitmap_free(s->work);
    plane_free(s->work_palette);
    plane_free(s->mask);
    plane_free(s->alpha);
    s->work = s->work_palette = s->mask = s->alpha = nullptr;
}
