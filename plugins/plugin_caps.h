// Capability lists, loader chains and the small plugin lookups.
//
// Ten capabilities have a list of the plugins that offer them (IMAGE, ANIM, SOUND, VIDEO,
// FILEADAPTER, DIRADAPTER, NETWORKADAPTER, ICON, FONT, FILESYSADAPTER). A loader list such
// as "plugin|inbuilt|native" says in which order plugins, the built-in reader and the
// platform's reader are tried; a LoaderChain walks it one candidate per call.
#pragma once

#include <cstdint>

#include "plugins/plugin_info.h"

struct PluginListNode {
    PluginListNode* next;
    PluginInfo* info;
};

struct PluginTypeList {
    PluginListNode* head;
};

enum {
    CHAIN_END = 0,
    CHAIN_INBUILT = 1,
    CHAIN_NATIVE = 2,
    CHAIN_PLUGIN = 3,
};

// Require-only bits a walk honours.
enum : uint32_t {
    CHAIN_MASK_LOADER = 1,
    CHAIN_MASK_FILE = 2,
};

enum { LOADER_ITEM_MAX = 255, LOADER_DEFAULT_SIZE = 256 };

// One walk; lives on the caller's stack, nothing to free. The loader list is referenced,
// not copied: it must outlive the walk.
struct LoaderChain {
    uint32_t capability;
    uint32_t mask;
    const char* position;
    char default_list[LOADER_DEFAULT_SIZE];
    uint32_t done;
    PluginListNode* current;  // the plugin yielded last (result 3)
    PluginListNode* cursor;   // where a "plugin" item continues
};

// A null, empty or "default" list means "plugin|inbuilt|native".
void loader_chain_init(LoaderChain* chain, const char* list, uint32_t capability, uint32_t mask);
// CHAIN_END, CHAIN_INBUILT, CHAIN_NATIVE or CHAIN_PLUGIN (then chain->current).
int loader_chain_next(LoaderChain* chain);

PluginTypeList* plugin_type_list(uint32_t capability);
uint32_t plugin_type_value(const PluginInfo* info, uint32_t capability);
int plugin_type_list_append(PluginTypeList* list, PluginInfo* info);  // 0 or 1000
int plugin_list_add(PluginInfo* info, uint32_t capability);           // 0, 1000 or 1055
void plugin_list_remove(PluginInfo* info, uint32_t capability);
int plugin_set_ext_flag(PluginInfo* info, uint32_t capability, uint32_t value);
// Empties the ten lists (shut-down and tests).
void plugin_type_lists_free();

int loader_list_contains(const char* list, const char* name, int wildcard);
int is_builtin_loader_name(const char* name);
// "inbuilt" for null, "native" for the platform marker (1), else the module name.
const char* loader_name(const PluginInfo* loader);
inline PluginInfo* const LOADER_NATIVE = reinterpret_cast<PluginInfo*>(1);

// The built-in serializer's record, set by the serializer library; "default" finds it.
extern PluginInfo* g_builtin_serializer_record;
PluginInfo* find_serializer_plugin(const char* name);
// First enabled saver plugin (SAVEIMAGE, SAVEANIM, SAVESAMPLE or SAVEICON) whose format
// list holds the id; out_index = the format's position. Null when none.
PluginInfo* find_saver_plugin(uint32_t format_id, uint32_t saver_capability, int* out_index);
// A converted copy (sys_alloc) of a text a plugin supplied, or null when it can be used
// as it is.
char* plugin_text_convert(const char* text);
