// The capability lists, loader chains and lookups over loaded plugins.
#include "plugins/plugin_caps.h"

#include <cstring>

#include "plugins/plugin_loader.h"
#include "base/error_codes.h"
#include "core/memory.h"
#include "core/text_encoding.h"

// While this is null, find_serializer_plugin("default") returns null too.
PluginInfo* g_builtin_serializer_record = nullptr;

namespace {

struct TypeListSlot {
    uint32_t capability;
    PluginTypeList list;
};

// The table fixes which capabilities have a list. For a value outside it plugin_type_list returns
// null, and plugin_list_add then fails with ERR_WRONGUSAGE.
TypeListSlot g_lists[] = {
    {PLUGINCAPS_IMAGE, {nullptr}},          {PLUGINCAPS_ANIM, {nullptr}},
    {PLUGINCAPS_SOUND, {nullptr}},          {PLUGINCAPS_VIDEO, {nullptr}},
    {PLUGINCAPS_FILEADAPTER, {nullptr}},    {PLUGINCAPS_DIRADAPTER, {nullptr}},
    {PLUGINCAPS_NETWORKADAPTER, {nullptr}}, {PLUGINCAPS_ICON, {nullptr}},
    {PLUGINCAPS_FONT, {nullptr}},           {PLUGINCAPS_FILESYSADAPTER, {nullptr}},
};

bool is_default_list(const char* list) { return !list || !*list || text_casecmp(list, "default") == 0; }

// An item matches a word when the word begins with it (over the item's own length).
bool item_matches(const char* item, size_t length, const char* word) {
    // The item may be an abbreviation: "plug" matches the word "plugin", but "plugins" does not.
    // An item of length 0 matches every word, which is why find_candidate tests the length first.
    return std::strlen(word) >= length && text_ncasecmp(word, item, length) == 0;
}

bool is_keyword(const char* name) {
    return text_casecmp(name, "native") == 0 || text_casecmp(name, "inbuilt") == 0 ||
           text_casecmp(name, "plugin") == 0;
}

// The next item from p: its length; *next is past the '|' or null at the end.
size_t next_item(const char* p, const char** next) {
    const char* bar = std::strchr(p, '|');
    if (!bar) {
        *next = nullptr;
        return std::strlen(p);
    }
    *next = bar + 1;
    return static_cast<size_t>(bar - p);
}

// Searches from the given node for the first enabled plugin the item admits and leaves it in
// chain->current. The list order is therefore the order in which plugins are tried.
PluginListNode* find_candidate(LoaderChain* chain, PluginListNode* from, const char* item) {
    size_t length = std::strlen(item);
    bool plugin_item = length > 0 && item_matches(item, length, "plugin");
    bool named = length > 0 && !is_default_list(item);
    for (PluginListNode* node = from; node; node = node->next) {
        PluginInfo* info = node->info;
        if (info->disabled) continue;
        // A plugin whose require-only bits meet the walk's mask is passed over until it has been
        // required. With value 1 and mask CHAIN_MASK_LOADER it appears only after require_plugin
        // has set info->required.
        if ((plugin_type_value(info, chain->capability) & chain->mask) && !info->required) continue;
        const char* module = info->module_name ? info->module_name : "";
        if (!loader_list_contains(item, module, 1)) continue;
        // The wildcard is off here: a plugin listed on demand is taken only when the item names
        // it, not through a general "plugin" item.
        if (info->on_demand && !(named && loader_list_contains(item, module, 0))) continue;
        // Only a "plugin" item can yield several plugins, so only it stores where to resume. After
        // the last node this is null and the walk goes on to the next item.
        if (plugin_item) chain->cursor = node->next;
        chain->current = node;
        return node;
    }
    return nullptr;
}

// An item naming a loaded plugin with the capability puts it in the list on demand.
void chain_parse(LoaderChain* chain, const char* item) {
    PluginTypeList* list = plugin_type_list(chain->capability);
    if (!list) return;
    for (PluginNode* node = plugin_nodes(); node; node = node->next) {
        PluginInfo* info = plugin_descriptor(node->plugin);
        // The whole module name must match here, while find_candidate also accepts its beginning.
        if (!info || info->disabled || !info->module_name || text_casecmp(info->module_name, item) != 0) continue;
        if (!(info->capabilities & chain->capability)) return;
        // A second node would make a "plugin" item yield the same plugin twice. One already listed
        // keeps its on_demand state.
        for (PluginListNode* n = list->head; n; n = n->next)
            if (n->info == info) return;
        // The mark is set only once the plugin is in the list. When memory runs out the item
        // simply finds no new candidate.
        if (plugin_type_list_append(list, info) == 0) info->on_demand = 1;
        return;
    }
}

}  // namespace

// Compares for equality, so pass one capability, not a combination of bits. The result points into
// the static table and is not to be freed.
PluginTypeList* plugin_type_list(uint32_t capability) {
    for (TypeListSlot& s : g_lists)
        if (s.capability == capability) return &s.list;
    return nullptr;
}

