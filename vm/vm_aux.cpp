/*
 * Builds the helpers that native functions use on top of the stack interface: named registry
 * values, argument checks, metatables, library registration, a string builder, and sizes and
 * references kept for tables. The checks share number_arg and string_arg and differ in how they
 * report failure: by argument number, by field name or through a status. Helpers that push before
 * using a caller's relative index make it absolute first, since their own pushes would shift it.
 * The string builder keeps finished pieces on the VM stack, so between its calls a caller must
 * leave the stack as the builder left it.
 */
#include "vm/vm_aux.h"
#include "core/number_conv.h"

#include <cmath>
#include <cstring>

#include "base/error_codes.h"
#include "core/text_encoding.h"
#include "vm/vm_api.h"
#include "vm/vm_call.h"
#include "vm/vm_error.h"
#include "vm/vm_hooks.h"

namespace {

// Registry slot of the size table.
constexpr int kSizeTableSlot = 2;
// Reference table slot that heads the free list.
constexpr int kFreeList = 1;

int abs_index(VMState* L, int i) {
    // With 3 values -1 becomes 3 and -3 becomes 1. Positive indices and pseudo-indices pass
    // unchanged.
    return (i < 0 && i > VM_REGISTRY_INDEX) ? vm_get_top(L) + i + 1 : i;
}

void registry_get(VMState* L, const char* name) {
    vm_push_string_nogc(L, name);
    // The lookup replaces the name, so exactly one value is added, nil for an unknown name.
    vm_get_table(L, VM_REGISTRY_INDEX);
}
void registry_set_top(VMState* L, const char* name) {
    vm_push_string_nogc(L, name);
    // The value was on top before the name was pushed; vm_set_table needs the key below it. Both
    // are consumed.
    vm_insert(L, -2);
    vm_set_table(L, VM_REGISTRY_INDEX);
}

// Records the argument index (or the field name) for the message, then raises.
[[noreturn]] void arg_error(VMState* L, int n, int code) {
    vm_set_error_arg_number(n);
    vm_raise_error(L, code);
}
[[noreturn]] void field_error(VMState* L, const char* field, int code) {
    vm_set_error_arg_string(field ? field : "");
    vm_raise_error(L, code);
}

// A number check: a conversion other than 0 is taken at once; 0 only from values that
// count as numbers (numbers, nil, numeric strings).
bool number_arg(VMState* L, int n, double* out) {
    const double d = vm_to_number(L, n);
    // "12" converts to 12 and is taken at once. "0" and a table both come back as 0, and
    // vm_is_number then accepts the string and refuses the table. An absent argument is refused as
    // well.
    if (d != 0 || vm_is_number(L, n)) {
        *out = d;
        return true;
    }
    return false;
}

bool string_arg(VMState* L, int n, size_t* len, const char** out) {
    const int t = vm_type(L, n);
    // An explicit nil passes, an absent argument does not.
    if (t != VT_STRING && t != VT_NUMBER && t != VT_NIL) return false;
    *out = vm_to_string(L, n);
    // Asked after vm_to_string, which may have turned a number into a string in its slot. On
    // failure neither len nor out is written.
    if (len) *len = vm_string_length(L, n);
    return true;
}

}  // namespace

// ---- registry values by name ----

void* vm_registry_get_pointer(VMState* L, const char* name) {
    registry_get(L, name);
    void* p = vm_to_pointer(L, -1);
    vm_pop(L, 1);
    return p;
}
const char* vm_registry_get_string(VMState* L, const char* name) {
    registry_get(L, name);
    // The registry keeps the string alive once it is converted in place there.
    const char* s = nullptr;
    if (vm_is_string(L, -1)) {
        s = vm_to_string(L, -1);
        if (vm_type(L, -1) == VT_STRING) {
            // A number was converted only in the stack copy. Storing that string back under the
            // name keeps the returned pointer valid after the pop; the duplicate is needed because
            // registry_set_top consumes its value.
            vm_push_value(L, -1);
            registry_set_top(L, name);
        }
    }
    vm_pop(L, 1);
    return s;
}
double vm_registry_get_number(VMState* L, const char* name) {
    registry_get(L, name);
    const double d = vm_to_number(L, -1);
    vm_pop(L, 1);
    return d;
}
void vm_registry_set_pointer(VMState* L, const char* name, void* p) {
    vm_push_pointer(L, p);
    registry_set_top(L, name);
}
void vm_registry_set_string(VMState* L, const char* name, const char* text) {
    // A null text pushes nil, so it stores nil under the name.
    vm_push_string(L, text);
    registry_set_top(L, name);
}
void vm_registry_set_number(VMState* L, const char* name, double n) {
    vm_push_number(L, n);
    registry_set_top(L, name);
}

