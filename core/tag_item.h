// A {tag, value} pair; lists of them end with tag 0.
#pragma once

#include <cstdint>

struct TagItem {
    uint32_t tag;
    int64_t value;  // a number, or a pointer stored as an integer
};
