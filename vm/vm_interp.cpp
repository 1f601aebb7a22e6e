// The interpreter loop and the operator semantics of the language.
#include "vm/vm_interp.h"
#include "core/number_conv.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/error_codes.h"
#include "core/text_encoding.h"
#include "vm/vm_call.h"
#include "vm/vm_decode.h"
#include "vm/vm_error.h"
#include "vm/vm_func.h"
#include "vm/vm_gc.h"
#include "vm/vm_mem.h"
#include "vm/vm_object.h"
#include "vm/vm_opcodes.h"
#include "vm/vm_string.h"
#include "vm/vm_table.h"

#define GX_LIKELY(x) __builtin_expect(!!(x), 1)
#define GX_UNLIKELY(x) __builtin_expect(!!(x), 0)

// ---------------------------------------------------------------------------
// Number helpers. Every conversion of a double to an integer is range-checked first:
// out-of-range values and NaN never reach a C++ conversion.

int32_t vm_num_trunc32(double x)
{
    if (x > -2147483649.0 && x < 2147483648.0) return static_cast<int32_t>(x);
    return INT32_MIN;
}

uint32_t vm_num_u32(double x) { return num_to_u32_bits(x); }

double vm_num_int_divide(double a, double b, int* zero)
{
    *zero = vm_num_trunc32(b) == 0;
    if (*zero) return 0;
    int64_t ia = vm_num_trunc64(a), ib = vm_num_trunc64(b);
    if (ib == 0) { *zero = 1; return 0; }
    // INT64_MIN / -1 overflows (a hardware trap): negate with wrap-around instead.
    if (ib == -1) return static_cast<double>(static_cast<int64_t>(0 - static_cast<uint64_t>(ia)));
    return static_cast<double>(ia / ib);
}

double vm_num_modulo(double a, double b, int* zero)
{
    *zero = vm_num_trunc32(b) == 0;
    if (*zero) return 0;
    int64_t ia = vm_num_trunc64(a), ib = vm_num_trunc64(b);
    if (ib == 0) { *zero = 1; return 0; }
    if (ib == -1) return 0;
    return static_cast<double>(ia % ib);
}

bool vm_is_false(const VMValue* v)
{
    switch (v->tt) {
    case VT_NIL: return true;
    case VT_BOOLEAN: return v->value.b == 0;
    case VT_NUMBER: return v->value.n == 0;
    case VT_STRING: return val_string(v)->data()[0] == 0;
    default: return false;
    }
}

static bool to_num(const VMValue* v, double* out)
{
    if (v->tt == VT_NUMBER) { *out = v->value.n; return true; }
    if (v->tt == VT_NIL) { *out = 0; return true; }
    if (v->tt == VT_STRING) {
        const VMString* s = val_string(v);
        return vm_str_to_number_len(s->data(), s->len, out) != 0;
    }
    return false;
}

int vm_value_to_string(VMState* L, VMValue* v)
{
    if (v->tt == VT_STRING) return 1;
    if (v->tt == VT_NUMBER || v->tt == VT_NIL) return vm_to_string_value(L, v) ? 1 : 0;
    return 0;
}

// ---------------------------------------------------------------------------
// Metamethods

// Whether a metatable counts: none and the default one do not.
static inline bool is_real_metatable(VMState* L, const VMTable* mt)
{
    const VMValue& dmt = L->global->default_mt;
    return mt && !(val_is_table(&dmt) && mt == val_table(&dmt));
}

const VMValue* vm_get_tm(VMState* L, const VMValue* o, int event)
{
    VMTable* mt = nullptr;
    if (o->tt == VT_TABLE) mt = val_table(o)->metatable;
    else if (o->tt == VT_USERDATA) mt = val_userdata(o)->metatable;
    else return nullptr;
    if (!is_real_metatable(L, mt)) return nullptr;
    const VMValue* tm;
    if (event <= TM_EQ) {
        tm = table_fast_tm(L, mt, event);
    } else {
        tm = table_get_str(mt, L->global->tmname[event]);
    }
    if (!tm || tm->tt == VT_NIL) return nullptr;
    return tm;
}

// Calls f with two or three arguments at the top; returns its single result (or nil
// when want_result is false).
static VMValue call_tm(VMState* L, const VMValue* f, const VMValue* a, const VMValue* b,
                       const VMValue* c, bool want_result)
{
    VMValue fv = *f, av = *a, bv = *b, cv{};
    if (c) cv = *c;
    vm_ensure_stack(L, 4);
    VMValue* func = L->top;
    func[0] = fv;
    func[1] = av;
    func[2] = bv;
    L->top = func + 3;
    if (c) { func[3] = cv; L->top++; }
    ptrdiff_t fidx = func - L->stack;
    vm_call_value(L, func, want_result ? 1 : 0);
    VMValue res;
    val_set_nil(&res);
    if (want_result) {
        res = L->stack[fidx];
        L->top = L->stack + fidx;
    }
    return res;
}

static bool tm_result_true(const VMValue* v)
{
    return !(v->tt == VT_NIL || (v->tt == VT_NUMBER && v->value.n == 0));
}

// ---------------------------------------------------------------------------
// Arithmetic

static bool arith_numbers(int event, double a, double b, double* out)
{
    int zero = 0;
    switch (event) {
    case TM_ADD: *out = a + b; break;
    case TM_SUB: *out = a - b; break;
    case TM_MUL: *out = a * b; break;
    case TM_DIV: if (b == 0) return false; *out = a / b; break;
    case TM_DIVINT: *out = vm_num_int_divide(a, b, &zero); if (zero) return false; break;
    case TM_MOD: *out = vm_num_modulo(a, b, &zero); if (zero) return false; break;
    case TM_LSH: *out = static_cast<uint32_t>(vm_num_u32(a) << (vm_num_trunc32(b) & 31)); break;
    case TM_RSH: *out = vm_num_u32(a) >> (vm_num_trunc32(b) & 31); break;
    case TM_OR: *out = vm_num_u32(a) | vm_num_u32(b); break;
    case TM_AND: *out = vm_num_u32(a) & vm_num_u32(b); break;
    case TM_XOR: *out = vm_num_u32(a) ^ vm_num_u32(b); break;
    case TM_POW: *out = std::pow(a, b); break;
    case TM_UNM: *out = -a; break;
    case TM_NOT: *out = static_cast<uint32_t>(~vm_num_u32(a)); break;
    default: *out = 0; break;
    }
    return true;
}

VMValue vm_arith(VMState* L, const VMValue* a, const VMValue* b, int event)
{
    double x, y;
    VMValue res;
    if (to_num(a, &x) && to_num(b, &y)) {
        double r;
        if (!arith_numbers(event, x, y, &r)) vm_raise_error(L, ERR_ZERODIVISION);
        val_set_number(&res, r);
        return res;
    }
    const VMValue* tm = vm_get_tm(L, a, event);
    if (!tm) tm = vm_get_tm(L, b, event);
    if (!tm || tm->tt != VT_FUNCTION) vm_raise_error(L, ERR_WRONGOP);
    return call_tm(L, tm, a, b, nullptr, true);
}

// ---------------------------------------------------------------------------
// Comparisons

static int str_piece_cmp(const char* a, const char* b, int mode)
{
    if (mode == 1) {
        return text_utf8_mode ? text_utf8_casecmp(a, b) : text_l1_casecmp(a, b);
    }
    return std::strcmp(a, b);  // unsigned byte order
}