// ---- argument checks ----

void vm_check_table(VMState* L, int n) {
    if (vm_type(L, n) != VT_TABLE) arg_error(L, n, ERR_TABEXPECTED);
}
void vm_check_function(VMState* L, int n) {
    if (vm_type(L, n) != VT_FUNCTION) arg_error(L, n, ERR_FUNCEXPECTED);
}
void vm_check_thread(VMState* L, int n) {
    if (vm_type(L, n) != VT_THREAD) arg_error(L, n, ERR_THREADEXPECTED);
}
int vm_check_type(VMState* L, int n, int tag) {
    // The tag must match exactly: a number does not pass for VT_STRING here, though
    // vm_check_string takes it. The cases below need no break because arg_error does not return.
    if (vm_type(L, n) == tag) return tag;
    switch (tag) {
        case VT_NUMBER: arg_error(L, n, ERR_NUMEXPECTED);
        case VT_STRING: arg_error(L, n, ERR_STREXPECTED);
        case VT_TABLE: arg_error(L, n, ERR_TABEXPECTED);
        case VT_FUNCTION: arg_error(L, n, ERR_FUNCEXPECTED);
        default: arg_error(L, n, ERR_UDEXPECTED);
    }
}
void* vm_check_pointer(VMState* L, int n) {
    // Accepts plain pointers as well as full userdata; vm_to_pointer yields the stored address or
    // the data block.
    if (!vm_is_userdata(L, n)) arg_error(L, n, ERR_UDEXPECTED);
    return vm_to_pointer(L, n);
}
const char* vm_check_string(VMState* L, int n, size_t* len) {
    const char* s;
    if (!string_arg(L, n, len, &s)) arg_error(L, n, ERR_STREXPECTED);
    return s;
}
const char* vm_check_string_field(VMState* L, int n, size_t* len, const char* field) {
    const char* s;
    if (!string_arg(L, n, len, &s)) field_error(L, field, ERR_STRTABLEARG);
    return s;
}
const char* vm_try_get_string(VMState* L, int n, size_t* len, int* status) {
    const char* s;
    if (!string_arg(L, n, len, &s)) {
        // Reports through status where vm_check_string raises, leaving the caller in control. len
        // is not written in this case.
        if (status) *status = ERR_STRCALLBACK;
        return nullptr;
    }
    if (status) *status = 0;
    return s;
}
const char* vm_opt_string(VMState* L, int n, const char* def, size_t* len) {
    // The default stands in for an absent argument only; an explicit nil goes on to the check.
    if (vm_type(L, n) == VT_NONE) {
        if (len) *len = def ? std::strlen(def) : 0;
        return def;
    }
    return vm_check_string(L, n, len);
}
double vm_aux_check_number(VMState* L, int n) {
    double d;
    if (!number_arg(L, n, &d)) arg_error(L, n, ERR_NUMEXPECTED);
    return d;
}
double vm_check_number_field(VMState* L, int n, const char* field) {
    double d;
    if (!number_arg(L, n, &d)) field_error(L, field, ERR_NUMTABLEARG);
    return d;
}
uint32_t vm_check_unsigned_field(VMState* L, int n, const char* field) {
    return num_to_u32_field(vm_check_number_field(L, n, field));
}
double vm_get_number_status(VMState* L, int n, int* status) {
    double d;
    if (!number_arg(L, n, &d)) {
        if (status) *status = ERR_NUMCALLBACK;
        // The 0 returned here looks like a valid number, so only status shows the failure.
        return 0;
    }
    if (status) *status = 0;
    return d;
}
double vm_opt_number(VMState* L, int n, double def) {
    return vm_type(L, n) == VT_NONE ? def : vm_check_number(L, n);
}
int64_t vm_opt_integer(VMState* L, int n, int64_t def) {
    return vm_type(L, n) == VT_NONE ? def : vm_check_integer(L, n);
}
int32_t vm_opt_int32(VMState* L, int n, int32_t def) {
    return vm_type(L, n) == VT_NONE ? def : vm_check_int32(L, n);
}

