// The stopwatch and waiting commands of the "time" library: they read the arguments,
// call the timer routines of stopwatch.h and push the results.
#include <vector>

#include "base/error_codes.h"
#include "core/number_conv.h"
#include "events/stopwatch.h"
#include "events/time_lib.h"
#include "runtime/handler_helpers.h"
#include "vm/vm_api.h"
#include "vm/vm_aux.h"
#include "vm/vm_value.h"

namespace {

// A timer argument: 0 or the not-found error.
int timer_arg(VMState* vm, int index, StopwatchTimer** out) {
    ObjectId id{};
    get_object_id_arg(&id, vm, index);
    // The lookup's code is passed up, and the commands return it as their own result, so *out may
    // be used only after a 0.
    return time_timer_find(id, out);
}

// A count of milliseconds that may not be negative: 0 or ERR_WRONGUSAGE.
int ms_arg(VMState* vm, int index, int32_t def, int32_t* out) {
    *out = def;
    // An absent or Nil argument keeps the default that was stored in *out beforehand.
    if (vm_get_top(vm) < index || vm_is_nil(vm, index)) return 0;
    const int32_t ms = vm_check_int32(vm, index);
    // For -5 the caller gets the error while *out still holds the default.
    if (ms < 0) return ERR_WRONGUSAGE;
    *out = ms;
    return 0;
}

}  // namespace

int time_opt_truth(VMState* vm, int index, int def) {
    switch (vm_type(vm, index)) {
        case VT_NONE:
        case VT_NIL: return def;
        // Numbers and strings get their own tests, so that 0 and an empty string count as false
        // whatever vm_to_boolean would make of them.
        case VT_NUMBER: return vm_to_number(vm, index) != 0 ? 1 : 0;
        // The length decides, not the content: the string "0" is true.
        case VT_STRING: return vm_string_length(vm, index) != 0 ? 1 : 0;
        default: return vm_to_boolean(vm, index) ? 1 : 0;
    }
}

int32_t time_opt_int(VMState* vm, int index, int32_t def) {
    if (vm_is_none(vm, index) || vm_is_nil(vm, index)) return def;
    return vm_check_int32(vm, index);
}


int cmd_wait(VMState* vm) {
    check_arg_count(vm, 1, 2, 0, 0);
    const double n = vm_check_number(vm, 1);
    const int32_t unit = time_opt_int(vm, 2, TIME_UNIT_TICKS);
    // The clamp comes before the cast because casting a double outside the int64 range is
    // undefined. The upper bound also leaves room for the factor below: 9.0e15 seconds times 1000
    // is 9.0e18, still under the int64 limit of about 9.22e18. The cast drops fractions, so 0.9
    // becomes 0.
    int64_t count = static_cast<int64_t>(num_clamp(n, -1.0, 9.0e15));
    if (count <= 0) return 0;
    // The count becomes milliseconds: 50 ticks give 1000, 3 seconds give 3000. Any other unit is
    // taken as milliseconds already.
    if (unit == TIME_UNIT_TICKS)
        count *= 20;  // a tick is 1/50 second
    else if (unit == TIME_UNIT_SECONDS)
        count *= 1000;
    return time_wait_ms(vm, count);
}

int cmd_sleep(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    const double ms = vm_check_number(vm, 1);
    // The clamp keeps the cast in range as in cmd_wait, but there is no early return here: -5
    // reaches time_wait_ms as -1.
    return time_wait_ms(vm, static_cast<int64_t>(num_clamp(ms, -1.0, 9.0e15)));
}

int cmd_get_timer(VMState* vm) {
    check_arg_count(vm, 1, 2, 0, 0);
    StopwatchTimer* t = nullptr;
    if (int e = timer_arg(vm, 1, &t)) return e;
    vm_push_number(vm, time_elapsed_ms(&t->watch));
    // A command returns the number of results it pushed, or the error code of a step that failed.
    return 1;
}

int cmd_pause_timer(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    StopwatchTimer* t = nullptr;
    if (int e = timer_arg(vm, 1, &t)) return e;
    // This halts the watch inside the timer and leaves the timer itself in place, so
    // cmd_resume_timer can find it by the same id.
    time_stopwatch_stop(&t->watch, 0);
    return 0;
}

int cmd_resume_timer(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    StopwatchTimer* t = nullptr;
    if (int e = timer_arg(vm, 1, &t)) return e;
    // A watch that is still running is left alone, so resuming twice does no harm to the measured
    // time.
    if (t->watch.stopped) time_stopwatch_start(&t->watch);
    return 0;
}

