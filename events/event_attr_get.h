// GetAttribute for the event and time libraries' objects: event handlers (named by
// their event), interval and timeout timers, stopwatch timers and the buttons of layers.
#pragma once

struct VMState;

int event_handler_attribute(VMState* vm, int attribute);
int script_timer_attribute(VMState* vm, int attribute);
int stopwatch_timer_attribute(VMState* vm, int attribute);
// BUTTON of a layer (the layers' own hook passes it): the identifier of the layer's
// button, or nil when it has none.
int layer_button_attribute(VMState* vm, int attribute);
// Registers the event library's hooks (event handlers, intervals, timeouts, the layers'
// buttons). 0 or 1000.
int event_register_attr_hooks();