// ---- metafields and metatables ----

int vm_get_metafield(VMState* L, int n, const char* event) {
    // The metatable pushed next would shift a relative index.
    n = abs_index(L, n);
    if (!vm_get_metatable(L, n)) return 0;
    vm_push_string(L, event);
    vm_raw_get(L, -2);
    if (vm_is_nil(L, -1)) {
        // On failure the nil and the metatable both go, so a 0 result leaves the stack as it was.
        // On success the metatable is taken from under the field, which stays alone on top.
        vm_pop(L, 2);
        return 0;
    }
    vm_remove(L, -2);
    return 1;
}
int vm_call_meta(VMState* L, int n, const char* event) {
    n = abs_index(L, n);
    // Leaves the handler on top; the value is pushed as its one argument, and the call replaces
    // both with one result.
    if (!vm_get_metafield(L, n, event)) return 0;
    vm_push_value(L, n);
    vm_call(L, 1, 1);
    return 1;
}
int vm_new_metatable(VMState* L, const char* name) {
    registry_get(L, name);
    // The existing value stays on the stack, so one value is left whether the result is 0 or 1.
    if (!vm_is_nil(L, -1)) return 0;
    vm_pop(L, 1);
    vm_new_table(L);
    // Stores both directions in the registry: name to table here, table to name below. One
    // reference to the table remains on the stack.
    vm_push_string(L, name);
    vm_push_value(L, -2);
    vm_raw_set(L, VM_REGISTRY_INDEX);
    vm_push_value(L, -1);
    vm_push_string(L, name);
    vm_raw_set(L, VM_REGISTRY_INDEX);
    return 1;
}
void vm_get_metatable_by_name(VMState* L, const char* name) {
    vm_push_string(L, name);
    vm_raw_get(L, VM_REGISTRY_INDEX);
}
void* vm_check_udata_type(VMState* L, int n, const char* name) {
    n = abs_index(L, n);
    // A plain pointer passes the first test but has no metatable, so it ends here. A mismatch
    // gives null rather than an error, which leaves reporting to the caller.
    if (!vm_is_userdata(L, n) || !vm_get_metatable(L, n)) return nullptr;
    vm_get_metatable_by_name(L, name);
    // An unregistered name yields nil, which cannot equal the metatable.
    const int same = vm_raw_equal(L, -1, -2);
    vm_pop(L, 2);
    return same ? vm_to_pointer(L, n) : nullptr;
}

// ---- registration ----

void vm_lower_name(char out[VM_NAME_MAX + 1], const char* name) {
    // Command and constant names are plain ASCII nearly always: those are lowered here
    // byte by byte (the same result in either text encoding), the rest by the encoding's
    // case rules.
    bool ascii = true;
    size_t n = 0;
    // Names longer than VM_NAME_MAX are cut, and the flag covers just the bytes kept.
    for (; n < VM_NAME_MAX && name[n]; ++n) {
        const char c = name[n];
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;
        out[n] = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
    }
    out[n] = 0;
    if (ascii) return;
    // Starts again from the unchanged name, so the encoding's rules see the original bytes.
    // strncpy adds no terminator when it fills the length, hence the next line.
    std::strncpy(out, name, VM_NAME_MAX);
    out[VM_NAME_MAX] = 0;
    text_lower_inplace(out);
}

