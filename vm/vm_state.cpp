/*
 * Builds, resizes and tears down VM states, and provides stack addressing and buffered input.
 * vm_open assembles the main thread and the global state step by step; if a step raises, it ends
 * in the same close_state as vm_close, which therefore copes with a half-built VM. Threads share
 * the global state but own their stack and call records. Resizing either array can move it, so the
 * functions here rebase the pointers held in the state, while pointers kept elsewhere go stale.
 */
#include "vm/vm_state.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#include "base/error_codes.h"
#include "vm/vm_error.h"
#include "vm/vm_func.h"
#include "vm/vm_gc.h"
#include "vm/vm_labels.h"
#include "vm/vm_mem.h"
#include "vm/vm_string.h"
#include "vm/vm_table.h"

// vm_open and vm_close switch this to the state they work on and put the earlier value back
// afterwards.
VMState* vm_current_state = nullptr;

namespace {

// A name's position is its event number, since vm_open interns entry i into tmname[i].
const char* const kEventNames[VM_EVENT_COUNT] = {
    "__index", "__newindex", "__gc", "__mode", "__eq", "__add", "__sub", "__mul",
    "__div", "__divint", "__mod", "__lsh", "__rsh", "__or", "__and", "__xor",
    "__pow", "__unm", "__not", "__lt", "__le", "__concat", "__call",
};

void no_panic(VMState*, int) {}

// Null pointers and zero sizes let free_stack run on a state whose stack_init failed or was not
// reached.
void preinit_state(VMState* L, VMGlobalState* g)
{
    L->next = nullptr;
    L->tt = VT_THREAD;
    L->marked = 0;
    L->top = L->base = nullptr;
    L->global = g;
    L->ci = nullptr;
    L->stack_last = nullptr;
    L->stack = nullptr;
    L->stack_size = 0;
    L->end_ci = nullptr;
    L->base_ci = nullptr;
    L->size_ci = 0;
    L->n_ccalls = 0;
    L->hook_mask = 0;
    L->allow_hook = 1;
    L->hook_init = 0;
    L->hook_exec = 0;
    L->base_hook_count = 0;
    L->hook_count = 0;
    L->hook = nullptr;
    L->call_wanted = -1;
    L->native_wanted = -1;
    val_set_nil(&L->globals);
    L->open_upval = nullptr;
    L->gclist = nullptr;
    L->recovery = nullptr;
}

// Stack and call records of a new thread L1, allocated through L.
void stack_init(VMState* L1, VMState* L)
{
    // The array and its size are stored before the stack is allocated, so a raise there leaves the
    // records where free_stack finds them.
    L1->base_ci = vm_new_array<VMCallInfo>(L, VM_BASIC_CI_SIZE);
    L1->size_ci = VM_BASIC_CI_SIZE;
    L1->ci = L1->base_ci;
    L1->end_ci = L1->base_ci + VM_BASIC_CI_SIZE;
    std::memset(L1->base_ci, 0, sizeof(VMCallInfo) * VM_BASIC_CI_SIZE);
    L1->stack = vm_new_array<VMValue>(L, VM_BASIC_STACK_SIZE);
    L1->stack_size = VM_BASIC_STACK_SIZE;
    for (int i = 0; i < VM_BASIC_STACK_SIZE; i++) val_set_nil(&L1->stack[i]);
    // The last VM_EXTRA_STACK slots lie beyond this mark as headroom.
    L1->stack_last = L1->stack + (VM_BASIC_STACK_SIZE - VM_EXTRA_STACK);
    L1->top = L1->stack + 1;  // slot 0 stands for the thread's entry function
    L1->base = L1->top;
    L1->ci->base = L1->base;
    L1->ci->top = L1->top + VM_MIN_STACK;
    L1->ci->state = CI_NATIVE;
}

// L1's arrays are released and the bytes taken off the count through L. Null arrays are fine, as
// vm_realloc does not count them.
void free_stack(VMState* L, VMState* L1)
{
    vm_free_array(L, L1->base_ci, L1->size_ci);
    vm_free_array(L, L1->stack, static_cast<size_t>(L1->stack_size));
    L1->base_ci = nullptr;
    L1->stack = nullptr;
}

// Frees the whole VM (every object regardless of marks) and its main thread.
void close_state(VMState* L)
{
    VMGlobalState* g = L->global;
    // g is null when vm_open could not allocate the global state.
    if (g) {
        // Objects must go before vm_obj_release_all, because freeing a small block writes a link
        // into its chunk.
        vm_gc_free_all(L);
        vm_free_string_table(L);
        vm_free_array(L, g->buff.buffer, g->buff.size);
        vm_obj_release_all(L);
        vm_free_constants(L);
    }
    free_stack(L, L);
    if (g) {
        // The gosub stack came from new and needs delete. g itself goes after free_stack, which
        // still updates its byte count.
        delete g->gosub;
        std::free(g);
    }
    std::free(L);
}

}  // namespace

