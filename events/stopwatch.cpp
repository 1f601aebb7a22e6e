// Stopwatches, stopwatch timers and waiting (see stopwatch.h).
#include "events/stopwatch.h"
#include "core/number_conv.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "base/error_codes.h"
#include "core/memory.h"
#include "core/time_value.h"
#include "screen/backend.h"
#include "events/event_dispatch.h"
#include "runtime/errors.h"
#include "runtime/object_library.h"
#include "runtime/object_types.h"

// Measures time as an accumulated count plus, while running, the span since the last start, and
// keeps script-visible timers built on such stopwatches in one linked list. Timers are looked up
// by id, polled for having reached their elapse, or waited for. Waiting computes the milliseconds
// left and hands them to a loop that keeps handling events. Callbacks may run during that loop and
// change the list, so the code looks at the list again after a wait before it touches a timer.
ObjectHeader* g_stopwatch_timers = nullptr;

// ---- Stopwatch ------------------------------------------------------------------------

void time_stopwatch_start(Stopwatch* sw) {
    // Does not bank a span already running: calling this on a running stopwatch drops the time
    // since its last start.
    sw->stopped = 0;
    os_get_time(&sw->start);
}

void time_stopwatch_stop(Stopwatch* sw, int reset) {
    // Reset also clears a stopwatch that is already stopped, whereas a plain stop leaves its
    // frozen count alone.
    if (reset) {
        sw->accumulated = TimeValue{0, 0};
    } else if (!sw->stopped) {
        TimeValue now{};
        os_get_time(&now);
        // Adds before subtracting so the value stays above zero. With 2 s accumulated, start at
        // 100 s and now 103 s, it goes 2, 105, 5; subtracting first would pass through -98.
        time_add(&sw->accumulated, &now);
        time_sub(&sw->accumulated, &sw->start);
    } else {
        return;
    }
    sw->start = TimeValue{0, 0};
    sw->stopped = 1;
}

void time_stopwatch_restart(Stopwatch* sw) {
    sw->accumulated = TimeValue{0, 0};
    time_stopwatch_start(sw);
}

// Works on a copy, so reading does not disturb a running stopwatch.
int32_t time_elapsed_ms(const Stopwatch* sw) {
    TimeValue t = sw->accumulated;
    if (!sw->stopped) {
        TimeValue now{};
        os_get_time(&now);
        time_add(&t, &now);
        time_sub(&t, &sw->start);
    }
    // Parts of a millisecond are cut off: 5 s and 250999 microseconds give 5250. The sum is 64-bit
    // and then capped at 2147483647, about 24.8 days.
    const int64_t ms = int64_t(t.seconds) * 1000 + t.microseconds / 1000;
    return static_cast<int32_t>(std::min<int64_t>(ms, std::numeric_limits<int32_t>::max()));
}

namespace {

void set_accumulated_ms(Stopwatch* sw, int32_t ms) {
    // 1234 ms becomes 1 s and 234000 microseconds. ms must not be negative, as both parts are cast
    // to unsigned.
    sw->accumulated = TimeValue{uint32_t(ms / 1000), uint32_t(ms % 1000) * 1000u};
}

StopwatchTimer* as_stopwatch(ObjectHeader* h) { return reinterpret_cast<StopwatchTimer*>(h); }

int not_found(const ObjectId& id) {
    if (id.pointer) return ERR_FINDARRAY;
    set_error_arg_number(id.number);
    return ERR_FINDTIMER;
}

void unlink(StopwatchTimer* t) {
    for (ObjectHeader** at = &g_stopwatch_timers; *at; at = &(*at)->next)
        if (*at == &t->header) {
            *at = t->header.next;
            return;
        }
}

void free_timer(VMState* vm, StopwatchTimer* t) {
    objdata_free_all(vm, &t->header.user_data);
    sys_free(t);
}

// Time left until the timer's elapse, never below 0.
int64_t remaining_ms(const StopwatchTimer* t) {
    // Elapsed time is rounded down, so the rest is rounded up and a wait of this length does not
    // end too early.
    return std::max<int64_t>(0, int64_t(t->elapse) - time_elapsed_ms(&t->watch));
}

}  // namespace

