// The run's list of plugin files: the start-up scan, loading on demand, requiring plugins
// by name and version, and closing everything at shut-down.
#include <cstdio>
#include <cstring>
#include <string>

#include "files/vfs_names.h"
#include "platform/os.h"
#include "plugins/plugin_adapter.h"
#include "plugins/plugin_caps.h"
#include "plugins/plugin_library.h"
#include "plugins/plugin_loader.h"
#include "base/error_codes.h"
#include "core/memory.h"
#include "core/text_encoding.h"
#include "runtime/errors.h"
#include "runtime/handler_helpers.h"
#include "runtime/tags.h"
#include "vm/vm_api.h"
#include "vm/vm_call.h"

namespace {

// Nodes stay in the order in which files were found. A node without a plugin is only recorded: its
// file is known, and require_plugin can load it later.
PluginNode* g_head = nullptr;
std::string g_unpacked_folder;
// Keeps the line feed before the first notice of require_plugin to one per run; plugins_free_all
// resets it.
bool g_require_newline_done = false;

const char* const k_loading_notice = "Loading plugin %s";
const char* const k_reason_notice = "(Reason: %s)\n";

bool ends_with_gxp(const char* name) {
    size_t n = std::strlen(name);
    return n >= 4 && text_casecmp(name + n - 4, ".gxp") == 0;
}

void copy_bounded(char* out, size_t size, const char* text) {
    std::snprintf(out, size, "%s", text ? text : "");
}

// Compares the file name without its folder, ignoring case. Files of the same name in two folders
// therefore count as one plugin, and the one found first wins.
PluginNode* find_node_by_name(const char* name) {
    for (PluginNode* n = g_head; n; n = n->next)
        if (text_casecmp(n->name, name) == 0) return n;
    return nullptr;
}

PluginNode* append_node(const char* name, const char* path) {
    // plugin, required and next are not set here; zeroed memory makes the node an unloaded one at
    // the end of the list.
    auto* node = static_cast<PluginNode*>(sys_alloc(sizeof(PluginNode), 1));
    if (!node) return nullptr;
    copy_bounded(node->name, sizeof node->name, name);
    copy_bounded(node->path, sizeof node->path, path);
    PluginNode** end = &g_head;
    while (*end) end = &(*end)->next;
    *end = node;
    return node;
}

void record_node(const char* name, const char* path) {
    if (find_node_by_name(name)) return;
    append_node(name, path);  // out of memory while only recording is not an error
}

// The warning of a failed load: "failed" ends the notice, then the reason.
void report_load_failure(int code) {
    print_failed();
    if (g_rtag_quiet) return;
    char message[ERROR_ARG_TEXT_SIZE];
    error_message_for_code(code, message, sizeof message);
    console_printf("%s", format_message(k_reason_notice, message, 0).c_str());
}

bool skip_listed(const std::vector<std::string>* skip, const char* name) {
    if (!skip) return false;
    for (const std::string& entry : *skip) {
        // An empty entry ends the list, and one beginning with '*' matches every file. Otherwise
        // the extension may be left off: "gif" stands for "gif.gxp".
        if (entry.empty()) break;
        if (entry[0] == '*') return true;
        std::string wanted = entry;
        if (!ends_with_gxp(wanted.c_str())) wanted += ".gxp";
        if (wanted.size() > 255) wanted.resize(255);
        if (text_casecmp(wanted.c_str(), name) == 0) return true;
    }
    return false;
}

struct RegisterData {
    PluginNode* node;
    int rc;
};

// Registration touches the VM, whose errors unwind: it runs protected.
int register_node(VMState* vm, PluginNode* node) {
    RegisterData d{node, 0};
    int status = vm_run_protected(
        vm, [](VMState* L, void* p) {
            auto* r = static_cast<RegisterData*>(p);
            r->rc = register_saver_formats(L, r->node);
        },
        &d);
    // A status from the protected call goes first, since r->rc was not assigned if registration
    // unwound.
    return status ? status : d.rc;
}

// Compares the module name the plugin gives itself, not its file name, so a node that is not
// loaded never matches.
bool module_name_is(const PluginNode* node, const char* name) {
    const PluginInfo* info = node->plugin ? node->plugin->info : nullptr;
    return info && info->module_name && text_casecmp(info->module_name, name) == 0;
}

}  // namespace