VMState* vm_open()
{
    auto* L = static_cast<VMState*>(vm_realloc(nullptr, nullptr, 0, sizeof(VMState)));
    if (!L) return nullptr;
    preinit_state(L, nullptr);
    VMState* saved = vm_current_state;
    vm_current_state = L;
    try {
        auto* g = static_cast<VMGlobalState*>(vm_realloc(L, nullptr, 0, sizeof(VMGlobalState)));
        std::memset(static_cast<void*>(g), 0, sizeof *g);
        // The zero left by memset would make the first counted allocation exceed the limit.
        g->mem_limit = SIZE_MAX;
        g->mainthread = L;
        g->panic = no_panic;
        val_set_nil(&g->registry);
        val_set_nil(&g->default_mt);
        val_set_nil(&g->dummynode[0].key);
        val_set_nil(&g->dummynode[0].val);
        g->dummynode[0].next = nullptr;
        // Both blocks were allocated before counting could start, so they are entered by hand.
        g->nblocks = sizeof(VMState) + sizeof(VMGlobalState);
        L->global = g;
        // Entries are written before they are read (below depth): only the depth starts
        // at 0, and the 96 KB of entries are touched as gosubs nest.
        g->gosub = new (std::nothrow) GosubStack;
        // With nothrow a failure arrives as null and is raised as a VMError, which the catch below
        // handles; std::bad_alloc would pass it by.
        if (!g->gosub) vm_throw_memory(L);
        g->gosub->depth = 0;
        stack_init(L, L);
        VMTable* mt = table_new(L, 0, 0);
        mt->metatable = mt;
        val_set_table(&g->default_mt, mt);
        val_set_table(&L->globals, table_new(L, 0, 4));
        val_set_table(&g->registry, table_new(L, 4, 4));
        vm_resize_string_table(L, VM_MIN_STRTAB_SIZE);
        for (int i = 0; i < VM_EVENT_COUNT; i++) {
            g->tmname[i] = vm_intern_cstring(L, kEventNames[i]);
            g->tmname[i]->marked |= MARK_FIXED;
        }
        // Made now, while there is memory, so that reporting a shortage later need not create the
        // text.
        g->memerrmsg = vm_intern_cstring(L, "not enough memory");
        g->memerrmsg->marked |= MARK_FIXED;
        // With 10000 bytes in use at this point the threshold becomes 40000.
        g->gc_threshold = 4 * g->nblocks;
    } catch (const VMError&) {
        close_state(L);
        vm_current_state = saved;
        return nullptr;
    }
    vm_current_state = saved;
    return L;
}

void vm_close(VMState* L)
{
    // L may be any thread of the VM; close_state has to be given the main one, as it frees the
    // global state along with it.
    L = L->global->mainthread;
    vm_close_upvalues(L, L->stack);
    vm_gc_separate_all_udata(L);
    VMState* saved = vm_current_state;
    vm_current_state = L;
    // A raising finalizer leaves the call depth and stack wherever it stopped, so each round
    // resets them to the base before trying again. The loop ends when a call returns normally.
    for (;;) {
        L->ci = L->base_ci;
        L->base = L->top = L->ci->base;
        L->n_ccalls = 0;
        try {
            vm_gc_call_finalizers(L);
            break;
        } catch (const VMError&) {
            // The failing finalizer counts as run; carry on with the rest.
        }
    }
    // If the closed state was the current one, restoring it would leave a pointer to freed memory.
    vm_current_state = saved == L ? nullptr : saved;
    close_state(L);
}

