// The "plugin" script library.
#include "plugins/plugin_lib.h"
#include "core/number_conv.h"

#include <cstring>
#include <string>

#include "plugins/plugin_api.h"
#include "plugins/plugin_api_internal.h"
#include "plugins/plugin_caps.h"
#include "plugins/plugin_library.h"
#include "plugins/plugin_loader.h"
#include "base/error_codes.h"
#include "core/memory.h"
#include "core/text_encoding.h"
#include "runtime/errors.h"
#include "runtime/handler_helpers.h"
#include "runtime/library_registry.h"
#include "vm/vm_api.h"
#include "vm/vm_aux.h"
#include "vm/vm_call.h"
#include "vm/vm_labels.h"

namespace {

bool ends_with_gxp(const std::string& s) {
    return s.size() >= 4 && text_casecmp(s.c_str() + s.size() - 4, ".gxp") == 0;
}

std::string with_gxp(const char* name) {
    std::string s = name;
    if (!ends_with_gxp(s)) s += ".gxp";
    return s;
}

// A descriptive text of a plugin, converted to the run's encoding when needed.
void set_plugin_text(VMState* vm, const char* key, const char* text) {
    if (!text) {
        set_field_string(vm, key, "");
        return;
    }
    char* converted = plugin_text_convert(text);
    set_field_string(vm, key, converted ? converted : text);
    sys_free(converted);
}

void push_file_types(VMState* vm, const PluginInfo* info) {
    vm_push_string(vm, "filetypes");
    vm_new_table(vm);
    int i = 0;
    for (auto* t = static_cast<const PluginFileType*>(info->file_types); t; t = t->next) {
        vm_push_number(vm, i++);
        vm_new_table(vm);
        set_field_uint(vm, "type", t->type);
        set_field_string(vm, "name", t->name);
        set_field_string(vm, "extensions", t->extensions);
        set_field_string(vm, "mimetype", t->mime_type ? t->mime_type : "");
        set_field_int(vm, "formatid", t->format_id);
        set_field_uint(vm, "flags", t->flags);
        vm_set_table(vm, -3);
    }
    vm_set_table(vm, -3);
}

// DisablePlugin and EnablePlugin: the first loaded plugin of that module name.
int set_disabled(VMState* vm, int flag) {
    check_arg_count(vm, 1, 1, 0, 0);
    std::string name = vm_check_string(vm, 1, nullptr);
    if (ends_with_gxp(name)) name.resize(name.size() - 4);
    for (PluginNode* n = plugin_nodes(); n; n = n->next) {
        if (!n->plugin || !n->plugin->info || !n->plugin->info->module_name) continue;
        if (text_casecmp(n->plugin->info->module_name, name.c_str()) != 0) continue;
        n->plugin->info->disabled = flag ? 1 : 0;
        return 0;
    }
    set_error_arg_string(name.c_str());
    return ERR_FINDPLUGIN;
}

PluginNode* node_by_file_name(const char* file) {
    for (PluginNode* n = plugin_nodes(); n; n = n->next)
        if (text_casecmp(n->name, file) == 0) return n;
    return nullptr;
}

const char* const kLoadOptionKeys[] = {"version", "revision", "skiprequire", nullptr};

struct TagsGuard {
    UserTagList* tags = nullptr;
    ~TagsGuard() { free_tag_list(tags, 0); }
};

const CommandEntry kPluginCommands[] = {
    {"GetPlugins", plugin_cmd_get_plugins},
    {"DisablePlugin", plugin_cmd_disable_plugin},
    {"EnablePlugin", plugin_cmd_enable_plugin},
    {"LoadPlugin", plugin_cmd_load_plugin},
    {"HavePlugin", plugin_cmd_have_plugin},
    {nullptr, nullptr},
};

const ConstantEntry kPluginConstants[] = {
    {"PLUGINCAPS_CONVERT", nullptr, PLUGINCAPS_CONVERT},
    {"PLUGINCAPS_LIBRARY", nullptr, PLUGINCAPS_LIBRARY},
    {"PLUGINCAPS_IMAGE", nullptr, PLUGINCAPS_IMAGE},
    {"PLUGINCAPS_ANIM", nullptr, PLUGINCAPS_ANIM},
    {"PLUGINCAPS_SOUND", nullptr, PLUGINCAPS_SOUND},
    {"PLUGINCAPS_VECTOR", nullptr, PLUGINCAPS_VECTOR},
    {"PLUGINCAPS_VIDEO", nullptr, PLUGINCAPS_VIDEO},
    {"PLUGINCAPS_SAVEIMAGE", nullptr, PLUGINCAPS_SAVEIMAGE},
    {"PLUGINCAPS_SAVEANIM", nullptr, PLUGINCAPS_SAVEANIM},
    {"PLUGINCAPS_SAVESAMPLE", nullptr, PLUGINCAPS_SAVESAMPLE},
    {"PLUGINCAPS_REQUIRE", nullptr, PLUGINCAPS_REQUIRE},
    {"PLUGINCAPS_DISPLAYADAPTER", nullptr, PLUGINCAPS_DISPLAYADAPTER},
    {"PLUGINCAPS_TIMERADAPTER", nullptr, PLUGINCAPS_TIMERADAPTER},
    {"PLUGINCAPS_REQUESTERADAPTER", nullptr, PLUGINCAPS_REQUESTERADAPTER},
    {"PLUGINCAPS_FILEADAPTER", nullptr, PLUGINCAPS_FILEADAPTER},
    {"PLUGINCAPS_DIRADAPTER", nullptr, PLUGINCAPS_DIRADAPTER},
    {"PLUGINCAPS_AUDIOADAPTER", nullptr, PLUGINCAPS_AUDIOADAPTER},
    {"PLUGINCAPS_EXTENSION", nullptr, PLUGINCAPS_EXTENSION},
    {"PLUGINCAPS_NETWORKADAPTER", nullptr, PLUGINCAPS_NETWORKADAPTER},
    {"PLUGINCAPS_SERIALIZE", nullptr, PLUGINCAPS_SERIALIZE},
    {"PLUGINCAPS_ICON", nullptr, PLUGINCAPS_ICON},
    {"PLUGINCAPS_SAVEICON", nullptr, PLUGINCAPS_SAVEICON},
    {"PLUGINCAPS_IPCADAPTER", nullptr, PLUGINCAPS_IPCADAPTER},
    {"PLUGINCAPS_FONT", nullptr, PLUGINCAPS_FONT},
    {"PLUGINCAPS_FILESYSADAPTER", nullptr, PLUGINCAPS_FILESYSADAPTER},
    {"FILETYPE_IMAGE", nullptr, FILETYPE_IMAGE},
    {"FILETYPE_ANIM", nullptr, FILETYPE_ANIM},
    {"FILETYPE_SOUND", nullptr, FILETYPE_SOUND},
    {"FILETYPE_VIDEO", nullptr, FILETYPE_VIDEO},
    {"FILETYPE_ICON", nullptr, FILETYPE_ICON},
    {"FILETYPE_FONT", nullptr, FILETYPE_FONT},
    {"FILETYPEFLAGS_SAVE", nullptr, FILETYPEFLAGS_SAVE},
    {"FILETYPEFLAGS_ALPHA", nullptr, FILETYPEFLAGS_ALPHA},
    {"FILETYPEFLAGS_QUALITY", nullptr, FILETYPEFLAGS_QUALITY},
    {"FILETYPEFLAGS_FPS", nullptr, FILETYPEFLAGS_FPS},
    {nullptr, nullptr, 0},
};

}  // namespace

