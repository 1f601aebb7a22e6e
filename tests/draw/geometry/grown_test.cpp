// A box's border built directly as the box grown by the border size must cover what the
// box and its outline stroked twice as wide cover together, pixel for pixel within the
// difference of two curve approximations: every radius, corner mix, border size and
// placement off the pixel grid in the table below. Boxes the stroke turns back on (less
// than a pixel wide or high) are left to the stroke.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "draw/vector_outline.h"
#include "text/truetype.h"

namespace {

class GrownBoxes : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(ttf_library_init(), 0); }
    void TearDown() override { ttf_library_free(); }
};

std::vector<uint8_t> grown_test_render(OutlineBuilder& b, double dx, double dy, int32_t w, int32_t h, bool aa) {
    std::vector<uint8_t> mask(size_t(w) * size_t(h), 0);
    FT_Outline view;
    if (b.empty() || !b.view(&view, false)) return mask;
    FT_Outline_Translate(&view, FT_Pos(dx * 64), FT_Pos(dy * 64));
    EXPECT_TRUE(outline_render_mask(ttf_library(), &view, mask.data(), w, w, h, aa));
    return mask;
}

struct GrownCase {
    double width, height;
    int32_t corners[4];
    double border;
    double offset;  // added to every coordinate
};

TEST_F(GrownBoxes, CoverWhatTheBoxAndItsStrokeCover) {
    const GrownCase cases[] = {
        {200, 100, {20, 20, 20, 20}, 4, 0},     {60, 40, {0, 0, 0, 0}, 2, 0},
        {80, 50, {100, 100, 100, 100}, 3, 0.4}, {50, 50, {50, 50, 50, 50}, 1, 0.25},
        {8, 60, {20, 20, 20, 20}, 6, 0},        {3, 3, {0, 0, 0, 0}, 2, 0},
        {4, 40, {100, 0, 50, 0}, 5, 0.5},       {90, 30, {0, 100, 10, 60}, 12, 0.7},
        {40, 40, {100, 100, 100, 100}, 20, 0},  {120, 7, {30, 100, 50, 0}, 1, 0.1},
    };
    for (const GrownCase& c : cases) {
        for (const bool aa : {true, false}) {
            const std::string what = std::to_string(c.width) + "x" + std::to_string(c.height) + " border " +
                                     std::to_string(c.border) + (aa ? " anti-aliased" : "");
            const double o = c.offset;
            OutlineBuilder box, stroke, grown;
            double sx, sy;
            path_add_rounded_box(&box, o, o, o + c.width, o + c.height, c.corners, &sx, &sy);
            box.end(true);
            ASSERT_TRUE(box.stroke(ttf_library(), c.border, 0, 0, 10.0, &stroke)) << what;
            ASSERT_TRUE(path_add_grown_rounded_box(&grown, o, o, o + c.width, o + c.height, c.corners, c.border))
                << what;
            const double d = c.border + 3;
            const int32_t w = int32_t(c.width + 2 * d) + 1, h = int32_t(c.height + 2 * d) + 1;
            std::vector<uint8_t> expect = grown_test_render(stroke, d, d, w, h, aa);
            const std::vector<uint8_t> fill = grown_test_render(box, d, d, w, h, aa);
            for (size_t i = 0; i < expect.size(); ++i) expect[i] = std::max(expect[i], fill[i]);
            const std::vector<uint8_t> got = grown_test_render(grown, d, d, w, h, aa);
            // Anti-aliased, the two curves' approximations move an edge pixel's coverage by
            // up to a fifth; without anti-aliasing a few pixel centres fall either side.
            int flipped = 0;
            for (size_t i = 0; i < expect.size(); ++i) {
                const int diff = std::abs(int(got[i]) - int(expect[i]));
                if (aa) {
                    ASSERT_LE(diff, 48) << what << ": pixel " << i % size_t(w) << "," << i / size_t(w);
                } else {
                    flipped += diff != 0;
                }
            }
            EXPECT_LE(flipped, 16) << what;
        }
    }
}

// However small a corner's radius, its border's corner is round, with the radius plus the
// border size: as for every larger radius (a radius of a twentieth of a pixel is below
// what the stroke can follow, which leaves it mitred).
TEST_F(GrownBoxes, RoundEveryRoundedCorner) {
    const int32_t corners[4] = {1, 1, 1, 0};  // 0.035 pixels on a box 7 high; one square
    OutlineBuilder grown;
    ASSERT_TRUE(path_add_grown_rounded_box(&grown, 0, 0, 120, 7, corners, 10));
    const int32_t w = 150, h = 37;
    const std::vector<uint8_t> m = grown_test_render(grown, 15, 15, w, h, true);
    auto at = [&](int32_t x, int32_t y) { return int(m[size_t(y) * size_t(w) + size_t(x)]); };
    EXPECT_EQ(at(5, 5), 0);         // top left: round
    EXPECT_EQ(at(5, 31), 0);        // bottom left
    EXPECT_EQ(at(144, 31), 0);      // bottom right
    EXPECT_EQ(at(144, 5), 255);     // top right: square
    EXPECT_EQ(at(8, 8), 255);       // inside the round corner's arc
}

TEST_F(GrownBoxes, LeaveBoxesThatTheStrokeTurnsBackOnToTheStroke) {
    const int32_t corners[4] = {20, 20, 20, 20};
    OutlineBuilder b;
    EXPECT_FALSE(path_add_grown_rounded_box(&b, 0, 0, 0.5, 30, corners, 2));
    EXPECT_FALSE(path_add_grown_rounded_box(&b, 0, 0, 30, 0, corners, 2));
    EXPECT_FALSE(path_add_grown_rounded_box(&b, 0, 0, 30, 30, corners, 0));
    EXPECT_TRUE(b.empty());
}

}  // namespace
