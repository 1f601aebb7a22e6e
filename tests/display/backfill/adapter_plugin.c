/* A library plugin that registers display and requester adapters through the host's
 * graphics and requester service tables while it is initialised at start-up, the way
 * adapter plugins do, and again when the script asks. The adapters it registers are
 * records of its own without entries, so the host keeps drawing through the platform.
 * Commands (table "adaptertest"):
 *   Results()  the codes of the start-up registrations: a fixed display adapter, a
 *              second display adapter, a record without the capability, a fixed
 *              requester adapter, a second requester adapter
 *   Late()     the codes of a display and a requester registration made now
 */
#include <string.h>

#include "plugins/plugin_api.h"
#include "plugins/plugin_info.h"
#include "tests/plugins/test_library_entries.h"

static const PluginApi* g_api;
static PluginInfo g_display_first, g_display_second, g_not_adapter, g_requester_first, g_requester_second, g_late;
static int g_codes[5];

#define S (g_api->script)

static int cmd_results(struct VMState* L) {
    for (int i = 0; i < 5; ++i) S->vm_push_number(L, g_codes[i]);
    return 5;
}

static int cmd_late(struct VMState* L) {
    g_late.capabilities = PLUGINCAPS_DISPLAYADAPTER | PLUGINCAPS_REQUESTERADAPTER;
    S->vm_push_number(L, g_api->gfx->display_register_adapter(&g_late, 0, NULL));
    S->vm_push_number(L, g_api->requester->display_register_adapter2(&g_late, 0, NULL));
    return 2;
}

static GxpCommandEntry g_commands[] = {{"Results", cmd_results}, {"Late", cmd_late}, {NULL, NULL}};
static GxpConstantEntry g_constants[] = {{NULL, NULL, 0}};

GXP_EXPORT int gxp_InitPlugin(PluginInfo* info, struct PluginApi* api, const char* path) {
    (void)path;
    g_api = api;
    info->capabilities = PLUGINCAPS_LIBRARY;
    info->version = 1;
    info->revision = 0;
    info->name = "adaptertest test plugin";
    info->module_name = "adaptertest";
    info->author = "Test Author";
    info->description = "Registers display and requester adapters";
    info->url = "https://example.invalid/adaptertest";
    info->date = "01.01.2026";
    PluginTagItem tags[] = {{1, 0, 10}, {0, 0, 0}};
    g_display_first.capabilities = PLUGINCAPS_DISPLAYADAPTER;
    g_display_second.capabilities = PLUGINCAPS_DISPLAYADAPTER;
    g_requester_first.capabilities = PLUGINCAPS_REQUESTERADAPTER;
    g_requester_second.capabilities = PLUGINCAPS_REQUESTERADAPTER;
    g_not_adapter.capabilities = PLUGINCAPS_LIBRARY;
    g_codes[0] = api->gfx->display_register_adapter(&g_display_first, 0x1, tags);
    g_codes[1] = api->gfx->display_register_adapter(&g_display_second, 0, NULL);
    g_codes[2] = api->gfx->display_register_adapter(&g_not_adapter, 0, NULL);
    g_codes[3] = api->requester->display_register_adapter2(&g_requester_first, 0x1, NULL);
    g_codes[4] = api->requester->display_register_adapter2(&g_requester_second, 0, NULL);
    return 1;
}
GX_TEST_LIBRARY_ENTRIES("adaptertest")
