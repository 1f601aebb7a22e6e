/*
 * Drives the timer queue through creation, ticks, collection, change and removal, partly with real
 * ticks and partly by calling the tick callback by hand. A tick leaves a mark on its timer, and a
 * later walk with timer_collect turns the mark into a report and takes a fired one-shot out of the
 * list. Timers can be created only between timer_queue_init and timer_queue_free, which the
 * fixture calls around its tests.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/os.h"
#include "base/error_codes.h"
#include "core/timers.h"

namespace {

struct Report {
    int kind;
    ObjectId id;
};

// Walks the list by handing each returned node back in, starting from null. The last step can
// return null and still carry a report, so the kind is examined before the loop condition ends the
// walk.
std::vector<Report> collect_all() {
    std::vector<Report> out;
    TimerNode* n = nullptr;
    do {
        int kind = -1;
        ObjectId id{};
        n = timer_collect(n, &kind, &id);
        if (kind != TIMER_NOTHING) out.push_back({kind, id});
    } while (n);
    return out;
}

class Timers : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(timer_queue_init(), 0); }
    void TearDown() override { timer_queue_free(); }
};

// In milliseconds, and long enough that the period does not run out during a test.
const uint32_t kHour = 3600 * 1000;

}  // namespace

TEST_F(Timers, OneShotFiresOnceAndIsRemoved) {
    ObjectId id{7, nullptr};
    ASSERT_EQ(timer_control(TIMERCTL_CREATE_ONESHOT, id, 5), 0);
    std::vector<Report> got;
    // The number of rounds is bounded, so a timer that never fires ends in the failed size check
    // below and not in an endless loop.
    for (int i = 0; i < 500 && got.empty(); i++) {
        os_gui_wait(20);
        got = collect_all();
    }
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].kind, TIMER_ONESHOT);
    EXPECT_EQ(got[0].id.number, 7);
    EXPECT_EQ(timer_find(TIMER_ONESHOT, id), nullptr);
    EXPECT_TRUE(collect_all().empty());
}

TEST_F(Timers, PeriodicFiredThreeTimesIsReportedOncePerCollection) {
    int owner = 0;
    ObjectId id{0, &owner};
    ASSERT_EQ(timer_control(TIMERCTL_CREATE_PERIODIC, id, kHour), 0);
    TimerNode* node = timer_find(TIMER_PERIODIC, id);
    ASSERT_NE(node, nullptr);
    // The ticks are made by hand with the platform's timer id and no node, so the callback has to
    // find the timer by that id. Three ticks leave one mark, not a count of three.
    for (int i = 0; i < 3; i++) timer_queue_callback(node->platform_timer, nullptr);
    std::vector<Report> got = collect_all();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].kind, TIMER_PERIODIC);
    EXPECT_EQ(got[0].id.pointer, &owner);
    EXPECT_TRUE(collect_all().empty());
    // Marking the node directly has the effect of a tick, and the timer can be reported again
    // because collection left it in the list.
    timer_mark_fired(node);
    EXPECT_EQ(collect_all().size(), 1u);
    EXPECT_EQ(timer_find(TIMER_PERIODIC, id), node) << "a periodic timer stays";
}

TEST_F(Timers, DeleteAndChangeMatchKindAndId) {
    ObjectId a{1, nullptr}, b{2, nullptr};
    ASSERT_EQ(timer_control(TIMERCTL_CREATE_ONESHOT, a, kHour), 0);
    ASSERT_EQ(timer_control(TIMERCTL_CREATE_PERIODIC, b, kHour), 0);
    EXPECT_EQ(timer_control(TIMERCTL_DELETE_PERIODIC, a, 0), 0);  // wrong kind: nothing
    EXPECT_NE(timer_find(TIMER_ONESHOT, a), nullptr);
    EXPECT_EQ(timer_control(TIMERCTL_CHANGE_PERIOD, a, 10), 0);   // one-shot: nothing
    EXPECT_EQ(timer_control(TIMERCTL_DELETE_ONESHOT, a, 0), 0);
    EXPECT_EQ(timer_find(TIMER_ONESHOT, a), nullptr);
    // An unknown command returns 0 as well and must leave b alone, since the period change below
    // still needs it.
    EXPECT_EQ(timer_control(99, b, 0), 0);
    // Re-arming fires at once, then every period.
    ASSERT_EQ(timer_control(TIMERCTL_CHANGE_PERIOD, b, kHour), 0);
    // With a period of an hour, a report within these rounds can only come from the immediate
    // first tick.
    std::vector<Report> got;
    for (int i = 0; i < 500 && got.empty(); i++) {
        os_gui_wait(20);
        got = collect_all();
    }
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].id.number, 2);
}

TEST_F(Timers, RemovedTimerInFlightIsHarmless) {
    ObjectId id{3, nullptr};
    ASSERT_EQ(timer_control(TIMERCTL_CREATE_PERIODIC, id, kHour), 0);
    TimerNode* node = timer_find(TIMER_PERIODIC, id);
    ASSERT_NE(node, nullptr);
    // Copied while the node still exists, as the test must not read through node after the
    // deletion below.
    uint64_t platform = node->platform_timer;
    TimerNode* stale = timer_collect(nullptr, nullptr, nullptr);  // next after the only node: null
    EXPECT_EQ(stale, nullptr);
    ASSERT_EQ(timer_control(TIMERCTL_DELETE_PERIODIC, id, 0), 0);
    // The tick of the removed timer arrives late, by id and by (dangling) node.
    timer_queue_callback(platform, nullptr);
    timer_mark_fired(node);
    EXPECT_TRUE(collect_all().empty());
    // A walk handed a node that has left the list restarts at the head.
    ObjectId other{4, nullptr};
    ASSERT_EQ(timer_control(TIMERCTL_CREATE_PERIODIC, other, kHour), 0);
    TimerNode* live = timer_find(TIMER_PERIODIC, other);
    timer_mark_fired(live);
    int kind = -1;
    ObjectId got{};
    timer_collect(node, &kind, &got);
    EXPECT_EQ(kind, TIMER_PERIODIC);
    EXPECT_EQ(got.number, 4);
}

// Odd rounds create periodic timers and even ones one-shots, each with the shortest period used
// here and deleted at once, so deletions meet ticks and the other thread's walks.
TEST_F(Timers, CreateAndRemoveWhileTicking) {
    std::atomic<bool> stop{false};
    std::thread collector([&] {
        while (!stop) {
            collect_all();
            os_gui_wait(1);
        }
    });
    for (int i = 0; i < 300; i++) {
        ObjectId id{i, nullptr};
        ASSERT_EQ(timer_control(i % 2 ? TIMERCTL_CREATE_PERIODIC : TIMERCTL_CREATE_ONESHOT, id, 1), 0);
        if (i % 3 == 0) std::this_thread::yield();
        // The result is not checked for success of any particular kind: the collector may already
        // have taken a one-shot that fired, and the deletion then finds nothing.
        timer_control(i % 2 ? TIMERCTL_DELETE_PERIODIC : TIMERCTL_DELETE_ONESHOT, id, 0);
    }
    stop = true;
    // The collector has to end before the final count, or it could take a report that the count
    // should see.
    collector.join();
    timer_free_all();
    EXPECT_TRUE(collect_all().empty());
}

// A plain TEST without the fixture, so the queue is not open: creating gives ERR_TIMER, while
// deleting finds nothing to do and returns 0.
TEST(TimersUninitialised, CreateFailsCleanly) {
    EXPECT_EQ(timer_control(TIMERCTL_CREATE_ONESHOT, ObjectId{1, nullptr}, 10), ERR_TIMER);
    EXPECT_EQ(timer_control(TIMERCTL_DELETE_ONESHOT, ObjectId{1, nullptr}, 0), 0);
    int kind = -1;
    EXPECT_EQ(timer_collect(nullptr, &kind, nullptr), nullptr);
    EXPECT_EQ(kind, TIMER_NOTHING);
}

TEST(OsTimerQueue, NodelessWaitTimerSetsTheFlag) {
    ASSERT_EQ(timer_queue_init(), 0);
    uint64_t t = timer_wait_start(2);
    ASSERT_NE(t, 0u);
    for (int i = 0; i < 500 && !timer_wait_elapsed(); i++) os_gui_wait(20);
    EXPECT_EQ(timer_wait_elapsed(), 1);
    os_timer_delete(t);
    timer_queue_free();
    // The same callback that was usable before timer_queue_free now gets 0, the value that means
    // no timer.
    EXPECT_EQ(os_timer_create(1, 0, timer_queue_callback, nullptr), 0u) << "queue is closed";
}
