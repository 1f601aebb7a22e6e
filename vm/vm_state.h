// Per-thread state, the global state shared by the threads of one VM, call records and
// the value stack.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vm/vm_value.h"
#include "vm/vm_table.h"

struct VMGlobalState;
struct VMConstantStore;  // the named constants (vm/vm_labels.cpp)
struct VMProto;
struct VMDebug;      // the hook's debug record (vm/vm_hooks.h)
struct VMRecovery;   // a protected run's recovery record (vm/vm_call.h)

// A native function: returns the number of results (0..999), an error code, or one of
// the special codes of command handlers below.
using VMCFunction = int (*)(VMState* L);

// The special codes a native function may return; only the interpreter loop acts on the
// label jumps (a call from elsewhere ignores them).
inline constexpr int VM_NATIVE_GOSUB_LABEL = -1;         // gosub to the label (label_jump_offset);
                                                         // the gosub returns after the call
inline constexpr int VM_NATIVE_GOSUB_LABEL_REPEAT = -2;  // the same, returning to the instruction
                                                         // before the call, so the call runs again
inline constexpr int VM_NATIVE_YIELD = -3;               // the coroutine yielded (vm_yield)
inline constexpr int VM_NATIVE_FIRST_ERROR = 1000;       // codes from here on are error codes
// Whether a native function's return code is an error code (1000 and up; below -3 too).
constexpr bool vm_native_is_error(int r) { return r >= VM_NATIVE_FIRST_ERROR || r < VM_NATIVE_YIELD; }
// The hook: state, debug record, pointer to a result code it may set (0 for none).
using VMHook = void (*)(VMState* L, VMDebug* ar, int32_t* result);
// Called when an error escapes every protected run.
using VMPanic = void (*)(VMState* L, int code);

// Pseudo-indices of the native interface.
inline constexpr int VM_REGISTRY_INDEX = -10000;
inline constexpr int VM_GLOBALS_INDEX = -10001;
inline constexpr int vm_upvalue_index(int n) { return VM_GLOBALS_INDEX - n; }

inline constexpr int VM_BASIC_STACK_SIZE = 45;   // slots of a new stack
inline constexpr int VM_EXTRA_STACK = 6;          // slots kept behind stack_last
inline constexpr int VM_MIN_STACK = 20;           // free slots a native function gets
inline constexpr int VM_MAX_STACK_FRAME = 2048;   // limit of vm_check_stack
inline constexpr int VM_BASIC_CI_SIZE = 8;        // call records of a new thread
inline constexpr int VM_MAX_CALLS = 4096;         // call record limit
inline constexpr int VM_EVENT_COUNT = 23;         // metamethod events

// VMCallInfo::state flags.
enum : int32_t {
    CI_NATIVE = 1,       // a native function
    CI_HASFRAME = 2,     // interpreter frame active
    CI_CALLING = 4,      // the function made a call from the interpreter
    CI_SAVEDPC = 8,      // saved position valid
    CI_YIELDED = 16,
};

// Hook mask bits.
enum : uint8_t { HOOK_CALL = 1, HOOK_RETURN = 2, HOOK_LINE = 4, HOOK_COUNT = 8 };

// The function of a call sits in the slot just below its record's base (slot 0 for the
// thread's base record); upvalue pseudo-indices read the native closure found there.
struct VMCallInfo {
    VMValue* base;
    VMValue* top;                  // highest slot the function may use
    const uint32_t* saved_pc;      // saved position in the function's code
    const uint32_t** pc;           // the interpreter's live position while it runs
    int32_t state;                 // CI_* flags
    int32_t tail_calls;
};

struct VMState : GCObject {        // tag VT_THREAD
    VMValue* top;                  // first free slot
    VMValue* base;                 // first slot of the running function's frame
    VMGlobalState* global;
    VMCallInfo* ci;                // current call record
    VMValue* stack_last;           // last slot usable without growing
    VMValue* stack;
    int32_t stack_size;
    VMCallInfo* end_ci;            // one past the last call record
    VMCallInfo* base_ci;           // call record array; [0] is the base record
    uint16_t size_ci;
    uint16_t n_ccalls;             // nesting of vm_call (native)
    uint8_t hook_mask;
    uint8_t allow_hook;
    uint8_t hook_init;
    uint8_t hook_exec;             // hook bits tested before every instruction (see vm_set_hook)
    int32_t base_hook_count;
    int32_t hook_count;
    VMHook hook;
    // Results the caller takes from the native function now starting: the interpreter
    // sets call_wanted just before a call, the call moves it to native_wanted (and puts
    // -1, "all", back). -1 when not known.
    int32_t call_wanted;
    int32_t native_wanted;
    VMValue globals;               // pseudo-index -10001
    GCObject* open_upval;          // open upvalues, highest stack slot first
    GCObject* gclist;
    VMRecovery* recovery;          // innermost protected run
};

// The string table (see vm/vm_string.h).
struct VMStringTable {
    GCObject** hash;               // bucket heads, chained through the header link
    uint32_t nuse;                 // strings
    int32_t size;                  // buckets (a power of two)
    int32_t min_size;              // the collector shrinks the buckets no further (vm_reserve)
    uint32_t peak;                 // most strings at once since the last collection
    int32_t cycle_size;            // buckets when the last collection ended
};

// A growable byte buffer.
struct VMBytes {
    char* buffer;
    size_t size;
};

inline constexpr int VM_GOSUB_DEPTH = 4096;

// A gosub return position, tied to the function and thread that pushed it.
struct GosubEntry {
    const uint32_t* pos;
    const VMProto* proto;
    const VMState* thread;
};
struct GosubStack {
    GosubEntry entries[VM_GOSUB_DEPTH];
    int depth;
};

