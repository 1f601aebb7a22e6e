// The "event" library: the command table and constants in their fixed order, the
// commands that belong to no other part of the event system, init and shut-down.
#include "events/event_lib.h"

#include <initializer_list>

#include "base/error_codes.h"
#include "core/event_queue.h"
#include "core/memory.h"
#include "core/port_backlog.h"
#include "core/timers.h"
#include "events/event_attr_get.h"
#include "events/event_collect.h"
#include "events/event_dispatch.h"
#include "events/event_handlers.h"
#include "events/event_input_lib.h"
#include "events/event_ports.h"
#include "events/event_records.h"
#include "events/input_sink.h"
#include "events/label_events.h"
#include "events/raw_events.h"
#include "events/script_timers.h"
#include "platform/os.h"
#include "platform/os_input.h"
#include "runtime/handler_helpers.h"
#include "runtime/library_registry.h"
#include "runtime/object_registry.h"
#include "vm/vm_api.h"
#include "vm/vm_labels.h"

namespace {

// Discards every queued raw event and every pending record not in delivery.
int cmd_free_event_cache(VMState* vm) {
    // The count is checked first, so a call with stray arguments discards nothing.
    check_arg_count(vm, 0, 0, 0, 0);
    // The pair -1 and true empties the queue together with its data. The collector instead passes
    // 0 and false, which drops just the head entry and leaves alone the data it has taken over.
    flush_raw_events(vm, -1, true);
    // PURGE_ALL never looks at the object, so null is fine here. Records in delivery survive
    // because the code delivering them still holds their pointers.
    purge_display_events(vm, PURGE_ALL, nullptr);
    return 0;
}

// Accepts anything and does nothing.
int cmd_break_event_handler(VMState*) { return 0; }

// No on-screen keyboard on this platform.
int cmd_keyboard_unsupported(VMState*) { return ERR_UNSUPPORTEDFEAT; }

// The rows are in a fixed order and end with a null row, so a new command must go before that row
// and raise the count in the assertion below.
const CommandEntry kEventCommands[] = {
    {"WaitLeftMouse", cmd_wait_left_mouse},
    {"WaitRightMouse", cmd_wait_right_mouse},
    {"WaitKeyDown", cmd_wait_key_down},
    {"IsKeyDown", cmd_is_key_down},
    {"WhileRightMouseDown", cmd_while_right_mouse_down},
    {"WhileMouseDown", cmd_while_mouse_down},
    {"WhileKeyDown", cmd_while_key_down},
    {"IsLeftMouse", cmd_is_left_mouse},
    {"IsRightMouse", cmd_is_right_mouse},
    {"BreakWhileMouseOn", cmd_break_while_mouse_on},
    {"SetEventTimeout", cmd_set_event_timeout},
    {"GetEventCode", cmd_get_event_code},
    {"LeftMouseQuit", cmd_left_mouse_quit},
    {"EscapeQuit", cmd_escape_quit},
    {"CtrlCQuit", cmd_ctrl_c_quit},
    {"EnableEvent", cmd_enable_event},
    {"DisableEvent", cmd_disable_event},
    {"RemoveButton", cmd_remove_button},
    {"RemoveKeyDown", cmd_remove_key_down},
    {"ModifyButton", cmd_modify_button},
    {"ModifyKeyDown", cmd_modify_key_down},
    {"WhileMouseOn", cmd_while_mouse_on},
    {"CreateButton", cmd_create_button},
    {"CreateKeyDown", cmd_create_key_down},
    {"FreeEventCache", cmd_free_event_cache},
    {"ClearEvents", cmd_clear_events},
    {"CheckEvent", cmd_check_event},
    {"WaitEvent", cmd_wait_event},
    {"MouseX", cmd_mouse_x},
    {"MouseY", cmd_mouse_y},
    {"MakeButton", cmd_make_button},
    {"DeleteButton", cmd_delete_button},
    {"DisableButton", cmd_disable_button},
    {"EnableButton", cmd_enable_button},
    {"InstallEventHandler", cmd_install_event_handler},
    {"SetInterval", cmd_set_interval},
    {"SetTimeout", cmd_set_timeout},
    {"ClearInterval", cmd_clear_interval},
    {"ClearTimeout", cmd_clear_timeout},
    {"ChangeInterval", cmd_change_interval},
    {"DumpButtons", cmd_dump_buttons},
    {"WaitMidMouse", cmd_wait_mid_mouse},
    {"IsMidMouse", cmd_is_mid_mouse},
    {"ResetKeyStates", cmd_reset_key_states},
    {"BreakEventHandler", cmd_break_event_handler},
    {"CheckEvents", cmd_check_events},
    {"CreatePort", cmd_create_port},
    {"SendMessage", cmd_send_message},
    {"ShowKeyboard", cmd_keyboard_unsupported},
    {"HideKeyboard", cmd_keyboard_unsupported},
    {"RunCallback", cmd_run_callback},
    {nullptr, nullptr},
};
// The array size includes the end row: 51 + 1 = 52. A row added or lost by accident stops the
// build.
static_assert(sizeof kEventCommands / sizeof kEventCommands[0] == 52, "51 commands and the end row");

// Values repeat across the groups, so a number has meaning only within its own group: SIMPLEBUTTON
// and DIRMONITOR_ADD are both 0. The MOD constants are single bits that can be combined, for
// example left shift with left control as 1 + 16 = 17. The null row ends the list.
const ConstantEntry kEventConstants[] = {
    {"MOVEWINDOW", nullptr, 6},
    {"SIZEWINDOW", nullptr, 7},
    {"INACTIVEWINDOW", nullptr, 8},
    {"ACTIVEWINDOW", nullptr, 9},
    {"CLOSEWINDOW", nullptr, 10},
    {"ONBUTTONCLICKALL", nullptr, 11},
    {"ONBUTTONRIGHTCLICKALL", nullptr, 12},
    {"ONBUTTONOVERALL", nullptr, 13},
    {"ONKEYDOWNALL", nullptr, 14},
    {"ONBUTTONCLICK", nullptr, 2},
    {"ONBUTTONOVER", nullptr, 1},
    {"ONKEYDOWN", nullptr, 3},
    {"ONBUTTONRIGHTCLICK", nullptr, 5},
    {"SIMPLEBUTTON", nullptr, 0},
    {"LAYERBUTTON", nullptr, 1},
    {"MODLSHIFT", nullptr, 1},
    {"MODRSHIFT", nullptr, 2},
    {"MODLALT", nullptr, 4},
    {"MODRALT", nullptr, 8},
    {"MODLCONTROL", nullptr, 16},
    {"MODRCONTROL", nullptr, 32},
    {"MODLCOMMAND", nullptr, 64},
    {"MODRCOMMAND", nullptr, 128},
    {"DIRMONITOR_ADD", nullptr, 0},
    {"DIRMONITOR_REMOVE", nullptr, 1},
    {"DIRMONITOR_CHANGE", nullptr, 2},
    {nullptr, nullptr, 0},
};

}  // namespace

