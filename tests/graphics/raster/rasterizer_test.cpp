// The scanline rasterizer: coverage values of anti-aliased lines, the even-odd fill of one
// or several paths, clipping and the buffers themselves.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <tuple>
#include <vector>

#include "graphics/rasterizer.h"
#include "tests/graphics/raster/coverage.h"

namespace {

void aa_line(Coverage& c, double x1, double y1, double x2, double y2)
{
    raster_set_status(0);
    raster_line_aa(c.target(), {int32_t(fx16(x1)), int32_t(fx16(y1))}, {int32_t(fx16(x2)), int32_t(fx16(y2))});
}

TEST(RasterLines, AntiAliasedCoverageAwayFromTheEnds)
{
    // Horizontal at y = 5.0: rows 4, 5, 6 get the near, centre and far weights.
    {
        Coverage c(40, 12);
        aa_line(c, 2, 5, 36, 5);
        for (int x = 6; x <= 32; ++x) {
            EXPECT_EQ(c.at(x, 3), 0) << x;
            EXPECT_EQ(c.at(x, 4), 53) << x;
            EXPECT_EQ(c.at(x, 5), 232) << x;
            EXPECT_EQ(c.at(x, 6), 58) << x;
            EXPECT_EQ(c.at(x, 7), 0) << x;
        }
        // The ends ramp in and out below the full weight.
        EXPECT_LT(c.at(2, 5), 232);
        EXPECT_LT(c.at(36, 5), 232);
    }
    // Slope exactly +1 through pixel centres: centre 255, neighbours 74 and 82. The
    // slope divides by the major delta with its lowest bit set, so an odd delta in 16.16
    // gives exactly 1.
    {
        Coverage c(30, 30);
        const int32_t start = int32_t(fx16(2.5)), end = start + 24 * 65536 + 1;
        raster_line_aa(c.target(), {start, start}, {end, end});
        for (int i = 6; i <= 22; ++i) {
            EXPECT_EQ(c.at(i, i), 255) << i;
            EXPECT_EQ(c.at(i - 1, i), 74) << i;
            EXPECT_EQ(c.at(i + 1, i), 82) << i;
        }
    }
}

TEST(RasterLines, ExtentAndDegenerateLines)
{
    // 0.0 to 10.0 on row 0: columns 0 to 11 of row 0 and their neighbours below; the
    // last position is so faint that it reaches row 1 with nothing.
    Coverage c(16, 4);
    aa_line(c, 0, 0, 10, 0);
    for (int x = 0; x < 16; ++x) {
        EXPECT_EQ(c.at(x, 0) != 0, x <= 11) << x;
        EXPECT_EQ(c.at(x, 1) != 0, x <= 10) << x;
        EXPECT_EQ(c.at(x, 2), 0);
    }
    EXPECT_LT(c.at(0, 0), c.at(1, 0));
    EXPECT_LT(c.at(1, 0), c.at(5, 0));
    EXPECT_GT(c.at(10, 0), c.at(11, 0));
    // A line of length 0 draws nothing visible.
    Coverage z(8, 8);
    aa_line(z, 3, 3, 3, 3);
    for (uint8_t v : z.bytes()) EXPECT_LE(v, 2);
    const std::vector<uint8_t> before = z.bytes();
    // A line wholly outside is clipped away.
    aa_line(z, -5, -3, 20, -1);
    EXPECT_EQ(z.bytes(), before);
}

TEST(RasterLines, ClipKeepsTheSegmentOnItsLine)
{
    struct Case {
        RasterPoint a, b;
        bool kept;
        RasterPoint ca, cb;
    } cases[] = {
        {{2, 3}, {7, 8}, true, {2, 3}, {7, 8}},         // inside: unchanged
        {{-10, 5}, {30, 5}, true, {0, 5}, {19, 5}},     // across left and right
        {{5, -10}, {5, 30}, true, {5, 0}, {5, 9}},      // across top and bottom
        {{-10, -10}, {-1, 5}, false, {}, {}},           // left of the box
        {{-10, 0}, {10, 10}, true, {0, 5}, {8, 9}},     // a diagonal through the left and bottom
        {{-10, 0}, {10, 20}, false, {}, {}},            // passes below the corner
        {{25, 0}, {30, 9}, false, {}, {}},              // right of the box
    };
    for (const Case& k : cases) {
        RasterPoint a = k.a, b = k.b;
        raster_set_status(0);
        const bool kept = raster_clip_line(20, 10, &a, &b);
        EXPECT_EQ(kept, k.kept) << k.a.x << "," << k.a.y;
        if (!kept || !k.kept) continue;
        EXPECT_EQ(a.x, k.ca.x);
        EXPECT_EQ(a.y, k.ca.y);
        EXPECT_EQ(b.x, k.cb.x);
        EXPECT_EQ(b.y, k.cb.y);
    }
    RasterPoint a{0, 0}, b{1, 1};
    raster_set_status(0);
    EXPECT_FALSE(raster_clip_line(0, 10, &a, &b));
    EXPECT_EQ(raster_status(), RASTER_ERR_RANGE);
}

TEST(RasterLines, AliasedLineTypes)
{
    struct Case {
        int32_t type;
        int expected;  // pixels set by a line (1, 1) to (8, 4); -1: refused
    } cases[] = {{8, 8}, {0, 8}, {4, 11}, {1, 11}, {2, -1}, {16, -1}};
    for (const Case& k : cases) {
        Coverage c(12, 8);
        raster_set_status(0);
        raster_line(c.target(), {1, 1}, {8, 4}, 255, k.type);
        if (k.expected < 0) {
            EXPECT_EQ(raster_status(), RASTER_ERR_WRONG) << k.type;
            EXPECT_EQ(c.count_set(), 0);
            continue;
        }
        EXPECT_EQ(c.count_set(), k.expected) << k.type << "\n" << c.picture();
        EXPECT_EQ(c.at(1, 1), 255);
        EXPECT_EQ(c.at(8, 4), 255);
    }
}

// A square path, corners in whole pixels, as 16.16 doubles.
std::vector<double> square(double x0, double y0, double x1, double y1)
{
    return {fx16(x0), fx16(y0), fx16(x1), fx16(y0), fx16(x1), fx16(y1), fx16(x0), fx16(y1)};
}

std::vector<RasterPoint> square_points(int32_t x0, int32_t y0, int32_t x1, int32_t y1)
{
    return {{x0 << 16, y0 << 16}, {x1 << 16, y0 << 16}, {x1 << 16, y1 << 16}, {x0 << 16, y1 << 16}};
}

TEST(RasterFill, NestedPathsMakeAHoleOnlyInOneFill)
{
    for (int32_t sub : {16, 8}) {
        std::vector<RasterPoint> outer = square_points(2, 2, 28, 28), inner = square_points(10, 10, 20, 20);
        const RasterPoint* paths[2] = {outer.data(), inner.data()};
        const int32_t counts[2] = {4, 4};
        Coverage one(32, 32);
        raster_set_status(0);
        raster_fill_polygons(one.buffer, paths, counts, 2, sub, 16);
        EXPECT_EQ(raster_status(), 0);
        EXPECT_EQ(one.at(5, 5), 255);
        EXPECT_EQ(one.at(15, 15), 0) << one.picture();
        EXPECT_EQ(one.at(12, 17), 0);

        Coverage two(32, 32);
        const std::vector<double> o = square(2, 2, 28, 28), i = square(10, 10, 20, 20);
        raster_add_polygon(two.buffer, o.data(), 4, sub == 16, 0);
        raster_add_polygon(two.buffer, i.data(), 4, sub == 16, 0);
        EXPECT_EQ(two.at(5, 5), 255);
        EXPECT_EQ(two.at(15, 15), 255) << two.picture();
        EXPECT_EQ(two.at(12, 17), 255);
    }
}

TEST(RasterFill, SpansAndOutlines)
{
    // A filled square: the interior is solid, the outline rows and columns carry the
    // anti-aliased edge, nothing lies beyond one pixel outside.
    Coverage c(20, 20);
    const std::vector<double> sq = square(4, 4, 14, 12);
    raster_add_polygon(c.buffer, sq.data(), 4, 1, 0);
    EXPECT_EQ(raster_status(), 0);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) {
            const bool inside = x >= 5 && x <= 13 && y >= 5 && y <= 11;
            const bool outside = x < 3 || x > 15 || y < 3 || y > 13;
            if (inside) {
                EXPECT_EQ(c.at(x, y), 255) << x << "," << y;
            }
            if (outside) {
                EXPECT_EQ(c.at(x, y), 0) << x << "," << y;
            }
        }
    // Drawn twice: the interior stays 255, the soft outline grows toward 255.
    const uint8_t edge = c.at(9, 3);
    EXPECT_GT(edge, 0);
    raster_add_polygon(c.buffer, sq.data(), 4, 1, 0);
    EXPECT_EQ(c.at(9, 8), 255);
    EXPECT_GT(c.at(9, 3), edge);

