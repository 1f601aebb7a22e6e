// One colour-cycling range as pictures, brushes and palettes keep it, stored packed in
// arrays: the body of an IFF CRNG chunk without its pad word.
#pragma once

#include <cstdint>

struct CycleRange {
    int16_t rate;
    uint16_t flags;  // bit 0 active, bit 1 reverse
    uint8_t low;
    uint8_t high;
};
static_assert(sizeof(CycleRange) == 6);