int vm_register_library(VMState* L, const char* libname, const VMRegEntry* list, int nup) {
    bool any = false;
    for (const VMRegEntry* e = list; e->name; e++) any = any || e->func;
    // A list with no functions returns before the stack is touched, so the nup upvalues are still
    // there; on success they are popped and the library table stays on top.
    if (!any) return 0;
    if (libname) {
        vm_push_string(L, libname);
        vm_get_table(L, VM_GLOBALS_INDEX);
        if (vm_is_nil(L, -1)) {
            vm_pop(L, 1);
            vm_new_table(L);
            vm_push_string(L, libname);
            vm_push_value(L, -2);
            vm_set_table(L, VM_GLOBALS_INDEX);
        }
        // Puts the table under the upvalues: with nup = 2, u1 u2 T becomes T u1 u2. Without
        // libname the caller must have left a table in that place.
        vm_insert(L, -(nup + 1));
    }
    // A table without a metatable (the globals while the libraries register) takes the
    // rows raw: nothing could intercept them.
    const bool raw = !vm_get_metatable(L, -(nup + 1));
    // vm_get_metatable pushes only when it finds one; the pop restores the layout the indices
    // below count on.
    if (!raw) vm_pop(L, 1);
    for (const VMRegEntry* e = list; e->name; e++) {
        if (!e->func) continue;
        char lower[VM_NAME_MAX + 1];
        vm_lower_name(lower, e->name);
        vm_push_lstring(L, lower, std::strlen(lower));
        // The same index picks the next upvalue as the stack grows. With nup = 2 the stack is T u1
        // u2 name, where -3 is u1; after that push, -3 is u2.
        for (int k = 0; k < nup; k++) vm_push_value(L, -(nup + 1));
        // Consumes the copies, leaving T u1 u2 name f for nup = 2, so the table is at -5, which is
        // -(nup + 3).
        vm_push_closure(L, e->func, nup);
        if (raw)
            vm_raw_set(L, -(nup + 3));
        else
            vm_set_table(L, -(nup + 3));
    }
    vm_pop(L, nup);
    return 1;
}

int vm_find_string(const char* name, const char* const* list) {
    for (int k = 0; list[k]; k++)
        if (std::strcmp(list[k], name) == 0) return k;
    return -1;
}

// ---- string builder ----

namespace {
size_t buffer_used(const VMBuffer* b) { return static_cast<size_t>(b->p - b->buffer); }

bool emptybuffer(VMBuffer* b) {
    // Returning false on an empty buffer tells callers that no piece was pushed, so there is
    // nothing to merge or reorder. lvl counts the builder's pieces on the stack.
    const size_t l = buffer_used(b);
    if (l == 0) return false;
    vm_push_lstring(b->L, b->buffer, l);
    b->p = b->buffer;
    b->lvl++;
    return true;
}

// Joins pieces from the top so that at most a few stay, with lengths falling toward the top.
void merge(VMBuffer* b) {
    if (b->lvl <= 1) return;
    VMState* L = b->L;
    int taken = 1;
    size_t toplen = vm_string_length(L, -1);
    do {
        const size_t l = vm_string_length(L, -(taken + 1));
        // Takes the next piece if the joined part is longer than it, or if ten or more pieces
        // would remain. Lengths 100, 40, 60 from the bottom: 60 > 40 joins them to 100, 100 > 100
        // fails, and two pieces stay.
        if (b->lvl - taken + 1 >= 10 || toplen > l) {
            toplen += l;
            taken++;
        } else {
            break;
        }
    } while (taken < b->lvl);
    vm_concat(L, taken);
    // The taken pieces became one string: 3 pieces with 2 taken leave 3 - 2 + 1 = 2.
    b->lvl = b->lvl - taken + 1;
}
}  // namespace

void vm_buffer_init(VMState* L, VMBuffer* b) {
    b->L = L;
    b->p = b->buffer;
    b->lvl = 0;
}

void vm_buffer_add_lstring(VMBuffer* b, const char* s, size_t len) {
    while (len > 0) {
        // A full buffer is flushed only when more bytes arrive, so text that fills it exactly
        // stays inline. Longer text is split over several rounds.
        if (buffer_used(b) == VM_BUFFER_SIZE && emptybuffer(b)) merge(b);
        const size_t room = VM_BUFFER_SIZE - buffer_used(b);
        const size_t take = len < room ? len : room;
        std::memcpy(b->p, s, take);
        b->p += take;
        s += take;
        len -= take;
    }
}
void vm_buffer_add_string(VMBuffer* b, const char* s) {
    vm_buffer_add_lstring(b, s, std::strlen(s));
}
char* vm_buffer_prepare(VMBuffer* b) {
    // Flushing first gives the caller the whole buffer to write to. The builder counts only bytes
    // below b->p, so the caller must advance it by what was written.
    if (emptybuffer(b)) merge(b);
    return b->buffer;
}
void vm_buffer_add_value(VMBuffer* b) {
    VMState* L = b->L;
    size_t vl = 0;
    const char* s = vm_to_string(L, -1);
    vl = vm_string_length(L, -1);
    // Short text is copied and its value popped; text that does not fit stays on the stack as a
    // piece of its own.
    if (s && vl <= VM_BUFFER_SIZE - buffer_used(b)) {
        std::memcpy(b->p, s, vl);
        b->p += vl;
        vm_pop(L, 1);
        return;
    }
    if (emptybuffer(b)) vm_insert(L, -2);  // the inline piece goes below the value
    // Counts the value itself; emptybuffer has already counted the inline piece.
    b->lvl++;
    merge(b);
}
void vm_buffer_push_result(VMBuffer* b) {
    emptybuffer(b);
    // With nothing added lvl is 0 and vm_concat pushes an empty string, so one string is left in
    // either case.
    vm_concat(b->L, b->lvl);
    b->lvl = 1;
}

