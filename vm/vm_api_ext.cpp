// The native interface beyond plain stack and push operations: metamethod-aware table
// access, equality and ordering, concatenation, environments and upvalues of functions.
#include <cstring>

#include "base/error_codes.h"
#include "vm/vm_api.h"
#include "vm/vm_error.h"
#include "vm/vm_func.h"
#include "vm/vm_gc.h"
#include "vm/vm_interp.h"
#include "vm/vm_object.h"
#include "vm/vm_string.h"
#include "vm/vm_table.h"

void vm_reserve(VMState* L, int global_lnhash, int string_buckets) {
    VMTable* globals = val_table(&L->globals);
    if (global_lnhash > globals->lsizenode) table_resize(L, globals, globals->sizearray, global_lnhash);
    VMStringTable* strings = &L->global->strt;
    // Doubling stops at 2^30, so the 32-bit count cannot overflow on a huge request.
    int32_t buckets = VM_MIN_STRTAB_SIZE;
    while (buckets < string_buckets && buckets < (1 << 30)) buckets *= 2;
    if (buckets > strings->size) vm_resize_string_table(L, buckets);
    if (buckets > strings->min_size) strings->min_size = buckets;
}

// Replaces the key on top with the value found. Table and key are copied to locals first, so the
// lookup does not depend on stack slots that a metamethod could change.
void vm_get_table(VMState* L, int idx) {
    vm_api_check_values(L, 1);
    const VMValue t = *vm_index_address(L, idx);
    const VMValue key = L->top[-1];
    L->top[-1] = vm_index(L, &t, &key, 0);
}

void vm_set_table(VMState* L, int idx) {
    vm_api_check_values(L, 2);
    const VMValue t = *vm_index_address(L, idx);
    const VMValue key = L->top[-2];
    const VMValue val = L->top[-1];
    // Key and value stay on the stack until this returns, and are popped only then.
    vm_new_index(L, &t, &key, &val);
    L->top -= 2;
}

// Values of different types are unequal without asking a metamethod, and an absent index equals
// nothing.
int vm_equal(VMState* L, int a, int b) {
    const VMValue* x = vm_index_or_none(L, a);
    const VMValue* y = vm_index_or_none(L, b);
    if (!x || !y || x->tt != y->tt) return 0;
    const VMValue vx = *x, vy = *y;
    return vm_equal_values(L, &vx, &vy) ? 1 : 0;
}

// Answers whether a is less than b. The flag is inverted for vm_less_than, and an absent operand
// gives 0, so 0 does not prove that b <= a.
int vm_compare(VMState* L, int a, int b, int case_sensitive) {
    const VMValue* x = vm_index_or_none(L, a);
    const VMValue* y = vm_index_or_none(L, b);
    if (!x || !y) return 0;
    const VMValue vx = *x, vy = *y;
    return vm_less_than(L, &vx, &vy, case_sensitive ? 0 : 1) ? 1 : 0;
}

void vm_concat(VMState* L, int n) {
    vm_api_check_values(L, n);
    vm_gc_check(L);
    if (n >= 2) {
        vm_concat_values(L, n, L->top - 1);
        // The result is left in the lowest of the n slots: for n = 3 the top drops by 2. With n =
        // 1 the single value stays as it is.
        L->top -= n - 1;
    } else if (n == 0) {
        vm_push_lstring(L, "", 0);
    }
}

void vm_get_environment(VMState* L, int idx) {
    const VMValue* v = vm_index_address(L, idx);
    // Only a script function has an environment of its own; a native function or another kind of
    // value yields the thread's globals.
    if (val_is_function(v) && !val_closure(v)->is_c)
        vm_api_push(L, &val_closure(v)->g);
    else
        vm_api_push(L, &L->globals);
}

int vm_set_environment(VMState* L, int idx) {
    vm_api_check_values(L, 1);
    if (!val_is_table(L->top - 1)) vm_throw(L, ERR_STACK);
    VMValue* v = vm_index_address(L, idx);
    // Popped after idx is resolved, so a negative idx counts the table too. The slot just above
    // the new top still holds the table for the assignment below, and it is gone from the stack
    // even when 0 is returned.
    L->top--;
    if (!val_is_function(v) || val_closure(v)->is_c) return 0;
    val_closure(v)->g = *L->top;
    return 1;
}

namespace {
// The slot and name of upvalue n of the function at idx, or null.
VMValue* upvalue_slot(VMState* L, int idx, int n, const char** name) {
    const VMValue* f = vm_index_address(L, idx);
    if (!val_is_function(f)) return nullptr;
    VMClosure* c = val_closure(f);
    if (n < 1 || n > c->nupvalues) return nullptr;
    if (c->is_c) {
        *name = "";
        return &c->c_upvalues()[n - 1];
    }
    const VMProto* p = c->p;
    *name = (p && n <= p->sizeupvalues && p->upvalues[n - 1]) ? p->upvalues[n - 1]->data() : "";
    // A script upvalue is reached through a separate object, so a write lands wherever v points
    // and not in the closure itself.
    return c->l_upvalues()[n - 1] ? c->l_upvalues()[n - 1]->v : nullptr;
}
}  // namespace

const char* vm_get_upvalue(VMState* L, int idx, int n) {
    const char* name = nullptr;
    VMValue* slot = upvalue_slot(L, idx, n, &name);
    if (!slot) return nullptr;
    vm_api_push(L, slot);
    return name;
}

// On success the value is popped; on null it stays on the stack. idx is resolved with the value
// still on top, so a function just below it is -2.
const char* vm_set_upvalue(VMState* L, int idx, int n) {
    vm_api_check_values(L, 1);
    const char* name = nullptr;
    VMValue* slot = upvalue_slot(L, idx, n, &name);
    if (!slot) return nullptr;
    *slot = L->top[-1];
    L->top--;
    return name;
}
