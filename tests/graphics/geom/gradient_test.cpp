// Gradient fills: colours at known positions, angle equivalences, flat fills, the stop
// walker's spread modes, pixel formats and the radial row's vector paths.
#include "graphics/gradient.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "geom_fixture.h"

namespace {

GradientSpec two_colour(int32_t type, uint32_t start, uint32_t end, int32_t angle = 0)
{
    GradientSpec g{};
    g.type = type;
    g.start_color = start;
    g.end_color = end;
    g.angle = angle;
    g.center_x = 0.5;
    g.center_y = 0.5;
    g.balance = 0.5;
    return g;
}

// A filled w x h picture inside a buffer with a frame of untouched pixels around it.
struct Fill {
    int32_t w, h, stride;
    std::vector<uint32_t> buf;
    Fill(const GradientSpec& g, int32_t w_, int32_t h_, int32_t format = PIXFMT_ARGB32)
        : w(w_), h(h_), stride(w_ + 4), buf(static_cast<size_t>(stride) * (h_ + 2), 0xDEADBEEFu)
    {
        px_fill_gradient(buf.data(), 4, format, 2, 1, w, h, stride, g);
    }
    uint32_t at(int32_t x, int32_t y) const { return buf[static_cast<size_t>(y + 1) * stride + x + 2]; }
    std::vector<uint32_t> picture() const
    {
        std::vector<uint32_t> out;
        for (int32_t y = 0; y < h; y++)
            for (int32_t x = 0; x < w; x++) out.push_back(at(x, y));
        return out;
    }
    bool frame_untouched() const
    {
        for (int32_t y = -1; y <= h; y++)
            for (int32_t x = -2; x < w + 2; x++) {
                bool inside = x >= 0 && x < w && y >= 0 && y < h;
                if (!inside && buf[static_cast<size_t>(y + 1) * stride + x + 2] != 0xDEADBEEFu) return false;
            }
        return true;
    }
};

TEST(GradientLinear, TopToBottomRedToBlueAtAngleZero)
{
    Fill f(two_colour(GRADIENT_LINEAR, 0xFFFF0000, 0xFF0000FF), 5, 256);
    EXPECT_TRUE(f.frame_untouched());
    EXPECT_EQ(f.at(0, 0), 0x00FF0000u);
    EXPECT_EQ(f.at(0, 255), 0x000000FEu);  // nearly blue: 255/256 of the way
    EXPECT_EQ(f.at(0, 128), 0x007F007Fu);
    for (int y = 0; y < 256; y++)
        for (int x = 1; x < 5; x++) ASSERT_EQ(f.at(x, y), f.at(0, y)) << "row " << y;
}

// Rows past 32767 keep counting: a top-to-bottom gradient never turns back.
TEST(GradientLinear, TallRectanglesKeepRowsInOrder)
{
    const int32_t h = 40000;
    std::vector<uint32_t> col(h);
    px_fill_gradient(col.data(), 4, PIXFMT_ARGB32, 0, 0, 1, h, 1, two_colour(GRADIENT_LINEAR, 0x00FF0000, 0x000000FF));
    for (int32_t y = 1; y < h; y++) ASSERT_GE(col[y] & 255, col[y - 1] & 255) << "row " << y;
    EXPECT_EQ(col[0], 0x00FF0000u);
    EXPECT_EQ(col[h - 1] & 255, 0xFEu);
}

TEST(GradientLinear, EquivalentAnglesGiveTheSamePicture)
{
    const std::pair<int, int> same[] = {{-90, 270}, {450, 90}, {-30, 330}, {720, 0}, {-180, 180}, {45, 405}};
    for (auto [a, b] : same) {
        Fill fa(two_colour(GRADIENT_LINEAR, 0x00102030, 0x00F0E0D0, a), 37, 23);
        Fill fb(two_colour(GRADIENT_LINEAR, 0x00102030, 0x00F0E0D0, b), 37, 23);
        EXPECT_EQ(fa.picture(), fb.picture()) << a << " vs " << b;
    }
    // The four axis angles start at the named edge: 90 left to right, 180 bottom to top.
    Fill right(two_colour(GRADIENT_LINEAR, 0x00FF0000, 0x000000FF, 90), 256, 3);
    EXPECT_EQ(right.at(0, 1), 0x00FF0000u);
    EXPECT_EQ(right.at(255, 0), 0x000000FEu);
    Fill up(two_colour(GRADIENT_LINEAR, 0x00FF0000, 0x000000FF, 180), 3, 256);
    EXPECT_EQ(up.at(1, 255), 0x00FF0000u);
    EXPECT_EQ(up.at(1, 0), 0x000000FEu);
    // Between those two, 135 degrees runs from the bottom-left to the top-right corner
    // and crosses the middle at the top-left.
    Fill diag(two_colour(GRADIENT_LINEAR, 0x00FF0000, 0x000000FF, 135), 40, 40);
    EXPECT_GT(diag.at(0, 39) >> 16, 0xF0u);
    EXPECT_GT(diag.at(39, 0) & 0xFF, 0xF0u);
    EXPECT_EQ(diag.at(0, 0), 0x007F007Fu);
}

TEST(GradientFill, EqualColouredStopsFillFlatInEveryKind)
{
    for (int32_t type : {GRADIENT_LINEAR, GRADIENT_RADIAL, GRADIENT_CONICAL}) {
        GradientSpec g = two_colour(type, 0x00FF0000, 0x0000FF00, 33);
        g.stop_count = 3;
        g.stops[0] = {0x80123456, 0.0};
        g.stops[1] = {0x00123456, 0.4};
        g.stops[2] = {0xFF123456, 1.0};
        Fill f(g, 19, 13);
        for (uint32_t p : f.picture()) ASSERT_EQ(p, 0x00123456u) << "type " << type;
    }
}

TEST(GradientFill, AlphaOfColoursIsIgnoredAndFormatsAreConverted)
{
    for (int32_t type : {GRADIENT_LINEAR, GRADIENT_RADIAL, GRADIENT_CONICAL}) {
        Fill plain(two_colour(type, 0x00204060, 0x00E0C0A0, 20), 17, 11);
        Fill alpha(two_colour(type, 0xFF204060, 0x7FE0C0A0, 20), 17, 11);
        EXPECT_EQ(plain.picture(), alpha.picture());
        std::vector<uint32_t> argb = plain.picture();
        for (uint32_t p : argb) ASSERT_EQ(p >> 24, 0u);
        for (int32_t format : {11, 12, 13}) {
            std::vector<uint32_t> got = Fill(two_colour(type, 0x00204060, 0x00E0C0A0, 20), 17, 11, format).picture();
            for (size_t k = 0; k < argb.size(); k++) {
                uint32_t r = (argb[k] >> 16) & 255, g = (argb[k] >> 8) & 255, b = argb[k] & 255;
                uint32_t want = format == 11   ? (b << 24 | g << 16 | r << 8)
                                : format == 12 ? argb[k] << 8
                                               : (b << 16 | g << 8 | r);
                ASSERT_EQ(got[k], want) << "format " << format;
            }
        }
    }
}

TEST(GradientRadial, CentreHasStartColourAndBorderOneActsAsNearlyOne)
{
    Fill f(two_colour(GRADIENT_RADIAL, 0x00FFFFFF, 0x00000000), 41, 41);
    EXPECT_EQ(f.at(20, 20), 0x00FFFFFFu);
    // Symmetric around the centre.
    EXPECT_EQ(f.at(3, 20), f.at(37, 20));
    EXPECT_EQ(f.at(20, 3), f.at(20, 37));
    EXPECT_GT(f.at(20, 20) & 255, f.at(20, 5) & 255);
    GradientSpec one = two_colour(GRADIENT_RADIAL, 0x00FFFFFF, 0x00000000);
    GradientSpec near = one;
    one.border = 1.0;
    near.border = 0.99;
    EXPECT_EQ(Fill(one, 30, 20).picture(), Fill(near, 30, 20).picture());
    // With border 0.99 the radius is tiny: all but the centre reaches the end colour.
    EXPECT_EQ(Fill(one, 30, 20).at(0, 0), 0u);
}

TEST(GradientConical, BuiltInStopsAreContinuousAcrossTheReferenceAngle)
{
    // Without stops: end colour, start colour at the balance, end colour again.
    GradientSpec g = two_colour(GRADIENT_CONICAL, 0x00FF0000, 0x000000FF, 0);
    g.balance = 0.25;
    Fill f(g, 64, 64);
    // Along the reference direction (to the right of the centre) the two sides of the
    // seam, one row above and one below, are both close to the end colour.
    uint32_t above = f.at(60, 31), below = f.at(60, 32);
    EXPECT_LT(above >> 16, 0x10u);
    EXPECT_LT(below >> 16, 0x10u);
    EXPECT_GT(above & 255, 0xEFu);
    EXPECT_GT(below & 255, 0xEFu);
    // A quarter turn away from the seam sits at position 0.25: the start colour.
    GradientStop stops[3];
    GradientWalker w;
    stops[0] = {0, 0, 0, 0xFFFF, 0};
    stops[1] = {0x4000, 0xFFFF, 0, 0, 0};
    stops[2] = {0x10000, 0, 0, 0xFFFF, 0};
    gradient_walker_init(&w, stops, 3, GRADIENT_SPREAD_REFLECT);
    EXPECT_EQ(gradient_walker_color(&w, 0x4000), 0x00FF0000u);
    EXPECT_EQ(gradient_walker_color(&w, 0), 0x000000FFu);
}

TEST(GradientWalker, PadHoldsEndColoursAndReflectMirrorsPeriods)
{
    GradientStop stops[2] = {{0x4000, 0xFFFF, 0, 0, 0}, {0xC000, 0, 0, 0xFFFF, 0}};
    GradientWalker pad;
    gradient_walker_init(&pad, stops, 2, GRADIENT_SPREAD_PAD);
    const std::pair<int32_t, uint32_t> pad_cases[] = {
        {INT32_MIN, 0x00FF0000}, {-5, 0x00FF0000},     {0x4000, 0x00FF0000},
        {0x8000, 0x007F007F},    {0xC000, 0x000000FF}, {0x7FFFFFFF, 0x000000FF},
    };
    for (auto [p, want] : pad_cases) EXPECT_EQ(gradient_walker_color(&pad, p), want) << std::hex << p;
    // Reflect: positions p and 2 - p (one period mirrored) and p + 2 periods agree.
    GradientWalker ref;
    gradient_walker_init(&ref, stops, 2, GRADIENT_SPREAD_REFLECT);
    for (int32_t p : {0x1000, 0x6000, 0x9000, 0xF000}) {
        uint32_t c = gradient_walker_color(&ref, p);
        EXPECT_EQ(gradient_walker_color(&ref, 0x20000 - p), c) << std::hex << p;
        EXPECT_EQ(gradient_walker_color(&ref, p + 0x40000), c);
        EXPECT_EQ(gradient_walker_color(&ref, p - 0x20000), c);
    }
}

TEST(GradientRadialVectorPaths, MatchScalarRows)
{
    std::mt19937 rng(21);
    GradientStop stops[4] = {{0, 0xFFFF, 0, 0, 0},
                             {0x3000, 0, 0xFFFF, 0, 0},
                             {0x9000, 0x1234, 0x5678, 0x9ABC, 0},
                             {0x10000, 0, 0, 0xFFFF, 0}};
    for (int n = 0; n < 40; n++) {
        int32_t width = 1 + static_cast<int32_t>(rng() % 67);
        GradientRadial g{};
        g.c1x = g.c2x = static_cast<int64_t>(rng() % (width * 65536));
        g.c1y = g.c2y = static_cast<int64_t>(rng() % (40 * 65536));
        g.r2 = n == 0 ? 0 : 1 + rng() % (50 * 65536);  // radius 0 divides by zero: still defined
        if (n % 5 == 4) g.c2x += 3 * 65536;            // off-centre circles take the scalar row
        int32_t row = static_cast<int32_t>(rng() % 40);
        std::vector<uint32_t> want(width), got(width);
        GradientWalker w;
        gradient_walker_init(&w, stops, 4, GRADIENT_SPREAD_PAD);
        px_gradient_radial_row(&w, g, row, width, want.data(), GeomPath::Scalar);
        for (GeomPath p : vector_paths()) {
            gradient_walker_init(&w, stops, 4, GRADIENT_SPREAD_PAD);
            px_gradient_radial_row(&w, g, row, width, got.data(), p);
            ASSERT_EQ(got, want) << path_name(p) << " case " << n;
        }
    }
}

TEST(GradientFill, UnknownKindAndOtherPixelSizesWriteNothing)
{
    GradientSpec g = two_colour(7, 0x00FF0000, 0x000000FF);
    std::vector<uint32_t> buf(64, 0xDEADBEEFu);
    px_fill_gradient(buf.data(), 4, PIXFMT_ARGB32, 0, 0, 8, 8, 8, g);
    g.type = GRADIENT_LINEAR;
    px_fill_gradient(buf.data(), 2, PIXFMT_ARGB32, 0, 0, 8, 8, 8, g);
    px_fill_gradient(buf.data(), 4, PIXFMT_ARGB32, 0, 0, 0, 8, 8, g);
    for (uint32_t p : buf) ASSERT_EQ(p, 0xDEADBEEFu);
}

}  // namespace
