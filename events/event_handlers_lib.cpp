// InstallEventHandler: the handler table's functions become registry references in the
// slots of the current display, the global slots and the plugin event types.
#include "base/error_codes.h"
#include "display/display.h"
#include "display/display_open.h"
#include "events/event_dispatch.h"
#include "events/event_handlers.h"
#include "runtime/errors.h"
#include "runtime/handler_helpers.h"
#include "vm/vm_api.h"
#include "vm/vm_aux.h"

namespace {

// ---- InstallEventHandler ----

// One slot as two references, wherever the slot keeps them.
struct SlotRefs {
    int32_t* function;
    int32_t* userdata;
};

}  // namespace

void event_handler_release_ref(VMState* vm, int32_t* ref) {
    if (*ref == -1) return;
    const int32_t old = *ref;
    purge_display_events(vm, PURGE_REFERENCE, &old);
    vm_unref(vm, VM_REGISTRY_INDEX, old);
    *ref = -1;
}

namespace {

// new_function is a fresh reference, or -1 to remove the handler.
void install_slot(VMState* vm, SlotRefs slot, int32_t new_function, bool two_args) {
    event_handler_release_ref(vm, slot.function);
    *slot.function = new_function;
    const bool removed = new_function == -1;
    if (two_args || removed) event_handler_release_ref(vm, slot.userdata);
    if (two_args && !removed) {
        vm_push_value(vm, 2);
        *slot.userdata = vm_ref(vm, VM_REGISTRY_INDEX);
    }
}

// Looks `name` up in the table at index 1 (metamethods included) and installs what it
// names into the slot; nil leaves the slot alone.
void install_named(VMState* vm, const char* name, SlotRefs slot, bool two_args) {
    vm_push_string(vm, name);
    vm_get_table(vm, 1);
    if (vm_is_nil(vm, -1)) {
        vm_pop(vm, 1);
        return;
    }
    if (vm_type(vm, -1) == VT_NUMBER) {
        vm_pop(vm, 1);
        install_slot(vm, slot, -1, two_args);
        return;
    }
    vm_check_function(vm, vm_get_top(vm));
    install_slot(vm, slot, vm_ref(vm, VM_REGISTRY_INDEX), two_args);
}

struct InstallContext {
    VMState* vm;
    bool two_args;
};

void install_visit(void* context, const char* name, int32_t* function, int32_t* userdata) {
    const auto* c = static_cast<const InstallContext*>(context);
    install_named(c->vm, name, SlotRefs{function, userdata}, c->two_args);
}

}  // namespace

int cmd_install_event_handler(VMState* vm) {
    check_arg_count(vm, 1, 2, 0, 0);
    vm_check_table(vm, 1);
    InstallContext context{vm, vm_get_top(vm) >= 2};
    Display* d = display_current();
    const int32_t old_drop = d ? d->handlers[DSLOT_ONDROPFILE] : -1;
    const int32_t old_clipboard = d ? d->handlers[DSLOT_CLIPBOARDCHANGE] : -1;
    event_handler_slots_each(d, install_visit, &context);
    return event_handlers_installed(vm, d, old_drop, old_clipboard);
}
