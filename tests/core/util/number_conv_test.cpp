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
