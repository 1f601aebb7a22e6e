// A brush's pixels and pens to and from script tables indexed from 0 in row order.
#pragma once

#include <cstdint>

struct Brush;
struct VMState;

// Pushes a new table of the brush's width x height ARGB numbers: the top byte is an
// opacity (255 opaque), or with `transparency` a transparency (0 opaque). 0 or an
// error code (nothing pushed then).
int brush_pixels_to_table(VMState* vm, Brush* brush, int transparency);
// Fills the new, cleared brush's bitmap and plane (mask or alpha, either may be absent)
// from the table at stack index `table`. 0 or an error code (ERR_NOTENOUGHPIXELS for a
// missing element, ERR_NUMBEREXPECTED for one that is not a number, ERR_LOCKBMAP).
int brush_pixels_from_table(VMState* vm, Brush* brush, int table, int transparency);
// Pushes a new table of the palette brush's pens. 0, ERR_NEEDPALETTEIMAGE or ERR_LOCKBMAP.
int brush_pens_to_table(VMState* vm, Brush* brush);
// Fills the new palette brush's image from the table; pens must lie in 0..255 and, when
// max_pens is not 0, below it (ERR_PENRANGE). *largest receives the largest pen used.
int brush_pens_from_table(VMState* vm, Brush* brush, int table, int32_t max_pens, int32_t* largest);