// ---- Timer list -----------------------------------------------------------------------

int time_timer_find(const ObjectId& id, StopwatchTimer** out) {
    for (ObjectHeader* h = g_stopwatch_timers; h; h = h->next)
        if (object_id_equal(h->id, id)) {
            *out = as_stopwatch(h);
            return 0;
        }
    *out = nullptr;
    return not_found(id);
}

int time_timer_elapse(const ObjectId& id, int32_t* out) {
    StopwatchTimer* t = nullptr;
    // On failure *out keeps the caller's value.
    if (int e = time_timer_find(id, &t)) return e;
    *out = t->elapse;
    return 0;
}

void time_free_all(VMState* vm) {
    while (g_stopwatch_timers) {
        StopwatchTimer* t = as_stopwatch(g_stopwatch_timers);
        // The head moves on before the node is freed, because next lives inside it.
        g_stopwatch_timers = t->header.next;
        free_timer(vm, t);
    }
}

int time_wait_ms(VMState* vm, int64_t ms) {
    if (ms <= 0) return 0;
    // A display adapter has its own way of waiting.
    if (display_adapter_active()) {
        while (ms > 0) {
            // wait_with_events takes 32 bits, so long waits are split: 3000000000 ms runs as
            // 1073741824 twice and then 852516352.
            const int32_t part = static_cast<int32_t>(std::min<int64_t>(ms, 1 << 30));
            if (int e = wait_with_events(vm, part)) return e;
            ms -= part;
        }
        return 0;
    }
    // Windows stay answered and a quit request ends the wait (ERR_USERABORT).
    TimeValue start{};
    os_get_time(&start);
    // The deadline is fixed once in microseconds, so time spent in event handling does not
    // lengthen the wait.
    const uint64_t end = uint64_t(start.seconds) * 1000000 + start.microseconds + uint64_t(ms) * 1000;
    for (;;) {
        int error = 0;
        // Pumped before the clock is read, so even the shortest wait handles events once.
        if (pump_events(vm, PUMP_LINE_HOOK | PUMP_WAITING, &error)) return error;
        TimeValue now{};
        os_get_time(&now);
        const uint64_t t = uint64_t(now.seconds) * 1000000 + now.microseconds;
        if (t >= end) return 0;
        // Rounded up, so 1 microsecond left sleeps 1 ms instead of spinning on 0; capped at 10 ms
        // so events are served in between. 2500 microseconds sleep 3 ms, 50000 sleep 10.
        os_sleep(static_cast<uint32_t>(std::min<uint64_t>((end - t + 999) / 1000, 10)));
    }
}

// ---- Commands ---------------------------------------------------------------------------

// ---- Timer commands -------------------------------------------------------------------

int time_timer_start(const ObjectId& id, int automatic, int32_t elapse, StopwatchTimer** out) {
    *out = nullptr;
    if (!automatic) {
        StopwatchTimer* old = nullptr;
        // A timer that exists already starts again from 0 and keeps its elapse.
        if (time_timer_find(id, &old) == 0) {
            time_stopwatch_restart(&old->watch);
            return 0;
        }
        // An automatic id names the address of an existing timer, so an unknown one cannot be
        // created on request.
        if (id.pointer) return not_found(id);
    }
    void* block = nullptr;
    if (int e = sys_alloc_checked(sizeof(StopwatchTimer), 1, &block)) return e;
    StopwatchTimer* t = static_cast<StopwatchTimer*>(block);
    t->header.type = OBJTYPE_TIMER;
    // The append below does not set next, so it relies on the block arriving zeroed.
    t->header.id = automatic ? ObjectId{0, t} : id;
    t->elapse = elapse;
    time_stopwatch_restart(&t->watch);
    ObjectHeader** at = &g_stopwatch_timers;
    while (*at) at = &(*at)->next;
    *at = &t->header;
    *out = t;
    return 0;
}

