/*
 * Gives native code checked access to the values of its frame: an index is turned into a slot, the
 * slot is read or written, and the top moves to match. A frame's values lie between base and top,
 * and ci->top is the limit for pushes, which vm_check_stack can raise beforehand. Queries treat an
 * absent index as an ordinary answer such as VT_NONE, 0 or null, while stack and table operations
 * raise ERR_STACK on misuse. Operations that create an object generally run the collector check
 * before creating it, because a new object is not reachable until it sits in a slot.
 */
#include "vm/vm_api.h"

#include <cstring>

#include "base/error_codes.h"
#include "vm/vm_error.h"
#include "vm/vm_func.h"
#include "vm/vm_gc.h"
#include "vm/vm_object.h"
#include "vm/vm_string.h"
#include "vm/vm_table.h"

namespace {

// A slot of the frame itself (no pseudo-index).
VMValue* stack_address(VMState* L, int idx)
{
    // Callers shift the slots between this one and the top, so a pseudo-index, which names a place
    // outside the frame, must not get through. Positions count from 1, so 0 names no slot.
    if (idx <= VM_REGISTRY_INDEX || idx == 0) vm_throw(L, ERR_STACK);
    return vm_index_address(L, idx);
}

inline void check_room(VMState* L)
{
    // The limit is the frame's own, not the end of the allocated stack, so a native must reserve
    // more with vm_check_stack before pushing past it.
    if (L->top >= L->ci->top) vm_throw(L, ERR_STACK);
}

VMClosure* running_native(VMState* L)
{
    // The called function sits in the slot just below its frame's base; the first test keeps the
    // read inside the stack when there is no such slot.
    VMValue* fn = L->base - 1;
    if (fn < L->stack || !val_is_function(fn) || !val_closure(fn)->is_c) vm_throw(L, ERR_STACK);
    return val_closure(fn);
}

}  // namespace

void vm_api_push(VMState* L, const VMValue* v)
{
    check_room(L);
    *L->top++ = *v;
}

void vm_api_check_values(VMState* L, int n)
{
    // Refusing a negative n matters because callers go on to use it as a count for moving the top.
    if (n < 0 || n > L->top - L->base) vm_throw(L, ERR_STACK);
}

VMTable* vm_api_table(VMState* L, int idx)
{
    VMValue* v = vm_index_address(L, idx);
    if (!val_is_table(v)) vm_throw(L, ERR_STACK);
    return val_table(v);
}

// ---- stack ----

void vm_set_top(VMState* L, int idx)
{
    // A non-negative idx is the new number of values: 5 on a frame of 3 adds two nils, 1 drops
    // two.
    if (idx >= 0) {
        if (idx > L->ci->top - L->base) vm_throw(L, ERR_STACK);
        VMValue* nt = L->base + idx;
        while (L->top < nt) val_set_nil(L->top++);
        L->top = nt;
    } else {
        // A negative idx is relative to the top: -1 changes nothing and -3, which vm_pop passes
        // for 2, drops -(-3 + 1) = 2 values. Dropping more than the frame holds raises.
        if (idx <= VM_REGISTRY_INDEX || -(idx + 1) > L->top - L->base) vm_throw(L, ERR_STACK);
        L->top += idx + 1;
    }
}

void vm_remove(VMState* L, int idx)
{
    // Closes the gap by moving the values above down one slot: removing 1 from a b c leaves b c.
    VMValue* p = stack_address(L, idx);
    while (++p < L->top) p[-1] = *p;
    L->top--;
}

void vm_insert(VMState* L, int idx)
{
    vm_api_check_values(L, 1);
    VMValue* p = stack_address(L, idx);
    // Saved first, because the shift below overwrites the top slot. Inserting at 1 turns a b c
    // into c a b.
    VMValue v = L->top[-1];
    for (VMValue* q = L->top - 1; q > p; q--) *q = q[-1];
    *p = v;
}

void vm_replace(VMState* L, int idx)
{
    vm_api_check_values(L, 1);
    // Resolved with the new value still on the stack, so -2 means the slot just below it.
    // Pseudo-indices are allowed here, but the globals may be replaced only by a table.
    VMValue* p = vm_index_address(L, idx);
    const VMValue* v = L->top - 1;
    if (idx == VM_GLOBALS_INDEX && !val_is_table(v)) vm_throw(L, ERR_STACK);
    *p = *v;
    L->top--;
}

