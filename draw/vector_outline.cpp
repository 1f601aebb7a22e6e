// The outline builder, arcs, rounded boxes, stroking and mask rendering.
#include "draw/vector_outline.h"

#include "draw/vector_strips.h"

#include FT_STROKER_H

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

namespace {

// Builds FreeType outlines from pixel geometry and turns them into strokes and 8-bit masks. Path
// calls append points and tags to an OutlineBuilder, and end records where a contour stops. view
// lends these arrays to FreeType without copying them. stroke feeds the finished contours to an
// FT_Stroker, and stroke_export copies the result into another builder. The arc and box helpers
// only append segments to such a builder, while drop_hidden thins out finished contours before
// rendering.
constexpr double kPi = std::numbers::pi;
// Pixel coordinates beyond this are clamped before the 26.6 conversion, so that no cast
// overflows and FreeType's rasteriser stays within its range.
constexpr double kOutlineCoordLimit = 1 << 22;
// FreeType's outline counts are shorts.
constexpr size_t kMaxOutlinePoints = std::numeric_limits<short>::max();

FT_Vector vec(double x, double y) { return FT_Vector{to_26_6(x), to_26_6(y)}; }

// A value other than 1 or 2 gives a mitre. MITER_FIXED falls back to a plain bevel where the mitre
// limit is exceeded.
FT_Stroker_LineJoin join_of(int32_t join) {
    switch (join) {
        case 1: return FT_STROKER_LINEJOIN_ROUND;
        case 2: return FT_STROKER_LINEJOIN_BEVEL;
        default: return FT_STROKER_LINEJOIN_MITER_FIXED;
    }
}

FT_Stroker_LineCap cap_of(int32_t cap) {
    switch (cap) {
        case 1: return FT_STROKER_LINECAP_ROUND;
        case 2: return FT_STROKER_LINECAP_SQUARE;
        default: return FT_STROKER_LINECAP_BUTT;
    }
}

// Releases the stroker on every return path of stroke; s stays null when FT_Stroker_New fails.
struct StrokerHolder {
    FT_Stroker s = nullptr;
    ~StrokerHolder() {
        if (s) FT_Stroker_Done(s);
    }
};

}  // namespace

// Truncates toward zero: 1.5 becomes 96, and -0.01 becomes 0. NaN is the one value unequal to
// itself and must be caught first, since clamp would pass it on to a cast with undefined
// behaviour. The limit gives at most 2^28, which also fits a 32-bit FT_Pos.
FT_Pos to_26_6(double v) {
    if (!(v == v)) return 0;
    v = std::clamp(v, -kOutlineCoordLimit, kOutlineCoordLimit);
    return static_cast<FT_Pos>(v * 64.0);
}

// points_ and tags_ always grow together, so that one index names the same point in both.
void OutlineBuilder::add(FT_Pos x, FT_Pos y, char tag) {
    points_.push_back(FT_Vector{x, y});
    tags_.push_back(tag);
}

void OutlineBuilder::begin(double x, double y) {
    // A contour still open is ended as an open one; otherwise its points would run into the new
    // contour.
    end(false);
    start_ = static_cast<long>(points_.size());
    const FT_Vector p = vec(x, y);
    add(p.x, p.y, FT_CURVE_TAG_ON);
}

void OutlineBuilder::line_to(double x, double y) {
    const FT_Vector p = vec(x, y);
    add(p.x, p.y, FT_CURVE_TAG_ON);
}

void OutlineBuilder::conic_to(double cx, double cy, double x, double y) {
    const FT_Vector c = vec(cx, cy), p = vec(x, y);
    add(c.x, c.y, FT_CURVE_TAG_CONIC);
    add(p.x, p.y, FT_CURVE_TAG_ON);
}

void OutlineBuilder::cubic_to(double c1x, double c1y, double c2x, double c2y, double x, double y) {
    const FT_Vector c1 = vec(c1x, c1y), c2 = vec(c2x, c2y), p = vec(x, y);
    add(c1.x, c1.y, FT_CURVE_TAG_CUBIC);
    add(c2.x, c2.y, FT_CURVE_TAG_CUBIC);
    add(p.x, p.y, FT_CURVE_TAG_ON);
}

