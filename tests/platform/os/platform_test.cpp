/*
 * Drives the operating-system layer through its C-style functions, from locks, events and worker
 * threads to clocks, files, loadable modules and device drivers. The thread tests share WorkerCtx
 * and worker_entry: fields set before the start choose the worker's path, and its atomics carry
 * the outcome back. Several file tests work inside a Scratch folder, which is deleted when the
 * test ends, and read permission bits with mode_of. The temp folder, working directory, pending
 * wake and driver lists belong to the whole process, so tests that change them either restore them
 * or depend on their starting state.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "base/error_codes.h"
#include "platform/os.h"
#include "platform/os_devices.h"

// The lock is entered twice and left once, so one entry is still held when the second thread
// tries. Only the second leave may let that thread in.
TEST(OsLock, ReentrantAndReleasedAfterMatchingLeaves)
{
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
    // Gives the other thread time to reach the lock. Without the pause, entered could be false
    // merely because the thread had not run yet.
    os_sleep(20);
    EXPECT_FALSE(entered) << "one leave must not release a lock entered twice";
    os_lock_leave(lock);
    // The join comes before the lock is freed because the thread still has to enter and leave it.
    other.join();
    EXPECT_TRUE(entered);
    os_lock_free(lock);
}

TEST(OsEvent, AutoResetAndSetBeforeWait)
{
    OsEvent* ev = os_event_new();
    ASSERT_NE(ev, nullptr);
    os_event_set(ev);
    os_event_wait(ev);  // returns at once, and the event is clear again
    OsLock* lock = os_lock_new();
    std::atomic<int> phase{0};
    // The setter does not take the lock, so its set may land before the wait below begins. That is
    // harmless only because an event remembers a set made with nobody waiting.
    std::thread setter([&] {
        while (phase.load() == 0) os_sleep(1);
        os_event_set(ev);
    });
    os_lock_enter(lock);
    phase = 1;
    // The null worker means there is no stop request to watch for, so the result must be 0, the
    // event case.
    EXPECT_EQ(os_wait_condition(ev, lock, nullptr), 0);
    os_lock_leave(lock);
    setter.join();
    os_lock_free(lock);
    os_event_free(ev);
}

namespace {

// Lives on the test's stack, so the worker must have finished with it before the test returns.
struct WorkerCtx {
    // A nonzero value makes the worker report a failed start with this code.
    int fail_code = 0;
    bool silent = false;
    // Null skips the wait. When it is set, lock must be set too, because the worker enters it
    // without checking.
    OsEvent* event = nullptr;
    OsLock* lock = nullptr;
    // Starts at 1, which is neither the 0 of a set event nor the -1 of a stop, so a worker that
    // stored nothing cannot pass the check.
    std::atomic<int> wait_result{1};
    std::atomic<bool> ended{false};
};

// Takes one of three routes: return without a report, report a failure, or report a start and then
// optionally wait until stopped.
void worker_entry(WorkerThread* t)
{
    os_thread_init(t);
    auto* ctx = static_cast<WorkerCtx*>(os_thread_userdata(t));
    if (ctx->silent) return;  // never reports
    if (ctx->fail_code) {
        // Set before the report, because the test reads it as soon as os_thread_start returns.
        ctx->ended = true;
        os_thread_start_failed(t, ctx->fail_code);
        return;
    }
    // Has to come before the wait: os_thread_start gives a handle for a worker that reports its
    // start, and the test needs that handle to stop it.
    os_thread_started(t);
    if (ctx->event) {
        os_lock_enter(ctx->lock);
        // Zero gets the loop going. A set event also yields 0 and waits again, so only a nonzero
        // result such as the -1 of a stop request leads out.
        int r = 0;
        while (r == 0) r = os_wait_condition(ctx->event, ctx->lock, t);
        ctx->wait_result = r;
        os_lock_leave(ctx->lock);
    }
    ctx->ended = true;
    os_thread_start_failed(t, 0);
}

}  // namespace

TEST(OsThread, FailedOrSilentWorkerGivesNullAfterEnding)
{
    WorkerCtx failing;
    failing.fail_code = 5;
    EXPECT_EQ(os_thread_start("failing worker", worker_entry, &failing, 0, 0, 0), nullptr);
    EXPECT_TRUE(failing.ended);
    // This worker returns without reporting either way, so os_thread_start must notice that it
    // ended instead of waiting for a report.
    WorkerCtx silent;
    silent.silent = true;
    EXPECT_EQ(os_thread_start("silent worker", worker_entry, &silent, 0, 0, 0), nullptr);
    EXPECT_EQ(os_thread_start("no entry", nullptr, nullptr, 0, 0, 0), nullptr);
}

TEST(OsThread, StopEndsAConditionWaitAndAFinishedWorker)
{
    WorkerCtx waiting;
    waiting.event = os_event_new();
    waiting.lock = os_lock_new();
    WorkerThread* t = os_thread_start("waiting worker", worker_entry, &waiting, 0, 16384, 100);
    ASSERT_NE(t, nullptr);
    // The worker is blocked in its wait, so the stop must both wake it and see it through to its
    // end. The lines below read its result and free the event and lock it was using.
    os_thread_stop(t);
    EXPECT_EQ(waiting.wait_result, -1);
    os_event_free(waiting.event);
    os_lock_free(waiting.lock);

    // With no event the worker runs straight through, which tests stopping one that has already
    // finished.
    WorkerCtx quick;
    WorkerThread* q = os_thread_start("quick worker", worker_entry, &quick, 0, 0, 0);
    ASSERT_NE(q, nullptr);
    while (!quick.ended) os_sleep(1);
    // Ending by itself does not count as a stop request, and the handle stays usable until
    // os_thread_stop.
    EXPECT_EQ(os_thread_stop_requested(q), 0);
    os_thread_stop(q);
}

TEST(OsTime, MonotonicAndNearWallClock)
{
    TimeValue prev;
    os_get_time(&prev);
    for (int i = 0; i < 100000; i++) {
        TimeValue now;
        os_get_time(&now);
        ASSERT_LT(now.microseconds, 1000000u);
        // Equal times are accepted since two calls can fall within the same microsecond; only a
        // step backwards fails.
        ASSERT_TRUE(now.seconds > prev.seconds ||
                    (now.seconds == prev.seconds && now.microseconds >= prev.microseconds));
        prev = now;
    }
    double wall = os_get_seconds(1);
    // The two modes may differ a little, hence 5 seconds here. The 2 seconds below leave room for
    // time(), which counts whole seconds.
    EXPECT_NEAR(os_get_seconds(0), wall, 5.0);
    EXPECT_NEAR(wall, static_cast<double>(time(nullptr)), 2.0);
}

TEST(OsTime, FormatDateShapes)
{
    char a[32], b[32];
    os_format_date(4, a, sizeof a, b, sizeof b);
    int mo, d, y, h, mi, s;
    ASSERT_EQ(sscanf(a, "%2d-%2d-%4d", &mo, &d, &y), 3) << a;
    ASSERT_EQ(sscanf(b, "%2d:%2d:%2d", &h, &mi, &s), 3) << b;
    // The widths in sscanf are only upper limits, so "1-2-2024" would parse as well. The lengths
    // prove full padding: 2+1+2+1+4 = 10 for the date and 8 for the time.
    EXPECT_EQ(strlen(a), 10u);
    EXPECT_EQ(strlen(b), 8u);
    // A date too long for the buffer is cut, not refused: 4 bytes hold 3 characters and the
    // terminator. The time part is skipped with a null buffer.
    char tiny[4];
    os_format_date(2, tiny, sizeof tiny, nullptr, 0);
    EXPECT_EQ(strlen(tiny), 3u);
}

TEST(OsWake, WaitEndsOnWakeOrTimeout)
{
    os_gui_wake();
    // A wake sent before the wait is kept and used up by one wait, so the first call gives 1 and
    // the second, with a zero timeout, gives 0.
    EXPECT_EQ(os_gui_wait(0), 1);
    EXPECT_EQ(os_gui_wait(0), 0);
    std::thread waker([] { os_gui_wake(); });
    // Here -1 waits without a limit. The wake may come before or after the wait starts, and both
    // orders must end it.
    EXPECT_EQ(os_gui_wait(-1), 1);
    waker.join();
}

TEST(OsSystem, EnvironmentRandomAndProgramPath)
{
    ASSERT_EQ(os_setenv("GX_CORE_TEST_VAR", "va lue"), 0);
    char* v = os_getenv("GX_CORE_TEST_VAR");
    ASSERT_NE(v, nullptr);
    EXPECT_STREQ(v, "va lue");
    // The value returned belongs to the caller, who releases it with free.
    free(v);
    EXPECT_EQ(os_unsetenv("GX_CORE_TEST_VAR"), 0);
    EXPECT_EQ(os_getenv("GX_CORE_TEST_VAR"), nullptr);
    EXPECT_EQ(os_setenv("A=B", "x"), ERR_SETENV);
    EXPECT_EQ(os_setenv("", "x"), ERR_SETENV);
    EXPECT_EQ(os_unsetenv("A=B"), ERR_UNSETENV);

    unsigned char r1[64] = {}, r2[64] = {};
    ASSERT_EQ(os_random_bytes(r1, sizeof r1), 1);
    ASSERT_EQ(os_random_bytes(r2, sizeof r2), 1);
    // Two equal draws of 64 bytes are practically impossible by chance, so a match would mean the
    // buffers were not really filled.
    EXPECT_NE(memcmp(r1, r2, sizeof r1), 0);

    char path[4096];
    ASSERT_EQ(os_program_path(path, sizeof path, 1), 1);
    EXPECT_EQ(path[0], '/');
    // Ties the test to an executable whose path contains this name.
    EXPECT_NE(strstr(path, "platform_tests"), nullptr);
    char tiny[4];
    // Unlike the date text, a path that does not fit is refused and not cut.
    EXPECT_EQ(os_program_path(tiny, sizeof tiny, 1), 0);
}

TEST(OsFiles, TempFilesAndFileOperations)
{
    char dir[] = "/tmp/gxcoreXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    os_set_temp_folder(dir);
    char a[512], b[512];
    ASSERT_EQ(os_temp_file_name(a, sizeof a), 1);
    ASSERT_EQ(os_temp_file_name(b, sizeof b), 1);
    EXPECT_STRNE(a, b);
    EXPECT_EQ(strncmp(a, dir, strlen(dir)), 0);
    struct stat st {};
    // The name comes with an empty file already created, which is why renaming a onto b fails
    // further down.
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
    // Directory calls return 0 on success and an error code otherwise, the reverse of the file
    // calls here, where 1 is success.
    EXPECT_EQ(os_create_directory(sub.c_str()), 0);
    EXPECT_EQ(os_create_directory(sub.c_str()), ERR_CREATEDIR);
    char* previous = nullptr;
    ASSERT_EQ(os_change_dir(sub.c_str(), &previous), 0);
    ASSERT_NE(previous, nullptr);
    char full[512];
    // The folder x does not exist, so the ".." must be resolved on the text alone, giving the
    // current folder plus "/y".
    ASSERT_EQ(os_full_path("x/../y", full, sizeof full), 1);
    char real_sub[512];
    // The temp path may itself pass through a link, so the expected value is built from the
    // resolved folder.
    ASSERT_NE(realpath(sub.c_str(), real_sub), nullptr);
    EXPECT_EQ(std::string(full), std::string(real_sub) + "/y");
    // Leaves sub before it is deleted below, and puts back the working directory for later tests.
    EXPECT_EQ(os_change_dir(previous, nullptr), 0);
    free(previous);
    EXPECT_EQ(os_change_dir("/nonexistent/gx/dir", nullptr), ERR_CHANGEDIR);

    EXPECT_EQ(os_delete_file(b), 1);
    EXPECT_EQ(os_delete_file(c.c_str()), 1);
    EXPECT_EQ(os_delete_file(c.c_str()), 0);
    // os_delete_file also removes an empty folder, so the files have to go first and dir last.
    EXPECT_EQ(os_delete_file(sub.c_str()), 1);
    os_set_temp_folder(nullptr);
    EXPECT_EQ(os_delete_file(dir), 1);
}

TEST(OsFiles, FullPathNormalisation)
{
    // In the last case the first two ".." drop b and a, and the third has nothing left to drop, so
    // the result stays at "/".
    struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"/a/b/../c", "/a/c"}, {"/a/./b//c/", "/a/b/c"}, {"/..", "/"}, {"/", "/"}, {"/a/b/../../..", "/"},
    };
    for (const auto& c : cases) {
        char buf[64];
        ASSERT_EQ(os_full_path(c.in, buf, sizeof buf), 1) << c.in;
        EXPECT_STREQ(buf, c.out) << c.in;
    }
    char tiny[3];
    EXPECT_EQ(os_full_path("/abc", tiny, sizeof tiny), 0);
}

namespace {

// A fresh private folder, removed with what is left in it.
struct Scratch {
    // Stays empty if the folder could not be made; tests assert on that, and the destructor then
    // deletes nothing.
    std::string dir;
    Scratch()
    {
        char buffer[512];
        if (os_temp_directory(nullptr, "gx_platform_", buffer, sizeof buffer)) dir = buffer;
    }
    ~Scratch()
    {
        if (!dir.empty()) std::filesystem::remove_all(dir);
    }
    std::string at(const char* name) const { return dir + "/" + name; }
};

// Uses lstat, so a link reports its own bits and not its target's. A path that cannot be read
// gives 0, which matches none of the modes expected here.
mode_t mode_of(const std::string& path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

}  // namespace

TEST(OsFiles, PrivateFoldersAndFiles)
{
    Scratch s;
    ASSERT_FALSE(s.dir.empty());
    EXPECT_EQ(mode_of(s.dir), 0700u);
    char tried[512];
    EXPECT_EQ(os_temp_directory("/nonexistent/gx", "p_", tried, sizeof tried), 0);
    EXPECT_STREQ(tried, "/nonexistent/gx/p_XXXXXX") << "a failure leaves the pattern tried";

    const std::string file = s.at("private");
    FILE* f = static_cast<FILE*>(os_create_private_file(file.c_str()));
    ASSERT_NE(f, nullptr);
    EXPECT_GE(os_file_descriptor(f), 0);
    std::fclose(f);
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(os_create_private_file(file.c_str()), nullptr) << "never an existing file";
    const std::string link = s.at("link");
    // The target does not exist, so an open that followed the link would create it; the check on
    // the target below would show that.
    ASSERT_EQ(os_make_link(s.at("target").c_str(), link.c_str()), 1);
    EXPECT_EQ(os_create_private_file(link.c_str()), nullptr) << "never through a link";
    EXPECT_EQ(os_path_exists(s.at("target").c_str()), 0) << "the link's target was not made";

    char name[512];
    ASSERT_EQ(os_temp_file_ending(s.dir.c_str(), "pre-", ".txt", name, sizeof name), 1);
    const std::string made = name;
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(made.rfind(s.dir + "/pre-", 0), 0u) << made;
    EXPECT_EQ(made.substr(made.size() - 4), ".txt");
    EXPECT_EQ(os_path_exists(made.c_str()), 1);
}

TEST(OsFiles, LinksStatusAndRemovals)
{
    Scratch s;
    ASSERT_FALSE(s.dir.empty());
    const std::string file = s.at("file"), link = s.at("link"), dangling = s.at("dangling"), sub = s.at("sub");
    ASSERT_EQ(os_replace_file(file.c_str(), "abc", 3), 1);
    // The link text is relative and is resolved from the link's own folder, so "file" reaches the
    // file beside it.
    ASSERT_EQ(os_make_link("file", link.c_str()), 1);
    EXPECT_EQ(os_make_link("other", link.c_str()), 0) << "an existing name is never replaced";
    ASSERT_EQ(os_make_link("missing", dangling.c_str()), 1);

    char text[16];
    EXPECT_EQ(os_read_link(link.c_str(), text, sizeof text), 4);
    EXPECT_STREQ(text, "file");
    // The text "file" needs 5 bytes with its terminator, one more than this buffer has.
    char tiny[4];
    EXPECT_EQ(os_read_link(link.c_str(), tiny, sizeof tiny), -1) << "a text that does not fit";
    EXPECT_EQ(os_read_link(file.c_str(), text, sizeof text), -1) << "no link";

    OsFileStat followed{}, itself{}, plain{};
    ASSERT_EQ(os_stat_path(link.c_str(), &followed), 1);
    ASSERT_EQ(os_lstat_path(link.c_str(), &itself), 1);
    ASSERT_EQ(os_stat_path(file.c_str(), &plain), 1);
    EXPECT_TRUE(followed.is_regular && !followed.is_link && followed.size == 3);
    EXPECT_TRUE(itself.is_link && !itself.is_regular && !itself.is_directory);
    EXPECT_TRUE(followed.device == plain.device && followed.inode == plain.inode) << "one object";
    EXPECT_NE(itself.inode, plain.inode);
    // Following a dangling link fails, while looking at the link itself succeeds.
    EXPECT_EQ(os_stat_path(dangling.c_str(), &followed), 0);
    EXPECT_EQ(os_lstat_path(dangling.c_str(), &itself), 1);
    EXPECT_EQ(os_path_exists(dangling.c_str()), 0);
    EXPECT_EQ(os_path_readable(file.c_str()), 1);

    // Directories: 1 made, 0 already there, -1 impossible.
    EXPECT_EQ(os_make_directory(sub.c_str(), 0700), 1);
    EXPECT_EQ(mode_of(sub), 0700u);
    EXPECT_EQ(os_make_directory(sub.c_str(), 0700), 0);
    EXPECT_EQ(os_make_directory(s.at("no/such").c_str(), 0700), -1);
    ASSERT_EQ(os_replace_file((sub + "/inner").c_str(), "", 0), 1);

    // Removals: 1 removed, 0 nothing there, -1 there but not removable.
    EXPECT_EQ(os_remove_file(sub.c_str()), -1) << "never a directory";
    EXPECT_EQ(os_remove_directory(sub.c_str()), -1) << "not empty";
    EXPECT_EQ(os_remove_file((sub + "/inner").c_str()), 1);
    EXPECT_EQ(os_remove_directory(sub.c_str()), 1);
    EXPECT_EQ(os_remove_directory(sub.c_str()), 0);
    EXPECT_EQ(os_remove_file(link.c_str()), 1);
    EXPECT_EQ(os_path_exists(file.c_str()), 1) << "removing a link leaves its target";
    EXPECT_EQ(os_remove_file(link.c_str()), 0);
}

TEST(OsFiles, ReplaceFileSwapsTheWholeContentAndLeavesNothingBeside)
{
    Scratch s;
    ASSERT_FALSE(s.dir.empty());
    const std::string file = s.at("prefs");
    // Written first so that the short text replaces a longer one. Overwriting in place without
    // truncating would leave 299,997 old characters after "new".
    const std::string big(300000, 'x');
    ASSERT_EQ(os_replace_file(file.c_str(), big.data(), big.size()), 1);
    ASSERT_EQ(os_replace_file(file.c_str(), "new", 3), 1);
    std::ifstream in(file, std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "new");
    EXPECT_EQ(mode_of(file), 0600u);
    int entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(s.dir)) entries += e.exists() ? 1 : 0;
    EXPECT_EQ(entries, 1) << "no temporary file is left beside it";
    EXPECT_EQ(os_replace_file(s.at("missing/prefs").c_str(), "x", 1), 0);
    EXPECT_EQ(os_path_exists(s.at("missing").c_str()), 0);
}

TEST(OsFiles, CurrentDirectoryAndLargeOffsets)
{
    char here[4096], cwd[4096];
    ASSERT_EQ(os_current_dir(here, sizeof here), 1);
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_STREQ(here, cwd);
    // Two bytes can hold only the path "/", so the test must run from some other folder.
    char tiny[2];
    EXPECT_EQ(os_current_dir(tiny, sizeof tiny), 0);

    FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    // This is 5,368,709,120, above the unsigned 32-bit limit of 4,294,967,296 too, so an offset
    // cut to 32 bits would come back different.
    const int64_t far = 5LL * 1024 * 1024 * 1024;  // past 32-bit offsets; nothing is written
    EXPECT_EQ(os_file_seek(f, far, SEEK_SET), 0);
    EXPECT_EQ(os_file_tell(f), far);
    OsFileStat st{};
    EXPECT_EQ(os_stat_descriptor(os_file_descriptor(f), &st), 1);
    EXPECT_EQ(os_stat_descriptor(-1, &st), 0);
    std::fclose(f);
    EXPECT_EQ(os_file_descriptor(nullptr), -1);
    EXPECT_GT(os_free_memory(), 0.0);
}

TEST(OsTime, BrokenDownTimeAndItsText)
{
    struct tm t {};
    ASSERT_EQ(os_utc_time(0, &t), 1);
    // tm_year counts from 1900 and tm_wday from Sunday as 0, so these mean 1970 and a Thursday.
    EXPECT_EQ(t.tm_year, 70);
    EXPECT_EQ(t.tm_wday, 4);
    char text[32];
    ASSERT_EQ(os_time_text(&t, text, sizeof text), 1);
    EXPECT_STREQ(text, "Thu Jan  1 00:00:00 1970\n");
    char tiny[8];
    EXPECT_EQ(os_time_text(&t, tiny, sizeof tiny), 0);
    t.tm_year = 2000000000;  // a year the text cannot hold
    EXPECT_EQ(os_time_text(&t, text, sizeof text), 0);
    struct tm local {};
    const int64_t now = static_cast<int64_t>(time(nullptr));
    ASSERT_EQ(os_local_time(now, &local), 1);
    struct tm expected {};
    const time_t v = static_cast<time_t>(now);
    ASSERT_NE(localtime_r(&v, &expected), nullptr);
    EXPECT_EQ(local.tm_hour, expected.tm_hour);
    EXPECT_EQ(local.tm_mday, expected.tm_mday);
}

TEST(OsModule, OpensResolvesAndExplainsAFailure)
{
    // Starts non-empty to show that a successful open clears the message.
    char why[256] = "x";
    OsModule* m = os_module_open("libm.so.6", why, sizeof why);
    ASSERT_NE(m, nullptr) << why;
    EXPECT_STREQ(why, "");
    EXPECT_NE(os_module_symbol(m, "cos"), nullptr);
    EXPECT_EQ(os_module_symbol(m, "gx_no_such_symbol"), nullptr);
    os_module_close(m);
    os_module_close(nullptr);

    EXPECT_EQ(os_module_open("/nonexistent/gx/module.gxp", why, sizeof why), nullptr);
    EXPECT_NE(strstr(why, "module.gxp"), nullptr) << why;
    char cut[8];
    EXPECT_EQ(os_module_open("/nonexistent/gx/module.gxp", cut, sizeof cut), nullptr);
    EXPECT_EQ(strlen(cut), 7u);
}

namespace {

int g_unavailable(void) { return 0; }
int g_available(void) { return 1; }
// Selection needs only the name and the availability function that follows it, so the other
// entries stay null.
const OsAudioDriver kOff = {"off", g_unavailable, nullptr, nullptr, nullptr, nullptr, nullptr};
const OsAudioDriver kOn = {"on", g_available, nullptr, nullptr, nullptr, nullptr, nullptr};
const OsAudioDriver kOnToo = {"ON", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
const OsAudioDriver kNameless = {"", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
const OsInputDriver kKeys = {"keys", nullptr, nullptr, nullptr, nullptr, nullptr};

}  // namespace

// The steps build on each other: the first checks need empty lists, and later ones depend on which
// drivers were added and in what order. Selection returns the registered address itself, so a
// driver must outlive its registration.
TEST(OsDevices, SelectionByNameOrFirstAvailable)
{
    EXPECT_EQ(os_audio_select(nullptr), nullptr) << "nothing registered yet";
    EXPECT_EQ(os_audio_select(""), nullptr);
    EXPECT_EQ(os_input_select(nullptr), nullptr);
    ASSERT_EQ(os_audio_register(&kOff), 1);
    EXPECT_EQ(os_audio_select(nullptr), nullptr) << "the only driver cannot run";
    ASSERT_EQ(os_audio_register(&kOn), 1);
    EXPECT_EQ(os_audio_register(&kOnToo), 0) << "names ignore case";
    EXPECT_EQ(os_audio_register(&kNameless), 0);
    EXPECT_EQ(os_audio_register(nullptr), 0);
    // kOff was registered first but reports itself unavailable, so the search moves on to kOn.
    EXPECT_EQ(os_audio_select(nullptr), &kOn);
    EXPECT_EQ(os_audio_select("On"), &kOn);
    // Asking by name does not fall back to another driver, even though kOn could run.
    EXPECT_EQ(os_audio_select("off"), nullptr) << "named but not available";
    EXPECT_EQ(os_audio_select("elsewhere"), nullptr);
    ASSERT_EQ(os_input_register(&kKeys), 1);
    EXPECT_EQ(os_input_select(nullptr), &kKeys) << "no availability check counts as available";
    EXPECT_EQ(os_audio_select("keys"), nullptr) << "each kind has its own list";
}
