// A plugin's resolved entry as the function type the caller names: null when the plugin
// or the entry is missing, or when the plugin uses the other calling convention (those
// entries are reached through the foreign-call bridge, which answers failure here).
#pragma once

#include "plugins/plugin_info.h"
#include "runtime/tags.h"

template <typename Fn>
Fn plugin_entry(const PluginInfo* plugin, GxpEntry entry, int argc)
{
    if (!plugin || !entry) return nullptr;
    if (plugin->call_kind == GXP_CALL_FOREIGN) {
        call_foreign(reinterpret_cast<void*>(entry), argc);
        return nullptr;
    }
    return reinterpret_cast<Fn>(entry);
}
