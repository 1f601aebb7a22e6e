// The effect table: the constants, the random choice, the reverse mapping and the
// effect classes.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "base/error_codes.h"
#include "fx/fx_effects.h"

namespace {

// The table ends at the entry with a null name. A name may appear once only, but ids may repeat,
// since several names can share one effect; that is why names go into a map and ids into a set.
TEST(TransitionEffects, ConstantsNameEveryEffectOnce) {
    std::map<std::string, int32_t> names;
    std::set<int32_t> ids;
    int count = 0;
    for (const FxConstant* c = g_fx_constants; c->name; ++c, ++count) {
        EXPECT_TRUE(names.emplace(c->name, c->value).second) << c->name << " twice";
        ids.insert(c->value);
    }
    EXPECT_EQ(count, 145);
    // Id 113 is a gap in the numbering, so it must be absent while its neighbours are present.
    for (int32_t e = 0; e <= 140; ++e) EXPECT_EQ(ids.count(e), e == 113 ? 0u : 1u) << e;
    EXPECT_EQ(names["SCROLLWEST"], names["SCROLLLEFT"]);
    EXPECT_EQ(names["SCROLLSOUTH"], 50);
    EXPECT_EQ(names["RANDOMPARAMETER"], -1);
    EXPECT_EQ(names["RANDOMEFFECT"], 140);
    EXPECT_EQ(names["DISSOLVE"], 139);
    EXPECT_EQ(names["SUN"], 114);
}

TEST(TransitionEffects, RandomChoiceKeepsToItsSet) {
    // Both loops count into the same map; effects that need a background picture can enter it only
    // from the second loop, where the argument 0 admits them.
    std::map<int32_t, int> seen;
    for (int i = 0; i < 100000; ++i) {
        const int32_t e = fx_random_effect(1);
        // 140 is the random choice itself, so a draw must resolve to something below it.
        ASSERT_TRUE(e >= 0 && e <= 139 && e != 113) << e;
        ASSERT_FALSE(fx_needs_bgpic(e)) << e;
        ++seen[e];
    }
    for (int i = 0; i < 100000; ++i) {
        const int32_t e = fx_random_effect(0);
        ASSERT_TRUE(e >= 0 && e <= 139 && e != 113) << e;
        ++seen[e];
    }
    // Every effect turns up.
    EXPECT_EQ(seen.size(), 139u);
}

TEST(TransitionEffects, ReverseMapping) {
    // The mapping is its own inverse. The last three pairs lie 50 apart, as 38 + 50 = 88.
    const int32_t pairs[][2] = {{24, 25}, {26, 27}, {30, 31}, {32, 33}, {38, 88}, {46, 96}, {42, 92}};
    for (auto& p : pairs) {
        EXPECT_EQ(fx_reverse_effect(p[0]), p[1]);
        EXPECT_EQ(fx_reverse_effect(p[1]), p[0]);
    }
    // Effects without a counterpart map to themselves; 37, 47 and 97 border the ranges sampled
    // above.
    for (int32_t e : {0, 28, 34, 37, 47, 97, 139, 140}) EXPECT_EQ(fx_reverse_effect(e), e);
}

TEST(TransitionEffects, Classes) {
    FxRequest r;
    for (int32_t e = 0; e < 55; ++e) {
        r.effect = e;
        EXPECT_FALSE(fx_needs_old_picture(r)) << e;
    }
    r.effect = 140;
    EXPECT_FALSE(fx_needs_old_picture(r));
    r.effect = 75;
    EXPECT_FALSE(fx_needs_old_picture(r));
    // For effect 75 the answer depends on this flag, so it is cleared again before 115, which
    // needs the old picture without it.
    r.realtime = 1;
    EXPECT_TRUE(fx_needs_old_picture(r));
    r.realtime = 0;
    r.effect = 115;
    EXPECT_TRUE(fx_needs_old_picture(r));
    EXPECT_TRUE(fx_needs_bgpic(101) && fx_needs_bgpic(133) && !fx_needs_bgpic(132) && !fx_needs_bgpic(0));
    EXPECT_TRUE(fx_can_seek(55) && !fx_can_seek(54) && !fx_can_seek(0) && fx_can_seek(139));
    EXPECT_TRUE(fx_handles_transparency(47) && !fx_handles_transparency(30));
    // Ids without a renderer are refused, not run.
    FxRenderer renderer;
    FxCleanup cleanup;
    for (int32_t e : {113, 140, 141, -1, 1000}) EXPECT_EQ(fx_renderer_for(e, &renderer, &cleanup), ERR_WRONGUSAGE);
    for (int32_t e = 0; e <= 37; ++e) EXPECT_EQ(fx_renderer_for(e, &renderer, &cleanup), 0) << e;
}

}  // namespace