struct VMGlobalState {
    VMStringTable strt;
    GCObject* rootgc;              // every collectable object except strings and userdata
    GCObject* rootudata;           // all userdata
    GCObject* tmudata;             // userdata whose __gc still has to run
    VMBytes buff;                  // scratch buffer
    size_t gc_threshold;
    size_t nblocks;                // bytes in use, maintained by vm_realloc
    VMPanic panic;
    VMValue registry;              // pseudo-index -10000
    VMValue default_mt;            // empty, its own metatable; counts as "no metatable"
    VMState* mainthread;
    VMNode dummynode[1];           // the shared hash part of tables without one
    VMString* tmname[VM_EVENT_COUNT];  // event names in event order
    // ---- beyond the fixed fields ----
    size_t mem_limit;              // allocation fails past this many bytes (SIZE_MAX: none)
    VMString* memerrmsg;           // "not enough memory"
    void* small_free[16];          // free small blocks per 16-byte size class (vm/vm_mem.h)
    void* small_chunks;            // the chunks they are carved from
    // ---- the interpreter's run state, shared by the threads of the VM ----
    // The threads run on one native stack and one event loop, so these are kept once:
    // a gosub pushed in one thread is refused when another returns from it.
    GosubStack* gosub;             // gosub return positions (not counted memory)
    VMConstantStore* constants;    // made by the first registration, freed with the VM
    int32_t stop_flag;             // set by the event pump / commands: end the run (seen after the
                                   // native call or hook that sets it, else within VM_POLL_CHECKPOINTS)
    int32_t call_position;         // index after the last call, from the loop's code origin
    int32_t label_jump_offset;     // label position - call_position, set by a native function
                                   // that returns VM_NATIVE_GOSUB_LABEL(_REPEAT)
    int32_t resume_depth;          // coroutine resumes running inside one another
};

// Metamethod events, in the order their names are interned.
enum VMEvent : int {
    TM_INDEX, TM_NEWINDEX, TM_GC, TM_MODE, TM_EQ,
    TM_ADD, TM_SUB, TM_MUL, TM_DIV, TM_DIVINT, TM_MOD, TM_LSH, TM_RSH,
    TM_OR, TM_AND, TM_XOR, TM_POW, TM_UNM, TM_NOT, TM_LT, TM_LE, TM_CONCAT, TM_CALL,
    TM_N
};
static_assert(TM_N == VM_EVENT_COUNT);

// Reader of a chunk: returns the next block and stores its length; null or a length of 0
// at the end. It receives a null state.
using VMReader = const char* (*)(VMState* L, void* data, size_t* size);

struct VMInputStream {
    size_t n;                      // bytes left in the current block
    const char* p;                 // cursor
    VMReader reader;
    void* data;
    const char* name;              // chunk name
    const char* block;             // start of the last block
};

// The thread run by the innermost protected run.
extern VMState* vm_current_state;

// ---- opening and closing ----
VMState* vm_open();
void vm_close(VMState* L);
VMState* vm_new_thread_state(VMState* L);   // made and linked, not pushed
void vm_free_thread(VMState* L, VMState* L1);

// ---- stack ----
void vm_realloc_stack(VMState* L, int newsize);
void vm_grow_stack(VMState* L, int n);
// Makes sure n slots are free above the top (grows as vm_grow_stack when not).
inline void vm_ensure_stack(VMState* L, int n)
{
    if (static_cast<ptrdiff_t>(L->stack_last - L->top) <= n) vm_grow_stack(L, n);
}
// Doubles the call record array, which is full (1135 past 4096 records).
void vm_grow_ci(VMState* L);
// Enters a new call record (growing the array when full; 1135 past 4096 records) and
// returns it as L->ci.
inline VMCallInfo* vm_next_ci(VMState* L)
{
    if (L->ci + 1 == L->end_ci) vm_grow_ci(L);
    return ++L->ci;
}
void vm_realloc_ci(VMState* L, int newsize);
// After a protected call or a resume unwound: the stack limit goes back to the real end
// and an oversized call record array shrinks to 4096.
void vm_restore_stack_limit(VMState* L);

// The slot of a valid index (1135 otherwise); vm_pseudo_index for 0 and below.
VMValue* vm_index_address(VMState* L, int idx);
VMValue* vm_pseudo_index(VMState* L, int idx);
// Index for queries: null for "no value" above the top; 1135 beyond the usable stack.
VMValue* vm_index_or_none(VMState* L, int idx);
// The slot of argument idx when the running frame holds it (1 <= idx <= the top), as
// vm_index_or_none finds it; null for every other index (which vm_index_or_none may
// answer otherwise). The inline fast paths of the native interface start here.
inline const VMValue* vm_arg_slot(const VMState* L, int idx)
{
    // In byte offsets from the base: an index of 0 or below wraps to a huge offset.
    const uintptr_t off = (static_cast<uintptr_t>(static_cast<intptr_t>(idx)) - 1) * sizeof(VMValue);
    const uintptr_t base = reinterpret_cast<uintptr_t>(L->base);
    if (off < reinterpret_cast<uintptr_t>(L->top) - base && off < reinterpret_cast<uintptr_t>(L->ci->top) - base)
        return L->base + (idx - 1);
    return nullptr;
}

// ---- input streams ----
void vm_stream_init(VMInputStream* z, VMReader reader, void* data, const char* name);
int vm_stream_fill(VMInputStream* z);
int vm_stream_peek(VMInputStream* z);
size_t vm_stream_read(VMInputStream* z, void* out, size_t n);
inline int vm_stream_getc(VMInputStream* z)
{
    if (z->n > 0) { z->n--; return static_cast<unsigned char>(*z->p++); }
    return vm_stream_fill(z);
}
char* vm_buffer_reserve(VMState* L, VMBytes* buf, size_t n);
