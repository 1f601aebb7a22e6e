#include "core/memory.h"

#include <stdlib.h>

#include "base/error_codes.h"
#include "platform/os_memory.h"

namespace {
// Anything above this cannot be a real request; refusing it up front keeps a
// miscomputed size from reaching the C allocator at all.
constexpr size_t kMaxBlock = static_cast<size_t>(1) << 40;
}  // namespace

void* sys_alloc(size_t size, int zero) {
    if (size == 0 || size > kMaxBlock) return nullptr;
    // A cleared block stays with calloc, whose fresh pages come in only when touched; an
    // uncleared large one (a picture's pixels, filled at once) is taken in huge pages.
    return zero ? calloc(1, size) : os_memory_alloc_large(size);
}

void sys_free(void* block) { free(block); }

int sys_alloc_checked(size_t size, int zero, void** out) {
    void* p = sys_alloc(size, zero);
    if (out) *out = p;
    return p ? 0 : ERR_MEM;
}