// ---- sizes and references ----

namespace {
void push_size_table(VMState* L) {
    vm_raw_get_index(L, VM_REGISTRY_INDEX, kSizeTableSlot);
    if (vm_is_table(L, -1)) return;
    vm_pop(L, 1);
    vm_new_table(L);
    vm_push_value(L, -1);
    // The table is its own metatable. By the Lua convention, __mode "k" makes the keys weak, so a
    // recorded size does not keep its table alive.
    vm_set_metatable(L, -2);
    vm_push_string(L, "__mode");
    vm_push_string(L, "k");
    vm_raw_set(L, -3);
    // The duplicate goes to the registry and the original stays on the stack, as when the table
    // already existed.
    vm_push_value(L, -1);
    vm_raw_set_index(L, VM_REGISTRY_INDEX, kSizeTableSlot);
}
}  // namespace

void vm_set_size(VMState* L, int t, int n) {
    t = abs_index(L, t);
    push_size_table(L);
    // The size is kept in the side table under the table itself as key, so the table's own entries
    // are not touched.
    vm_push_value(L, t);
    vm_push_number(L, n);
    vm_raw_set(L, -3);
    vm_pop(L, 1);
}
int vm_get_size_raw(VMState* L, int t) {
    t = abs_index(L, t);
    push_size_table(L);
    vm_push_value(L, t);
    vm_raw_get(L, -2);
    // The nil test is needed because vm_is_number accepts nil; without it a table with no recorded
    // size would not give -1.
    const int n = vm_is_number(L, -1) && !vm_is_nil(L, -1) ? num_to_i32(vm_to_number(L, -1))
                                                           : -1;
    vm_pop(L, 2);
    return n;
}
int vm_get_size(VMState* L, int t) {
    t = abs_index(L, t);
    const int n = vm_get_size_raw(L, t);
    // A recorded size wins over the contents. Otherwise elements are counted up to the first nil:
    // a, b, nil, d gives 2.
    if (n >= 0) return n;
    int k = 0;
    for (;;) {
        vm_raw_get_index(L, t, k + 1);
        const bool nil = vm_is_nil(L, -1);
        vm_pop(L, 1);
        if (nil) return k;
        k++;
    }
}
int vm_ref(VMState* L, int t) {
    t = abs_index(L, t);
    if (vm_is_nil(L, -1)) {
        vm_pop(L, 1);
        return VM_NOREF;
    }
    vm_raw_get_index(L, t, kFreeList);
    int ref = num_to_i32(vm_to_number(L, -1));
    vm_pop(L, 1);
    if (ref != 0) {
        // Takes the head off the free list. If 5 and then 4 were released, slot 1 holds 4 and slot
        // 4 holds 5: this returns 4 and moves 5 into slot 1.
        vm_raw_get_index(L, t, ref);
        vm_raw_set_index(L, t, kFreeList);
    } else {
        ref = vm_get_size(L, t) + 1;
        // Slots 1 and 2 are not handed out: 1 heads the free list, and in the registry 2 holds the
        // size table.
        if (ref < 3) ref = 3;
        vm_set_size(L, t, ref);
    }
    vm_raw_set_index(L, t, ref);
    return ref;
}
void vm_unref(VMState* L, int t, int ref) {
    if (ref < 0) return;
    t = abs_index(L, t);
    // Links the slot in front of the list: it takes the old head and slot 1 takes ref. A reference
    // must be released once only, since a second release would make the slot link to itself.
    vm_raw_get_index(L, t, kFreeList);
    vm_raw_set_index(L, t, ref);
    vm_push_number(L, ref);
    vm_raw_set_index(L, t, kFreeList);
}
