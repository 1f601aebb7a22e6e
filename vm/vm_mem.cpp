/*
 * Hands out the VM's memory from two sources that share one byte count, g->nblocks. vm_realloc
 * uses the C heap, while blocks of at most VM_SMALL_MAX bytes are popped from free lists that
 * refill stocks from chunks. No block records its own size, so the size a caller gives back
 * decides both where the block goes and how far the count drops.
 */
#include "vm/vm_mem.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__) || defined(GX_SANITIZE)
#include <sanitizer/asan_interface.h>
#define GX_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define GX_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define GX_POISON(p, n) ((void)(p), (void)(n))
#define GX_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

#include "base/error_codes.h"
#include "vm/vm_error.h"
#include "vm/vm_state.h"

namespace {

// Fails with ERR_MEM when growing by `grow` bytes would pass the limit.
inline void check_limit(VMState* L, VMGlobalState* g, size_t grow)
{
    // Landing exactly on the limit is allowed: with 900 of 1000 bytes in use, 100 more pass and
    // 101 raise.
    if (g->mem_limit != SIZE_MAX && g->nblocks + grow > g->mem_limit) vm_throw_memory(L);
}

}  // namespace

void* vm_realloc(VMState* L, void* block, size_t oldsize, size_t newsize)
{
    // g is also null while vm_open creates the global state; that block goes uncounted here, yet a
    // failure still raises because L is set.
    VMGlobalState* g = L ? L->global : nullptr;
    if (newsize == 0) {
        std::free(block);
        if (g && block) g->nblocks -= oldsize;
        return nullptr;
    }
    if (newsize >= SIZE_MAX - 2) {
        // A size computation overflowed.
        if (L) vm_throw_memory(L);
        return nullptr;
    }
    // A shrinking block skips the limit test, so it can be cut down even when use is above a
    // lowered limit.
    const size_t held = block ? oldsize : 0;
    if (g && newsize > held) check_limit(L, g, newsize - held);
    void* nb = block ? std::realloc(block, newsize) : std::malloc(newsize);
    if (!nb) {
        if (L) vm_throw_memory(L);
        return nullptr;
    }
    if (g) g->nblocks = g->nblocks - (block ? oldsize : 0) + newsize;
    return nb;
}

// ---- small blocks ----

namespace {

constexpr size_t SMALL_CLASS = VM_SMALL_CLASS;
constexpr size_t SMALL_CLASSES = VM_SMALL_MAX / SMALL_CLASS;
constexpr size_t CHUNK_BYTES = 16384;
constexpr size_t CHUNK_HEADER = 16;  // the link to the next chunk, padded to a class step
static_assert(sizeof(VMGlobalState::small_free) / sizeof(void*) == SMALL_CLASSES);

// Sizes 1 to 16 give class 0, 17 to 32 class 1 and 256 class 15; size 0 would wrap, so callers
// handle it first.
inline size_t class_of(size_t size) { return (size - 1) / SMALL_CLASS; }
inline size_t class_bytes(size_t c) { return (c + 1) * SMALL_CLASS; }

// A new chunk cut into free blocks of class c; returns the first. Each free block holds
// the link to the next one; under AddressSanitizer a free block is poisoned whole.
void* refill(VMState* L, VMGlobalState* g, size_t c)
{
    auto* chunk = static_cast<char*>(std::malloc(CHUNK_BYTES));
    if (!chunk) vm_throw_memory(L);
    *reinterpret_cast<void**>(chunk) = g->small_chunks;
    g->small_chunks = chunk;
    const size_t step = class_bytes(c);
    // Class 15 gets 16368 / 256 = 63 blocks; the 240 bytes left over stay unused.
    const size_t count = (CHUNK_BYTES - CHUNK_HEADER) / step;
    void* head = nullptr;
    // Linking from the last block down makes the fresh list hand out ascending addresses.
    for (size_t j = count; j-- > 0;) {
        char* block = chunk + CHUNK_HEADER + j * step;
        *reinterpret_cast<void**>(block) = head;
        GX_POISON(block, step);
        head = block;
    }
    return head;
}

}  // namespace

void* vm_obj_alloc_any(VMState* L, size_t size)
{
    if (size == 0 || size > VM_SMALL_MAX) return vm_realloc(L, nullptr, 0, size);
    VMGlobalState* g = L->global;
    check_limit(L, g, size);
    const size_t c = class_of(size);
    void* b = g->small_free[c];
    if (!b) b = refill(L, g, c);
    // Must come before the link is read, since the link lies inside the poisoned block.
    GX_UNPOISON(b, class_bytes(c));
    g->small_free[c] = *static_cast<void**>(b);
    g->nblocks += size;
    return b;
}

void vm_obj_free_any(VMState* L, void* block, size_t size)
{
    if (!block) return;
    if (size == 0 || size > VM_SMALL_MAX) {
        vm_realloc(L, block, size, 0);
        return;
    }
    VMGlobalState* g = L->global;
    const size_t c = class_of(size);
    *static_cast<void**>(block) = g->small_free[c];
    g->small_free[c] = block;
    GX_POISON(block, class_bytes(c));
    g->nblocks -= size;
}

void* vm_obj_resize(VMState* L, void* block, size_t oldsize, size_t newsize)
{
    if (!block) return vm_obj_alloc(L, newsize);
    if (newsize == 0) {
        vm_obj_free(L, block, oldsize);
        return nullptr;
    }
    const bool old_small = oldsize > 0 && oldsize <= VM_SMALL_MAX;
    const bool new_small = newsize <= VM_SMALL_MAX;
    if (!old_small && !new_small) return vm_realloc(L, block, oldsize, newsize);
    VMGlobalState* g = L->global;
    // Growing from 20 to 30 bytes stays in the 32-byte class: the pointer is kept and the count
    // rises by 10.
    if (old_small && new_small && class_of(oldsize) == class_of(newsize)) {
        if (newsize > oldsize) check_limit(L, g, newsize - oldsize);
        g->nblocks = g->nblocks - oldsize + newsize;
        return block;
    }
    // Both blocks are counted during the move, so the limit needs room for the whole of newsize.
    void* nb = vm_obj_alloc(L, newsize);  // a failure leaves the old block as it was
    std::memcpy(nb, block, oldsize < newsize ? oldsize : newsize);
    vm_obj_free(L, block, oldsize);
    return nb;
}

void vm_obj_release_all(VMState* L)
{
    VMGlobalState* g = L->global;
    for (void* c = g->small_chunks; c;) {
        void* next = *static_cast<void**>(c);
        // Free blocks in the chunk are still poisoned, and that has to be lifted before the heap
        // gets the memory back.
        GX_UNPOISON(c, CHUNK_BYTES);
        std::free(c);
        c = next;
    }
    g->small_chunks = nullptr;
    for (auto& head : g->small_free) head = nullptr;
}

void vm_mem_set_limit(VMState* L, size_t limit)
{
    L->global->mem_limit = limit;
}
