// Time, sleeping, dates, the timer thread and the main-thread wake-up.
#include <errno.h>
#include <cstdio>
#include <string.h>
#include <time.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

#include "platform/os.h"
#include "base/error_codes.h"

namespace {

uint64_t clock_us(clockid_t id) {
    timespec ts{};
    clock_gettime(id, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

// Wall-clock microseconds at start-up minus the monotonic reading at that moment.
// Taken on first use, so callers from other static initialisers see it set too.
uint64_t time_offset() {
    static const uint64_t offset = clock_us(CLOCK_REALTIME) - clock_us(CLOCK_MONOTONIC);
    return offset;
}

// Fix the base when the program starts rather than at the first query.
[[maybe_unused]] const uint64_t g_time_base_taken = time_offset();

}  // namespace

void os_get_time(TimeValue* out) {
    uint64_t t = clock_us(CLOCK_MONOTONIC) + time_offset();
    out->seconds = static_cast<uint32_t>(t / 1000000u);
    out->microseconds = static_cast<uint32_t>(t % 1000000u);
}

double os_get_seconds(int wall) {
    if (wall) {
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
    }
    TimeValue tv;
    os_get_time(&tv);
    return tv.seconds + tv.microseconds / 1000000.0;
}

void os_sleep(uint32_t milliseconds) {
    timespec req{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&req, &req) != 0 && errno == EINTR) {
    }
}

void os_beep(int) {
    std::fputc('\a', stderr);
    std::fflush(stderr);
}

void os_format_date(int kind, char* buffer, size_t size, char* second, size_t second_size) {
    time_t now = time(nullptr);
    struct tm t{};
    if (kind == 4) gmtime_r(&now, &t);
    else localtime_r(&now, &t);
    auto put = [&](char* dst, size_t n, const char* fmt) {
        if (!dst || n == 0) return;
        char tmp[64];
        size_t len = strftime(tmp, sizeof tmp, fmt, &t);
        tmp[len] = 0;
        size_t k = len < n - 1 ? len : n - 1;
        memcpy(dst, tmp, k);
        dst[k] = 0;
    };
    switch (kind) {
        case 0: put(buffer, size, "%x"); break;
        case 1:
        case 4:
            put(buffer, size, "%m-%d-%Y");
            put(second, second_size, "%H:%M:%S");
            break;
        case 2: put(buffer, size, "%H:%M:%S"); break;
        case 3: put(buffer, size, "%A"); break;
        default: break;
    }
}

int os_timezone_bias(int* daylight) {
    time_t now = time(nullptr);
    struct tm t{};
    localtime_r(&now, &t);
    if (daylight) *daylight = t.tm_isdst > 0 ? 1 : 0;
    return static_cast<int>(-t.tm_gmtoff / 60);
}

// The main-thread wake (os_gui_wake, os_gui_wait) lives with the input in os_sdl_input.cpp.

// ---- Timer thread -----------------------------------------------------------------

namespace {

using Clock = std::chrono::steady_clock;

struct TimerEntry {
    uint32_t period_ms;
    uint64_t generation;  // bumped on re-arm so stale heap items are skipped
    OsTimerCallback callback;
    void* arg;
};

struct HeapItem {
    Clock::time_point deadline;
    uint64_t timer;
    uint64_t generation;
    bool operator>(const HeapItem& o) const { return deadline > o.deadline; }
};

struct TimerQueue {
    std::mutex mutex;
    std::condition_variable cond;
    std::map<uint64_t, TimerEntry> timers;
    std::priority_queue<HeapItem, std::vector<HeapItem>, std::greater<HeapItem>> heap;
    uint64_t next_id = 1;
    bool running = false;
    bool quit = false;
    std::thread thread;
};

// Never destroyed: a thread object still joinable at exit would end the process.
TimerQueue& g_tq = *new TimerQueue;

void timer_thread_body() {
    std::unique_lock<std::mutex> g(g_tq.mutex);
    while (!g_tq.quit) {
        if (g_tq.heap.empty()) {
            g_tq.cond.wait(g);
            continue;
        }
        HeapItem top = g_tq.heap.top();
        auto it = g_tq.timers.find(top.timer);
        if (it == g_tq.timers.end() || it->second.generation != top.generation) {
            g_tq.heap.pop();  // deleted or re-armed since it was queued
            continue;
        }
        auto now = Clock::now();
        if (top.deadline > now) {
            g_tq.cond.wait_until(g, top.deadline);
            continue;
        }
        g_tq.heap.pop();
        TimerEntry e = it->second;
        if (e.period_ms) {
            auto next = top.deadline + std::chrono::milliseconds(e.period_ms);
            if (next <= now) next = now + std::chrono::milliseconds(e.period_ms);  // fell behind
            g_tq.heap.push({next, top.timer, top.generation});
        } else {
            g_tq.timers.erase(it);
        }
        // The callback runs without the queue lock, so it may take other locks
        // (the timer list) that a deleting thread holds while calling into us.
        g.unlock();
        e.callback(top.timer, e.arg);
        g.lock();
    }
}

// Starts the timer thread unless it runs; false when it cannot start. Under g_tq.mutex.
bool start_thread() {
    if (g_tq.thread.joinable()) return true;
    try {
        g_tq.thread = std::thread(timer_thread_body);
    } catch (...) {
        return false;
    }
    return true;
}

}  // namespace

int os_timer_queue_init(void) {
    std::lock_guard<std::mutex> g(g_tq.mutex);
    if (g_tq.running) return 0;
    g_tq.quit = false;
    // The thread starts with the first timer (start_thread): most runs make none.
    g_tq.running = true;
    return 0;
}

void os_timer_queue_free(void) {
    std::thread t;
    {
        std::lock_guard<std::mutex> g(g_tq.mutex);
        if (!g_tq.running) return;
        g_tq.quit = true;
        g_tq.running = false;
        g_tq.timers.clear();
        while (!g_tq.heap.empty()) g_tq.heap.pop();
        t = std::move(g_tq.thread);
    }
    g_tq.cond.notify_all();
    if (t.joinable()) t.join();
}

uint64_t os_timer_create(uint32_t first_ms, uint32_t period_ms, OsTimerCallback callback, void* arg) {
    if (!callback) return 0;
    std::lock_guard<std::mutex> g(g_tq.mutex);
    if (!g_tq.running || !start_thread()) return 0;
    uint64_t id = g_tq.next_id++;
    try {
        g_tq.timers[id] = TimerEntry{period_ms, 0, callback, arg};
        g_tq.heap.push({Clock::now() + std::chrono::milliseconds(first_ms), id, 0});
    } catch (...) {
        g_tq.timers.erase(id);
        return 0;
    }
    g_tq.cond.notify_all();
    return id;
}

void os_timer_delete(uint64_t timer) {
    std::lock_guard<std::mutex> g(g_tq.mutex);
    g_tq.timers.erase(timer);
}

int os_timer_rearm(uint64_t timer, uint32_t first_ms, uint32_t period_ms) {
    std::lock_guard<std::mutex> g(g_tq.mutex);
    auto it = g_tq.timers.find(timer);
    if (it == g_tq.timers.end()) return 0;
    it->second.period_ms = period_ms;
    it->second.generation++;
    try {
        g_tq.heap.push({Clock::now() + std::chrono::milliseconds(first_ms), timer, it->second.generation});
    } catch (...) {
        return 0;
    }
    g_tq.cond.notify_all();
    return 1;
}
