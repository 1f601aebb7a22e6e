// Plotter, line kernels, flood fills and polygon masks, checked pixel by pixel.
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "graphics/flood_lines.h"
#include "tests/graphics/raster/raster_fixtures.h"

namespace {

// A 32-bit canvas with an alpha plane and a mask plane, all cleared.
struct Canvas {
    int w, h;
    std::vector<uint32_t> px;
    std::vector<uint8_t> alpha, mask;
    // Points into the vectors above, so a copied Canvas would still draw into the original's
    // storage.
    PlotTarget t{};

    Canvas(int width, int height, bool with_alpha = true)
        : w(width), h(height), px(size_t(w) * h), alpha(size_t(w) * h), mask(size_t((w + 7) / 8) * h)
    {
        t.pixels = px.data();
        t.stride = w;
        t.bytes_per_pixel = 4;
        t.format = 10;
        // The whole word is stored at full level, while blending works from red, green and blue,
        // so a test that blends another colour has to set the channels.
        t.color = 0x00FFFFFF;
        t.red = t.green = t.blue = 255;
        // Without an alpha plane the kernels draw only pixels and mask bits, and touched would
        // then report zeros as levels.
        t.alpha = with_alpha ? alpha.data() : nullptr;
        t.alpha_stride = w;
        t.mask = mask.data();
        t.mask_stride = (w + 7) / 8;
        t.level = 255;
        t.opacity = 255;
        t.thickness = 1;
    }
    bool masked(int x, int y) const { return mask[size_t(y) * t.mask_stride + x / 8] & (0x80 >> (x & 7)); }
    // Every pixel the kernels touched (mask bit set), with the level written into alpha.
    std::map<std::pair<int, int>, int> touched() const
    {
        // Works because the mask starts cleared and the default mask mode 0 sets the bit of each
        // plotted pixel. Plots at level 0 are therefore listed too.
        std::map<std::pair<int, int>, int> out;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (masked(x, y)) out[{x, y}] = alpha[size_t(y) * w + x];
        return out;
    }
};

using Levels = std::map<std::pair<int, int>, int>;

// An empty expected map stands for "the same as the first case", which is how the right-to-left
// line is compared with the left-to-right one.
struct AaCase {
    const char* name;
    int x0, y0, x1, y1, opacity;
    Levels expected;
};

// Each step plots two neighbouring pixels that share the level. From (0, 0) to (2, 1) the line is
// at y 0.5 when x is 1, so 255 splits into 127 and 128. At opacity 128 these become 63 and 64, and
// a full pixel becomes 128.
TEST(RasterAntiAliasedLine, PlotsBothRowsOfEveryStepAtTheirLevels)
{
    const AaCase cases[] = {
        {"horizontal: full row, empty row below",
         0,
         5,
         3,
         5,
         255,
         {{{0, 5}, 255},
          {{1, 5}, 255},
          {{2, 5}, 255},
          {{3, 5}, 255},
          {{0, 6}, 0},
          {{1, 6}, 0},
          {{2, 6}, 0},
          {{3, 6}, 0}}},
        {"horizontal right to left is the same line", 3, 5, 0, 5, 255, {}},
        {"coinciding ends: one pixel at the opacity", 7, 7, 7, 7, 100, {{{7, 7}, 100}}},
        {"half step splits the level",
         0,
         0,
         2,
         1,
         255,
         {{{0, 0}, 255}, {{0, 1}, 0}, {{1, 0}, 127}, {{1, 1}, 128}, {{2, 1}, 255}, {{2, 2}, 0}}},
        {"opacity scales both plots",
         0,
         0,
         2,
         1,
         128,
         {{{0, 0}, 128}, {{0, 1}, 0}, {{1, 0}, 63}, {{1, 1}, 64}, {{2, 1}, 128}, {{2, 2}, 0}}},
        {"vertical: column and its right neighbour",
         4,
         1,
         4,
         3,
         255,
         {{{4, 1}, 255}, {{4, 2}, 255}, {{4, 3}, 255}, {{5, 1}, 0}, {{5, 2}, 0}, {{5, 3}, 0}}},
    };
    Levels first;
    for (const AaCase& c : cases) {
        Canvas cv(12, 12);
        cv.t.opacity = c.opacity;
        px_draw_line_core(cv.t, c.x0, c.y0, c.x1, c.y1);
        // The first case must have a filled map, because it is the one remembered for the empty
        // case after it.
        Levels want = c.expected.empty() ? first : c.expected;
        EXPECT_EQ(cv.touched(), want) << c.name;
        if (first.empty()) first = c.expected;
    }
}

struct ThickCase {
    const char* name;
    int x0, y0, x1, y1, thickness;
    std::set<std::pair<int, int>> expected;
};

// Both corners belong to the block, so block(9, 0, 11, 4) has 3 columns and 5 rows.
std::set<std::pair<int, int>> block(int x0, int y0, int x1, int y1)
{
    std::set<std::pair<int, int>> s;
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) s.insert({x, y});
    return s;
}

