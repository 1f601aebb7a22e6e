// The "math" library: floating-point functions, checked arithmetic, bit operations,
// casts, rounding and random numbers.
#pragma once

struct VMState;

// Registers the math commands and the PI, NAN and INF constants; seeds the generators.
int math_lib_init(VMState* vm);
