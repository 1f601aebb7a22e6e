// The "plugin" script library: listing, disabling and enabling plugins, loading a plugin
// file at run time and asking whether a plugin is present.
#pragma once

struct VMState;

// Registers the commands (GetPlugins, DisablePlugin, EnablePlugin, LoadPlugin,
// HavePlugin) in the globals, the command table under "plugin" and the PLUGINCAPS_,
// FILETYPE_ and FILETYPEFLAGS_ constants. Also makes vm the VM of the plugin services.
int plugin_lib_init(VMState* vm);

// Pushes the table of loaded plugins (what GetPlugins returns and GetVersion keeps
// under "plugins"): one entry per loaded plugin from index 0, in load order.
void push_plugin_list(VMState* vm);

int plugin_cmd_get_plugins(VMState* vm);
int plugin_cmd_disable_plugin(VMState* vm);
int plugin_cmd_enable_plugin(VMState* vm);
int plugin_cmd_load_plugin(VMState* vm);
int plugin_cmd_have_plugin(VMState* vm);