VMState* vm_new_thread_state(VMState* L)
{
    auto* L1 = static_cast<VMState*>(vm_realloc(L, nullptr, 0, sizeof(VMState)));
    preinit_state(L1, L->global);
    // Linked before stack_init, so that L1 is not left without an owner if allocating its stack
    // raises.
    gc_link(L, L1, VT_THREAD);
    stack_init(L1, L);
    // Copies the value, so both threads start out with the same globals table.
    L1->globals = L->globals;
    return L1;
}

void vm_free_thread(VMState* L, VMState* L1)
{
    // Upvalues still pointing into the stack must be closed before it is freed. The stack is null
    // if stack_init failed.
    if (L1->stack) vm_close_upvalues(L1, L1->stack);
    free_stack(L, L1);
    vm_realloc(L, L1, sizeof(VMState), 0);
}

void vm_realloc_stack(VMState* L, int newsize)
{
    VMValue* old = L->stack;
    int oldsize = L->stack_size;
    // A raise here leaves the old stack and its fields untouched.
    VMValue* ns = vm_resize_array(L, old, static_cast<size_t>(oldsize), static_cast<size_t>(newsize));
    for (int i = oldsize; i < newsize; i++) val_set_nil(&ns[i]);
    L->stack = ns;
    L->stack_size = newsize;
    L->stack_last = ns + (newsize - VM_EXTRA_STACK);
    if (ns == old) return;
    // Turns an old address into a slot index and applies it to the new stack: slot 5 stays slot 5.
    // The old block is gone by now, so the distance is computed on integers.
    auto fix = [old, ns](VMValue* p) {
        return ns + (reinterpret_cast<uintptr_t>(p) - reinterpret_cast<uintptr_t>(old)) / sizeof(VMValue);
    };
    L->top = fix(L->top);
    L->base = fix(L->base);
    for (GCObject* o = L->open_upval; o; o = o->next) {
        auto* uv = static_cast<VMUpvalue*>(o);
        uv->v = fix(uv->v);
    }
    // Records above L->ci are not in use and hold no pointers worth moving.
    for (VMCallInfo* ci = L->base_ci; ci <= L->ci; ci++) {
        ci->top = fix(ci->top);
        ci->base = fix(ci->base);
    }
}

void vm_grow_stack(VMState* L, int n)
{
    // Doubling adds stack_size slots, enough whenever n is no larger. With 50 slots, a request for
    // 10 gives 100 and one for 80 gives 135.
    if (n <= L->stack_size) vm_realloc_stack(L, 2 * L->stack_size);
    else vm_realloc_stack(L, L->stack_size + n + 5);
}

void vm_realloc_ci(VMState* L, int newsize)
{
    // Kept as an index because the array may move. A smaller newsize must still cover the records
    // in use.
    ptrdiff_t inuse = L->ci - L->base_ci;
    L->base_ci = vm_resize_array(L, L->base_ci, L->size_ci, static_cast<size_t>(newsize));
    if (newsize > L->size_ci)
        std::memset(L->base_ci + L->size_ci, 0, sizeof(VMCallInfo) * (static_cast<size_t>(newsize) - L->size_ci));
    L->size_ci = static_cast<uint16_t>(newsize);
    L->ci = L->base_ci + inuse;
    L->end_ci = L->base_ci + newsize;
}

void vm_grow_ci(VMState* L)
{
    // The first crossing of the limit grows the array and then raises, which leaves spare records
    // for handling the error. Needing still more while past the limit raises without growing.
    if (L->size_ci > VM_MAX_CALLS) vm_throw(L, ERR_STACK);  // overflow while recovering
    vm_realloc_ci(L, 2 * L->size_ci);
    if (L->size_ci > VM_MAX_CALLS) vm_throw(L, ERR_STACK);
}