int cmd_start_timer(VMState* vm) {
    check_arg_count(vm, 1, 2, 0, 0);
    int32_t elapse = 0;
    // The time is checked before time_timer_start is called, so a negative value fails without a
    // timer being started.
    if (int e = ms_arg(vm, 2, 0, &elapse)) return e;
    ObjectId id{};
    // Nil as the id asks for an automatic one; id then stays zeroed and the new timer's pointer
    // serves as the id.
    const bool automatic = vm_is_nil(vm, 1);
    if (!automatic) get_object_id_arg(&id, vm, 1);
    StopwatchTimer* t = nullptr;
    if (int e = time_timer_start(id, automatic, elapse, &t)) return e;
    if (!automatic) return 0;
    // The script passes this pointer back as the timer's id; cmd_wait_timer accepts a pointer as
    // well as a number for that reason.
    vm_push_pointer(vm, t);
    return 1;
}

int cmd_stop_timer(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    StopwatchTimer* t = nullptr;
    if (int e = timer_arg(vm, 1, &t)) return e;
    time_timer_stop(vm, t);
    return 0;
}

int cmd_reset_timer(VMState* vm) {
    check_arg_count(vm, 1, 2, 0, 0);
    StopwatchTimer* t = nullptr;
    if (int e = timer_arg(vm, 1, &t)) return e;
    int32_t ms = 0;
    // The time is checked before the reset, so a negative value leaves the timer as it was.
    if (int e = ms_arg(vm, 2, 0, &ms)) return e;
    time_timer_reset(t, ms);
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
    // The watch restarts unless the third argument is false. With false it keeps the time it has
    // run so far, next to the new elapse value.
    if (reset) time_stopwatch_restart(&t->watch);
    return 0;
}

int cmd_timer_elapsed(VMState* vm) {
    check_arg_count(vm, 1, 2, 0, 0);
    StopwatchTimer* t = nullptr;
    if (int e = timer_arg(vm, 1, &t)) return e;
    // Absent or Nil means reset; a script must pass a false value to leave the timer running on.
    const int reset = time_opt_truth(vm, 2, 1);
    vm_push_number(vm, time_timer_elapsed(t, reset));
    return 1;
}

namespace {

// WaitTimer (id[, elapse[, reset]]).
int wait_one_timer(VMState* vm) {
    check_arg_count(vm, 1, 3, 0, 0);
    StopwatchTimer* t = nullptr;
    if (int e = timer_arg(vm, 1, &t)) return e;
    // Here -1 stands for an elapse that was not given, which keeps it apart from a given 0.
    const int32_t elapse = time_opt_int(vm, 2, -1);
    const int reset = time_opt_truth(vm, 3, 1);
    return time_wait_timer(vm, t, elapse, reset);
}

// WaitTimer ([timers[, reset]]).
int wait_timer_table(VMState* vm) {
    check_arg_count(vm, 0, 2, 0, 0);
    // With no first argument or Nil, ids stays empty, and time_wait_timers sees the same as for an
    // empty table.
    const bool listed = vm_get_top(vm) >= 1 && !vm_is_nil(vm, 1);
    if (listed) vm_check_table(vm, 1);
    const int reset = time_opt_truth(vm, 2, 1);
    std::vector<ObjectId> ids;
    if (listed) {
        // The list is read from index 0 up to the first nil, so a gap ends it: with items at 0, 1
        // and 3, the one at 3 is not read.
        for (int i = 0;; ++i) {
            vm_raw_get_index(vm, 1, i);
            if (vm_is_nil(vm, -1)) {
                vm_pop(vm, 1);
                break;
            }
            ObjectId id{};
            // The item was just pushed, so the stack top is its absolute index. The pop after it
            // keeps the stack level from round to round.
            get_object_id_arg(&id, vm, vm_get_top(vm));
            vm_pop(vm, 1);
            ids.push_back(id);
        }
    }
    std::vector<ObjectId> elapsed;
    if (int e = time_wait_timers(vm, ids.data(), static_cast<int>(ids.size()), reset, &elapsed)) return e;
    vm_new_table(vm);
    // The table's absolute index is kept because each pushed id moves the top of the stack.
    const int result = vm_get_top(vm);
    int index = 0;
    for (const ObjectId& id : elapsed) {
        push_object_id(vm, id);
        vm_raw_set_index(vm, result, index++);
    }
    return 1;
}

}  // namespace

int cmd_wait_timer(VMState* vm) {
    const int first = vm_type(vm, 1);
    // The type of the first argument picks the form. Anything but a number or a pointer goes to
    // the table form, where vm_check_table deals with values that are neither a table nor Nil.
    if (first == VT_NUMBER || first == VT_POINTER) return wait_one_timer(vm);
    return wait_timer_table(vm);
}
