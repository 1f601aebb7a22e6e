// The four rules that turn a script number into 32 unsigned bits, side by side on the
// values where they part: negatives, the edges of 2^32, 2^63 and 2^64, NaN and infinities.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/number_conv.h"

namespace {

struct Case {
    double in;
    uint32_t wrap, bits, saturating, field;
};

constexpr double kInf = std::numeric_limits<double>::infinity();

const Case kCases[] = {
    // in                      wrap         bits         saturating   field
    {0.0, 0u, 0u, 0u, 0u},
    {1.9, 1u, 1u, 1u, 1u},
    {-0.5, 0u, 0u, 0u, 0u},
    {-1.0, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu},
    {4294967295.0, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu},
    {4294967296.0, 0u, 0u, 0xFFFFFFFFu, 0xFFFFFFFFu},
    {4294967297.0, 1u, 1u, 0xFFFFFFFFu, 0xFFFFFFFFu},
    {-4294967296.0, 0u, 0u, 0xFFFFFFFFu, 0x80000000u},
    {-4294967295.0, 1u, 1u, 1u, 0x80000000u},
    {-3000000000.0, 1294967296u, 1294967296u, 1294967296u, 0x80000000u},
    {18446744073709551616.0 - 4096.0, 4294963200u, 4294963200u, 0xFFFFFFFFu, 0xFFFFFFFFu},
    {18446744073709551616.0 + 8192.0, 8192u, 0u, 0xFFFFFFFFu, 0xFFFFFFFFu},
    {-9223372036854775808.0, 0u, 0u, 0xFFFFFFFFu, 0x80000000u},
    {kInf, 0u, 0u, 0xFFFFFFFFu, 0xFFFFFFFFu},
    {-kInf, 0u, 0u, 0xFFFFFFFFu, 0x80000000u},
    {std::nan(""), 0u, 0u, 0u, 0xFFFFFFFFu},
};

TEST(NumberConv, UnsignedRulesPartOnlyWhereTheySay) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(num_to_u32(c.in), c.wrap);
        EXPECT_EQ(num_to_u32_bits(c.in), c.bits);
        EXPECT_EQ(num_to_u32_saturating(c.in), c.saturating);
        EXPECT_EQ(num_to_u32_field(c.in), c.field);
    }
}

}  // namespace

namespace {

// The integer of an integer argument, in 64 bits and kept in 32: the two part at 2^31
// (modulo 2^32 below the 64-bit ends) and agree on NaN and on what lies past 64 bits.
struct IntegerCase {
    double in;
    int64_t wide;
    int32_t kept;
};

const IntegerCase kIntegerCases[] = {
    {0.0, 0, 0},
    {-0.0, 0, 0},
    {2.9, 2, 2},
    {-2.9, -2, -2},
    {2147483647.0, 2147483647, 2147483647},
    {2147483648.0, 2147483648LL, INT32_MIN},
    {-2147483648.0, -2147483648LL, INT32_MIN},
    {-2147483649.0, -2147483649LL, INT32_MAX},
    {4294967301.5, 4294967301LL, 5},
    {9007199254740992.0, 9007199254740992LL, 0},
    {-9007199254740993.0, -9007199254740992LL, 0},
    {9223372036854774784.0, 9223372036854774784LL, -1024},
    {9223372036854775808.0, INT64_MAX, INT32_MAX},
    {-9223372036854775808.0, INT64_MIN, 0},
    {-9223372036854777856.0, INT64_MIN, INT32_MIN},
    {1e308, INT64_MAX, INT32_MAX},
    {-1e308, INT64_MIN, INT32_MIN},
    {kInf, INT64_MAX, INT32_MAX},
    {-kInf, INT64_MIN, INT32_MIN},
    {std::nan(""), 0, 0},
};

TEST(NumberConv, IntegerArgumentsIn64And32Bits) {
    for (const IntegerCase& c : kIntegerCases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(num_to_i64(c.in), c.wide);
        EXPECT_EQ(num_to_i32_mod(c.in), c.kept);
    }
}

TEST(NumberConv, ResultsNarrowAtTheEnds) {
    const int64_t cases[][2] = {{int64_t{INT32_MIN} - 1, INT32_MIN}, {int64_t{INT32_MAX} + 1, INT32_MAX},
                                {-5, -5},
                                {INT64_MIN, INT32_MIN},
                                {INT64_MAX, INT32_MAX}};
    for (const auto& c : cases) EXPECT_EQ(num_i64_to_i32(c[0]), c[1]) << c[0];
}

}  // namespace