    // A flat-topped triangle fills from its top row.
    Coverage t(24, 24);
    const std::vector<double> tri = {fx16(2), fx16(3), fx16(20), fx16(3), fx16(11), fx16(20)};
    raster_add_polygon(t.buffer, tri.data(), 3, 0, 0);
    for (int x = 2; x <= 20; ++x) EXPECT_EQ(t.at(x, 3), 255) << x;
    EXPECT_EQ(t.at(11, 10), 255);
    EXPECT_EQ(t.at(3, 10), 0);

    // All points on one row: only the outline line.
    Coverage flat(24, 8);
    const std::vector<double> line = {fx16(2), fx16(4), fx16(12), fx16(4), fx16(20), fx16(4)};
    raster_add_polygon(flat.buffer, line.data(), 3, 0, 0);
    for (int x = 0; x < 24; ++x) EXPECT_EQ(flat.at(x, 4), x >= 2 && x <= 20 ? 255 : 0) << x;
    EXPECT_EQ(flat.count_set(), 19);

    // Entirely above row 0 and entirely left of column 0: nothing.
    Coverage off(16, 16);
    const std::vector<double> above = square(2, -30, 12, -5), left = square(-30, 2, -4, 12);
    raster_add_polygon(off.buffer, above.data(), 4, 1, 0);
    raster_add_polygon(off.buffer, left.data(), 4, 1, 0);
    EXPECT_EQ(off.count_set(), 0);
}

