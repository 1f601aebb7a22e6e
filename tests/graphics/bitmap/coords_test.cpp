// Special coordinates, keep-aspect sizing, transforms and the two blit clippers.
#include <gtest/gtest.h>

#include <cmath>

#include "base/error_codes.h"
#include "graphics/coords.h"
#include "graphics/gfx_output.h"

namespace {

// One row of the resolver table: the input coordinate, the object's size, the extent it is placed
// in, and the coordinate the resolver must return.
struct ResolveCase {
    const char* what;
    bool y_axis;
    int32_t value, size, reference;
    double anchor;
    int32_t expected;
};

TEST(SpecialCoordinates, ResolveAgainstAGivenReference)
{
    // The centre rows fix the centre value at -100000: -95001 is 4999 above it, and a size of 10
    // in 100 starts at 45, so the result is 45 + 4999. An offset of -5000 already falls outside
    // the band and comes back unchanged. The anchor is added only to special values, as the plain
    // 17 with anchor 0.5 stays 17. In the last row 0 - INT32_MAX + INT32_MAX * 1.0 must cancel to
    // 0.
    const ResolveCase cases[] = {
        {"centre + band top", false, -95001, 10, 100, 0, 45 + 4999},
        {"centre - band bottom", false, -104999, 10, 100, 0, 45 - 4999},
        {"outside every band", false, -105000, 10, 100, 0, -105000},
        {"plain number", false, 17, 10, 100, 0.5, 17},
        {"left + 3", false, LEFT + 3, 10, 100, 0, 3},
        {"right - 10", false, RIGHT - 10, 10, 100, 0, 80},
        {"leftout", false, LEFTOUT, 10, 100, 0, -10},
        {"rightout", false, RIGHTOUT, 10, 100, 0, 100},
        {"a y constant on x is a number", false, BOTTOM, 10, 100, 0, BOTTOM},
        {"an x constant on y is a number", true, RIGHT, 10, 100, 0, RIGHT},
        {"top", true, TOP, 10, 100, 0, 0},
        {"bottom", true, BOTTOM, 10, 100, 0, 90},
        {"topout", true, TOPOUT + 2, 10, 100, 0, -8},
        {"bottomout", true, BOTTOMOUT, 10, 100, 0, 100},
        {"anchor shifts by size * anchor, truncated", false, CENTER, 11, 100, 0.5, 44 + 5},
        {"odd centre truncates", true, CENTER, 11, 100, 0, 44},
        {"negative centre truncates toward zero", false, CENTER, 101, 100, 0, 0},
        {"huge size does not overflow", false, RIGHT, INT32_MAX, 0, 1.0, 0},
    };
    for (const ResolveCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The axis decides which constants count as special, so the same value can resolve on one
        // axis and pass through as a number on the other.
        int32_t got = c.y_axis ? gfx_resolve_y(c.value, c.size, c.reference, c.anchor)
                               : gfx_resolve_x(c.value, c.size, c.reference, c.anchor);
        EXPECT_EQ(got, c.expected);
    }
}

// The hooks are installed one after the other because each stage changes what a reference of 0
// means: no output, then the whole output, then the clip region.
TEST(SpecialCoordinates, ReferenceZeroUsesTheOutputOrItsClipRegion)
{
    // No output: the extent is 0.
    EXPECT_EQ(gfx_resolve_x(RIGHT, 10, 0, 0), -10);
    g_gfx_output_hooks.output_size = [](int32_t* w, int32_t* h) {
        *w = 640;
        *h = 480;
        return 1;
    };
    // (480 - 20) / 2 is 230, and the anchor adds 20 * 0.5, giving 240.
    EXPECT_EQ(gfx_resolve_y(CENTER, 20, 0, 0.5), 240);
    EXPECT_EQ(gfx_resolve_x(RIGHT, 40, 0, 0), 600);
    // A clip region supplies its origin as well as its extent: the centre in x is 100 + (200 - 20)
    // / 2 = 190, not 90.
    g_gfx_output_hooks.clip_region = [](GfxRect* r) {
        *r = GfxRect{100, 50, 200, 100};
        return 1;
    };
    EXPECT_EQ(gfx_resolve_x(CENTER, 20, 0, 0), 100 + 90);
    EXPECT_EQ(gfx_resolve_y(BOTTOM, 20, 0, 0), 50 + 80);
    EXPECT_EQ(gfx_resolve_y(BOTTOM, 20, 300, 0), 280);  // a given reference wins
    // The hooks are global, so they are cleared for the tests that follow. The EXPECT checks above
    // do not return on failure, so this line still runs after a mismatch.
    g_gfx_output_hooks = GfxOutputHooks{};
}

// Each row gives the source size, the requested size, the return code and the size afterwards. On
// an error the requested values must be left as they were, markers included.
TEST(KeepAspect, ComputesTheMissingSideRoundedHalfUp)
{
    struct Case {
        int32_t sw, sh, w, h;
        int code;
        int32_t ew, eh;
    };
    // The missing side is the given side times the source ratio: 100 * 640 / 480 = 133.33 gives
    // 133, and 101 * 480 / 640 = 75.75 gives 76. A valid result is at least 1 and at most
    // INT32_MAX.
    const Case cases[] = {
        {640, 480, KEEPASPRAT, 100, 0, 133, 100},
        {640, 480, 101, KEEPASPRAT, 0, 101, 76},
        {640, 480, 50, 60, 0, 50, 60},
        {2, 1, 3, KEEPASPRAT, 0, 3, 2},     // 1.5 rounds up
        {1000, 1, 1, KEEPASPRAT, 0, 1, 1},  // 0.001 becomes 1
        // 1.499999995 rounds up: its fraction is 0.5 as a float.
        {299999999, 200000000, KEEPASPRAT, 1, 0, 2, 1},
        {1, 1, KEEPASPRAT, 2000000000, 0, 2000000000, 2000000000},
        {1, 1000000, KEEPASPRAT, 1, 0, 1, 1},
        {INT32_MAX, 1, KEEPASPRAT, INT32_MAX, 0, INT32_MAX, INT32_MAX},  // held in range
        {640, 480, 0, 100, ERR_BADDIMENSIONS, 0, 100},
        {640, 480, 10, -1, ERR_BADDIMENSIONS, 10, -1},
        {640, 480, KEEPASPRAT, KEEPASPRAT, ERR_WRONGUSAGE, KEEPASPRAT, KEEPASPRAT},
        {0, 480, KEEPASPRAT, 100, ERR_BADDIMENSIONS, KEEPASPRAT, 100},  // no aspect to keep
        {640, 0, 100, KEEPASPRAT, ERR_BADDIMENSIONS, 100, KEEPASPRAT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " -> " << c.w << "x" << c.h);
        // Working copies, since the function writes its result over the requested size.
        int32_t w = c.w, h = c.h;
        EXPECT_EQ(gfx_keep_aspect(c.sw, c.sh, &w, &h), c.code);
        EXPECT_EQ(w, c.ew);
        EXPECT_EQ(h, c.eh);
    }
}

// Compares within a tolerance because the sine and cosine of a right angle need not come out as
// exact 0 and 1 in floating point. A failure is reported at the lines in here, not at the calling
// line.
void expect_matrix(const Matrix2x2& m, double sx, double rx, double ry, double sy)
{
    EXPECT_NEAR(m.sx, sx, 1e-12);
    EXPECT_NEAR(m.rx, rx, 1e-12);
    EXPECT_NEAR(m.ry, ry, 1e-12);
    EXPECT_NEAR(m.sy, sy, 1e-12);
}

// The same matrix is reused on purpose: each call replaces it instead of multiplying into it, so a
// factor of 3 after a factor of 2 gives 3, not 6.
TEST(Transforms, MakeTransformScalesThenRotates)
{
    Matrix2x2 m;
    gfx_identity_matrix(&m);
    expect_matrix(m, 1, 0, 0, 1);
    // 200 / 100 gives 2. The height of 0 counts as not given and leaves its factor at 1, and the
    // factors of 7 are ignored because a new size was passed.
    gfx_make_transform(&m, 200, 0, 100, 50, 7, 7, 0);  // a new width: scale from sizes
    expect_matrix(m, 2, 0, 0, 1);
    gfx_make_transform(&m, 100, 50, 100, 50, 3, 0.5, 0);  // same size: the scale factors
    expect_matrix(m, 3, 0, 0, 0.5);
    gfx_make_transform(&m, 0, 0, 100, 50, 1, 1, 90);
    expect_matrix(m, 0, -1, 1, 0);                     // (1, 0) goes to (0, -1): up on the screen
    // 450 is 360 + 90. Scaling comes first: (1, 0) becomes (2, 0) and then turns to (0, -2), which
    // puts the 2 in rx. Rotating first would leave rx at -1 and put the 2 in ry.
    gfx_make_transform(&m, 0, 0, 100, 50, 2, 1, 450);  // whole turns drop out
    expect_matrix(m, 0, -2, 1, 0);
    // With a source size of 0 there is no ratio to form, so the factors fall back to 1 and the
    // result is the identity.
    gfx_make_transform(&m, 10, 10, 0, 0, 1, 1, 0);  // nothing to scale from
    expect_matrix(m, 1, 0, 0, 1);
}

TEST(Transforms, BoundsOfATransformedRectangle)
{
    Matrix2x2 m{1, 0, 0, 1};
    int32_t left, top, w, h;
    // The bounds count both end coordinates, so 0 to 100 is 101 wide and 0 to 50 is 51 high. The
    // identity leaves the position alone whatever the anchor.
    gfx_transform_bounds(10, 20, 0, 0, 100, 50, 100, 50, 0.5, 0.5, &m, &left, &top, &w, &h);
    EXPECT_EQ(left, 10);
    EXPECT_EQ(top, 20);
    EXPECT_EQ(w, 101);
    EXPECT_EQ(h, 51);
    m = Matrix2x2{0, -1, 1, 0};  // a quarter turn, exact
    // This matrix sends (x, y) to (y, -x): x runs from 0 to 50, and y from -100 to 0, which makes
    // the top -100 and swaps the two lengths.
    gfx_transform_bounds(0, 0, 0, 0, 100, 50, 100, 50, 0, 0, &m, &left, &top, &w, &h);
    EXPECT_EQ(left, 0);
    EXPECT_EQ(top, -100);
    EXPECT_EQ(w, 51);
    EXPECT_EQ(h, 101);
    gfx_transform_bounds(0, 0, 0, 0, 100, 50, 100, 50, 0.5, 0.5, &m, nullptr, nullptr, &w,
                         nullptr);  // outputs optional
    EXPECT_EQ(w, 51);
}

TEST(Transforms, PointsTruncateTowardZeroAndNormalise)
{
    // Rounding down instead would turn -1.5 into -2 and -3.5 into -4, and would change the bounds
    // too. Here x spans -1 to 1 and y spans -3 to 2, both ends counted, giving 3 by 6.
    Matrix2x2 half{0.5, 0, 0, 0.5};
    GfxPoint pts[] = {{-3, 0}, {3, 5}, {0, -7}};
    int32_t left, top, w, h;
    gfx_transform_points(&half, 0, 0, 10, 10, pts, 3, 0, &left, &top, &w, &h);
    EXPECT_EQ(pts[0].x, -1);  // -1.5 truncates to -1
    EXPECT_EQ(pts[1].x, 1);
    EXPECT_EQ(pts[1].y, 2);
    EXPECT_EQ(pts[2].y, -3);
    EXPECT_EQ(left, -1);
    EXPECT_EQ(top, -3);
    EXPECT_EQ(w, 3);
    EXPECT_EQ(h, 6);

    Matrix2x2 quarter{0, -1, 1, 0};
    GfxPoint corners[] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    // The points are turned in place around (5, 5): (0, 0) lies at (-5, -5) from it, turns to (-5,
    // 5) and lands at (0, 10).
    gfx_transform_points(&quarter, 0.5, 0.5, 10, 10, corners, 4, 1, &left, &top, &w, &h);
    // About the centre, then moved so the minimum is 0.
    EXPECT_EQ(corners[0].x, 0);
    EXPECT_EQ(corners[0].y, 10);
    EXPECT_EQ(corners[1].x, 0);
    EXPECT_EQ(corners[1].y, 0);
    EXPECT_EQ(left, 0);
    EXPECT_EQ(top, 0);
    EXPECT_EQ(w, 11);
    EXPECT_EQ(h, 11);
}

// Input origins and lengths, then the same six values after clipping, marked with a leading e.
// Both clippers' tables use it.
struct ClipCase {
    const char* what;
    int32_t sx, sy, dx, dy, w, h;
    int32_t esx, esy, edx, edy, ew, eh;
};

TEST(BlitClipping, ClipBlitRectCases)
{
    // Source 100 x 80, destination 60 x 50.
    const ClipCase cases[] = {
        {"inside", 1, 2, 3, 4, 10, 10, 1, 2, 3, 4, 10, 10},
        {"negative dx moves both origins", 0, 0, -5, 0, 20, 5, 5, 0, 0, 0, 15, 5},
        {"negative dy", 0, 7, 0, -3, 5, 20, 0, 10, 0, 0, 5, 17},
        {"negative sx moves both origins", -3, 0, 0, 0, 20, 5, 0, 0, 3, 0, 17, 5},
        {"negative sy", 0, -4, 0, 0, 5, 20, 0, 0, 0, 4, 5, 16},
        {"source far left: empty", -30, 0, 0, 0, 20, 5, 0, 0, 30, 0, -10, 5},
        {"source right edge", 90, 0, 0, 0, 20, 5, 90, 0, 0, 0, 10, 5},
        {"destination right edge", 0, 0, 50, 45, 20, 20, 0, 0, 50, 45, 10, 5},
        {"both negative", -2, 0, -5, 0, 20, 5, 3, 0, 0, 0, 15, 5},
    };
    // Cutting n pixels from a low edge moves both origins by n and shortens the length by n, so
    // the remaining pixels keep their pairing. With sx = -2 and dx = -5 the larger cut of 5 covers
    // both, giving sx 3, dx 0 and w 15. A blit that misses comes back with a negative length, not
    // 0, so callers have to test for lengths above 0.
    for (const ClipCase& c : cases) {
        SCOPED_TRACE(c.what);
        int32_t sx = c.sx, sy = c.sy, dx = c.dx, dy = c.dy, w = c.w, h = c.h;
        gfx_clip_blit_rect(nullptr, &sx, &sy, &dx, &dy, &w, &h, 100, 80, 60, 50, 0);
        EXPECT_EQ(sx, c.esx);
        EXPECT_EQ(sy, c.esy);
        EXPECT_EQ(dx, c.edx);
        EXPECT_EQ(dy, c.edy);
        EXPECT_EQ(w, c.ew);
        EXPECT_EQ(h, c.eh);
    }
}

TEST(BlitClipping, ClipRegionBoundsTheDestination)
{
    struct Case {
        const char* what;
        GfxRect region;
        int use;
        int32_t dx, w;
        int32_t esx, edx, ew;
    };
    // The region is cut against the 60 x 50 destination. In the first row it covers x 10 to 39, so
    // 10 pixels go on the left and the width ends at 30. In the last row it reaches from -20 to
    // 80, but the picture's own edges at 0 and 60 decide.
    const Case cases[] = {
        {"left of the region", {10, 0, 30, 50}, 1, 0, 50, 10, 10, 30},
        {"region ignored", {10, 0, 30, 50}, 0, 0, 50, 0, 0, 50},
        {"region wider than the picture", {0, 0, 1000, 1000}, 1, 20, 100, 0, 20, 40},
        {"region left of the picture", {-20, 0, 100, 50}, 1, -10, 30, 10, 0, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int32_t sx = 0, sy = 0, dx = c.dx, dy = 0, w = c.w, h = 5;
        // The source is 200 x 200, large enough that its right edge does not limit these rows.
        gfx_clip_blit_rect(&c.region, &sx, &sy, &dx, &dy, &w, &h, 200, 200, 60, 50, c.use);
        EXPECT_EQ(sx, c.esx);
        EXPECT_EQ(dx, c.edx);
        EXPECT_EQ(w, c.ew);
    }
}

TEST(BlitClipping, ClipToRectCases)
{
    // Covers x 10 to 39 and y 20 to 59. A blit at (5, 10) of 20 x 20 therefore loses 5 columns and
    // 10 rows, leaving 15 x 10.
    const GfxRect rect{10, 20, 30, 40};
    const ClipCase cases[] = {
        {"inside", 0, 0, 15, 25, 5, 5, 0, 0, 15, 25, 5, 5},
        {"left and above", 0, 0, 5, 10, 20, 20, 5, 10, 10, 20, 15, 10},
        {"right and below", 0, 0, 30, 50, 20, 20, 0, 0, 30, 50, 10, 10},
        {"negative source", -4, -1, 15, 25, 10, 10, 0, 0, 19, 26, 6, 9},
    };
    for (const ClipCase& c : cases) {
        SCOPED_TRACE(c.what);
        int32_t sx = c.sx, sy = c.sy, dx = c.dx, dy = c.dy, w = c.w, h = c.h;
        gfx_clip_to_rect(&sx, &sy, &dx, &dy, &w, &h, &rect);
        EXPECT_EQ(sx, c.esx);
        EXPECT_EQ(sy, c.esy);
        EXPECT_EQ(dx, c.edx);
        EXPECT_EQ(dy, c.edy);
        EXPECT_EQ(w, c.ew);
        EXPECT_EQ(h, c.eh);
    }
}

// Over a grid of origins and lengths, whatever survives clipping lies inside both
// pictures: no read before the source or past it, no write outside the destination.
TEST(BlitClipping, ClippedBlitsStayInsideBothPictures)
{
    const int32_t sw = 12, sh = 9, dw = 10, dh = 7;
    for (int32_t sx = -15; sx <= 15; sx += 3)
        for (int32_t dx = -15; dx <= 15; dx += 2)
            for (int32_t w = 0; w <= 25; w += 5) {
                // The vertical values are derived from the horizontal ones, which varies both axes
                // without further loops. The height is at least 1, so the empty inputs come from w
                // = 0.
                int32_t csx = sx, csy = sx / 2, cdx = dx, cdy = -dx / 3, cw = w, ch = w / 2 + 1;
                gfx_clip_blit_rect(nullptr, &csx, &csy, &cdx, &cdy, &cw, &ch, sw, sh, dw, dh, 0);
                // Origins carry no promise once a length is 0 or less, so only surviving blits are
                // checked.
                if (cw > 0 && ch > 0) {
                    SCOPED_TRACE(testing::Message() << sx << " " << dx << " " << w);
                    EXPECT_GE(csx, 0);
                    EXPECT_GE(csy, 0);
                    EXPECT_GE(cdx, 0);
                    EXPECT_GE(cdy, 0);
                    EXPECT_LE(csx + cw, sw);
                    EXPECT_LE(csy + ch, sh);
                    EXPECT_LE(cdx + cw, dw);
                    EXPECT_LE(cdy + ch, dh);
                }
                const GfxRect rect{1, 2, 8, 5};
                // Starts again from the unclipped values, because the first clipper has
                // overwritten all six.
                csx = sx, csy = sx / 2, cdx = dx, cdy = -dx / 3, cw = w, ch = w / 2 + 1;
                gfx_clip_to_rect(&csx, &csy, &cdx, &cdy, &cw, &ch, &rect);
                if (cw > 0 && ch > 0) {
                    // The source is checked only at its low edges: this clipper is not told the
                    // source size, so keeping within its right and bottom edges is up to the
                    // caller.
                    EXPECT_GE(csx, 0);
                    EXPECT_GE(csy, 0);
                    EXPECT_GE(cdx, rect.x);
                    EXPECT_GE(cdy, rect.y);
                    EXPECT_LE(cdx + cw, rect.x + rect.width);
                    EXPECT_LE(cdy + ch, rect.y + rect.height);
                }
            }
}

}  // namespace
