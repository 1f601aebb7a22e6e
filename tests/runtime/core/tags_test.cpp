/*
 * Tests the runtime tags and the system callbacks, both kept in global state that the fixture
 * resets around each test. Tags travel as variadic pairs, tag and value to set or tag and address
 * to get, closed by a 0; the call returns how many it handled. Core tags are handled directly, and
 * others are offered to the registered setters or getters. System callbacks are registered per
 * kind, called in a pass, and can be disabled one by one, blocked together or removed.
 */
#include <gtest/gtest.h>

#include <vector>

#include "runtime/tags.h"

namespace {

class Tags : public ::testing::Test {
protected:
    void SetUp() override { runtime_tags_reset(); }
    void TearDown() override { runtime_tags_reset(); }
};

int32_t get_core(uint32_t tag) {
    // No test expects -99, so a getter that reports success without writing is caught.
    int32_t v = -99;
    EXPECT_EQ(get_runtime_tags(nullptr, tag, &v, 0), 1);
    return v;
}

TEST_F(Tags, CallbackCounterCountsUpAndDown) {
    // RTAG_CALLBACKS counts instead of storing. A nonzero value adds one, so 5 takes the count
    // from 1 to 2, and 0 takes one off. The count stops at zero: after two zeros in a row the next
    // 1 gives 1, not 0.
    struct Step {
        int value;
        int32_t count;
    } steps[] = {{1, 1}, {1, 2}, {0, 1}, {5, 2}, {0, 1}, {0, 0}, {0, 0}, {1, 1}};
    for (const Step& s : steps) {
        set_runtime_tags(nullptr, RTAG_CALLBACKS, s.value, 0);
        EXPECT_EQ(get_core(RTAG_CALLBACKS), s.count) << "after setting " << s.value;
    }
}

TEST_F(Tags, CoreTagsStartValuesAndStore) {
    EXPECT_EQ(get_core(RTAG_RAISE_ERRORS), 1);
    EXPECT_EQ(get_core(RTAG_QUIET), 0);
    EXPECT_EQ(set_runtime_tags(nullptr, RTAG_QUIET, 1, RTAG_LOADER_FLAG, 1, RTAG_LINE_INFO, 1, 0), 3);
    EXPECT_EQ(get_core(RTAG_QUIET), 1);
    EXPECT_EQ(get_core(RTAG_LOADER_FLAG), 1);
    EXPECT_EQ(g_rtag_line_info, 1);
    int32_t v = 0;
    EXPECT_EQ(get_runtime_tags(nullptr, RTAG_LINE_INFO, &v, 0), 0);  // only through its global
}

int g_seen_value;
// Tag functions return 1 for a tag they take and 0 for one they leave to others.
int sound_setter(VMState*, uint32_t tag, int64_t value) {
    if (tag != 2) return 0;
    g_seen_value = static_cast<int>(value);
    return 1;
}
// Refuses every tag; with it registered, tag 2 must still reach sound_setter.
int never_setter(VMState*, uint32_t, int64_t) { return 0; }
int pitch_getter(VMState*, uint32_t tag, void* place) {
    if (tag != 9) return 0;
    *static_cast<int32_t*>(place) = 440;
    return 1;
}

TEST_F(Tags, OtherTagsGoThroughTheChainsAndUnhandledAreNotCounted) {
    ASSERT_EQ(register_runtime_tag_setter(never_setter), 0);
    ASSERT_EQ(register_runtime_tag_setter(sound_setter), 0);
    ASSERT_EQ(register_runtime_tag_getter(pitch_getter), 0);
    // Tag 2 goes to sound_setter and RTAG_QUIET to the core, while nobody takes 33. It is left out
    // of the count but does not stop the pairs after it, so the result is 2.
    EXPECT_EQ(set_runtime_tags(nullptr, 2, 7, 33, 1, RTAG_QUIET, 1, 0), 2);
    EXPECT_EQ(g_seen_value, 7);
    int32_t pitch = 0, other = 0;
    EXPECT_EQ(get_runtime_tags(nullptr, 9, &pitch, 14, &other, 0), 1);
    EXPECT_EQ(pitch, 440);
}

std::vector<int> g_calls;
// Returns the int behind user, which lets the test choose the result; the nonzero 42 ends the pass
// before cb_b.
int cb_a(VMState*, void* user) {
    g_calls.push_back(1);
    return *static_cast<int*>(user);
}
int cb_b(VMState*, void*) {
    g_calls.push_back(2);
    return 0;
}
int poll_count;
// Poll callbacks get only the user pointer, with no VM. This one returns 0 twice and the user's
// value on the third call.
int cb_poll(void* user) {
    ++poll_count;
    return poll_count < 3 ? 0 : *static_cast<int*>(user);
}

TEST_F(Tags, SystemCallbacks) {
    // Kinds 5 and -1 are out of range and give null.
    EXPECT_EQ(add_system_callback(5, reinterpret_cast<void*>(cb_b), nullptr, 0), nullptr);
    EXPECT_EQ(add_system_callback(-1, reinterpret_cast<void*>(cb_b), nullptr, 0), nullptr);

    int result = 42;
    // The function is passed as void*, so the compiler cannot check its parameters; they have to
    // match what the given kind is called with.
    SystemCallback* a = add_system_callback(SYSCB_EVENTLOOP, reinterpret_cast<void*>(cb_a), &result, 0);
    SystemCallback* b = add_system_callback(SYSCB_EVENTLOOP, reinterpret_cast<void*>(cb_b), nullptr, 0);
    ASSERT_TRUE(a && b);

    g_calls.clear();
    EXPECT_EQ(call_system_callbacks(nullptr, SYSCB_EVENTLOOP, nullptr, 0), 42);
    EXPECT_EQ(g_calls, std::vector<int>{1});  // later callbacks skipped in that pass

    disable_system_callback(a, 1);
    g_calls.clear();
    // With a disabled its 42 no longer cuts the pass short, so cb_b runs and the pass returns 0.
    EXPECT_EQ(call_system_callbacks(nullptr, SYSCB_EVENTLOOP, nullptr, 0), 0);
    EXPECT_EQ(g_calls, std::vector<int>{2});

    block_system_callbacks(1);
    g_calls.clear();
    EXPECT_EQ(call_system_callbacks(nullptr, SYSCB_EVENTLOOP, nullptr, 0), 0);
    EXPECT_TRUE(g_calls.empty());
    block_system_callbacks(0);

    int end = -1;
    poll_count = 0;
    add_system_callback(SYSCB_POLL, reinterpret_cast<void*>(cb_poll), &end, 0);
    // The callback is called again as long as it returns 0. The -1 of the third call ends the
    // polling but is not passed on: the result is 0.
    EXPECT_EQ(call_system_callbacks(nullptr, SYSCB_POLL, nullptr, 0), 0);
    EXPECT_EQ(poll_count, 3);

    remove_system_callback(b);
    SystemCallback stray{};
    remove_system_callback(&stray);   // not in the list: ignored
    disable_system_callback(&stray, 1);
    // Disabling looks the record up in the list first, so the flag of an unlisted one stays
    // unchanged.
    EXPECT_EQ(stray.disabled, 0);
    g_calls.clear();
    // Nothing is left to run: b is removed, and a is still listed but disabled.
    EXPECT_EQ(call_system_callbacks(nullptr, SYSCB_EVENTLOOP, nullptr, 0), 0);
    EXPECT_TRUE(g_calls.empty());
}

}  // namespace
