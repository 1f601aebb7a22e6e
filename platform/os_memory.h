// Heap behaviour. A run keeps freed blocks of picture size for reuse, so that drawing the
// same large shape again and again does not take fresh pages from the system each time.
// Runs that build a large structure once and then end (compiling a script to a file)
// also back the heap with large pages where they can, so that building touches fewer
// fresh pages.
#pragma once

#include <stddef.h>

// Call once, before the run allocates: blocks up to 16 MB come from the heap, and up to
// 32 MB of freed memory at its end stays with the process. Only where the memory comes
// from changes, never what an allocation returns.
void os_memory_keep_freed_blocks();

// Call before the large structure is built; it does not change what any allocation
// returns, only where the memory comes from. Safe to call more than once.
void os_memory_prefer_large_heap();

// An uncleared block of `size` bytes, freed with free(), or null when memory is short.
// From 1 MB on (a picture, a sound, a file's contents) the block starts on a 2 MB
// boundary and spans whole 2 MB pages that the kernel is asked to back with huge pages:
// filling it then takes one page fault per 2 MB instead of one per 4 KB (the kernel may
// decline; the block is the same either way). Smaller blocks are plain malloc blocks.
void* os_memory_alloc_large(size_t size);
