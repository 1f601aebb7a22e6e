// Stopwatches, stopwatch timers and the waiting commands (see stopwatch.h).
#include "events/stopwatch.h"
#include "core/number_conv.h"

#include <algorithm>
#include <limits>

#include "base/error_codes.h"
#include "core/memory.h"
#include "core/time_value.h"
#include "screen/backend.h"
#include "events/event_dispatch.h"
#include "runtime/errors.h"
#include "runtime/handler_helpers.h"
#include "runtime/object_library.h"
#include "runtime/object_types.h"
#include "vm/vm_api.h"
#include "vm/vm_aux.h"
#include "vm/vm_value.h"

ObjectHeader* g_stopwatch_timers = nullptr;

// ---- Stopwatch ------------------------------------------------------------------------

void time_stopwatch_start(Stopwatch* sw) {
    sw->stopped = 0;
    os_get_time(&sw->start);
}

void time_stopwatch_stop(Stopwatch* sw, int reset) {
    if (reset) {
        sw->accumulated = TimeValue{0, 0};
    } else if (!sw->stopped) {
        TimeValue now{};
        os_get_time(&now);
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

int32_t time_elapsed_ms(const Stopwatch* sw) {
    TimeValue t = sw->accumulated;
    if (!sw->stopped) {
        TimeValue now{};
        os_get_time(&now);
        time_add(&t, &now);
        time_sub(&t, &sw->start);
    }
    const int64_t ms = int64_t(t.seconds) * 1000 + t.microseconds / 1000;
    return static_cast<int32_t>(std::min<int64_t>(ms, std::numeric_limits<int32_t>::max()));
}

namespace {

void set_accumulated_ms(Stopwatch* sw, int32_t ms) {
    sw->accumulated = TimeValue{uint32_t(ms / 1000), uint32_t(ms % 1000) * 1000u};
}

StopwatchTimer* as_timer(ObjectHeader* h) { return reinterpret_cast<StopwatchTimer*>(h); }

int not_found(const ObjectId& id) {
    if (id.pointer) return ERR_FINDARRAY;
    set_error_arg_number(id.number);
    return ERR_FINDTIMER;
}

// A timer argument: 0 or the not-found error.
int timer_arg(VMState* vm, int index, StopwatchTimer** out) {
    ObjectId id{};
    get_object_id_arg(&id, vm, index);
    return time_timer_find(id, out);
}

// A count of milliseconds that may not be negative: 0 or ERR_WRONGUSAGE.
int ms_arg(VMState* vm, int index, int32_t def, int32_t* out) {
    *out = def;
    if (vm_get_top(vm) < index || vm_is_nil(vm, index)) return 0;
    const int32_t ms = num_to_i32(vm_check_number(vm, index));
    if (ms < 0) return ERR_WRONGUSAGE;
    *out = ms;
    return 0;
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
    return std::max<int64_t>(0, int64_t(t->elapse) - time_elapsed_ms(&t->watch));
}

}  // namespace

int time_opt_truth(VMState* vm, int index, int def) {
    switch (vm_type(vm, index)) {
        case VT_NONE:
        case VT_NIL: return def;
        case VT_NUMBER: return vm_to_number(vm, index) != 0 ? 1 : 0;
        case VT_STRING: return vm_string_length(vm, index) != 0 ? 1 : 0;
        default: return vm_to_boolean(vm, index) ? 1 : 0;
    }
}

int32_t time_opt_int(VMState* vm, int index, int32_t def) {
    if (vm_is_none(vm, index) || vm_is_nil(vm, index)) return def;
    return num_to_i32(vm_check_number(vm, index));
}

// ---- Timer list -----------------------------------------------------------------------

int time_timer_find(const ObjectId& id, StopwatchTimer** out) {
    for (ObjectHeader* h = g_stopwatch_timers; h; h = h->next)
        if (object_id_equal(h->id, id)) {
            *out = as_timer(h);
            return 0;
        }
    *out = nullptr;
    return not_found(id);
}

int time_timer_elapse(const ObjectId& id, int32_t* out) {
    StopwatchTimer* t = nullptr;
    if (int e = time_timer_find(id, &t)) return e;
    *out = t->elapse;
    return 0;
}

void time_free_all(VMState* vm) {
    while (g_stopwatch_timers) {
        StopwatchTimer* t = as_timer(g_stopwatch_timers);
        g_stopwatch_timers = t->header.next;
        free_timer(vm, t);
    }
}

int time_wait_ms(VMState* vm, int64_t ms) {
    if (ms <= 0) return 0;
    // A display adapter has its own way of waiting.
    if (display_adapter_active()) {
        while (ms > 0) {
            const int32_t part = static_cast<int32_t>(std::min<int64_t>(ms, 1 << 30));
            if (int e = wait_with_events(vm, part)) return e;
            ms -= part;
        }
        return 0;
    }
    // Windows stay answered and a quit request ends the wait (ERR_USERABORT).
    TimeValue start{};
    os_get_time(&start);
    const uint64_t end = uint64_t(start.seconds) * 1000000 + start.microseconds + uint64_t(ms) * 1000;
    for (;;) {
        int error = 0;
        if (pump_events(vm, PUMP_LINE_HOOK | PUMP_WAITING, &error)) return error;
        TimeValue now{};
        os_get_time(&now);
        const uint64_t t = uint64_t(now.seconds) * 1000000 + now.microseconds;
        if (t >= end) return 0;
        os_sleep(static_cast<uint32_t>(std::min<uint64_t>((end - t + 999) / 1000, 10)));
    }
}

// ---- Commands ---------------------------------------------------------------------------

int cmd_wait(VMState* vm) {
    check_arg_count(vm, 1, 2, 0, 0);
    const double n = vm_check_number(vm, 1);
    const int32_t unit = time_opt_int(vm, 2, TIME_UNIT_TICKS);
    int64_t count = static_cast<int64_t>(num_clamp(n, -1.0, 9.0e15));
    if (count <= 0) return 0;
    if (unit == TIME_UNIT_TICKS)
        count *= 20;  // a tick is 1/50 second
    else if (unit == TIME_UNIT_SECONDS)
        count *= 1000;
    return time_wait_ms(vm, count);
}

int cmd_sleep(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    const double ms = vm_check_number(vm, 1);
    return time_wait_ms(vm, static_cast<int64_t>(num_clamp(ms, -1.0, 9.0e15)));
}

int cmd_get_timer(VMState* vm) {
    check_arg_count(vm, 1, 2, 0, 0);
    StopwatchTimer* t = nullptr;
    if (int e = timer_arg(vm, 1, &t)) return e;
    vm_push_number(vm, time_elapsed_ms(&t->watch));
    return 1;
}

int cmd_pause_timer(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    StopwatchTimer* t = nullptr;
    if (int e = timer_arg(vm, 1, &t)) return e;
    time_stopwatch_stop(&t->watch, 0);
    return 0;
}

int cmd_resume_timer(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    StopwatchTimer* t = nullptr;
    if (int e = timer_arg(vm, 1, &t)) return e;
    if (t->watch.stopped) time_stopwatch_start(&t->watch);
    return 0;
}

int cmd_start_timer(VMState* vm) {
    check_arg_count(vm, 1, 2, 0, 0);
    int32_t elapse = 0;
    if (int e = ms_arg(vm, 2, 0, &elapse)) return e;
    ObjectId id{};
    bool automatic = false;
    if (vm_is_nil(vm, 1)) {
        automatic = true;
    } else {
        get_object_id_arg(&id, vm, 1);
        StopwatchTimer* old = nullptr;
        // A timer that exists already starts again from 0 and keeps its elapse.
        if (time_timer_find(id, &old) == 0) {
            time_stopwatch_restart(&old->watch);
            return 0;
        }
        if (id.pointer) return not_found(id);
    }
    void* block = nullptr;
    if (int e = sys_alloc_checked(sizeof(StopwatchTimer), 1, &block)) return e;
    StopwatchTimer* t = static_cast<StopwatchTimer*>(block);
    t->header.type = OBJTYPE_TIMER;
    t->header.id = automatic ? ObjectId{0, t} : id;
    t->elapse = elapse;
    time_stopwatch_restart(&t->watch);
    ObjectHeader** at = &g_stopwatch_timers;
    while (*at) at = &(*at)->next;
    *at = &t->header;
    if (!automatic) return 0;
    vm_push_pointer(vm, t);
    return 1;
}

int cmd_stop_timer(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    StopwatchTimer* t = nullptr;
    if (int e = timer_arg(vm, 1, &t)) return e;
    unlink(t);
    free_timer(vm, t);
    return 0;
}

int cmd_reset_timer(VMState* vm) {
    check_arg_count(vm, 1, 2, 0, 0);
    StopwatchTimer* t = nullptr;
    if (int e = timer_arg(vm, 1, &t)) return e;
    int32_t ms = 0;
    if (int e = ms_arg(vm, 2, 0, &ms)) return e;
    set_accumulated_ms(&t->watch, ms);
    time_stopwatch_start(&t->watch);
    return 0;
}

int cmd_set_timer_elapse(VMState* vm) {
    check_arg_count(vm, 2, 3, 0, 0);
    StopwatchTimer* t = nullptr;
    if (int e = timer_arg(vm, 1, &t)) return e;
    int32_t ms = 0;
    if (int e = ms_arg(vm, 2, 0, &ms)) return e;
    const int reset = time_opt_truth(vm, 3, 1);
    t->elapse = ms;
    if (reset) time_stopwatch_restart(&t->watch);
    return 0;
}

int cmd_timer_elapsed(VMState* vm) {
    check_arg_count(vm, 1, 2, 0, 0);
    StopwatchTimer* t = nullptr;
    if (int e = timer_arg(vm, 1, &t)) return e;
    const int reset = time_opt_truth(vm, 2, 1);
    const bool elapsed = t->elapse > 0 && !t->watch.stopped && time_elapsed_ms(&t->watch) >= t->elapse;
    if (elapsed && reset) time_stopwatch_restart(&t->watch);
    vm_push_number(vm, elapsed ? 1 : 0);
    return 1;
}

namespace {

// WaitTimer (id[, elapse[, reset]]).
int wait_one_timer(VMState* vm) {
    check_arg_count(vm, 1, 3, 0, 0);
    StopwatchTimer* t = nullptr;
    if (int e = timer_arg(vm, 1, &t)) return e;
    int32_t elapse = time_opt_int(vm, 2, -1);
    const int reset = time_opt_truth(vm, 3, 1);
    if (elapse < 0) elapse = t->elapse;
    if (elapse < 0 || t->watch.stopped) return ERR_WRONGUSAGE;
    const int64_t left = int64_t(elapse) - time_elapsed_ms(&t->watch);
    if (left > 0)
        if (int e = time_wait_ms(vm, left)) return e;
    // The wait ran the event loop: a callback may have stopped the timer meanwhile.
    StopwatchTimer* still = nullptr;
    for (ObjectHeader* h = g_stopwatch_timers; h; h = h->next)
        if (h == &t->header) still = t;
    if (still && reset) time_stopwatch_restart(&still->watch);
    return 0;
}

bool waits_for(const StopwatchTimer* t) { return t->elapse > 0 && !t->watch.stopped; }

// WaitTimer ([timers[, reset]]).
int wait_timer_table(VMState* vm) {
    check_arg_count(vm, 0, 2, 0, 0);
    const bool listed = vm_get_top(vm) >= 1 && !vm_is_nil(vm, 1);
    if (listed) vm_check_table(vm, 1);
    const int reset = time_opt_truth(vm, 2, 1);
    for (ObjectHeader* h = g_stopwatch_timers; h; h = h->next) as_timer(h)->wait_mark = 0;
    int count = 0;
    if (listed) {
        for (int i = 0;; ++i) {
            vm_raw_get_index(vm, 1, i);
            if (vm_is_nil(vm, -1)) {
                vm_pop(vm, 1);
                break;
            }
            ObjectId id{};
            get_object_id_arg(&id, vm, vm_get_top(vm));
            vm_pop(vm, 1);
            StopwatchTimer* t = nullptr;
            if (int e = time_timer_find(id, &t)) return e;
            if (waits_for(t)) t->wait_mark = 1;
            ++count;
        }
    }
    if (count == 0)
        for (ObjectHeader* h = g_stopwatch_timers; h; h = h->next)
            if (waits_for(as_timer(h))) as_timer(h)->wait_mark = 1;
    int64_t wait = -1;
    for (ObjectHeader* h = g_stopwatch_timers; h; h = h->next)
        if (as_timer(h)->wait_mark) {
            const int64_t left = remaining_ms(as_timer(h));
            wait = wait < 0 ? left : std::min(wait, left);
        }
    if (wait > 0)
        if (int e = time_wait_ms(vm, wait)) return e;
    vm_new_table(vm);
    const int result = vm_get_top(vm);
    int index = 0;
    for (ObjectHeader* h = g_stopwatch_timers; h; h = h->next) {
        StopwatchTimer* t = as_timer(h);
        if (!t->wait_mark || time_elapsed_ms(&t->watch) < t->elapse) continue;
        push_object_id(vm, t->header.id);
        vm_raw_set_index(vm, result, index++);
        if (reset) time_stopwatch_restart(&t->watch);
    }
    return 1;
}

}  // namespace

int cmd_wait_timer(VMState* vm) {
    const int first = vm_type(vm, 1);
    if (first == VT_NUMBER || first == VT_POINTER) return wait_one_timer(vm);
    return wait_timer_table(vm);
}
