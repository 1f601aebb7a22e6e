// Brushes made from other displayable objects: copies of their images, independent of
// the source, optionally keeping a vector source so the brush is drawn anew at any size.
#pragma once

#include <cstdint>

struct VMState;

// The converter of ConvertToBrush and GetBrushLink: the source is argument
// source_index (a number, an automatic identifier), the new identifier argument
// new_index. Pushes the automatic identifier for a nil new identifier. Returns the
// result count or an error code.
int object_to_brush(VMState* vm, int32_t type, int source_index, int new_index, int32_t frame, int selected,
                    int keep_vector);
