/*
 * Checks the allocator's answers to impossible sizes and its zero fill, and time arithmetic on
 * pairs of seconds and microseconds. The time functions work in place on their first argument, so
 * each case runs on copies and the table stays as written.
 */
#include <gtest/gtest.h>
#include <stdint.h>

#include "base/error_codes.h"
#include "core/memory.h"
#include "core/time_value.h"

TEST(SysAlloc, ZeroSizeAbsurdSizeAndZeroFill) {
    EXPECT_EQ(sys_alloc(0, 0), nullptr);
    EXPECT_EQ(sys_alloc(0, 1), nullptr);
    EXPECT_EQ(sys_alloc(SIZE_MAX, 0), nullptr);
    EXPECT_EQ(sys_alloc(SIZE_MAX / 2, 1), nullptr);
    // Starts out non-null, so the check for null below proves that the failing call itself cleared
    // it.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(sys_alloc_checked(SIZE_MAX, 0, &out), ERR_MEM);
    EXPECT_EQ(out, nullptr);

    ASSERT_EQ(sys_alloc_checked(4096, 1, &out), 0);
    auto* p = static_cast<unsigned char*>(out);
    for (int i = 0; i < 4096; i++) ASSERT_EQ(p[i], 0) << i;
    sys_free(out);
    sys_free(nullptr);
}

TEST(TimeValue, AddSubCompareCarryMicroseconds) {
    struct { TimeValue a, b, sum, diff; } cases[] = {
        {{5, 100}, {2, 200}, {7, 300}, {2, 999900}},
        {{1, 999999}, {0, 1}, {2, 0}, {1, 999998}},
        {{10, 0}, {0, 999999}, {10, 999999}, {9, 1}},
        {{3, 500000}, {3, 500000}, {7, 0}, {0, 0}},
        {{0xFFFFFFF0u, 999999}, {1, 999999}, {0xFFFFFFF2u, 999998}, {0xFFFFFFEFu, 0}},
    };
    for (const auto& c : cases) {
        TimeValue s = c.a, d = c.a;
        time_add(&s, &c.b);
        time_sub(&d, &c.b);
        EXPECT_EQ(s.seconds, c.sum.seconds);
        EXPECT_EQ(s.microseconds, c.sum.microseconds);
        EXPECT_EQ(d.seconds, c.diff.seconds);
        EXPECT_EQ(d.microseconds, c.diff.microseconds);
        // Taking off what was added must lead back to the start: 1.999999 plus 0.000001 carries to
        // 2.000000, and the subtraction borrows that second again.
        TimeValue back = s;
        time_sub(&back, &c.b);
        EXPECT_EQ(time_cmp(&back, &c.a), 0);
    }
    // The row with 0x80000000 seconds holds the comparison to unsigned order; as a signed number
    // it would be negative and sort below 1.
    struct { TimeValue a, b; int r; } cmps[] = {
        {{1, 0}, {0, 999999}, 1}, {{0, 999999}, {1, 0}, -1}, {{2, 5}, {2, 6}, -1},
        {{2, 6}, {2, 5}, 1}, {{2, 5}, {2, 5}, 0}, {{0x80000000u, 0}, {1, 0}, 1},
    };
    for (const auto& c : cmps) EXPECT_EQ(time_cmp(&c.a, &c.b), c.r);
}
