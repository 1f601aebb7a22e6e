// Point lists of the shapes, polygon borders, shadow and line helpers.
#include "draw/shape_geometry.h"

#include <algorithm>
#include <cmath>

namespace {

// Builds the outlines of shapes as fixed-point lists in a buffer the caller provides, and returns
// how many points were written. Curves all end in arc_points, which samples the angle tables and
// snaps to pixels: ellipse_points picks its step, and rounded_box_points joins up to four quarter
// arcs. shape_outline chooses the generator by kind and closes the curved outlines. Polygon
// borders run through orientation, simplification and then an offset of each corner. Nothing is
// kept between calls, but the angle tables must be filled first.
bool identity(const double* m) { return !m || (m[0] == 1 && m[1] == 0 && m[2] == 0 && m[3] == 1); }

// The offset of an angle-table index about the centre, through the matrix.
DrawPoint table_point(int32_t i, double rx, double ry, const double* m) {
    // The index is in whole degrees and 360 itself is used, so both tables need 361 entries.
    const double c = draw_cosine_table()[i], s = draw_sine_table()[i];
    if (identity(m)) return DrawPoint{rx * c, ry * s};
    return DrawPoint{rx * c * m[0] + ry * s * m[2], rx * c * m[1] + ry * s * m[3]};
}

// Orders the two angles and shifts both by the same whole turns, which keeps the span. The end
// comes out at 360 or less, while the start may stay negative: -90 and 45 become 270 and 405, then
// -90 and 45 again. arc_points adds the missing turn when it looks an angle up.
void normalise_angles(int32_t* g_io, int32_t* h_io) {
    int64_t g = *g_io, h = *h_io;
    if (h < g) std::swap(g, h);
    if (g < 0) {
        h = h + ((-g - 1) / 360) * 360 + 360;
        g = 359 - ((-g - 1) % 360);
    }
    if (h > 360) {
        const int64_t k = ((h - 361) / 360) * 360 + 360;
        h -= k;
        g -= k;
    }
    // More than one turn would only retrace the ellipse, so it becomes one full circle.
    if (h - g > 360) {
        g = 0;
        h = 360;
    }
    *g_io = static_cast<int32_t>(g);
    *h_io = static_cast<int32_t>(h);
}

}  // namespace

double fixed_snap(double v) { return std::nearbyint(v / kFixedOne) * kFixedOne; }

int32_t fixed_pixel(double v) {
    const double p = std::nearbyint(v / kFixedOne);
    // Clamped first because converting a double outside the int32_t range is undefined.
    return static_cast<int32_t>(std::clamp(p, -2147483648.0, 2147483647.0));
}

int32_t ellipse_step(double rx, double ry) {
    // Adds half a pixel before rounding halves to even, so radius 8 gives 8 (step 30) but radius 9
    // gives 10 (step 18).
    const int32_t r = fixed_pixel(std::max(rx, ry) + 32768);
    return r < 3 ? 90 : r < 10 ? 30 : r < 15 ? 18 : 5;
}

int32_t ellipse_points(DrawPoint* out, double cx, double cy, double rx, double ry, int32_t angle1, int32_t angle2,
                       const double* matrix, double anchorx, double anchory, bool in_pixels, bool pie, bool bounds) {
    // The step is chosen from fixed-point radii, yet the unscaled values are passed on because
    // arc_points does its own scaling.
    const double f = in_pixels ? kFixedOne : 1;
    return arc_points(out, cx, cy, rx, ry, angle1, angle2, matrix, anchorx, anchory, in_pixels, pie, bounds,
                      ellipse_step(rx * f, ry * f));
}

