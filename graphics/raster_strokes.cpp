// Rasterizer strokes: segments as quadrilaterals with round caps, convex fills by two
// edge walkers, arc points, midpoint discs and aliased sub-pixel lines.
#include "graphics/raster_strokes.h"

#include <math.h>
#include <stdlib.h>

#include <algorithm>
#include <array>

#include "core/util.h"

namespace {

// Room for the points of a full turn at one-degree steps.
constexpr int32_t kArcCapacity = 362;

// The shift runs on the unsigned value because left-shifting a negative signed number is not
// defined in every C++ standard. Bits pushed past bit 31 are lost, so a coordinate must still fit
// 16.16 after the shift.
int32_t shl(int32_t v, int32_t s)
{
    return int32_t(uint32_t(v) << s);
}

// Smallest whole pixel at or after a 16.16 coordinate.
int64_t pixel_ceil(int64_t v)
{
    // The shift rounds down, so adding 65535 first gives the ceiling, for negative values too:
    // 65536 gives 1, 65537 gives 2 and -1 gives 0.
    return (v + 65535) >> 16;
}

// The body of an aliased stroke: the pixels whose centres lie in the convex polygon, a
// centre on its top or left edge inside and one on its bottom or right edge outside, so
// that a band w pixels wide covers exactly w rows or columns.
void fill_convex_half_open(const RasterTarget& target, const RasterPoint* points, int32_t count, uint8_t colour)
{
    int64_t min_y = points[0].y, max_y = points[0].y;
    for (int32_t i = 1; i < count; ++i) {
        min_y = std::min<int64_t>(min_y, points[i].y);
        max_y = std::max<int64_t>(max_y, points[i].y);
    }
    // `first` is included and `last` is not, both by the same ceiling: a polygon from y 0.5 to 2.5
    // takes rows 1 and 2. Clamping both to the target keeps the loop short for shapes reaching far
    // outside.
    const int64_t first = std::max<int64_t>(pixel_ceil(min_y), 0);
    const int64_t last = std::min<int64_t>(pixel_ceil(max_y), target.rows);
    for (int64_t row = first; row < last; ++row) {
        const double y = double(row) * 65536.0;
        double left = 0, right = 0;
        bool any = false;
        for (int32_t i = 0; i < count; ++i) {
            const RasterPoint a = points[i], b = points[(i + 1) % count];
            // The lower y of an edge counts and the upper y does not, so a vertex shared by two
            // edges on one side is taken once. Horizontal edges are skipped, which also keeps the
            // division below from dividing by zero.
            if (a.y == b.y || y < std::min(a.y, b.y) || y >= std::max(a.y, b.y)) continue;
            const double x = a.x + (double(b.x) - a.x) * (y - a.y) / (double(b.y) - a.y);
            left = any ? std::min(left, x) : x;
            right = any ? std::max(right, x) : x;
            any = true;
        }
        if (!any) continue;
        // Crossings at 1.0 and 3.0 give pixels 1 and 2: the left edge is inside, the right one
        // outside. When no pixel centre lies between the crossings, x1 falls below x0 and the row
        // is skipped.
        const double x0 = ceil(left / 65536.0), x1 = ceil(right / 65536.0) - 1;
        if (x1 < x0 || x1 < 0 || x0 >= target.columns) continue;
        raster_span(target, int32_t(row), int32_t(std::max(x0, 0.0)), int32_t(std::min<double>(x1, target.columns - 1)),
                    colour);
    }
}

// The round cap of an aliased stroke `width` pixels wide: the disc inscribed in the
// width x width pixels the stroke's rows and columns take around the 16.16 centre.
void fill_cap_aliased(const RasterTarget& target, RasterPoint centre, int32_t width, uint8_t colour)
{
    // Half the width in 16.16. A cap 3 wide centred on 5.0 starts at ceil(3.5) = 4 and takes
    // pixels 4 to 6, the same ones the stroke body takes there.
    const int64_t half = int64_t(width) << 15;
    const int64_t x0 = pixel_ceil(centre.x - half), y0 = pixel_ceil(centre.y - half);
    const int64_t n = width, span = n * n;
    for (int64_t b = 0; b < n; ++b) {
        const int64_t row = y0 + b;
        if (row < 0 || row >= target.rows) continue;
        // Pixel (x0 + a, row) is inside when (2a - (n - 1))^2 + (2b - (n - 1))^2 <= n^2.
        const int64_t e = 2 * b - (n - 1), room = span - e * e;
        // The floating-point root is only a first guess; the two loops correct it to the exact
        // integer floor of the root, so that rounding cannot change the shape of the disc.
        int64_t d = int64_t(sqrt(double(room)));
        while (d * d > room) --d;
        while ((d + 1) * (d + 1) <= room) ++d;
        // 2a - (n - 1) always has the parity of n - 1, so d must have it too before the halving
        // below. For n = 4 and b = 0, room is 7, d goes from 2 to 1, and the row takes pixels x0 +
        // 1 and x0 + 2.
        if ((d - (n - 1)) % 2 != 0) --d;
        if (d < 0) continue;
        const int64_t a0 = x0 + ((n - 1) - d) / 2, a1 = x0 + ((n - 1) + d) / 2;
        if (a1 < 0 || a0 >= target.columns) continue;
        raster_span(target, int32_t(row), int32_t(std::max<int64_t>(a0, 0)),
                    int32_t(std::min<int64_t>(a1, target.columns - 1)), colour);
    }
}

}  // namespace