void push_plugin_list(VMState* vm) {
    vm_new_table(vm);
    int i = 0;
    for (PluginNode* n = plugin_nodes(); n; n = n->next) {
        if (!n->plugin || !n->plugin->info) continue;
        const PluginInfo* info = n->plugin->info;
        vm_push_number(vm, i++);
        vm_new_table(vm);
        set_field_int(vm, "version", info->version);
        set_field_int(vm, "revision", info->revision);
        set_field_uint(vm, "capabilities", info->capabilities);
        set_plugin_text(vm, "name", info->name);
        set_plugin_text(vm, "author", info->author);
        set_plugin_text(vm, "description", info->description);
        set_plugin_text(vm, "copyright", info->copyright);
        set_plugin_text(vm, "url", info->url);
        set_plugin_text(vm, "date", info->date);
        set_plugin_text(vm, "settings", info->settings);
        set_plugin_text(vm, "helpfile", info->help_file);
        set_field_string(vm, "modulename", info->module_name ? info->module_name : "");
        set_field_int(vm, "disabled", info->disabled ? 1 : 0);
        set_field_string(vm, "path", n->path);
        push_file_types(vm, info);
        vm_set_table(vm, -3);
    }
}

int plugin_cmd_get_plugins(VMState* vm) {
    check_arg_count(vm, 0, 0, 0, 0);
    push_plugin_list(vm);
    return 1;
}

