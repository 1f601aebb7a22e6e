// The allocation pair of the libraries, the runtime and the plugin interface.
#pragma once

#include <stddef.h>

// A block of `size` bytes (zero-filled when `zero` is non-zero), or null when the
// size is 0 or memory is short. Callers report a null block as ERR_MEM.
void* sys_alloc(size_t size, int zero);

// Frees a block from sys_alloc; null is allowed.
void sys_free(void* block);

// sys_alloc that hands the result code back: 0 with *out set, or ERR_MEM with *out
// null (a size of 0 also gives ERR_MEM, since no block exists).
int sys_alloc_checked(size_t size, int zero, void** out);