// Compares piece by piece between embedded zero bytes. mode 0 text, 1 no case, 2 bytes.
static int str_compare(const VMString* ls, const VMString* rs, int mode)
{
    const char* l = ls->data();
    size_t ll = ls->len;
    const char* r = rs->data();
    size_t lr = rs->len;
    for (;;) {
        int t = str_piece_cmp(l, r, mode);
        if (t != 0) return t;
        size_t len = std::strlen(l);
        if (len == ll) return len == lr ? 0 : -1;
        if (len == lr) return 1;
        len++;
        l += len; ll -= len;
        r += len; lr -= len;
    }
}

int vm_equal_values(VMState* L, const VMValue* a, const VMValue* b)
{
    if (a->tt != b->tt) {
        if (a->tt == VT_NIL || b->tt == VT_NIL) {
            const VMValue* o = a->tt == VT_NIL ? b : a;
            if (o->tt == VT_NUMBER) return o->value.n == 0;
            if (o->tt == VT_STRING) return val_string(o)->data()[0] == 0;
            return 0;
        }
        if ((a->tt == VT_NUMBER && b->tt == VT_STRING) || (a->tt == VT_STRING && b->tt == VT_NUMBER))
            vm_raise_error(L, ERR_NUMSTRCMP);
        vm_raise_error(L, ERR_WRONGOP);
    }
    switch (a->tt) {
    case VT_NIL: return 1;
    case VT_BOOLEAN: return a->value.b == b->value.b;
    case VT_NUMBER: return a->value.n == b->value.n;
    case VT_TABLE:
    case VT_USERDATA: {
        if (a->value.gc == b->value.gc) return 1;
        const VMValue* tm1 = vm_get_tm(L, a, TM_EQ);
        if (!tm1) return 0;
        const VMValue* tm2 = vm_get_tm(L, b, TM_EQ);
        if (!tm2 || !vm_raw_equal_values(tm1, tm2)) return 0;
        VMValue r = call_tm(L, tm1, a, b, nullptr, true);
        return tm_result_true(&r);
    }
    default: return a->value.p == b->value.p;
    }
}

static int compare_tm(VMState* L, const VMValue* a, const VMValue* b, int event, int* res)
{
    const VMValue* tm1 = vm_get_tm(L, a, event);
    if (!tm1) return 0;
    const VMValue* tm2 = vm_get_tm(L, b, event);
    if (!tm2 || !vm_raw_equal_values(tm1, tm2)) return 0;
    VMValue r = call_tm(L, tm1, a, b, nullptr, true);
    *res = tm_result_true(&r);
    return 1;
}

static void mixed_compare_error(VMState* L, const VMValue* a, const VMValue* b)
{
    if ((a->tt == VT_NUMBER && b->tt == VT_STRING) || (a->tt == VT_STRING && b->tt == VT_NUMBER))
        vm_raise_error(L, ERR_NUMSTRCMP);
    vm_raise_error(L, ERR_WRONGOP);
}

int vm_less_than(VMState* L, const VMValue* a, const VMValue* b, int nocase)
{
    if (a->tt == VT_NIL || b->tt == VT_NIL) {
        if (a->tt == VT_NIL && (b->tt == VT_NIL || b->tt == VT_STRING)) return 0;
        if (a->tt == VT_NIL && b->tt == VT_NUMBER) return 0 < b->value.n;
        if (a->tt == VT_NUMBER && b->tt == VT_NIL) return a->value.n < 0;
        if (a->tt == VT_STRING && b->tt == VT_NIL) return 0;
        vm_raise_error(L, ERR_WRONGOP);
    }
    if (a->tt != b->tt) mixed_compare_error(L, a, b);
    if (a->tt == VT_NUMBER) return a->value.n < b->value.n;
    if (a->tt == VT_STRING) return str_compare(val_string(a), val_string(b), nocase ? 1 : 0) < 0;
    int res;
    if (compare_tm(L, a, b, TM_LT, &res)) return res;
    vm_raise_error(L, ERR_WRONGOP);
}

int vm_less_equal(VMState* L, const VMValue* a, const VMValue* b)
{
    if (a->tt == VT_NIL || b->tt == VT_NIL) {
        if (a->tt == VT_NIL && b->tt == VT_NIL) return 1;
        if (a->tt == VT_NIL && b->tt == VT_NUMBER) return b->value.n >= 0;
        if (a->tt == VT_NUMBER && b->tt == VT_NIL) return a->value.n <= 0;
        if (a->tt == VT_STRING || b->tt == VT_STRING) return 0;
        vm_raise_error(L, ERR_WRONGOP);
    }
    if (a->tt != b->tt) mixed_compare_error(L, a, b);
    if (a->tt == VT_NUMBER) return a->value.n <= b->value.n;
    if (a->tt == VT_STRING) return str_compare(val_string(a), val_string(b), 2) <= 0;
    int res;
    if (compare_tm(L, a, b, TM_LE, &res)) return res;
    if (compare_tm(L, b, a, TM_LT, &res)) return !res;
    vm_raise_error(L, ERR_WRONGOP);
}

// ---------------------------------------------------------------------------
// Concatenation

void vm_concat_values(VMState* L, int count, VMValue* last)
{
    ptrdiff_t lasti = last - L->stack;
    while (count > 1) {
        VMValue* top = L->stack + lasti + 1;
        int n = 2;
        if (!vm_value_to_string(L, top - 2) || !vm_value_to_string(L, top - 1)) {
            const VMValue* tm = vm_get_tm(L, top - 2, TM_CONCAT);
            if (!tm) tm = vm_get_tm(L, top - 1, TM_CONCAT);
            if (!tm || tm->tt != VT_FUNCTION) vm_raise_error(L, ERR_CONCAT);
            VMValue r = call_tm(L, tm, top - 2, top - 1, nullptr, true);
            L->stack[lasti - 1] = r;
        } else if (val_string(top - 1)->len == 0) {
            // the first value stays as the result
        } else {
            size_t total = val_string(top - 1)->len;
            n = 1;
            while (n < count && vm_value_to_string(L, top - n - 1)) {
                size_t l = val_string(top - n - 1)->len;
                if (l >= SIZE_MAX / 2 - total) vm_raise_error(L, ERR_INTERNAL);
                total += l;
                n++;
            }
            char* buf = vm_buffer_reserve(L, &L->global->buff, total);
            top = L->stack + lasti + 1;
            size_t off = 0;
            for (int i = n; i > 0; i--) {
                const VMString* s = val_string(top - i);
                std::memcpy(buf + off, s->data(), s->len);
                off += s->len;
            }
            VMString* res = vm_intern_string(L, buf, total);
            val_set_string(L->stack + lasti - n + 1, res);
        }
        count -= n - 1;
        lasti -= n - 1;
    }
}

// ---------------------------------------------------------------------------
// Field access

static void set_key_arg(VMState*, const VMValue* key)
{
    char buf[64];
    if (key->tt == VT_STRING) {
        const VMString* s = val_string(key);
        std::string t = "\"";
        t.append(s->data(), s->len > 1000 ? 1000 : s->len);
        t += "\"";
        vm_set_error_arg_string(t.c_str());
        return;
    }
    if (key->tt == VT_NUMBER) {
        std::snprintf(buf, sizeof buf, "%g", key->value.n);
        vm_set_error_arg_string(buf);
        return;
    }
    vm_set_error_arg_string("?");
}

