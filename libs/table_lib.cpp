// The "table" library. Lists start at index 0 and end at the first nil; a table may
// also carry an explicit item count kept by the VM.
#include "libs/table_lib.h"

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "base/error_codes.h"
#include "core/text_encoding.h"
#include "runtime/handler_helpers.h"
#include "runtime/library_registry.h"
#include "runtime/tags.h"
#include "vm/vm_api.h"
#include "vm/vm_aux.h"
#include "vm/vm_call.h"
#include "vm/vm_error.h"

namespace {

// Implements script commands that sort, edit, walk, copy and join tables on the VM stack. A
// handler finds its arguments from stack index 1 up, checks them, leaves its results on top and
// returns how many there are, or an error code in their place. List commands take their length
// either from the explicit count or from a scan to the first nil, and the two can differ for one
// table. Item access goes through raw reads and writes, which push and pop one value each, so the
// order of the pushes decides which value lands where.
void table_args(VMState* L, int min, int max) { check_arg_count(L, min, max, 0, 0); }

// Counted length: items from 0 up to the first nil, read raw.
int counted_length(VMState* L, int t) {
    int n = 0;
    for (;;) {
        vm_raw_get_index(L, t, n);
        bool nil = vm_is_nil(L, -1);
        vm_pop(L, 1);
        // The INT_MAX test comes before the increment, so the counter cannot overflow.
        if (nil || n == INT_MAX) return n;
        ++n;
    }
}

// The explicit count when the table has one, else the counted length.
int list_length(VMState* L, int t) {
    int size = vm_get_size_raw(L, t);
    // A negative size means the table has no explicit count. A count of 0 is a real count and is
    // returned without a scan.
    return size >= 0 ? size : counted_length(L, t);
}

// Saturates where a plain cast would lose the value: 5000000000 becomes INT_MAX.
int clamp_int(int64_t v) {
    if (v < INT_MIN) return INT_MIN;
    if (v > INT_MAX) return INT_MAX;
    return static_cast<int>(v);
}

// ---- sorting ----

// a before b, both absolute stack indices.
bool sort_before(VMState* L, int t, int has_cmp, int a, int b) {
    // The indices must be absolute because the pushes below move the top, which would shift
    // relative ones. The comparator sits right after the table, at t + 1.
    if (!has_cmp) return vm_compare(L, a, b, 1) != 0;
    vm_push_value(L, t + 1);
    vm_push_value(L, a);
    vm_push_value(L, b);
    vm_call(L, 2, 1);
    bool r;
    if (vm_is_boolean(L, -1)) r = vm_to_boolean(L, -1) != 0;
    else {
        double d = vm_to_number(L, -1);
        // A numeric result of 0.5 therefore counts as false, while 1 and -1 count as true.
        r = d >= 1 || d <= -1;  // truncated to an integer, nonzero means true
    }
    vm_pop(L, 1);
    return r;
}

void get_item(VMState* L, int t, int i) { vm_raw_get_index(L, t, i); }

// Swaps t[i] and t[j].
void swap_items(VMState* L, int t, int i, int j) {
    // Both values are on the stack before either slot is written. The first write pops the old
    // t[j] into slot i, the second the old t[i] into slot j.
    get_item(L, t, i);
    get_item(L, t, j);
    vm_raw_set_index(L, t, i);
    vm_raw_set_index(L, t, j);
}

// Reads t[i] and t[j] and swaps them when t[j] is before t[i].
void order_pair(VMState* L, int t, int has_cmp, int i, int j) {
    get_item(L, t, i);
    get_item(L, t, j);
    int top = vm_get_top(L);
    // top holds t[j] and top - 1 holds t[i]. Equal items are not before each other, so they stay
    // where they are and are just popped.
    if (sort_before(L, t, has_cmp, top, top - 1)) {
        vm_raw_set_index(L, t, i);
        vm_raw_set_index(L, t, j);
    } else {
        vm_pop(L, 2);
    }
}

}  // namespace

