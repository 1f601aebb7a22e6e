// The hook table of the palette requests.
#include "pictures/palette_request.h"

PalApplyHooks g_pal_apply_hooks;