void OutlineBuilder::end(bool closed) {
    if (start_ < 0) return;
    // FreeType wants the index of the last point, not a count. The cap keeps the cast to short
    // from wrapping; an outline that reaches it has more points than view accepts.
    ends_.push_back(static_cast<short>(std::min(points_.size() - 1, kMaxOutlinePoints)));
    closed_.push_back(closed ? 1 : 0);
    // Kept apart from start_, which is reset here, so that last_open can still be asked after the
    // contour has ended.
    last_open_ = !closed;
    start_ = -1;
}

void OutlineBuilder::clear() {
    points_.clear();
    tags_.clear();
    ends_.clear();
    closed_.clear();
    start_ = -1;
    last_open_ = false;
}

namespace {

struct GlyphSink {
    OutlineBuilder* b;
    double dx, dy;
    double x(const FT_Vector* v) const { return v->x / 64.0 + dx; }
    // Glyph outlines have y pointing up, so it is negated before the offset: 64 units up with dy =
    // 10 gives y = 9.
    double y(const FT_Vector* v) const { return -v->y / 64.0 + dy; }
};

// FT_Outline_Decompose reports where a contour starts but not where it ends, so each move closes
// the one before, including a contour the caller had left open. The last one is closed by
// add_glyph. Returning 0 lets the decomposition go on.
int glyph_move(const FT_Vector* to, void* user) {
    auto* s = static_cast<GlyphSink*>(user);
    s->b->end(true);
    s->b->begin(s->x(to), s->y(to));
    return 0;
}
int glyph_line(const FT_Vector* to, void* user) {
    auto* s = static_cast<GlyphSink*>(user);
    s->b->line_to(s->x(to), s->y(to));
    return 0;
}
int glyph_conic(const FT_Vector* c, const FT_Vector* to, void* user) {
    auto* s = static_cast<GlyphSink*>(user);
    s->b->conic_to(s->x(c), s->y(c), s->x(to), s->y(to));
    return 0;
}
int glyph_cubic(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
    auto* s = static_cast<GlyphSink*>(user);
    s->b->cubic_to(s->x(c1), s->y(c1), s->x(c2), s->y(c2), s->x(to), s->y(to));
    return 0;
}

}  // namespace

void OutlineBuilder::add_glyph(const FT_Outline& glyph, double dx, double dy) {
    const FT_Outline_Funcs funcs{glyph_move, glyph_line, glyph_conic, glyph_cubic, 0, 0};
    GlyphSink sink{this, dx, dy};
    // The decompose call takes a non-const outline. Only the struct is copied; the point arrays
    // are still the glyph's.
    FT_Outline copy = glyph;
    FT_Outline_Decompose(&copy, &funcs, &sink);
    end(true);
}

bool OutlineBuilder::view(FT_Outline* out, bool even_odd) {
    if (points_.size() > kMaxOutlinePoints || ends_.size() > kMaxOutlinePoints) return false;
    std::memset(out, 0, sizeof *out);
    out->n_points = static_cast<short>(points_.size());
    out->n_contours = static_cast<short>(ends_.size());
    // The arrays remain the builder's: appending may reallocate them and leave the view dangling,
    // and outline_transform on the view moves the builder's own points.
    out->points = points_.data();
    out->tags = tags_.data();
    out->contours = ends_.data();
    out->flags = even_odd ? FT_OUTLINE_EVEN_ODD_FILL : FT_OUTLINE_NONE;
    return true;
}

