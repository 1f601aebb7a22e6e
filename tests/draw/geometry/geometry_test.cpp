/*
 * Checks the point lists and sizes that shapes are drawn from: arc steps, corner radii, polygon
 * orientation, polygon borders, arc outlines and shadow growth. Inputs are mostly whole pixels,
 * while the resulting coordinates are in units of kFixedOne, so expected values are scaled by it.
 * The outline functions write into an array of the caller's and return the number of points, and y
 * grows downwards throughout.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "draw/draw_state.h"
#include "draw/shape_geometry.h"

namespace {

class DrawGeometry : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(draw_init_storage(), 0); }
    void TearDown() override { draw_free(); }
};

TEST_F(DrawGeometry, ArcStepByRadius) {
    struct Case {
        int radius, step;
    };
    // The radii sit on both sides of each change of step: 2 and 3, 8 and 9, 14 and 15.
    const Case cases[] = {{1, 90}, {2, 90}, {3, 30}, {8, 30}, {9, 18}, {14, 18}, {15, 5}, {100, 5}};
    for (const Case& c : cases) EXPECT_EQ(ellipse_step(c.radius * kFixedOne, c.radius * kFixedOne), c.step) << c.radius;
    DrawPoint pts[100];
    const int32_t n = ellipse_points(pts, 20, 20, 15, 15, 0, 360, nullptr, 0.5, 0.5, true, false, false);
    // Radius 15 gives steps of 5 degrees: 360 / 5 = 72, plus a last point that repeats the first.
    // Angle 90 is therefore point 90 / 5 = 18, at y = 20 - 15 = 5.
    EXPECT_EQ(n, 73);
    EXPECT_EQ(pts[0].x, pts[72].x);
    EXPECT_EQ(pts[0].y, pts[72].y);
    // Angle 90 is twelve o'clock.
    EXPECT_EQ(pts[18].x, 20 * kFixedOne);
    EXPECT_EQ(pts[18].y, 5 * kFixedOne);
}

TEST_F(DrawGeometry, RoundedCornerRadius) {
    // The percentage applies to half the shorter side, 20 / 2 = 10, and values above 100 count as
    // 100.
    EXPECT_EQ(rounded_corner_radius(40, 20, 100), 10);
    EXPECT_EQ(rounded_corner_radius(40, 20, 150), 10);
    EXPECT_EQ(rounded_corner_radius(40, 20, 50), 5);
    EXPECT_EQ(rounded_corner_radius(40, 20, 0), 0);
    int32_t corners[4] = {150, -3, 0, 100};
    corner_percent_clamp(corners);
    EXPECT_EQ(corners[0], 100);
    EXPECT_EQ(corners[1], 0);
    // A 1 x 1 box is five points at the origin.
    DrawObject box{};
    box.kind = 14;
    DrawPoint pts[8];
    ASSERT_EQ(shape_outline(box, 1, 1, pts), 5);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(pts[i].x + pts[i].y, 0);
}

TEST_F(DrawGeometry, ShoelaceOrientation) {
    const DrawPoint clockwise_on_screen[] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    const DrawPoint other_way[] = {{0, 0}, {0, 10}, {10, 10}, {10, 0}};
    // Only the sign of the shoelace sum counts: with y downwards it is 200 for the first list and
    // -200 for the second.
    EXPECT_EQ(polygon_orientation(clockwise_on_screen, 4), 1);
    EXPECT_EQ(polygon_orientation(other_way, 4), -1);
}

TEST_F(DrawGeometry, CollinearPolygonGetsRectangularBorder) {
    const double f = kFixedOne;
    DrawPoint pts[8] = {{0, 0}, {10 * f, 10 * f}, {20 * f, 20 * f}};
    // The points are replaced in place and three become four, so the array needs spare room. The
    // result is the bounding box, 0 to 20, widened by 2 on each side.
    ASSERT_EQ(polygon_border_points(pts, 2, 3), 4);
    EXPECT_EQ(pts[0].x, -2 * f);
    EXPECT_EQ(pts[0].y, -2 * f);
    EXPECT_EQ(pts[2].x, 22 * f);
    EXPECT_EQ(pts[2].y, 22 * f);
    // A square grows outward by the border on every side.
    DrawPoint sq[8] = {{0, 0}, {10 * f, 0}, {10 * f, 10 * f}, {0, 10 * f}};
    ASSERT_EQ(polygon_border_points(sq, 2, 4), 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(sq[i].x == -2 * f || sq[i].x == 12 * f) << i << " " << sq[i].x / f;
        EXPECT_TRUE(sq[i].y == -2 * f || sq[i].y == 12 * f) << i << " " << sq[i].y / f;
    }
}

TEST_F(DrawGeometry, ClockwiseQuarterArcIsLowerRight) {
    DrawObject arc{};
    arc.kind = 31;
    arc.start_angle = 0;
    arc.end_angle = 90;
    arc.clockwise = 1;
    DrawPoint pts[100];
    const int32_t n = shape_outline(arc, 21, 21, pts);
    ASSERT_GT(n, 4);
    bool centre = false;
    // The outline starts at index 2, after the two bounds points. A size of 21 puts the centre at
    // 10, and the outline passes through it.
    for (int32_t i = 2; i < n; ++i) {
        EXPECT_GE(pts[i].x, 10 * kFixedOne);
        EXPECT_GE(pts[i].y, 10 * kFixedOne);
        centre |= pts[i].x == 10 * kFixedOne && pts[i].y == 10 * kFixedOne;
    }
    EXPECT_TRUE(centre);
    // The two bounds points are the full circle's box.
    EXPECT_EQ(pts[0].x, 0);
    EXPECT_EQ(pts[1].x, 20 * kFixedOne);
    // Counter-clockwise the same angles cover the other three quarters.
    arc.clockwise = 0;
    const int32_t m = shape_outline(arc, 21, 21, pts);
    bool upper_left = false;
    for (int32_t i = 2; i < m; ++i) upper_left |= pts[i].x < 10 * kFixedOne && pts[i].y < 10 * kFixedOne;
    EXPECT_TRUE(upper_left);
}

TEST_F(DrawGeometry, ShadowOffsets) {
    int32_t w, n, e, s;
    shadow_offsets(4, 3, &w, &n, &e, &s);
    EXPECT_EQ(w + n, 0);
    // Size 4 in direction 3 adds 4 + 4 = 8 to the east and south together; direction 4 below adds
    // 4 to the height alone.
    EXPECT_EQ(e + s, 8);
    int32_t width = 10, height = 10;
    shadow_offset_apply(4, 4, &width, &height);
    EXPECT_EQ(width, 10);
    EXPECT_EQ(height, 14);
}

}  // namespace