void time_timer_stop(VMState* vm, StopwatchTimer* t) {
    unlink(t);
    free_timer(vm, t);
}

// Setting the count and then starting drops the span that was running, so the timer goes on from
// exactly ms.
void time_timer_reset(StopwatchTimer* t, int32_t ms) {
    set_accumulated_ms(&t->watch, ms);
    time_stopwatch_start(&t->watch);
}

int time_timer_elapsed(StopwatchTimer* t, int reset) {
    const bool elapsed = t->elapse > 0 && !t->watch.stopped && time_elapsed_ms(&t->watch) >= t->elapse;
    // Restarts from 0 and drops any overshoot: with elapse 1000, a poll at 1300 makes the next one
    // due 1000 ms from now, not 700.
    if (elapsed && reset) time_stopwatch_restart(&t->watch);
    return elapsed ? 1 : 0;
}

int time_wait_timer(VMState* vm, StopwatchTimer* t, int32_t elapse, int reset) {
    if (elapse < 0) elapse = t->elapse;
    if (elapse < 0 || t->watch.stopped) return ERR_WRONGUSAGE;
    // With elapse 5000 and 1200 counted, 3800 ms are left. Zero or less means the time is already
    // reached and no wait is made.
    const int64_t left = int64_t(elapse) - time_elapsed_ms(&t->watch);
    if (left > 0)
        if (int e = time_wait_ms(vm, left)) return e;
    // The wait ran the event loop: a callback may have stopped the timer meanwhile.
    StopwatchTimer* still = nullptr;
    // t may have been freed, so its address is compared with the listed nodes before anything is
    // read through it.
    for (ObjectHeader* h = g_stopwatch_timers; h; h = h->next)
        if (h == &t->header) still = t;
    if (still && reset) time_stopwatch_restart(&still->watch);
    return 0;
}

namespace {

// A stopped timer does not advance and could hold up a wait forever; one without an elapse has
// nothing to reach.
bool waits_for(const StopwatchTimer* t) { return t->elapse > 0 && !t->watch.stopped; }

}  // namespace

int time_wait_timers(VMState* vm, const ObjectId* ids, int count, int reset, std::vector<ObjectId>* elapsed) {
    // Clears marks left by an earlier call, which would otherwise add timers nobody asked for.
    for (ObjectHeader* h = g_stopwatch_timers; h; h = h->next) as_stopwatch(h)->wait_mark = 0;
    for (int i = 0; i < count; ++i) {
        StopwatchTimer* t = nullptr;
        if (int e = time_timer_find(ids[i], &t)) return e;
        // Listed timers that are stopped or have no elapse are passed over without an error. An id
        // given twice just sets the mark again.
        if (waits_for(t)) t->wait_mark = 1;
    }
    if (count == 0)
        for (ObjectHeader* h = g_stopwatch_timers; h; h = h->next)
            if (waits_for(as_stopwatch(h))) as_stopwatch(h)->wait_mark = 1;
    // -1 means no marked timer yet, as 0 is a real result for one already due. Timers with 300 and
    // 120 ms left give a wait of 120; with none marked the wait is skipped.
    int64_t wait = -1;
    for (ObjectHeader* h = g_stopwatch_timers; h; h = h->next)
        if (as_stopwatch(h)->wait_mark) {
            const int64_t left = remaining_ms(as_stopwatch(h));
            wait = wait < 0 ? left : std::min(wait, left);
        }
    if (wait > 0)
        if (int e = time_wait_ms(vm, wait)) return e;
    // Walks the list afresh, since callbacks may have removed timers during the wait. Others that
    // came due meanwhile are reported too, not just the one that set the wait.
    for (ObjectHeader* h = g_stopwatch_timers; h; h = h->next) {
        StopwatchTimer* t = as_stopwatch(h);
        if (!t->wait_mark || time_elapsed_ms(&t->watch) < t->elapse) continue;
        elapsed->push_back(t->header.id);
        if (reset) time_stopwatch_restart(&t->watch);
    }
    return 0;
}