void vm_push_value(VMState* L, int idx)
{
    // Resolved before the top moves, so -1 duplicates the top value.
    VMValue v = *vm_index_address(L, idx);
    vm_api_push(L, &v);
}

int vm_check_stack(VMState* L, int n)
{
    if (n < 0) n = 0;
    // A frame that would grow too large is reported with 0 instead of an error, so the caller has
    // to look at the result.
    if ((L->top - L->base) + n > VM_MAX_STACK_FRAME) return 0;
    vm_ensure_stack(L, n);
    // The limit is computed from L->top after vm_ensure_stack, so it is right even if the stack
    // has moved. It is raised when needed and never lowered here.
    if (L->ci->top < L->top + n) L->ci->top = L->top + n;
    return 1;
}

void vm_move_values(VMState* from, VMState* to, int n)
{
    vm_api_check_values(from, n);
    // Room is tested on the receiving thread, but the error is raised on the giving one.
    if (n > to->ci->top - to->top) vm_throw(from, ERR_STACK);
    from->top -= n;
    // The slots above the lowered top still hold the values; they are copied lowest first, so
    // their order is kept.
    for (int i = 0; i < n; i++) *to->top++ = from->top[i];
}

VMState* vm_new_thread(VMState* L)
{
    check_room(L);
    vm_gc_check(L);
    VMState* L1 = vm_new_thread_state(L);
    val_set_thread(L->top++, L1);
    return L1;
}

// ---- queries ----

int vm_api_type(VMState* L, int idx)
{
    const VMValue* o = vm_index_or_none(L, idx);
    return o ? o->tt : VT_NONE;
}

const char* vm_type_name(VMState*, int tag)
{
    // Indexed by the tag, so the order must follow the VT_ values. Full userdata and plain
    // pointers have separate tags but share one name.
    static const char* const names[] = {"nil", "boolean", "userdata", "number", "string",
                                        "table", "function", "userdata", "thread"};
    if (tag >= 0 && tag <= VT_THREAD) return names[tag];
    return "no value";
}

int vm_is_cfunction(VMState* L, int idx)
{
    const VMValue* o = vm_index_or_none(L, idx);
    return o && val_is_function(o) && val_closure(o)->is_c;
}

int vm_api_is_number(VMState* L, int idx)
{
    const VMValue* o = vm_index_or_none(L, idx);
    if (!o) return 0;
    VMValue tmp;
    // nil counts as a number and an absent value does not. The conversion goes to tmp, so the
    // stack value keeps its type.
    return o->tt == VT_NIL || vm_to_number_value(o, &tmp) != nullptr;
}

int vm_is_string(VMState* L, int idx)
{
    const VMValue* o = vm_index_or_none(L, idx);
    // Numbers count because they can be converted; nil does not, unlike in vm_api_is_number.
    return o && (o->tt == VT_STRING || o->tt == VT_NUMBER);
}

int vm_is_userdata(VMState* L, int idx)
{
    const VMValue* o = vm_index_or_none(L, idx);
    return o && (o->tt == VT_USERDATA || o->tt == VT_POINTER);
}

int vm_raw_equal(VMState* L, int a, int b)
{
    const VMValue* x = vm_index_or_none(L, a);
    const VMValue* y = vm_index_or_none(L, b);
    // Two absent values are not equal: both indices must name something.
    return x && y && vm_raw_equal_values(x, y);
}

double vm_api_to_number(VMState* L, int idx)
{
    const VMValue* o = vm_index_or_none(L, idx);
    if (!o) return 0;
    VMValue tmp;
    const VMValue* n = vm_to_number_value(o, &tmp);
    // 0 stands both for a real zero and for a value that cannot be converted; vm_is_number tells
    // them apart.
    return n ? val_number(n) : 0;
}

int vm_to_boolean(VMState* L, int idx)
{
    const VMValue* o = vm_index_or_none(L, idx);
    // Absent, nil and false are false. The number 0 and the empty string are true.
    if (!o || o->tt == VT_NIL) return 0;
    if (o->tt == VT_BOOLEAN) return o->value.b != 0;
    return 1;
}

