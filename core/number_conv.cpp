/*
 * Converts doubles to integers under several policies for values that do not fit: clamping,
 * wrapping modulo 2^32 or a fixed result. NaN and range are settled before a cast is reached, and
 * several functions filter their input and then hand it to num_to_i32 or num_to_u32.
 */
#include "core/number_conv.h"

#include <cmath>

int32_t num_to_i32(double d) {
    if (std::isnan(d)) return 0;
    if (d >= 2147483647.0) return INT32_MAX;
    if (d <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(d);
}

int64_t num_to_i64(double d) {
    if (std::isnan(d)) return 0;
    // The literal rounds to 2^63 as a double, so >= catches the first value that does not fit.
    if (d >= 9223372036854775807.0) return INT64_MAX;
    if (d <= -9223372036854775808.0) return INT64_MIN;
    return static_cast<int64_t>(d);
}

int32_t num_to_i32_mod(double d) {
    if (std::isnan(d)) return 0;
    if (d >= 9223372036854775808.0) return INT32_MAX;
    if (d < -9223372036854775808.0) return INT32_MIN;
    // The low 32 bits of the two's complement integer, taken on unsigned arithmetic.
    const uint64_t bits = static_cast<uint64_t>(static_cast<int64_t>(d));
    return static_cast<int32_t>(static_cast<uint32_t>(bits));
}

int32_t num_i64_to_i32(int64_t v) {
    return v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v);
}

uint32_t num_to_u32(double d) {
    if (!std::isfinite(d)) return 0;
    // A negative falls through to the remainder: -1 stays -1 there and wraps to 0xFFFFFFFF.
    if (d >= 0 && d < 4294967296.0) return static_cast<uint32_t>(d);
    // fmod keeps the sign and stays below 2^32 in magnitude, so the cast is defined.
    return static_cast<uint32_t>(static_cast<int64_t>(std::fmod(d, 4294967296.0)));
}

uint32_t num_to_u32_bits(double d) {
    // Negating the range test sends NaN, which fails every comparison, to 0.
    if (!(d >= -9223372036854775808.0 && d < 18446744073709551616.0)) return 0;
    return num_to_u32(d);
}

uint32_t num_to_u32_saturating(double d) {
    if (std::isnan(d)) return 0;
    // -4294967295 is still inside and wraps to 1.
    if (d >= 4294967296.0 || d <= -4294967296.0) return 0xFFFFFFFFu;
    return num_to_u32(d);
}

uint32_t num_to_u32_field(double d) {
    // -3e9 clamps to INT32_MIN and becomes 0x80000000.
    if (d < 0) return static_cast<uint32_t>(num_to_i32(d));
    if (!(d < 4294967296.0)) return UINT32_MAX;
    return static_cast<uint32_t>(d);
}

double num_clamp(double d, double lo, double hi) {
    // Without the NaN test both comparisons would be false and NaN would be returned.
    if (std::isnan(d) || d < lo) return lo;
    return d > hi ? hi : d;
}

int32_t num_to_i32_in(double d, int32_t lo, int32_t hi) {
    // num_to_i32 turns NaN into 0, which could lie inside [lo, hi], so NaN is mapped to lo first.
    const int32_t v = std::isnan(d) ? lo : num_to_i32(d);
    return v < lo ? lo : (v > hi ? hi : v);
}
