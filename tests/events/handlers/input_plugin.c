/* A library plugin that feeds input and plugin events into the host the way display
 * adapters and other plugins do, through the system table's event slots. Its commands
 * (table "evinput"):
 *   Post(type, v0, v1, v2, v3[, nodisplay])  posts input for the first window
 *                                            (nodisplay: for a window that is none of
 *                                            the host's); the error code
 *   PostDrop(x, y, name)                     posts a drop of one file
 *   DisplayPost(kind, a, b, c)               an adapter's input for the first display
 *   Register(name, mode)                     a new event type: its id or 0; mode 0 fills
 *                                            "value", mode 1 pushes its own call
 *   Unregister(id)
 *   PostType(id, value)                      input of a registered type (a later event)
 *   PostEvent(id, value)                     an event delivered at once; the error code
 *   Find(name)                               the function and userdata references
 *   Freed()                                  how many event data blocks were freed
 *   ForbidModal(on)                          sets the switch that forbids modal commands
 *                                            (internal value 48)
 *   DisableCheck(on)                         sets the switch that makes CheckEvent and
 *                                            CheckEvents do nothing (internal value 39)
 *   QuitLater(ms)                            a worker thread posts a quit request after
 *                                            ms milliseconds (as an outside stop would)
 */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <SDL.h>

#include "plugins/plugin_api.h"
#include "plugins/plugin_info.h"
#include "tests/plugins/test_library_entries.h"

static const PluginApi* g_api;
static int g_freed;

#define S (g_api->script)
#define SYS (g_api->sys)

/* The host's record of its first window, as a display adapter knows its windows. */
static void* first_window(void) {
    for (Uint32 id = 1; id < 64; ++id) {
        SDL_Window* w = SDL_GetWindowFromID(id);
        void* record = w ? SDL_GetWindowData(w, "gx.display") : NULL;
        if (record) return record;
    }
    return NULL;
}

static int32_t arg_int(struct VMState* L, int i) {
    return S->vm_get_top(L) >= i ? (int32_t)S->vm_check_integer(L, i) : 0;
}

static int cmd_post(struct VMState* L) {
    PluginInputEvent e;
    memset(&e, 0, sizeof e);
    e.type = arg_int(L, 1);
    for (int i = 0; i < 4; ++i) e.value[i] = arg_int(L, i + 2);
    static int bogus;
    e.handle = arg_int(L, 6) ? (void*)&bogus : first_window();
    S->vm_push_number(L, SYS->api_post_input_event(&e));
    return 1;
}

static int cmd_post_drop(struct VMState* L) {
    size_t len = 0;
    const char* name = S->vm_check_string(L, 3, &len);
    char* names = (char*)SYS->api_alloc(len + 2, 0);
    memcpy(names, name, len);
    names[len] = 0;
    names[len + 1] = 0;
    PluginInputEvent e;
    memset(&e, 0, sizeof e);
    e.type = 11;
    e.value[0] = arg_int(L, 1);
    e.value[1] = arg_int(L, 2);
    e.pointer = names;
    e.handle = first_window();
    S->vm_push_number(L, SYS->api_post_input_event(&e));
    return 1;
}

static int cmd_display_post(struct VMState* L) {
    PluginDisplayEvent e;
    memset(&e, 0, sizeof e);
    e.kind = arg_int(L, 1);
    for (int i = 0; i < 3; ++i) e.value[i] = arg_int(L, i + 2);
    S->vm_push_number(L, SYS->display_post_event(NULL, &e));
    return 1;
}

static void fill_value(struct VMState* L, int32_t id, void* data) {
    (void)id;
    S->vm_push_string(L, "value");
    S->vm_push_number(L, *(int32_t*)data);
    S->vm_raw_set(L, -3);
}

/* Mode 1: the plugin's own call, a function printing its argument. */
static int pushed_call(struct VMState* L) {
    printf("pushed %d\n", (int)S->vm_to_number(L, 1));
    fflush(stdout);
    return 0;
}
static int push_call(struct VMState* L, int32_t id, void* data) {
    (void)id;
    S->vm_push_closure(L, pushed_call, 0);
    S->vm_push_number(L, *(int32_t*)data);
    return 1;
}
static void after_call(struct VMState* L, int32_t id, void* data) {
    (void)L;
    (void)id;
    (void)data;
}
static void free_data(struct VMState* L, int32_t id, void* data) {
    (void)L;
    (void)id;
    ++g_freed;
    SYS->api_free(data);
}

/* Mode 0 data stays the plugin's: a ring of values. */
static int32_t g_ring[64];
static int g_ring_next;