const char* vm_to_string(VMState* L, int idx)
{
    VMValue* o = vm_index_or_none(L, idx);
    if (!o) return nullptr;
    if (o->tt == VT_STRING) return val_string(o)->data();
    // The conversion happens in the slot itself, so a number at idx is a string from here on,
    // which matters to a caller that looks at its type later.
    if (!vm_to_string_value(L, o)) return nullptr;
    const char* s = val_string(o)->data();  // the string stays reachable from the slot
    vm_gc_check(L);
    return s;
}

size_t vm_string_length(VMState* L, int idx)
{
    VMValue* o = vm_index_or_none(L, idx);
    if (!o) return 0;
    if (o->tt == VT_STRING) return val_string(o)->len;
    // Converts in place just as vm_to_string does, so asking for a length can also change the
    // value's type.
    if (!vm_to_string_value(L, o)) return 0;
    size_t len = val_string(o)->len;
    vm_gc_check(L);
    return len;
}

VMCFunction vm_to_cfunction(VMState* L, int idx)
{
    const VMValue* o = vm_index_or_none(L, idx);
    return (o && val_is_function(o) && val_closure(o)->is_c) ? val_closure(o)->f : nullptr;
}

void* vm_to_pointer(VMState* L, int idx)
{
    const VMValue* o = vm_index_or_none(L, idx);
    if (!o) return nullptr;
    if (o->tt == VT_POINTER) return o->value.p;
    if (o->tt == VT_USERDATA) return val_userdata(o)->data();
    return nullptr;
}

VMState* vm_to_thread(VMState* L, int idx)
{
    const VMValue* o = vm_index_or_none(L, idx);
    return (o && val_is_thread(o)) ? val_thread(o) : nullptr;
}

const void* vm_to_pointer_any(VMState* L, int idx)
{
    const VMValue* o = vm_index_or_none(L, idx);
    if (!o) return nullptr;
    switch (o->tt) {
    case VT_POINTER: return o->value.p;
    case VT_USERDATA: return val_userdata(o)->data();
    case VT_TABLE:
    case VT_FUNCTION:
    // For these types the address of the collected object serves as an identity, not as data to
    // read.
    case VT_THREAD: return o->value.gc;
    default: return nullptr;
    }
}

// ---- pushes ----

void vm_push_nil(VMState* L)
{
    check_room(L);
    val_set_nil(L->top++);
}

void vm_push_number(VMState* L, double n)
{
    check_room(L);
    val_set_number(L->top++, n);
}

void vm_push_lstring(VMState* L, const char* s, size_t len)
{
    check_room(L);
    vm_gc_check(L);
    // A null s gives an empty string and len is ignored, whereas vm_push_string turns null into
    // nil.
    VMString* ts = vm_intern_string(L, s ? s : "", s ? len : 0);
    val_set_string(L->top++, ts);
}

void vm_push_string(VMState* L, const char* s)
{
    if (!s) vm_push_nil(L);
    else vm_push_lstring(L, s, std::strlen(s));
}

// Makes no collector check of its own, unlike vm_push_string.
void vm_push_string_nogc(VMState* L, const char* s)
{
    if (!s) {
        vm_push_nil(L);
        return;
    }
    check_room(L);
    val_set_string(L->top, vm_intern_cstring(L, s));
    L->top++;
}

void vm_push_closure(VMState* L, VMCFunction fn, int n)
{
    if (n > 255) vm_throw(L, ERR_STACK);
    vm_api_check_values(L, n);
    vm_gc_check(L);
    // Created while the n values are still on the stack, which keeps them reachable; they are
    // popped and copied afterwards. The value pushed first becomes upvalue 1.
    VMClosure* c = vm_new_cclosure(L, n);
    c->f = fn;
    L->top -= n;
    for (int i = 0; i < n; i++) c->c_upvalues()[i] = L->top[i];
    val_set_closure(L->top++, c);
}

void vm_push_boolean(VMState* L, int b)
{
    check_room(L);
    val_set_boolean(L->top++, b);
}

void vm_push_pointer(VMState* L, void* p)
{
    check_room(L);
    val_set_pointer(L->top++, p);
}

void vm_new_table(VMState* L)
{
    vm_new_table_sized(L, 0, 0);
}