// Samples the arc every step degrees, with the matrix applied to the offsets from the centre; the
// movement of the centre itself is added at the end. An arc that shrinks to a single point is
// padded to two.
int32_t arc_points(DrawPoint* out, double cx, double cy, double rx, double ry, int32_t angle1, int32_t angle2,
                   const double* matrix, double anchorx, double anchory, bool in_pixels, bool pie, bool bounds,
                   int32_t step) {
    if (in_pixels) {
        cx *= kFixedOne;
        cy *= kFixedOne;
        rx *= kFixedOne;
        ry *= kFixedOne;
    }
    // A step of 0 or less would keep the loops below from ending.
    if (step <= 0) step = 5;
    int32_t g = angle1, h = angle2;
    normalise_angles(&g, &h);
    int32_t n = 0;
    if (bounds) {
        DrawPoint lo{1e300, 1e300}, hi{-1e300, -1e300};
        // Covers the full ellipse even for a partial arc. The limit of step + 360 together with
        // the min samples 360 itself when the step does not divide it.
        for (int32_t a = 0; a < step + 360; a += step) {
            const DrawPoint p = table_point(std::min(a, 360), rx, ry, matrix);
            const double x = fixed_snap(cx + p.x), y = fixed_snap(cy + p.y);
            lo = DrawPoint{std::min(lo.x, x), std::min(lo.y, y)};
            hi = DrawPoint{std::max(hi.x, x), std::max(hi.y, y)};
        }
        out[n++] = lo;
        out[n++] = hi;
    }
    const int32_t first = n;
    // Running one step past the end and cutting back to h puts the exact end angle in the list: 0
    // to 45 by 18 samples 0, 18, 36 and 45.
    for (int64_t a = g; a < int64_t{h} + step; a += step) {
        int32_t i = static_cast<int32_t>(std::min<int64_t>(a, h));
        if (i < 0) i += 360;
        i = std::clamp(i, 0, 360);
        const DrawPoint p = table_point(i, rx, ry, matrix);
        const DrawPoint q{fixed_snap(cx + p.x), fixed_snap(cy + p.y)};
        // Small radii snap neighbouring angles to one pixel. Testing against first keeps the
        // bounds points out of the comparison.
        if (n > first && out[n - 1].x == q.x && out[n - 1].y == q.y) continue;
        out[n++] = q;
    }
    // A full circle gets no centre, which would cut a spoke into the outline.
    if (pie && h - g < 360) out[n++] = DrawPoint{cx, cy};
    while (n - first < 2) out[n] = out[n - 1], ++n;
    if (!identity(matrix)) {
        // The matrix acts on pixel centres about the anchor of the ellipse's box.
        const double ax = anchorx * (2 * rx + kFixedOne), ay = anchory * (2 * ry + kFixedOne);
        const double half = kFixedOne / 2;
        const double px = cx + half - ax, py = cy + half - ay;
        // table_point has already turned the offsets, so what remains is a plain shift: where the
        // centre's pixel goes about the anchor, less where it was.
        const double dx = ax + matrix[0] * px + matrix[2] * py - half - cx;
        const double dy = ay + matrix[1] * px + matrix[3] * py - half - cy;
        // Starts at 0 so that the bounds points move along with the outline.
        points_translate(out, 0, n, dx, dy);
    }
    return n;
}

double rounded_corner_radius(int32_t width, int32_t height, int32_t percent) {
    // Tested before the clamp, which would turn 0 into 1 percent.
    if (percent == 0) return 0;
    // At most half the shorter side, so two corners on one side cannot overlap: 100 x 40 at 50
    // percent gives 10.
    return std::clamp(percent, 1, 100) / 100.0 * (std::min(width, height) / 2.0);
}

