// Heap behaviour. A run keeps freed blocks of picture size for reuse, so that drawing the
// same large shape again and again does not take fresh pages from the system each time.
// Runs that build a large structure once and then end (compiling a script to a file)
// also back the heap with large pages where they can, so that building touches fewer
// fresh pages.
#pragma once

// Call once, before the run allocates: blocks up to 16 MB come from the heap, and up to
// 32 MB of freed memory at its end stays with the process. Only where the memory comes
// from changes, never what an allocation returns.
void os_memory_keep_freed_blocks();

// Call before the large structure is built; it does not change what any allocation
// returns, only where the memory comes from. Safe to call more than once.
void os_memory_prefer_large_heap();