// Reads obj[key] through the __index chain. raise_missing: a chain of tables that ends
// without a value raises 1159. slot names the variable for a type error (may be null).
static VMValue read_field(VMState* L, const VMValue* obj, const VMValue* key, bool raise_missing,
                          const VMValue* slot, int depth)
{
    VMValue cur = *obj;
    VMValue k = *key;
    bool via_nontable = cur.tt != VT_TABLE;
    for (; depth <= 100; depth++) {
        const VMValue* tm;
        if (cur.tt == VT_TABLE) {
            const VMValue* v = table_get(val_table(&cur), &k);
            if (v->tt != VT_NIL) return *v;
            tm = vm_get_tm(L, &cur, TM_INDEX);
            if (!tm) {
                if (raise_missing && !via_nontable) {
                    set_key_arg(L, &k);
                    vm_raise_error(L, ERR_FIELDINIT);
                }
                VMValue nil;
                val_set_nil(&nil);
                return nil;
            }
        } else {
            tm = vm_get_tm(L, &cur, TM_INDEX);
            if (!tm) vm_type_error(L, slot, ERR_TABLEDECLA, "{}");
        }
        if (tm->tt == VT_FUNCTION) return call_tm(L, tm, &cur, &k, nullptr, true);
        cur = *tm;
        slot = nullptr;
    }
    vm_set_error_arg_string("#1");
    vm_raise_error(L, ERR_INTERNAL1);
}

VMValue vm_index(VMState* L, const VMValue* obj, const VMValue* key, int depth)
{
    return read_field(L, obj, key, false, nullptr, depth);
}

void vm_new_index(VMState* L, const VMValue* obj, const VMValue* key, const VMValue* val)
{
    VMValue cur = *obj, k = *key, v = *val;
    for (int pass = 0; pass < 100; pass++) {
        const VMValue* tm;
        if (cur.tt == VT_TABLE) {
            VMTable* t = val_table(&cur);
            const VMValue* old = table_get(t, &k);
            tm = old->tt == VT_NIL ? vm_get_tm(L, &cur, TM_NEWINDEX) : nullptr;
            if (!tm) {
                *table_set(L, t, &k) = v;
                return;
            }
        } else {
            tm = vm_get_tm(L, &cur, TM_NEWINDEX);
            if (!tm) vm_type_error(L, pass == 0 ? obj : nullptr, ERR_TABLEDECLA, "{}");
        }
        if (tm->tt == VT_FUNCTION) {
            call_tm(L, tm, &cur, &k, &v, false);
            return;
        }
        cur = *tm;
    }
    vm_set_error_arg_string("#2");
    vm_raise_error(L, ERR_INTERNAL1);
}

// ---------------------------------------------------------------------------
// The loop

static inline VMClosure* frame_closure(VMState* L) { return val_closure(L->base - 1); }

// Hook dispatch before an instruction: the count hook, then the line hook, which fires
// at a new line or a jump back. lastidx/lastline are the last position seen in the frame.
static void trace_exec(VMState* L, const VMProto* p, int idx, int* lastidx, int* lastline)
{
    if (L->hook_mask & HOOK_COUNT) {
        if (--L->hook_count <= 0) {
            L->hook_count = L->base_hook_count;
            vm_call_hook(L, HOOKEV_COUNT, -1);
            return;
        }
    }
    if (!(L->hook_mask & HOOK_LINE)) return;
    int line = vm_proto_line(p, idx);
    if (!L->hook_init) {
        L->hook_init = 1;
        *lastidx = idx;
        *lastline = line;
        return;
    }
    if (*lastidx >= 0 && idx > *lastidx && line == *lastline) {
        *lastidx = idx;
        return;
    }
    *lastidx = idx;
    *lastline = line;
    vm_call_hook(L, HOOKEV_LINE, line);
}

[[noreturn]] static void bad_operand(VMState* L) { vm_raise_error(L, ERR_INTERNAL); }

static void gosub_push(VMState* L, const uint32_t* pos, const VMProto* p)
{
    GosubStack& gs = *L->global->gosub;
    if (gs.depth >= VM_GOSUB_DEPTH) vm_raise_error(L, ERR_INTERNAL);
    gs.entries[gs.depth++] = GosubEntry{pos, p, L};
}

static bool num_loop_value(VMValue* v)
{
    if (v->tt == VT_NUMBER) return true;
    double d;
    if (v->tt == VT_NIL) { val_set_number(v, 0); return true; }
    if (v->tt == VT_STRING && to_num(v, &d)) { val_set_number(v, d); return true; }
    return false;
}

// The array slot of key d, or null when d is not an integer from 1 to the array size.
static inline VMValue* array_slot(VMTable* t, double d)
{
#if defined(__SSE2__)
    // The truncating conversion of the instruction set: out of range and NaN give
    // INT32_MIN, which the range test refuses.
    const int n = _mm_cvttsd_si32(_mm_set_sd(d));
    if (static_cast<uint32_t>(n) - 1u < static_cast<uint32_t>(t->sizearray) &&
        static_cast<double>(n) == d)
        return &t->array[n - 1];
#else
    if (d >= 1.0 && d <= static_cast<double>(t->sizearray)) {
        const int n = static_cast<int>(d);
        if (static_cast<double>(n) == d) return &t->array[n - 1];
    }
#endif
    return nullptr;
}

// Array-part or string-key lookup without a call for the common keys; everything else
// goes through table_get.
static inline const VMValue* fast_get(VMTable* t, const VMValue* key)
{
    if (key->tt == VT_STRING) return table_get_str(t, val_string(key));
    if (key->tt == VT_NUMBER) {
        if (const VMValue* v = array_slot(t, key->value.n)) return v;
    }
    return table_get(t, key);
}

// Whether table t has no metamethod for event (TM_INDEX .. TM_EQ): no metatable, the
// default one, or the metatable's absent-event cache, before asking vm_get_tm.
static inline bool no_fast_tm(VMState* L, VMTable* t, int event)
{
    const VMTable* mt = t->metatable;
    if (!is_real_metatable(L, mt) || (mt->flags & (1u << event))) return true;
    VMValue o;
    val_set_table(&o, t);
    return vm_get_tm(L, &o, event) == nullptr;
}

// A global's node in the globals table is remembered in its instruction's decoded word
// (the B and C bits, unused by the global instructions) and checked before use: the node
// at that index holds the key, so it is the key's own node in the table at hand, whatever
// table and whatever resizing came before. A miss looks the key up along its chain and
// remembers where it was found. Decoded words are private to this thread's interpreter.
inline constexpr int GLOBAL_MEMO_SHIFT = 16;
inline constexpr uint64_t GLOBAL_MEMO_MASK = 0x3ffffull << GLOBAL_MEMO_SHIFT;

static inline const VMValue* global_slot(VMTable* gt, VMString* key, const uint64_t* word)
{
    const uint64_t w = *word;
    const uint32_t at = static_cast<uint32_t>((w & GLOBAL_MEMO_MASK) >> GLOBAL_MEMO_SHIFT);
    if (GX_LIKELY(at < (1u << gt->lsizenode))) {
        const VMNode* n = &gt->node[at];
        if (GX_LIKELY(n->key.value.gc == key && n->key.tt == VT_STRING)) return &n->val;
    }
    const VMNode* n = table_node_str(gt, key);
    if (!n) return &vm_nil_object;
    const uint64_t idx = static_cast<uint64_t>(n - gt->node);
    if (idx <= (GLOBAL_MEMO_MASK >> GLOBAL_MEMO_SHIFT))
        *const_cast<uint64_t*>(word) = (w & ~GLOBAL_MEMO_MASK) | (idx << GLOBAL_MEMO_SHIFT);
    return &n->val;
}

static inline bool num_is_int32(double x) { return x > -2147483649.0 && x < 2147483648.0; }


