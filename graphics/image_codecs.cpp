/*
 * Defines the shared codec hook table, its slots null until start-up.
 */
#include "graphics/image_codecs.h"

GfxCodecHooks g_gfx_codec_hooks;