// Goes from the top left corner down, along the bottom and up the right side, in the order of
// corners[]. A round corner adds a quarter arc, a square one a single point.
int32_t rounded_box_points(DrawPoint* out, int32_t width, int32_t height, const int32_t corners[4],
                           const double* matrix, double anchorx, double anchory) {
    const bool plain_x = identity(matrix) || (matrix[1] == 0 && matrix[2] == 0 && matrix[0] == 1);
    const bool plain_y = identity(matrix) || (matrix[1] == 0 && matrix[2] == 0 && matrix[3] == 1);
    // An axis the matrix leaves alone ends on its last pixel, so width 100 runs from 0 to 99; a
    // scaled or turned one uses the full width.
    const double W = (plain_x ? width - 1 : width) * kFixedOne, H = (plain_y ? height - 1 : height) * kFixedOne;
    double r[4];
    for (int i = 0; i < 4; ++i) r[i] = rounded_corner_radius(width, height, corners[i]) * kFixedOne;
    struct Corner {
        double cx, cy;
        int32_t from, to;
        double sx, sy;
    };
    const Corner list[4] = {{r[0], r[0], 90, 180, 0, 0},
                            {r[1], H - r[1], 180, 270, 0, H},
                            {W - r[2], H - r[2], 270, 360, W, H},
                            {W - r[3], r[3], 0, 90, W, 0}};
    int32_t n = 0;
    for (int i = 0; i < 4; ++i) {
        if (r[i] > 0) {
            // The centre and radius are already fixed point, hence in_pixels false. The matrix is
            // left out here and applied to the finished list below.
            n += arc_points(out + n, list[i].cx, list[i].cy, r[i], r[i], list[i].from, list[i].to, nullptr, 0.5, 0.5,
                            false, false, false, ellipse_step(r[i], r[i]));
        } else {
            out[n++] = DrawPoint{list[i].sx, list[i].sy};
        }
    }
    if (out[n - 1].x != out[0].x || out[n - 1].y != out[0].y) out[n++] = out[0];
    if (!identity(matrix)) {
        const double ax = anchorx * width * kFixedOne, ay = anchory * height * kFixedOne;
        for (int32_t i = 0; i < n; ++i) {
            const double dx = out[i].x - ax, dy = out[i].y - ay;
            out[i] = DrawPoint{fixed_snap(ax + matrix[0] * dx + matrix[2] * dy),
                               fixed_snap(ay + matrix[1] * dx + matrix[3] * dy)};
        }
    }
    return n;
}

// Builds the outline at the origin with no matrix. Kinds not listed here take the object's own
// points.
int32_t shape_outline(const DrawObject& o, int32_t w, int32_t h, DrawPoint* out) {
    switch (o.kind) {
        case 14: {
            if (o.corners[0] || o.corners[1] || o.corners[2] || o.corners[3])
                return rounded_box_points(out, w, h, o.corners, nullptr, 0.5, 0.5);
            const double x1 = (w - 1) * kFixedOne, y1 = (h - 1) * kFixedOne;
            out[0] = {0, 0};
            out[1] = {x1, 0};
            out[2] = {x1, y1};
            out[3] = {0, y1};
            out[4] = {0, 0};
            return 5;
        }
        case 15:
        case 16: {
            // The halves are integer divisions: w = 5 gives centre and radius 2, a span of 0 to 4.
            int32_t n = ellipse_points(out, w / 2, h / 2, w / 2, h / 2, 0, 360, nullptr, 0.5, 0.5, true, false, false);
            if (out[n - 1].x != out[0].x || out[n - 1].y != out[0].y) out[n++] = out[0];
            return n;
        }
        case 31: {
            int64_t e = o.start_angle, f = o.end_angle;
            // Raises one angle by whole turns so the sweep runs the way asked. From 10 to 50,
            // clockwise sweeps 40 degrees; otherwise the start becomes 370 and the sweep is 320.
            if (o.clockwise) {
                if (f < e) f = f + ((e - f - 1) / 360) * 360 + 360;
            } else if (e < f) {
                e = e + ((f - e - 1) / 360) * 360 + 360;
            }
            // Negated because ellipse_points counts its angles counter-clockwise.
            int32_t n = ellipse_points(out, w / 2, h / 2, w / 2, h / 2, static_cast<int32_t>(-e),
                                       static_cast<int32_t>(-f), nullptr, 0.5, 0.5, true, true, true);
            // Points 0 and 1 hold the bounds, so the outline starts at point 2 and closes there.
            if (out[n - 1].x != out[2].x || out[n - 1].y != out[2].y) out[n++] = out[2];
            return n;
        }
        default: {
            // Points beyond the buffer's size are dropped.
            const int32_t n = std::min<int32_t>(o.point_count, DRAW_POINT_BUFFER_POINTS);
            for (int32_t i = 0; i < n; ++i) out[i] = DrawPoint{o.points[i].x * kFixedOne, o.points[i].y * kFixedOne};
            return n;
        }
    }
}

void corner_percent_clamp(int32_t corners[4]) {
    for (int i = 0; i < 4; ++i) corners[i] = std::clamp(corners[i], 0, 100);
}