void vm_new_table_nogc(VMState* L)
{
    check_room(L);
    val_set_table(L->top, table_new(L, 0, 0));
    L->top++;
}

void vm_new_table_sized(VMState* L, int narray, int lnhash)
{
    check_room(L);
    vm_gc_check(L);
    val_set_table(L->top, table_new(L, narray, lnhash));
    L->top++;
}

void* vm_new_userdata(VMState* L, size_t size)
{
    check_room(L);
    vm_gc_check(L);
    VMUserdata* u = vm_new_userdata_object(L, size);
    val_set_userdata(L->top++, u);
    // The block belongs to the collected object, so the address is good only while the userdata
    // stays reachable.
    return u->data();
}

int vm_push_upvalues(VMState* L)
{
    VMClosure* c = running_native(L);
    int n = c->nupvalues;
    // Reserves VM_MIN_STACK slots beyond the upvalues, so the native still has its usual working
    // room after the push.
    vm_ensure_stack(L, n + VM_MIN_STACK);
    if (L->ci->top < L->top + n + VM_MIN_STACK) L->ci->top = L->top + n + VM_MIN_STACK;
    for (int i = 0; i < n; i++) *L->top++ = c->c_upvalues()[i];
    return n;
}

// ---- raw table access ----

void vm_raw_get(VMState* L, int idx)
{
    VMTable* t = vm_api_table(L, idx);
    vm_api_check_values(L, 1);
    // The value takes the key's place, so the stack height does not change.
    L->top[-1] = *table_get(t, L->top - 1);
}

void vm_raw_get_index(VMState* L, int idx, int n)
{
    VMTable* t = vm_api_table(L, idx);
    VMValue v = *table_get_int(t, n);
    vm_api_push(L, &v);
}

void vm_raw_set(VMState* L, int idx)
{
    // Resolved before key and value are popped, so a table just below them is -3.
    VMTable* t = vm_api_table(L, idx);
    vm_api_check_values(L, 2);
    *table_set(L, t, L->top - 2) = L->top[-1];
    L->top -= 2;
}

void vm_raw_set_index(VMState* L, int idx, int n)
{
    VMTable* t = vm_api_table(L, idx);
    vm_api_check_values(L, 1);
    *table_set_int(L, t, n) = L->top[-1];
    L->top--;
}

int vm_next(VMState* L, int idx)
{
    VMTable* t = vm_api_table(L, idx);
    vm_api_check_values(L, 1);
    // A successful step writes the next key over the old one and the value into the slot above, so
    // one free slot must exist beforehand. At the end the key is popped and nothing is left.
    check_room(L);
    if (table_next(L, t, L->top - 1)) {
        L->top++;
        return 1;
    }
    L->top--;
    return 0;
}

int vm_get_metatable(VMState* L, int idx)
{
    const VMValue* o = vm_index_or_none(L, idx);
    if (!o) return 0;
    VMTable* mt = nullptr;
    if (o->tt == VT_TABLE) mt = val_table(o)->metatable;
    else if (o->tt == VT_USERDATA) mt = val_userdata(o)->metatable;
    // A table or userdata that carries the shared default metatable is reported as having none,
    // and nothing is pushed with a 0 result.
    if (!mt || mt == val_table(&L->global->default_mt)) return 0;
    VMValue v;
    val_set_table(&v, mt);
    vm_api_push(L, &v);
    return 1;
}

int vm_set_metatable(VMState* L, int idx)
{
    vm_api_check_values(L, 1);
    VMValue* o = vm_index_address(L, idx);
    const VMValue* mv = L->top - 1;
    VMTable* mt;
    // nil does not clear the field but puts the shared default back, which vm_get_metatable hides.
    if (val_is_nil(mv)) mt = val_table(&L->global->default_mt);
    else if (val_is_table(mv)) mt = val_table(mv);
    else vm_throw(L, ERR_STACK);
    int done = 1;
    if (o->tt == VT_TABLE) val_table(o)->metatable = mt;
    else if (o->tt == VT_USERDATA) val_userdata(o)->metatable = mt;
    else done = 0;
    // The metatable is popped even when the target's type cannot take one and 0 is returned.
    L->top--;
    return done;
}
