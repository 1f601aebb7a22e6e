// Contours that a wholly covered plane hides (OutlineBuilder::drop_hidden): rendering an
// outline without the contours it leaves out, then taking the larger of each pixel and
// the plane's, must give the bytes of the whole outline's, for the borders of filled
// shapes (whose inner side the shape hides when it is wide enough) and for random
// contours over random planes. The shapes whose inner side is plainly hidden must lose
// it, and those whose inner side reaches past the shape must keep it.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "draw/vector_outline.h"
#include "text/truetype.h"

namespace {

class HiddenContours : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(ttf_library_init(), 0); }
    void TearDown() override { ttf_library_free(); }
};

// The anti-aliased coverage of b moved by (dx, dy) pixels in a w x h plane.
std::vector<uint8_t> hidden_test_render(OutlineBuilder& b, int32_t dx, int32_t dy, int32_t w, int32_t h) {
    std::vector<uint8_t> mask(size_t(w) * size_t(h), 0);
    FT_Outline view;
    if (b.empty() || !b.view(&view, false)) return mask;
    FT_Outline_Translate(&view, dx * 64, dy * 64);
    EXPECT_TRUE(outline_render_mask(ttf_library(), &view, mask.data(), w, w, h, true));
    FT_Outline_Translate(&view, -dx * 64, -dy * 64);
    return mask;
}

std::vector<uint8_t> hidden_test_max(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    for (size_t i = 0; i < a.size(); ++i) a[i] = std::max(a[i], b[i]);
    return a;
}

// Drops what the plane hides from a copy of b and compares both renderings; the number
// of contours left out.
int32_t expect_hidden_same(const OutlineBuilder& b, int32_t dx, int32_t dy, const std::vector<uint8_t>& plane,
                           int32_t w, int32_t h, const std::string& what) {
    OutlineBuilder whole = b, cut = b;
    const int32_t dropped = cut.drop_hidden(dx, dy, plane.data(), w, h);
    const std::vector<uint8_t> expect = hidden_test_max(hidden_test_render(whole, dx, dy, w, h), plane);
    const std::vector<uint8_t> got = hidden_test_max(hidden_test_render(cut, dx, dy, w, h), plane);
    for (size_t i = 0; i < expect.size(); ++i)
        if (got[i] != expect[i]) {
            ADD_FAILURE() << what << ": pixel " << i % size_t(w) << "," << i / size_t(w) << " is " << int(got[i])
                          << ", not " << int(expect[i]) << " (" << dropped << " contours left out)";
            break;
        }
    return dropped;
}

enum HiddenKind { kRoundedBox, kEllipse, kPolygon };

struct HiddenCase {
    const char* what;
    HiddenKind kind;
    double width, height;  // boxes and ellipses; polygons: points below
    int32_t level;         // rounded corners, percent
    double border;         // stroke radius
    double offset;         // added to every coordinate (fractional: edges across pixels)
    std::vector<double> points;
    int expect_dropped;    // 1: the inner side is left out; 0: nothing is; -1: either
};

