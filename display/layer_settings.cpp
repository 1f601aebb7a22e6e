// The drawing settings a new layer takes over from the libraries.
#include "display/layer_ops.h"
#include "graphics/plane_prims.h"

int32_t layer_global_dither_mode() { return g_plane_prim_settings.dither_mode; }