// A span begins thickness / 2 pixels before the line: thickness 3 at column 10 starts at 9, and
// thickness 2 at column 5 starts at 4. The thin steep line moves half a column per row, and a half
// goes to the lower column, so x 3.5 is drawn at 3.
TEST(RasterThickLine, SpansAreCentredOnTheLine)
{
    const ThickCase cases[] = {
        {"vertical thickness 3: columns 9 to 11", 10, 0, 10, 4, 3, block(9, 0, 11, 4)},
        {"vertical drawn upwards", 10, 4, 10, 0, 3, block(9, 0, 11, 4)},
        {"horizontal thickness 3: rows 9 to 11", 0, 10, 4, 10, 3, block(0, 9, 4, 11)},
        {"thickness 2 starts one left of the centre", 5, 2, 5, 3, 2, block(4, 2, 5, 3)},
        {"a point is one pixel whatever the thickness", 6, 6, 6, 6, 5, block(6, 6, 6, 6)},
        {"thin diagonal", 1, 1, 4, 4, 1, {{1, 1}, {2, 2}, {3, 3}, {4, 4}}},
        {"thin steep line leaning left", 4, 0, 2, 4, 1, {{4, 0}, {3, 1}, {3, 2}, {2, 3}, {2, 4}}},
    };
    for (const ThickCase& c : cases) {
        Canvas cv(16, 16);
        cv.t.thickness = c.thickness;
        px_draw_line(cv.t, c.x0, c.y0, c.x1, c.y1);
        std::set<std::pair<int, int>> got;
        // Only the positions matter here, so the levels are dropped.
        for (auto& [p, level] : cv.touched()) got.insert(p);
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

TEST(RasterPlot, BlendsClipsAndCombinesTheMask)
{
    // Level blending towards the colour in a format whose bytes are swapped.
    Canvas cv(8, 8, false);
    cv.t.format = 11;  // 0xBBGGRR00
    cv.px[0] = 0x00000000;
    // Half of red 200 and green 100 over black is 100 and 50, which this format keeps in the
    // second lowest and the second highest byte.
    cv.t.red = 200, cv.t.green = 100, cv.t.blue = 0;
    cv.t.level = 128;
    px_plot(cv.t, 0, 0);
    EXPECT_EQ(cv.px[0], (0u << 24) | (50u << 16) | (100u << 8));
    // Level 255 stores the colour word as it is.
    cv.t.color = 0x11223344;
    // The word 0x11223344 does not match the three channels, so finding it in the buffer proves
    // that it was stored and not built from them.
    cv.t.level = 255;
    px_plot(cv.t, 1, 0);
    EXPECT_EQ(cv.px[1], 0x11223344u);

    // Mask modes: set, clear, toggle, keep.
    struct {
        // Mode 3 appears twice because a toggle has to be seen from both states. Mode 4 leaves a
        // set bit set, and mode 5 sets a clear one.
        int mode;
        bool before, after;
    } modes[] = {{0, false, true}, {1, true, false}, {3, true, false},
                 {3, false, true}, {4, true, true},  {5, false, true}};
    for (auto m : modes) {
        Canvas c2(8, 1, false);
        // 0x20 is 0x80 >> 2, the bit of pixel 2, which is the one plotted.
        c2.mask[0] = m.before ? 0x20 : 0;
        c2.t.mask_mode = m.mode;
        px_plot(c2.t, 2, 0);
        EXPECT_EQ(c2.masked(2, 0), m.after) << "mode " << m.mode;
    }

    // Clip rectangle and clip mask: only the visible clip-mask pixels inside the rectangle.
    Canvas c3(8, 8);
    // The bits count from the corner of the clip rectangle at (2, 3). 0xA0 opens columns 0 and 2,
    // giving x 2 and 4 on row 3, and 0xC0 opens columns 0 and 1, giving x 2 and 3 on row 4.
    uint8_t clip_mask[2] = {0xA0, 0xC0};  // rows of the 3 x 2 clip rectangle
    c3.t.clip = 1;
    c3.t.clip_x = 2, c3.t.clip_y = 3, c3.t.clip_width = 3, c3.t.clip_height = 2;
    c3.t.clip_mask = clip_mask;
    c3.t.clip_mask_stride = 1;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) px_plot(c3.t, x, y);
    Levels want = {{{2, 3}, 255}, {{4, 3}, 255}, {{2, 4}, 255}, {{3, 4}, 255}};
    EXPECT_EQ(c3.touched(), want);

    // A texture gives the colour; the alpha source gives the alpha.
    Canvas c4(4, 4);
    std::vector<uint32_t> tex(16);
    std::vector<uint8_t> asrc(16);
    for (int i = 0; i < 16; ++i) tex[i] = 0x010101u * i, asrc[i] = uint8_t(i * 10);
    c4.t.texture = tex.data();
    c4.t.texture_stride = 4;
    c4.t.alpha_source = asrc.data();
    c4.t.alpha_source_stride = 4;
    // A partial level that must not show: the texel is stored whole, and the alpha is the source's
    // byte. Pixel (3, 2) has index 2 * 4 + 3 = 11, so the alpha is 110.
    c4.t.level = 40;
    px_plot(c4.t, 3, 2);
    EXPECT_EQ(c4.px[11], tex[11]);
    EXPECT_EQ(c4.alpha[11], 110);
}

// Zero coverage leaves a pixel untouched in each case. The solid case writes level 77 although
// opacity is 128, so opacity does not scale it. The alpha-aware case adds what remains of the old
// alpha: 128 + 100 * 127 / 255 is about 177.8 and gives 178, and 64 + 100 * 191 / 255 gives 139.
TEST(RasterCoverageMask, LevelsFollowCoverageOpacityAndTargetAlpha)
{
    const uint8_t cov[4] = {0, 255, 128, 64};
    struct {
        const char* name;
        int solid, aware, opacity, level;
        int dest_alpha;
        int expected[4];  // alpha written per pixel, -1 untouched
    } cases[] = {
        {"coverage is the level", 0, 0, 255, 0, 0, {-1, 255, 128, 64}},
        {"opacity scales it", 0, 0, 128, 0, 0, {-1, 128, 64, 32}},
        {"solid uses the current level", 1, 0, 128, 77, 0, {-1, 77, 77, 77}},
        {"alpha-aware composes with the target alpha", 0, 1, 255, 0, 100, {-1, 255, 178, 139}},
    };
    for (auto& c : cases) {
        Canvas cv(4, 1);
        for (auto& a : cv.alpha) a = uint8_t(c.dest_alpha);
        cv.t.opacity = c.opacity;
        cv.t.level = c.level;
        cv.t.alpha_aware = c.aware;
        px_draw_mask(cov, 0, 0, cv.t, 4, 1, 4, c.solid);
        for (int x = 0; x < 4; ++x) {
            // The mask bit tells an untouched pixel from one that was written with the value
            // already there.
            if (c.expected[x] < 0)
                EXPECT_FALSE(cv.masked(x, 0)) << c.name;
            else
                EXPECT_EQ(cv.alpha[x], c.expected[x]) << c.name << " x=" << x;
        }
    }
}

// ---- Flood fills ----------------------------------------------------------------------

FloodTarget flood_target(std::vector<uint32_t>& px, int w, int h, uint32_t border, uint32_t fill)
{
    // The fields not set here stay zero: the region starts at (0, 0), there is no companion plane,
    // and seed_fill 0 selects the boundary fill. The target points into px, which must outlive it
    // and keep its size.
    FloodTarget t{};
    t.pixels = px.data();
    t.width = w, t.height = h, t.stride = w;
    t.bytes_per_pixel = 4;
    t.border_color = border;
    t.fill_color = fill;
    return t;
}

// Pixels reachable from the seed through 4-neighbours that satisfy `inside`.
template <typename Pred>
std::vector<bool> reference_fill(int w, int h, int sx, int sy, Pred inside)
{
    std::vector<bool> done(size_t(w) * h);
    if (!inside(sx, sy)) return done;
    std::deque<std::pair<int, int>> q{{sx, sy}};
    // A pixel is marked when it is queued, not when it is taken out, so it enters the queue only
    // once.
    done[size_t(sy) * w + sx] = true;
    while (!q.empty()) {
        auto [x, y] = q.front();
        q.pop_front();
        const int nb[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
        for (auto& n : nb) {
            // The bounds are tested before the index is formed, because a coordinate of -1 would
            // wrap around in size_t.
            if (n[0] < 0 || n[1] < 0 || n[0] >= w || n[1] >= h) continue;
            size_t i = size_t(n[1]) * w + n[0];
            if (done[i] || !inside(n[0], n[1])) continue;
            done[i] = true;
            q.push_back({n[0], n[1]});
        }
    }
    return done;
}

TEST(RasterBoundaryFill, FillsInsideARingAndNothingFromTheBorder)
{
    const int w = 12, h = 12;
    const uint32_t border = 0x00FF0000, fill = 0x000000FF;
    auto ring = [&] {
        std::vector<uint32_t> px(w * h, 0x00101010);
        // The ring occupies rows and columns 2 and 9, which leaves the 6 by 6 square from 3 to 8
        // inside it.
        for (int i = 2; i <= 9; ++i) px[2 * w + i] = px[9 * w + i] = px[i * w + 2] = px[i * w + 9] = border;
        return px;
    };
    struct {
        const char* name;
        int sx, sy;
        bool fills_inside;
    } cases[] = {
        {"seed inside", 5, 5, true}, {"seed next to the border", 3, 8, true}, {"seed on the border", 2, 5, false}};
    for (auto& c : cases) {
        std::vector<uint32_t> px = ring(), before = px;
        std::vector<uint8_t> companion(w * h);
        FloodTarget t = flood_target(px, w, h, border, fill);
        t.companion = companion.data();
        t.companion_stride = w;
        // The companion plane must receive this byte at the filled pixels and nowhere else.
        t.companion_byte = 7;
        ASSERT_EQ(px_flood_fill(t, c.sx, c.sy, 0x00FFFFFF), 0) << c.name;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                bool inside = x > 2 && x < 9 && y > 2 && y < 9;
                uint32_t want = inside && c.fills_inside ? fill : before[y * w + x];
                EXPECT_EQ(px[y * w + x], want) << c.name << " at " << x << "," << y;
                // The image does not contain the fill colour beforehand, so want equals fill
                // exactly where the fill has written.
                EXPECT_EQ(companion[y * w + x], want == fill ? 7 : 0) << c.name;
            }
    }
}

TEST(RasterBoundaryFill, KeyMaskIgnoresTheFreeByteAndStillEnds)
{
    // Border pixels carry alpha bits; the fill colour has them too, so a filled pixel only
    // reads back as filled through the key mask.
    const int w = 9, h = 7;
    std::vector<uint32_t> px(w * h, 0xFF000000);
    for (int y = 0; y < h; ++y) px[y * w + 4] = 0xAA00FF00;
    // Under the key 0x00FFFFFF the wall pixel 0xAA00FF00 equals the border colour 0x0000FF00. The
    // wall in column 4 then holds the fill to columns 0 to 3.
    FloodTarget t = flood_target(px, w, h, 0x0000FF00, 0xFF0000FF);
    ASSERT_EQ(px_flood_fill(t, 1, 1, 0x00FFFFFF), 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            EXPECT_EQ(px[y * w + x], x < 4 ? 0xFF0000FFu : x == 4 ? 0xAA00FF00u : 0xFF000000u) << x << "," << y;

    // Format 11 keeps the colour in the top three bytes.
    std::vector<uint32_t> px11(w * h, 0x00000011);
    for (int y = 0; y < h; ++y) px11[y * w + 4] = 0x00FF0022;
    FloodTarget t11 = flood_target(px11, w, h, 0x00FF0000, 0x0000FF00);
    // The key leaves out the low byte, so 0x00FF0022 counts as border 0x00FF0000. The seed is
    // right of the wall, and pixel 0 on the left must not change.
    ASSERT_EQ(px_flood_fill(t11, 8, 0, 0xFFFFFF00), 0);
    EXPECT_EQ(px11[0], 0x00000011u);
    EXPECT_EQ(px11[w - 1], 0x0000FF00u);
}

TEST(RasterBoundaryFill, MatchesAReferenceFillOnRandomImages)
{
    // The fixed seed makes the generator give the same images on each run, so a failing round can
    // be repeated.
    std::mt19937 rng(7);
    for (int round = 0; round < 60; ++round) {
        int w = 1 + int(rng() % 40), h = 1 + int(rng() % 40);
        std::vector<uint32_t> px(size_t(w) * h);
        // About a third of the pixels are border. The others take the values 2 to 4, so a boundary
        // fill has to run across changes of colour, and the fill colour 9 occurs nowhere
        // beforehand.
        for (auto& p : px) p = rng() % 3 == 0 ? 1u : 2u + rng() % 3;  // 1 is the border
        int sx = int(rng() % w), sy = int(rng() % h);
        auto want = reference_fill(w, h, sx, sy, [&](int x, int y) { return px[size_t(y) * w + x] != 1; });
        std::vector<uint32_t> got = px;
        FloodTarget t = flood_target(got, w, h, 1, 9);
        ASSERT_EQ(px_flood_fill(t, sx, sy, 0xFFFFFFFF), 0);
        for (size_t i = 0; i < px.size(); ++i)
            ASSERT_EQ(got[i], want[i] ? 9u : px[i]) << "round " << round << " pixel " << i;

        // The byte fill does the same on an 8-bit copy.
        std::vector<uint8_t> bytes(px.begin(), px.end());
        // Border, fill colour, size and stride carry over. The stride counts pixels, so it also
        // fits the byte copy.
        FloodTarget t8 = t;
        t8.pixels = bytes.data();
        t8.bytes_per_pixel = 1;
        ASSERT_EQ(px_flood_fill8(t8, sx, sy), 0);
        for (size_t i = 0; i < px.size(); ++i) ASSERT_EQ(bytes[i], want[i] ? 9 : px[i]) << "round " << round;
    }
}

TEST(RasterSeedFill, FillsTheSeedColourComponentOnRandomImages)
{
    // Widths 1 to 3 included: narrow images fill every connected pixel too.
    std::mt19937 rng(11);
    for (int round = 0; round < 120; ++round) {
        // The first 30 rounds cycle through widths 1 to 3 while bpp cycles through 1 to 4, so each
        // pairing of the two comes up.
        int w = round < 30 ? 1 + round % 3 : 1 + int(rng() % 50), h = 1 + int(rng() % 50);
        int bpp = 1 + round % 4;
        std::vector<uint32_t> colors(size_t(w) * h);
        for (auto& c : colors) c = rng() % 3;
        int sx = int(rng() % w), sy = int(rng() % h);
        uint32_t old = colors[size_t(sy) * w + sx];
        auto want = reference_fill(w, h, sx, sy, [&](int x, int y) { return colors[size_t(y) * w + x] == old; });

        std::vector<uint8_t> buf(colors.size() * bpp);
        FloodTarget t{};
        t.pixels = buf.data();
        t.width = w, t.height = h, t.stride = w;
        t.bytes_per_pixel = bpp;
        t.fill_color = 7;
        t.seed_fill = 1;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // A copy of the target with its fill colour swapped lets flood_set_pixel write the
                // starting image, so the test needs no packing code of its own for each pixel
                // size.
                FloodTarget one = t;
                one.fill_color = colors[size_t(y) * w + x];
                flood_set_pixel(one, x, y);
            }
        // Four-byte pixels go through px_flood_fill, which seed_fill 1 turns into a seed fill. The
        // other sizes call the scan fill directly.
        ASSERT_EQ(bpp == 4 ? px_flood_fill(t, sx, sy, 0) : px_flood_fill_scan(t, sx, sy), 0);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                ASSERT_EQ(flood_get_pixel(t, x, y), want[size_t(y) * w + x] ? 7u : colors[size_t(y) * w + x])
                    << "round " << round << " " << w << "x" << h << " bpp " << bpp << " at " << x << "," << y;
    }
}

TEST(RasterSeedFill, SeedAlreadyFillColourOrOutsideChangesNothing)
{
    std::vector<uint32_t> px(16, 5);
    FloodTarget t = flood_target(px, 4, 4, 0, 5);
    t.seed_fill = 1;
    EXPECT_EQ(px_flood_fill_scan(t, 1, 1), 0);
    // A new fill colour, so that a fill wrongly started from one of the outside seeds below would
    // leave a trace.
    t.fill_color = 6;
    EXPECT_EQ(px_flood_fill_scan(t, 4, 0), 0);
    EXPECT_EQ(px_flood_fill_scan(t, -1, 2), 0);
    EXPECT_EQ(px, std::vector<uint32_t>(16, 5));
}

TEST(RasterSeedFill, StaysInsideAnOffsetRegion)
{
    // Region [2, 6) x [1, 4) of an 8 x 5 buffer of one colour.
    std::vector<uint32_t> px(40, 3);
    // The border colour 0 does not occur in the buffer, so even the boundary fill can be stopped
    // only by the edges of the region.
    FloodTarget t = flood_target(px, 4, 3, 0, 8);
    // The stride stays that of the whole buffer, 8, although the region is only 4 pixels wide.
    t.stride = 8;
    t.x0 = 2, t.y0 = 1;
    for (int seed : {0, 1}) {
        std::fill(px.begin(), px.end(), 3);
        t.seed_fill = seed;
        ASSERT_EQ(px_flood_fill(t, 3, 2, 0xFFFFFFFF), 0);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 8; ++x)
                EXPECT_EQ(px[y * 8 + x], x >= 2 && x < 6 && y >= 1 && y < 4 ? 8u : 3u) << seed << ":" << x << "," << y;
    }
}