VMValue* vm_execute(VMState* L)
{
    // Every handler ends by fetching the next word and jumping through `disp`. Normally
    // that is `dispatch`; while the thread has an exact line or count hook it is `traced`,
    // whose entries all lead to the per-instruction hook dispatch first.
    static const void* const dispatch[256] = {
        &&op_copy, &&op_load_const, &&op_load_number, &&op_clear_range, &&op_read_upvalue,
        &&op_read_global, &&op_read_field, &&op_write_global, &&op_write_upvalue,
        &&op_write_field, &&op_new_table, &&op_arith, &&op_arith, &&op_arith, &&op_arith,
        &&op_arith, &&op_arith, &&op_arith, &&op_arith, &&op_arith, &&op_arith, &&op_arith,
        &&op_arith, &&op_negate, &&op_logic_not, &&op_bit_not, &&op_join, &&op_jump,
        &&op_test_equal, &&op_test_less, &&op_test_less_equal, &&op_test_truth, &&op_invoke_plain,
        &&op_invoke, &&op_leave, &&op_numeric_loop, &&op_iterator_loop, &&op_iterator_prepare,
        &&op_store_list, &&op_store_list, &&op_close_upvalues, &&op_make_closure,
        &&op_prepare_method, &&op_invoke, &&op_invoke,
        &&op_skip, &&op_skip, &&op_skip, &&op_skip, &&op_skip, &&op_skip, &&op_skip,
        &&op_skip, &&op_skip, &&op_skip, &&op_skip, &&op_skip, &&op_skip, &&op_skip,
        &&op_skip, &&op_skip, &&op_skip, &&op_skip, &&op_skip,
        // 64: the variants
        &&op_plus_rr, &&op_plus_rk, &&op_plus_kr,
        &&op_minus_rr, &&op_minus_rk, &&op_minus_kr,
        &&op_times_rr, &&op_times_rk, &&op_times_kr,
        &&op_divide_rr, &&op_divide_rk, &&op_divide_kr,
        &&op_modulo_rr, &&op_modulo_rk, &&op_modulo_kr,
        &&op_equal_rr, &&op_equal_rk, &&op_equal_kr,
        &&op_less_rr, &&op_less_rk, &&op_less_kr,
        &&op_less_equal_rr, &&op_less_equal_rk, &&op_less_equal_kr,
        &&op_read_field_r, &&op_read_field_ks,
        &&op_write_field_rr, &&op_write_field_rk, &&op_write_field_ksr, &&op_write_field_ksk,
        &&op_prepare_method_ks,
        &&op_jump_gosub, &&op_global_step,
    };
    static_assert(XOP_COUNT == 97, "every decoded handler has its dispatch entry");
#define T8 &&op_trace, &&op_trace, &&op_trace, &&op_trace, &&op_trace, &&op_trace, &&op_trace, &&op_trace
#define T64 T8, T8, T8, T8, T8, T8, T8, T8
    static const void* const traced[256] = {T64, T64, T64, T64};
#undef T64
#undef T8
    static const uint8_t arith_event[VM_NUM_OPCODES] = {
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, TM_ADD, TM_SUB, TM_MUL, TM_DIV, TM_DIVINT, TM_MOD,
        TM_LSH, TM_RSH, TM_OR, TM_AND, TM_XOR, TM_POW,
    };

    const uint32_t* const origin = val_closure(L->base - 1)->p->code;
    VMCallInfo* ci;
    VMClosure* cl;
    const VMProto* p;
    const VMValue* k;
    VMValue* base;
    const uint64_t* pc;    // position in the decoded words
    const uint64_t* xc;    // the decoded words of the running function
    const uint32_t* code;  // its code (saved positions point into it)
    const void* const* disp;
    int lastidx;
    int lastline = 0;
    uint64_t i;
    VMValue* ret;  // first result of a return
    const VMValue* ob;  // operands handed to a shared slow path
    const VMValue* oc;
    int countdown = VM_POLL_CHECKPOINTS;  // checkpoints left before the next poll

// Positions are kept in the code itself outside this loop.
#define TO_CODE(x) (code + ((x) - xc))
#define TO_DECODED(c) (xc + ((c) - code))
#define SAVEPC() (ci->saved_pc = TO_CODE(pc))
#define SELECT_DISPATCH() (disp = L->hook_exec ? traced : dispatch)
#define RELOAD() (ci = L->ci, base = L->base, SELECT_DISPATCH())
#define X_OP(w) static_cast<uint32_t>(vm_xop_opcodes.op[vm_xop(w)])
#define X_A(w) vm_xa(w)
#define X_B(w) vm_xb(w)
#define X_C(w) vm_xc(w)
#define X_E(w) vm_xe(w)
#define RA (base + X_A(i))
#define RB (base + X_B(i))
#define RC (base + X_C(i))
#define KB (k + X_B(i))
#define KC (k + X_C(i))
#define RKB (vm_is_k(X_B(i)) ? k + vm_rk_index(X_B(i)) : base + X_B(i))
#define RKC (vm_is_k(X_C(i)) ? k + vm_rk_index(X_C(i)) : base + X_C(i))
#define NEXT                               \
    do {                                   \
        i = *pc++;                         \
        goto* disp[i & 0xffu];             \
    } while (0)
// The poll count-down is decremented on entering a frame, after native calls and on
// backward jumps: no loop or call chain runs without passing one. Every
// VM_POLL_CHECKPOINTS of them the stop flag and the poll clock are looked at. The stop
// flag is set by native code on this thread, and is also tested right after every native
// call and hook, so it is seen at once there.
#define CHECKPOINT()                                                          \
    do {                                                                      \
        if (GX_UNLIKELY(--countdown < 0)) goto checkpoint;                    \
    } while (0)
#define CHECK_TARGET()                                                                   \
    do {                                                                                 \
        if (GX_UNLIKELY(static_cast<size_t>(pc - xc) >= static_cast<size_t>(p->sizecode))) { \
            SAVEPC();                                                                    \
            bad_operand(L);                                                              \
        }                                                                                \
    } while (0)
// A jump by sj from the current position (backward jumps pass the checkpoint). Targets
// are known to be inside the code (vm_scan_jumps).
#define JUMP_BY(sj)                        \
    do {                                   \
        const int32_t off_ = (sj);         \
        pc += off_;                        \
        if (off_ < 0) CHECKPOINT();        \
        NEXT;                              \
    } while (0)
// Test instructions are followed by a jump taken when the test succeeds; its offset
// is in the test's own word.
#define TAKE_JUMP() JUMP_BY(1 + X_E(i))

new_frame:
    if (L->hook_mask & HOOK_CALL) vm_call_hook(L, HOOKEV_CALL, -1);
    lastidx = -1;
    ci = L->ci;
    ci->state = CI_HASFRAME | CI_SAVEDPC;
    ci->pc = nullptr;  // the saved position is always current before an outcall
    base = L->base;
    cl = frame_closure(L);
    p = cl->p;
    k = p->k;
    code = p->code;
    // Only code whose jumps were found to stay inside it runs: no bounds check is needed
    // per instruction. A frame resumed after a return has passed this check on entry.
    if (GX_UNLIKELY(!p->xcode)) {
        if (p->jump_scan == 0) const_cast<VMProto*>(p)->jump_scan = vm_scan_jumps(p);
        // Code that could leave its bounds is refused before it runs (as the chunk
        // verifier refuses it at load).
        if (p->jump_scan != 1) bad_operand(L);
        const_cast<VMProto*>(p)->xcode = vm_decode_code(L, p);
    }
    xc = p->xcode;
    pc = TO_DECODED(ci->saved_pc);
    SELECT_DISPATCH();
    CHECKPOINT();
    NEXT;

checkpoint:
    if (vm_stop_requested(L)) { SAVEPC(); vm_raise_error(L, ERR_USERABORT); }
    if (countdown < 0) {
        // Time to look at the clock of a polled hook, when this thread has one.
        countdown = VM_POLL_CHECKPOINTS;
        if (L->hook_mask == HOOK_LINE && !L->hook_exec && L->allow_hook && pc < xc + p->sizecode &&
            vm_poll_clock_due()) {
            SAVEPC();
            vm_call_hook(L, HOOKEV_LINE, vm_proto_line(p, static_cast<int>(pc - xc)));
            RELOAD();
            if (ci->state & CI_YIELDED) {
                ci->state |= CI_SAVEDPC;
                return nullptr;
            }
        }
    }
    NEXT;

op_trace:
    // Hook dispatch before the instruction at pc - 1, then the instruction itself.
    --pc;
    if (GX_UNLIKELY(pc >= xc + p->sizecode || pc < xc)) { SAVEPC(); bad_operand(L); }
    if (vm_stop_requested(L)) { SAVEPC(); vm_raise_error(L, ERR_USERABORT); }
    if (L->hook_exec) {
        const int idx = static_cast<int>(pc - xc);
        const int32_t* lines = p->sizelineinfo == p->sizecode ? p->lineinfo : nullptr;
        // Fast path of the line hook: a later instruction of the same line.
        if (GX_LIKELY(L->hook_exec == HOOK_LINE && idx > lastidx && lastidx >= 0 && L->hook_init &&
                      (!lines || lines[idx] == lastline))) {
            lastidx = idx;
        } else {
            SAVEPC();
            trace_exec(L, p, idx, &lastidx, &lastline);
            RELOAD();
            if (ci->state & CI_YIELDED) {
                ci->state |= CI_SAVEDPC;
                return nullptr;
            }
        }
    }
    i = *pc++;
    goto* dispatch[i & 0xffu];

op_copy:
    *RA = *RB;
    NEXT;
op_load_const:
    if (static_cast<uint32_t>(X_E(i)) >= static_cast<uint32_t>(p->sizek)) { SAVEPC(); bad_operand(L); }
    *RA = k[X_E(i)];
    NEXT;
op_load_number:
    val_set_number(RA, X_B(i));
    if (X_C(i)) pc++;
    NEXT;
op_clear_range: {
    VMValue* rb = RB;
    for (VMValue* r = RA; r <= rb; r++) val_set_nil(r);
    NEXT;
}
op_read_upvalue:
    if (GX_UNLIKELY(X_B(i) >= cl->nupvalues)) { SAVEPC(); bad_operand(L); }
    *RA = *cl->l_upvalues()[X_B(i)]->v;
    NEXT;
op_read_global: {
    const VMValue* key = k + X_E(i);
    VMTable* gt = val_table(&cl->g);
    const VMValue* v = key->tt == VT_STRING ? global_slot(gt, val_string(key), pc - 1) : table_get(gt, key);
    if (GX_LIKELY(v->tt != VT_NIL)) {
        *RA = *v;
    } else if (!vm_get_tm(L, &cl->g, TM_INDEX)) {
        val_set_nil(RA);
    } else {
        SAVEPC();
        VMValue r = vm_index(L, &cl->g, key, 0);
        RELOAD();
        *RA = r;
    }
    NEXT;
}
op_global_step: {
    // The step and test of a loop on a global (vm_is_global_step) in one go when the
    // global holds a number and the step and the limit are numbers, and no instruction
    // hook is watching: what the five words would do, without their dispatches.
    const VMValue* key = k + X_E(i);
    if (GX_LIKELY(key->tt == VT_STRING && !L->hook_exec)) {
        VMTable* gt = val_table(&cl->g);
        auto* slot = const_cast<VMValue*>(global_slot(gt, val_string(key), pc - 1));
        const uint64_t test = pc[3];
        const VMValue* step = base + X_C(pc[0]);
        const bool upward = X_B(test) == X_A(i);
        const VMValue* limit = base + (upward ? X_C(test) : X_B(test));
        if (GX_LIKELY(slot->tt == VT_NUMBER && step->tt == VT_NUMBER && limit->tt == VT_NUMBER)) {
            const double x = slot->value.n + step->value.n;
            gt->flags = 0;
            val_set_number(slot, x);
            val_set_number(RA, x);
            const int r = upward ? x <= limit->value.n : limit->value.n <= x;
            pc += 4;  // onto the jump word that follows the test
            i = test;
            if (static_cast<uint32_t>(r) == X_A(i)) TAKE_JUMP();
            pc++;
            NEXT;
        }
    }
    goto op_read_global;
}
// obj[key] into A: the table lookup `get` inline, the __index chain out of line.
#define READ_FIELD_BODY(keyexpr, get)                            \
    {                                                            \
        VMValue* rb = RB;                                        \
        const VMValue* key = (keyexpr);                          \
        if (GX_LIKELY(rb->tt == VT_TABLE)) {                     \
            const VMValue* v = get(val_table(rb), key);          \
            if (GX_LIKELY(v->tt != VT_NIL)) { *RA = *v; NEXT; }  \
        }                                                        \
        SAVEPC();                                                \
        VMValue r = read_field(L, rb, key, true, rb, 0);         \
        RELOAD();                                                \
        *RA = r;                                                 \
        NEXT;                                                    \
    }
#define GET_STR(t, key) table_get_str((t), val_string(key))
op_read_field:
    READ_FIELD_BODY(RKC, fast_get)
op_read_field_r:
    READ_FIELD_BODY(RC, fast_get)
op_read_field_ks:
    READ_FIELD_BODY(KC, GET_STR)
#undef READ_FIELD_BODY
op_write_global: {
    // An existing global is written in place (a __newindex is asked for absent keys only).
    const VMValue* key = k + X_E(i);
    if (GX_LIKELY(key->tt == VT_STRING)) {
        VMTable* gt = val_table(&cl->g);
        const VMValue* old = global_slot(gt, val_string(key), pc - 1);
        if (GX_LIKELY(old->tt != VT_NIL)) {
            gt->flags = 0;
            *const_cast<VMValue*>(old) = *RA;
            NEXT;
        }
    }
    SAVEPC();
    vm_new_index(L, &cl->g, key, RA);
    RELOAD();
    NEXT;
}
op_write_upvalue:
    if (GX_UNLIKELY(X_B(i) >= cl->nupvalues)) { SAVEPC(); bad_operand(L); }
    *cl->l_upvalues()[X_B(i)]->v = *RA;
    NEXT;
// A[key] = val: an existing entry is written in place (as table_set would find it), a
// new key without __newindex goes to table_set, everything else through vm_new_index.
// Array elements: integer keys cannot name an event, so the metatable's absent-event
// cache stays valid. `numeric` is false where the key is known to be a string.
#define WRITE_FIELD_BODY(keyexpr, valexpr, get, numeric)             \
    {                                                                \
        VMValue* ra = RA;                                            \
        const VMValue* key = (keyexpr);                              \
        const VMValue* val = (valexpr);                              \
        if ((numeric) && GX_LIKELY(ra->tt == VT_TABLE) && key->tt == VT_NUMBER) { \
            VMTable* t = val_table(ra);                              \
            if (VMValue* slot = array_slot(t, key->value.n)) {       \
                if (GX_LIKELY(slot->tt != VT_NIL) || no_fast_tm(L, t, TM_NEWINDEX)) { \
                    *slot = *val;                                    \
                    NEXT;                                            \
                }                                                    \
            }                                                        \
        }                                                            \
        if (GX_LIKELY(ra->tt == VT_TABLE) && key->tt != VT_NIL) {    \
            VMTable* t = val_table(ra);                              \
            const VMValue* old = get(t, key);                        \
            if (old->tt != VT_NIL) {                                 \
                t->flags = 0;                                        \
                *const_cast<VMValue*>(old) = *val;                   \
                NEXT;                                                \
            }                                                        \
            if (!vm_get_tm(L, ra, TM_NEWINDEX)) {                    \
                if (old != &vm_nil_object) {                         \
                    t->flags = 0;                                    \
                    *const_cast<VMValue*>(old) = *val;               \
                    NEXT;                                            \
                }                                                    \
                SAVEPC();                                            \
                *table_set(L, t, key) = *val;                        \
                NEXT;                                                \
            }                                                        \
        }                                                            \
        SAVEPC();                                                    \
        vm_new_index(L, ra, key, val);                               \
        RELOAD();                                                    \
        NEXT;                                                        \
    }
op_write_field:
    WRITE_FIELD_BODY(RKB, RKC, fast_get, true)
op_write_field_rr:
    WRITE_FIELD_BODY(RB, RC, fast_get, true)
op_write_field_rk:
    WRITE_FIELD_BODY(RB, KC, fast_get, true)
op_write_field_ksr:
    WRITE_FIELD_BODY(KB, RC, GET_STR, false)
op_write_field_ksk:
    WRITE_FIELD_BODY(KB, KC, GET_STR, false)
#undef WRITE_FIELD_BODY
op_new_table: {
    uint32_t b = X_B(i);
    int narray = static_cast<int>((b & 7u) << (b >> 3 > 24 ? 24 : b >> 3));
    int lnhash = static_cast<int>(X_C(i));
    if (lnhash > TABLE_MAX_LOG2_HASH) lnhash = TABLE_MAX_LOG2_HASH;
    SAVEPC();
    VMTable* t = table_new(L, narray, lnhash);
    val_set_table(RA, t);
    vm_gc_check(L);
    RELOAD();
    NEXT;
}
// Arithmetic on two numbers inline when `cond` holds; everything else (strings,
// metamethods, errors) in arith_slow.
#define ARITH_BODY(bexpr, cexpr, cond, expr)                          \
    {                                                                 \
        const VMValue* b = (bexpr);                                   \
        const VMValue* c = (cexpr);                                   \
        if (GX_LIKELY(b->tt == VT_NUMBER && c->tt == VT_NUMBER)) {    \
            const double x = b->value.n, y = c->value.n;              \
            if (GX_LIKELY(cond)) {                                    \
                val_set_number(RA, (expr));                           \
                NEXT;                                                 \
            }                                                         \
        }                                                             \
        ob = b;                                                       \
        oc = c;                                                       \
        goto arith_slow;                                              \
    }
#define ARITH3(name, cond, expr)                   \
    op_##name##_rr: ARITH_BODY(RB, RC, cond, expr) \
    op_##name##_rk: ARITH_BODY(RB, KC, cond, expr) \
    op_##name##_kr: ARITH_BODY(KB, RC, cond, expr)
    ARITH3(plus, true, x + y)
    ARITH3(minus, true, x - y)
    ARITH3(times, true, x * y)
    ARITH3(divide, y != 0, x / y)
    // Both in the 32-bit range and no division by 0 or -1: the truncated remainder, as
    // vm_num_modulo gives it.
    ARITH3(modulo, num_is_int32(x) && num_is_int32(y) && static_cast<int32_t>(y) + 1u > 1u,
           static_cast<double>(static_cast<int32_t>(x) % static_cast<int32_t>(y)))
#undef ARITH3
#undef ARITH_BODY
op_arith:
    ob = RKB;
    oc = RKC;
arith_slow: {
    const uint32_t op = X_OP(i);
    if (GX_LIKELY(ob->tt == VT_NUMBER && oc->tt == VT_NUMBER)) {
        double r;
        if (!arith_numbers(arith_event[op], ob->value.n, oc->value.n, &r)) {
            SAVEPC();
            vm_raise_error(L, ERR_ZERODIVISION);
        }
        val_set_number(RA, r);
        NEXT;
    }
    SAVEPC();
    VMValue r = vm_arith(L, ob, oc, arith_event[op]);
    RELOAD();
    *RA = r;
    NEXT;
}
op_negate:
op_bit_not: {
    VMValue* b = RB;
    int event = X_OP(i) == OP_NEGATE ? TM_UNM : TM_NOT;
    double x;
    if (GX_LIKELY(to_num(b, &x))) {
        double r;
        arith_numbers(event, x, 0, &r);
        val_set_number(RA, r);
        NEXT;
    }
    VMValue nil;
    val_set_nil(&nil);
    SAVEPC();
    VMValue r = vm_arith(L, b, &nil, event);
    RELOAD();
    *RA = r;
    NEXT;
}
op_logic_not:
    val_set_number(RA, vm_is_false(RB) ? 1 : 0);
    NEXT;
op_join: {
    uint32_t b = X_B(i), c = X_C(i);
    if (vm_is_k(c) || c < b) { SAVEPC(); bad_operand(L); }
    SAVEPC();
    vm_concat_values(L, static_cast<int>(c - b + 1), base + c);
    RELOAD();
    *RA = base[b];
    vm_gc_check(L);
    RELOAD();
    NEXT;
}
op_jump_gosub:
    SAVEPC();
    gosub_push(L, TO_CODE(pc), p);
    JUMP_BY(X_E(i));
op_jump:
    JUMP_BY(X_E(i));
// A comparison whose result, when it equals A, takes the jump that follows.
#define TEST_BODY(bexpr, cexpr, fastcond, fastexpr, slowcall)                  \
    {                                                                           \
        const VMValue* b = (bexpr);                                             \
        const VMValue* c = (cexpr);                                             \
        int r;                                                                  \
        if (GX_LIKELY(fastcond)) {                                              \
            r = (fastexpr);                                                     \
        } else {                                                                \
            SAVEPC();                                                           \
            r = (slowcall);                                                     \
            RELOAD();                                                           \
        }                                                                       \
        if (static_cast<uint32_t>(r) == X_A(i)) TAKE_JUMP();                    \
        pc++;                                                                   \
        NEXT;                                                                   \
    }
#define BOTH_NUMBERS (b->tt == VT_NUMBER && c->tt == VT_NUMBER)
// Same basic type: strings are interned, so equal strings are one object.
#define SAME_BASIC (b->tt == c->tt && b->tt <= VT_STRING)
#define BASIC_EQUAL                                                                  \
    (b->tt == VT_NUMBER ? b->value.n == c->value.n                                   \
     : b->tt == VT_BOOLEAN ? b->value.b == c->value.b                                \
     : b->tt == VT_NIL ? 1 : b->value.p == c->value.p)
#define EQUAL3(name, first)                                                                    \
    op_##name: TEST_BODY(RKB, RKC, SAME_BASIC, BASIC_EQUAL, vm_equal_values(L, b, c))          \
    op_##first##_rr: TEST_BODY(RB, RC, SAME_BASIC, BASIC_EQUAL, vm_equal_values(L, b, c))      \
    op_##first##_rk: TEST_BODY(RB, KC, SAME_BASIC, BASIC_EQUAL, vm_equal_values(L, b, c))      \
    op_##first##_kr: TEST_BODY(KB, RC, SAME_BASIC, BASIC_EQUAL, vm_equal_values(L, b, c))
#define COMPARE3(name, first, rel, slow)                                                      \
    op_##name: TEST_BODY(RKB, RKC, BOTH_NUMBERS, b->value.n rel c->value.n, slow)             \
    op_##first##_rr: TEST_BODY(RB, RC, BOTH_NUMBERS, b->value.n rel c->value.n, slow)         \
    op_##first##_rk: TEST_BODY(RB, KC, BOTH_NUMBERS, b->value.n rel c->value.n, slow)         \
    op_##first##_kr: TEST_BODY(KB, RC, BOTH_NUMBERS, b->value.n rel c->value.n, slow)
    EQUAL3(test_equal, equal)
    COMPARE3(test_less, less, <, vm_less_than(L, b, c, 0))
    COMPARE3(test_less_equal, less_equal, <=, vm_less_equal(L, b, c))
#undef EQUAL3
#undef COMPARE3
#undef BASIC_EQUAL
#undef SAME_BASIC
#undef BOTH_NUMBERS
#undef TEST_BODY
op_test_truth: {
    VMValue* rb = RB;
    uint32_t falseness = vm_is_false(rb) ? 1 : 0;
    if (falseness == X_C(i)) {
        pc++;
        NEXT;
    }
    *RA = *rb;
    TAKE_JUMP();
}
op_invoke_plain: {
    // A plain call of a script function without varargs, when the stack and the call
    // records have room and no call hook is set: the callee's frame is entered here
    // directly. Everything else takes the general path below.
    VMValue* ra = RA;
    if (X_B(i)) L->top = ra + X_B(i);
    if (GX_LIKELY(ra->tt == VT_FUNCTION)) {
        VMClosure* ncl = val_closure(ra);
        if (GX_LIKELY(!ncl->is_c)) {
            const VMProto* np = ncl->p;
            if (GX_LIKELY(!np->is_vararg && np->xcode && !(L->hook_mask & HOOK_CALL) &&
                          L->stack_last - L->top > static_cast<ptrdiff_t>(np->maxstacksize) + 1 &&
                          L->ci + 1 != L->end_ci)) {
                ci->saved_pc = TO_CODE(pc);
                ci->state |= CI_SAVEDPC | CI_CALLING;
                ci = ++L->ci;
                vm_init_script_frame(L, ci, ra, np, CI_HASFRAME | CI_SAVEDPC);
                base = ci->base;
                cl = ncl;
                p = np;
                k = np->k;
                code = np->code;
                xc = np->xcode;
                pc = xc;
                lastidx = -1;
                CHECKPOINT();
                NEXT;
            }
        }
    }
}
op_invoke: {
    const uint32_t op = X_OP(i);
    const bool tail = op == OP_INVOKE_TAIL || op == OP_INVOKE_TAIL_CODE;
    const bool handback = op == OP_INVOKE_CODE || op == OP_INVOKE_TAIL_CODE;
    VMValue* ra = RA;
    uint32_t b = X_B(i);
    int wanted = tail ? -1 : vm_count_operand(X_C(i));
    if (b) L->top = ra + b;
    L->global->call_position = static_cast<int32_t>(TO_CODE(pc) - origin);
    SAVEPC();
    ci->state |= CI_SAVEDPC;
    ptrdiff_t ra_off = ra - L->stack;
    if (ra->tt == VT_FUNCTION && !val_closure(ra)->is_c) {
        // A script function without varargs: its frame is set up here (as vm_precall
        // does) when the stack and the call records have room.
        const VMProto* np = val_closure(ra)->p;
        if (!np->is_vararg && L->stack_last - L->top > static_cast<ptrdiff_t>(np->maxstacksize) + 1 &&
            L->ci + 1 != L->end_ci) {
            vm_init_script_frame(L, ++L->ci, ra, np, CI_SAVEDPC);
            goto script_called;
        }
    }
    {
        int rc = 0;
        // A handed-back code comes before the results: the native is not told then.
        L->call_wanted = handback ? -1 : wanted;
        VMValue* first = vm_precall(L, ra, &rc, handback ? 1 : 0);
        if (first) {
            // a native function has run
            RELOAD();
            if (rc == VM_NATIVE_YIELD) {
                ci = L->base_ci + (L->ci - L->base_ci) - 1;  // the calling script record
                ci->saved_pc = TO_CODE(pc);
                ci->state |= CI_SAVEDPC;
                return nullptr;
            }
            if (vm_native_is_error(rc)) {
                if (rc != ERR_YIELD) {
                    if (vm_command_hooks.raise_command_error) vm_command_hooks.raise_command_error(L, rc);
                    else vm_raise_error(L, rc);
                }
                first = L->top;  // complete with nil results
            } else if (rc == VM_NATIVE_GOSUB_LABEL || rc == VM_NATIVE_GOSUB_LABEL_REPEAT) {
                first = L->top;
                const uint64_t* ret_pos = rc == VM_NATIVE_GOSUB_LABEL ? pc : pc - 2;
                const uint64_t* target = pc + L->global->label_jump_offset;
                // A label belongs to the loop's entry function: jump only from its frame.
                if (code != origin || target < xc || target >= xc + p->sizecode || ret_pos < xc) {
                    vm_raise_error(L, ERR_INTERNAL);
                }
                gosub_push(L, TO_CODE(ret_pos), p);
                pc = target;
            }
            vm_postcall(L, wanted, first);
            RELOAD();
            if (wanted >= 0) L->top = ci->top;
            if (rc == ERR_YIELD) vm_throw(L, ERR_YIELD);
            if (GX_UNLIKELY(vm_stop_requested(L))) vm_raise_error(L, ERR_USERABORT);
            if (tail) {
                // results of a native tail call are the function's results
                ret = L->stack + ra_off;
                goto do_return_all;
            }
            CHECKPOINT();
            NEXT;
        }
    }
script_called:
    // a script function: its record is L->ci (the array may have moved)
    ci = L->ci - 1;
    if (!tail) {
        ci->state |= CI_CALLING;
        goto new_frame;
    }
    {
        VMCallInfo* nci = L->ci;
        VMCallInfo* cci = nci - 1;
        VMValue* cbase = cci->base;
        if (L->open_upval) vm_close_upvalues(L, cbase);
        VMValue* from = nci->base - 1;
        VMValue* to = cbase - 1;
        ptrdiff_t n = L->top - from;
        for (ptrdiff_t j = 0; j < n; j++) to[j] = from[j];
        const VMProto* np = val_closure(to)->p;
        cci->base = cbase;
        cci->top = cbase + np->maxstacksize;
        cci->saved_pc = np->code;
        cci->tail_calls++;
        cci->state = CI_SAVEDPC;
        L->ci = cci;
        L->base = cbase;
        for (VMValue* s = to + n; s < cci->top; s++) val_set_nil(s);
        L->top = cci->top;
        goto new_frame;
    }
}
op_leave: {
    if (vm_leave_is_gosub(X_C(i))) {
        GosubStack& gs = *L->global->gosub;
        if (gs.depth <= 0) { SAVEPC(); vm_raise_error(L, ERR_RETWOGOSUB); }
        const GosubEntry& e = gs.entries[gs.depth - 1];
        // The position must belong to this function and thread.
        if (e.proto != p || e.thread != L || e.pos < code || e.pos >= code + p->sizecode) {
            SAVEPC();
            vm_raise_error(L, ERR_RETWOGOSUB);
        }
        gs.depth--;
        pc = TO_DECODED(e.pos);
        NEXT;
    }
    // Any other C returns B - 1 values (B == 0: up to the top).
    ret = RA;
    if (X_B(i)) L->top = ret + vm_count_operand(X_B(i));
    SAVEPC();
    goto do_return;
}
do_return_all:
    SAVEPC();
do_return: {
    if (L->open_upval && static_cast<VMUpvalue*>(L->open_upval)->v >= base) vm_close_upvalues(L, base);
    VMCallInfo* caller = L->ci - 1;
    // Continue in the caller only when it called from this loop.
    if ((caller->state & (CI_CALLING | CI_NATIVE)) != CI_CALLING) return ret;
    const int want = vm_count_operand(vm_get_c(caller->saved_pc[-1]));
    if (GX_UNLIKELY(L->hook_mask & HOOK_RETURN)) {
        vm_postcall(L, want, ret);
        SELECT_DISPATCH();  // the hook may have changed the hooks
    } else {
        // vm_postcall without the return hook
        VMValue* dest = base - 1;
        L->ci = caller;
        L->base = caller->base;
        if (GX_LIKELY(want == 1)) {
            if (GX_LIKELY(ret < L->top)) *dest = *ret;
            else val_set_nil(dest);
        } else if (want < 0) {
            for (VMValue* res = ret; res < L->top;) *dest++ = *res++;
            L->top = dest;
        } else {
            VMValue* res = ret;
            int n = 0;
            for (; n < want && res < L->top; n++) *dest++ = *res++;
            for (; n < want; n++) val_set_nil(dest++);
        }
    }
    ci = caller;
    if (want >= 0) L->top = ci->top;
    if (GX_UNLIKELY(L->hook_exec)) {
        const VMProto* cp = val_closure(L->base - 1)->p;
        lastidx = static_cast<int>(ci->saved_pc - cp->code) - 1;
        lastline = vm_proto_line(cp, lastidx);
    }
    // The caller's frame, entered before (its code was decoded then, and the dispatch
    // table is still the one it ran with: hooks change only through native code, after
    // which the table is selected again). The checkpoint at every frame entry bounds the
    // work between checkpoints, so a return needs none.
    ci->state = CI_HASFRAME | CI_SAVEDPC;
    base = L->base;
    cl = frame_closure(L);
    p = cl->p;
    k = p->k;
    code = p->code;
    xc = p->xcode;
    pc = TO_DECODED(ci->saved_pc);
    NEXT;
}
op_numeric_loop: {
    VMValue* ra = RA;
    if (GX_LIKELY(ra->tt == VT_NUMBER && ra[1].tt == VT_NUMBER && ra[2].tt == VT_NUMBER)) {
        const double step = ra[2].value.n, limit = ra[1].value.n;
        const double next = ra->value.n + step;
        if (step > 0 ? next <= limit : next >= limit) {
            ra->value.n = next;
            JUMP_BY(X_E(i));
        }
        NEXT;
    }
    if (ra->tt != VT_NUMBER || !num_loop_value(ra + 1) || !num_loop_value(ra + 2)) {
        SAVEPC();
        vm_raise_error(L, ERR_VALUEEXPECTED);
    }
    double step = ra[2].value.n, limit = ra[1].value.n;
    double next = ra->value.n + step;
    if (next == limit || (step > 0 ? next < limit : next > limit)) {
        ra->value.n = next;
        JUMP_BY(X_E(i));
    }
    NEXT;
}
op_iterator_loop: {
    const uint32_t c = X_C(i);
    const uint32_t nres = vm_iterator_results(c);
    VMValue* ra = RA;
    VMValue* cb = ra + vm_iterator_call_slot(c);
    cb[0] = ra[0];
    cb[1] = ra[1];
    cb[2] = ra[2];
    L->top = cb + 3;
    SAVEPC();
    vm_call_value(L, cb, static_cast<int>(nres));
    RELOAD();
    L->top = ci->top;
    ra = RA;
    cb = ra + vm_iterator_call_slot(c);
    for (uint32_t j = 0; j < nres; j++) ra[2 + j] = cb[j];
    if (ra[2].tt != VT_NIL) TAKE_JUMP();
    pc++;
    NEXT;
}
op_iterator_prepare: {
    VMValue* ra = RA;
    if (ra->tt == VT_TABLE) {
        ra[1] = ra[0];
        VMString* nx = vm_intern_cstring(L, "next");
        ra = RA;
        ra[0] = *table_get_str(val_table(&L->globals), nx);
    }
    JUMP_BY(X_E(i));
}
op_store_list: {
    VMValue* ra = RA;
    uint32_t bx = static_cast<uint32_t>(X_E(i));
    int n;
    if (X_OP(i) == OP_STORE_LIST) {
        n = static_cast<int>(vm_store_list_count(bx));
    } else {
        n = static_cast<int>(L->top - ra) - 1;
        L->top = ci->top;
    }
    if (ra->tt != VT_TABLE || n < 0) { SAVEPC(); bad_operand(L); }
    SAVEPC();
    VMTable* t = val_table(ra);
    int first = static_cast<int>(bx & ~31u);
    for (int j = n; j >= 1; j--) *table_set_int(L, t, first + j - 1) = ra[j];
    NEXT;
}
op_close_upvalues:
    if (L->open_upval) vm_close_upvalues(L, RA);
    NEXT;
op_make_closure: {
    uint32_t bx = static_cast<uint32_t>(X_E(i));
    SAVEPC();
    if (bx >= static_cast<uint32_t>(p->sizep)) bad_operand(L);
    VMProto* np = p->p[bx];
    VMClosure* ncl = vm_new_script_closure(L, np->nups, &cl->g);
    ncl->p = np;
    for (int j = 0; j < np->nups; j++) ncl->l_upvalues()[j] = nullptr;
    val_set_closure(RA, ncl);
    for (int j = 0; j < np->nups; j++) {
        if (pc >= xc + p->sizecode) bad_operand(L);
        const uint64_t u = *pc++;
        if (X_OP(u) == OP_READ_UPVALUE) {
            if (X_B(u) >= cl->nupvalues) bad_operand(L);
            ncl->l_upvalues()[j] = cl->l_upvalues()[X_B(u)];
        } else {
            if (X_B(u) >= p->maxstacksize) bad_operand(L);
            ncl->l_upvalues()[j] = vm_find_upvalue(L, base + X_B(u));
        }
    }
    SAVEPC();
    vm_gc_check(L);
    RELOAD();
    CHECK_TARGET();
    NEXT;
}
// self and obj:name into A+1 and A.
#define PREPARE_METHOD_BODY(keyexpr)                                                       \
    {                                                                                      \
        VMValue* rb = RB;                                                                  \
        const VMValue* key = (keyexpr);                                                    \
        if (key->tt != VT_STRING) { SAVEPC(); bad_operand(L); }                            \
        VMValue obj = *rb;                                                                 \
        VMValue r;                                                                         \
        const VMValue* v = rb->tt == VT_TABLE ? table_get_str(val_table(rb), val_string(key)) : nullptr; \
        if (v && v->tt != VT_NIL) {                                                        \
            r = *v;                                                                        \
        } else {                                                                           \
            SAVEPC();                                                                      \
            r = read_field(L, rb, key, false, rb, 0);                                      \
            RELOAD();                                                                      \
        }                                                                                  \
        VMValue* ra = RA;                                                                  \
        ra[1] = obj;                                                                       \
        ra[0] = r;                                                                         \
        NEXT;                                                                              \
    }
op_prepare_method:
    PREPARE_METHOD_BODY(RKC)
op_prepare_method_ks:
    PREPARE_METHOD_BODY(KC)
#undef PREPARE_METHOD_BODY
op_skip:
    NEXT;
#undef GET_STR
#undef TO_CODE
#undef TO_DECODED
#undef SAVEPC
#undef SELECT_DISPATCH
#undef RELOAD
#undef X_OP
#undef X_A
#undef X_B
#undef X_C
#undef X_E
#undef RA
#undef RB
#undef RC
#undef KB
#undef KC
#undef RKB
#undef RKC
#undef NEXT
#undef CHECKPOINT
#undef CHECK_TARGET
#undef JUMP_BY
#undef TAKE_JUMP
}