// With y growing downwards, +1 means clockwise on the screen: (0,0), (1,0), (1,1), (0,1) sums to
// 2. A zero area gives -1.
int32_t polygon_orientation(const DrawPoint* p, int32_t count) {
    double sum = 0;
    for (int32_t i = 0; i < count; ++i) {
        const DrawPoint& a = p[i];
        const DrawPoint& b = p[(i + 1) % count];
        sum += a.x * b.y - a.y * b.x;
    }
    return sum > 0 ? 1 : -1;
}

int32_t polygon_simplify_runs(const DrawPoint* in, DrawPoint* out, int32_t count) {
    auto same = [](const DrawPoint& a, const DrawPoint& b) { return a.x == b.x && a.y == b.y; };
    while (count > 1 && same(in[count - 1], in[0])) --count;
    int32_t n = 0;
    for (int32_t i = 0; i < count; ++i)
        if (n == 0 || !same(out[n - 1], in[i])) out[n++] = in[i];
    if (n < 3) return n;
    // A run of vertices on one horizontal or vertical line keeps its two end points;
    // the walk starts at the beginning of a run so that a run across the list's end is
    // treated as one.
    auto in_run = [&](int32_t i) {
        const DrawPoint& a = out[(i + n - 1) % n];
        const DrawPoint& b = out[i];
        const DrawPoint& c = out[(i + 1) % n];
        // Only exact horizontal and vertical runs count; vertices along a sloping line stay.
        return (a.x == b.x && b.x == c.x) || (a.y == b.y && b.y == c.y);
    };
    int32_t start = 0;
    while (start < n && in_run(start)) ++start;
    // Without a vertex outside a run there is no place to start, so the list is returned with only
    // its duplicates removed.
    if (start == n) return n;
    DrawPoint tmp[DRAW_POINT_BUFFER_POINTS];
    int32_t m = 0;
    for (int32_t k = 0; k < n; ++k) {
        const int32_t i = (start + k) % n;
        // Collected in tmp because in_run still reads the neighbours from out. tmp has a fixed
        // size, so count must not exceed DRAW_POINT_BUFFER_POINTS.
        if (!in_run(i)) tmp[m++] = out[i];
    }
    std::copy(tmp, tmp + m, out);
    return m;
}

// Moves each corner along the sum of its two edge directions so that both edges shift outward by
// the border. The result is written over points and may hold fewer of them than came in.
int32_t polygon_border_points(DrawPoint* points, int32_t border, int32_t count) {
    const int32_t orientation = polygon_orientation(points, count);
    DrawPoint v[DRAW_POINT_BUFFER_POINTS];
    const int32_t n = polygon_simplify_runs(points, v, std::min<int32_t>(count, DRAW_POINT_BUFFER_POINTS));
    const double d = border * kFixedOne;
    double e = 0;
    for (int32_t i = 0; i < n; ++i)
        for (int32_t j = i + 1; j < n; ++j) {
            const double dx = v[i].x - v[j].x, dy = v[i].y - v[j].y;
            // Largest squared distance between two vertices; zero means that they all coincide.
            e = std::max(e, dx * dx + dy * dy);
        }
    const double root_e = std::sqrt(e);
    auto unit = [](double x, double y) {
        const double l = std::sqrt(x * x + y * y);
        return l == 0 ? DrawPoint{0, 0} : DrawPoint{x / l, y / l};
    };
    DrawPoint moved[DRAW_POINT_BUFFER_POINTS];
    bool straight = n < 3 || root_e == 0;
    for (int32_t i = 0; i < n && !straight; ++i) {
        const DrawPoint& prev = v[(i + n - 1) % n];
        const DrawPoint& next = v[(i + 1) % n];
        const DrawPoint a = unit(v[i].x - prev.x, v[i].y - prev.y);
        const DrawPoint b = unit(v[i].x - next.x, v[i].y - next.y);
        const double s = b.y * a.x - b.x * a.y;
        // Nearly parallel edges would push the corner towards infinity, as the offset divides by
        // this sine.
        if (std::fabs(s) < 0.001f) {
            straight = true;
            break;
        }
        const double dot = a.x * b.x + a.y * b.y;
        const double sin_phi = std::sqrt(std::max(0.0, 1 - dot * dot));
        double q = sin_phi * d / root_e;
        // A border of 0 makes q zero; the substitute avoids dividing by it, and d * d still makes
        // the factor 0.
        if (q == 0) q = 0.0001;
        // root_e cancels out, leaving d / sin_phi: at a right angle with border 2 the factor is 2
        // pixels, and both edges move by 2.
        double factor = 1 / q * (d * d / root_e);
        const bool positive_s = s > 0;
        // A corner that bends inwards has the opposite sign, and its offset must be reversed to
        // stay outside the shape.
        if ((orientation < 0) != positive_s) factor = -factor;
        moved[i] = DrawPoint{v[i].x + (a.x + b.x) * factor, v[i].y + (a.y + b.y) * factor};
    }
    if (straight) {
        double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
        // Uses the points as given, not the simplified ones, and writes four even when fewer came
        // in.
        for (int32_t i = 0; i < count; ++i) {
            const double x = fixed_snap(points[i].x), y = fixed_snap(points[i].y);
            x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
        }
        points[0] = {x0 - d, y0 - d};
        points[1] = {x1 + d, y0 - d};
        points[2] = {x1 + d, y1 + d};
        points[3] = {x0 - d, y1 + d};
        return 4;
    }
    std::copy(moved, moved + n, points);
    return n;
}

