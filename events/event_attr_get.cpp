/*
 * Answers attribute queries for event handlers, interval and timeout timers, stopwatch timers and
 * the buttons of layers. Each hook finds its object from the script's arguments, then pushes one
 * value and returns 1, returns the lookup's error code, or returns OBJATTR_PASS for an attribute
 * it does not handle. Event handlers and script timers share push_slot, which turns stored
 * registry references back into script values. event_register_attr_hooks ties hooks to object
 * types; the stopwatch hook is not among those it registers.
 */
#include "events/event_attr_get.h"

#include "base/error_codes.h"
#include "core/number_conv.h"
#include "core/text_encoding.h"
#include "display/display.h"
#include "display/layer.h"
#include "display/layer_attr_get.h"
#include "events/buttons.h"
#include "events/event_handlers.h"
#include "events/event_records.h"
#include "events/script_timers.h"
#include "events/stopwatch.h"
#include "runtime/errors.h"
#include "runtime/handler_helpers.h"
#include "runtime/object_attrs.h"
#include "runtime/object_registry.h"
#include "vm/vm_api.h"
#include "vm/vm_aux.h"

namespace {

// FUNCTION and USERDATA: the value a registry reference holds, 0 when none is stored.
int push_reference(VMState* vm, int32_t ref) {
    // A negative reference marks an empty slot and must not be used as a registry index.
    if (ref < 0) vm_push_number(vm, 0);
    else vm_raw_get_index(vm, VM_REGISTRY_INDEX, ref);
    return 1;
}

int push_slot(VMState* vm, const HandlerSlot& slot, int attribute) {
    switch (attribute) {
    case ATTR_FUNCTION: return push_reference(vm, slot.function);
    case ATTR_USERDATA: return push_reference(vm, slot.userdata);
    default: return OBJATTR_PASS;
    }
}

// The slot an event name stands for: a display event of the current display (none
// without a display: empty), a global event or a plugin event type. 0 or ERR_UNKNOWNTAG.
int find_event_slot(const char* name, HandlerSlot* out) {
    *out = HandlerSlot{-1, -1};
    // Display names are tried first, then global ones, then plugin types, so an earlier match
    // hides a later one of the same name.
    for (int i = 0; i < DSLOT_COUNT; ++i) {
        if (text_casecmp(kDisplaySlotNames[i], name) != 0) continue;
        // Without a display the name still counts as known: the slot stays at -1, and push_slot
        // answers 0 instead of an error.
        if (const Display* d = display_current()) *out = HandlerSlot{d->handlers[i], d->handler_userdata[i]};
        return 0;
    }
    for (int i = 0; i < GSLOT_COUNT; ++i)
        if (text_casecmp(kGlobalSlotNames[i], name) == 0) {
            *out = g_global_slots[i];
            return 0;
        }
    if (const HandlerSlot* slot = event_type_find_slot(name)) {
        *out = *slot;
        return 0;
    }
    set_error_arg_string(name);
    return ERR_UNKNOWNTAG;
}

}  // namespace

int event_handler_attribute(VMState* vm, int attribute) {
    const char* name = vm_check_string(vm, 2, nullptr);
    HandlerSlot slot{};
    if (int e = find_event_slot(name, &slot)) return e;
    return push_slot(vm, slot, attribute);
}

int script_timer_attribute(VMState* vm, int attribute) {
    // This hook serves two object types, so it reads the type from argument 1 again to choose the
    // lookup; the identifier is argument 2.
    const int type = num_to_i32(vm_to_number(vm, 1));
    ObjectId id{};
    get_object_id_arg(&id, vm, 2);
    ScriptTimer* t = nullptr;
    if (int e = type == OBJTYPE_INTERVAL ? interval_find(id, &t) : timeout_find(id, &t)) return e;
    if (attribute == ATTR_DURATION) {
        vm_push_number(vm, t->period);
        return 1;
    }
    // The timer's two references are wrapped as a slot so that push_slot can answer for them as it
    // does for event handlers.
    return push_slot(vm, HandlerSlot{t->function, t->userdata}, attribute);
}

int stopwatch_timer_attribute(VMState* vm, int attribute) {
    ObjectId id{};
    get_object_id_arg(&id, vm, 2);
    StopwatchTimer* t = nullptr;
    // The timer is looked up before the attribute is tested, so an unknown identifier is an error
    // for other attributes too.
    if (int e = time_timer_find(id, &t)) return e;
    if (attribute != ATTR_ELAPSE) return OBJATTR_PASS;
    vm_push_number(vm, t->elapse);
    return 1;
}

int layer_button_attribute(VMState* vm, int attribute) {
    // Tested before the lookup, so the other layer attributes pass through without resolving the
    // layer here.
    if (attribute != ATTR_BUTTON) return OBJATTR_PASS;
    Layer* l = nullptr;
    if (int e = layer_attr_target(vm, &l)) return e;
    if (!l->button) {
        vm_push_nil(vm);
        return 1;
    }
    return push_object_id(vm, l->button->id);
}

int event_register_attr_hooks() {
    // The first failure ends the registration; hooks registered before it are not taken back.
    if (int e = objreg_register_attr(OBJTYPE_EVENTHANDLER, event_handler_attribute)) return e;
    if (int e = objreg_register_attr(OBJTYPE_LAYER, layer_button_attribute)) return e;
    if (int e = objreg_register_attr(OBJTYPE_INTERVAL, script_timer_attribute)) return e;
    return objreg_register_attr(OBJTYPE_TIMEOUT, script_timer_attribute);
}
