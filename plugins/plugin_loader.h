// Loading plugin modules and the run's list of known plugin files.
//
// plugin_load opens one ".gxp" module, checks it and resolves its entry points into the
// plugin record; the node list (PluginNode) holds every plugin file the run knows about,
// loaded or only recorded, in discovery order. Everything here runs on the VM thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "plugins/plugin_info.h"

struct OsModule;
struct VMState;
struct UserTagList;

// One loaded plugin, owned by the loader.
struct PluginHandle {
    uint32_t capabilities;
    PluginInfo* info;
    OsModule* module;
};

enum { PLUGIN_NAME_SIZE = 256, PLUGIN_PATH_SIZE = 1024 };

// One known plugin file.
struct PluginNode {
    PluginNode* next;
    uint32_t capabilities;  // once loaded, else 0
    PluginHandle* plugin;   // null while the file is only recorded
    char name[PLUGIN_NAME_SIZE];  // file name with ".gxp" (a leading '_' removed)
    char path[PLUGIN_PATH_SIZE];  // full path of the file
    uint32_t required;      // RequirePlugin has been called through this node
};

// ---- the loader ----------------------------------------------------------------------

// Opens, checks and resolves one module. 0 and both outputs set, or an error code with
// its error argument set and nothing left allocated. The reserved arguments are 0.
int plugin_load(const char* path, int reserved1, int reserved2, int reserved3, uint32_t* out_capabilities,
                PluginHandle** out_handle);
// ClosePlugin, unload, free the record (with its file-type list) and the handle. Null
// is allowed.
void plugin_free(PluginHandle* handle);
PluginInfo* plugin_descriptor(PluginHandle* handle);

// Filled by start-up. A plugin may register itself as a display, requester or audio adapter
// from its InitPlugin and still fail its load afterwards (a wrong module name, a missing
// entry); before its record is freed, the layers that keep an active adapter forget it.
struct PluginLoaderHooks {
    void (*forget_adapter)(const PluginInfo* info);
};
extern PluginLoaderHooks g_plugin_loader_hooks;

// 1 when code may be run from the file: a regular file that neither it nor its folder
// (links resolved) can be written by anyone but its owner or root.
int plugin_file_trusted(const char* path);

// ---- the node list -------------------------------------------------------------------

PluginNode* plugin_nodes();

// The folder into which the plugins linked into the program were unpacked; scanned first
// at start-up. Empty: none.
void plugins_set_unpacked_folder(const char* folder);

// Scans the plugin folders (the unpacked folder, then the program's "Plugins" folder, or
// the program's own folder when an applet is appended to it), then makes every loaded
// plugin visible in the VM. The first registration error is returned and ends start-up.
int load_startup_plugins(VMState* vm, const char* program_path, const std::vector<std::string>* skip, int linked);
// The start-up step: load_startup_plugins with the run's options.
int plugins_startup(VMState* vm, const char* program_path, const std::vector<std::string>* skip, int linked);

// The EXPORTPLUGINS run: the start-up loading, then the description file.
int plugins_export_run(VMState* vm, const char* program_path, const std::vector<std::string>* skip, int linked,
                       const char* file, int help);

int scan_startup_plugin_folders(const char* program_path, const std::vector<std::string>* skip, int linked,
                                int* count);
// 0, or 1003 on a user abort. With count, only counts the ".gxp" files.
int scan_plugin_folder(const char* folder, const std::vector<std::string>* skip, int reserved, int* count);
// 0, 1003 when a node of that file name already exists (loaded, or reload 0), or a
// loader error. Prints the loading notice and "done"; a failure is left to the caller.
int load_plugin_file(const char* path, int reload, PluginNode** out_node);

// Requiring a plugin by module name (".gxp" optional) and minimum version.
int require_plugin(VMState* vm, const char* name, int version, int revision, int skip, int adapters_only,
                   int force_registration, int quiet, UserTagList* tags, int* out_result);
int require_plugin_simple(VMState* vm, const char* name, int version, int revision, int adapters_only, int quiet,
                          UserTagList* tags, int* out_result);
// @REQUIRE at compile time: require_plugin with skip = compile_only, run protected. A name
// that no known plugin file carries gives 1531 "Cannot find plugin %s!".
int plugin_require(VMState* vm, const char* name, int version, int revision, int compile_only);

// 1 once a require has printed a loading notice (it has then ended the line of a
// "Compiling script..." notice, which needs no "done" of its own).
int plugin_require_announced();

// At shut-down: FreeLibrary of every initialised library plugin, while the VM lives.
void plugin_libraries_free(VMState* vm);
// After the VM is closed: frees the capability lists, every plugin (ClosePlugin) and node.
void plugins_free_all();
// The shut-down step after the VM is closed.
void plugins_shutdown();
