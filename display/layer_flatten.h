// Giving a layer pixels of its own: a text, shape, vector or merged layer becomes a
// brush layer that shows a brush made from its current image (the brush goes with the
// layer), and a brush layer gets a private copy of a brush other layers share. What the
// layer looks like does not change.
//
// Threads: script thread only.
#pragma once

#include <cstdint>

struct AnimFrameSlots;
struct BGPic;
struct Layer;
struct VMState;

// 0 or an error code: ERR_VIDEOLAYER for video layers, ERR_WRONGUSAGE for layer types
// without an image of their own (the layer is as it was after every error).
int layer_get_rendered_image(VMState* vm, Layer* layer, int32_t frame);

// A brush or brush part layer whose brush is also the script's (or other layers') gets a
// private copy of it to change pixels in; a layer that has one already keeps it. 0 or an
// error code (the layer is as it was); ERR_WRONGUSAGE for other layer types.
int layer_own_brush(VMState* vm, Layer* layer);

// Pixels of its own for a palette change: a brush layer as layer_own_brush, an anim layer
// an anim of its own (anim_layer_make_private), a picture part layer a copy of its part
// in its base state (shown at the part's place as before). 0 or an error code (the layer
// is as it was); ERR_WRONGUSAGE for other layer types.
int layer_own_pixels(VMState* vm, Layer* layer);

// Where drawing into the layer at position of picture goes, for a selection of it: an
// anim layer's frame (from 1) as anim_layer_frame_slots gives it; any other layer, which
// takes no frame (ERR_NOANMLAYER), first gets pixels of its own (unless modify is set:
// then it has them from the selection) and hands out its brush's images or, for a
// picture part, those of its base state. 0 or an error code (ERR_LAYERRANGE without a
// layer there).
int layer_image_slots(VMState* vm, BGPic* picture, int32_t position, int32_t frame, int modify,
                      AnimFrameSlots* out);
