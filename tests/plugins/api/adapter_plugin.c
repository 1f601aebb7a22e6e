/* A timer and IPC adapter plugin that only asks to be made the adapter, so that a script
 * run shows when that is allowed: it asks for the timer adapter while the libraries are
 * set up, and SetAdapters() asks for both again while the script runs. Its timers and
 * ports are never used.
 */
#include <stdarg.h>

#include "plugins/plugin_api.h"
#include "plugins/plugin_info.h"

static const PluginApi* g_api;
static PluginInfo* g_info;

static void out(const char* format, ...) {
    va_list args;
    va_start(args, format);
    g_api->crt->vprintf_(format, args);
    va_end(args);
}

static int cmd_set_adapters(struct VMState* L) {
    (void)L;
    out("running: timer %d ipc %d\n", g_api->sys->set_timer_adapter(g_info, 0), g_api->sys->set_ipc_adapter(g_info, 0));
    return 0;
}

static GxpCommandEntry g_commands[] = {{"SetAdapters", cmd_set_adapters}, {NULL, NULL}};
static GxpConstantEntry g_constants[] = {{NULL, NULL, 0}};

GXP_EXPORT int gxp_InitPlugin(PluginInfo* info, struct PluginApi* api, const char* path) {
    (void)path;
    g_api = api;
    g_info = info;
    info->capabilities = PLUGINCAPS_LIBRARY | PLUGINCAPS_TIMERADAPTER | PLUGINCAPS_IPCADAPTER;
    info->version = 1;
    info->revision = 0;
    info->name = "adapter probe plugin";
    info->module_name = "adaptprobe";
    info->author = "Probe Author";
    info->description = "Asks to be the timer and IPC adapter";
    info->date = "18.12.2026";
    return 1;
}

GXP_EXPORT void gxp_ClosePlugin(void) {}
GXP_EXPORT const char* gxp_GetBaseTable(void) { return "adaptprobe"; }
GXP_EXPORT GxpCommandEntry* gxp_GetCommands(void) { return g_commands; }
GXP_EXPORT GxpConstantEntry* gxp_GetConstants(void) { return g_constants; }
GXP_EXPORT int gxp_InitLibrary(struct VMState* L) {
    (void)L;
    out("setting up: timer %d\n", g_api->sys->set_timer_adapter(g_info, 0));
    return 0;
}
GXP_EXPORT void gxp_FreeLibrary(struct VMState* L) { (void)L; }

GXP_EXPORT void* gxp_RegisterTimer(struct VMState* L, int32_t milliseconds, int32_t one_shot) {
    (void)L, (void)milliseconds, (void)one_shot;
    return NULL;
}
GXP_EXPORT void gxp_FreeTimer(void* handle) { (void)handle; }
GXP_EXPORT void* gxp_CreateIPCPort(const char* name, void* tags) {
    (void)name, (void)tags;
    return NULL;
}
GXP_EXPORT void gxp_FreeIPCPort(void* port) { (void)port; }
GXP_EXPORT int gxp_SendIPCMessage(const char* port, const char* message, size_t size, void* tags) {
    (void)port, (void)message, (void)size, (void)tags;
    return 0;
}
