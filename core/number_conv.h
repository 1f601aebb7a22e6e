// Script numbers are doubles; these turn them into the integers commands work with.
// Every double has a defined answer (a plain cast of NaN, an infinity or a value out of
// range is undefined behaviour), so no argument a script passes can reach such a cast.
#pragma once

#include <cstdint>

// Truncated toward zero and clamped to the type's range; infinities clamp to the ends,
// NaN gives 0. num_to_i64 is the integer of every integer argument.
int32_t num_to_i32(double d);
int64_t num_to_i64(double d);
// An integer argument kept in 32 bits: num_to_i64's integer modulo 2^32 (2^31 gives
// -2^31, 2^32 + 5 gives 5); NaN gives 0, and the infinities and numbers beyond the 64-bit
// range give the ends of the 32-bit range, as they do for the 64-bit integer.
int32_t num_to_i32_mod(double d);
// A result worked out in 64 bits (an argument minus one, a corner plus a size) narrowed
// to 32 bits at the ends of the range, so it stays as far out of any real range as it was.
int32_t num_i64_to_i32(int64_t v);
// Whole numbers modulo 2^32 (so -1 is 0xFFFFFFFF, the colour and flag convention);
// NaN and infinities give 0.
uint32_t num_to_u32(double d);
// The bit operators' operands: as num_to_u32 for -2^63 <= d < 2^64, 0 outside (and NaN).
uint32_t num_to_u32_bits(double d);
// Colours of the brush commands: as num_to_u32 for |d| < 2^32, 0xFFFFFFFF beyond; NaN
// gives 0.
uint32_t num_to_u32_saturating(double d);
// Unsigned table fields: a negative number truncated to int32 (clamped) and taken as
// unsigned (-1 is 0xFFFFFFFF), others truncated; 2^32 and above, and NaN, give 0xFFFFFFFF.
uint32_t num_to_u32_field(double d);
// Clamped into [lo, hi]; NaN gives lo.
double num_clamp(double d, double lo, double hi);
// Truncated and clamped into [lo, hi]; NaN gives lo.
int32_t num_to_i32_in(double d, int32_t lo, int32_t hi);