// Sines of 0 to 450 whole degrees. The extra quarter turn lets one table serve for cosines, as
// cos(a) = sin(450 - a) for a from 0 to 360. It is built on the first call and the pointer stays
// valid afterwards.
const float* raster_sine_table()
{
    static const std::array<float, 451> table = [] {
        std::array<float, 451> t{};
        for (int d = 0; d <= 450; ++d) t[size_t(d)] = float(sin(double(d) * 3.14159265358979323846 / 180.0));
        return t;
    }();
    return table.data();
}

void raster_stroke_segment(RasterBuffer* raster, RasterPoint p1, RasterPoint p2, int32_t width, int32_t t,
                           int32_t fraction_bits)
{
    RasterTarget target{};
    if (!raster_target_of(raster, &target)) return;
    // Only the upper limit of the width is checked here; a width of 1 or less, negative ones
    // included, goes on to raster_stroke and becomes a thin line.
    if (width > RASTER_MAX_LINE_WIDTH || fraction_bits < 0 || fraction_bits > 16) {
        raster_set_status(RASTER_ERR_RANGE);
        return;
    }
    // Cap bits 3 put a round cap on both ends.
    raster_stroke(target, p1, p2, 255, width, t, 3, fraction_bits);
}

void raster_stroke_polygons(RasterBuffer* raster, const RasterPoint* const* paths, const int32_t* counts,
                            int32_t path_count, int32_t closed, int32_t width, int32_t t, int32_t fraction_bits)
{
    RasterTarget target{};
    if (!raster_target_of(raster, &target)) return;
    // Comparing as unsigned rejects negative widths along with those that are too large, since a
    // negative value wraps to a huge one.
    if (path_count <= 0 || uint32_t(width) > uint32_t(RASTER_MAX_LINE_WIDTH)) {
        raster_set_status(RASTER_ERR_WRONG);
        return;
    }
    if (!paths || !counts) {
        raster_set_status(RASTER_ERR_NULL);
        return;
    }
    if (fraction_bits < 0 || fraction_bits > 16) {
        raster_set_status(RASTER_ERR_RANGE);
        return;
    }
    // The status is read before each path, so an error in one path stops the later ones, while
    // what has been drawn already stays in the raster.
    for (int32_t p = 0; p < path_count && raster_status() >= 0; ++p)
        raster_stroke_polyline(target, paths[p], counts[p], closed, 255, width, t, fraction_bits);
}

void raster_stroke_polyline(const RasterTarget& target, const RasterPoint* points, int32_t count, int32_t closed,
                            uint8_t colour, int32_t width, int32_t t, int32_t fraction_bits)
{
    // The count is tested before the pointer, so an empty path may have null points without
    // raising an error.
    if (count <= 0) return;
    if (!points) {
        raster_set_status(RASTER_ERR_NULL);
        return;
    }
    if (count == 1) {
        // A lone point: a zero-length segment with its one cap.
        raster_stroke(target, points[0], points[0], colour, width, t, 1, fraction_bits);
        return;
    }
    // Each joint gets one cap, drawn by the segment that ends there (cap bit 2). A closed path of
    // points 0, 1, 2 draws 2-0, 0-1 and 1-2, capping 0, 1 and 2. An open path has no segment
    // ending at point 0, so its first segment caps both ends and the loop starts one segment
    // later.
    int32_t first = 1;
    if (closed) {
        raster_stroke(target, points[count - 1], points[0], colour, width, t, 2, fraction_bits);
    } else {
        raster_stroke(target, points[0], points[1], colour, width, t, 3, fraction_bits);
        first = 2;
    }
    for (int32_t i = first; i < count && raster_status() >= 0; ++i)
        raster_stroke(target, points[i - 1], points[i], colour, width, t, 2, fraction_bits);
}