// Runs both fills over more than 16 million pixels of winding corridor, where the pending work of
// a fill can grow large.
TEST(RasterFloodFills, HugeWindingMazeFillsCompletely)
{
    const int n = 4096;
    const uint32_t wall = 0x00FFFFFF, open = 0x00000000, fill = 0x00FF0000;
    const std::vector<uint32_t> maze = ring_maze(n, wall, open);
    // Seed in the outermost corridor; every open pixel is connected to it.
    for (int seed_fill : {0, 1}) {
        std::vector<uint32_t> px = maze;
        FloodTarget t = flood_target(px, n, n, wall, fill);
        t.seed_fill = seed_fill;
        ASSERT_EQ(px_flood_fill(t, 1, 1, 0x00FFFFFF), 0);
        size_t wrong = 0;
        // Wrong pixels are counted and checked once, which avoids an assertion and a possible
        // message for each pixel.
        for (size_t i = 0; i < px.size(); ++i) wrong += px[i] != (maze[i] == wall ? wall : fill);
        EXPECT_EQ(wrong, 0u) << (seed_fill ? "seed fill" : "boundary fill");
    }
}

// ---- Polygon masks ------------------------------------------------------------------------

std::vector<std::string> mask_rows(const std::vector<uint8_t>& m, int stride, int w, int h)
{
    std::vector<std::string> rows;
    for (int y = 0; y < h; ++y) {
        std::string r;
        for (int x = 0; x < w; ++x) r += m[size_t(y) * stride + x / 8] & (0x80 >> (x & 7)) ? '#' : '.';
        rows.push_back(r);
    }
    return rows;
}

