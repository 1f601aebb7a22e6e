// The VM-side reader of the palette library's cycle-range tables.
#pragma once

#include <cstdint>

#include "draw/palette.h"

struct VMState;

// Reads a table of cycle ranges (index 0 up to the first nil) whose pens lie below
// pen_limit; an empty table gives no array and count 0. 0 or an error (nothing kept).
int pal_read_cycle_table(VMState* vm, int table, int32_t pen_limit, CycleRange** ranges, int32_t* count);

