// The simple input commands' engine: the pointer, button and key state of the current
// display, and the modal waits on it. A wait pumps the window system without running
// callbacks, so these work whether or not the script installed event handlers.
//
// Threads: script thread only (the state is read under the raw-event lock).
#pragma once

#include <cstdint>

struct Display;
struct VMState;

// A key argument resolved: "any" (KEYARG_ANY), a printable character below 128 (its
// code as typed) or a name of the key-name table. 0 or ERR_WRONGUSAGE.
constexpr int32_t KEYARG_ANY = -1;
int input_parse_key(const char* text, int32_t* out_code);

// A window position in the display's coordinates: (position - border) / scale, truncated
// (the scale being the picture's scaling times the display's scale factor).
void display_map_point(const Display* display, int32_t wx, int32_t wy, int32_t* x, int32_t* y);
// The pointer in the display's coordinates (0 without a display).
int32_t display_mouse_x(const Display* display);
int32_t display_mouse_y(const Display* display);
// The current keyboard qualifiers of a display: an adapter's answer, else those of its
// last key event together with the modifier keys the window system sees held now.
uint32_t input_qualifiers(const Display* display);

enum InputButton : int32_t { INPUT_BUTTON_LEFT = 1, INPUT_BUTTON_RIGHT = 2, INPUT_BUTTON_MIDDLE = 3 };
// The button's state on the current display: 1 or 0 (0 without a display).
int input_button_down(int32_t button);
// 1 when the key (a code from input_parse_key) is down on the current display. Without
// raw, the modifier keys are read from the qualifiers and every other key from the
// translated array; with raw, from the raw array.
int input_key_down(int32_t code, int raw);

// The modal waits: ERR_FORBIDMODAL while plugins forbid them; pump and wait errors
// unchanged; a quit request ends the wait with 0 (the quit takes effect later).
// Press then release; the raw events left are discarded afterwards.
int input_wait_button(VMState* vm, int32_t button);
int input_wait_key(VMState* vm, int32_t code, int raw);
// While the button is down.
int input_while_button(VMState* vm, int32_t button);
// While the key of the last matched key label is down (translated array).
int input_while_key(VMState* vm);

// Clears the current display's key arrays and button states and the pressed and hover
// states of its picture's buttons.
void input_reset_states();

// WhileMouseOn: while the pointer stays inside the mouse-on area, collects (without over
// labels) and dispatches. 0 when a record was dispatched or the pointer left, -2 for a
// label jump (the command runs again after the gosub), or an error.
int input_while_mouse_on(VMState* vm);

// The current display's close-request flag: with it set a close request goes to the
// script ("closewindow") instead of ending the run.
void input_set_close_request(int on);
