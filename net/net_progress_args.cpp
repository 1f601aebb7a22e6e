// The progress callbacks of network operations (net/net_progress.h).
#include "net/net_progress.h"

#include "base/error_codes.h"
#include "files/dos_ops.h"
#include "net/net.h"
#include "runtime/handler_helpers.h"
#include "runtime/tags.h"
#include "vm/vm_api.h"
#include "vm/vm_aux.h"
#include "vm/vm_call.h"

namespace {

// Calls the callback with the table on the stack top (the userdata field added).
int call_with_table(VMState* vm, const NetLink* link) {
    // With the key and the value pushed, the table is third from the top, hence -3. Without a
    // registered userdata the field is left out altogether.
    if (link->userdata_ref != VM_NOREF) {
        vm_push_string(vm, "userdata");
        vm_raw_get_index(vm, VM_REGISTRY_INDEX, link->userdata_ref);
        vm_raw_set(vm, -3);
    }
    set_runtime_tags(vm, RTAG_CALLBACKS, 1, 0);
    const int status = vm_pcall(vm, 1, 1, 0);
    // Cleared before the status is looked at, so that a failed call does not leave the tag set.
    set_runtime_tags(vm, RTAG_CALLBACKS, 0, 0);
    if (status) return status;
    int number_status = 0;
    const bool number = vm_type(vm, -1) == VT_NUMBER;
    const double answer = number ? vm_get_number_status(vm, -1, &number_status) : 0;
    // The answer is popped before any of the returns below, so that each of them leaves the stack
    // balanced.
    vm_pop(vm, 1);
    // This comes before the type check: a callback that cancels and returns nothing gives
    // ERR_USERABORT, not ERR_NUMCALLBACK.
    if (async_op_step_cancelled()) return ERR_USERABORT;  // the callback cancelled its transfer
    if (!number || number_status) return ERR_NUMCALLBACK;
    if (answer == 1 || vm_stop_requested(vm)) return ERR_USERABORT;
    return 0;
}

}  // namespace

int net_progress_call(VMState* vm, NetLink* link) {
    // Without a script state or a callback there is nobody to ask, and 0 lets the operation go on.
    if (!vm || link->callback_ref == VM_NOREF) return 0;
    vm_raw_get_index(vm, VM_REGISTRY_INDEX, link->callback_ref);
    vm_new_table(vm);
    set_field_int(vm, "action", link->action);
    set_field_double(vm, "count", static_cast<double>(link->count));
    set_field_double(vm, "total", static_cast<double>(link->total));
    return call_with_table(vm, link);
}

int net_progress_data(VMState* vm, NetLink* link, const void* data, size_t size, int64_t total) {
    if (!vm || link->callback_ref == VM_NOREF) return 0;
    vm_raw_get_index(vm, VM_REGISTRY_INDEX, link->callback_ref);
    vm_new_table(vm);
    set_field_int(vm, "action", 0);
    set_field_double(vm, "size", static_cast<double>(size));
    set_field_double(vm, "total", static_cast<double>(total));
    vm_push_string(vm, "data");
    // The length is passed along because the data may hold zero bytes.
    vm_push_lstring(vm, static_cast<const char*>(data), size);
    vm_raw_set(vm, -3);
    return call_with_table(vm, link);
}
