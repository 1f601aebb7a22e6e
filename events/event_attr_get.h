// GetAttribute for the event and time libraries' objects: event handlers (named by
// their event), interval and timeout timers and stopwatch timers.
#pragma once

struct VMState;

int event_handler_attribute(VMState* vm, int attribute);
int script_timer_attribute(VMState* vm, int attribute);
int stopwatch_timer_attribute(VMState* vm, int attribute);
// Registers the event library's hooks (event handlers, intervals, timeouts). 0 or 1000.
int event_register_attr_hooks();