// Both ends of a span and the bottom row are drawn, so the triangle has 5 pixels on row 0 and 1 on
// row 4. Row 1 of the bow tie has crossings at 0, 1.5, 4.5 and 6. Taken in pairs, with halves
// going up, they fill 0 to 2 and 5 to 6.
TEST(RasterPolygonMask, EvenOddRowsIncludingTheLastRow)
{
    struct {
        const char* name;
        std::vector<PolyPoint> pts;
        std::vector<std::string> rows;
    } cases[] = {
        {"triangle keeps its bottom row",
         {{0, 0}, {4, 0}, {0, 4}},
         {"#####...", "####....", "###.....", "##......", "#.......", "........"}},
        {"one point draws nothing", {{3, 3}}, {"........", "........", "........", "........", "........", "........"}},
        {"square",
         {{1, 1}, {5, 1}, {5, 4}, {1, 4}},
         {"........", ".#####..", ".#####..", ".#####..", ".#####..", "........"}},
        {"bow tie crossing itself",
         {{0, 0}, {6, 4}, {6, 0}, {0, 4}},
         {"#.....#.", "###..##.", "#######.", "###..##.", "#.....#.", "........"}},
    };
    for (auto& c : cases) {
        std::vector<uint8_t> m(6);
        // One entry per point is enough for the crossings of a row, because a closed polygon has
        // as many edges as points.
        std::vector<int32_t> work(c.pts.size());
        px_polygon_fill_mask(m.data(), 1, work.data(), c.pts.data(), int(c.pts.size()));
        EXPECT_EQ(mask_rows(m, 1, 8, 6), c.rows) << c.name;
    }
}

}  // namespace
