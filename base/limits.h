// Sizes that every layer refuses past, so that a number from a script or a file cannot
// make a command allocate or loop without end.
#pragma once

#include <cstddef>

// The longest string a command makes or a compile reads, in bytes: with its closing
// zero byte it still fits a signed 32-bit size. Past it the command fails with 1000
// "Out of memory!" before it allocates anything.
inline constexpr size_t GX_STRING_MAX = 2147483646;
