// The timer commands (SetInterval, SetTimeout, ClearInterval, ClearTimeout,
// ChangeInterval) and the registry references a timer holds.
#include "base/error_codes.h"
#include "core/number_conv.h"
#include "events/script_timers.h"
#include "runtime/errors.h"
#include "runtime/handler_helpers.h"
#include "vm/vm_api.h"
#include "vm/vm_aux.h"

namespace {

// The callback at argument 2 and the optional userdata at 4, as registry references.
int32_t function_ref(VMState* vm) {
    // vm_ref is given no index for the value, so the argument is first pushed to the top of the
    // stack.
    vm_push_value(vm, 2);
    return vm_ref(vm, VM_REGISTRY_INDEX);
}

int32_t userdata_ref(VMState* vm) {
    // With three arguments there is no userdata; -1 is the value script_timer_release_refs skips.
    if (vm_get_top(vm) < 4) return -1;
    vm_push_value(vm, 4);
    return vm_ref(vm, VM_REGISTRY_INDEX);
}

// SetInterval and SetTimeout: (id, function, milliseconds, optional userdata); the
// handle for an automatic id.
int set_timer(VMState* vm, int timeout) {
    check_arg_count(vm, 3, 4, 0, 0);
    const NewObjectId given = get_new_object_id_arg(vm, 1);
    vm_check_function(vm, 2);
    const int32_t milliseconds = vm_check_int32(vm, 3);
    // Tested before any reference is taken and before an old timer is removed, so a bad period
    // changes nothing.
    if (milliseconds <= 0) return ERR_WRONGUSAGE;
    // Setting an id already in use replaces that timer: the old one goes first, with its
    // references and user data.
    if (!given.nil)
        if (ScriptTimer* old = script_timer_lookup(timeout, ObjectId{given.number, nullptr})) script_timer_remove(vm, timeout, old);
    // The address 1 is not used as memory. It merely makes the pointer non-null, which asks for an
    // automatic id.
    ObjectId id = given.nil ? ObjectId{0, reinterpret_cast<void*>(1)} : ObjectId{given.number, nullptr};
    // From here script_timer_create answers for both references, so the error return below must
    // not release them again.
    const int32_t function = function_ref(vm);
    if (int rc = script_timer_create(vm, timeout, &id, milliseconds, function, userdata_ref(vm))) return rc;
    if (!given.nil) return 0;
    // id now holds the node's address, the handle the script passes to the clear and change
    // commands.
    vm_push_pointer(vm, id.pointer);
    return 1;
}

int clear_timer(VMState* vm, int timeout) {
    check_arg_count(vm, 1, 1, 0, 0);
    ObjectId id{};
    get_object_id_arg(&id, vm, 1);
    ScriptTimer* t = nullptr;
    if (int rc = script_timer_find(timeout, id, &t)) return rc;
    script_timer_remove(vm, timeout, t);
    return 0;
}

}  // namespace

void script_timer_release_refs(VMState* vm, ScriptTimer* t) {
    if (t->function >= 0) vm_unref(vm, VM_REGISTRY_INDEX, t->function);
    if (t->userdata >= 0) vm_unref(vm, VM_REGISTRY_INDEX, t->userdata);
    // Resetting to -1 makes a second call on the same timer do nothing.
    t->function = t->userdata = -1;
}

int cmd_set_interval(VMState* vm) { return set_timer(vm, 0); }
int cmd_set_timeout(VMState* vm) { return set_timer(vm, 1); }
int cmd_clear_interval(VMState* vm) { return clear_timer(vm, 0); }
int cmd_clear_timeout(VMState* vm) { return clear_timer(vm, 1); }

int cmd_change_interval(VMState* vm) {
    check_arg_count(vm, 2, 2, 0, 0);
    ObjectId id{};
    get_object_id_arg(&id, vm, 1);
    const int32_t milliseconds = vm_check_int32(vm, 2);
    ScriptTimer* t = nullptr;
    // The lookup precedes the period test, so an unknown id is reported even when the period is
    // bad too.
    if (int rc = script_timer_find(0, id, &t)) return rc;
    if (milliseconds <= 0) return ERR_WRONGUSAGE;
    return interval_change(vm, t, milliseconds);
}
