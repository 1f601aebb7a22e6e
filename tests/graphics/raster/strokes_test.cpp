// Rasterizer strokes: thick segments with their caps, polylines, width limits and the
// cap polygons.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "graphics/raster_strokes.h"
#include "tests/graphics/raster/coverage.h"

namespace {

TEST(RasterStrokes, AliasedThickLineIsAQuadWithTwoDiscs)
{
    Coverage c(40, 20);
    raster_add_line(c.buffer, 10, 10, 30, 10, 0, 4);
    EXPECT_EQ(raster_status(), 0);
    // Rows 8 to 11 (4 rows) from x 10 to 29, plus the round caps: discs 4 pixels across
    // in the columns 8 to 11 and 28 to 31 of those rows (a 4 x 4 square without corners).
    auto expected = [](int x, int y) {
        if (y >= 8 && y <= 11 && x >= 10 && x <= 29) return true;
        for (int x0 : {8, 28}) {
            if ((y == 9 || y == 10) && x >= x0 && x <= x0 + 3) return true;
            if ((y == 8 || y == 11) && x >= x0 + 1 && x <= x0 + 2) return true;
        }
        return false;
    };
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 40; ++x) ASSERT_EQ(c.at(x, y), expected(x, y) ? 255 : 0) << x << "," << y << "\n" << c.picture();
}

TEST(RasterStrokes, AliasedStrokesTakeTheirWidth)
{
    // Horizontal and vertical bands of every width take exactly that many rows or columns,
    // caps included; odd widths sit centred on the line, even ones half a pixel before.
    for (int32_t width = 2; width <= 64; ++width) {
        for (bool vertical : {false, true}) {
            Coverage c(200, 200);
            if (vertical)
                raster_add_line(c.buffer, 100, 40, 100, 160, 0, width);
            else
                raster_add_line(c.buffer, 40, 100, 160, 100, 0, width);
            ASSERT_EQ(raster_status(), 0);
            int lo = 200, hi = -1, along_lo = 200, along_hi = -1;
            for (int y = 0; y < 200; ++y)
                for (int x = 0; x < 200; ++x)
                    if (c.at(x, y)) {
                        const int across = vertical ? x : y, along = vertical ? y : x;
                        lo = std::min(lo, across), hi = std::max(hi, across);
                        along_lo = std::min(along_lo, along), along_hi = std::max(along_hi, along);
                    }
            EXPECT_EQ(hi - lo + 1, width) << width << (vertical ? " vertical" : " horizontal");
            EXPECT_EQ(lo, 100 - width / 2) << width;
            // The caps reach half the width past each end, the same way.
            EXPECT_EQ(along_lo, 40 - width / 2) << width;
            EXPECT_EQ(along_hi, 160 + (width - 1) / 2) << width;
            // The middle of the band is solid across its width.
            for (int k = lo; k <= hi; ++k) EXPECT_EQ(vertical ? c.at(k, 100) : c.at(100, k), 255) << width << " " << k;
        }
    }
}

TEST(RasterStrokes, EveryPolylinePointGetsOneCap)
{
    // The polyline equals its segments drawn one by one with the caps spread so that each
    // point has exactly one.
    const std::vector<RasterPoint> pts = {{6 << 16, 6 << 16}, {30 << 16, 10 << 16}, {14 << 16, 28 << 16}};
    for (int32_t t : {16, 8})
        for (int32_t closed : {0, 1}) {
            Coverage whole(40, 36), parts(40, 36);
            raster_set_status(0);
            raster_stroke_polyline(whole.target(), pts.data(), 3, closed, 255, 6, t, 16);
            EXPECT_EQ(raster_status(), 0);
            const RasterTarget pt = parts.target();
            if (closed) {
                raster_stroke(pt, pts[2], pts[0], 255, 6, t, 2, 16);
                raster_stroke(pt, pts[0], pts[1], 255, 6, t, 2, 16);
                raster_stroke(pt, pts[1], pts[2], 255, 6, t, 2, 16);
            } else {
                raster_stroke(pt, pts[0], pts[1], 255, 6, t, 3, 16);
                raster_stroke(pt, pts[1], pts[2], 255, 6, t, 2, 16);
            }
            EXPECT_EQ(whole.bytes(), parts.bytes()) << "t " << t << " closed " << closed;
            // The caps round the ends: the end point of an open polyline has a disc that
            // reaches past the end along the line.
            if (!closed) {
                EXPECT_NE(whole.at(14, 30), 0) << whole.picture();
            }
        }
}

TEST(RasterStrokes, ThinOutlinesHaveNoCaps)
{
    // A closed square outline of width 1: four thin lines, nothing inside or outside.
    for (int32_t aa : {0, 1}) {
        Coverage c(24, 24);
        const std::vector<double> sq = {fx16(4), fx16(4), fx16(18), fx16(4), fx16(18), fx16(18), fx16(4), fx16(18)};
        raster_add_polygon(c.buffer, sq.data(), 4, aa, 1);
        EXPECT_EQ(raster_status(), 0);
        EXPECT_EQ(c.at(11, 11), 0);
        EXPECT_NE(c.at(11, 4), 0);
        EXPECT_NE(c.at(4, 11), 0);
        for (int i = 0; i < 24; ++i) {
            EXPECT_EQ(c.at(i, 1), 0);
            EXPECT_EQ(c.at(1, i), 0);
        }
        if (!aa) {
            EXPECT_EQ(c.count_set(), 4 * 14) << c.picture();
        }
    }
}

