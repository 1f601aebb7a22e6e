// The VM's only allocator: counts bytes in use, raises ERR_MEM 1000 on failure.
#pragma once

#include <cstddef>

struct VMState;

// New size 0 frees (returns null). Without a state (only while opening) a failure
// returns null instead of raising and nothing is counted.
void* vm_realloc(VMState* L, void* block, size_t oldsize, size_t newsize);

template <class T>
T* vm_new_array(VMState* L, size_t n)
{
    if (n > static_cast<size_t>(-1) / sizeof(T) - 2) vm_realloc(L, nullptr, 0, static_cast<size_t>(-1));
    return static_cast<T*>(vm_realloc(L, nullptr, 0, n * sizeof(T)));
}
template <class T>
T* vm_resize_array(VMState* L, T* block, size_t oldn, size_t newn)
{
    if (newn > static_cast<size_t>(-1) / sizeof(T) - 2) vm_realloc(L, nullptr, 0, static_cast<size_t>(-1));
    return static_cast<T*>(vm_realloc(L, block, oldn * sizeof(T), newn * sizeof(T)));
}
template <class T>
void vm_free_array(VMState* L, T* block, size_t n)
{
    vm_realloc(L, block, n * sizeof(T), 0);
}

// Allocation limit for tests and embedders: allocations that would take the byte count
// past `limit` fail with ERR_MEM. SIZE_MAX (the default) means no limit.
void vm_mem_set_limit(VMState* L, size_t limit);