bool stroke_export(FT_Stroker stroker, OutlineBuilder* into) {
    FT_UInt points = 0, contours = 0;
    if (FT_Stroker_GetCounts(stroker, &points, &contours)) return false;
    // Cleared before the size test, so that a stroke too large for FreeType leaves the target
    // empty rather than with its old contours.
    into->clear();
    if (points > kMaxOutlinePoints || contours > kMaxOutlinePoints) return false;
    into->points_.resize(points);
    into->tags_.resize(points);
    into->ends_.resize(contours);
    // The counts must start at zero, because FT_Stroker_Export appends after the points and
    // contours the outline already claims and then raises the counts. The vectors are afterwards
    // cut to what was written.
    FT_Outline o{};
    o.points = into->points_.data();
    o.tags = into->tags_.data();
    o.contours = into->ends_.data();
    FT_Stroker_Export(stroker, &o);
    into->points_.resize(static_cast<size_t>(o.n_points));
    into->tags_.resize(static_cast<size_t>(o.n_points));
    into->ends_.resize(static_cast<size_t>(o.n_contours));
    into->closed_.assign(into->ends_.size(), 1);
    return true;
}

// The target is not touched until every contour has been stroked, so an earlier failure leaves its
// contents as they were.
bool OutlineBuilder::stroke(FT_Library library, double radius, int32_t cap, int32_t join, double miter_limit,
                            OutlineBuilder* into) const {
    StrokerHolder st;
    if (FT_Stroker_New(library, &st.s)) return false;
    // 32767 is the largest whole number a 16.16 value holds in 32 bits; a limit of 10 becomes
    // 655360.
    const double miter = std::clamp(miter_limit, 0.0, 32767.0);
    FT_Stroker_Set(st.s, to_26_6(radius), cap_of(cap), join_of(join), static_cast<FT_Fixed>(miter * 65536.0));
    size_t first = 0;
    for (size_t c = 0; c < ends_.size(); ++c) {
        const size_t last = static_cast<size_t>(ends_[c]);
        // Contours that end beyond the size cap all record 32767 as their last point. After the
        // first of them, first is 32768, and the others have no points to read.
        if (last < first) continue;
        FT_Vector p = points_[first];
        // A contour whose points all coincide (a zero-length line, an arc of radius 0)
        // has no direction to stroke along, and FreeType's stroker fails on it
        // afterwards: it adds nothing.
        bool degenerate = true;
        // A contour of a single point never enters the loop and so counts as degenerate too.
        for (size_t k = first + 1; k <= last && degenerate; ++k)
            degenerate = points_[k].x == p.x && points_[k].y == p.y;
        if (degenerate) {
            first = last + 1;
            continue;
        }
        // The last argument asks whether the subpath is open, the reverse of closed_.
        if (FT_Stroker_BeginSubPath(st.s, &p, closed_[c] ? 0 : 1)) return false;
        size_t i = first + 1;
        FT_Error err = 0;
        while (i <= last && !err) {
            FT_Vector a = points_[i];
            if (tags_[i] == FT_CURVE_TAG_CONIC && i + 1 <= last) {
                FT_Vector b = points_[i + 1];
                err = FT_Stroker_ConicTo(st.s, &a, &b);
                i += 2;
            } else if (tags_[i] == FT_CURVE_TAG_CUBIC && i + 2 <= last) {
                FT_Vector b = points_[i + 1], e = points_[i + 2];
                err = FT_Stroker_CubicTo(st.s, &a, &b, &e);
                i += 3;
            } else {
                err = FT_Stroker_LineTo(st.s, &a);
                i += 1;
            }
        }
        if (err || FT_Stroker_EndSubPath(st.s)) return false;
        first = last + 1;
    }
    return stroke_export(st.s, into);
}

