// The effects that move whole pictures or parts of them (slide, zoom in/out, flip coin,
// gates, card, up-and-down, flows, push): step counts, frames checked pixel by pixel
// against where each picture must be, and seeking, which must give the look of the same
// number of steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "tests/fx/transitions/fx_harness.h"

using namespace fx_harness;

namespace {

constexpr uint32_t kRed = 0xFFFF0000u;

Spec sized(int32_t effect, int32_t width, int32_t height, int32_t speed = FX_NORMALSPEED)
{
    Spec s;
    s.effect = effect;
    s.width = width;
    s.height = height;
    s.speed = speed;
    return s;
}

// Colours as the opaque display keeps them: a fill of the background stores no alpha.
uint32_t rgb(uint32_t v) { return v & 0xFFFFFFu; }

// The first pixel of the frame whose colour differs from want(x, y), as "x,y ...", or "".
std::string first_difference(const Frame& f, int32_t width, const std::function<uint32_t(int32_t, int32_t)>& want)
{
    for (size_t i = 0; i < f.size(); ++i) {
        const int32_t x = int32_t(i % width), y = int32_t(i / width);
        if (rgb(f[i]) != rgb(want(x, y))) {
            char at[64];
            std::snprintf(at, sizeof at, "%d,%d is %08x, wanted %08x", x, y, f[i], want(x, y));
            return at;
        }
    }
    return "";
}

TEST(TransitionMotion, StepCounts)
{
    struct Case {
        const char* what;
        int32_t effect, width, height, speed, steps, step_size;
    } cases[] = {
        {"SLIDELEFT over 640", 101, 640, 8, FX_NORMALSPEED, 128, 10},
        {"SLIDELEFT at 100 is cut to 30", 101, 640, 8, 100, 43, 30},
        {"SLIDETOP over 480", 103, 8, 480, FX_FASTSPEED, 60, 16},
        {"ZOOMIN over the longer side", 118, 6, 640, FX_NORMALSPEED, 128, 10},
        {"VFLIPCOIN over the height", 124, 8, 480, FX_NORMALSPEED, 120, 8},
        {"PUSHTOP over 480", 80, 8, 480, FX_NORMALSPEED, 40, 12},
        {"PUSHLEFT at 1000 stays 1000", 78, 640, 8, 1000, 1, 1000},
        {"HOPENGATE over 480", 74, 8, 480, FX_NORMALSPEED, 40, 6},
        {"HCLOSEGATE over 480", 75, 8, 480, FX_NORMALSPEED, 40, 6},
        {"VOPENGATE on an odd width", 76, 481, 10, FX_NORMALSPEED, 41, 6},
        {"HOPENGATE wider than half in one step", 74, 64, 48, 30, 1, 30},
        {"CARDTOP 640 x 480", 111, 640, 480, FX_NORMALSPEED, 48, 10},
        {"CARDBOTTOM at 60 is cut to 30", 112, 640, 480, 60, 16, 30},
        {"UPNDOWN 640 x 480", 110, 640, 480, FX_NORMALSPEED, 193, 10},
        {"HFLOWTOP over 480", 70, 8, 480, FX_NORMALSPEED, 54, 9},
        {"HFLOWBOTTOM at 100 is cut to 30", 71, 8, 480, 100, 16, 30},
        {"VFLOWLEFT over 640", 72, 640, 8, FX_NORMALSPEED, 31, 21},
    };
    for (const Case& c : cases) {
        Spec s = sized(c.effect, c.width, c.height, c.speed);
        s.keep_frames = false;
        const fx_harness::Run r = run(s);
        EXPECT_EQ(r.steps, c.steps) << c.what;
        EXPECT_EQ(r.calls, c.steps) << c.what;
        EXPECT_EQ(r.step_size, c.step_size) << c.what;
        EXPECT_TRUE(r.done && r.frames.back() == new_frame(c.width, c.height)) << c.what;
    }
}

// A speed as large as a script can give: the effects without a step limit end in one
// step, the others run with their largest step; all end on the new picture (the
// positions that move on by the step stay inside 32 bits).
TEST(TransitionMotion, LargestSpeedEndsInOneStep)
{
    for (int32_t e : {70, 71, 72, 73, 74, 75, 76, 77, 78, 79, 80, 81, 101, 102, 103, 104, 110, 111, 112, 118, 119,
                      124, 125, 126, 127}) {
        Spec s = sized(e, 64, 48, INT32_MAX);
        s.keep_frames = false;
        const fx_harness::Run r = run(s);
        const bool limited = (e >= 70 && e <= 73) || (e >= 101 && e <= 104) || (e >= 110 && e <= 112);
        EXPECT_TRUE(r.done) << "effect " << e;
        EXPECT_EQ(r.calls, r.steps) << "effect " << e;
        EXPECT_EQ(r.step_size, limited ? 30 : INT32_MAX) << "effect " << e;
        if (!limited) {
            EXPECT_EQ(r.calls, 1) << "effect " << e;
        }
        EXPECT_TRUE(r.frames.back() == new_frame(64, 48)) << "effect " << e;
        if (e == 110) continue;  // UPNDOWN cannot seek
        s.seek_step = 2;
        EXPECT_EQ(run(s).step_error, 0) << "effect " << e;
    }
}

// Frames of each effect, every pixel checked: the picture each place must show.
TEST(TransitionMotion, FramesShowEachPictureWhereItBelongs)
{
    const int32_t W = 640, H = 480;
    struct Case {
        const char* what;
        int32_t effect, width, height, parameter, step;  // step: index of the frame
        std::function<uint32_t(int32_t, int32_t)> want;
    } cases[] = {
        {"HOPENGATE first step: old halves at -6 and 246, new rows 234-245 between", 74, W, H, -1, 0,
         [](int32_t x, int32_t y) {
             return y < 234 ? old_pixel(x, y + 6) : y < 246 ? new_pixel(x, y) : old_pixel(x, y - 6);
         }},
        {"HOPENGATE odd height: a first gap of 2S - 1 rows", 74, 64, 481, -1, 0,
         [](int32_t x, int32_t y) {
             return y < 235 ? old_pixel(x, y + 5) : y < 246 ? new_pixel(x, y) : old_pixel(x, y - 6);
         }},
        {"HCLOSEGATE third step: new halves 18 rows in from each edge", 75, W, H, -1, 2,
         [](int32_t x, int32_t y) {
             return y < 18 ? new_pixel(x, y + 222) : y >= 462 ? new_pixel(x, y - 222) : old_pixel(x, y);
         }},
        {"VCLOSEGATE first step", 77, 100, 20, -1, 0,
         [](int32_t x, int32_t y) { return x < 1 ? new_pixel(x + 49, y) : x >= 99 ? new_pixel(x - 49, y) : old_pixel(x, y); }},
        {"CARDTOP first step: new rows 10-19 on top, the old picture pushed down", 111, W, H, -1, 0,
         [](int32_t x, int32_t y) { return y < 10 ? new_pixel(x, y + 10) : old_pixel(x, y - 10); }},
        {"CARDTOP second half (progress 300, g 180)", 111, W, H, -1, 29,
         [](int32_t x, int32_t y) { return y < 300 ? new_pixel(x, y + 180) : old_pixel(x, y - 180); }},
        {"CARDBOTTOM first step: the old picture pushed up", 112, W, H, -1, 0,
         [](int32_t x, int32_t y) { return y < 470 ? old_pixel(x, y + 10) : new_pixel(x, y - 10); }},
        {"UPNDOWN first step: column 0 down and column 1 up", 110, W, H, -1, 0,
         [](int32_t x, int32_t y) {
             const bool fresh = (x < 81 && y < 12) || (x >= 81 && x < 162 && y >= 469);
             return fresh ? new_pixel(x, y) : old_pixel(x, y);
         }},
        {"UPNDOWN phase 1 starts: columns 0 and 1 again, 3 from the top, 2 from the bottom", 110, W, H, -1, 48,
         [](int32_t x, int32_t y) {
             const bool fresh = x < 162 || (x >= 243 && x < 324 && y < 12) || (x >= 162 && x < 243 && y >= 469);
             return fresh ? new_pixel(x, y) : old_pixel(x, y);
         }},
        {"HFLOWTOP first step: rows 0-8 in place, row 8 down to the bottom", 70, W, H, -1, 0,
         [](int32_t x, int32_t y) { return new_pixel(x, std::min(y, 8)); }},
        {"HFLOWBOTTOM first step: the band at the bottom, the row above it stretched up", 71, 64, 100, -1, 0,
         [](int32_t x, int32_t y) { return new_pixel(x, y >= 98 ? y : 97); }},
        {"VFLOWLEFT second step: columns 0-41 in place, column 41 to the right", 72, W, 8, -1, 1,
         [](int32_t x, int32_t y) { return new_pixel(std::min(x, 41), y); }},
        {"VFLOWRIGHT first step", 73, 90, 8, -1, 0,
         [](int32_t x, int32_t y) { return new_pixel(x >= 87 ? x : 86, y); }},
        {"PUSHTOP third step: new at (0, 36 - 480), old at (0, 36)", 80, W, H, -1, 2,
         [](int32_t x, int32_t y) { return y < 36 ? new_pixel(x, y + 444) : old_pixel(x, y - 36); }},
        {"PUSHRIGHT first step", 79, 400, 4, -1, 0,
         [](int32_t x, int32_t y) { return x >= 390 ? new_pixel(x - 390, y) : old_pixel(x + 10, y); }},
        {"SLIDELEFT first step: the old picture moved right by 10 over black", 101, W, 4, -1, 0,
         [](int32_t x, int32_t y) { return x < 10 ? 0xFF000000u : old_pixel(x - 10, y); }},
        {"SLIDERIGHT in red, fourth step", 102, W, 4, int32_t(kRed), 3,
         [](int32_t x, int32_t y) { return x >= 600 ? kRed : old_pixel(x + 40, y); }},
        {"SLIDETOP second half: the new picture back in from below", 103, 4, 100, int32_t(kRed), 149,
         [](int32_t x, int32_t y) { return y < 50 ? kRed : new_pixel(x, y - 50); }},
        {"SLIDEBOTTOM first half in red", 104, 4, 100, int32_t(kRed), 19,
         [](int32_t x, int32_t y) { return y >= 80 ? kRed : old_pixel(x, y + 20); }},
    };
    for (const Case& c : cases) {
        Spec s = sized(c.effect, c.width, c.height);
        s.parameter = c.parameter;
        s.max_calls = c.step + 1;
        s.keep_frames = false;
        const fx_harness::Run r = run(s);
        ASSERT_EQ(r.calls, c.step + 1) << c.what;
        EXPECT_EQ(first_difference(r.frames.back(), c.width, c.want), "") << c.what;
    }
}

// The bounding box of the pixels that are not the colour.
struct Bounds {
    int32_t x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
};
Bounds not_colour(const Frame& f, int32_t width, uint32_t colour)
{
    Bounds b;
    for (size_t i = 0; i < f.size(); ++i) {
        if (rgb(f[i]) == rgb(colour)) continue;
        const int32_t x = int32_t(i % width), y = int32_t(i / width);
        b.x0 = std::min(b.x0, x), b.y0 = std::min(b.y0, y), b.x1 = std::max(b.x1, x), b.y1 = std::max(b.y1, y);
    }
    return b;
}

// ZOOMIN and the flip coins squeeze a picture into a rectangle over the background:
// where that rectangle is, and that the picture fills it.
TEST(TransitionMotion, ScaledRectangles)
{
    struct Case {
        const char* what;
        int32_t effect, width, height, step;
        Bounds want;
    } cases[] = {
        // Higher than wide: the height drives (d = 64 - 32), the width is 48 / 64 x 32 + 1.
        {"ZOOMIN on a tall picture keeps its aspect", 118, 48, 64, 31, {11, 16, 35, 47}},
        {"ZOOMIN on a wide picture, second half", 118, 64, 48, 95, {16, 11, 47, 35}},
        {"VFLIPCOIN around the middle line", 124, 64, 48, 11, {0, 6, 63, 41}},
        {"VLOWFLIPCOIN at the bottom edge", 125, 64, 48, 11, {0, 12, 63, 47}},
        {"HFLIPCOIN, second half", 126, 64, 48, 95, {16, 0, 47, 47}},
        {"HLOWFLIPCOIN at the right edge", 127, 64, 48, 15, {16, 0, 63, 47}},
    };
    for (const Case& c : cases) {
        Spec s = sized(c.effect, c.width, c.height, 1);
        s.parameter = int32_t(kRed);
        s.max_calls = c.step + 1;
        const fx_harness::Run r = run(s);
        ASSERT_EQ(int32_t(r.frames.size()), c.step + 1) << c.what;
        const Frame& f = r.frames.back();
        const Bounds b = not_colour(f, c.width, kRed);
        EXPECT_EQ(b.x0, c.want.x0) << c.what;
        EXPECT_EQ(b.y0, c.want.y0) << c.what;
        EXPECT_EQ(b.x1, c.want.x1) << c.what;
        EXPECT_EQ(b.y1, c.want.y1) << c.what;
        int64_t inside_red = 0;
        for (int32_t y = b.y0; y <= b.y1; ++y)
            for (int32_t x = b.x0; x <= b.x1; ++x) inside_red += rgb(f[size_t(y) * c.width + x]) == rgb(kRed);
        EXPECT_EQ(inside_red, 0) << c.what;
    }
    // ZOOMOUT fills nothing: at position 20 the centred 44 x 34 part of the old picture,
    // (10, 7) to (53, 40), fills the whole frame.
    Spec s = sized(119, 64, 48, 1);
    s.parameter = int32_t(kRed);
    s.max_calls = 20;
    const fx_harness::Run r = run(s);
    ASSERT_EQ(r.frames.size(), 20u);
    const Frame& f = r.frames.back();
    EXPECT_EQ(f[0], old_pixel(10, 7));
    EXPECT_EQ(f.back(), old_pixel(53, 40));
    int32_t outside = 0;
    for (int32_t y = 0; y < 48; ++y)
        for (int32_t x = 0; x < 64; ++x) {
            // old_pixel keeps x * 3 in red and y * 5 in green.
            const uint32_t v = f[size_t(y) * 64 + x];
            const int32_t ox = int32_t(v >> 16 & 0xFF) / 3, oy = int32_t(v >> 8 & 0xFF) / 5;
            outside += v != old_pixel(ox, oy) || ox < 10 || ox > 53 || oy < 7 || oy > 40 ||
                       (x > 0 && ox < int32_t(f[size_t(y) * 64 + x - 1] >> 16 & 0xFF) / 3);
        }
    EXPECT_EQ(outside, 0) << "ZOOMOUT: pixels not from the magnified centre, or out of order";
}

// Seeking to step n shows what n steps show (slide, zoom in and the flip coins fill the
// background whole when they seek, so only the pictures must agree there).
TEST(TransitionMotion, SeekingGivesTheLookOfTheSameSteps)
{
    const int32_t effects[] = {70, 71, 72, 73, 74, 75, 76, 77, 78, 79, 80, 81, 101, 102, 103, 104,
                               111, 112, 118, 119, 124, 125, 126, 127};
    for (int32_t e : effects) {
        const bool fills = (e >= 101 && e <= 104) || e == 118 || e >= 124;
        for (int32_t w : {64, 65}) {
            const int32_t h = w == 64 ? 48 : 49;
            Spec stepped = sized(e, w, h);
            stepped.parameter = int32_t(kRed);
            const fx_harness::Run all = run(stepped);
            ASSERT_TRUE(all.done) << "effect " << e;
            for (int32_t n : {1, 3, all.calls / 2, all.calls}) {
                Spec seek = stepped;
                seek.seek_step = n;
                const fx_harness::Run sought = run(seek);
                ASSERT_EQ(sought.frames.size(), 1u);
                const Frame& a = all.frames[size_t(n - 1)];
                const Frame& b = sought.frames[0];
                // The flows' seek draws a look and leaves the end test to the next step.
                if (e > 73) {
                    EXPECT_EQ(sought.done, n == all.calls) << "effect " << e << " step " << n;
                }
                for (size_t i = 0; i < a.size(); ++i) {
                    if (fills && (rgb(a[i]) == rgb(kRed) || rgb(b[i]) == rgb(kRed))) continue;
                    if (a[i] != b[i]) {
                        ADD_FAILURE() << "effect " << e << " " << w << "x" << h << " step " << n << ": pixel "
                                      << i % w << "," << i / w << " differs";
                        break;
                    }
                }
            }
        }
    }
}

}  // namespace
