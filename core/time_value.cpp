/*
 * Adds, subtracts and compares second and microsecond pairs, expecting both inputs to hold
 * microseconds below 1000000.
 */
#include "core/time_value.h"

void time_add(TimeValue* a, const TimeValue* b) {
    uint64_t us = static_cast<uint64_t>(a->microseconds) + b->microseconds;
    a->seconds += b->seconds + static_cast<uint32_t>(us / 1000000u);
    a->microseconds = static_cast<uint32_t>(us % 1000000u);
}

void time_sub(TimeValue* a, const TimeValue* b) {
    // Borrows a second first: 5 s 200 us minus 3 s 500 us becomes 4 s 1000200 us, which leaves 1 s
    // 999700 us.
    if (a->microseconds < b->microseconds) {
        a->seconds -= 1;
        a->microseconds += 1000000u;
    }
    a->seconds -= b->seconds;
    a->microseconds -= b->microseconds;
}

int time_cmp(const TimeValue* a, const TimeValue* b) {
    if (a->seconds != b->seconds) return a->seconds < b->seconds ? -1 : 1;
    if (a->microseconds != b->microseconds) return a->microseconds < b->microseconds ? -1 : 1;
    return 0;
}
