// Plugin file types, the active display adapter's feature mask and the adapter-bitmap
// bridge of the graphics engine.
#pragma once

#include <cstdint>

#include "plugins/plugin_api.h"

// The display adapter plugin that registered itself; stays active until shut-down.
extern PluginInfo* g_active_display_adapter;

// 1, or 0 when out of memory. The format id is kept only with FILETYPEFLAGS_SAVE.
int register_file_type(PluginInfo* info, int type, const char* name, const char* mime, const char* extensions,
                       int format_id, uint32_t flags);
// Frees the plugin's file-type list (shut-down).
void plugin_file_types_free(PluginInfo* info);

// The subset of the requested feature bits that the active display adapter supports.
uint32_t adapter_caps_mask(uint32_t requested);

// Adapter bitmaps. In this build there is no graphics engine: adapter_bitmap_new gives
// null, adapter_bitmap_from_argb asks for the software fallback when the adapter allows
// it (flags bit 4) and otherwise fails with 1522, adapter_read_video_pixels gives 1152.
void* adapter_bitmap_new(int width, int height, uint32_t flags, int* has_alpha, const void* creation);
int adapter_bitmap_from_argb(const uint32_t* pixels, int32_t transparent, int width, int height, int row_pixels,
                             uint32_t flags, void* user, void** out_bitmap, void** alpha_plane, int* out_fallback);
int adapter_read_video_pixels(void* adapter_bitmap, void* destination, int width, int height, void** out_alpha);
