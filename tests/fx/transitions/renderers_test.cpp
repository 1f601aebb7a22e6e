// Every built effect through the harness: it ends on exactly the new picture, takes the
// steps its set-up declared, reveals monotonically (a pixel once new stays new, every
// pixel is old or new), and matches the step counts and orders the effects are defined
// by; golden hashes pin selected intermediate frames.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <set>
#include <string>

#include "fx/fx_effects.h"
#include "tests/fx/transitions/fx_harness.h"

using namespace fx_harness;

namespace {

std::vector<int32_t> built_effects() {
    std::vector<int32_t> ids;
    for (int32_t e = 0; e < FX_EFFECT_COUNT; ++e)
        if (fx_effect_available(e)) ids.push_back(e);
    return ids;
}

// The effects that show scaled, moved, mixed or coarsened pictures: their frames between
// the first and the last hold pixels of neither picture at its own place.
bool shows_scaled(int32_t e) {
    return (e >= 47 && e <= 81) || (e >= 84 && e <= 87) || e == 99 || e == 100 || (e >= 101 && e <= 104) ||
           e == 111 || e == 112 || (e >= 115 && e <= 138);
}

bool is_scroll(int32_t e) { return e >= 47 && e <= 54; }

// A plain scroll's steps: the distance along the longer axis (the width for the
// horizontal effects, the height for the vertical ones) in steps of the move speed.
int32_t scroll_calls(const Spec& s) {
    const int32_t pixels = s.speed == FX_NORMALSPEED ? 10
                           : s.speed == FX_FASTSPEED ? 15
                           : s.speed == FX_SLOWSPEED ? 5
                                                     : s.speed;
    const int32_t d = s.effect <= 48 ? s.width : s.effect <= 50 ? s.height : std::max(s.width, s.height);
    return (d + pixels - 1) / pixels;
}

// Checks one run; the description names the case in failures.
void check_reveal(const Spec& s, const fx_harness::Run& r, const std::string& what) {
    ASSERT_EQ(r.set_up_error, 0) << what;
    ASSERT_EQ(r.step_error, 0) << what;
    ASSERT_TRUE(r.done) << what << ": no done flag after " << r.calls << " steps";
    EXPECT_EQ(r.calls, is_scroll(s.effect) ? scroll_calls(s) : r.steps) << what;
    const Frame want = new_frame(s.width, s.height);
    EXPECT_TRUE(r.frames.back() == want) << what << ": does not end on the new picture";
    if (shows_scaled(s.effect)) return;
    std::vector<bool> seen(want.size(), false);
    for (size_t k = 0; k < r.frames.size(); ++k) {
        const Frame& f = r.frames[k];
        for (size_t i = 0; i < f.size(); ++i) {
            const int32_t x = int32_t(i % s.width), y = int32_t(i / s.width);
            const bool is_new = f[i] == want[i];
            if (!is_new && f[i] != old_pixel(x, y)) {
                ADD_FAILURE() << what << ": step " << k << " pixel " << x << "," << y << " is neither picture";
                return;
            }
            if (seen[i] && !is_new) {
                ADD_FAILURE() << what << ": step " << k << " pixel " << x << "," << y << " went back";
                return;
            }
            seen[i] = is_new;
        }
    }
}

TEST(TransitionRenderers, EveryEffectRevealsTheNewPictureExactly) {
    const int32_t sizes[][2] = {{64, 48}, {65, 49}, {1, 1}, {1, 7}, {7, 1}, {3, 2}};
    const std::vector<int32_t> all_speeds = {FX_NORMALSPEED, FX_SLOWSPEED, FX_FASTSPEED, 0, 1, 5, 1000};
    const std::vector<int32_t> big_speeds = {FX_NORMALSPEED, FX_SLOWSPEED};
    for (int32_t e : built_effects())
        for (auto& size : sizes)
            for (int32_t speed : size[0] > 8 ? big_speeds : all_speeds) {
                if (is_scroll(e) && speed == 0) continue;  // refused: a move needs a speed
                Spec s;
                s.effect = e;
                s.width = size[0];
                s.height = size[1];
                s.speed = speed;
                s.parameter = e == 0 || e == 7 ? 3 : -1;
                char what[96];
                std::snprintf(what, sizeof what, "effect %d on %dx%d at speed %d", e, s.width, s.height, speed);
                check_reveal(s, run(s), what);
            }
}

// The stripe size of HSTRIPES and VSTRIPES: the parameter, 1 below 1, random for -1.
TEST(TransitionRenderers, StripeSizesFromTheParameter) {
    struct Case {
        int32_t effect, parameter, stripe;
    } cases[] = {{0, 10, 10}, {0, 0, 1}, {0, -5, 1}, {7, 10, 10}, {3, -1, 8}, {13, 99, 64}};
    for (const Case& c : cases) {
        Spec s;
        s.effect = c.effect;
        s.parameter = c.parameter;
        const fx_harness::Run r = run(s);
        ASSERT_FALSE(r.frames.empty());
        const Frame& f = r.frames[0];
        const bool horizontal = c.effect < 7;
        // The first step draws at the start of the even stripes and the end of the odd ones.
        for (int32_t i = 0; i < (horizontal ? s.height : s.width); ++i) {
            const bool odd = (i / c.stripe) % 2 == 1;
            const int32_t at = odd ? (horizontal ? s.width : s.height) - 1 : 0;
            const int32_t x = horizontal ? at : i, y = horizontal ? i : at;
            EXPECT_EQ(f[size_t(y) * s.width + x], new_pixel(x, y))
                << "effect " << c.effect << " parameter " << c.parameter << " line " << i;
        }
    }
    // A random stripe size on a picture one pixel wide is 1, and it finishes.
    Spec one;
    one.width = 1;
    const fx_harness::Run r = run(one);
    EXPECT_TRUE(r.done);
    EXPECT_EQ(r.calls, 1);
}

// The step counts and steps of the effects' definitions.
TEST(TransitionRenderers, StepCountsOfTheDefinitions) {
    struct Case {
        const char* what;
        int32_t effect, width, height, speed, steps, step_size;
    } cases[] = {
        {"VBLINDS8 slow moves one column a step", 19, 64, 48, FX_SLOWSPEED, 8, 1},
        {"BARS at speed 20 uses step 8", 28, 64, 48, 20, 4, 8},
        {"BARS slow", 28, 64, 48, FX_SLOWSPEED, 13, 1},
        {"VLINES on 4 columns", 37, 4, 3, FX_NORMALSPEED, 5, FX_NORMALSPEED},
        {"VLINES ignores a positive speed", 37, 9, 3, 4, 10, 4},
        {"VLINES2 on 4 columns", 34, 4, 3, FX_NORMALSPEED, 3, FX_NORMALSPEED},
        {"VLINES2 on 5 columns", 34, 5, 3, FX_NORMALSPEED, 4, FX_NORMALSPEED},
        {"REVEALLEFT over 640", 30, 640, 1, FX_NORMALSPEED, 64, 9},
        {"REVEALLEFT with 400 over 640 uses step 1", 30, 640, 1, 400, 320, 1},
        {"REVEALTOP with 400 over 480 uses step 240", 32, 1, 480, 400, 2, 240},
        {"REVEALTOP one row high", 32, 5, 1, FX_NORMALSPEED, 1, 0},
        {"HOPENCURTAIN over 480 uses step 3", 26, 2, 480, FX_NORMALSPEED, 61, 3},
        {"HOPENCURTAIN one row high", 26, 5, 1, FX_NORMALSPEED, 2, 0},
        {"HCLOSECURTAIN at 1000 over 100 uses step 1", 27, 2, 100, 1000, 26, 1},
        {"HSTRIPES one column wide", 0, 1, 8, FX_NORMALSPEED, 1, 1},
    };
    for (const Case& c : cases) {
        Spec s;
        s.effect = c.effect;
        s.width = c.width;
        s.height = c.height;
        s.speed = c.speed;
        const fx_harness::Run r = run(s);
        EXPECT_EQ(r.steps, c.steps) << c.what;
        EXPECT_EQ(r.calls, c.steps) << c.what;
        EXPECT_EQ(r.step_size, c.step_size) << c.what;
        EXPECT_TRUE(r.done && r.frames.back() == new_frame(c.width, c.height)) << c.what;
    }
}

// The order of the lines: the columns (rows) that are new after each step.
TEST(TransitionRenderers, LineOrders) {
    struct Case {
        int32_t effect, extent;
        std::vector<std::set<int32_t>> after;
    } cases[] = {
        {37, 4, {{0}, {0, 2}, {0, 2, 3}, {0, 2, 3}, {0, 1, 2, 3}}},
        {37, 5, {{0}, {0, 2}, {0, 2, 4}, {0, 2, 4}, {0, 2, 3, 4}, {0, 1, 2, 3, 4}}},
        {36, 4, {{0}, {0, 2}, {0, 2, 3}, {0, 2, 3}, {0, 1, 2, 3}}},
        {34, 4, {{0, 3}, {0, 1, 2, 3}, {0, 1, 2, 3}}},
        {34, 5, {{0, 3}, {0, 1, 2, 3}, {0, 1, 2, 3, 4}, {0, 1, 2, 3, 4}}},
    };
    for (const Case& c : cases) {
        const bool columns = c.effect == 37 || c.effect == 34;
        Spec s;
        s.effect = c.effect;
        s.width = columns ? c.extent : 3;
        s.height = columns ? 3 : c.extent;
        const fx_harness::Run r = run(s);
        ASSERT_EQ(r.frames.size(), c.after.size()) << "effect " << c.effect;
        for (size_t k = 0; k < r.frames.size(); ++k) {
            std::set<int32_t> lines;
            for (int32_t i = 0; i < c.extent; ++i) {
                const int32_t x = columns ? i : 1, y = columns ? 1 : i;
                if (r.frames[k][size_t(y) * s.width + x] == new_pixel(x, y)) lines.insert(i);
            }
            EXPECT_EQ(lines, c.after[k]) << "effect " << c.effect << " extent " << c.extent << " step " << k;
        }
    }
}

// The old picture with the new one drawn at (px, py) over it.
Frame composite(int32_t w, int32_t h, int32_t px, int32_t py) {
    Frame f(size_t(w) * h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const bool inside = x >= px && x < px + w && y >= py && y < py + h;
            f[size_t(y) * w + x] = inside ? new_pixel(x - px, y - py) : old_pixel(x, y);
        }
    return f;
}

// The scroll effects move the whole new picture in over the old one from outside: every
// frame is the old picture with the new one at one place, nothing left behind, the x (y)
// position 10 pixels a step nearer for speed 10, and the minor position of a diagonal
// on the straight line towards the place.
TEST(TransitionRenderers, ScrollMovesThePictureInFromOutside) {
    const int32_t w = 64, h = 48;
    struct Case {
        int32_t effect, start_x, start_y;
    } cases[] = {{47, -w, 0}, {48, w, 0}, {49, 0, -h}, {50, 0, h},
                 {51, w, -h}, {52, w, h}, {53, -w, h}, {54, -w, -h}};
    for (const Case& c : cases) {
        Spec s;
        s.effect = c.effect;
        s.width = w;
        s.height = h;
        s.speed = 10;
        const fx_harness::Run r = run(s);
        ASSERT_EQ(r.set_up_error, 0) << "effect " << c.effect;
        ASSERT_EQ(r.frames.size(), size_t(c.start_x ? 7 : 5)) << "effect " << c.effect;
        int32_t last_y = c.start_y;
        for (size_t k = 0; k < r.frames.size(); ++k) {
            const int32_t moved = 10 * int32_t(k + 1);
            auto toward = [&](int32_t start) {
                return start < 0 ? std::min(0, start + moved) : start > 0 ? std::max(0, start - moved) : 0;
            };
            const bool diagonal = c.start_x && c.start_y;
            const int32_t px = toward(c.start_x);
            int32_t py = diagonal ? INT32_MIN : toward(c.start_y);
            if (diagonal) {
                for (int32_t y = std::min(c.start_y, 0); y <= std::max(c.start_y, 0) && py == INT32_MIN; ++y)
                    if (r.frames[k] == composite(w, h, px, y)) py = y;
                ASSERT_NE(py, INT32_MIN) << "effect " << c.effect << " step " << k << ": not one whole picture";
                const double on_line = double(c.start_y) * px / c.start_x;
                EXPECT_LE(std::abs(py - on_line), 1.0) << "effect " << c.effect << " step " << k;
                EXPECT_LE(std::abs(py), std::abs(last_y)) << "effect " << c.effect << " step " << k;
                last_y = py;
            }
            EXPECT_TRUE(r.frames[k] == composite(w, h, px, py))
                << "effect " << c.effect << " step " << k << " wanted the picture at " << px << "," << py;
        }
    }
}

// The parameter is the move's motion effect: outside 0 to 7 it becomes 0 (read back from
// the request), BOUNCE overshoots the place before it settles; a speed the move engine
// has no step for is refused in the set-up.
TEST(TransitionRenderers, ScrollParameterAndSpeed) {
    Spec s;
    s.effect = 47;
    s.speed = 10;
    s.parameter = 0;
    const fx_harness::Run plain = run(s);
    for (int32_t parameter : {9, -1, 8, -100}) {
        s.parameter = parameter;
        const fx_harness::Run r = run(s);
        EXPECT_EQ(r.parameter, 0) << "parameter " << parameter;
        EXPECT_TRUE(r.frames == plain.frames) << "parameter " << parameter;
    }
    s.parameter = 1;
    const fx_harness::Run bounce = run(s);
    ASSERT_TRUE(bounce.done);
    EXPECT_EQ(bounce.parameter, 1);
    EXPECT_GT(bounce.calls, plain.calls);
    EXPECT_TRUE(bounce.frames.back() == new_frame(s.width, s.height));
    EXPECT_TRUE(std::find(bounce.frames.begin(), bounce.frames.end(), composite(s.width, s.height, 16, 0)) !=
                bounce.frames.end())
        << "BOUNCE never passed its place";
    s.parameter = -1;
    for (int32_t speed : {0, -4, -7}) {
        s.speed = speed;
        EXPECT_EQ(run(s).set_up_error, 1055) << "speed " << speed;
    }
}

// Selected intermediate frames, pinned. GX_FX_GOLDEN_DUMP=<folder> prints the hashes and
// writes the frames as PPM pictures there (to look at them before taking new values).
TEST(TransitionRenderers, GoldenFrames) {
    struct Golden {
        int32_t effect, width, height, step;
        uint64_t hash;
    } goldens[] = {
#include "golden_frames.inc"
    };
    const char* dump = std::getenv("GX_FX_GOLDEN_DUMP");
    for (const Golden& g : goldens) {
        Spec s;
        s.effect = g.effect;
        s.width = g.width;
        s.height = g.height;
        // Fixed stripe sizes and fade colours: their random choices depend on what ran before.
        s.parameter = g.effect == 0 || g.effect == 7 ? 6 : g.effect == 116 || g.effect == 117 ? 0x336699 : -1;
        const fx_harness::Run r = run(s);
        ASSERT_GT(int32_t(r.frames.size()), g.step) << "effect " << g.effect;
        const uint64_t h = frame_hash(r.frames[size_t(g.step)]);
        if (dump) {
            std::printf("    {%d, %d, %d, %d, 0x%016llxull},\n", g.effect, g.width, g.height, g.step,
                        static_cast<unsigned long long>(h));
            write_ppm(r.frames[size_t(g.step)], g.width, g.height,
                      std::string(dump) + "/fx" + std::to_string(g.effect) + "_" + std::to_string(g.width) + ".ppm");
            continue;
        }
        EXPECT_EQ(h, g.hash) << "effect " << g.effect << " " << g.width << "x" << g.height << " step " << g.step;
    }
}

}  // namespace
