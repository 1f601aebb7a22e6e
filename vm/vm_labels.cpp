#include "vm/vm_labels.h"
#include "core/number_conv.h"

#include "vm/vm_api.h"
#include "vm/vm_aux.h"

const char* const vm_platform_constants[VM_PLATFORM_CONSTANT_COUNT] = {
    "GX_AMIGA",  "GX_MACOS",    "GX_LINUX",   "GX_WINDOWS", "GX_ANDROID",
    "GX_IOS",    "GX_LITTLE_ENDIAN", "GX_64BIT", "GX_AMIGAOS4", "GX_MORPHOS",
    "GX_AROS",   "GX_WARPOS",   "GX_AMIGAOS3",
};

namespace {

const char* table_name(int user) { return user ? "userconstants" : "constants"; }

// Pushes registry[name]; returns true when it is a table (else pops it).
bool push_registry_table(VMState* L, const char* name) {
    vm_push_string(L, name);
    vm_raw_get(L, VM_REGISTRY_INDEX);
    if (vm_is_table(L, -1)) return true;
    vm_pop(L, 1);
    return false;
}

}  // namespace

void vm_register_constants(VMState* L, const ConstantEntry* list, int user) {
    const char* tname = table_name(user);
    if (!push_registry_table(L, tname)) {
        vm_new_table(L);
        vm_push_string(L, tname);
        vm_push_value(L, -2);
        vm_raw_set(L, VM_REGISTRY_INDEX);
    }
    for (const ConstantEntry* e = list; e->name; e++) {
        char lower[VM_NAME_MAX + 1];
        vm_lower_name(lower, e->name);
        vm_push_string(L, lower);
        if (e->text)
            vm_push_string(L, e->text);
        else
            vm_push_number(L, e->number);
        vm_raw_set(L, -3);
    }
    vm_pop(L, 1);
}

int vm_find_constant_in(VMState* L, const char* name, const char** text_out,
                        double* number_out, const char* table) {
    if (!push_registry_table(L, table)) return 0;
    char lower[VM_NAME_MAX + 1];
    vm_lower_name(lower, name);
    vm_push_string(L, lower);
    vm_raw_get(L, -2);
    const int t = vm_type(L, -1);
    int found = 0;
    if (t == VT_STRING) {
        // The constant stays referenced by its registry table.
        if (text_out) *text_out = vm_to_string(L, -1);
        found = 1;
    } else if (t == VT_NUMBER) {
        if (text_out) *text_out = nullptr;
        if (number_out) *number_out = vm_to_number(L, -1);
        found = 1;
    }
    vm_pop(L, 2);
    return found;
}

int vm_find_constant(VMState* L, const char* name, const char** text_out, double* number_out) {
    return vm_find_constant_in(L, name, text_out, number_out, "constants") ||
           vm_find_constant_in(L, name, text_out, number_out, "userconstants");
}

void vm_clear_user_constants(VMState* L) {
    vm_push_string(L, "userconstants");
    vm_push_nil(L);
    vm_raw_set(L, VM_REGISTRY_INDEX);
}

void vm_remove_platform_constants(VMState* L) {
    for (int user = 0; user < 2; user++) {
        if (!push_registry_table(L, table_name(user))) return;
        for (const char* name : vm_platform_constants) {
            char lower[VM_NAME_MAX + 1];
            vm_lower_name(lower, name);
            vm_push_string(L, lower);
            vm_raw_get(L, -2);
            const bool present = !vm_is_nil(L, -1);
            vm_pop(L, 1);
            if (!present) continue;
            vm_push_string(L, lower);
            vm_push_nil(L);
            vm_raw_set(L, -3);
        }
        vm_pop(L, 1);
    }
}

int vm_find_label(VMState* L, const char* name) {
    if (!push_registry_table(L, "labels")) return -1;
    char lower[VM_NAME_MAX + 1];
    vm_lower_name(lower, name);
    vm_push_string(L, lower);
    vm_raw_get(L, -2);
    const int pos = vm_type(L, -1) == VT_NUMBER ? num_to_i32(vm_to_number(L, -1)) : -1;
    vm_pop(L, 2);
    return pos;
}