int table_array_length0(VMState* L, int t, int has_cmp) {
    int n = 0;
    for (; n < INT_MAX; ++n) {
        vm_raw_get_index(L, t, n);
        // With a comparator an empty string is an ordinary item. The list "b", "", "a" has length
        // 1 without a comparator and 3 with one.
        bool stop = vm_is_nil(L, -1) || (!has_cmp && vm_is_string(L, -1) && vm_string_length(L, -1) == 0);
        vm_pop(L, 1);
        if (stop) break;
    }
    return n;
}

// Median-of-three quicksort in place. Ordering the first, middle and last items already finishes
// ranges of two or three: 3, 1, 2 becomes 2, 1, 3 after the outer pair and 1, 2, 3 after the
// middle step. Longer ranges are split around the middle value. Each level drops its stack values
// before it recurses, so stack use does not grow with depth.
int table_quicksort(VMState* L, int t, int has_cmp, int lo, int hi) {
    while (lo < hi) {
        order_pair(L, t, has_cmp, lo, hi);
        if (hi - lo == 1) break;
        // Written this way because lo + hi could overflow an int.
        int m = lo + (hi - lo) / 2;
        get_item(L, t, m);
        get_item(L, t, lo);
        int top = vm_get_top(L);
        if (sort_before(L, t, has_cmp, top - 1, top)) {
            vm_raw_set_index(L, t, m);   // old a[lo] into m
            vm_raw_set_index(L, t, lo);  // old a[m] into lo
        } else {
            vm_pop(L, 2);
            order_pair(L, t, has_cmp, m, hi);
        }
        if (hi - lo == 2) break;
        // Pivot P = a[m], parked at hi - 1; it stays on the stack during the scan.
        get_item(L, t, m);
        int p = vm_get_top(L);
        get_item(L, t, hi - 1);
        vm_raw_set_index(L, t, m);
        vm_push_value(L, p);
        vm_raw_set_index(L, t, hi - 1);
        // The scans step before they read, so they start at lo + 1 and hi - 2. With a consistent
        // order a[lo] and the pivot parked at hi - 1 stop them; the bound checks only trigger when
        // the comparator contradicts itself.
        int i = lo, j = hi - 1;
        for (;;) {
            // Each scan checks its bound before reading, so an inconsistent order never
            // reads or writes outside lo to hi.
            for (;;) {
                if (++i > hi) {
                    vm_set_top(L, p - 1);
                    return ERR_SORTFUNC;
                }
                get_item(L, t, i);
                bool more = sort_before(L, t, has_cmp, vm_get_top(L), p);
                vm_pop(L, 1);
                if (!more) break;
            }
            for (;;) {
                if (--j < lo) {
                    vm_set_top(L, p - 1);
                    return ERR_SORTFUNC;
                }
                get_item(L, t, j);
                bool more = sort_before(L, t, has_cmp, p, vm_get_top(L));
                vm_pop(L, 1);
                if (!more) break;
            }
            if (j < i) break;
            swap_items(L, t, i, j);
        }
        vm_set_top(L, p - 1);
        // i is the first position whose item does not belong before the pivot, so this swap puts
        // the pivot in its final place and neither part needs to include it again.
        swap_items(L, t, hi - 1, i);
        // Recursing into the smaller part and looping on the larger one keeps the recursion depth
        // logarithmic even for badly split input.
        if (i - lo < hi - i) {
            if (int e = table_quicksort(L, t, has_cmp, lo, i - 1)) return e;
            lo = i + 1;
        } else {
            if (int e = table_quicksort(L, t, has_cmp, i + 1, hi)) return e;
            hi = i - 1;
        }
    }
    return 0;
}

