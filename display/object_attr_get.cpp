/*
 * Turns stored image properties into script values, leaving one value on the stack and returning 1
 * even when there is nothing to report. Missing data becomes an empty table or -1 instead of an
 * error, so callers need no checks of their own first. Tables are keyed from 0.
 */
#include "display/object_attr_get.h"

#include "pictures/cycle_range.h"
#include "plugins/plugin_caps.h"
#include "runtime/handler_helpers.h"
#include "runtime/object_attrs.h"
#include "vm/vm_api.h"

namespace {

// Expects the table on the stack top; with key and value pushed it sits at -3, and the set removes
// both again.
void set_number_field(VMState* vm, const char* key, double value) {
    vm_push_string(vm, key);
    vm_push_number(vm, value);
    vm_raw_set(vm, -3);
}

}  // namespace

int attr_push_palette(VMState* vm, const uint32_t* entries, int32_t depth) {
    vm_new_table(vm);
    if (!entries || depth < 1 || depth > 8) return 1;
    const int colours = 1 << depth;
    for (int i = 0; i < colours; ++i) {
        // The mask keeps the low 24 bits, so anything in the top byte never reaches the script.
        vm_push_number(vm, entries[i] & 0xFFFFFFu);
        vm_raw_set_index(vm, -2, i);
    }
    return 1;
}

int attr_push_cycle(VMState* vm, const CycleRange* ranges, int32_t count) {
    vm_new_table(vm);
    for (int32_t i = 0; ranges && i < count; ++i) {
        const CycleRange& r = ranges[i];
        vm_new_table(vm);
        set_number_field(vm, "active", (r.flags & 1) ? 1 : 0);
        set_number_field(vm, "reverse", (r.flags & 2) ? 1 : 0);
        set_number_field(vm, "rate", r.rate);
        set_number_field(vm, "low", r.low);
        set_number_field(vm, "high", r.high);
        vm_raw_set_index(vm, -2, i);
    }
    return 1;
}

int attr_push_transparent(VMState* vm, int attribute, int32_t depth, int32_t stored) {
    const bool palette = depth >= 1 && depth <= 8;
    const bool asked_pen = attribute == ATTR_TRANSPARENTPEN;
    // Answers -1 when question and image type differ: depth 8 asked for a colour, or depth 24
    // asked for a pen.
    if (palette != asked_pen) return attr_push_number(vm, -1);
    return attr_push_number(vm, static_cast<uint32_t>(stored));
}

int attr_push_loader(VMState* vm, const PluginInfo* loader) {
    vm_push_string(vm, loader_name(loader));
    return 1;
}

int attr_push_object_ref(VMState* vm, const ObjectId* id) {
    if (!id) return attr_push_number(vm, -1);
    push_object_id(vm, *id);
    return 1;
}

int attr_push_number(VMState* vm, double value) {
    vm_push_number(vm, value);
    return 1;
}
