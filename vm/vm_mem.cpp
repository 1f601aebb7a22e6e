#include "vm/vm_mem.h"

#include <cstdint>
#include <cstdlib>

#include "runtime/core/error_codes.h"
#include "vm/vm_error.h"
#include "vm/vm_state.h"

void* vm_realloc(VMState* L, void* block, size_t oldsize, size_t newsize)
{
    VMGlobalState* g = L ? L->global : nullptr;
    if (newsize == 0) {
        std::free(block);
        if (g && block) g->nblocks -= oldsize;
        return nullptr;
    }
    if (newsize >= SIZE_MAX - 2) {
        // A size computation overflowed.
        if (L) vm_throw(L, ERR_MEM);
        return nullptr;
    }
    if (g && g->mem_limit != SIZE_MAX) {
        size_t held = block ? oldsize : 0;
        if (newsize > held && g->nblocks - held + newsize > g->mem_limit) vm_throw(L, ERR_MEM);
    }
    void* nb = std::realloc(block, newsize);
    if (!nb) {
        if (L) vm_throw(L, ERR_MEM);
        return nullptr;
    }
    if (g) g->nblocks = g->nblocks - (block ? oldsize : 0) + newsize;
    return nb;
}

void vm_mem_set_limit(VMState* L, size_t limit)
{
    L->global->mem_limit = limit;
}