PluginNode* plugin_nodes() { return g_head; }

void plugins_set_unpacked_folder(const char* folder) { g_unpacked_folder = folder ? folder : ""; }

int load_plugin_file(const char* path, int reload, PluginNode** out_node) {
    const char* file = error_file_part(path);
    PluginNode* node = find_node_by_name(file);
    // A loaded plugin is never loaded twice, and a recorded one is loaded only with reload set.
    // ERR_USERABORT here means "already known": the caller still gets the node.
    if (node && (node->plugin || !reload)) {
        if (out_node) *out_node = node;
        return ERR_USERABORT;
    }
    const char* from = path;
    if (node) {
        // A recorded file: the given path when it can be read, else the stored one.
        std::FILE* f = std::fopen(path, "rb");
        if (f)
            std::fclose(f);
        else
            from = node->path;
    }
    print_catalog_message(k_loading_notice, file, 1);
    PluginHandle* handle = nullptr;
    uint32_t caps = 0;
    // On failure the list is unchanged, and a recorded node stays recorded. The notice is still
    // open then; the folder scan ends it through report_load_failure.
    if (int rc = plugin_load(from, 0, 0, 0, &caps, &handle)) return rc;
    char full[PLUGIN_PATH_SIZE];
    // The full path is stored, so a later load from the node does not depend on the current
    // directory. If it can't be found, the path is kept as given.
    if (!os_full_path(from, full, sizeof full)) copy_bounded(full, sizeof full, from);
    if (!node) {
        node = append_node(file, full);
        if (!node) {
            // No node holds the handle yet, so it has to be released here.
            plugin_free(handle);
            return ERR_MEM;
        }
    }
    node->plugin = handle;
    node->capabilities = caps;
    copy_bounded(node->name, sizeof node->name, file);
    copy_bounded(node->path, sizeof node->path, full);
    print_done();
    if (out_node) *out_node = node;
    return 0;
}

// A folder that is absent or can't be opened is no error. With count set, the matching files are
// only added to *count and nothing is loaded or recorded; the caller sets the starting value.
int scan_plugin_folder(const char* folder, const std::vector<std::string>* skip, int, int* count) {
    if (!folder || !*folder) return 0;
    OsDir* dir = os_dir_open(folder);
    if (!dir) return 0;
    char name[PLUGIN_NAME_SIZE];
    int32_t is_directory = 0;
    while (os_dir_next(dir, name, sizeof name, &is_directory)) {
        // The length test refuses a file named just ".gxp", which ends_with_gxp would accept.
        if (is_directory || std::strlen(name) <= 4 || !ends_with_gxp(name)) continue;
        if (count) {
            ++*count;
            continue;
        }
        char path[PLUGIN_PATH_SIZE];
        copy_bounded(path, sizeof path, folder);
        if (!path_add_part(path, name, sizeof path)) continue;
        // A leading underscore keeps a plugin from loading at start-up. It is recorded without the
        // underscore while the path keeps it, so "_foo.gxp" is found when "foo" is required.
        if (name[0] == '_') {
            record_node(name + 1, path);
        } else if (skip_listed(skip, name)) {
            record_node(name, path);
        } else {
            int rc = load_plugin_file(path, 0, nullptr);
            // One plugin that fails is reported and the scan goes on. ERR_USERABORT only says that
            // the name is already listed.
            if (rc && rc != ERR_USERABORT) report_load_failure(rc);
        }
    }
    os_dir_close(dir);
    return 0;
}

int scan_startup_plugin_folders(const char* program_path, const std::vector<std::string>* skip, int linked,
                                int* count) {
    // Scanned first, so its files win over files of the same name in the program's own folder.
    if (!g_unpacked_folder.empty())
        if (int rc = scan_plugin_folder(g_unpacked_folder.c_str(), skip, 0, count)) return rc;
    std::string folder = program_path ? program_path : "";
    size_t slash = folder.find_last_of('/');
    if (slash == std::string::npos) return 0;
    // "/opt/app/prog" becomes "/opt/app", then "/opt/app/Plugins", or stays "/opt/app" when
    // linked. For "/prog" one character is kept, so that the root does not become an empty string.
    folder.resize(slash == 0 ? 1 : slash);
    if (folder.empty()) return 0;
    if (!linked) folder += folder.back() == '/' ? "Plugins" : "/Plugins";
    return scan_plugin_folder(folder.c_str(), skip, 0, count);
}

