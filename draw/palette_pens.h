// The pens of the draw and print states, as the palette library's pen commands set them.
#pragma once

#include <cstdint>

enum : int32_t { PALPEN_DRAW = 0, PALPEN_SHADOW = 1, PALPEN_BORDER = 2, PALPEN_BULLET = 3 };

// Draw: the draw pen and the print pen and bullet pen. Shadow and border: the draw
// state's and the print state's. Bullet: the print state's alone. pen is 0..255.
void pal_set_pens(int32_t kind, int32_t pen);
