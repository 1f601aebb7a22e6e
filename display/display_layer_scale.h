// The layer scaling engine: a display with "layerscale" and a scale size shows its
// picture rebuilt at the scale size and every layer drawn again at it (each layer's
// displayed state, display/layer_render.h), instead of stretching the composed picture.
// Scripts keep drawing in the picture's logical coordinates; the factors map them.
//
// Threads: script thread only.
#pragma once

struct Display;
struct VMState;

// Brings the display's picture and layers to its scale: with layer scaling and a scale
// size other than the picture's, the picture's current set is built at the scale size
// and every layer re-rendered at the factors; otherwise the current set is the working
// set again and the layers lose their display-scaled states. Nothing is presented.
// 0 or an error (the picture keeps what was built until then).
int display_apply_layer_scale(VMState* vm, Display* display);
