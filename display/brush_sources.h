// Brushes made from what layers show: a layer of the current picture as it is rendered,
// and the images of a text object.
//
// Threads: script thread only.
#pragma once

#include <cstdint>

#include "core/object_id.h"

struct VMState;

// A new brush under *id (automatic when its pointer is set) with copies of the images of
// the layer at the position (ERR_LAYERRANGE) of the current picture: frame (1-based) of
// an anim layer (ERR_ANIMFRAME outside its frames), the shown part of a part layer.
// Layers must be on (ERR_NOLAYERS). 0 or an error code.
int brush_from_layer(VMState* vm, int32_t position, int32_t frame, ObjectId* id);

// A new brush under *id with copies of the text object's images (its lookup's error).
int brush_from_text_object(VMState* vm, const ObjectId& text_object, ObjectId* id);
