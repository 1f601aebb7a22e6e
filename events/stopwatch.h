// Stopwatches and the "time" library's stopwatch timers (object type TIMER). A
// stopwatch measures elapsed milliseconds and can be paused and reset; the sound code
// measures playing time with one too. Timers are polled: they fire no events (interval
// and timeout events belong to the event library's script timers).
//
// The timer list is singly linked, new timers appended at the end.
//
// Threads: script thread only; the list has no lock.
#pragma once

#include <cstdint>

#include "core/object_id.h"
#include "platform/os.h"
#include "runtime/object_registry.h"

struct VMState;

struct Stopwatch {
    TimeValue start;        // the last start or resume
    TimeValue accumulated;  // counted before the last start (the frozen value while stopped)
    int32_t stopped;
};

struct StopwatchTimer {
    ObjectHeader header;  // type OBJTYPE_TIMER, id, user data, next
    Stopwatch watch;
    int32_t elapse;       // milliseconds, 0 none
    int32_t wait_mark;    // set by WaitTimer for the timers it waits for
};

// Wait units (Wait's second argument).
enum : int32_t { TIME_UNIT_SECONDS = 0, TIME_UNIT_MILLISECONDS = 1, TIME_UNIT_TICKS = 2 };

// Running from now, accumulated kept.
void time_stopwatch_start(Stopwatch* sw);
// With reset the count becomes 0; without, a running stopwatch adds what it ran. Then stopped.
void time_stopwatch_stop(Stopwatch* sw, int reset);
// Count 0, running from now.
void time_stopwatch_restart(Stopwatch* sw);
int32_t time_elapsed_ms(const Stopwatch* sw);

// The head of the timer list (registered with the object registry).
extern ObjectHeader* g_stopwatch_timers;

// 0, or ERR_FINDARRAY (id with a pointer) / ERR_FINDTIMER (number recorded).
int time_timer_find(const ObjectId& id, StopwatchTimer** out);
// The timer's elapse in *out, or the not-found error.
int time_timer_elapse(const ObjectId& id, int32_t* out);
// Shut-down: every timer with its user data.
void time_free_all(VMState* vm);

// Waits ms milliseconds (nothing for 0 or less) while windows and events are handled: 0,
// or the error that stopped the wait (ERR_USERABORT for a quit request).
int time_wait_ms(VMState* vm, int64_t ms);

// The script commands (rows of the "time" library).
int cmd_wait(VMState* vm);
int cmd_sleep(VMState* vm);
int cmd_get_timer(VMState* vm);
int cmd_pause_timer(VMState* vm);
int cmd_resume_timer(VMState* vm);
int cmd_start_timer(VMState* vm);
int cmd_stop_timer(VMState* vm);
int cmd_wait_timer(VMState* vm);
int cmd_reset_timer(VMState* vm);
int cmd_timer_elapsed(VMState* vm);
int cmd_set_timer_elapse(VMState* vm);

// An optional truth argument: absent or Nil gives def; nil, 0 and "" are false.
int time_opt_truth(VMState* vm, int index, int def);
// An optional number argument cut to an integer: absent or Nil gives def.
int32_t time_opt_int(VMState* vm, int index, int32_t def);