TEST_F(HiddenContours, BorderStrokesOfFilledShapes) {
    const HiddenCase cases[] = {
        {"box 200x100 level 20, border 4", kRoundedBox, 200, 100, 20, 4, 0, {}, 1},
        {"box 60x40 level 0, border 2", kRoundedBox, 60, 40, 0, 2, 0, {}, 1},
        {"box 80x50 level 100, border 3, off the grid", kRoundedBox, 80, 50, 100, 3, 0.4, {}, -1},
        {"box 50x50 level 50, border 1", kRoundedBox, 50, 50, 50, 1, 0.25, {}, -1},
        {"box 8x60 level 20, border 6 (inner side past the shape)", kRoundedBox, 8, 60, 20, 6, 0, {}, 0},
        {"box 3x3 level 0, border 2", kRoundedBox, 3, 3, 0, 2, 0, {}, -1},
        {"circle radius 30, border 4", kEllipse, 60, 60, 0, 4, 0.5, {}, -1},
        {"ellipse 90x20, border 5", kEllipse, 90, 20, 0, 5, 0.3, {}, -1},
        {"concave polygon, border 3", kPolygon, 0, 0, 0, 3, 0.2,
         {0, 0, 60, 0, 60, 50, 35, 50, 35, 20, 20, 20, 20, 50, 0, 50}, -1},
        {"thin wedge, border 4", kPolygon, 0, 0, 0, 4, 0, {0, 0, 70, 3, 0, 6}, 0},
    };
    for (const HiddenCase& c : cases) {
        OutlineBuilder base, border;
        const double o = c.offset;
        if (c.kind == kRoundedBox) {
            const int32_t corners[4] = {c.level, c.level, c.level, c.level};
            double sx, sy;
            path_add_rounded_box(&base, o, o, o + c.width, o + c.height, corners, &sx, &sy);
            base.end(true);
        } else if (c.kind == kEllipse) {
            double sx, sy, ex, ey;
            path_add_arc(&base, o + c.width / 2, o + c.height / 2, c.width / 2, c.height / 2, 0, 360, false, true, true,
                         false, &sx, &sy, &ex, &ey);
            base.end(true);
        } else {
            base.begin(o + c.points[0], o + c.points[1]);
            for (size_t i = 2; i + 1 < c.points.size(); i += 2) base.line_to(o + c.points[i], o + c.points[i + 1]);
            base.end(true);
        }
        ASSERT_TRUE(base.stroke(ttf_library(), c.border, 0, 0, 10.0, &border)) << c.what;
        // The image holds the shape and its border with a margin, placed at (dx, dy).
        const int32_t dx = int32_t(c.border) + 3, dy = int32_t(c.border) + 5;
        const int32_t w = int32_t(std::max(c.width, 80.0)) + 2 * dx, h = int32_t(std::max(c.height, 60.0)) + 2 * dy;
        const std::vector<uint8_t> shape = hidden_test_render(base, dx, dy, w, h);
        const int32_t dropped = expect_hidden_same(border, dx, dy, shape, w, h, c.what);
        if (c.expect_dropped >= 0) {
            EXPECT_EQ(dropped, c.expect_dropped) << c.what;
        }
    }
}

TEST_F(HiddenContours, RandomContoursOverRandomPlanes) {
    std::mt19937 rng(48);
    constexpr int32_t w = 70, h = 50;
    std::uniform_real_distribution<double> x(-10, w + 10), y(-10, h + 10), small(-6, 6);
    int32_t dropped = 0;
    for (int round = 0; round < 300; ++round) {
        // The plane: a large blob (wholly covered inside) with stray partial pixels.
        OutlineBuilder blob;
        const double cx = x(rng), cy = y(rng), r = 8 + rng() % 30;
        double sx, sy, ex, ey;
        path_add_arc(&blob, cx, cy, r, r * 0.8, 0, 360, false, true, true, false, &sx, &sy, &ex, &ey);
        blob.end(true);
        std::vector<uint8_t> plane = hidden_test_render(blob, 0, 0, w, h);
        for (int k = 0; k < 20; ++k) plane[rng() % plane.size()] = uint8_t(rng() % 256);
        // Contours of lines, conics and cubics, small ones near the blob's centre among
        // them, in either turn.
        OutlineBuilder b;
        const int contours = 1 + int(rng() % 4);
        for (int c = 0; c < contours; ++c) {
            const bool near = rng() % 2;
            auto px = [&] { return near ? cx + small(rng) : x(rng); };
            auto py = [&] { return near ? cy + small(rng) : y(rng); };
            b.begin(px(), py());
            const int segments = 1 + int(rng() % 6);
            for (int s = 0; s < segments; ++s) {
                switch (rng() % 3) {
                    case 0: b.line_to(px(), py()); break;
                    case 1: b.conic_to(px(), py(), px(), py()); break;
                    default: b.cubic_to(px(), py(), px(), py(), px(), py()); break;
                }
            }
            b.end(true);
        }
        const int32_t dx = int32_t(rng() % 5) - 2, dy = int32_t(rng() % 5) - 2;
        dropped += expect_hidden_same(b, dx, dy, plane, w, h, "round " + std::to_string(round));
    }
    // Some contours were hidden, so leaving them out was compared too.
    EXPECT_GT(dropped, 0);
}

}  // namespace
