// The registries of named constants (the VM's constant store for libraries and plugins,
// the registry table "userconstants" for the user's own) and of the main chunk's labels
// (the registry table "labels"). Names are compared as lower-cased copies of at most 127
// characters, so lookups ignore case.
//
// The constant store costs nothing per constant until it is asked: a registration
// records the list (a library's static list is kept by address, any other is copied),
// and the first lookup builds one hash index of them all; lists registered later are
// indexed at the next lookup. A later registration of a name replaces the earlier value.
#pragma once

#include "vm/vm_state.h"

// One row of a constants list; the list ends with a null name. A row with text makes a
// string constant, otherwise the number is used.
struct ConstantEntry {
    const char* name;
    const char* text;
    double number;
};

inline constexpr int VM_PLATFORM_CONSTANT_COUNT = 13;
extern const char* const vm_platform_constants[VM_PLATFORM_CONSTANT_COUNT];

// user 0: into the constant store (the list is copied); user 1: into "userconstants".
void vm_register_constants(VMState* L, const ConstantEntry* list, int user);
// Into the constant store, keeping the list by address: the list, its names (plain ASCII)
// and its texts must outlive the VM, as a library's static tables do.
void vm_register_static_constants(VMState* L, const ConstantEntry* list);
// As vm_register_static_constants, each only where the store holds no value of that name
// yet (start-up's own constants, which a library may have declared already).
void vm_register_default_constants(VMState* L, const ConstantEntry* list);
// 1 when found in "constants", else in "userconstants"; text_out gets the string of a
// string constant (null for a number), number_out the value of a number constant.
int vm_find_constant(VMState* L, const char* name, const char** text_out, double* number_out);
// table "constants" is the constant store, "userconstants" the user's table.
int vm_find_constant_in(VMState* L, const char* name, const char** text_out,
                        double* number_out, const char* table);
// Calls fn with the lower-cased name of every constant of the store.
void vm_each_constant(VMState* L, void (*fn)(const char* name, void* data), void* data);
void vm_clear_user_constants(VMState* L);
void vm_remove_platform_constants(VMState* L);
// Frees the constant store (the VM's close).
void vm_free_constants(VMState* L);
// The instruction index of a label, -1 when there is none (or it is not a number).
int vm_find_label(VMState* L, const char* name);
