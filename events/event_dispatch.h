// Dispatch and waiting: the pump that keeps windows answered while a script runs, the
// delivery of pending event records to the script's callbacks (with the message table
// each callback receives), and the waiting commands WaitEvent, CheckEvent and
// CheckEvents. The pump, the waits and the loops are in event_dispatch.cpp; the message
// tables, the callback calls and the waiting commands' result tables in
// event_delivery_args.cpp, the commands' handlers in event_wait_lib.cpp.
//
// Invariants kept here:
// - a record is marked in delivery while its callback runs, so callbacks may purge the
//   pending list, replace handlers or free displays without freeing it under us;
// - WaitEvent does not nest: a callback that calls it gets ERR_WRONGUSAGE;
// - once the quit flag is set, the next pump, collection or delivery ends the run with
//   ERR_USERABORT.
//
// Threads: script thread only, except wake_event_wait and request_quit, which any
// thread may call.
#pragma once

#include <cstdint>

#include "core/object_id.h"

struct EventRecord;
struct VMState;

// Pump flags.
enum : int {
    PUMP_LINE_HOOK = 1,   // the line hook and most waits: event-loop hooks and the sweep run too
    PUMP_WAITING = 2,     // waiting commands
    PUMP_CHECK = 4,       // CheckEvent and CheckEvents
    PUMP_EVENT_LOOP = 8,  // the event loop's own pass (adapter only)
};

// One pump pass: 1 when the caller must stop (out_error holds the error, 0 for a plain
// stop), else 0.
int pump_events(VMState* vm, int flags, int* out_error);
// The line hook's pump: nothing while the line hook is disabled (DisableLineHook).
int hook_pump_events(VMState* vm, int* out_error);
// Blocks until something happens (an input event, a wake, a timer): 0 or an error.
int wait_events(VMState* vm, int flags);
// Ends a blocked wait from any thread.
void wake_event_wait();
// Sets the quit flag and posts the quit raw event: the result of posting.
int request_quit();
int quit_requested();
void set_quit_requested(int on);

// Takes the first pending record not in delivery and delivers it (callback mode with
// copy null, result mode with a copy, which receives the record). 0, an error, or -1
// for a label jump (the VM then runs the label as a gosub).
int dispatch_pending_event(VMState* vm, EventRecord* copy);
// The collect-dispatch(-wait) loop of WaitEvent (mode 0), CheckEvent (1), CheckEvents (2).
int run_event_loop(VMState* vm, int mode);
// What the waiting commands run: WaitEvent (ERR_WRONGUSAGE when one is running already),
// CheckEvent and CheckEvents (an adapter's pump first; nothing while plugins disabled
// checks). The result count of the command, or an error.
int wait_event_run(VMState* vm);
int check_event_run(VMState* vm);
int check_events_run(VMState* vm);

// ---- The script side (event_delivery_args.cpp) ----

// Builds the message table and calls the record's callback: 0 or an error.
int deliver_event(VMState* vm, EventRecord* record, int callback_mode, int stamp_at_delivery);
// One dispatch step of a waiting command: results pushed (0 or 1), -1 or an error.
int check_event_step(VMState* vm, int mode);

// The commands (event_wait_lib.cpp).
int cmd_wait_event(VMState* vm);
int cmd_check_event(VMState* vm);
int cmd_check_events(VMState* vm);

// 1 while the event library shuts down (adapter firings are ignored then).
int events_shutting_down();
void events_set_shutting_down(int on);
// Whether a plugin's switch refuses the modal waits.
int events_modal_forbidden();
// The seconds clock when the event library started; message timestamps count from it.
void events_set_start_time(double seconds);
double events_start_time();
// Restarts the raw-event sweep clock (library init).
void events_restart_sweep_clock();
// Serves the pumping, waiting and timer-adapter slots of the plugins' system table.
void event_dispatch_install_plugin_services();