// Other capabilities give 0, so the mask test in find_candidate never holds a plugin back for
// them.
uint32_t plugin_type_value(const PluginInfo* info, uint32_t capability) {
    switch (capability) {
    case PLUGINCAPS_FILEADAPTER: return info->reqonly_fileadapter;
    case PLUGINCAPS_DIRADAPTER: return info->reqonly_diradapter;
    case PLUGINCAPS_IMAGE: return info->reqonly_image;
    case PLUGINCAPS_ANIM: return info->reqonly_anim;
    case PLUGINCAPS_SOUND: return info->reqonly_sound;
    case PLUGINCAPS_VIDEO: return info->reqonly_video;
    case PLUGINCAPS_NETWORKADAPTER: return info->reqonly_networkadapter;
    case PLUGINCAPS_ICON: return info->reqonly_icon;
    case PLUGINCAPS_FONT: return info->reqonly_font;
    case PLUGINCAPS_FILESYSADAPTER: return info->reqonly_filesysadapter;
    default: return 0;
    }
}

// Replaces the whole value rather than adding bits. An unknown capability changes nothing, and the
// result is 0 in either case.
int plugin_set_ext_flag(PluginInfo* info, uint32_t capability, uint32_t value) {
    switch (capability) {
    case PLUGINCAPS_FILEADAPTER: info->reqonly_fileadapter = value; break;
    case PLUGINCAPS_DIRADAPTER: info->reqonly_diradapter = value; break;
    case PLUGINCAPS_IMAGE: info->reqonly_image = value; break;
    case PLUGINCAPS_ANIM: info->reqonly_anim = value; break;
    case PLUGINCAPS_SOUND: info->reqonly_sound = value; break;
    case PLUGINCAPS_VIDEO: info->reqonly_video = value; break;
    case PLUGINCAPS_NETWORKADAPTER: info->reqonly_networkadapter = value; break;
    case PLUGINCAPS_ICON: info->reqonly_icon = value; break;
    case PLUGINCAPS_FONT: info->reqonly_font = value; break;
    case PLUGINCAPS_FILESYSADAPTER: info->reqonly_filesysadapter = value; break;
    default: break;
    }
    return 0;
}

int plugin_type_list_append(PluginTypeList* list, PluginInfo* info) {
    // The node's next is not set here: the append relies on the second argument giving zeroed
    // memory, or the list would have no end.
    auto* node = static_cast<PluginListNode*>(sys_alloc(sizeof(PluginListNode), 1));
    if (!node) return ERR_MEM;
    node->info = info;
    PluginListNode** end = &list->head;
    while (*end) end = &(*end)->next;
    *end = node;
    return 0;
}

// Does not look for duplicates: adding a plugin twice gives two nodes, and plugin_list_remove
// takes out both.
int plugin_list_add(PluginInfo* info, uint32_t capability) {
    PluginTypeList* list = plugin_type_list(capability);
    if (!list) return ERR_WRONGUSAGE;
    return plugin_type_list_append(list, info);
}

void plugin_list_remove(PluginInfo* info, uint32_t capability) {
    PluginTypeList* list = plugin_type_list(capability);
    if (!list) return;
    // p addresses the link that leads to the node, so the head needs no special case. After a
    // removal p stays put, because the link already holds the following node. No walk over this
    // list may be in progress, as its cursor or current could point at the freed node.
    for (PluginListNode** p = &list->head; *p;) {
        if ((*p)->info == info) {
            PluginListNode* dead = *p;
            *p = dead->next;
            sys_free(dead);
        } else {
            p = &(*p)->next;
        }
    }
}

void plugin_type_lists_free() {
    for (TypeListSlot& s : g_lists) {
        while (PluginListNode* n = s.list.head) {
            // The head moves on before the node is freed, and ends as null, so the lists can be
            // filled again. The PluginInfo records are not freed here.
            s.list.head = n->next;
            sys_free(n);
        }
    }
}

int is_builtin_loader_name(const char* name) {
    return is_default_list(name) || text_casecmp(name, "inbuilt") == 0 || text_casecmp(name, "native") == 0;
}

const char* loader_name(const PluginInfo* loader) {
    if (!loader) return "inbuilt";
    // LOADER_NATIVE is a marker, not a record, so it must be compared before anything is read
    // through the pointer.
    if (loader == LOADER_NATIVE) return "native";
    return loader->module_name ? loader->module_name : "";
}

// A default list contains every name. Otherwise a keyword needs a whole item, and a module name
// needs an item that it begins with: "gif|native" contains "gifreader". With wildcard set, a
// "plugin" item admits any module name.
int loader_list_contains(const char* list, const char* name, int wildcard) {
    if (!name) return 0;
    if (is_default_list(list)) return 1;
    if (is_keyword(name)) {
        // A keyword must be a whole item of the list.
        size_t n = std::strlen(name);
        for (const char* p = list; p;) {
            const char* next;
            size_t length = next_item(p, &next);
            if (length == n && text_ncasecmp(p, name, n) == 0) return 1;
            p = next;
        }
        return 0;
    }
    for (const char* p = list; p;) {
        const char* next;
        size_t length = next_item(p, &next);
        // The same cut as in loader_chain_next, so both judge an over-long item by its first 255
        // characters.
        if (length > LOADER_ITEM_MAX) length = LOADER_ITEM_MAX;
        if (item_matches(p, length, name)) return 1;
        if (wildcard && item_matches(p, length, "plugin")) return 1;
        p = next;
    }
    return 0;
}

