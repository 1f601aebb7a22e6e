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
#include <vector>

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

// The timer commands' work. time_timer_start: starts the timer id (automatic: a new
// timer named by its own address); an existing one starts again from 0 and keeps its
// elapse (*out null). 0, the not-found error of an unknown automatic id, or ERR_MEM.
int time_timer_start(const ObjectId& id, int automatic, int32_t elapse, StopwatchTimer** out);
// Unlinks and frees a timer with its user data.
void time_timer_stop(VMState* vm, StopwatchTimer* t);
// Sets the elapsed time to ms and lets the stopwatch run.
void time_timer_reset(StopwatchTimer* t, int32_t ms);
// 1 when a running timer with an elapse reached it (restarted when reset), else 0.
int time_timer_elapsed(StopwatchTimer* t, int reset);
// Waits until the timer reaches elapse (its own elapse when negative), restarting it
// afterwards when reset and the timer still exists. 0, ERR_WRONGUSAGE (no elapse or a
// stopped timer) or the error that stopped the wait.
int time_wait_timer(VMState* vm, StopwatchTimer* t, int32_t elapse, int reset);
// Waits until the first of the listed timers (every running timer with an elapse when
// count is 0) reaches its elapse; *elapsed gets the ids of the waited-for timers that
// reached it, in list order (each restarted when reset). 0, the not-found error of an
// unknown id, or the error that stopped the wait.
int time_wait_timers(VMState* vm, const ObjectId* ids, int count, int reset, std::vector<ObjectId>* elapsed);