void vm_restore_stack_limit(VMState* L)
{
    L->stack_last = L->stack + L->stack_size - 1;
    // Shrinks back only once the call depth has dropped below the limit; until then the larger
    // array stays.
    if (L->size_ci > VM_MAX_CALLS && (L->ci - L->base_ci) < VM_MAX_CALLS - 1)
        vm_realloc_ci(L, VM_MAX_CALLS);
}

VMValue* vm_pseudo_index(VMState* L, int idx)
{
    if (idx == VM_REGISTRY_INDEX) return &L->global->registry;
    if (idx == VM_GLOBALS_INDEX) return &L->globals;
    if (idx < VM_GLOBALS_INDEX) {
        // Indices below VM_GLOBALS_INDEX name upvalues of the running native function: one below
        // gives n = 1, stored at position 0.
        int n = VM_GLOBALS_INDEX - idx;
        // The running function sits in the slot just under base.
        VMValue* fn = L->base - 1;
        if (fn >= L->stack && val_is_function(fn)) {
            VMClosure* c = val_closure(fn);
            if (c->is_c && n <= c->nupvalues) return &c->c_upvalues()[n - 1];
        }
    }
    vm_throw(L, ERR_STACK);
}

VMValue* vm_index_address(VMState* L, int idx)
{
    if (idx > 0) {
        VMValue* o = L->base + (idx - 1);
        if (o >= L->top) vm_throw(L, ERR_STACK);
        return o;
    }
    // Negative indices count back from the top, so -1 is the last value. Those at or below
    // VM_REGISTRY_INDEX are pseudo-indices.
    if (idx < 0 && idx > VM_REGISTRY_INDEX) {
        if (-idx > L->top - L->base) vm_throw(L, ERR_STACK);
        return L->top + idx;
    }
    return vm_pseudo_index(L, idx);
}

VMValue* vm_index_or_none(VMState* L, int idx)
{
    if (idx > 0) {
        // A slot within the frame's limit but above the top yields null; past the frame's limit it
        // raises.
        if (idx > L->ci->top - L->base) vm_throw(L, ERR_STACK);
        VMValue* o = L->base + (idx - 1);
        return o >= L->top ? nullptr : o;
    }
    return vm_index_address(L, idx);
}

void vm_stream_init(VMInputStream* z, VMReader reader, void* data, const char* name)
{
    // An empty buffer makes the first peek call the reader.
    z->n = 0;
    z->p = nullptr;
    z->reader = reader;
    z->data = data;
    z->name = name;
    z->block = nullptr;
}

int vm_stream_fill(VMInputStream* z)
{
    size_t size = 0;
    const char* buf = z->reader(nullptr, z->data, &size);
    if (!buf || size == 0) {
        z->n = 0;
        return -1;
    }
    z->block = buf;
    // The first byte is returned and already consumed, so a block of 100 bytes leaves 99.
    z->n = size - 1;
    z->p = buf;
    // The cast keeps byte 0xFF at 255, distinct from the -1 that marks the end.
    return static_cast<unsigned char>(*z->p++);
}

int vm_stream_peek(VMInputStream* z)
{
    if (z->n == 0) {
        if (vm_stream_fill(z) == -1) return -1;
        // Takes back the byte that vm_stream_fill consumed, so the next read sees it again.
        z->n++;
        z->p--;
    }
    return static_cast<unsigned char>(*z->p);
}

// Returns the number of bytes missing, 0 on success: asking for 10 with 6 left copies 6 and
// returns 4. Requests may span several blocks.
size_t vm_stream_read(VMInputStream* z, void* out, size_t n)
{
    auto* b = static_cast<char*>(out);
    while (n) {
        if (vm_stream_peek(z) == -1) return n;
        size_t m = std::min(n, z->n);
        std::memcpy(b, z->p, m);
        z->n -= m;
        z->p += m;
        b += m;
        n -= m;
    }
    return 0;
}

char* vm_buffer_reserve(VMState* L, VMBytes* buf, size_t n)
{
    // The buffer grows but does not shrink, and keeps its contents. The pointer returned is good
    // until the next call that enlarges it.
    if (n > buf->size) {
        if (n < 32) n = 32;
        buf->buffer = vm_resize_array(L, buf->buffer, buf->size, n);
        buf->size = n;
    }
    return buf->buffer;
}
