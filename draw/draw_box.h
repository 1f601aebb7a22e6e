// A filled box layer for the layers below the draw library (reached through their
// hook tables); the drawing itself is shape_draw's.
//
// Threads: script thread only.
#pragma once

#include <cstdint>

struct VMState;

// A filled box of width x height at x, y in the colour (pen in palette mode), with the
// draw state's palette settings and the default transform and attributes: a BOX layer
// on top when layers are on, else drawn into the output. 0 or an error code.
int draw_box_add(VMState* vm, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t colour, int32_t pen);
