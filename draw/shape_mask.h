// Anti-aliased shape masks: the 8-bit coverage mask of a rounded box, an ellipse or an
// arc (a pie slice) as the draw library renders it, built with the built-in engine's arc
// and box builders and FreeType. Used in two passes: without a mask to learn its size,
// then with a plane of that size.
//
// Threads: script thread only.
#pragma once

#include <cstdint>

enum : int32_t { SHAPE_BOX = 14, SHAPE_CIRCLE = 15, SHAPE_ELLIPSE = 16, SHAPE_ARC = 31 };

struct ShapeMaskRequest {
    uint8_t* mask;  // null: measuring pass
    int32_t bytes_per_row;
    int32_t kind;  // SHAPE_BOX, SHAPE_ARC, anything else a full ellipse
    int32_t rx, ry;
    int32_t start, end;  // degrees (arcs)
    int32_t width, height;  // boxes
    uint32_t clockwise;
    int32_t out_width, out_height;  // set by the measuring pass
    int32_t border;                 // added to the radii and twice to the box size
    const double* matrix;           // 2x2 (x' = m0·x + m2·y, y' = m1·x + m3·y), or null
    const int32_t* corners;         // four levels 0..100 (boxes), or null
    uint32_t filled;                // 0: only the outline
    int32_t line_width;
    uint32_t mono;                  // 1: the mask holds only 0 and 255
};

// Measures (no mask) or renders one shape. When no outline can be built nothing happens.
void vector_render_shape(ShapeMaskRequest* request);
