// Script numbers are doubles; these turn them into the integers commands work with.
// Every double has a defined answer (a plain cast of NaN, an infinity or a value out of
// range is undefined behaviour), so no argument a script passes can reach such a cast.
#pragma once

#include <cstdint>

// Truncated toward zero and clamped to the type's range; infinities clamp to the ends,
// NaN gives 0.
int32_t num_to_i32(double d);
int64_t num_to_i64(double d);
// Whole numbers modulo 2^32 (so -1 is 0xFFFFFFFF, the colour and flag convention);
// NaN and infinities give 0.
uint32_t num_to_u32(double d);
// Clamped into [lo, hi]; NaN gives lo.
double num_clamp(double d, double lo, double hi);
// Truncated and clamped into [lo, hi]; NaN gives lo.
int32_t num_to_i32_in(double d, int32_t lo, int32_t hi);