void raster_stroke(const RasterTarget& target, RasterPoint p1, RasterPoint p2, uint8_t colour, int32_t width,
                   int32_t t, int32_t cap_bits, int32_t fraction_bits)
{
    if (raster_status() < 0) return;
    // From here on both points are 16.16, whatever precision the caller used; fraction_bits must
    // be 0 to 16 for the shift to be valid.
    const int32_t s = 16 - fraction_bits;
    p1 = {shl(p1.x, s), shl(p1.y, s)};
    p2 = {shl(p2.x, s), shl(p2.y, s)};
    // Thin lines need no body or caps. The sub-pixel line is used only when the input has fraction
    // bits and t is neither 1 nor 4; otherwise the ends are rounded to the nearest whole pixel for
    // raster_line.
    if (width <= 1) {
        if (t >= 16)
            raster_line_aa(target, p1, p2);
        else if (t != 1 && t != 4 && fraction_bits != 0)
            raster_line_subpixel(target, p1, p2, colour);
        else
            raster_line(target, {(p1.x + 32768) >> 16, (p1.y + 32768) >> 16},
                        {(p2.x + 32768) >> 16, (p2.y + 32768) >> 16}, colour, t);
        return;
    }
    const int32_t half_width = width << 15;
    // dx is taken from p2 to p1 but dy from p1 to p2. With these opposite signs (dy, dx) is
    // perpendicular to the segment, so scaling it gives the offset to the stroke's sides directly.
    const double dx = (double(p1.x) - p2.x) / 65536.0;
    const double dy = (double(p2.y) - p1.y) / 65536.0;
    const double q = dx * dx + dy * dy;
    if (t < 16) {
        // Aliased: a band exactly `width` pixels across with caps of the same width.
        int32_t u = 0, v = 0;
        // The offset (u, v) is half the width long. From (0, 0) to (10, 0) at width 3, dx is -10
        // and h is 9830.4, so v is -98304, or 1.5 pixels. A zero-length segment keeps u = v = 0:
        // its body covers nothing and only the caps show.
        if (q > 2.220446049250313e-16) {
            const double h = double(half_width) / sqrt(q);
            u = int32_t(lround(h * dy));
            v = int32_t(lround(h * dx));
        }
        // The corners go round the outline, both sides of p1 and then both sides of p2 in reverse;
        // another order would make the sides cross.
        const RasterPoint quad[4] = {{p1.x + u, p1.y + v}, {p1.x - u, p1.y - v}, {p2.x - u, p2.y - v},
                                     {p2.x + u, p2.y + v}};
        fill_convex_half_open(target, quad, 4, colour);
        for (int end = 0; end < 2; ++end)
            if (cap_bits & (1 << end)) fill_cap_aliased(target, end == 0 ? p1 : p2, width, colour);
        return;
    }
    int32_t u = 0, v = 0;
    if (fabs(q) > 2.220446049250313e-16) {
        const float reciprocal = float(1.0 / sqrt(double(float(q))));
        const float h = reciprocal * float(half_width);
        u = fast_round(double(h) * dy);
        v = fast_round(double(h) * dx);
    }
    const RasterPoint quad[4] = {{p1.x + u, p1.y + v}, {p1.x - u, p1.y - v}, {p2.x - u, p2.y - v}, {p2.x + u, p2.y + v}};
    raster_fill_convex(target, quad, 4, colour, t, 16);
    for (int end = 0; end < 2 && raster_status() >= 0; ++end) {
        if (!(cap_bits & (1 << end))) continue;
        const RasterPoint c = end == 0 ? p1 : p2;
        if (half_width < 0) {
            raster_set_status(RASTER_ERR_SIZE);
            return;
        }
        // The cap is a polygon whose angle step shrinks as the radius in pixels grows. Width 8
        // gives r = 4 and 30-degree steps; the finest step, 5, yields at most 73 points, well
        // within kArcCapacity.
        const int32_t r = (half_width + 32768) >> 16;
        const int32_t step = r < 3 ? 90 : r < 10 ? 30 : r < 15 ? 18 : 5;
        RasterPoint cap[kArcCapacity];
        const int32_t n = raster_arc_points(c, {half_width, half_width}, 0, 0, 360, cap, kArcCapacity, step);
        raster_fill_convex(target, cap, n, colour, t, 16);
    }
}

