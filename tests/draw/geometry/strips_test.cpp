// Large outlines rendered strip by strip against FreeType's rendering of the whole
// outline in one call: every mask must be the same byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "draw/vector_outline.h"
#include "draw/vector_strips.h"
#include "text/truetype.h"

namespace {

class OutlineStrips : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(ttf_library_init(), 0); }
    void TearDown() override { ttf_library_free(); }
};

struct Scene {
    int32_t width, height, stride;
};

// Both renderings of one outline into masks that start out filled with garbage; the
// bytes past each row's width must stay as they were.
void expect_same(const FT_Outline& outline, const Scene& s, const std::string& what) {
    const size_t bytes = size_t(s.stride) * size_t(s.height);
    std::vector<uint8_t> whole(bytes, 0xA5), strips(bytes, 0xA5);
    ASSERT_TRUE(outline_render_gray_whole(ttf_library(), outline, whole.data(), s.stride, s.width, s.height)) << what;
    ASSERT_TRUE(outline_render_gray(ttf_library(), outline, strips.data(), s.stride, s.width, s.height)) << what;
    size_t covered = 0;
    for (int32_t y = 0; y < s.height; ++y) {
        for (int32_t x = 0; x < s.stride; ++x) {
            const size_t i = size_t(y) * size_t(s.stride) + size_t(x);
            if (x >= s.width) {
                ASSERT_EQ(strips[i], 0xA5) << what << ": padding written at " << x << "," << y;
                continue;
            }
            ASSERT_EQ(strips[i], whole[i]) << what << ": pixel " << x << "," << y;
            covered += whole[i] != 0;
        }
    }
    // A case that draws nothing would compare nothing.
    EXPECT_GT(covered, 0u) << what;
}

// Random contours of lines, conics and cubics whose points stray a little outside the
// mask on every side.
void random_outline(std::mt19937& rng, const Scene& s, int contours, int segments, OutlineBuilder* b) {
    std::uniform_real_distribution<double> x(-20, s.width + 20), y(-20, s.height + 20), step(-40, 40);
    for (int c = 0; c < contours; ++c) {
        double px = x(rng), py = y(rng);
        b->begin(px, py);
        for (int i = 0; i < segments; ++i) {
            // Long jumps now and then make segments that cross many strips.
            const double reach = (rng() % 8 == 0) ? 6 : 1;
            auto next = [&](double v, double limit) { return std::clamp(v + reach * step(rng), -30.0, limit + 30); };
            const double cx = next(px, s.width), cy = next(py, s.height);
            const double c2x = next(cx, s.width), c2y = next(cy, s.height);
            const double ex = next(c2x, s.width), ey = next(c2y, s.height);
            switch (rng() % 3) {
                case 0: b->line_to(ex, ey); break;
                case 1: b->conic_to(cx, cy, ex, ey); break;
                default: b->cubic_to(cx, cy, c2x, c2y, ex, ey); break;
            }
            px = ex;
            py = ey;
        }
        b->end(true);
    }
}

TEST_F(OutlineStrips, RandomOutlinesMatchTheWholeRendering) {
    const Scene scenes[] = {
        {300, 400, 300},  // strips end at the mask's bottom
        {257, 333, 261},  // a short last strip; rows with padding
        {640, 97, 640},   // three strips, the last of one row
    };
    std::mt19937 rng(47);
    for (const Scene& s : scenes) {
        for (int round = 0; round < 12; ++round) {
            OutlineBuilder b;
            const int contours = 1 + int(rng() % 6);
            random_outline(rng, s, contours, 400 / contours, &b);
            for (bool even_odd : {false, true}) {
                FT_Outline view;
                ASSERT_TRUE(b.view(&view, even_odd));
                expect_same(view, s,
                            std::to_string(s.width) + "x" + std::to_string(s.height) + " round " +
                                std::to_string(round) + (even_odd ? " even-odd" : " winding"));
            }
        }
    }
}

TEST_F(OutlineStrips, StrokesAndSmallContoursMatch) {
    const Scene s{420, 300, 420};
    std::mt19937 rng(5);
    // Strokes: FreeType's stroker output, with joins, caps and many contours.
    for (int round = 0; round < 6; ++round) {
        OutlineBuilder path, stroked;
        random_outline(rng, s, 2, 150, &path);
        path.end(false);
        ASSERT_TRUE(path.stroke(ttf_library(), 1 + round, round % 3, round % 3, 4, &stroked));
        FT_Outline view;
        ASSERT_TRUE(stroked.view(&view, false));
        ASSERT_GT(view.n_points, 256);
        expect_same(view, s, "stroke " + std::to_string(round));
    }
    // Many small contours (circles, single points, a flat line) scattered over the
    // strips, some on the strip boundaries.
    OutlineBuilder dots;
    for (int i = 0; i < 120; ++i) {
        const double cx = double(rng() % 420), cy = i % 3 == 0 ? 32.0 * double(rng() % 10) : double(rng() % 300);
        double sx, sy, ex, ey;
        path_add_arc(&dots, cx, cy, 1 + rng() % 9, 1 + rng() % 9, 0, 360, true, true, true, false, &sx, &sy, &ex, &ey);
        dots.end(true);
    }
    dots.begin(10, 64);
    dots.end(true);
    dots.begin(5, 96);
    dots.line_to(400, 96);
    dots.end(true);
    FT_Outline view;
    ASSERT_TRUE(dots.view(&view, false));
    expect_same(view, s, "small contours");
}

TEST_F(OutlineStrips, OutlinesWithImplicitPointsGoWhole) {
    // FreeType's own outline forms the strips do not take (a contour starting off the
    // curve, consecutive conic controls) still render as FreeType renders them.
    const Scene s{200, 200, 200};
    std::vector<FT_Vector> points;
    std::vector<char> tags;
    std::vector<short> ends;
    for (int c = 0; c < 4; ++c) {
        for (int i = 0; i < 80; ++i) {
            const double a = i * 2 * 3.14159265 / 80;
            const double r = 40 + 30 * (i % 2) + 5 * c;
            points.push_back(FT_Vector{FT_Pos((100 + r * std::cos(a)) * 64), FT_Pos((100 + r * std::sin(a)) * 64)});
            tags.push_back(FT_CURVE_TAG_CONIC);
        }
        ends.push_back(short(points.size() - 1));
    }
    FT_Outline o{};
    o.n_points = short(points.size());
    o.n_contours = short(ends.size());
    o.points = points.data();
    o.tags = tags.data();
    o.contours = ends.data();
    expect_same(o, s, "conic controls only");
}

}  // namespace
