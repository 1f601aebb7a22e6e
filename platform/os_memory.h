// Heap behaviour for runs that build a large structure once and then end (compiling a
// script to a file): the platform keeps freed memory for reuse and backs the heap with
// large pages where it can, so that building touches fewer fresh pages.
#pragma once

// Call before the large structure is built; it does not change what any allocation
// returns, only where the memory comes from. Safe to call more than once.
void os_memory_prefer_large_heap();
