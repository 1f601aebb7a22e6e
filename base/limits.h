// Sizes that every layer refuses past, so that a number from a script or a file cannot
// make a command allocate or loop without end.
#pragma once

#include <cstddef>

// The longest string a command makes or a compile reads, in bytes: with its closing
// zero byte it still fits a signed 32-bit size. Past it the command fails with 1000
// "Out of memory!" before it allocates anything.
inline constexpr size_t GX_STRING_MAX = 2147483646;

// The most pixels a bitmap (a brush, a layer, a decoded picture) may hold: 2^28, a
// gigabyte of 32-bit pixels. Larger sizes are refused with 1000 "Out of memory!" before
// anything is allocated.
inline constexpr long long GX_BITMAP_MAX_PIXELS = 1LL << 28;
