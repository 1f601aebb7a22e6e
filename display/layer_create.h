// CreateLayer: an empty layer of one colour, shown by a brush of its own that goes with
// the layer, or with frames by an anim of its own.
//
// Threads: script thread only.
#pragma once

#include <cstdint>

#include "pictures/brush.h"

struct VMState;

struct LayerCreateSpec {
    int32_t x = 0, y = 0, width = 0, height = 0;
    uint32_t colour = 0;
    int32_t mask = 0, alpha = 0, clear = 0;
    int32_t frames = 0;     // 0: a brush layer; n > 0: n frames
    int options_index = 0;  // the display options table on the VM stack, 0 none
};

// The brush of one colour the request asks for (also each frame of an anim layer).
BrushNewSpec layer_create_brush_spec(const LayerCreateSpec& spec);

// Checks the request (ERR_WRONGUSAGE for a mask and an alpha plane together or a negative
// frame count), makes the brush and displays it as a new layer with the options. On
// failure nothing it made is left. 0 or an error code.
int layer_create_empty(VMState* vm, const LayerCreateSpec& spec);
