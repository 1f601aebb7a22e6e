/* A library plugin that asks the host's requesters through the service table and prints
 * the answers, so that a script run with scripted requester answers can be compared with
 * a golden list. Commands:
 *   System(title, text, buttons)   the button a message requester answers ("" for none)
 *   File(title, size)              the file requester's answer into a buffer of size bytes
 *   Path(title, size)              the folder requester's answer likewise
 */
#include <stdarg.h>
#include <string.h>

#include "plugins/plugin_api.h"
#include "plugins/plugin_info.h"
#include "tests/plugins/test_library_entries.h"

static const PluginApi* g_api;

static void out(const char* format, ...) {
    va_list args;
    va_start(args, format);
    g_api->crt->vprintf_(format, args);
    va_end(args);
}

static int cmd_system(struct VMState* L) {
    const ScriptApi* s = g_api->script;
    const char* title = s->vm_check_string(L, 1, NULL);
    const char* text = s->vm_check_string(L, 2, NULL);
    const char* buttons = s->vm_check_string(L, 3, NULL);
    out("system %d\n", g_api->requester->api_system_request(title, text, *buttons ? buttons : NULL));
    return 0;
}

/* The answer in a buffer of the asked size inside a larger one: a byte past the size
 * shows a write beyond it. */
static void ask(struct VMState* L, const char* what,
                int (*request)(const char* title, char* buffer, size_t size)) {
    const ScriptApi* s = g_api->script;
    const char* title = s->vm_check_string(L, 1, NULL);
    size_t size = (size_t)s->vm_check_number(L, 2);
    char buffer[300];
    if (size > sizeof buffer - 1) size = sizeof buffer - 1;
    memset(buffer, '#', sizeof buffer);
    int r = request(title, buffer, size);
    out("%s %d <%s> guard %c\n", what, r, size ? buffer : "", buffer[size]);
}

static int cmd_file(struct VMState* L) {
    ask(L, "file", g_api->requester->api_file_request);
    return 0;
}

static int cmd_path(struct VMState* L) {
    ask(L, "path", g_api->requester->api_path_request);
    return 0;
}

static GxpCommandEntry g_commands[] = {{"System", cmd_system}, {"File", cmd_file}, {"Path", cmd_path}, {NULL, NULL}};
static GxpConstantEntry g_constants[] = {{NULL, NULL, 0}};

GXP_EXPORT int gxp_InitPlugin(PluginInfo* info, struct PluginApi* api, const char* path) {
    (void)path;
    g_api = api;
    info->capabilities = PLUGINCAPS_LIBRARY;
    info->version = 1;
    info->revision = 0;
    info->name = "requester probe plugin";
    info->module_name = "reqprobe";
    info->author = "Probe Author";
    info->description = "Asks the requester services";
    info->date = "18.12.2026";
    return 1;
}

GX_TEST_LIBRARY_ENTRIES("reqprobe")
