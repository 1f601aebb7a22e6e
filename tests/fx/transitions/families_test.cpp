// The effect families on full-size pictures: step counts, where the first pieces land,
// the levels of the colour effects and the share of a dissolve, checked pixel by pixel
// against the two pictures of the harness.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>

#include "graphics/bitmap.h"
#include "tests/fx/transitions/fx_harness.h"
#include "tests/graphics/common/fake_adapter.h"

using namespace fx_harness;

namespace {

struct Box {
    int32_t x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;  // inclusive; empty when x1 < x0
    int64_t count = 0;
};

// The bounding box of the pixels that show the new picture at their own place.
Box new_pixels(const Frame& f, int32_t width)
{
    Box b;
    for (size_t i = 0; i < f.size(); ++i) {
        const int32_t x = int32_t(i % width), y = int32_t(i / width);
        if (f[i] != new_pixel(x, y)) continue;
        b.x0 = std::min(b.x0, x), b.y0 = std::min(b.y0, y), b.x1 = std::max(b.x1, x), b.y1 = std::max(b.y1, y);
        ++b.count;
    }
    return b;
}

Spec big(int32_t effect, int32_t speed = FX_NORMALSPEED)
{
    Spec s;
    s.effect = effect;
    s.width = 640;
    s.height = 480;
    s.speed = speed;
    s.keep_frames = false;
    return s;
}

// Step counts on 640 x 480 and other sizes, each run to its end on the new picture.
TEST(TransitionFamilies, StepCounts)
{
    struct Case {
        const char* what;
        int32_t effect, width, height, speed, steps;
    } cases[] = {
        {"RECTCENTER", 38, 640, 480, FX_NORMALSPEED, 72},
        {"RECTBACKSOUTHEAST", 92, 640, 480, FX_NORMALSPEED, 72},
        {"RECTNORTH at 200 uses step 1", 39, 640, 480, 200, 640},
        {"PUZZLE", 82, 640, 480, FX_NORMALSPEED, 336},
        {"DIAGONAL", 83, 640, 480, FX_NORMALSPEED, 112},
        {"HSPLIT", 108, 640, 480, FX_NORMALSPEED, 33},
        {"QUADRECT", 107, 640, 480, FX_NORMALSPEED, 128},
        {"SWISS", 106, 640, 480, FX_NORMALSPEED, 64},
        {"ZOOMCENTER", 61, 640, 480, FX_NORMALSPEED, 31},
        {"CRUSHLEFT", 120, 640, 480, FX_NORMALSPEED, 64},
        {"TURNDOWNTOP on an odd height", 128, 64, 101, FX_NORMALSPEED, 101},
        {"TURNDOWNBOTTOM on an odd height", 129, 64, 101, FX_NORMALSPEED, 101},
        {"HSTRANGEPUSH", 99, 640, 480, FX_NORMALSPEED, 64},
        {"HSTRANGEPUSH raises an odd step", 99, 660, 48, FX_NORMALSPEED, 55},
        {"CROSSFADE", 115, 64, 48, FX_NORMALSPEED, 26},
        {"CROSSFADE at 200 uses 120", 115, 64, 48, 200, 3},
        {"FADE", 116, 64, 48, FX_NORMALSPEED, 52},
        {"FADE at 300 uses 255", 116, 64, 48, 300, 3},
        {"DISSOLVE", 139, 64, 48, FX_NORMALSPEED, 64},
        {"WATER1", 134, 64, 48, FX_NORMALSPEED, 50},
        {"WATER4 at 3 uses 5 frames a half", 137, 64, 48, 3, 10},
        {"STRUDEL", 138, 64, 48, FX_NORMALSPEED, 90},
        {"PIXELZOOM1", 132, 64, 48, FX_NORMALSPEED, 25},
        {"PIXELZOOM1 slow", 132, 64, 48, FX_SLOWSPEED, 25},
        {"PIXELZOOM2", 133, 64, 48, FX_FASTSPEED, 49},
        {"SCROLLLEFT", 47, 640, 480, FX_NORMALSPEED, 64},
        {"SCROLLRIGHT at 7 rounds up", 48, 640, 480, 7, 92},
        {"SCROLLTOP fast", 49, 640, 480, FX_FASTSPEED, 32},
        {"SCROLLBOTTOM slow", 50, 640, 480, FX_SLOWSPEED, 96},
        {"SCROLLNORTHEAST moves along x", 51, 640, 480, FX_NORMALSPEED, 64},
        {"SCROLLSOUTHWEST on a tall picture moves along y", 53, 100, 300, FX_NORMALSPEED, 30},
        {"SCROLLNORTHWEST past the picture in one step", 54, 640, 480, 1000, 1},
        {"ROLLTOP: 2 lines a step", 84, 640, 480, FX_NORMALSPEED, 240},
        {"ROLLLEFT fast: 5 columns a step", 85, 640, 48, FX_FASTSPEED, 128},
        {"WALLPAPERLEFT on 3 lines a step", 87, 64, 48, 3, 64},
        {"WALLPAPERTOP at 30: 6 lines a step", 86, 64, 480, 30, 80},
        {"ROLLTOP at 50 is clamped to 8 lines", 84, 64, 480, 50, 60},
        {"ROLLTOP on a picture no taller than the step", 84, 64, 2, FX_NORMALSPEED, 1},
        {"STAR: S = 53, ceil((2560 - 63) / 53) + 1", 98, 640, 480, FX_NORMALSPEED, 49},
        {"CLOCKWIPE: 31 + 48 + 64 + 48 + 32 hand points and the closing step", 97, 640, 480, FX_NORMALSPEED, 224},
    };
    for (const Case& c : cases) {
        Spec s = big(c.effect, c.speed);
        s.width = c.width;
        s.height = c.height;
        const fx_harness::Run r = run(s);
        // The scroll effects declare no count: the move engine ends them, after the
        // distance along the longer axis in steps of 10, 15 or 5 pixels for the speed
        // constants, or of the given speed.
        const bool engine_ends = c.effect >= 47 && c.effect <= 54;
        EXPECT_EQ(r.steps, engine_ends ? 0 : c.steps) << c.what;
        EXPECT_EQ(r.calls, c.steps) << c.what;
        EXPECT_TRUE(r.done && r.frames.back() == new_frame(c.width, c.height)) << c.what;
    }
}

// Where the first step of the geometric families draws.
TEST(TransitionFamilies, FirstPieces)
{
    struct Case {
        const char* what;
        int32_t effect;
        Box want;
    } cases[] = {
        {"RECTCENTER: 10 x 8 with equal margins", 38, {315, 236, 324, 243, 80}},
        {"SPIRAL: the right column at 548", 105, {548, 0, 639, 9, 920}},
        {"DIAGONAL: one block", 83, {0, 0, 9, 9, 100}},
        {"HSPLIT: two strips in each half", 108, {160, 0, 484, 479, 0}},
        {"ZOOMCENTER: 21 x 15", 61, {309, 232, 329, 246, 0}},
        {"STAR: 63 x 48 in the middle", 98, {288, 216, 350, 263, 0}},
        {"CLOCKWIPE: the wedge from twelve o'clock to (330, 0)", 97, {320, 0, 330, 240, 0}},
    };
    for (const Case& c : cases) {
        Spec s = big(c.effect);
        s.max_calls = 1;
        const fx_harness::Run r = run(s);
        ASSERT_FALSE(r.frames.empty()) << c.what;
        const Frame& f = r.frames[0];
        Box b;
        if (c.effect == 61) {
            // The scaled picture: the pixels that differ from the old one.
            for (size_t i = 0; i < f.size(); ++i) {
                const int32_t x = int32_t(i % s.width), y = int32_t(i / s.width);
                if (f[i] == old_pixel(x, y)) continue;
                b.x0 = std::min(b.x0, x), b.y0 = std::min(b.y0, y), b.x1 = std::max(b.x1, x), b.y1 = std::max(b.y1, y);
            }
        } else {
            b = new_pixels(f, s.width);
        }
        EXPECT_EQ(b.x0, c.want.x0) << c.what;
        EXPECT_EQ(b.y0, c.want.y0) << c.what;
        EXPECT_EQ(b.x1, c.want.x1) << c.what;
        EXPECT_EQ(b.y1, c.want.y1) << c.what;
        if (c.want.count) {
            EXPECT_EQ(b.count, c.want.count) << c.what;
        }
    }
    // HSPLIT's first step is the columns 160-164 and 480-484 only.
    Spec s = big(108);
    s.max_calls = 1;
    const Frame f = run(s).frames[0];
    for (int32_t x = 0; x < 640; ++x) {
        const bool want = (x >= 160 && x < 165) || (x >= 480 && x < 485);
        EXPECT_EQ(f[size_t(100) * 640 + x] == new_pixel(x, 100), want) << "HSPLIT column " << x;
    }
}

// PUZZLE uncovers one grid block a step, each block once; the blocks outside the picture
// are empty steps. 200 x 150 has the grid of 640 x 480 (blocks of 10: 21 x 16).
TEST(TransitionFamilies, PuzzleDrawsEveryBlockOnce) {
    constexpr int32_t kW = 200, kH = 150, kBlock = 10;
    Spec s = big(82);
    s.width = kW;
    s.height = kH;
    std::set<int32_t> blocks;
    int32_t empty = 0;
    Frame before(size_t(kW) * kH, 0);
    for (int32_t y = 0; y < kH; ++y)
        for (int32_t x = 0; x < kW; ++x) before[size_t(y) * kW + x] = old_pixel(x, y);
    s.on_step = [&](int32_t step, const Frame& f) {
        std::set<int32_t> touched;
        for (size_t i = 0; i < f.size(); ++i)
            if (f[i] != before[i]) touched.insert(int32_t(i % kW) / kBlock + 21 * (int32_t(i / kW) / kBlock));
        if (touched.empty()) ++empty;
        EXPECT_LE(touched.size(), 1u) << "step " << step;
        for (int32_t b : touched) EXPECT_TRUE(blocks.insert(b).second) << "block " << b << " twice";
        before = f;
    };
    const fx_harness::Run r = run(s);
    EXPECT_EQ(r.calls, 336);
    EXPECT_EQ(blocks.size(), 20u * 15u);
    EXPECT_EQ(empty, 16 + 21 - 1);
    EXPECT_TRUE(r.frames.back() == new_frame(kW, kH));
}

// The colour effects: CROSSFADE's levels and mix, FADE's rise and fall, the colour a
// random FADE parameter picks.
TEST(TransitionFamilies, FadeLevels)
{
    Spec s;
    s.effect = 115;
    fx_harness::Run r = run(s);
    ASSERT_EQ(r.levels.size(), 26u);
    for (size_t k = 0; k < 25; ++k) EXPECT_EQ(r.levels[k], int32_t(10 * (k + 1)));
    EXPECT_EQ(r.levels[25], 255);
    // Step 5 (level 50): every channel moves from the new pixel towards the old one.
    for (int32_t y = 0; y < s.height; y += 7)
        for (int32_t x = 0; x < s.width; x += 5) {
            const uint32_t n = new_pixel(x, y), o = old_pixel(x, y), got = r.frames[4][size_t(y) * s.width + x];
            for (int shift = 0; shift < 24; shift += 8) {
                const int nc = int(n >> shift & 0xFF), oc = int(o >> shift & 0xFF);
                EXPECT_EQ(int(got >> shift & 0xFF), nc + ((205 * (oc - nc)) >> 8)) << x << "," << y;
            }
        }

    s.effect = 116;
    s.parameter = 0x102030;
    r = run(s);
    ASSERT_EQ(r.levels.size(), 52u);
    EXPECT_EQ(r.levels[0], 10);
    EXPECT_EQ(r.levels[24], 250);
    EXPECT_EQ(r.levels[25], 251);  // position 260
    EXPECT_EQ(r.levels[50], 1);    // position 510
    EXPECT_EQ(r.levels[51], 0);
    // Level 250 of the old phase is nearly the colour; level 251 of the new phase too.
    for (size_t k : {size_t(24), size_t(25)}) {
        const uint32_t got = r.frames[k][0];
        EXPECT_NEAR(int(got >> 16 & 0xFF), 0x10, 8) << k;
        EXPECT_NEAR(int(got >> 8 & 0xFF), 0x20, 8) << k;
        EXPECT_NEAR(int(got & 0xFF), 0x30, 8) << k;
    }
    s.parameter = -1;
    r = run(s);
    EXPECT_GE(r.parameter, 0);
    EXPECT_LT(r.parameter, 1 << 24);
}

// A display adapter with video bitmaps that reports the fading feature (bit 0x40 of its
// feature word) takes CROSSFADE's fast path: every step hands it the prepared composite
// (here the opaque new picture) instead of a software mix. Without the feature bit, or
// without video bitmaps, the steps mix in software as before.
TEST(TransitionFamilies, CrossfadeAdapterFastPath)
{
    Spec s;
    s.effect = 115;
    const Frame fresh = new_frame(s.width, s.height);
    struct Case {
        const char* what;
        uint32_t flags, features;
        bool fast;
    } cases[] = {
        {"video bitmaps and the fading feature", ADAPTER_VIDEO_BITMAPS, 0x40, true},
        {"every other feature", ADAPTER_VIDEO_BITMAPS, 0x3F, false},
        {"the feature without video bitmaps", 0, 0x40, false},
    };
    for (const Case& c : cases) {
        FakeAdapter adapter(c.flags);
        adapter.info.display_features = c.features;
        const fx_harness::Run r = run(s);
        ASSERT_EQ(r.levels.size(), 26u) << c.what;
        EXPECT_EQ(r.levels[4], 50) << c.what;
        EXPECT_EQ(r.frames[4] == fresh, c.fast) << c.what;
        EXPECT_TRUE(r.frames.back() == fresh) << c.what;
    }
}

// DISSOLVE admits about min(4k, 255) / 255 of the pixels after step k, and never
// takes one back.
TEST(TransitionFamilies, DissolveShare)
{
    Spec s;
    s.effect = 139;
    s.width = 160;
    s.height = 120;
    const fx_harness::Run r = run(s);
    ASSERT_EQ(r.calls, 64);
    for (size_t k = 0; k + 1 < r.frames.size(); ++k) {
        const double share = double(new_pixels(r.frames[k], s.width).count) / (160.0 * 120.0);
        EXPECT_NEAR(share, std::min(4.0 * double(k + 1), 255.0) / 255.0, 0.02) << "step " << k + 1;
    }
}

// PIXELZOOM1 shows the new picture in blocks of 24 first: every block repeats its
// top-left pixel; step 24 is the plain picture.
TEST(TransitionFamilies, PixelZoomBlocks)
{
    Spec s;
    s.effect = 132;
    s.width = 50;
    s.height = 30;
    const fx_harness::Run r = run(s);
    ASSERT_EQ(r.calls, 25);
    const Frame& first = r.frames[0];
    for (int32_t y = 0; y < s.height; ++y)
        for (int32_t x = 0; x < s.width; ++x)
            ASSERT_EQ(first[size_t(y) * s.width + x], new_pixel(x / 24 * 24, y / 24 * 24)) << x << "," << y;
    EXPECT_TRUE(r.frames[23] == new_frame(s.width, s.height));
    // PIXELZOOM2 coarsens the old picture first: blocks of 2 at step 1.
    s.effect = 133;
    const fx_harness::Run two = run(s);
    ASSERT_EQ(two.calls, 49);
    EXPECT_EQ(two.frames[0][size_t(1) * s.width + 1], old_pixel(0, 0));
    EXPECT_EQ(two.frames[23][0], new_pixel(0, 0));
}

// The clock hand passes (639, 1) right after (630, 0): the step that crosses the corner
// fills the wedge through (639, 0), the step before leaves it old.
TEST(TransitionFamilies, ClockWipeTurnsTheCorner)
{
    Spec s = big(97);
    s.max_calls = 33;
    s.keep_frames = true;
    const fx_harness::Run r = run(s);
    ASSERT_EQ(r.frames.size(), 33u);
    auto is_new = [&](size_t k, int32_t x, int32_t y) {
        return r.frames[k][size_t(y) * 640 + x] == new_pixel(x, y);
    };
    // Step 31 draws the wedge from (630, 0) to (639, 1).
    EXPECT_TRUE(is_new(30, 630, 0));
    EXPECT_FALSE(is_new(30, 631, 0));
    EXPECT_FALSE(is_new(30, 639, 0));
    EXPECT_TRUE(is_new(31, 639, 0));
    EXPECT_TRUE(is_new(31, 639, 1));
    EXPECT_FALSE(is_new(31, 639, 2));
    EXPECT_TRUE(is_new(32, 639, 11));
    EXPECT_FALSE(is_new(32, 639, 12));
    // The sweep never takes back what it showed, below the hand included.
    EXPECT_EQ(new_pixels(r.frames[32], 640).x1, 639);
    EXPECT_TRUE(is_new(32, 320, 240));
}

// The rolls: behind the band the new picture lies flat, ahead of it the old picture is
// untouched; the band (a twelfth or half of the picture, at least 20 lines) shows the
// picture wrapped, so its lines are not the new picture at their own place.
TEST(TransitionFamilies, RollBandLengths)
{
    struct Case {
        const char* what;
        int32_t effect, width, height, step, front, band;
    } cases[] = {
        {"ROLLTOP on 480 lines: a band of 40", 84, 64, 480, 99, 200, 40},
        {"WALLPAPERTOP on 480 lines: a band of 240", 86, 64, 480, 149, 300, 240},
        {"ROLLLEFT on 200 columns: at least 20", 85, 200, 16, 59, 120, 20},
        {"WALLPAPERLEFT on 200 columns: 100", 87, 200, 16, 69, 140, 100},
    };
    for (const Case& c : cases) {
        Spec s;
        s.effect = c.effect;
        s.width = c.width;
        s.height = c.height;
        s.max_calls = c.step + 1;
        const fx_harness::Run r = run(s);
        ASSERT_EQ(int32_t(r.frames.size()), c.step + 1) << c.what;
        const Frame& f = r.frames[size_t(c.step)];
        const bool left = c.effect == 85 || c.effect == 87;
        const int32_t lines = left ? c.width : c.height, along = left ? c.height : c.width;
        const int32_t first = c.front - c.band + 1;
        // The pictures repeat every 256 lines, so a wrapped line may meet its own twin.
        int32_t flat_band_lines = 0;
        for (int32_t line = 0; line < lines; ++line) {
            int32_t flat = 0, old = 0;
            for (int32_t i = 0; i < along; ++i) {
                const int32_t x = left ? line : i, y = left ? i : line;
                const uint32_t px = f[size_t(y) * c.width + x];
                flat += px == new_pixel(x, y);
                old += px == old_pixel(x, y);
            }
            if (line < first) {
                EXPECT_EQ(flat, along) << c.what << ": line " << line << " behind the band";
            } else if (line > c.front) {
                EXPECT_EQ(old, along) << c.what << ": line " << line << " ahead of the band";
            } else if (line < c.front - c.band / 4) {
                flat_band_lines += flat == along;
            }
        }
        EXPECT_LE(flat_band_lines, 2) << c.what;
    }
}

}  // namespace
