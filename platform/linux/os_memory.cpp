// The Linux heap tuning of os_memory.h, over glibc's malloc options and the kernel's
// transparent huge pages.
#include "platform/os_memory.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace {

constexpr size_t kHeapStep = size_t(64) << 20;   // the heap grows by this much at a time
constexpr size_t kHugePage = size_t(2) << 20;
constexpr size_t kRunMmapThreshold = size_t(16) << 20;
constexpr size_t kRunTrimThreshold = size_t(32) << 20;
constexpr size_t kLargeBlock = size_t(1) << 20;  // from here on a block gets huge pages

}  // namespace

void os_memory_keep_freed_blocks() {
#ifdef M_MMAP_THRESHOLD
    // glibc's own rule serves a few large blocks of each size from mappings and, once one
    // is freed, from the heap, but gives the heap's end back as soon as twice that much
    // lies free there: a draw that needs a few picture-sized buffers then faults them in
    // afresh every time.
    mallopt(M_MMAP_THRESHOLD, static_cast<int>(kRunMmapThreshold));
    mallopt(M_TRIM_THRESHOLD, static_cast<int>(kRunTrimThreshold));
#endif
}

void os_memory_prefer_large_heap() {
#ifdef M_MMAP_THRESHOLD
    // Large blocks from the heap as well, and freed memory kept there: a vector that
    // doubles leaves its old storage for the many small allocations that follow, where
    // blocks of their own would go back to the system and fresh pages come in each time.
    mallopt(M_MMAP_THRESHOLD, static_cast<int>(kHeapStep));
    mallopt(M_TRIM_THRESHOLD, static_cast<int>(4 * kHeapStep));
    mallopt(M_TOP_PAD, static_cast<int>(kHeapStep));
    // Grow the heap by a first step now (a block larger than any free space left, given
    // back at once and kept) and ask for huge pages over it: one fault then brings in 2 MB
    // instead of 4 KB (the kernel may decline; nothing else changes then).
    void* probe = malloc(kHeapStep / 2);
    void* end = sbrk(0);
    if (probe && end != reinterpret_cast<void*>(-1)) {
        const uintptr_t top = reinterpret_cast<uintptr_t>(end);
        const uintptr_t from = (reinterpret_cast<uintptr_t>(probe) + kHugePage - 1) & ~(kHugePage - 1);
        // Only over the heap just grown: an allocator of its own (a checking build's)
        // places the block elsewhere, and then nothing is asked.
        const uintptr_t block_end = reinterpret_cast<uintptr_t>(probe) + kHeapStep / 2;
        if (top > from && block_end <= top && top - from <= 2 * kHeapStep)
            madvise(reinterpret_cast<void*>(from), top - from, MADV_HUGEPAGE);
    }
    free(probe);
#endif
}

void* os_memory_alloc_large(size_t size)
{
    if (size < kLargeBlock) return malloc(size);
    if (size > SIZE_MAX - kHugePage) return nullptr;
    const size_t span = (size + kHugePage - 1) & ~(kHugePage - 1);
    void* block = nullptr;
    if (posix_memalign(&block, kHugePage, span) != 0) return nullptr;
    madvise(block, span, MADV_HUGEPAGE);  // a refusal leaves ordinary pages
    return block;
}
