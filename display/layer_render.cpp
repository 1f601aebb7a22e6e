// Layer rendering.
#include "display/layer_render.h"

#include "base/error_codes.h"
#include "display/layer.h"

LayerSourceHooks g_layer_source_hooks;

int render_layer(VMState*, Layer*, LayerFrameState*, int32_t, uint32_t, LayerImages*) { return ERR_WRONGUSAGE; }
