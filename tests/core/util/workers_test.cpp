/*
 * Runs a worker body on a real thread and checks that worker_run_body provides a lock and an event
 * for as long as the body runs and clears both pointers afterwards.
 */
#include <gtest/gtest.h>

#include "core/workers.h"
#include "platform/os.h"

namespace {

struct BodyRecord {
    OsLock* lock = nullptr;
    OsEvent* event = nullptr;
    bool had_lock_and_event = false;
    int polls = 0;
};

int polling_body(void* record, void*, WorkerThread* thread)
{
    auto* r = static_cast<BodyRecord*>(record);
    // Noted from inside the body, because both pointers are null again once it has returned.
    r->had_lock_and_event = r->lock && r->event;
    while (!os_thread_stop_requested(thread)) {
        r->polls++;
        os_sleep(1);
    }
    return 1;
}

void body_entry(WorkerThread* t)
{
    auto* r = static_cast<BodyRecord*>(os_thread_userdata(t));
    worker_run_body(t, r, nullptr, &r->lock, &r->event, polling_body);
}

}  // namespace

TEST(WorkerBody, RunsUntilStoppedAndReleasesItsLockAndEvent)
{
    BodyRecord rec;
    WorkerThread* t = os_thread_start("body worker", body_entry, &rec, 0, 0, 0);
    ASSERT_NE(t, nullptr);
    // The record is on this stack and read without a lock below, so the thread must have finished
    // when this returns.
    os_thread_stop(t);
    EXPECT_TRUE(rec.had_lock_and_event);
    EXPECT_EQ(rec.lock, nullptr);
    EXPECT_EQ(rec.event, nullptr);
}