// Draws the outline first and then fills the rows between two edge walkers. The points must form a
// convex polygon, since each row gets a single span. Fewer than three points leave just the
// outline.
void raster_fill_convex(const RasterTarget& target, const RasterPoint* points, int32_t count, uint8_t colour,
                        int32_t t, int32_t fraction_bits)
{
    if (count <= 0 || !points) return;
    const int32_t f = fraction_bits;
    const int32_t s = 16 - f;
    // Half a pixel in the input's precision, for rounding to the nearest row. Whole-pixel input
    // needs none, and a shift by -1 would be invalid.
    const int32_t half = f ? 1 << (f - 1) : 0;
    for (int32_t i = 0; i < count && raster_status() >= 0; ++i) {
        // Point 0 is joined to the last point, which closes the outline without the caller
        // repeating a point.
        const RasterPoint a = points[i == 0 ? count - 1 : i - 1], b = points[i];
        if (t > 8)
            raster_line_aa(target, {shl(a.x, s), shl(a.y, s)}, {shl(b.x, s), shl(b.y, s)});
        else if (f != 0)
            raster_line_subpixel(target, {shl(a.x, s), shl(a.y, s)}, {shl(b.x, s), shl(b.y, s)}, colour);
        else
            raster_line(target, a, b, colour, t);
    }
    if (raster_status() < 0) return;

    int32_t min_x = points[0].x, max_x = points[0].x, min_y = points[0].y, max_y = points[0].y, topmost = 0;
    for (int32_t i = 1; i < count; ++i) {
        min_x = std::min(min_x, points[i].x);
        max_x = std::max(max_x, points[i].x);
        max_y = std::max(max_y, points[i].y);
        if (points[i].y < min_y) {
            min_y = points[i].y;
            topmost = i;
        }
    }
    if (count < 3) return;
    auto row_of = [&](int32_t i) { return int32_t((int64_t(points[i].y) + half) >> f); };
    const int32_t top = int32_t((int64_t(min_y) + half) >> f);
    int32_t bottom = int32_t((int64_t(max_y) + half) >> f);
    if (((int64_t(max_x) + half) >> f) < 0 || bottom < 0 || ((int64_t(min_x) + half) >> f) >= target.columns ||
        top >= target.rows)
        return;
    bottom = std::min(bottom, target.rows - 1);

    // Two walkers leave the topmost point, one forward and one backward through the
    // points; between them they take at most `count` vertex steps.
    struct Walker {
        // `current` and `next` are the vertex indexes of the edge being followed and `direction`
        // is 1 or -1 round the points; x is the 16.16 crossing on the present row and dx its
        // change per row.
        int32_t current, next, direction;
        int64_t x, dx;
    };
    Walker walkers[2] = {{topmost, topmost, 1, 0, 0}, {topmost, topmost, -1, 0, 0}};
    int32_t steps = 0;
    auto advance = [&](int32_t i, int32_t direction) { return (i + direction + count) % count; };
    walkers[0].next = advance(topmost, 1);
    walkers[1].next = advance(topmost, -1);
    bool primed[2] = {false, false};
    // Gives a walker the edge that covers `row`, or keeps its present edge while that still
    // reaches further down. Edges ending at or above the row are passed over, so `rows` is at
    // least 1 in the division. False means the shared step count is used up, as happens on the
    // polygon's last row, where no vertex lies lower.
    auto move_on = [&](Walker& w, bool& ready, int32_t row) {
        if (ready && row < row_of(w.next)) return true;
        while (row >= row_of(w.next)) {
            if (steps >= count) return false;
            w.current = w.next;
            w.next = advance(w.next, w.direction);
            ++steps;
        }
        const int64_t x = int64_t(points[w.current].x) << s;
        const int64_t x_next = int64_t(points[w.next].x) << s;
        const int64_t rows = row_of(w.next) - row;
        w.x = x;
        // Adding half the divisor rounds a positive slope to the nearest unit: a difference of 5
        // over 2 rows gives (10 + 2) / 4 = 3.
        w.dx = (2 * (x_next - x) + rows) / (2 * rows);
        ready = true;
        return true;
    };
    const bool aa = t >= 16;
    for (int32_t row = top; row <= bottom; ++row) {
        // An antialiased fill keeps its present edges on the last row, because move_on would run
        // out of vertices there and return before the span is drawn. An aliased fill does end
        // there and leaves that row to the outline.
        if (!aa || row != bottom || row == top) {
            if (!move_on(walkers[0], primed[0], row) || !move_on(walkers[1], primed[1], row)) return;
        }
        const int64_t left = std::min(walkers[0].x, walkers[1].x), right = std::max(walkers[0].x, walkers[1].x);
        // Rows above the target are walked without drawing, so that both x values are right when
        // the first visible row is reached.
        if (row >= 0) {
            // Antialiased spans round inwards and leave the partly covered edge pixels to the
            // outline; others round to the nearest pixel. Crossings at 2.25 and 6.75 give 3 to 6
            // antialiased and 2 to 7 otherwise.
            const int64_t x0 = aa ? (left + 65535) >> 16 : (left + 32768) >> 16;
            const int64_t x1 = aa ? right >> 16 : (right + 32768) >> 16;
            if (x1 >= 0 && x0 < target.columns) raster_span(target, row, int32_t(x0), int32_t(x1), colour);
        }
        walkers[0].x += walkers[0].dx;
        walkers[1].x += walkers[1].dx;
    }
}

