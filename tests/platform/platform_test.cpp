/*
 * Checks the core of the operating-system layer: locks, events, worker threads, time, wake-ups,
 * environment and files. Each thread test fills a WorkerCtx, starts worker_entry on it and reads
 * the atomics the worker leaves behind. The other tests call the functions directly and compare
 * exact return values, including those for buffers that are too small. The file test changes the
 * process's temp folder and working directory, so it has to put both back before it ends.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/os.h"
#include "base/error_codes.h"

// Two enters need two leaves. The second thread starts after the first leave and must stay blocked
// until the other.
TEST(OsLock, ReentrantAndReleasedAfterMatchingLeaves) {
    OsLock* lock = os_lock_new();
    ASSERT_NE(lock, nullptr);
    os_lock_enter(lock);
    os_lock_enter(lock);
    os_lock_leave(lock);
    std::atomic<bool> entered{false};
    std::thread other([&] {
        os_lock_enter(lock);
        entered = true;
        os_lock_leave(lock);
    });
    os_sleep(20);
    EXPECT_FALSE(entered) << "one leave must not release a lock entered twice";
    os_lock_leave(lock);
    // Waits for the thread's own enter and leave, so that nobody uses the lock when it is freed.
    other.join();
    EXPECT_TRUE(entered);
    os_lock_free(lock);
}

TEST(OsEvent, AutoResetAndSetBeforeWait) {
    OsEvent* ev = os_event_new();
    ASSERT_NE(ev, nullptr);
    os_event_set(ev);
    os_event_wait(ev);  // returns at once, and the event is clear again
    OsLock* lock = os_lock_new();
    std::atomic<int> phase{0};
    std::thread setter([&] {
        while (phase.load() == 0) os_sleep(1);
        os_event_set(ev);
    });
    os_lock_enter(lock);
    // Lets the setter go while this thread holds the lock. The setter may set the event before the
    // wait starts, and the wait must still return.
    phase = 1;
    EXPECT_EQ(os_wait_condition(ev, lock, nullptr), 0);
    os_lock_leave(lock);
    setter.join();
    os_lock_free(lock);
    os_event_free(ev);
}

namespace {

// Carries the test's instructions to the worker and the results back. It sits on the test's stack,
// so the worker must end before the test does.
struct WorkerCtx {
    int fail_code = 0;
    bool silent = false;
    OsEvent* event = nullptr;
    OsLock* lock = nullptr;
    // The initial 1 differs from both wait results used here, 0 for a set event and -1 for a stop.
    std::atomic<int> wait_result{1};
    std::atomic<bool> ended{false};
};

void worker_entry(WorkerThread* t) {
    os_thread_init(t);
    auto* ctx = static_cast<WorkerCtx*>(os_thread_userdata(t));
    if (ctx->silent) return;  // never reports
    if (ctx->fail_code) {
        // Stored ahead of the report, since the test checks it right after os_thread_start
        // returns.
        ctx->ended = true;
        os_thread_start_failed(t, ctx->fail_code);
        return;
    }
    os_thread_started(t);
    if (ctx->event) {
        os_lock_enter(ctx->lock);
        // Only a nonzero result leaves the loop; a set event gives 0 and the worker waits again.
        int r = 0;
        while (r == 0) r = os_wait_condition(ctx->event, ctx->lock, t);
        ctx->wait_result = r;
        os_lock_leave(ctx->lock);
    }
    ctx->ended = true;
    os_thread_start_failed(t, 0);
}

}  // namespace

TEST(OsThread, FailedOrSilentWorkerGivesNullAfterEnding) {
    WorkerCtx failing;
    failing.fail_code = 5;
    EXPECT_EQ(os_thread_start("failing worker", worker_entry, &failing, 0, 0, 0), nullptr);
    EXPECT_TRUE(failing.ended);
    WorkerCtx silent;
    // A worker that ends without any report must count as a failed start and not leave the caller
    // waiting.
    silent.silent = true;
    EXPECT_EQ(os_thread_start("silent worker", worker_entry, &silent, 0, 0, 0), nullptr);
    EXPECT_EQ(os_thread_start("no entry", nullptr, nullptr, 0, 0, 0), nullptr);
}

TEST(OsThread, StopEndsAConditionWaitAndAFinishedWorker) {
    WorkerCtx waiting;
    waiting.event = os_event_new();
    waiting.lock = os_lock_new();
    WorkerThread* t = os_thread_start("waiting worker", worker_entry, &waiting, 0, 16384, 100);
    ASSERT_NE(t, nullptr);
    // Must not return before the worker has ended, because its event and lock are freed just
    // below.
    os_thread_stop(t);
    EXPECT_EQ(waiting.wait_result, -1);
    os_event_free(waiting.event);
    os_lock_free(waiting.lock);

    WorkerCtx quick;
    WorkerThread* q = os_thread_start("quick worker", worker_entry, &quick, 0, 0, 0);
    ASSERT_NE(q, nullptr);
    while (!quick.ended) os_sleep(1);
    // A worker that finished by itself was not asked to stop, yet its handle still has to go
    // through os_thread_stop.
    EXPECT_EQ(os_thread_stop_requested(q), 0);
    os_thread_stop(q);
}

TEST(OsTime, MonotonicAndNearWallClock) {
    TimeValue prev;
    os_get_time(&prev);
    for (int i = 0; i < 100000; i++) {
        TimeValue now;
        os_get_time(&now);
        ASSERT_LT(now.microseconds, 1000000u);
        // Time may stand still between two calls but not go back, and the seconds decide before
        // the microseconds.
        ASSERT_TRUE(now.seconds > prev.seconds ||
                    (now.seconds == prev.seconds && now.microseconds >= prev.microseconds));
        prev = now;
    }
    double wall = os_get_seconds(1);
    EXPECT_NEAR(os_get_seconds(0), wall, 5.0);
    EXPECT_NEAR(wall, static_cast<double>(time(nullptr)), 2.0);
}

TEST(OsTime, FormatDateShapes) {
    char a[32], b[32];
    os_format_date(4, a, sizeof a, b, sizeof b);
    int mo, d, y, h, mi, s;
    ASSERT_EQ(sscanf(a, "%2d-%2d-%4d", &mo, &d, &y), 3) << a;
    ASSERT_EQ(sscanf(b, "%2d:%2d:%2d", &h, &mi, &s), 3) << b;
    // Exact lengths catch missing zero padding, which sscanf alone would accept.
    EXPECT_EQ(strlen(a), 10u);
    EXPECT_EQ(strlen(b), 8u);
    char tiny[4];
    os_format_date(2, tiny, sizeof tiny, nullptr, 0);
    EXPECT_EQ(strlen(tiny), 3u);
}

TEST(OsWake, WaitEndsOnWakeOrTimeout) {
    os_gui_wake();
    // One wake satisfies one wait: the pending wake gives 1, and the next call finds nothing and
    // times out with 0.
    EXPECT_EQ(os_gui_wait(0), 1);
    EXPECT_EQ(os_gui_wait(0), 0);
    std::thread waker([] { os_gui_wake(); });
    EXPECT_EQ(os_gui_wait(-1), 1);
    waker.join();
}

TEST(OsSystem, EnvironmentRandomAndProgramPath) {
    ASSERT_EQ(os_setenv("GX_CORE_TEST_VAR", "va lue"), 0);
    char* v = os_getenv("GX_CORE_TEST_VAR");
    ASSERT_NE(v, nullptr);
    EXPECT_STREQ(v, "va lue");
    free(v);
    EXPECT_EQ(os_unsetenv("GX_CORE_TEST_VAR"), 0);
    EXPECT_EQ(os_getenv("GX_CORE_TEST_VAR"), nullptr);
    // A name that is empty or contains "=" is refused, both when setting and when unsetting.
    EXPECT_EQ(os_setenv("A=B", "x"), ERR_SETENV);
    EXPECT_EQ(os_setenv("", "x"), ERR_SETENV);
    EXPECT_EQ(os_unsetenv("A=B"), ERR_UNSETENV);

    unsigned char r1[64] = {}, r2[64] = {};
    ASSERT_EQ(os_random_bytes(r1, sizeof r1), 1);
    ASSERT_EQ(os_random_bytes(r2, sizeof r2), 1);
    EXPECT_NE(memcmp(r1, r2, sizeof r1), 0);

    char path[4096];
    ASSERT_EQ(os_program_path(path, sizeof path, 1), 1);
    EXPECT_EQ(path[0], '/');
    EXPECT_NE(strstr(path, "platform_tests"), nullptr);
    char tiny[4];
    EXPECT_EQ(os_program_path(tiny, sizeof tiny, 1), 0);
}

TEST(OsFiles, TempFilesAndFileOperations) {
    char dir[] = "/tmp/gxcoreXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    os_set_temp_folder(dir);
    char a[512], b[512];
    ASSERT_EQ(os_temp_file_name(a, sizeof a), 1);
    ASSERT_EQ(os_temp_file_name(b, sizeof b), 1);
    EXPECT_STRNE(a, b);
    EXPECT_EQ(strncmp(a, dir, strlen(dir)), 0);
    struct stat st{};
    // The file already exists and is empty, so the name is reserved from the moment it is handed
    // out.
    ASSERT_EQ(stat(a, &st), 0);
    EXPECT_EQ(st.st_size, 0);
    char small[8];
    EXPECT_EQ(os_temp_file_name(small, sizeof small), 0);

    // Renaming never replaces an existing file.
    EXPECT_EQ(os_rename(a, b), 0);
    std::string c = std::string(dir) + "/renamed";
    EXPECT_EQ(os_rename(a, c.c_str()), 1);
    EXPECT_NE(stat(a, &st), 0);

    std::string sub = std::string(dir) + "/sub";
    EXPECT_EQ(os_create_directory(sub.c_str()), 0);
    EXPECT_EQ(os_create_directory(sub.c_str()), ERR_CREATEDIR);
    char* previous = nullptr;
    ASSERT_EQ(os_change_dir(sub.c_str(), &previous), 0);
    ASSERT_NE(previous, nullptr);
    char full[512];
    ASSERT_EQ(os_full_path("x/../y", full, sizeof full), 1);
    char real_sub[512];
    // Resolves links in the temp path, so that the comparison also holds where that path runs
    // through one.
    ASSERT_NE(realpath(sub.c_str(), real_sub), nullptr);
    EXPECT_EQ(std::string(full), std::string(real_sub) + "/y");
    // Must happen before sub is deleted, and previous is freed only after this use.
    EXPECT_EQ(os_change_dir(previous, nullptr), 0);
    free(previous);
    EXPECT_EQ(os_change_dir("/nonexistent/gx/dir", nullptr), ERR_CHANGEDIR);

    EXPECT_EQ(os_delete_file(b), 1);
    EXPECT_EQ(os_delete_file(c.c_str()), 1);
    EXPECT_EQ(os_delete_file(c.c_str()), 0);
    EXPECT_EQ(os_delete_file(sub.c_str()), 1);
    // Ends the use of the folder that is about to be deleted.
    os_set_temp_folder(nullptr);
    EXPECT_EQ(os_delete_file(dir), 1);
}

TEST(OsFiles, FullPathNormalisation) {
    // Covers dot segments, doubled and trailing slashes, and climbing above the root, which stays
    // at "/".
    struct { const char* in; const char* out; } cases[] = {
        {"/a/b/../c", "/a/c"}, {"/a/./b//c/", "/a/b/c"}, {"/..", "/"}, {"/", "/"}, {"/a/b/../../..", "/"},
    };
    for (const auto& c : cases) {
        char buf[64];
        ASSERT_EQ(os_full_path(c.in, buf, sizeof buf), 1) << c.in;
        EXPECT_STREQ(buf, c.out) << c.in;
    }
    // "/abc" needs 5 bytes with its terminator, so 3 are refused with 0.
    char tiny[3];
    EXPECT_EQ(os_full_path("/abc", tiny, sizeof tiny), 0);
}