namespace {

// Whether the plane is 255 from the leftmost to the rightmost cell of the contour (n
// points) in every row it reaches, moved by (dx, dy) pixels. FreeType adds up, along
// each row, what the edges crossing it leave in their cells; a closed contour's edges
// in a row add up to nothing past their rightmost cell, so it can change no other pixel.
// The points from one on-curve point to the next bound the segments between them (the
// implied on-curve points between conic controls included), whose flattening stays
// within their box.
bool contour_hidden(const FT_Vector* p, const char* tags, int32_t n, int32_t dx, int32_t dy, const uint8_t* plane,
                    int32_t w, int32_t h) {
    // The cells of the on-curve points are among those, so an uncovered one ends the
    // search at once (a contour outside what the plane covers wholly).
    for (int32_t i = 0; i < n; ++i) {
        if (FT_CURVE_TAG(tags[i]) != FT_CURVE_TAG_ON) continue;
        // The shift rounds down, as pixel cells need: -1 >> 6 is -1, the cell left of the plane,
        // where a division would give 0. Points outside the plane prove nothing here and are
        // passed over.
        const int64_t x = (p[i].x >> 6) + dx, y = (p[i].y >> 6) + dy;
        if (x >= 0 && x < w && y >= 0 && y < h && plane[size_t(y) * size_t(w) + size_t(x)] != 255) return false;
    }
    // Kept between calls to spare allocations. Each row starts as an empty range, lo above hi, so
    // the last loop checks nothing in rows the contour does not reach.
    thread_local std::vector<int32_t> lo, hi;
    lo.assign(size_t(h), INT32_MAX);
    hi.assign(size_t(h), INT32_MIN);
    // Widens the column range of each row touched by the bounding box of count points, starting at
    // from and wrapping round at n.
    auto add = [&](int32_t from, int32_t count) {
        FT_Pos x0 = p[from].x, x1 = x0, y0 = p[from].y, y1 = y0;
        for (int32_t m = 1, i = from + 1; m < count; ++m, ++i) {
            if (i == n) i = 0;
            const FT_Vector& q = p[i];
            x0 = std::min(x0, q.x), x1 = std::max(x1, q.x);
            y0 = std::min(y0, q.y), y1 = std::max(y1, q.y);
        }
        const int64_t r0 = std::max<int64_t>((y0 >> 6) + dy, 0), r1 = std::min<int64_t>((y1 >> 6) + dy, h - 1);
        // Clamping to -1..w keeps far-off cells outside the plane yet within int32_t. With w = 10,
        // a contour wholly to the right gives the range 10..10, which the last loop cuts to 10..9,
        // so nothing has to be covered.
        const int32_t c0 = int32_t(std::clamp<int64_t>((x0 >> 6) + dx, -1, w));
        const int32_t c1 = int32_t(std::clamp<int64_t>((x1 >> 6) + dx, -1, w));
        int32_t* l = lo.data();
        int32_t* u = hi.data();
        for (int64_t r = r0; r <= r1; ++r) {
            l[r] = std::min(l[r], c0);
            u[r] = std::max(u[r], c1);
        }
    };
    int32_t start = 0;
    while (start < n && FT_CURVE_TAG(tags[start]) != FT_CURVE_TAG_ON) ++start;
    // Without an on-curve point there is nowhere to split the contour, so one box round all its
    // points stands for it.
    if (start == n) {
        add(0, n);
    } else {
        // Walks once round the contour from one on-curve point to the next. For on, cubic, cubic,
        // on, step reaches 3 and the box takes 4 points, both ends included. The boxes share their
        // end points, but done counts each point once.
        for (int32_t done = 0; done < n;) {
            int32_t step = 1, next = start + 1 == n ? 0 : start + 1;
            while (step < n && FT_CURVE_TAG(tags[next]) != FT_CURVE_TAG_ON) {
                ++step;
                next = next + 1 == n ? 0 : next + 1;
            }
            add(start, step + 1);
            start = next;
            done += step;
        }
    }
    for (int32_t r = 0; r < h; ++r) {
        const int32_t c0 = std::max(lo[size_t(r)], 0), c1 = std::min(hi[size_t(r)], w - 1);
        const uint8_t* row = plane + size_t(r) * size_t(w);
        uint8_t all = 255;
        for (int32_t x = c0; x <= c1; ++x) all &= row[x];
        if (all != 255) return false;
    }
    return true;
}

}  // namespace