TEST(RasterFill, SelfIntersectingPolygonIsEvenOdd)
{
    // A five-pointed star drawn as one path: its centre is covered twice, so it is empty.
    Coverage c(40, 40);
    const double pts[] = {20, 2, 31, 36, 2, 14, 38, 14, 9, 36};
    std::vector<double> star;
    for (double v : pts) star.push_back(fx16(v));
    raster_add_polygon(c.buffer, star.data(), 5, 0, 0);
    EXPECT_EQ(c.at(20, 20), 0) << c.picture();
    EXPECT_EQ(c.at(20, 8), 255);
    EXPECT_EQ(c.at(8, 16), 255);
}

TEST(RasterBuffers, SizesAndRefusals)
{
    struct Case {
        int32_t w, h;
        bool made;
        int32_t row;
        int32_t status;
    } cases[] = {{10, 3, true, 12, 0}, {12, 1, true, 12, 0}, {0, 10, true, 0, 0},
                 {1, 0, true, 4, 0},   {-1, 5, false, 0, RASTER_ERR_NEGSIZE}, {5, -2, false, 0, RASTER_ERR_NEGSIZE}};
    for (const Case& k : cases) {
        RasterBuffer* r = reinterpret_cast<RasterBuffer*>(1);
        uint8_t* px = nullptr;
        int32_t row = -1;
        raster_new(k.w, k.h, &r, &px, &row);
        EXPECT_EQ(raster_status(), k.status) << k.w << "x" << k.h;
        ASSERT_EQ(r != nullptr, k.made);
        if (!r) continue;
        EXPECT_EQ(row, k.row);
        EXPECT_EQ(r->tag, RASTER_BUFFER_TAG);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(px) % 32, 0u);
        for (int32_t i = 0; i < row * k.h; ++i) EXPECT_EQ(px[i], 0);
        // Drawing into an empty buffer writes nothing.
        const std::vector<double> sq = square(-2, -2, 40, 40);
        raster_add_polygon(r, sq.data(), 4, 1, 0);
        raster_add_line(r, 0, 0, 30, 30, 1, 5);
        raster_free(r);
    }
    // Zero points draw nothing and report nothing; a foreign object is refused.
    Coverage c(8, 8);
    raster_add_polygon(c.buffer, nullptr, 0, 1, 0);
    EXPECT_EQ(raster_status(), 0);
    RasterBuffer fake = *c.buffer;
    fake.tag = 7;
    const std::vector<double> sq = square(1, 1, 6, 6);
    raster_add_polygon(&fake, sq.data(), 4, 1, 0);
    EXPECT_EQ(raster_status(), RASTER_ERR_FORMAT);
    raster_add_polygon(c.buffer, sq.data(), -3, 1, 0);
    EXPECT_EQ(raster_status(), RASTER_ERR_RANGE);
    EXPECT_EQ(c.count_set(), 0);
    raster_free(nullptr);
}

}  // namespace

namespace {

TEST(RasterFill, EdgeSortOrdersEveryKey)
{
    // Sizes around the insertion-sort and pivot-choice limits, keys with many ties.
    std::mt19937 rng(5);
    for (size_t n : {0, 1, 2, 7, 8, 9, 40, 41, 42, 100, 333, 1000}) {
        for (uint32_t spread : {3u, 1000u}) {
            std::vector<RasterEdge> edges(n);
            for (RasterEdge& e : edges) {
                e = RasterEdge{};
                e.top = int32_t(rng() % spread) - 1;
                e.x = int32_t(rng() % spread) * 65536;
                e.dx = int32_t(rng() % 3) - 1;
                e.bottom = int32_t(rng());
            }
            std::vector<RasterEdge> sorted = edges;
            raster_array_sort(sorted.data(), sorted.size(), raster_edge_compare);
            for (size_t i = 1; i < n; ++i) ASSERT_LE(raster_edge_compare(sorted[i - 1], sorted[i]), 0) << n << " at " << i;
            // The same edges, only moved.
            auto key = [](const RasterEdge& e) { return std::tuple(e.top, e.x, e.dx, e.bottom); };
            std::vector<std::tuple<int32_t, int32_t, int32_t, int32_t>> a, b;
            for (const RasterEdge& e : edges) a.push_back(key(e));
            for (const RasterEdge& e : sorted) b.push_back(key(e));
            std::sort(a.begin(), a.end());
            std::sort(b.begin(), b.end());
            ASSERT_EQ(a, b) << n;
        }
    }
}

}  // namespace