int load_startup_plugins(VMState* vm, const char* program_path, const std::vector<std::string>* skip, int linked) {
    if (int rc = scan_startup_plugin_folders(program_path, skip, linked, nullptr)) return rc;
    // Without a VM the plugins are loaded but no formats are registered. Otherwise registration
    // starts after the whole scan, and its first error ends the start-up.
    if (!vm) return 0;
    for (PluginNode* node = g_head; node; node = node->next)
        if (int rc = register_node(vm, node)) return rc;
    return 0;
}

int plugins_startup(VMState* vm, const char* program_path, const std::vector<std::string>* skip, int linked) {
    return load_startup_plugins(vm, program_path, skip, linked);
}

int plugins_export_run(VMState* vm, const char* program_path, const std::vector<std::string>* skip, int linked,
                       const char* file, int help) {
    if (int rc = load_startup_plugins(vm, program_path, skip, linked)) return rc;
    export_plugin_descriptions(file, help);
    return 0;
}

// Also 1 when g_rtag_quiet suppressed the line feed, as the flag is set in either case.
int plugin_require_announced() { return g_require_newline_done ? 1 : 0; }

// Finds the plugin by module name, loading recorded files where needed, then checks its version,
// registers its library and calls its RequirePlugin. Errors of the VM can unwind out of it;
// plugin_require is the protected way in.
int require_plugin(VMState* vm, const char* name, int version, int revision, int skip, int adapters_only,
                   int force_registration, int quiet, UserTagList* tags, int* out_result) {
    if (out_result) *out_result = 0;
    char wanted[PLUGIN_NAME_SIZE];
    copy_bounded(wanted, sizeof wanted, name);
    if (ends_with_gxp(wanted)) wanted[std::strlen(wanted) - 4] = 0;

    PluginNode* found = nullptr;
    for (PluginNode* node = g_head; node && !found; node = node->next) {
        // A file that is not loaded has no module name yet, so its file name without the extension
        // decides whether it is worth loading.
        if (!node->plugin) {
            std::string stem(node->name);
            stem.resize(stem.size() >= 4 ? stem.size() - 4 : 0);
            if (text_casecmp(stem.c_str(), wanted) != 0) continue;
            if (!g_require_newline_done && !g_rtag_quiet) console_printf("\n");
            g_require_newline_done = true;
            print_catalog_message(k_loading_notice, node->name, 1);
            PluginHandle* handle = nullptr;
            uint32_t caps = 0;
            int rc = plugin_load(node->path, 0, 0, 0, &caps, &handle);
            // The node keeps a null plugin, so a later require tries the file again.
            if (rc) {
                print_failed();
                return rc;
            }
            node->plugin = handle;
            node->capabilities = caps;
            if ((rc = register_saver_formats(vm, node))) {
                print_failed();
                return rc;
            }
            print_done();
        }
        // Tested after loading as well: a file called "foo.gxp" whose module has another name does
        // not satisfy a require of "foo", and the search goes on.
        if (module_name_is(node, wanted)) found = node;
    }
    const PluginInfo* info = found ? found->plugin->info : nullptr;
    // The request is a minimum, with version before revision. For 2.5, a plugin of 2.4 is too old
    // while 2.5 and 3.0 will do.
    if (info && (info->version < version || (info->version == version && info->revision < revision))) info = nullptr;
    if (!info) {
        // A quiet require reports an absent or too old plugin as 0, with *out_result left at 0.
        if (quiet) return 0;
        char arg[PLUGIN_NAME_SIZE + 32];
        if (version || revision)
            std::snprintf(arg, sizeof arg, "%s.gxp %d.%d", wanted, version, revision);
        else
            std::snprintf(arg, sizeof arg, "%s.gxp", wanted);
        set_error_arg_string(arg);
        return ERR_REQUIREPLUGIN;
    }
    PluginInfo* pinfo = found->plugin->info;
    // Once its library is initialised it is not registered (nor initialised) again.
    if ((pinfo->capabilities & PLUGINCAPS_LIBRARY) && !pinfo->library_initialised &&
        (pinfo->ext_flags[GXP_EXT_INDEX_LIBRARY] & GXP_EXT_LIBRARY_ON_REQUIRE)) {
        // Constants always: a script compiled in this run needs them even when its
        // commands are registered now; commands unless only compiling.
        int rc = register_plugin_library(vm, found, 1, force_registration || !skip ? 1 : 0);
        if (rc) return rc;
    }
    if (!(pinfo->capabilities & PLUGINCAPS_REQUIRE)) return 0;
    if (adapters_only && !(pinfo->capabilities & (PLUGINCAPS_FILEADAPTER | PLUGINCAPS_DIRADAPTER))) return 0;
    // RequirePlugin is not called when only compiling, nor a second time for the same node. In
    // both cases *out_result stays 0.
    if (skip || found->required) return 0;
    int result_word = 0;
    // At most two items are used, so at least one zeroed item always follows them.
    GxpTagItem tag_list[3] = {};
    int n = 0;
    if (out_result) tag_list[n++] = GxpTagItem{GXP_REQTAG_RESULT, 0, &result_word};
    if (tags) tag_list[n++] = GxpTagItem{GXP_REQTAG_USERTAGS, 0, tags};
    // Restoring the top drops whatever the plugin left on the VM stack.
    int top = vm_get_top(vm);
    int rc = reinterpret_cast<GxpRequirePluginFn>(pinfo->RequirePlugin)(vm, version, revision, 0, tag_list);
    vm_set_top(vm, top);
    // Set whatever rc is, so a failed RequirePlugin is not repeated. The flag in the info also
    // lets loader chains yield a plugin that was held back by its require-only bits.
    found->required = 1;
    pinfo->required = 1;
    if (out_result) *out_result = result_word;
    return rc;
}

