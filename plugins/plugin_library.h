// Making loaded plugins visible to scripts: library plugins' commands and constants, the
// format constants of saver plugins, and the plugin description export.
#pragma once

#include <cstdint>

#include "plugins/plugin_info.h"

struct VMState;
struct PluginNode;

// The loaded plugin's library (unless it registers on require) and its saver format
// constants ("imgfmt_", "anmfmt_", "smpfmt_", "icnfmt_"). 0 or the first error.
int register_saver_formats(VMState* vm, PluginNode* node);
// 0, 1066 for a metatable base name over 63 characters, or InitLibrary's result.
int register_plugin_library(VMState* vm, PluginNode* node, int constants, int commands);
// Calls the saver's registration entry until a record lacks the more bit; stores the
// host-owned format list (count + 2 entries, the last two zero) and registers one
// constant per format. 0 or 1000.
int register_format_constants(VMState* vm, const char* prefix, GxpEntry registration, GxpSaverFormat** out_list,
                              uint32_t more_bit, PluginInfo* info);
// Writes the "::plugin" ... "::end" description of every loaded plugin; nothing when the
// file cannot be opened.
void export_plugin_descriptions(const char* file_name, int help);
// Frees the four host-owned saver format lists of a plugin.
void plugin_formats_free(PluginInfo* info);
