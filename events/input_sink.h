// The window system's input on its way into the event system: os_input_poll hands every
// translated record (platform/os_input.h) to the sink here, which stores the input state
// of the display the window belongs to (buttons, key states, pointer, qualifiers) and
// posts the raw event, through the same code plugin input takes (post_input_event).
//
// Threads: script thread (which owns the window system).
#pragma once

struct OsInputEvent;
struct VMState;

// One pass: takes every waiting input record. The number of records taken.
int input_pump_pass(VMState* vm);
// Hands one record on (what the pass does with each; tests call it directly).
void input_sink_event(const OsInputEvent* event, void* vm);
// Shut-down: frees the translator's state.
void input_sink_free();
