// The waiting commands of the "event" library: WaitEvent, CheckEvent and CheckEvents.
// Each checks its (absent) arguments and runs the engine's loop (event_dispatch.cpp).
#include "events/event_dispatch.h"

#include "runtime/handler_helpers.h"
#include "vm/vm_api.h"

int cmd_wait_event(VMState* vm) {
    check_arg_count(vm, 0, 0, 0, 0);
    return wait_event_run(vm);
}

int cmd_check_event(VMState* vm) {
    check_arg_count(vm, 0, 0, 0, 0);
    return check_event_run(vm);
}

int cmd_check_events(VMState* vm) {
    check_arg_count(vm, 0, 0, 0, 0);
    return check_events_run(vm);
}