void shadow_offsets(int32_t size, int32_t dir, int32_t* west, int32_t* north, int32_t* east, int32_t* south) {
    *west = (dir == 5 || dir == 6 || dir == 7) ? size : 0;
    *north = (dir == 0 || dir == 1 || dir == 7) ? size : 0;
    *east = (dir == 1 || dir == 2 || dir == 3) ? size : 0;
    *south = (dir == 3 || dir == 4 || dir == 5) ? size : 0;
}

void shadow_offset_apply(int32_t dir, int32_t size, int32_t* width, int32_t* height) {
    // Directions count clockwise in steps of 45 degrees from 0, north. Straight up or down adds no
    // width and straight sideways no height; a diagonal adds both.
    if (dir != 0 && dir != 4) *width += size;
    if (dir != 2 && dir != 6) *height += size;
}

void arrowhead_points(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t index, DrawPoint* p, double head_angle,
                      int32_t width) {
    const double t = std::atan2(y2 - y1, x2 - x1), h = head_angle / 2;
    // Makes half the base of the head three widths long: width 2 gives 6 pixels either side of the
    // shaft. head_angle is in radians, and the sine of its half must not be 0.
    const double length = 3.0 * width / std::sin(h);
    p[index] = {std::trunc(x2 - std::cos(t + h) * length), std::trunc(y2 - std::sin(t + h) * length)};
    // The tip stays in the middle, between the two rear corners.
    p[index + 1] = {static_cast<double>(x2), static_cast<double>(y2)};
    p[index + 2] = {std::trunc(x2 - std::cos(t - h) * length), std::trunc(y2 - std::sin(t - h) * length)};
}

void points_translate(DrawPoint* points, int32_t first, int32_t count, double dx, double dy) {
    // count is a number of points from first on, not an end index.
    for (int32_t i = first; i < first + count; ++i) points[i].x += dx, points[i].y += dy;
}

int segment_intersect(const DrawPoint& a1, const DrawPoint& a2, const DrawPoint& b1, const DrawPoint& b2,
                      DrawPoint* out) {
    const double rx = a2.x - a1.x, ry = a2.y - a1.y, sx = b2.x - b1.x, sy = b2.y - b1.y;
    const double den = rx * sy - ry * sx;
    // Parallel segments count as not meeting, even when they overlap on one line.
    if (den == 0) return 0;
    const double t = ((b1.x - a1.x) * sy - (b1.y - a1.y) * sx) / den;
    const double u = ((b1.x - a1.x) * ry - (b1.y - a1.y) * rx) / den;
    // Both fractions must lie within their segments, end points included. When they do not, out is
    // left untouched.
    if (t < 0 || t > 1 || u < 0 || u > 1) return 0;
    *out = DrawPoint{std::trunc(a1.x + t * rx), std::trunc(a1.y + t * ry)};
    return 1;
}