int32_t OutlineBuilder::drop_hidden(int32_t dx, int32_t dy, const uint8_t* plane, int32_t w, int32_t h) {
    if (open() || w < 1 || h < 1) return 0;
    // Contours that end before they start (cut at the outline's largest size) are left
    // as they are.
    for (size_t c = 0, first = 0; c < ends_.size(); first = size_t(ends_[c]) + 1, ++c)
        if (size_t(ends_[c]) < first || size_t(ends_[c]) >= points_.size()) return 0;
    // first is where the next contour is read and kept where it is written; kept never passes
    // first, so no unread point is overwritten.
    size_t first = 0, kept = 0;
    int32_t dropped = 0;
    std::vector<short> ends;
    std::vector<uint8_t> closed;
    for (size_t c = 0; c < ends_.size(); ++c) {
        const size_t last = size_t(ends_[c]), n = last + 1 - first;
        if (contour_hidden(&points_[first], &tags_[first], int32_t(n), dx, dy, plane, w, h)) {
            ++dropped;
        } else {
            // The kept contours move down over the dropped ones.
            std::copy_n(points_.begin() + long(first), n, points_.begin() + long(kept));
            std::copy_n(tags_.begin() + long(first), n, tags_.begin() + long(kept));
            kept += n;
            // End indices are renumbered for the new place: when the first of two 4-point contours
            // goes, the second ends at 3 instead of 7.
            ends.push_back(short(kept - 1));
            closed.push_back(closed_[c]);
        }
        first = last + 1;
    }
    // With nothing dropped, every contour was copied onto its own place, so the members are
    // already right.
    if (!dropped) return 0;
    points_.resize(kept);
    tags_.resize(kept);
    ends_ = std::move(ends);
    closed_ = std::move(closed);
    return dropped;
}

// Adds no point for the arc's start: the contour's last point must already be there. Whole turns
// are cut so that the direction and the end angle stay: 5.5 turns lose 4 and leave 1.5, which
// still pass over the whole ellipse.
void arc_to_cubics(OutlineBuilder* b, double cx, double cy, double rx, double ry, double from, double to,
                   double* end_x, double* end_y) {
    const double span = std::fabs(to - from);
    if (span > 4 * kPi) {
        const double turns = std::ceil((span - 4 * kPi) / (2 * kPi));
        to += (to > from ? -2 * kPi : 2 * kPi) * turns;
    }
    const double sweep = to - from;
    int pieces = 1;
    // Quarter turns at most: a cubic stays within 0.03% of the ellipse over 90 degrees
    // (1.8% over 180), and a full ellipse's extremes are then on-curve points.
    while (std::fabs(sweep) / pieces > kPi / 2) pieces *= 2;
    // pieces is a power of two: a sweep of 270 degrees goes through 2 pieces of 135 to 4 of 67.5.
    const double theta = sweep / pieces;
    // The control distance along the tangent for a circular arc of theta, about 0.5523 for 90
    // degrees. It takes the sign of theta, so the same formulas serve both directions.
    const double k = 4.0 / 3.0 * std::tan(theta / 4);
    double a = from;
    double x = cx + rx * std::cos(a), y = cy + ry * std::sin(a);
    for (int i = 0; i < pieces && theta != 0; ++i) {
        // Worked out from the start angle each time, so that rounding errors do not add up over
        // the pieces.
        const double bta = from + theta * (i + 1);
        const double x3 = cx + rx * std::cos(bta), y3 = cy + ry * std::sin(bta);
        const double x1 = x + k * (-rx * std::sin(a)), y1 = y + k * (ry * std::cos(a));
        const double x2 = x3 - k * (-rx * std::sin(bta)), y2 = y3 - k * (ry * std::cos(bta));
        b->cubic_to(x1, y1, x2, y2, x3, y3);
        x = x3;
        y = y3;
        a = bta;
    }
    *end_x = x;
    *end_y = y;
}

