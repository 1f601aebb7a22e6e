// The VM's only allocator: counts bytes in use, raises ERR_MEM 1000 on failure.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vm/vm_state.h"

// New size 0 frees (returns null). Without a state (only while opening) a failure
// returns null instead of raising and nothing is counted.
void* vm_realloc(VMState* L, void* block, size_t oldsize, size_t newsize);

// Bytes of n elements; a count whose size overflows raises ERR_MEM.
template <class T>
size_t vm_array_bytes(VMState* L, size_t n)
{
    if (n > static_cast<size_t>(-1) / sizeof(T) - 2) vm_realloc(L, nullptr, 0, static_cast<size_t>(-1));
    return n * sizeof(T);
}
template <class T>
T* vm_new_array(VMState* L, size_t n)
{
    return static_cast<T*>(vm_realloc(L, nullptr, 0, vm_array_bytes<T>(L, n)));
}
template <class T>
T* vm_resize_array(VMState* L, T* block, size_t oldn, size_t newn)
{
    return static_cast<T*>(vm_realloc(L, block, oldn * sizeof(T), vm_array_bytes<T>(L, newn)));
}
template <class T>
void vm_free_array(VMState* L, T* block, size_t n)
{
    vm_realloc(L, block, n * sizeof(T), 0);
}

// Objects and their parts. Blocks of at most VM_SMALL_MAX bytes come from the state's
// free lists, one per 16-byte size class, carved from chunks that are released when the
// state closes; larger ones from vm_realloc. A block is freed or resized with the exact
// size it has. Counted and limited as vm_realloc; a size of 0 is no block (null).
inline constexpr size_t VM_SMALL_MAX = 256;
inline constexpr size_t VM_SMALL_CLASS = 16;
// Every case of vm_obj_alloc (vm_obj_alloc itself takes a free small block inline when
// no limit is set).
void* vm_obj_alloc_any(VMState* L, size_t size);
inline void* vm_obj_alloc(VMState* L, size_t size)
{
#if !defined(__SANITIZE_ADDRESS__) && !defined(GX_SANITIZE)
    // Free blocks are poisoned under AddressSanitizer: there every block comes through
    // vm_obj_alloc_any, which unpoisons it.
    VMGlobalState* g = L->global;
    if (size - 1 < VM_SMALL_MAX && g->mem_limit == SIZE_MAX) {
        void** head = &g->small_free[(size - 1) / VM_SMALL_CLASS];
        if (void* b = *head) {
            *head = *static_cast<void**>(b);
            g->nblocks += size;
            return b;
        }
    }
#endif
    return vm_obj_alloc_any(L, size);
}
// Every case of vm_obj_free (vm_obj_free itself gives a small block back inline).
void vm_obj_free_any(VMState* L, void* block, size_t size);
inline void vm_obj_free(VMState* L, void* block, size_t size)
{
#if !defined(__SANITIZE_ADDRESS__) && !defined(GX_SANITIZE)
    if (block && size - 1 < VM_SMALL_MAX) {
        VMGlobalState* g = L->global;
        void** head = &g->small_free[(size - 1) / VM_SMALL_CLASS];
        *static_cast<void**>(block) = *head;
        *head = block;
        g->nblocks -= size;
        return;
    }
#endif
    vm_obj_free_any(L, block, size);
}
void* vm_obj_resize(VMState* L, void* block, size_t oldsize, size_t newsize);
// Gives the chunks of the small blocks back (the state closes: no block is in use).
void vm_obj_release_all(VMState* L);

template <class T>
T* vm_obj_new_array(VMState* L, size_t n)
{
    return static_cast<T*>(vm_obj_alloc(L, vm_array_bytes<T>(L, n)));
}
template <class T>
T* vm_obj_resize_array(VMState* L, T* block, size_t oldn, size_t newn)
{
    return static_cast<T*>(vm_obj_resize(L, block, oldn * sizeof(T), vm_array_bytes<T>(L, newn)));
}
template <class T>
void vm_obj_free_array(VMState* L, T* block, size_t n)
{
    vm_obj_free(L, block, n * sizeof(T));
}

// Allocation limit for tests and embedders: allocations that would take the byte count
// past `limit` fail with ERR_MEM. SIZE_MAX (the default) means no limit.
void vm_mem_set_limit(VMState* L, size_t limit);