namespace {

int t_sort(VMState* L) {
    table_args(L, 1, 2);
    // Reserved once for the whole sort, since the sort itself makes no stack check.
    if (!vm_check_stack(L, 40)) return ERR_STACK;
    vm_check_table(L, 1);
    int has_cmp = vm_get_top(L) >= 2 ? 1 : 0;
    if (has_cmp) vm_check_function(L, 2);
    int n = table_array_length0(L, 1, has_cmp);
    // An empty list gives hi = -1, and the sort loop does not run. An inconsistent order comes
    // back as the handler's error code.
    return table_quicksort(L, 1, has_cmp, 0, n - 1);
}

int t_insert_item(VMState* L) {
    table_args(L, 2, 3);
    vm_check_table(L, 1);
    int n = list_length(L, 1);
    int64_t pos = vm_opt_integer(L, 3, -1);
    // A missing, negative or too large position appends.
    if (pos < 0 || pos > n) pos = n;
    // Without this check n + 1 would overflow.
    if (n == INT_MAX) return ERR_WRONGUSAGE;
    // Moves from the end down, so no item is overwritten before it has been copied. Inserting x at
    // 1 into a, b, c moves c to 3 and b to 2, giving a, x, b, c.
    for (int i = n - 1; i >= pos; --i) {
        get_item(L, 1, i);
        vm_raw_set_index(L, 1, i + 1);
    }
    vm_push_value(L, 2);
    vm_raw_set_index(L, 1, static_cast<int>(pos));
    // Only a table that already has an explicit count gets it updated; others go on being measured
    // by their first nil.
    if (vm_get_size_raw(L, 1) >= 0) vm_set_size(L, 1, n + 1);
    return 0;
}

int t_remove_item(VMState* L) {
    table_args(L, 1, 2);
    vm_check_table(L, 1);
    int n = list_length(L, 1);
    int64_t pos = vm_opt_integer(L, 2, -1);
    if (n <= 0) return 0;
    if (pos < 0 || pos > n - 1) pos = n - 1;
    // The removed item stays at the bottom of the work below and is the result. Removing position
    // 1 from a, b, c keeps b here, moves c to 1 and clears slot 2.
    get_item(L, 1, static_cast<int>(pos));
    for (int i = static_cast<int>(pos); i < n - 1; ++i) {
        get_item(L, 1, i + 1);
        vm_raw_set_index(L, 1, i);
    }
    vm_push_nil(L);
    vm_raw_set_index(L, 1, n - 1);
    if (vm_get_size_raw(L, 1) >= 0) vm_set_size(L, 1, n - 1);
    return 1;
}

int t_get_item(VMState* L) {
    table_args(L, 2, 2);
    vm_check_table(L, 1);
    double pos = vm_check_number(L, 2);
    // Position -1 means the last item: with three items the key is 2. Other positions are used as
    // given, as raw keys.
    if (pos == -1) pos = static_cast<double>(list_length(L, 1)) - 1;
    vm_push_number(L, pos);
    vm_raw_get(L, 1);
    return 1;
}

int t_list_items(VMState* L) {
    table_args(L, 1, 1);
    vm_check_table(L, 1);
    vm_push_number(L, list_length(L, 1));
    return 1;
}

int t_set_list_items(VMState* L) {
    table_args(L, 2, 2);
    vm_check_table(L, 1);
    int64_t n = vm_check_integer(L, 2);
    // Checked while still 64 bits wide, before the cast could change the value.
    if (n < 0 || n > INT_MAX) return ERR_WRONGUSAGE;
    vm_set_size(L, 1, static_cast<int>(n));
    return 0;
}

int t_create_list(VMState* L) {
    table_args(L, 0, 0);
    vm_new_table(L);
    // The count of 0 makes this an explicitly counted list from the start, and insertions and
    // removals then keep the count current.
    vm_set_size(L, vm_get_top(L), 0);
    return 1;
}

int t_table_items(VMState* L) {
    table_args(L, 1, 1);
    vm_check_table(L, 1);
    int size = vm_get_size_raw(L, 1);
    // An explicit count wins over the real number of pairs. Without one, every pair is counted,
    // including those with non-integer keys.
    if (size >= 0) {
        vm_push_number(L, size);
        return 1;
    }
    double count = 0;
    vm_push_nil(L);
    while (vm_next(L, 1)) {
        // Drops the value but leaves the key, which vm_next needs to find the following pair.
        vm_pop(L, 1);
        ++count;
    }
    vm_push_number(L, count);
    return 1;
}

int t_is_table_empty(VMState* L) {
    table_args(L, 1, 1);
    vm_check_table(L, 1);
    vm_push_nil(L);
    // Looks for a real pair and ignores the explicit count, so a list whose count was set to 5 but
    // which holds nothing is still empty.
    if (vm_next(L, 1)) {
        vm_pop(L, 2);
        vm_push_number(L, 0);
    } else {
        vm_push_number(L, 1);
    }
    return 1;
}

int t_have_item(VMState* L) {
    table_args(L, 2, 2);
    vm_check_table(L, 1);
    // String keys are looked up in lower case, so "Name" tests the key "name". Other key types are
    // used unchanged.
    if (vm_type(L, 2) == VT_STRING) {
        size_t len = vm_string_length(L, 2);
        std::string key(vm_to_string(L, 2), len);
        // Byte by byte; in UTF-8 mode only ASCII bytes, so the bytes of a multi-byte
        // character are not turned into other characters one by one.
        for (char& c : key) {
            auto byte = static_cast<unsigned char>(c);
            if (byte < 0x80 || !text_utf8_mode) c = static_cast<char>(text_char_lower(byte));
        }
        vm_push_lstring(L, key.data(), key.size());
    } else {
        vm_push_value(L, 2);
    }
    vm_raw_get(L, 1);
    // Only nil means absent; a stored false counts as present.
    bool present = !vm_is_nil(L, -1);
    vm_pop(L, 1);
    vm_push_number(L, present ? 1 : 0);
    return 1;
}

int t_unpack(VMState* L) {
    table_args(L, 1, 1);
    vm_check_table(L, 1);
    // Uses the first nil as the end even when the table has an explicit count.
    int n = counted_length(L, 1);
    // A handler hands back at most 999 results; more could not be told from an error code.
    if (n > 999 || !vm_check_stack(L, n)) return ERR_STACK;
    for (int i = 0; i < n; ++i) get_item(L, 1, i);
    return n;
}

int t_pack(VMState* L) {
    int n = vm_get_top(L);
    // The table goes above the arguments, so their indices 1 to n stay valid. Argument 1 lands at
    // index 0, and a nil argument leaves a gap at which Unpack would stop.
    vm_new_table_sized(L, n, 0);
    int t = vm_get_top(L);
    for (int i = 1; i <= n; ++i) {
        vm_push_value(L, i);
        vm_raw_set_index(L, t, i - 1);
    }
    return 1;
}

int t_concat(VMState* L) {
    table_args(L, 1, 4);
    vm_check_table(L, 1);
    size_t sep_len = 0;
    const char* sep = vm_opt_string(L, 2, "", &sep_len);
    std::string separator(sep, sep_len);
    int first = clamp_int(vm_opt_integer(L, 3, 0));
    int64_t last64 = vm_opt_integer(L, 4, 0);
    // A last index of 0, also the default, means up to the item before the first nil. For a, b, c
    // with separator "-" and first index 1 the result is "b-c". An empty list gives last = -1 and
    // an empty string.
    int last = last64 == 0 ? counted_length(L, 1) - 1 : clamp_int(last64);
    std::string out;
    // The 64-bit counter lets the loop end when last is INT_MAX, where an int would overflow.
    for (int64_t i = first; i <= last; ++i) {
        get_item(L, 1, static_cast<int>(i));
        int type = vm_type(L, -1);
        // A nil inside the requested range also ends here, so an explicit last index must not
        // reach past the items.
        if (type != VT_STRING && type != VT_NUMBER) return ERR_STRINGEXPECTED;
        const char* s = vm_to_string(L, -1);
        out.append(s, vm_string_length(L, -1));
        vm_pop(L, 1);
        if (i < last) out += separator;
    }
    vm_push_lstring(L, out.data(), out.size());
    return 1;
}

int push_global_raw(VMState* L, const char* name) {
    vm_push_string(L, name);
    vm_raw_get(L, VM_GLOBALS_INDEX);
    return 1;
}

int t_ipairs(VMState* L) {
    table_args(L, 1, 2);
    vm_check_table(L, 1);
    // The command plays two roles. With one argument it returns itself, the table and -1 as the
    // loop's iterator, state and start value; the loop then calls it with two arguments, and -1 +
    // 1 makes index 0 the first item.
    if (vm_get_top(L) < 2) {
        push_global_raw(L, "ipairs");
        vm_push_value(L, 1);
        vm_push_number(L, -1);
        return 3;
    }
    int64_t i = vm_check_integer(L, 2) + 1;
    vm_push_number(L, static_cast<double>(i));
    vm_push_number(L, static_cast<double>(i));
    vm_raw_get(L, 1);
    // No results means no next key, which ends the loop.
    if (vm_is_nil(L, -1)) return 0;
    return 2;
}

int t_next_item(VMState* L) {
    table_args(L, 1, 2);
    vm_check_table(L, 1);
    // Fills in a missing key with nil, which makes vm_next start at the first pair.
    vm_set_top(L, 2);
    if (vm_next(L, 1)) return 2;
    vm_push_nil(L);
    return 1;
}

int t_pairs(VMState* L) {
    table_args(L, 1, 1);
    vm_check_table(L, 1);
    push_global_raw(L, "nextitem");
    vm_push_value(L, 1);
    // The nil start key makes the first call of the iterator begin the traversal.
    vm_push_nil(L);
    return 3;
}

// Calls fn(key, value [, userdata]) protected with the callback level raised. Returns
// the call's error code; *stop is set when the result is not nil (left on the stack).
int call_each(VMState* L, bool has_ud, int key, int value, bool* stop) {
    // Relies on the callers keeping the function at index 2 and the user data at index 3.
    vm_push_value(L, 2);
    vm_push_value(L, key);
    vm_push_value(L, value);
    if (has_ud) vm_push_value(L, 3);
    set_runtime_tags(L, RTAG_CALLBACKS, 1, 0);
    int status = vm_pcall(L, has_ud ? 3 : 2, 1, 0);
    // Lowered before the status is looked at, so a failing callback does not leave the level
    // raised.
    set_runtime_tags(L, RTAG_CALLBACKS, 0, 0);
    if (status) return status;
    *stop = !vm_is_nil(L, -1);
    if (!*stop) vm_pop(L, 1);
    return 0;
}

int t_for_each_i(VMState* L) {
    table_args(L, 2, 3);
    vm_check_table(L, 1);
    vm_check_function(L, 2);
    // Must be read before the top is set to 3, after which a missing argument looks the same as a
    // given nil.
    bool has_ud = vm_get_top(L) >= 3;
    vm_set_top(L, 3);
    for (int i = 0; i < INT_MAX; ++i) {
        vm_push_number(L, i);
        int key = vm_get_top(L);
        get_item(L, 1, i);
        if (vm_is_nil(L, -1)) break;
        bool stop = false;
        if (int e = call_each(L, has_ud, key, key + 1, &stop)) return e;
        // The callback's non-nil result is still on top and becomes the command's result.
        if (stop) return 1;
        vm_set_top(L, 3);
    }
    return 0;
}

int t_for_each(VMState* L) {
    table_args(L, 2, 3);
    vm_check_table(L, 1);
    vm_check_function(L, 2);
    bool has_ud = vm_get_top(L) >= 3;
    vm_set_top(L, 3);
    vm_push_nil(L);
    while (vm_next(L, 1)) {
        int key = vm_get_top(L) - 1;
        bool stop = false;
        if (int e = call_each(L, has_ud, key, key + 1, &stop)) return e;
        if (stop) return 1;
        // Cuts the stack back to the key, which vm_next takes to continue.
        vm_set_top(L, key);
    }
    return 0;
}

// Deep copy of the table at src, pushed on the stack; path holds the tables being
// copied, so a table that contains itself (directly or further down) ends with
// ERR_STACK instead of recursing without bound.
int copy_table_deep(VMState* L, int src, std::vector<const void*>& path) {
    if (!vm_check_stack(L, 6)) return ERR_STACK;
    const void* self = vm_to_pointer_any(L, src);
    for (const void* p : path)
        if (p == self) return ERR_STACK;
    path.push_back(self);
    vm_new_table(L);
    int dst = vm_get_top(L);
    vm_push_nil(L);
    while (vm_next(L, src)) {
        int key = vm_get_top(L) - 1;
        vm_push_value(L, key);
        // Only values are copied deeply; a table used as a key is shared with the source. The
        // recursive call leaves its new table on top, exactly where vm_set_table expects the
        // value.
        if (vm_is_table(L, key + 1)) {
            if (int e = copy_table_deep(L, key + 1, path)) return e;
        } else {
            vm_push_value(L, key + 1);
        }
        vm_set_table(L, dst);
        vm_set_top(L, key);
    }
    // Leaving the path here limits the check to real cycles: a table referenced twice side by side
    // is accepted and copied twice.
    path.pop_back();
    return 0;
}

int t_copy_table(VMState* L) {
    table_args(L, 1, 2);
    vm_check_table(L, 1);
    bool shallow = vm_opt_number(L, 2, 0) != 0;
    vm_set_top(L, 1);
    if (!shallow) {
        std::vector<const void*> path;
        if (int e = copy_table_deep(L, 1, path)) return e;
        vm_set_top(L, 2);
        return 1;
    }
    vm_new_table(L);
    vm_push_nil(L);
    while (vm_next(L, 1)) {
        // The index is -2 both times because the first push shifts the stack: it copies the key,
        // then the value. The original key stays below for vm_next.
        vm_push_value(L, -2);
        vm_push_value(L, -2);
        vm_set_table(L, 2);
        vm_pop(L, 1);
    }
    return 1;
}

int t_get_meta_table(VMState* L) {
    table_args(L, 1, 1);
    if (!vm_get_metatable(L, 1)) {
        vm_push_nil(L);
        return 1;
    }
    vm_push_string(L, "__metatable");
    vm_raw_get(L, -2);
    // A "__metatable" field is returned in place of the real metatable; when it is nil, popping it
    // exposes the metatable itself.
    if (vm_is_nil(L, -1)) vm_pop(L, 1);
    return 1;
}

int t_set_meta_table(VMState* L) {
    table_args(L, 2, 2);
    vm_check_table(L, 1);
    int mt = vm_type(L, 2);
    if (mt != VT_NIL && mt != VT_TABLE) return ERR_TABLEORNIL;
    if (vm_get_metatable(L, 1)) {
        vm_push_string(L, "__metatable");
        vm_raw_get(L, -2);
        bool protect = !vm_is_nil(L, -1);
        vm_pop(L, 2);
        // The same field that hides a metatable also locks it against replacement or removal.
        if (protect) return ERR_PROTMETATABLE;
    }
    vm_set_top(L, 2);
    vm_set_metatable(L, 1);
    // Leaves just the table, which is the result.
    vm_set_top(L, 1);
    return 1;
}

int t_raw_equal(VMState* L) {
    table_args(L, 2, 2);
    vm_push_number(L, vm_raw_equal(L, 1, 2) ? 1 : 0);
    return 1;
}

int t_raw_get(VMState* L) {
    table_args(L, 2, 2);
    vm_check_table(L, 1);
    vm_set_top(L, 2);
    vm_raw_get(L, 1);
    return 1;
}

int t_raw_set(VMState* L) {
    table_args(L, 3, 3);
    vm_check_table(L, 1);
    vm_set_top(L, 3);
    vm_raw_set(L, 1);
    // vm_raw_set takes the key and value off the stack, so the table is on top as the result.
    return 1;
}

// The empty pair ends the list. IPairs and Pairs fetch their iterators from the globals "ipairs"
// and "nextitem", so renaming those entries would break the loops.
const CommandEntry kTableCommands[] = {
    {"Sort", t_sort},
    {"InsertItem", t_insert_item},
    {"RemoveItem", t_remove_item},
    {"ListItems", t_list_items},
    {"Unpack", t_unpack},
    {"SetMetaTable", t_set_meta_table},
    {"GetMetaTable", t_get_meta_table},
    {"RawEqual", t_raw_equal},
    {"RawGet", t_raw_get},
    {"RawSet", t_raw_set},
    {"IPairs", t_ipairs},
    {"Pairs", t_pairs},
    {"NextItem", t_next_item},
    {"CopyTable", t_copy_table},
    {"ForEach", t_for_each},
    {"ForEachI", t_for_each_i},
    {"Concat", t_concat},
    {"HaveItem", t_have_item},
    {"HasItem", t_have_item},
    {"TableItems", t_table_items},
    {"IsTableEmpty", t_is_table_empty},
    {"Pack", t_pack},
    {"CreateList", t_create_list},
    {"SetListItems", t_set_list_items},
    {"GetItem", t_get_item},
    {nullptr, nullptr},
};

}  // namespace

int table_lib_init(VMState* vm) {
    return register_library_commands(vm, kTableCommands, "table");
}