void path_add_arc(OutlineBuilder* b, double cx, double cy, double rx, double ry, double start_deg,
                  double end_deg, bool pie, bool clockwise, bool begin, bool force_line, double* start_x,
                  double* start_y, double* end_x, double* end_y) {
    // Tested on the degrees as given. A full pie is drawn as a plain ellipse, without the lines to
    // and from the centre.
    const bool full = start_deg == 0 && end_deg == 360;
    double s = start_deg * kPi / 180, e = end_deg * kPi / 180;
    if (!std::isfinite(s) || !std::isfinite(e)) s = e = 0;
    // The end moves by whole turns toward the direction of drawing (in one step, so that
    // far-off angles cost nothing).
    double d = e - s;
    // Clockwise from 350 to 10, d is -340 and becomes 20, so the arc ends at 370. The other way,
    // from 10 to 350, 340 becomes -20. A difference already in the drawing direction is kept, so
    // clockwise 0 to 720 makes two turns.
    if (clockwise && d < 0) {
        d = std::fmod(d, 2 * kPi);
        if (d < 0) d += 2 * kPi;
    } else if (!clockwise && d > 0) {
        d = std::fmod(d, 2 * kPi);
        if (d > 0) d -= 2 * kPi;
    }
    e = s + d;
    const double sx = cx + rx * std::cos(s), sy = cy + ry * std::sin(s);
    const bool at_start = !pie || full;
    const double fx = at_start ? sx : cx, fy = at_start ? sy : cy;
    if (begin) b->begin(fx, fy);
    // For a pie this is the line from the centre to the arc. Without begin and force_line, a plain
    // arc adds no line, and its first cubic runs from wherever the contour stands.
    if (fx != sx || fy != sy || force_line) b->line_to(sx, sy);
    double ex = sx, ey = sy;
    arc_to_cubics(b, cx, cy, rx, ry, s, e, &ex, &ey);
    if (pie && !full) b->line_to(cx, cy);
    *start_x = sx;
    *start_y = sy;
    *end_x = ex;
    *end_y = ey;
}

namespace {

// The corner radii of a box from x0 to x1 and y0 to y1 for the levels 0..100.
void rounded_box_radii(double x0, double y0, double x1, double y1, const int32_t corners[4], double r[4]) {
    // Radii come from whole pixels and the shorter side: a box of 40.7 by 20 at level 50 has half
    // = 10 and a radius of 5. At level 100 the arcs on the shorter side meet.
    const double w = std::trunc(x1 - x0), h = std::trunc(y1 - y0);
    const double half = std::min(std::fabs(w), std::fabs(h)) / 2;
    for (int i = 0; i < 4; ++i) {
        const int32_t level = std::clamp(corners[i], 1, 100);
        r[i] = (w == 0 || h == 0 || corners[i] <= 0) ? 0 : level / 100.0 * half;
    }
}

// Runs anticlockwise on the screen: top left corner, left side, bottom, right side, and back along
// the top to the top right corner. The rest of the top edge appears only when the contour is
// closed. The arcs' end points are ignored, since each following line starts there anyway.
void add_box_with_radii(OutlineBuilder* b, double x0, double y0, double x1, double y1, const double r[4],
                        double* start_x, double* start_y) {
    const double deg = kPi / 180;
    double ex, ey;
    *start_x = x0 + r[0];
    *start_y = y0;
    b->begin(*start_x, *start_y);
    if (r[0] > 0) arc_to_cubics(b, x0 + r[0], y0 + r[0], r[0], r[0], 270 * deg, 180 * deg, &ex, &ey);
    b->line_to(x0, y1 - r[1]);
    if (r[1] > 0) arc_to_cubics(b, x0 + r[1], y1 - r[1], r[1], r[1], 180 * deg, 90 * deg, &ex, &ey);
    b->line_to(x1 - r[2], y1);
    if (r[2] > 0) arc_to_cubics(b, x1 - r[2], y1 - r[2], r[2], r[2], 90 * deg, 0, &ex, &ey);
    b->line_to(x1, y0 + r[3]);
    // Starts at 360 rather than 0 so that the sweep is -90 degrees and not the long way round.
    if (r[3] > 0) arc_to_cubics(b, x1 - r[3], y0 + r[3], r[3], r[3], 360 * deg, 270 * deg, &ex, &ey);
    b->line_to(x1 - r[3], y0);
}

}  // namespace