int require_plugin_simple(VMState* vm, const char* name, int version, int revision, int adapters_only, int quiet,
                          UserTagList* tags, int* out_result) {
    return require_plugin(vm, name, version, revision, 0, adapters_only, 0, quiet, tags, out_result);
}

namespace {
struct RequireData {
    const char* name;
    int version, revision, skip;
    int rc;
};
}  // namespace

// Runs require_plugin protected, with compile_only as its skip argument, so a VM error comes back
// as a code. Without a VM or a name the result is ERR_FINDPLUGIN.
int plugin_require(VMState* vm, const char* name, int version, int revision, int compile_only) {
    if (!vm || !name) return ERR_FINDPLUGIN;
    RequireData d{name, version, revision, compile_only, 0};
    int status = vm_run_protected(
        vm, [](VMState* L, void* p) {
            auto* r = static_cast<RequireData*>(p);
            r->rc = require_plugin(L, r->name, r->version, r->revision, r->skip, 0, 0, 0, nullptr, nullptr);
        },
        &d);
    int rc = status ? status : d.rc;
    if (rc != ERR_REQUIREPLUGIN) return rc;
    // Nothing of that name at all: say so; a plugin that is too old keeps its own message.
    char wanted[PLUGIN_NAME_SIZE];
    copy_bounded(wanted, sizeof wanted, name);
    if (ends_with_gxp(wanted)) wanted[std::strlen(wanted) - 4] = 0;
    // A loaded module of that name means the version was the obstacle, so the code and the
    // argument text set by require_plugin stand.
    for (PluginNode* node = g_head; node; node = node->next)
        if (module_name_is(node, wanted)) return rc;
    // Replaces the text set by require_plugin, which carries the extension and any version, with
    // the bare name.
    set_error_arg_string(wanted);
    return ERR_FINDPLUGIN;
}

void plugins_free_all() {
    // The type lists go first, since their nodes point at the infos of the plugins freed below.
    plugin_type_lists_free();
    while (PluginNode* node = g_head) {
        g_head = node->next;
        // The formats are reached through the plugin's info, so they must be freed before the
        // handle is.
        if (PluginInfo* info = plugin_descriptor(node->plugin)) plugin_formats_free(info);
        plugin_free(node->plugin);
        sys_free(node);
    }
    g_require_newline_done = false;
    g_active_display_adapter = nullptr;
}

void plugins_shutdown() { plugins_free_all(); }
