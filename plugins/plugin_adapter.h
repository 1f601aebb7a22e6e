// Plugin file types and the active display adapter's feature mask (the adapter-bitmap
// bridge is the graphics engine's: graphics/adapter_video.h).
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
