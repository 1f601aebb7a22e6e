// Event handlers, plugin event types and input that plugins feed in.
//
// InstallEventHandler maps event names to handler slots: the 37 slots of the current
// display, the 14 global slots and the slot of every plugin event type. Plugins add
// their own event types (EventType), post events of them and post input (mouse, keys,
// window changes, drops, quit) that becomes raw events, through the SysApi slots that
// event_handlers_install_plugin_services() serves.
//
// Invariants kept here:
// - the event-type list is appended at its end and never shrinks before shut-down; an
//   unregistered type keeps its node, id and slot but is found by no name or id;
// - ids start at RAWEV_FIRST_PLUGIN and are one more than the last node's, so an id is
//   never reused;
// - every slot holds its own registry references (-1 empty).
//
// Threads: InstallEventHandler, api_post_event and type registration run on the script
// thread. post_input_event and display_post_event may run on any thread: they touch
// only the raw-event list and the display's input fields (both under the raw-event
// lock), the cross-thread queue and the wake of the script thread.
#pragma once

#include <cstdint>

#include "display/display_input.h"
#include "events/event_records.h"

struct Display;
struct EventRecord;
struct FetchedRawEvent;
struct OsInputEvent;
struct VMState;

// A plugin event type's operations. Mode 0 takes fill; mode 1 push, after_call and
// free_data (in that order in the block a plugin hands in).
struct EventTypeOps {
    // Mode 0: sets fields in the message table on top of the stack.
    void (*fill)(VMState* vm, int32_t id, void* data);
    // Mode 1: pushes the function and its arguments; the argument count or a negative error.
    int (*push)(VMState* vm, int32_t id, void* data);
    void (*after_call)(VMState* vm, int32_t id, void* data);
    void (*free_data)(VMState* vm, int32_t id, void* data);
};

struct EventType {
    EventType* next;
    const char* name;  // copied behind the node, in the same allocation
    int32_t id;
    int32_t mode;  // 0: the plugin fills the message table; 1: it pushes the call itself
    int32_t removed;
    HandlerSlot slot;
    EventTypeOps ops;
    int32_t foreign;  // the plugin uses the other calling convention
};

constexpr int EVENT_TYPE_NAME_MAX = 127;

// ---- the command ----
int cmd_install_event_handler(VMState* vm);
// Visits every handler slot InstallEventHandler fills, with its key in the handler table:
// the display's (when d is not nullptr), the global ones, and each listed plugin event
// type's under its name in lower case.
void event_handler_slots_each(Display* d, void (*visit)(void* context, const char* name, int32_t* function,
                                                         int32_t* userdata), void* context);
// After the slots changed: the display's window notices follow its handlers, the runtime
// tags the global ones. old_drop and old_clipboard are the display's references before.
int event_handlers_installed(VMState* vm, Display* d, int32_t old_drop, int32_t old_clipboard);
// Releases a slot reference (its queued events go too) and sets it to -1.
void event_handler_release_ref(VMState* vm, int32_t* ref);

// ---- plugin event types ----

// The new id, or 0 for a reserved, listed, empty or over-long name, or no memory.
// ops: mode 0 reads fill, mode 1 push, after_call and free_data.
int32_t event_type_register(const char* name, int32_t mode, const EventTypeOps* ops, int32_t foreign);
void event_type_unregister(int32_t id);
// The slot of the listed (not removed) type of that name, compared without case.
HandlerSlot* event_type_find_slot(const char* name);
// The listed type with that id, or null.
EventType* event_type_by_id(int32_t id);
// The function reference installed for the listed type, -1 for no such type; *userdata
// (when given) receives its userdata reference.
int32_t api_find_event_type(const char* name, int32_t* userdata);
// Delivers an event of a plugin type at once (when it has a handler or pushes its own
// call), then frees the data: 0 or the delivery's error.
int api_post_event(VMState* vm, int32_t type, void* data);
// Shut-down: frees the list and the slots' references.
void event_types_free_all(VMState* vm);

// ---- input posted by plugins ----

// Input types of post_input_event.
enum : int32_t {
    INPUT_QUIT = 0,
    INPUT_CALL = 1,
    INPUT_MOUSE = 3,
    INPUT_KEY = 4,
    INPUT_CLOSE = 5,
    INPUT_SIZE = 6,
    INPUT_MOVE = 7,
    INPUT_SHOW = 8,
    INPUT_ACTIVE = 9,
    INPUT_CHAR = 10,
    INPUT_DROP = 11,
    INPUT_RAW_KEY = 12,
    INPUT_WHEEL = 13,
    INPUT_MENU = 14,
    INPUT_PORT_MESSAGE = 15,
    INPUT_TRAY_ICON = 16,
};

// The block of an input event: the display's window handle (an adapter display's
// adapter handle), then up to four values, then a pointer (drops: the file list, whose
// ownership passes; menus: the item). Input type 1 reads the first two words as
// {function, user}; 15 reads `pointer` as the message and value[0] as its length;
// types from RAWEV_FIRST_PLUGIN up hand the block itself in as the event data.
struct InputEventBlock {
    void* handle;
    int32_t value[4];
    void* pointer;
};

// The display part of post_input_event (types 3 to 13) for a display already found: the
// one path every input producer takes. 0 or ERR_ADDSYSEVENT; a drop's names are freed
// when they cannot be posted. Does not wake the script thread.
int post_display_input(Display* display, int32_t type, const InputEventBlock& block);

// 0, ERR_FINDDISPLAY, ERR_ADDSYSEVENT, ERR_MEM or ERR_WRONGUSAGE (no block).
int post_input_event(VMState* vm, int32_t type, void* block);
// Runs function(vm, user) on the script thread while it collects events (a raw call
// event; any thread may post it) and wakes a waiting script. 0, ERR_MEM or
// ERR_ADDSYSEVENT.
int post_script_call(int (*function)(VMState* vm, void* user), void* user);
// The same for the main VM.
int api_post_input_event(int32_t type, void* block);

// An adapter's input for the display that has the hook (null: the first display):
// kinds 0 pointer moved, 1 to 3 buttons, 4 wheel, 5 key, 6 character, 7 drop, 8 raw key;
// data three integers (a pointer in place of the third for kind 7). 0 or ERR_ADDSYSEVENT.
int display_post_event(void* hook, int32_t kind, const void* data);

// A consistent copy of a display's input state (taken under the raw-event lock).
DisplayInput display_input_read(const Display* display);

// ---- the quit switches (set by the input commands) ----
void input_set_ctrl_c_quit(int on);      // default on
void input_set_left_mouse_quit(int on);  // default off
void input_set_escape_quit(int on);      // default off
int input_ctrl_c_quit();
int input_left_mouse_quit();
int input_escape_quit();

// ---- wiring (startup/engine.cpp) ----

// The data of a raw event of a plugin type goes back to the plugin that pushes its own
// calls; a type whose plugin fills tables keeps its data itself.
void event_type_data_free(VMState* vm, uint32_t type, void* data);
// A raw event of a plugin type becomes a record when the type is listed and the script
// handles it (or the plugin pushes the call itself): 1 when it filled the record.
int event_type_raw_to_record(VMState* vm, const FetchedRawEvent& raw, EventRecord* record);

// The pointer-moved flag of a display (set by input, cleared at the end of a collection
// pass).
int display_pointer_moved(const Display* display);
void display_clear_pointer_moved(Display* display);

// Serves the event slots of the plugins' system table.
void event_handlers_install_plugin_services();