int plugin_cmd_disable_plugin(VMState* vm) { return set_disabled(vm, 1); }
int plugin_cmd_enable_plugin(VMState* vm) { return set_disabled(vm, 0); }

int plugin_cmd_load_plugin(VMState* vm) {
    check_arg_count(vm, 1, 2, 6, 0);
    std::string file = with_gxp(vm_check_string(vm, 1, nullptr));
    int32_t version = 0, revision = 0, skip = 0;
    TagsGuard tags;
    if (vm_get_top(vm) >= 2 && !vm_is_nil(vm, 2)) {
        vm_check_table(vm, 2);
        get_field_int(vm, 2, "version", &version, nullptr);
        get_field_int(vm, 2, "revision", &revision, nullptr);
        get_field_int(vm, 2, "skiprequire", &skip, nullptr);
        if (int rc = read_usertags_option(vm, 2, nullptr, kLoadOptionKeys, &tags.tags)) return rc;
    }
    const char* part = error_file_part(file.c_str());
    PluginNode* node = nullptr;
    int rc = load_plugin_file(file.c_str(), 1, &node);
    if (rc == ERR_USERABORT) {
        if (!node) node = node_by_file_name(part);
        bool required = node && (node->required || (node->plugin && node->plugin->info && node->plugin->info->required));
        if (skip || required) {
            set_error_arg_string(part);
            return ERR_PLUGINDOUBLET;
        }
    } else if (rc) {
        print_failed();
        return rc;
    } else if ((rc = register_saver_formats(vm, node))) {
        return rc;
    }
    int result = 0;
    return require_plugin(vm, part, version, revision, skip ? 1 : 0, 0, 1, 0, tags.tags, &result);
}

int plugin_cmd_have_plugin(VMState* vm) {
    check_arg_count(vm, 1, 3, 0, 0);
    std::string file = with_gxp(vm_check_string(vm, 1, nullptr));
    int version = vm_opt_int32(vm, 2, 0);
    int revision = vm_opt_int32(vm, 3, 0);
    int available = 0, loaded = 0;
    if (PluginNode* n = node_by_file_name(file.c_str())) {
        if (!n->plugin || !n->plugin->info) {
            available = 1;
        } else {
            const PluginInfo* info = n->plugin->info;
            if (info->version > version || (info->version == version && info->revision >= revision))
                available = loaded = 1;
        }
    }
    vm_push_number(vm, available);
    vm_push_number(vm, loaded);
    return 2;
}

int plugin_lib_init(VMState* vm) {
    plugin_api_set_main_vm(vm);
    if (int e = register_library_commands(vm, kPluginCommands, "plugin")) return e;
    vm_register_static_constants(vm, kPluginConstants);
    return 0;
}
