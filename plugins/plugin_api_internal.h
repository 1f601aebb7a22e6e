// Host-side helpers of the plugin service table shared by its source files.
#pragma once

#include "plugins/plugin_api.h"

struct VMState;

// The main script VM that services without a VMState argument use (null before the VM
// exists). Set by the "plugin" library's initialisation.
void plugin_api_set_main_vm(VMState* vm);
VMState* plugin_api_main_vm();

// Fills the VM's plugin hooks (vm/vm_hooks.h: VMPluginHooks): commands that a plugin's
// hook lists are passed to it, and it hears of errors raised while it runs one. The
// start-up calls it (startup/engine.cpp).
void plugin_api_install_vm_hooks();

// sys_alloc with flag 1 zero-filling, and sys_free: the allocation pair of the table.
void* api_alloc(size_t size, uint32_t flags);
void api_free(void* block);

// The plugin list services (PluginListApi).
PluginListEntry* api_list_plugins(void);
void plugin_set_disabled(PluginInfo* info, int flag);
void plugin_set_user_data(PluginInfo* info, void* data);
void* plugin_get_user_data(PluginInfo* info);

// State that api_get_internal reads and writes on behalf of layers that are not part of
// this build (event loop, frame-rate limit, display scale); those layers read it here.
enum { PLUGIN_APPLET_STRING_SIZE = 256 };
struct PluginInternalState {
    char applet_strings[6][PLUGIN_APPLET_STRING_SIZE];  // title, version, copyright, author,
                                                        // description, identifier
    int32_t line_hook_disabled = 0;  // tag 33
    int32_t frame_rate_limit = 0;    // tag 35
    int32_t event_wait_flag = 0;     // tag 38
    int32_t check_event_flag = 0;    // tag 39
    int32_t native_call_flag = 0;    // tag 43
    int32_t waiting_flag = 0;        // tag 48
    int32_t encoding_explicit = 0;   // api_unicode_mode tag 1
};
extern PluginInternalState g_plugin_internal;

// The applet's header strings handed out by api_get_internal (tags 26-30, 37).
void plugin_api_set_applet_strings(const char* title, const char* version, const char* copyright,
                                   const char* author, const char* description, const char* identifier);

// File types a plugin declares (SysApi slot 19).
int api_register_file_type(PluginInfo* info, int type, const char* name, const char* mime,
                           const char* extensions, int format_id, uint32_t flags);

// While the image loader hands a file to a plugin it can redirect the plugin's opens
// (api_fopen, api_lock) to another name; null or "" ends the redirection.
void plugin_api_set_redirect_name(const char* name);
