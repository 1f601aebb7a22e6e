// Helpers every command library uses on top of the native interface: argument checks,
// registry values by name, library registration, metatables by name, the string builder,
// per-table sizes and registry references.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/number_conv.h"
#include "vm/vm_state.h"

inline constexpr int VM_NOREF = -1;        // the reference of nil
inline constexpr int VM_BUFFER_SIZE = 1024;
inline constexpr int VM_NAME_MAX = 127;    // command, constant and label names are cut here

struct VMRegEntry {
    const char* name;
    VMCFunction func;
};

// A string builder: finished pieces live on the VM stack above where it started.
struct VMBuffer {
    char* p;              // position in the inline area
    int32_t lvl;          // pieces on the stack
    VMState* L;
    char buffer[VM_BUFFER_SIZE];
};

// ---- registry values by name ----
void* vm_registry_get_pointer(VMState* L, const char* name);
const char* vm_registry_get_string(VMState* L, const char* name);
double vm_registry_get_number(VMState* L, const char* name);
void vm_registry_set_pointer(VMState* L, const char* name, void* p);
void vm_registry_set_string(VMState* L, const char* name, const char* text);
void vm_registry_set_number(VMState* L, const char* name, double n);

// ---- argument checks ----
void vm_check_table(VMState* L, int n);
void vm_check_function(VMState* L, int n);
void vm_check_thread(VMState* L, int n);
int vm_check_type(VMState* L, int n, int tag);
void* vm_check_pointer(VMState* L, int n);
const char* vm_check_string(VMState* L, int n, size_t* len);
const char* vm_check_string_field(VMState* L, int n, size_t* len, const char* field);
const char* vm_try_get_string(VMState* L, int n, size_t* len, int* status);
const char* vm_opt_string(VMState* L, int n, const char* def, size_t* len);
// A number argument: a number in the frame is read inline, everything else (absent,
// nil, numeric strings, other types: the error) by vm_aux_check_number.
double vm_aux_check_number(VMState* L, int n);
inline double vm_check_number(VMState* L, int n)
{
    const VMValue* o = vm_arg_slot(L, n);
    return o && o->tt == VT_NUMBER ? o->value.n : vm_aux_check_number(L, n);
}
// An integer argument: truncated toward zero to 64 bits (NaN 0, the infinities and
// numbers beyond 64 bits the ends of the range); vm_check_int32 keeps it in 32 bits,
// modulo 2^32 (num_to_i32_mod).
inline int64_t vm_check_integer(VMState* L, int n) { return num_to_i64(vm_check_number(L, n)); }
inline int32_t vm_check_int32(VMState* L, int n) { return num_to_i32_mod(vm_check_number(L, n)); }
double vm_check_number_field(VMState* L, int n, const char* field);
uint32_t vm_check_unsigned_field(VMState* L, int n, const char* field);
double vm_get_number_status(VMState* L, int n, int* status);
double vm_opt_number(VMState* L, int n, double def);
int64_t vm_opt_integer(VMState* L, int n, int64_t def);
int32_t vm_opt_int32(VMState* L, int n, int32_t def);

// ---- metafields and metatables ----
int vm_get_metafield(VMState* L, int n, const char* event);
int vm_call_meta(VMState* L, int n, const char* event);
int vm_new_metatable(VMState* L, const char* name);
void vm_get_metatable_by_name(VMState* L, const char* name);
void* vm_check_udata_type(VMState* L, int n, const char* name);

// ---- registration ----
// Copies name into out (at most VM_NAME_MAX characters) and lower-cases the copy.
void vm_lower_name(char out[VM_NAME_MAX + 1], const char* name);
int vm_register_library(VMState* L, const char* libname, const VMRegEntry* list, int nup);
int vm_find_string(const char* name, const char* const* list);

// ---- string builder ----
void vm_buffer_init(VMState* L, VMBuffer* b);
void vm_buffer_add_lstring(VMBuffer* b, const char* s, size_t len);
void vm_buffer_add_string(VMBuffer* b, const char* s);
char* vm_buffer_prepare(VMBuffer* b);
inline void vm_buffer_add_size(VMBuffer* b, size_t n) { b->p += n; }
void vm_buffer_add_value(VMBuffer* b);
void vm_buffer_push_result(VMBuffer* b);

// ---- sizes and references ----
void vm_set_size(VMState* L, int t, int n);
int vm_get_size_raw(VMState* L, int t);
int vm_get_size(VMState* L, int t);
int vm_ref(VMState* L, int t);
void vm_unref(VMState* L, int t, int ref);