// Angles are whole degrees, and increasing ones turn towards smaller y. Returns the number of
// points written, at least 2, or 0 when `out` is null or holds fewer than 2.
int32_t raster_arc_points(RasterPoint centre, RasterPoint radii, int32_t rotation, int32_t start, int32_t end,
                          RasterPoint* out, int32_t capacity, int32_t step)
{
    if (!out || capacity < 2) return 0;
    if (step < 1) step = 1;
    int64_t a = rotation, b = start, c = end;
    // Brings the rotation into 0 to 360, the range in which both a and 450 - a are valid table
    // indexes: -30 becomes 330 and 361 becomes 1.
    if (a < 0) a = 359 - ((-a - 1) % 360);
    else if (a > 360) a = ((a - 361) % 360) + 1;
    if (c < b) std::swap(b, c);
    if (b < 0) {
        const int64_t turns = (-b + 359) / 360;
        b += turns * 360;
        c += turns * 360;
    }
    // Moving the end back into range can make the start negative again: -30 to 60 first becomes
    // 330 to 420 and then -30 to 60. The loop below therefore adds 360 to negative angles before
    // using the table.
    if (c > 360) {
        const int64_t turns = (c - 1) / 360;
        b -= turns * 360;
        c -= turns * 360;
    }
    if (c - b > 360) {
        b = 0;
        c = 360;
    }
    const float* table = raster_sine_table();
    const double sa = table[a], ca = table[450 - a];
    int32_t n = 0;
    // Running past c by less than one step and clamping to c makes the arc end exactly on its end
    // angle: 0 to 100 in steps of 30 visits 0, 30, 60, 90 and 100.
    for (int64_t theta = b; theta < c + step; theta += step) {
        int64_t angle = std::min(theta, c);
        if (angle < 0) angle += 360;
        const double st = table[angle], ct = table[450 - angle];
        const double rc = double(radii.x) * ct, rs = double(radii.y) * st;
        const RasterPoint p{fast_round(ca * rc + double(centre.x) - sa * rs),
                            fast_round(double(centre.y) - sa * rc - ca * rs)};
        // Neighbouring angles of a small arc can round to the same point; dropping repeats avoids
        // zero-length edges.
        if (n > 0 && p.x == out[n - 1].x && p.y == out[n - 1].y) continue;
        if (n == capacity) break;
        out[n++] = p;
    }
    // An arc that has shrunk to one point gets it twice, so the result can still be used as a
    // line.
    while (n < 2) {
        out[n] = out[n - 1 < 0 ? 0 : n - 1];
        ++n;
    }
    return n;
}

