// Tagged values and the header every collectable object starts with.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

struct VMState;
struct VMString;
struct VMTable;
struct VMClosure;
struct VMUserdata;
struct VMProto;
struct VMUpvalue;

// Type tags. Tags above VT_NUMBER are collectable objects; VT_PROTO and VT_UPVALUE occur
// only in object headers, never in a VMValue.
enum : int32_t {
    VT_NONE = -1,      // "no value" (index past the top); also the tag of a dead table key
    VT_NIL = 0,
    VT_BOOLEAN = 1,
    VT_POINTER = 2,    // light pointer
    VT_NUMBER = 3,
    VT_STRING = 4,
    VT_TABLE = 5,
    VT_FUNCTION = 6,
    VT_USERDATA = 7,
    VT_THREAD = 8,
    VT_PROTO = 9,
    VT_UPVALUE = 10,
};
inline constexpr int32_t VT_DEADKEY = VT_NONE;

// Mark bits of the object header.
enum : uint8_t {
    MARK_REACHED = 1 << 0,
    MARK_WEAKKEYS = 1 << 1,   // tables
    MARK_UNFINALIZED = 1 << 1,  // userdata: its finalizer has not run yet
    MARK_WEAKVALUES = 1 << 2,  // tables
    MARK_FIXED = 1 << 4,      // never collected before shut-down
};

// Head of every collectable object: the link to the next object of its list, the type
// tag and the mark bits. The two fields after them belong to strings (vm/vm_string.h),
// which keep them in what would be padding: a string's bytes start 8 bytes earlier (half
// of all lengths take a 16-byte size class less). Other objects leave them unset.
struct GCObject {
    GCObject* next;
    uint8_t tt;
    uint8_t marked;
    uint8_t reserved;              // strings: 0; the compiler marks its reserved words here
    uint32_t hash;                 // strings: the hash of the bytes
};
static_assert(sizeof(GCObject) == 16, "the object head stays 16 bytes");

// 16 bytes: a 32-bit tag and an 8-byte payload.
struct VMValue {
    int32_t tt;
    union {
        GCObject* gc;
        void* p;
        double n;
        int32_t b;
    } value;
};
static_assert(sizeof(VMValue) == 16, "VMValue is 16 bytes");
static_assert(offsetof(VMValue, value) == 8 && std::endian::native == std::endian::little,
              "val_store writes the tag in the low half of the first 8 bytes");

// ---- value helpers ----
inline bool val_is_nil(const VMValue* v) { return v->tt == VT_NIL; }
inline bool val_is_number(const VMValue* v) { return v->tt == VT_NUMBER; }
inline bool val_is_string(const VMValue* v) { return v->tt == VT_STRING; }
inline bool val_is_table(const VMValue* v) { return v->tt == VT_TABLE; }
inline bool val_is_function(const VMValue* v) { return v->tt == VT_FUNCTION; }
inline bool val_is_thread(const VMValue* v) { return v->tt == VT_THREAD; }

inline double val_number(const VMValue* v) { return v->value.n; }
// A number truncated toward zero; NaN and values outside the 64-bit range give INT64_MIN.
inline int64_t vm_num_trunc64(double x)
{
    if (x >= -9223372036854775808.0 && x < 9223372036854775808.0) return static_cast<int64_t>(x);
    return INT64_MIN;
}
inline int32_t val_boolean(const VMValue* v) { return v->value.b; }
// Every object type derives from GCObject as its only base, so the object and its header
// share one address.
inline VMString* val_string(const VMValue* v) { return reinterpret_cast<VMString*>(v->value.gc); }
inline VMTable* val_table(const VMValue* v) { return reinterpret_cast<VMTable*>(v->value.gc); }
inline VMClosure* val_closure(const VMValue* v) { return reinterpret_cast<VMClosure*>(v->value.gc); }
inline VMUserdata* val_userdata(const VMValue* v) { return reinterpret_cast<VMUserdata*>(v->value.gc); }
inline VMState* val_thread(const VMValue* v) { return reinterpret_cast<VMState*>(v->value.gc); }

inline void val_set_nil(VMValue* v) { v->tt = VT_NIL; v->value.p = nullptr; }
// The whole slot in one 16-byte store (the padding after the tag made 0). The next
// instruction often copies the slot whole (a result moved, a global written): a load
// that spans a tag and a payload stored apart waits until both reach the cache, one
// that a single store covers takes the bytes from that store at once.
inline void val_store(VMValue* v, int32_t tt, uint64_t payload)
{
    using Pair = unsigned long long __attribute__((vector_size(16)));
    const Pair pair = {static_cast<uint32_t>(tt), payload};
    __builtin_memcpy(static_cast<void*>(v), &pair, sizeof pair);
}
inline void val_set_number(VMValue* v, double n) { val_store(v, VT_NUMBER, std::bit_cast<uint64_t>(n)); }
inline void val_set_boolean(VMValue* v, int b) { v->tt = VT_BOOLEAN; v->value.p = nullptr; v->value.b = b != 0; }
inline void val_set_pointer(VMValue* v, void* p) { v->tt = VT_POINTER; v->value.p = p; }
inline void val_set_gc(VMValue* v, int32_t tt, GCObject* o) { val_store(v, tt, reinterpret_cast<uintptr_t>(o)); }
inline void val_set_string(VMValue* v, VMString* s) { val_set_gc(v, VT_STRING, reinterpret_cast<GCObject*>(s)); }
inline void val_set_table(VMValue* v, VMTable* t) { val_set_gc(v, VT_TABLE, reinterpret_cast<GCObject*>(t)); }
inline void val_set_closure(VMValue* v, VMClosure* c) { val_set_gc(v, VT_FUNCTION, reinterpret_cast<GCObject*>(c)); }
inline void val_set_userdata(VMValue* v, VMUserdata* u) { val_set_gc(v, VT_USERDATA, reinterpret_cast<GCObject*>(u)); }
inline void val_set_thread(VMValue* v, VMState* t) { val_set_gc(v, VT_THREAD, reinterpret_cast<GCObject*>(t)); }