TEST(RasterStrokes, WidthLimits)
{
    struct Case {
        int32_t width;
        bool polygon;
        int32_t status;
        bool draws;
    } cases[] = {
        {255, false, 0, true},
        {256, false, RASTER_ERR_RANGE, false},
        {1000, false, RASTER_ERR_RANGE, false},
        {255, true, 0, true},
        {256, true, RASTER_ERR_WRONG, false},
        {-3, true, RASTER_ERR_WRONG, false},
    };
    for (const Case& k : cases) {
        Coverage c(64, 64);
        if (k.polygon) {
            const std::vector<double> tri = {fx16(10), fx16(10), fx16(50), fx16(12), fx16(30), fx16(50)};
            raster_add_polygon(c.buffer, tri.data(), 3, 1, k.width);
        } else {
            raster_add_line(c.buffer, 10, 10, 50, 40, 1, k.width);
        }
        EXPECT_EQ(raster_status(), k.status) << k.width;
        EXPECT_EQ(c.count_set() > 0, k.draws) << k.width;
    }
    // Fraction bits above 16 are refused.
    Coverage c(8, 8);
    raster_stroke_segment(c.buffer, {1, 1}, {5, 5}, 3, 16, 17);
    EXPECT_EQ(raster_status(), RASTER_ERR_RANGE);
    EXPECT_EQ(c.count_set(), 0);
}

TEST(RasterStrokes, CapPolygons)
{
    // The step of the cap polygon follows the rounded radius.
    struct Case {
        int32_t width;
        int32_t points;
    } cases[] = {{4, 5}, {6, 13}, {20, 21}, {40, 73}};
    for (const Case& k : cases) {
        const int32_t r = ((k.width << 15) + 32768) >> 16;
        const int32_t step = r < 3 ? 90 : r < 10 ? 30 : r < 15 ? 18 : 5;
        RasterPoint out[400];
        const RasterPoint centre{100 << 16, 100 << 16};
        const int32_t n = raster_arc_points(centre, {k.width << 15, k.width << 15}, 0, 0, 360, out, 400, step);
        EXPECT_EQ(n, k.points) << k.width;
        // Counter-clockwise on the page: angle 90 lies above the centre.
        EXPECT_EQ(out[0].x, centre.x + (k.width << 15));
        EXPECT_EQ(out[0].y, centre.y);
        EXPECT_EQ(out[n - 1].x, out[0].x);
        const int32_t quarter = 90 / step;
        EXPECT_EQ(out[quarter].x, centre.x);
        EXPECT_EQ(out[quarter].y, centre.y - (k.width << 15));
    }
    // Angles and rotation are brought into range; a degenerate arc still has 2 points.
    RasterPoint out[400];
    EXPECT_EQ(raster_arc_points({0, 0}, {1000, 1000}, -90, 450, 360 + 450 + 90, out, 400, 90), 5);
    EXPECT_EQ(raster_arc_points({0, 0}, {0, 0}, 0, 0, 360, out, 400, 30), 2);
    EXPECT_EQ(out[0].x, out[1].x);

    // A zero-length segment draws its caps only, one disc.
    Coverage c(20, 20);
    raster_add_line(c.buffer, 10, 10, 10, 10, 0, 6);
    EXPECT_EQ(c.at(10, 10), 255);
    EXPECT_EQ(c.at(12, 10), 255);
    EXPECT_EQ(c.at(7, 10), 255);
    EXPECT_EQ(c.at(10, 7), 255);
    EXPECT_EQ(c.at(13, 10), 0);
    EXPECT_EQ(c.at(12, 12), 0);
    EXPECT_EQ(c.count_set(), 32) << c.picture();
}

TEST(RasterStrokes, CirclesAndSubpixelLines)
{
    // Discs cut at the edges of the target; radius 0 sets one pixel.
    Coverage c(10, 10);
    raster_fill_circle(c.target(), {0, 0}, 3, 255, 1);
    EXPECT_EQ(c.at(0, 0), 255);
    EXPECT_EQ(c.at(3, 0), 255);
    EXPECT_EQ(c.at(0, 3), 255);
    EXPECT_EQ(c.at(3, 3), 0);
    Coverage one(5, 5);
    raster_fill_circle(one.target(), {2, 2}, 0, 255, 1);
    EXPECT_EQ(one.count_set(), 1);
    EXPECT_EQ(one.at(2, 2), 255);

    // A sub-pixel line rounds its ends to the nearest pixel.
    Coverage l(12, 6);
    raster_line_subpixel(l.target(), {int32_t(fx16(1.4)), int32_t(fx16(2.6))}, {int32_t(fx16(9.6)), int32_t(fx16(2.6))},
                         255);
    for (int x = 0; x < 12; ++x) EXPECT_EQ(l.at(x, 3), x >= 1 && x <= 10 ? 255 : 0) << x << "\n" << l.picture();
    EXPECT_EQ(l.count_set(), 10);
}

}  // namespace
