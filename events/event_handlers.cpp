#include "events/event_handlers.h"

#include "runtime/handler_helpers.h"

int cmd_install_event_handler(VMState* vm) { return cmd_not_built(vm); }
int32_t event_type_register(const char*, int32_t, const EventTypeOps*, int32_t) { return 0; }
void event_type_unregister(int32_t) {}
HandlerSlot* event_type_find_slot(const char*) { return nullptr; }
EventType* event_type_by_id(int32_t) { return nullptr; }
int32_t api_find_event_type(const char*, int32_t*) { return -1; }
int api_post_event(VMState*, int32_t, void*) { return 0; }
void event_types_free_all(VMState*) {}
int post_input_event(VMState*, int32_t, void*) { return 0; }
int api_post_input_event(int32_t, void*) { return 0; }
int display_post_event(void*, int32_t, const void*) { return 0; }
void input_set_ctrl_c_quit(int) {}
void input_set_left_mouse_quit(int) {}
void input_set_escape_quit(int) {}
int input_ctrl_c_quit() { return 1; }
int input_left_mouse_quit() { return 0; }
int input_escape_quit() { return 0; }
void event_handlers_install_hooks() {}
void event_handlers_install_plugin_services() {}
