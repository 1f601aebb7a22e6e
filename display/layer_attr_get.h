// GetAttribute for layers. A layer is named by its number or name in the current
// display's picture, and only while layers are on there; the text library's hook (the
// font attributes and text of text layers) finds it the same way.
#pragma once

struct Layer;
struct VMState;

// The layer argument 2 names: 0 and *out; ERR_NOLAYERS when no display is current,
// layers are off, or a brush, mask or alpha channel is the output (no layers there);
// ERR_LAYERRANGE for a number past the stack, ERR_FINDLAYER for an unknown name and
// ERR_STRORNUM for an argument of another type (the argument recorded).
int layer_attr_target(VMState* vm, Layer** out);

int layer_attribute(VMState* vm, int attribute);