void loader_chain_init(LoaderChain* chain, const char* list, uint32_t capability, uint32_t mask) {
    // Zeroing clears done and cursor, so the first loader_chain_next starts at the first item.
    std::memset(chain, 0, sizeof *chain);
    chain->capability = capability;
    chain->mask = mask;
    if (is_default_list(list)) {
        // The position then points into the chain's own buffer, so a chain must not be copied: the
        // copy would still read from the original.
        std::strcpy(chain->default_list, "plugin|inbuilt|native");
        chain->position = chain->default_list;
    } else {
        chain->position = list;
    }
}

int loader_chain_next(LoaderChain* chain) {
    // First continues a "plugin" item begun earlier. The cursor is cleared beforehand and
    // find_candidate sets it again if more nodes follow; when none qualifies, the walk falls
    // through to the next item.
    if (chain->cursor) {
        PluginListNode* from = chain->cursor;
        chain->cursor = nullptr;
        if (find_candidate(chain, from, "plugin")) return CHAIN_PLUGIN;
    }
    // May be null for a capability without a list; "inbuilt" and "native" items still work then.
    PluginTypeList* list = plugin_type_list(chain->capability);
    while (!chain->done && chain->position) {
        const char* next;
        size_t length = next_item(chain->position, &next);
        // next was found before the cut, so a shortened item does not disturb the rest of the
        // walk.
        if (length > LOADER_ITEM_MAX) length = LOADER_ITEM_MAX;
        char item[LOADER_ITEM_MAX + 1];
        std::memcpy(item, chain->position, length);
        item[length] = 0;
        if (next) {
            chain->position = next;
        } else {
            // The position stays on the last item, so done is what ends the walk; later calls keep
            // giving CHAIN_END once the cursor is used up.
            chain->done = 1;
        }
        // The two fixed readers are tested before plugins, so a module of the same name cannot
        // take their place. Abbreviations such as "inb" count as well.
        if (item_matches(item, length, "inbuilt")) return CHAIN_INBUILT;
        if (item_matches(item, length, "native")) return CHAIN_NATIVE;
        // Must run before the search, so that a plugin just added on demand is found in the same
        // step.
        chain_parse(chain, item);
        if (list && find_candidate(chain, list->head, item)) return CHAIN_PLUGIN;
    }
    return CHAIN_END;
}

PluginInfo* find_serializer_plugin(const char* name) {
    if (!name) return nullptr;
    if (text_casecmp(name, "default") == 0) return g_builtin_serializer_record;
    for (PluginNode* node = plugin_nodes(); node; node = node->next) {
        PluginInfo* info = plugin_descriptor(node->plugin);
        if (info && !info->disabled && (info->capabilities & PLUGINCAPS_SERIALIZE) && info->module_name &&
            text_casecmp(info->module_name, name) == 0)
            return info;
    }
    return nullptr;
}

PluginInfo* find_saver_plugin(uint32_t format_id, uint32_t saver_capability, int* out_index) {
    for (PluginNode* node = plugin_nodes(); node; node = node->next) {
        PluginInfo* info = plugin_descriptor(node->plugin);
        if (!info || info->disabled || !(info->capabilities & saver_capability)) continue;
        // Each format table ends with format_id 0, so 0 itself can never be found. out_index is
        // written only on a match.
        const GxpSaverFormat* formats = nullptr;
        switch (saver_capability) {
        case PLUGINCAPS_SAVEIMAGE: formats = info->image_formats; break;
        case PLUGINCAPS_SAVEANIM: formats = info->anim_formats; break;
        case PLUGINCAPS_SAVESAMPLE: formats = info->sample_formats; break;
        case PLUGINCAPS_SAVEICON: formats = info->icon_formats; break;
        default: return nullptr;
        }
        if (!formats) continue;
        for (int i = 0; formats[i].format_id; ++i) {
            if (formats[i].format_id == format_id) {
                if (out_index) *out_index = i;
                return info;
            }
        }
    }
    return nullptr;
}

char* plugin_text_convert(const char* text) {
    if (!text) return nullptr;
    size_t n = std::strlen(text);
    bool valid = text_utf8_check(text, n, nullptr) != 0;
    // In UTF-8 mode invalid text is taken as Latin-1 and converted: the lone byte E9 becomes C3
    // A9. In the other mode valid UTF-8 is converted and the rest is taken as Latin-1 already;
    // plain ASCII is valid UTF-8, so it gets a copy there too.
    if (text_utf8_mode) return valid ? nullptr : text_latin1_to_utf8_dup(text, n);
    return valid ? text_utf8_to_latin1_dup(text, n) : nullptr;
}
