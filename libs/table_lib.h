// The "table" library: sorting, iteration, copying, lists with an explicit item count.
#pragma once

struct VMState;

int table_lib_init(VMState* vm);

// Sorts items lo to hi of the table at stack index t (raw reads and writes). With
// has_cmp set the comparator is the value at t + 1. Returns 0 or ERR_SORTFUNC when the
// order is not consistent; errors of the comparator propagate.
int table_quicksort(VMState* L, int t, int has_cmp, int lo, int hi);
// The item count Sort uses: items from index 0 up to the first nil, and without a
// comparator also up to the first empty string.
int table_array_length0(VMState* L, int t, int has_cmp);
