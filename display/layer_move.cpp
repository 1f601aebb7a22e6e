// Moving layers and redrawing what a change touched.
#include "display/layer_move.h"

#include "base/error_codes.h"

LayerBox layer_bounds(Layer*, LayerFrameState*, uint32_t) { return LayerBox{}; }

void layer_redraw_after_change(VMState*, Layer*, int) {}

int layer_move(VMState*, Layer*, LayerBox*, int32_t, int32_t, uint32_t, RectList*) { return 0; }

int layer_move_anchored(VMState*, Layer*, int32_t, int32_t, int, int, uint32_t, int) { return 0; }

int layer_swap(VMState*, int32_t, int32_t) { return ERR_LAYERRANGE; }
