// The renderers in layer runs: every effect drawn into a layer's working picture the way
// the layer transitions draw it ends on exactly the new picture, and every effect that
// can seek shows, when it seeks to a step, the look that stepping there shows.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fx/fx_effects.h"
#include "tests/fx/transitions/fx_harness.h"

namespace {

using fx_harness::Frame;
using fx_harness::Spec;

std::vector<int32_t> layer_run_effects() {
    std::vector<int32_t> out;
    for (int32_t e = 0; e < FX_EFFECT_COUNT; ++e)
        if (fx_effect_available(e)) out.push_back(e);
    return out;
}

Spec layer_spec(int32_t effect, int32_t width, int32_t height) {
    Spec s;
    s.effect = effect;
    s.width = width;
    s.height = height;
    s.layer_run = true;
    s.parameter = effect == 0 || effect == 7 ? 3 : -1;
    return s;
}

TEST(TransitionLayerRuns, EveryEffectEndsOnTheNewPicture) {
    const std::vector<int32_t> effects = layer_run_effects();
    ASSERT_EQ(effects.size(), 139u);
    for (int32_t e : effects)
        for (int32_t w : {64, 65}) {
            Spec s = layer_spec(e, w, w == 64 ? 48 : 49);
            s.keep_frames = false;
            const fx_harness::Run r = fx_harness::run(s);
            ASSERT_EQ(r.set_up_error, 0) << "effect " << e;
            ASSERT_EQ(r.step_error, 0) << "effect " << e;
            ASSERT_TRUE(r.done) << "effect " << e << " never ended";
            EXPECT_EQ(r.frames.back(), fx_harness::new_frame(s.width, s.height))
                << "effect " << e << " on " << s.width << "x" << s.height << " does not end on the new picture";
        }
}

// Slide, zoom in and the flip coins fill their background whole when they seek; only
// the pictures must agree there.
bool layer_run_fills_when_seeking(int32_t e) { return (e >= 101 && e <= 104) || e == 118 || (e >= 124 && e <= 127); }

// The share of pixels two frames disagree on.
double layer_run_difference(const Frame& a, const Frame& b) {
    size_t differ = 0;
    for (size_t i = 0; i < a.size(); ++i) differ += a[i] != b[i];
    return double(differ) / double(a.size());
}

TEST(TransitionLayerRuns, SeekingShowsTheLookOfSteppingThere) {
    int32_t checked = 0;
    for (int32_t e : layer_run_effects()) {
        if (!fx_can_seek(e)) continue;
        ++checked;
        Spec stepped = layer_spec(e, 64, 48);
        if (layer_run_fills_when_seeking(e)) stepped.parameter = 0xFF0000;  // red background
        // The dissolve draws its ranks with rand in the set-up: both runs draw the same.
        std::srand(1);
        const fx_harness::Run all = fx_harness::run(stepped);
        ASSERT_TRUE(all.done) << "effect " << e;
        for (int32_t n : {1, 3, all.calls / 2, all.calls}) {
            if (n < 1) continue;
            Spec seek = stepped;
            seek.seek_step = n;
            std::srand(1);
            const fx_harness::Run sought = fx_harness::run(seek);
            ASSERT_EQ(sought.frames.size(), 1u);
            const Frame& a = all.frames[size_t(n - 1)];
            const Frame& b = sought.frames[0];
            size_t differ = 0;
            for (size_t i = 0; i < a.size(); ++i) {
                const bool background = (a[i] & 0xFFFFFF) == 0xFF0000 || (b[i] & 0xFFFFFF) == 0xFF0000;
                if (layer_run_fills_when_seeking(e) && background) continue;
                differ += a[i] != b[i];
            }
            EXPECT_EQ(differ, 0u) << "effect " << e << " seeking to step " << n << " of " << all.calls << ": "
                                  << layer_run_difference(a, b) * 100 << "% of the pixels differ";
        }
    }
    EXPECT_EQ(checked, 67);  // 55-81, 84-87, 97-104, 111, 112, 114-139
}

}  // namespace
