// The draw library's drawing into the current output: shapes rendered by shape_render
// (blitted into the display, a selected brush, mask or alpha channel, or added as a
// layer of the shape's type when layers are on), single pixels and clearing.
//
// Threads: script thread only.
#pragma once

#include <cstdint>

#include "draw/shape_render.h"

struct DrawAttrs;
struct VMState;

// Draws the shape; 0 or an error code (ERR_FINDBRUSH for a missing texture brush,
// allocation errors, the output's own refusals).
int shape_draw(VMState* vm, ShapeJob& job, const DrawAttrs* attrs);
// Plot: ERR_LAYERSUPPORT2 with layers on; points outside the output are ignored.
int draw_plot(VMState* vm, int32_t x, int32_t y, uint32_t colour);
// ReadPixel: ERR_PIXELRANGE outside the output, ERR_WRONGUSAGE for unreadable outputs.
int draw_read_pixel(VMState* vm, int32_t x, int32_t y, uint32_t* out);
// Cls: the display gets its picture back (layers removed); selected outputs the colour.
int draw_cls(VMState* vm, uint32_t colour);
