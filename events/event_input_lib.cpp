// The input state commands of the "event" library: the pointer, the buttons and keys,
// the waits on them, the quit switches and the raw-event time-out.
#include "events/event_input_lib.h"

#include "core/number_conv.h"
#include "display/display.h"
#include "events/event_handlers.h"
#include "events/input_state.h"
#include "events/raw_events.h"
#include "runtime/handler_helpers.h"
#include "vm/vm_api.h"
#include "vm/vm_aux.h"

namespace {

// Each input command here checks its argument count first, then hands over to the input, raw-event
// or display routines, which hold all the state. Queries push one number and return 1, switches
// and resets return 0, and the waits return whatever the input routine gave them, unchanged. The
// left, right and middle variants differ just in the button code they pass to a shared helper. Key
// commands share one argument reader, so a key name is parsed the same way for a query and for a
// wait.
int push_flag(VMState* vm, int on) {
    vm_push_number(vm, on ? 1 : 0);
    return 1;
}

int wait_button(VMState* vm, int32_t button) {
    check_arg_count(vm, 0, 0, 0, 0);
    return input_wait_button(vm, button);
}

int while_button(VMState* vm, int32_t button) {
    check_arg_count(vm, 0, 0, 0, 0);
    return input_while_button(vm, button);
}

int is_button(VMState* vm, int32_t button) {
    check_arg_count(vm, 0, 0, 0, 0);
    return push_flag(vm, input_button_down(button));
}

// The key and the optional raw flag of IsKeyDown and WaitKeyDown.
int key_args(VMState* vm, int32_t* code, int* raw) {
    // The argument count is checked before the key name is parsed, so a wrong call never reaches
    // the parser.
    check_arg_count(vm, 1, 2, 0, 0);
    // A key name the parser refuses ends the command with the parser's code. The raw flag is then
    // left at the caller's initial 0.
    if (int rc = input_parse_key(vm_check_string(vm, 1, nullptr), code)) return rc;
    *raw = vm_get_top(vm) >= 2 && vm_check_int32(vm, 2) != 0;
    return 0;
}

// The setter comes in as a function pointer, so the three quit commands share one argument check.
// The number goes to the setter as given, not reduced to 0 or 1.
int quit_switch(VMState* vm, void (*set)(int)) {
    check_arg_count(vm, 1, 1, 0, 0);
    set(vm_check_int32(vm, 1));
    return 0;
}

}  // namespace

int cmd_wait_left_mouse(VMState* vm) { return wait_button(vm, INPUT_BUTTON_LEFT); }
int cmd_wait_right_mouse(VMState* vm) { return wait_button(vm, INPUT_BUTTON_RIGHT); }
int cmd_wait_mid_mouse(VMState* vm) { return wait_button(vm, INPUT_BUTTON_MIDDLE); }

int cmd_wait_key_down(VMState* vm) {
    int32_t code = 0;
    int raw = 0;
    // The code and flag mean something only after key_args returned 0, so its error has to leave
    // before the wait starts.
    if (int rc = key_args(vm, &code, &raw)) return rc;
    return input_wait_key(vm, code, raw);
}

int cmd_is_key_down(VMState* vm) {
    int32_t code = 0;
    int raw = 0;
    if (int rc = key_args(vm, &code, &raw)) return rc;
    return push_flag(vm, input_key_down(code, raw));
}

int cmd_while_mouse_down(VMState* vm) { return while_button(vm, INPUT_BUTTON_LEFT); }
int cmd_while_right_mouse_down(VMState* vm) { return while_button(vm, INPUT_BUTTON_RIGHT); }

int cmd_while_key_down(VMState* vm) {
    check_arg_count(vm, 0, 0, 0, 0);
    return input_while_key(vm);
}

int cmd_is_left_mouse(VMState* vm) { return is_button(vm, INPUT_BUTTON_LEFT); }
int cmd_is_right_mouse(VMState* vm) { return is_button(vm, INPUT_BUTTON_RIGHT); }
int cmd_is_mid_mouse(VMState* vm) { return is_button(vm, INPUT_BUTTON_MIDDLE); }

int cmd_set_event_timeout(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    raw_events_set_timeout(vm_check_int32(vm, 1));
    return 0;
}

int cmd_left_mouse_quit(VMState* vm) { return quit_switch(vm, input_set_left_mouse_quit); }
int cmd_escape_quit(VMState* vm) { return quit_switch(vm, input_set_escape_quit); }
int cmd_ctrl_c_quit(VMState* vm) { return quit_switch(vm, input_set_ctrl_c_quit); }

int cmd_mouse_x(VMState* vm) {
    check_arg_count(vm, 0, 0, 0, 0);
    vm_push_number(vm, display_mouse_x(display_current()));
    return 1;
}

int cmd_mouse_y(VMState* vm) {
    check_arg_count(vm, 0, 0, 0, 0);
    vm_push_number(vm, display_mouse_y(display_current()));
    return 1;
}

int cmd_reset_key_states(VMState* vm) {
    check_arg_count(vm, 0, 0, 0, 0);
    input_reset_states();
    return 0;
}
