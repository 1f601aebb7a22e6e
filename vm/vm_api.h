// The VM's native interface: every command handler, library and plugin works on the VM
// through these operations. Values are addressed by stack index: n from 1 at the frame's
// bottom, -n from the top, VM_REGISTRY_INDEX, VM_GLOBALS_INDEX and vm_upvalue_index(n).
// Misuse raises ERR_STACK 1135.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vm/vm_state.h"

// ---- stack ----
inline int vm_get_top(VMState* L) { return static_cast<int>(L->top - L->base); }
void vm_set_top(VMState* L, int idx);
void vm_remove(VMState* L, int idx);
void vm_insert(VMState* L, int idx);
void vm_replace(VMState* L, int idx);
void vm_push_value(VMState* L, int idx);
int vm_check_stack(VMState* L, int n);
void vm_move_values(VMState* from, VMState* to, int n);
VMState* vm_new_thread(VMState* L);
inline void vm_pop(VMState* L, int n) { vm_set_top(L, -n - 1); }
// How many results the caller of the running native function takes: 0 for a call made
// as a statement, -1 when not known (all of them). A native may leave out results
// nobody takes; read it before calling back into the VM.
inline int vm_results_wanted(const VMState* L) { return L->native_wanted; }

// ---- queries ----
// The queries answer an argument the frame holds (vm_arg_slot) without a call; every
// other index (absent, negative, pseudo) takes the full path, which raises as it did.
int vm_api_type(VMState* L, int idx);
inline int vm_type(VMState* L, int idx)
{
    const VMValue* o = vm_arg_slot(L, idx);
    return o ? o->tt : vm_api_type(L, idx);
}
const char* vm_type_name(VMState* L, int tag);
int vm_is_cfunction(VMState* L, int idx);
int vm_api_is_number(VMState* L, int idx);
inline int vm_is_number(VMState* L, int idx)
{
    const VMValue* o = vm_arg_slot(L, idx);
    return o && o->tt == VT_NUMBER ? 1 : vm_api_is_number(L, idx);
}
int vm_is_string(VMState* L, int idx);
int vm_is_userdata(VMState* L, int idx);
int vm_raw_equal(VMState* L, int a, int b);
double vm_api_to_number(VMState* L, int idx);
inline double vm_to_number(VMState* L, int idx)
{
    const VMValue* o = vm_arg_slot(L, idx);
    return o && o->tt == VT_NUMBER ? o->value.n : vm_api_to_number(L, idx);
}
int vm_to_boolean(VMState* L, int idx);
const char* vm_to_string(VMState* L, int idx);
size_t vm_string_length(VMState* L, int idx);
VMCFunction vm_to_cfunction(VMState* L, int idx);
void* vm_to_pointer(VMState* L, int idx);
VMState* vm_to_thread(VMState* L, int idx);
const void* vm_to_pointer_any(VMState* L, int idx);
inline int vm_is_nil(VMState* L, int idx) { return vm_type(L, idx) == VT_NIL; }
inline int vm_is_none(VMState* L, int idx) { return vm_type(L, idx) == VT_NONE; }
inline int vm_is_table(VMState* L, int idx) { return vm_type(L, idx) == VT_TABLE; }
inline int vm_is_function(VMState* L, int idx) { return vm_type(L, idx) == VT_FUNCTION; }
inline int vm_is_boolean(VMState* L, int idx) { return vm_type(L, idx) == VT_BOOLEAN; }
inline int vm_is_thread(VMState* L, int idx) { return vm_type(L, idx) == VT_THREAD; }

// ---- pushes ----
void vm_push_nil(VMState* L);
void vm_push_number(VMState* L, double n);
void vm_push_lstring(VMState* L, const char* s, size_t len);
void vm_push_string(VMState* L, const char* s);
void vm_push_string_nogc(VMState* L, const char* s);
void vm_push_closure(VMState* L, VMCFunction fn, int n);
inline void vm_push_cfunction(VMState* L, VMCFunction fn) { vm_push_closure(L, fn, 0); }
void vm_push_boolean(VMState* L, int b);
void vm_push_pointer(VMState* L, void* p);
void vm_new_table(VMState* L);
void vm_new_table_nogc(VMState* L);
void vm_new_table_sized(VMState* L, int narray, int lnhash);
void* vm_new_userdata(VMState* L, size_t size);
int vm_push_upvalues(VMState* L);

// ---- raw table access (the table index may be a pseudo-index) ----
void vm_raw_get(VMState* L, int idx);
void vm_raw_get_index(VMState* L, int idx, int n);
void vm_raw_set(VMState* L, int idx);
void vm_raw_set_index(VMState* L, int idx, int n);
int vm_next(VMState* L, int idx);
int vm_get_metatable(VMState* L, int idx);
int vm_set_metatable(VMState* L, int idx);

// Room for what is known to come: at least 2^global_lnhash hash slots in the globals and
// string_buckets buckets (rounded up to a power of two) in the string table, which the
// collector then keeps however few strings remain. Start-up reserves what the built-in
// libraries register, so their names and constants go in without a rehash.
void vm_reserve(VMState* L, int global_lnhash, int string_buckets);

// ---- collector ----
int vm_gc_count_kb(VMState* L);
int vm_gc_threshold_kb(VMState* L);
void vm_set_gc_threshold_kb(VMState* L, int kb);

// ---- internal helpers for the rest of the interface ----
// Pushes a copy of a value (1135 when the frame has no room).
void vm_api_push(VMState* L, const VMValue* v);
// Raises 1135 unless the frame holds at least n values.
void vm_api_check_values(VMState* L, int n);
// The table at idx (1135 for a non-table).
VMTable* vm_api_table(VMState* L, int idx);

// ==== further operations of the native interface ====

// ---- table access with metamethods, comparison, concatenation (vm_api_ext.cpp) ----
void vm_get_table(VMState* L, int idx);
void vm_set_table(VMState* L, int idx);
int vm_equal(VMState* L, int a, int b);
// case_sensitive 1: text pieces compared case-sensitively, 0: case-insensitively.
int vm_compare(VMState* L, int a, int b, int case_sensitive);
void vm_concat(VMState* L, int n);
void vm_get_environment(VMState* L, int idx);
int vm_set_environment(VMState* L, int idx);
const char* vm_get_upvalue(VMState* L, int idx, int n);
const char* vm_set_upvalue(VMState* L, int idx, int n);
