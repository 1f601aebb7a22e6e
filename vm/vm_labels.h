// The registries of named constants ("constants" for libraries and plugins,
// "userconstants" for the user's own) and of the main chunk's labels ("labels").
// Names are lower-cased copies of at most 127 characters, so lookups ignore case.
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

void vm_register_constants(VMState* L, const ConstantEntry* list, int user);
// 1 when found in "constants", else in "userconstants"; text_out gets the string of a
// string constant (null for a number), number_out the value of a number constant.
int vm_find_constant(VMState* L, const char* name, const char** text_out, double* number_out);
int vm_find_constant_in(VMState* L, const char* name, const char** text_out,
                        double* number_out, const char* table);
void vm_clear_user_constants(VMState* L);
void vm_remove_platform_constants(VMState* L);
// The instruction index of a label, -1 when there is none (or it is not a number).
int vm_find_label(VMState* L, const char* name);