// Sets up the queues first, then the per-run state, and registers the commands after that, so a
// script cannot call a command before the state it works on is ready. The first step that fails
// returns its code and the later steps do not run.
int event_lib_init(VMState* vm) {
    // The hand-over points of other threads: raw events, the cross-thread queue, the
    // timer service, and the window system's event queue with the wake of the wait.
    if (int e = raw_events_init()) return e;
    if (int e = evq_init()) return e;
    if (int e = timer_queue_init()) return e;
    // Without the window system's queue the wait still ends for wakes (its fallback).
    os_input_init();
    set_quit_requested(0);
    // Runs before InstallEventHandler can be called. A reference number left from an earlier
    // registry would otherwise be taken for an installed handler and released in the new one.
    event_slots_reset();
    events_set_start_time(os_get_seconds(0));
    if (int e = register_library_commands(vm, kEventCommands, "event")) return e;
    vm_register_static_constants(vm, kEventConstants);
    // Both timer list heads are registered, intervals first. The inner if is the whole loop body,
    // so an error on either list leaves the function.
    for (ObjectHeader** head : {script_timer_intervals(), script_timer_timeouts()})
        if (int e = objreg_register_list_once(head)) return e;
    if (int e = event_register_attr_hooks()) return e;
    events_restart_sweep_clock();
    return 0;
}

// Takes the event system down while the VM is still alive, since several of the steps need it to
// free what they hold. Sources that can add work are closed before the leftover notices are
// drained.
void event_shutdown(VMState* vm) {
    // The flag stays raised until the last line, so code called by any of these steps can tell a
    // shut-down from normal running.
    events_set_shutting_down(1);
    label_events_clear();
    // Unlike a purge, this also frees records marked as in delivery, so no delivery may still be
    // using one.
    pending_free_all(vm);
    // The port closes before the queue is drained below. In the opposite order a message could
    // arrive after the draining and keep its block.
    event_ports_shutdown(vm);
    script_timers_free_all(vm);
    event_types_free_all(vm);
    input_sink_free();
    raw_events_free(vm);
    timer_queue_free();
    // Notices still queued are dropped with their data; the queue stays usable.
    int kind = 0, first = 0, second = 0;
    // Receives the identity of each notice. Its pointer member is an owned block just for the
    // kinds that evq_kind_has_data accepts, so the kind is tested before the free.
    ObjectId id{};
    while (evq_pop(&kind, &id, &first, &second))
        if (evq_kind_has_data(kind)) sys_free(id.pointer);
    port_backlog_reset();  // the port is closed and every message is gone
    os_input_quit();
    // A quit request left standing would carry over into the next run.
    set_quit_requested(0);
    events_set_shutting_down(0);
}
