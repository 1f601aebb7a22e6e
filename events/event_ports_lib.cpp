// The handlers of CreatePort, SendMessage and RunCallback: they read the arguments and
// call the port routines of event_ports.h.
#include <string_view>
#include <vector>

#include "base/error_codes.h"
#include "events/event_lib.h"
#include "events/event_ports.h"
#include "runtime/handler_helpers.h"
#include "vm/vm_api.h"
#include "vm/vm_aux.h"

// Turns script arguments into names, string views and registry references, then returns the port
// routine's result as the command's own. Strings are passed with their lengths, so the routines
// can check sizes without measuring. References made for a callback belong to this code until the
// post succeeds.
int cmd_create_port(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    size_t length = 0;
    const char* name = vm_check_string(vm, 1, &length);
    return event_port_create(name, length);
}

int cmd_send_message(VMState* vm) {
    const int n = vm_get_top(vm);
    // The upper limit follows the actual count, so only the minimum of two is enforced: five
    // arguments are checked against 2 to 5, one argument against 2 to 2.
    check_arg_count(vm, 2, n > 2 ? n : 2, 0, 0);
    size_t port_length = 0, command_length = 0;
    const char* port = vm_check_string(vm, 1, &port_length);
    const char* command = vm_check_string(vm, 2, &command_length);
    std::vector<std::string_view> arguments;
    for (int i = 3; i <= n; ++i) {
        size_t l = 0;
        const char* a = vm_check_string(vm, i, &l);
        arguments.emplace_back(a, l);
    }
    return event_port_send(port, std::string_view(command, command_length), arguments);
}

int cmd_run_callback(VMState* vm) {
    check_arg_count(vm, 1, 2, 0, 0);
    vm_check_function(vm, 1);
    vm_push_value(vm, 1);
    const int32_t function = vm_ref(vm, VM_REGISTRY_INDEX);
    int32_t userdata = -1;
    if (vm_get_top(vm) >= 2) {
        vm_push_value(vm, 2);
        userdata = vm_ref(vm, VM_REGISTRY_INDEX);
    }
    // A failed post took nothing over, so both references are released here. The userdata
    // reference exists only if a second argument was given.
    if (int e = event_post_deferred_call(function, userdata)) {
        vm_unref(vm, VM_REGISTRY_INDEX, function);
        if (userdata >= 0) vm_unref(vm, VM_REGISTRY_INDEX, userdata);
        return e;
    }
    return 0;
}
