// Plugin file types and the display adapter's feature mask.
#include <cstring>

#include "plugins/plugin_adapter.h"
#include "plugins/plugin_api_internal.h"
#include "plugins/plugin_info.h"
#include "core/memory.h"

// Keeps the file types that a plugin registers and answers which display abilities the active
// adapter has. Each registration becomes one heap block appended to the list in the plugin's
// PluginInfo, and plugin_file_types_free later releases that list block by block. The capability
// query is separate: it reads the flag and feature words of g_active_display_adapter and grants
// nothing while that pointer is null.
PluginInfo* g_active_display_adapter = nullptr;

int register_file_type(PluginInfo* info, int type, const char* name, const char* mime, const char* extensions,
                       int format_id, uint32_t flags) {
    if (!info) return 0;
    size_t nl = name ? std::strlen(name) + 1 : 1;
    size_t ml = mime ? std::strlen(mime) + 1 : 0;
    size_t el = extensions ? std::strlen(extensions) + 1 : 1;
    // The entry and its strings share one block, so a single sys_free releases them. Name "PNG",
    // no mime and extensions "png" need 4 + 0 + 4 bytes after the struct.
    auto* e = static_cast<PluginFileType*>(sys_alloc(sizeof(PluginFileType) + nl + ml + el, 1));
    if (!e) return 0;
    char* p = reinterpret_cast<char*>(e + 1);
    std::memcpy(p, name ? name : "", nl);
    e->name = p;
    p += nl;
    if (mime) {
        std::memcpy(p, mime, ml);
        e->mime_type = p;
        p += ml;
    }
    std::memcpy(p, extensions ? extensions : "", el);
    e->extensions = p;
    e->type = static_cast<uint32_t>(type);
    e->flags = flags;
    if (flags & FILETYPEFLAGS_SAVE) e->format_id = format_id;
    // Walking the next pointers keeps registration order. next is not assigned here, so the list
    // ends properly only if the block arrives zeroed.
    auto** tail = reinterpret_cast<PluginFileType**>(&info->file_types);
    while (*tail) tail = &(*tail)->next;
    *tail = e;
    return 1;
}

int api_register_file_type(PluginInfo* info, int type, const char* name, const char* mime, const char* extensions,
                           int format_id, uint32_t flags) {
    return register_file_type(info, type, name, mime, extensions, format_id, flags);
}

void plugin_file_types_free(PluginInfo* info) {
    if (!info) return;
    auto* e = static_cast<PluginFileType*>(info->file_types);
    while (e) {
        // Read next before the block that holds it is freed.
        PluginFileType* next = e->next;
        sys_free(e);
        e = next;
    }
    info->file_types = nullptr;
}

uint32_t adapter_caps_mask(uint32_t requested) {
    const PluginInfo* a = g_active_display_adapter;
    if (!a) return 0;
    struct Row {
        uint32_t requested;
        bool from_flags;
        uint32_t bit;
    };
    // 0x02 is the crossfade's question: the adapter fades a presented composite by
    // itself (feature word bit 0x40).
    static const Row rows[] = {
        {0x8, true, 0x10},    {0x20, true, 0x02},   {0x4, false, 0x01},  {0x10, false, 0x02},
        {0x40, false, 0x04},  {0x80, false, 0x08},  {0x200, false, 0x10}, {0x400, false, 0x20},
        {0x2, false, 0x40},
    };
    uint32_t granted = 0;
    // The same bit can mean different things in the two words, hence from_flags. A request of 0x28
    // with display_flags 0x10 returns 0x8, because 0x20 needs bit 0x02.
    for (const Row& r : rows) {
        if (!(requested & r.requested)) continue;
        uint32_t word = r.from_flags ? a->display_flags : a->display_features;
        if (word & r.bit) granted |= r.requested;
    }
    return granted;
}