void path_add_rounded_box(OutlineBuilder* b, double x0, double y0, double x1, double y1, const int32_t corners[4],
                          double* start_x, double* start_y) {
    double r[4];
    rounded_box_radii(x0, y0, x1, y1, corners, r);
    add_box_with_radii(b, x0, y0, x1, y1, r, start_x, start_y);
}

bool path_add_grown_rounded_box(OutlineBuilder* b, double x0, double y0, double x1, double y1,
                                const int32_t corners[4], double grow) {
    // Written as negated comparisons so that NaN is refused as well.
    if (!(x1 - x0 >= 1 && y1 - y0 >= 1) || !(grow > 0)) return false;
    double r[4];
    rounded_box_radii(x0, y0, x1, y1, corners, r);
    // A round corner's outer edge keeps its centre; a square one stays square (the
    // stroke's mitre of a right angle is within any limit of at least the square root of 2).
    for (double& v : r)
        if (v > 0) v += grow;
    double sx, sy;
    // The radii were taken from the box before it grew. With a radius of 5 and grow = 2, the
    // corner centre is at x0 - 2 + 7 = x0 + 5, where it was before.
    add_box_with_radii(b, x0 - grow, y0 - grow, x1 + grow, y1 + grow, r, &sx, &sy);
    b->end(true);
    return true;
}

// A null matrix counts as the identity; outline_transform reads all four values, so test here
// first.
bool matrix_is_identity(const double* m) { return !m || (m[0] == 1 && m[1] == 0 && m[2] == 0 && m[3] == 1); }

void outline_transform(FT_Outline* outline, const double* m) {
    auto fx = [](double v) { return static_cast<FT_Fixed>(std::clamp(v, -32767.0, 32767.0) * 65536.0); };
    // FT_Matrix lists xx, xy, yx, yy while m goes by columns, hence m[2] before m[1].
    FT_Matrix t{fx(m[0]), fx(m[2]), fx(m[1]), fx(m[3])};
    FT_Outline_Transform(outline, &t);
}

bool outline_render_mask(FT_Library library, FT_Outline* outline, uint8_t* mask, int32_t bytes_per_row,
                         int32_t width, int32_t height, bool antialias) {
    if (!mask || width <= 0 || height <= 0 || bytes_per_row < width) return false;
    if (antialias) return outline_render_gray(library, *outline, mask, bytes_per_row, width, height);
    for (int32_t y = 0; y < height; ++y) std::memset(mask + static_cast<size_t>(y) * bytes_per_row, 0, width);
    FT_Bitmap bm{};
    bm.rows = static_cast<unsigned>(height);
    bm.width = static_cast<unsigned>(width);
    // Bytes per row for one bit a pixel, rounded up to a multiple of 2: width 16 gives 2, width 17
    // gives 4.
    const int32_t row = ((width + 15) >> 3) & ~1;
    std::vector<uint8_t> bits(static_cast<size_t>(row) * static_cast<size_t>(height), 0);
    // A negative pitch makes FreeType put y = 0 in the first row of the buffer, matching the mask;
    // a positive one would turn the image upside down.
    bm.pitch = -row;
    bm.buffer = bits.data();
    bm.num_grays = 2;
    bm.pixel_mode = FT_PIXEL_MODE_MONO;
    if (FT_Outline_Get_Bitmap(library, outline, &bm)) return false;
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* src = bits.data() + static_cast<size_t>(y) * row;
        uint8_t* dst = mask + static_cast<size_t>(y) * bytes_per_row;
        // The leftmost pixel is the highest bit: x = 10 is tested in byte 1 with 0x20.
        for (int32_t x = 0; x < width; ++x) dst[x] = (src[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
    }
    return true;
}
