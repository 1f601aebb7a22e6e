// The display pump: one pass takes the window system's window events, hands each to the
// display layer, draws the frames video threads posted (display/frame_queue.h), and
// presents every window whose back buffer changed, once per pass. It
// runs at the pump point of the script's line hook (through the start-up table), in
// every VWait and in every blocking wait, so drawing many blits costs one present.
//
// Threads: script thread only.
#pragma once

#include <cstdint>

struct OsDisplayEvent;
struct VMState;

// The event system's share of the window events of a pass, after the display records
// took theirs (display_window_event). Null: the events go no further.
// after_pass runs once a pass, before the presents (the resource monitor's refresh).
struct DisplayPumpHooks {
    void (*window_event)(const OsDisplayEvent* event) = nullptr;
    void (*after_pass)(VMState* vm) = nullptr;
};
extern DisplayPumpHooks g_display_pump_hooks;

// One pass: events, then presents. The number of windows presented.
int display_pump_pass(VMState* vm);
// Presents every window that needs it, without taking events.
int display_present_all();
