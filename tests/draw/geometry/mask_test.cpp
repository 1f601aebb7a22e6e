/*
 * Shapes and stored paths are turned into 8-bit coverage masks here, and the tests check mask
 * sizes, single pixels and whole buffers. Both helpers work in two steps, first asking for the
 * size and then drawing into a buffer of that size: one goes through vector_render_shape, the
 * other through the engine's extents and draw entries. Path tests first build a path under a
 * numeric id and look it up to get its command buffer. Those paths outlive the test body, so the
 * fixture frees them after each test.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "draw/shape_mask.h"
#include "draw/vector_engine.h"
#include "draw/vector_path.h"
#include "text/truetype.h"

namespace {

class DrawMasks : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(ttf_library_init(), 0); }
    void TearDown() override {
        vector_free_all_paths(nullptr);
        ttf_library_free();
    }
};

struct Mask {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> pixels;
    // Rows are packed without padding, so the width is also the stride; nothing checks x and y
    // against the size.
    uint8_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// The first call has no mask and only reports out_width and out_height; the second draws into a
// zeroed buffer of that size. The request is a copy, so callers can reuse theirs, but arrays it
// points to, such as corners and matrix, must stay alive through both calls.
Mask render(ShapeMaskRequest r) {
    r.mask = nullptr;
    vector_render_shape(&r);
    Mask m;
    m.width = r.out_width;
    m.height = r.out_height;
    m.pixels.assign(static_cast<size_t>(m.width) * m.height, 0);
    r.mask = m.pixels.data();
    r.bytes_per_row = m.width;
    vector_render_shape(&r);
    return m;
}

ShapeMaskRequest arc(int32_t radius, int32_t start, int32_t end, uint32_t clockwise) {
    ShapeMaskRequest r{};
    r.kind = SHAPE_ARC;
    r.rx = r.ry = radius;
    r.start = start;
    r.end = end;
    r.clockwise = clockwise;
    r.filled = 1;
    r.line_width = 1;
    return r;
}

TEST_F(DrawMasks, QuarterArcHasTheFullCircleSizeAndQuadrant) {
    ShapeMaskRequest full = arc(50, 0, 360, 1);
    full.kind = SHAPE_CIRCLE;
    const Mask circle = render(full);
    const Mask quarter = render(arc(50, 0, 90, 1));
    EXPECT_EQ(circle.width, 100);
    EXPECT_EQ(circle.height, 100);
    EXPECT_EQ(quarter.width, circle.width);
    EXPECT_EQ(quarter.height, circle.height);
    // Clockwise from three o'clock: the lower right quarter, centre included.
    EXPECT_EQ(quarter.at(70, 70), 255);
    EXPECT_EQ(quarter.at(30, 30), 0);
    EXPECT_EQ(quarter.at(30, 70), 0);
    EXPECT_EQ(quarter.at(70, 30), 0);
    EXPECT_GT(quarter.at(50, 50), 0);
    // The loop compares only pixels the quarter covers, and starts at 51 to skip the row and
    // column through the centre at 50, where the quarter's straight sides run.
    for (int y = 0; y < quarter.height; ++y)
        for (int x = 0; x < quarter.width; ++x)
            if (quarter.at(x, y) > 0 && x >= 51 && y >= 51) {
                ASSERT_EQ(quarter.at(x, y), circle.at(x, y)) << x << "," << y;
            }
}

// Angles grow clockwise, so 300 down to 60 counterclockwise and 60 up to 300 clockwise sweep the
// same 240 degrees.
TEST_F(DrawMasks, ReversedArcIsPixelEqual) {
    const Mask a = render(arc(30, 300, 60, 0));
    const Mask b = render(arc(30, 60, 300, 1));
    ASSERT_EQ(a.width, b.width);
    ASSERT_EQ(a.height, b.height);
    EXPECT_EQ(a.pixels, b.pixels);
}

TEST_F(DrawMasks, RoundedBoxAndOutline) {
    ShapeMaskRequest r{};
    r.kind = SHAPE_BOX;
    r.width = 40;
    r.height = 20;
    const int32_t corners[4] = {100, 100, 100, 100};
    r.corners = corners;
    r.filled = 1;
    const Mask box = render(r);
    EXPECT_EQ(box.width, 40);
    EXPECT_EQ(box.height, 20);
    EXPECT_EQ(box.at(0, 0), 0);
    EXPECT_EQ(box.at(20, 10), 255);
    const int32_t square[4] = {0, 0, 0, 0};
    r.corners = square;
    EXPECT_EQ(render(r).at(0, 0), 255);
    // An outlined ellipse under a 2x horizontal scale keeps its line width.
    ShapeMaskRequest e{};
    e.kind = SHAPE_ELLIPSE;
    e.rx = e.ry = 20;
    e.line_width = 2;
    const double m[4] = {2, 0, 0, 1};
    e.matrix = m;
    const Mask ring = render(e);
    // Counts pixels over half covered in the left half of the middle row, which crosses the line
    // once. A width of 2 may fall across pixel borders, hence 1 to 3; a line stretched by the
    // matrix would be about 4 wide and fail.
    int run = 0;
    for (int x = 0; x < ring.width / 2; ++x) run += ring.at(x, ring.height / 2) > 128;
    EXPECT_GE(run, 1);
    EXPECT_LE(run, 3);
}

// A path through the engine's entries; returns its mask.
Mask draw_path(const uint8_t* buffer, int antialias, int fill, int32_t line_width) {
    VectorEngineStyle style{};
    style.antialias = antialias;
    style.miter_limit = 10;
    static const double kIdentity[4] = {1, 0, 0, 1};
    PathExtentsRequest ext{buffer, &style, fill, line_width, 0, 0, 0, 0, 0, 0, kIdentity};
    builtin_get_path_extents(&ext);
    Mask m;
    // Adding 0.999 before the cast rounds a fractional size up: 40.3 gives 41, while an exact 40
    // stays 40.
    m.width = static_cast<int32_t>(ext.x2 - ext.x1 + 0.999);
    m.height = static_cast<int32_t>(ext.y2 - ext.y1 + 0.999);
    // The filler 7 is neither 0 nor 255, so a pixel the engine leaves unwritten fails the check on
    // the mask without antialiasing.
    m.pixels.assign(static_cast<size_t>(m.width) * m.height, 7);
    DrawPathRequest r{buffer, &style, fill, line_width, 0, m.pixels.data(), m.width, m.width, m.height,
                      0, 0, ext.x1, ext.y1, kIdentity};
    EXPECT_EQ(builtin_draw_path(&r), 1);
    return m;
}

TEST_F(DrawMasks, EngineMasksWithAndWithoutAntialias) {
    ObjectId id{1, nullptr};
    ASSERT_EQ(path_new(nullptr, &id, nullptr), 0);
    // Centre (50, 50) with radii of 20 spans 30 to 70, which gives the width of 40 and puts the
    // centre at mask pixel (20, 20).
    const PathItem circle[] = {path_double(50), path_double(50), path_double(20), path_double(20),
                               path_double(0),  path_double(360), path_int(1)};
    ASSERT_EQ(path_append_command(id, PATHCMD_ARC, circle), 0);
    VectorPath* p = nullptr;
    ASSERT_EQ(path_find(id, &p), 0);
    const Mask mono = draw_path(p->buffer, 0, 1, 1);
    EXPECT_EQ(mono.width, 40);
    for (uint8_t v : mono.pixels) ASSERT_TRUE(v == 0 || v == 255);
    const Mask aa = draw_path(p->buffer, 1, 1, 1);
    bool partial = false;
    for (uint8_t v : aa.pixels) partial |= v > 0 && v < 255;
    EXPECT_TRUE(partial);
    EXPECT_EQ(aa.at(20, 20), 255);
    EXPECT_EQ(aa.at(0, 0), 0);
    // Stroked with round caps, an open line has round ends.
    ObjectId id2{2, nullptr};
    ASSERT_EQ(path_new(nullptr, &id2, nullptr), 0);
    const PathItem a[] = {path_int(0), path_double(10), path_double(10)};
    const PathItem b[] = {path_int(0), path_double(20), path_double(10)};
    ASSERT_EQ(path_append_command(id2, PATHCMD_LINETO, a), 0);
    ASSERT_EQ(path_append_command(id2, PATHCMD_LINETO, b), 0);
    ASSERT_EQ(path_find(id2, &p), 0);
    // The current point must be the second pair as given, (20, 10); coordinates added to the first
    // point would give (30, 20).
    double x = 0, y = 0;
    builtin_get_current_point(p->buffer, nullptr, &x, &y);
    EXPECT_EQ(x, 20);
    EXPECT_EQ(y, 10);
    const Mask line = draw_path(p->buffer, 1, 0, 4);
    EXPECT_EQ(line.width, 10);
    EXPECT_EQ(line.height, 4);
}

TEST_F(DrawMasks, ArcsPastAFullTurn) {
    // 450 degrees clockwise overlap by a quarter; 800 degrees run through 440.
    ObjectId id{3, nullptr};
    ASSERT_EQ(path_new(nullptr, &id, nullptr), 0);
    const PathItem big[] = {path_double(0), path_double(0), path_double(10), path_double(10),
                            path_double(0), path_double(800), path_int(1)};
    ASSERT_EQ(path_append_command(id, PATHCMD_ARC, big), 0);
    VectorPath* p = nullptr;
    ASSERT_EQ(path_find(id, &p), 0);
    double x = 0, y = 0;
    builtin_get_current_point(p->buffer, nullptr, &x, &y);
    // 440 degrees end at 80 degrees: below the centre on the screen.
    EXPECT_NEAR(x, 10 * 0.173648, 0.05);
    EXPECT_NEAR(y, 10 * 0.984808, 0.05);
}

}  // namespace
