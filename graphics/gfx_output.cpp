/*
 * Forwards questions about the current output to a table of function pointers. An empty slot
 * yields 0, and the three calls with output parameters also zero them when their hook returns 0,
 * so no stale value is left for the caller.
 */
#include "graphics/gfx_output.h"

GfxOutputHooks g_gfx_output_hooks;

int gfx_output_size(int32_t* width, int32_t* height)
{
    if (g_gfx_output_hooks.output_size && g_gfx_output_hooks.output_size(width, height)) return 1;
    if (width) *width = 0;
    if (height) *height = 0;
    return 0;
}

int gfx_output_clip_region(GfxRect* rect)
{
    if (g_gfx_output_hooks.clip_region && g_gfx_output_hooks.clip_region(rect)) return 1;
    if (rect) *rect = GfxRect{0, 0, 0, 0};
    return 0;
}

int gfx_output_target(GfxOutputTarget* out)
{
    if (g_gfx_output_hooks.output_target && g_gfx_output_hooks.output_target(out)) return 1;
    if (out) *out = GfxOutputTarget{nullptr, 0, 0, 0};
    return 0;
}

int64_t gfx_display_query(void* object, int attribute)
{
    return g_gfx_output_hooks.display_query ? g_gfx_output_hooks.display_query(object, attribute) : 0;
}
