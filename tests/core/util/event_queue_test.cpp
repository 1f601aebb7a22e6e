/*
 * Exercises the event queue from posting to popping: order under concurrent posters, the
 * arithmetic that merges posted arguments, and ownership of attached data blocks. Fixture tests
 * run between evq_init and evq_free, so events left unpopped are released at teardown. The last
 * test works without an open queue. A popped block belongs to the consumer, and an unpopped one to
 * the queue.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <thread>
#include <vector>

#include "platform/os.h"
#include "core/event_queue.h"
#include "core/memory.h"

namespace {

class EventQueue : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(evq_init(), 0); }
    void TearDown() override { evq_free(); }
};

}  // namespace

TEST_F(EventQueue, FourPostersLoseNothingAndKeepTheirOrder) {
    const int kThreads = 4, kEach = 10000;
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; t++) {
        posters.emplace_back([t] {
            // The id carries the poster's number and the first argument its running index, which
            // lets the consumer check each poster's order separately.
            for (int i = 0; i < kEach; i++) evq_post(EVK_DEFERRED_CALLBACK, ObjectId{t, nullptr}, i, 2, 0, i % 100 == 0);
        });
    }
    // Consume while the posters run, as the main loop does.
    std::vector<int> next(kThreads, 0);
    int taken = 0;
    bool in_order = true;
    auto drain = [&] {
        int kind, first, second;
        ObjectId id;
        while (evq_pop(&kind, &id, &first, &second)) {
            ASSERT_EQ(kind, EVK_DEFERRED_CALLBACK);
            ASSERT_GE(id.number, 0);
            ASSERT_LT(id.number, kThreads);
            // Order is promised per poster only, so events of different threads may interleave
            // freely. One gap or swap leaves in_order false for good.
            in_order = in_order && first == next[id.number];
            next[id.number] = first + 1;
            EXPECT_EQ(second, 2);
            taken++;
        }
    };
    // Stops at half, 20000 events, so that popping overlaps with posting. After the joins nothing
    // more can arrive, and one last drain takes the rest.
    while (taken < kThreads * kEach / 2) {
        drain();
        os_gui_wait(1);
    }
    for (auto& p : posters) p.join();
    drain();
    EXPECT_TRUE(in_order);
    EXPECT_EQ(taken, kThreads * kEach);
    for (int t = 0; t < kThreads; t++) EXPECT_EQ(next[t], kEach);
}

TEST_F(EventQueue, ArgumentsAreCombinedWithoutOverflow) {
    struct { int kind, a, b, c, first; } cases[] = {
        {EVK_SAMPLE_END, 3, 4, 5, 14},    // a * (b - 1) + c
        {EVK_SAMPLE_LOOP, 3, 4, 5, 9},    // c only for kind 5
        {EVK_MUSIC_END, 7, 1, 9, 0},
        {EVK_VIDEO_END, 2, 0, 0, -2},
        {EVK_SAMPLE_LOOP, 0x40000000, 5, 0, 0},  // 2^32 wraps to 0
    };
    // All cases are queued before any is popped, so the second loop also relies on first-in,
    // first-out order.
    for (const auto& c : cases) evq_post(c.kind, ObjectId{1, nullptr}, c.a, c.b, c.c, 0);
    for (const auto& c : cases) {
        int kind = 0, first = 0, second = 0;
        ObjectId id{};
        ASSERT_EQ(evq_pop(&kind, &id, &first, &second), 1);
        EXPECT_EQ(kind, c.kind);
        EXPECT_EQ(first, c.first);
        EXPECT_EQ(second, c.b);
    }
    EXPECT_EQ(evq_pop(nullptr, nullptr, nullptr, nullptr), 0);
}

// Data blocks travel with kinds 12 to 15: the consumer frees the ones it takes,
// evq_free the rest. ASan reports a leak or a second free.
TEST_F(EventQueue, PayloadsAreFreedExactlyOnce) {
    for (int i = 0; i < 40; i++) {
        auto* block = static_cast<char*>(sys_alloc(32, 1));
        ASSERT_NE(block, nullptr);
        snprintf(block, 32, "output %d", i);
        // Cycles through the four kinds that carry data.
        evq_post(EVK_PROGRAM_OUTPUT + i % 4, ObjectId{0, block}, 0, 0, 0, 0);
    }
    // This pointer is no heap block, so evq_free must go by the kind and leave it alone.
    evq_post(EVK_MUSIC_END, ObjectId{0, reinterpret_cast<void*>(0x1234)}, 0, 0, 0, 0);  // not data
    // Takes 20 of the 40 blocks; the others stay queued for TearDown.
    for (int i = 0; i < 20; i++) {
        int kind;
        ObjectId id;
        ASSERT_EQ(evq_pop(&kind, &id, nullptr, nullptr), 1);
        ASSERT_TRUE(evq_kind_has_data(kind));
        char expect[32];
        snprintf(expect, sizeof expect, "output %d", i);
        EXPECT_STREQ(static_cast<char*>(id.pointer), expect);
        sys_free(id.pointer);
    }
}

// Plain TEST, so no evq_init runs. The post takes over the block even when it drops the event, and
// the caller must not free it.
TEST(EventQueueClosed, PostWithoutQueueDropsAndFreesData) {
    evq_post(EVK_FILE_CHANGE, ObjectId{0, sys_alloc(16, 0)}, 0, 0, 0, 0);
    EXPECT_EQ(evq_pop(nullptr, nullptr, nullptr, nullptr), 0);
}