/* Mode 1 types hand their data over: the host frees it through free_data. */
static void* event_data(int32_t value) {
    int32_t* block = (int32_t*)SYS->api_alloc(sizeof(int32_t), 0);
    *block = value;
    return block;
}

static int g_mode_of[256];

static int cmd_register(struct VMState* L) {
    const char* name = S->vm_check_string(L, 1, NULL);
    int mode = arg_int(L, 2);
    int id;
    if (mode == 1) {
        void* ops[3] = {(void*)push_call, (void*)after_call, (void*)free_data};
        id = SYS->api_register_event2(name, 1, ops);
    } else {
        void* ops[1] = {(void*)fill_value};
        id = SYS->api_register_event2(name, 0, ops);
    }
    if (id > 0 && id < 256) g_mode_of[id] = mode;
    S->vm_push_number(L, id);
    return 1;
}

static int cmd_unregister(struct VMState* L) {
    SYS->event_type_unregister(arg_int(L, 1));
    return 0;
}

static void* data_for(int32_t id, int32_t value) {
    if (id > 0 && id < 256 && g_mode_of[id] == 1) return event_data(value);
    int32_t* slot = &g_ring[g_ring_next++ % 64];
    *slot = value;
    return slot;
}

static int cmd_post_type(struct VMState* L) {
    PluginInputEvent e;
    memset(&e, 0, sizeof e);
    e.type = arg_int(L, 1);
    e.pointer = data_for(e.type, arg_int(L, 2));
    S->vm_push_number(L, SYS->api_post_input_event(&e));
    return 1;
}

static int cmd_post_event(struct VMState* L) {
    int32_t id = arg_int(L, 1);
    S->vm_push_number(L, SYS->api_post_event(id, data_for(id, arg_int(L, 2))));
    return 1;
}

static int cmd_find(struct VMState* L) {
    int userdata = -2;
    int function = SYS->api_find_event_type(S->vm_check_string(L, 1, NULL), &userdata);
    S->vm_push_number(L, function);
    S->vm_push_number(L, userdata);
    return 2;
}

static int cmd_freed(struct VMState* L) {
    S->vm_push_number(L, g_freed);
    return 1;
}

static void set_internal(struct VMState* L, uint32_t tag) {
    PluginTagItem tags[2];
    memset(tags, 0, sizeof tags);
    tags[0].tag = tag;
    tags[0].value = arg_int(L, 1);
    SYS->api_get_internal(tags);
}

static int cmd_forbid_modal(struct VMState* L) {
    set_internal(L, 48);
    return 0;
}

static int cmd_disable_check(struct VMState* L) {
    set_internal(L, 39);
    return 0;
}

static int quit_later_body(void* data) {
    SDL_Delay((Uint32)(intptr_t)data);
    PluginInputEvent e;
    memset(&e, 0, sizeof e);
    e.type = 0;
    SYS->api_post_input_event(&e);
    return 0;
}

static int cmd_quit_later(struct VMState* L) {
    SDL_Thread* t = SDL_CreateThread(quit_later_body, "quitlater", (void*)(intptr_t)arg_int(L, 1));
    if (t) SDL_DetachThread(t);
    S->vm_push_number(L, t ? 1 : 0);
    return 1;
}

static GxpCommandEntry g_commands[] = {
    {"Post", cmd_post},         {"PostDrop", cmd_post_drop},     {"DisplayPost", cmd_display_post},
    {"Register", cmd_register}, {"Unregister", cmd_unregister},  {"PostType", cmd_post_type},
    {"PostEvent", cmd_post_event}, {"Find", cmd_find},           {"Freed", cmd_freed},
    {"ForbidModal", cmd_forbid_modal}, {"DisableCheck", cmd_disable_check}, {"QuitLater", cmd_quit_later}, {NULL, NULL}};
static GxpConstantEntry g_constants[] = {{NULL, NULL, 0}};

GXP_EXPORT int gxp_InitPlugin(PluginInfo* info, struct PluginApi* api, const char* path) {
    (void)path;
    g_api = api;
    info->capabilities = PLUGINCAPS_LIBRARY;
    info->version = 1;
    info->revision = 0;
    info->name = "evinput test plugin";
    info->module_name = "evinput";
    info->author = "Test Author";
    info->description = "Feeds input and plugin events into the host";
    info->copyright = NULL;
    info->url = "https://example.invalid/evinput";
    info->date = "01.01.2026";
    return 1;
}
GX_TEST_LIBRARY_ENTRIES("evinput")
