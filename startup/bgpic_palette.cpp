/*
 * Gives background pictures the palette library's argument resolver through the g_bgpic_palette
 * hook.
 */
#include "startup/bgpic_palette.h"

#include "display/bgpic.h"
#include "draw/palette.h"

void install_bgpic_palette_resolver() { g_bgpic_palette.resolve = pal_resolve_arg; }
