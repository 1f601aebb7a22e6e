// The handlers of the "event" library's input, button and label-event commands
// (event_input_lib.cpp and event_buttons_lib.cpp); the table is in event_lib.cpp.
#pragma once

// Declares the command handlers that the library's table stores as plain function pointers, which
// is why they share one signature. Each takes the VM whose stack holds the script's arguments.
// VMState is used only through pointers, so the forward declaration is enough and includers need
// no VM header.
struct VMState;

int cmd_wait_left_mouse(VMState* vm);
int cmd_wait_right_mouse(VMState* vm);
int cmd_wait_mid_mouse(VMState* vm);
int cmd_wait_key_down(VMState* vm);
int cmd_is_key_down(VMState* vm);
int cmd_while_mouse_down(VMState* vm);
int cmd_while_right_mouse_down(VMState* vm);
int cmd_while_key_down(VMState* vm);
int cmd_is_left_mouse(VMState* vm);
int cmd_is_right_mouse(VMState* vm);
int cmd_is_mid_mouse(VMState* vm);
int cmd_set_event_timeout(VMState* vm);
int cmd_left_mouse_quit(VMState* vm);
int cmd_escape_quit(VMState* vm);
int cmd_ctrl_c_quit(VMState* vm);
int cmd_mouse_x(VMState* vm);
int cmd_mouse_y(VMState* vm);
int cmd_reset_key_states(VMState* vm);

// The handlers above this point are defined in event_input_lib.cpp. A handler declared here
// becomes reachable from scripts only through a row in the command table.
int cmd_break_while_mouse_on(VMState* vm);
int cmd_get_event_code(VMState* vm);
int cmd_enable_event(VMState* vm);
int cmd_disable_event(VMState* vm);
int cmd_remove_button(VMState* vm);
int cmd_remove_key_down(VMState* vm);
int cmd_modify_button(VMState* vm);
int cmd_modify_key_down(VMState* vm);
int cmd_while_mouse_on(VMState* vm);
int cmd_create_button(VMState* vm);
int cmd_create_key_down(VMState* vm);
int cmd_clear_events(VMState* vm);
int cmd_make_button(VMState* vm);
int cmd_delete_button(VMState* vm);
int cmd_disable_button(VMState* vm);
int cmd_enable_button(VMState* vm);
int cmd_dump_buttons(VMState* vm);
