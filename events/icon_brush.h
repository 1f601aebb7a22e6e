// Brushes made from icon images.
//
// Threads: script thread only.
#pragma once

#include <cstdint>

#include "core/object_id.h"

struct VMState;

// A new brush under *id (automatic when its pointer is set) with a copy of image `index`
// (1-based; ERR_ICONENTRY when there is none) of the icon, or of that image's selected
// look when selected is set. An ARGB look becomes an RGB brush with an alpha plane
// (depth 32; a vector look is rendered at the image's size first), a palette look a
// palette brush with its palette, depth and transparent pen. A look without pixels gives
// ERR_WRONGUSAGE. 0 or an error code (nothing is left behind).
int icon_image_brush(VMState* vm, const ObjectId& icon, int32_t index, int selected, ObjectId* id);