void raster_fill_circle(const RasterTarget& target, RasterPoint centre, int32_t radius, uint8_t colour,
                        int32_t fill)
{
    if (radius < 0) return;
    const int32_t cx = centre.x, cy = centre.y;
    auto span = [&](int32_t row, int32_t x0, int32_t x1) {
        if (fill) {
            raster_span(target, row, x0, x1, colour);
        } else {
            raster_span(target, row, x0, x0, colour);
            raster_span(target, row, x1, x1, colour);
        }
    };
    // On each pass e equals a * a + b * b - radius * radius, and s is 2a - 1, the amount e loses
    // when a shrinks by one. Radius 2 starts at (2, 0) and moves to (1, 1) with e = 1 - 3 = -2.
    // Mirroring each (a, b) pair covers all eight octants, so one eighth of the circle is enough.
    int32_t a = radius, b = 0, e = 0, s = 2 * radius - 1;
    while (a >= b) {
        span(cy - b, cx - a, cx + a);
        span(cy + b, cx - a, cx + a);
        span(cy - a, cx - b, cx + b);
        span(cy + a, cx - b, cx + b);
        e += 2 * b + 1;
        if (e > 0) {
            a -= 1;
            e -= s;
            s -= 2;
        }
        b += 1;
    }
}

void raster_line_subpixel(const RasterTarget& target, RasterPoint p1, RasterPoint p2, uint8_t colour)
{
    // The size in 16.16 is capped at INT32_MAX because raster_clip_line takes it as 32-bit values.
    const int64_t width16 = std::min<int64_t>(int64_t(target.columns) << 16, INT32_MAX);
    const int64_t height16 = std::min<int64_t>(int64_t(target.rows) << 16, INT32_MAX);
    const auto inside = [&](const RasterPoint& p) {
        return p.x >= 0 && p.x <= width16 - 1 && p.y >= 0 && p.y <= height16 - 1;
    };
    if (!(inside(p1) && inside(p2)) && !raster_clip_line(int32_t(width16), int32_t(height16), &p1, &p2)) return;
    const int64_t dx = int64_t(p2.x) - p1.x, dy = int64_t(p2.y) - p1.y;
    // The line advances one pixel at a time along its longer axis, so it has no gaps and the slope
    // across stays within one pixel per step.
    const bool y_major = std::abs(dy) >= std::abs(dx);
    int64_t s_major = y_major ? p1.y : p1.x, s_minor = y_major ? p1.x : p1.y;
    int64_t e_major = y_major ? p2.y : p2.x, e_minor = y_major ? p2.x : p2.y;
    if (e_major < s_major) {
        std::swap(s_major, e_major);
        std::swap(s_minor, e_minor);
    }
    const int64_t steps = (e_major - s_major) >> 16;
    // Setting the lowest bit avoids a division by zero for a zero-length line and barely alters
    // other slopes. From (0, 0) to (4, 2) the slope is 32767, and the five pixels fall on rows 0,
    // 0, 1, 1 and 2.
    const int64_t slope = (e_minor - s_minor) * 65536 / ((e_major - s_major) | 1);
    // Adding half a pixel makes the later shifts by 16 round to the nearest pixel.
    s_major += 32768;
    s_minor += 32768;
    e_major += 32768;
    e_minor += 32768;
    // Pixels along the major axis and across it; a pixel is set only inside the target.
    const int64_t major_size = y_major ? target.rows : target.columns;
    const int64_t minor_size = y_major ? target.columns : target.rows;
    // With byte steps for either axis, one loop serves both steep and flat lines.
    const int64_t major_step = y_major ? target.bytes_per_row : 1;
    const int64_t minor_step = y_major ? 1 : target.bytes_per_row;
    uint8_t* const pixels = target.pixels;
    // The test is needed even after clipping, because rounding can push a point near the right or
    // bottom border one pixel out. The unsigned comparison also rejects negative positions.
    auto plot = [&](int64_t major, int64_t minor) {
        if (uint64_t(major) < uint64_t(major_size) && uint64_t(minor) < uint64_t(minor_size))
            pixels[major * major_step + minor * minor_step] = colour;
    };
    // The end pixel is set separately because `steps` is rounded down: from 0.4 to 1.6 it is 1, so
    // the loop sets pixels 0 and 1 and would miss pixel 2.
    plot(e_major >> 16, e_minor >> 16);
    int64_t minor = s_minor;
    int64_t major = s_major >> 16;
    for (int64_t i = 0; i <= steps; ++i, ++major, minor += slope) plot(major, minor >> 16);
}
