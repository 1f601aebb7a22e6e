/* Small plugins for the loader tests, one module per variant (TP_KIND chooses):
 *   1 hello   a library plugin: commands, constants, RequirePlugin; prints from init/close;
 *             an object type "widget" with one object (number 5) and its attribute function
 *   2 plain   claims only EXTENSION (TP_MODULE may give a module name other than
 *             the file name)
 *   3 newer   asks for interface 11.0
 *   4 nosym   claims GetImageFormat (IMAGE extension bit 2) without exporting it
 *   5 unknown claims only a capability bit that does not exist
 *   6 image   an image plugin (TP_NAME); with TP_SAVER also an image saver of 3 formats
 *   7 ondemand an image plugin that stays out of the image list (extension bit 1)
 *   8 lazy    a library plugin registered only when it is required
 * TP_BASE overrides the library's base table (a name ending in ':' makes methods);
 * TP_PLAIN_NAMES exports the older plain entry names, TP_NO_CLOSE leaves ClosePlugin out.
 */
#include <stdio.h>
#include <string.h>

#include "plugins/plugin_api.h"
#include "plugins/plugin_info.h"

#ifndef TP_NAME
#error TP_NAME must name the module
#endif
#ifndef TP_BASE
#define TP_BASE TP_NAME /* the table the library commands go into */
#endif


/* Current plugins export "gxp_" names; TP_PLAIN_NAMES builds an older-style plugin. */
#ifdef TP_PLAIN_NAMES
#define ENTRY(n) n
#define ENTRY_FREELIBRARY _FreeLibrary
#else
#define ENTRY(n) gxp_##n
#define ENTRY_FREELIBRARY gxp_FreeLibrary
#endif
#ifndef TP_MODULE
#define TP_MODULE TP_NAME
#endif

static const PluginApi* g_api;

#if TP_KIND == 1 || TP_KIND == 8
/* Greet([name]): prints, and returns "hello, <name>" when a name is given. */
static int cmd_greet(struct VMState* L) {
    printf("%s: greet\n", TP_NAME);
    if (!g_api || !g_api->script || g_api->script->vm_get_top(L) < 1) return 0;
    const char* who = g_api->script->vm_check_string(L, 1, NULL);
    char text[128];
    snprintf(text, sizeof text, "hello, %s", who);
    g_api->script->vm_push_string(L, text);
    return 1;
}
#endif

#if TP_KIND == 1
static int cmd_shout(struct VMState* L) {
    (void)L;
    printf("HELLO: SHOUT\n");
    return 0;
}

/* One object of the plugin's own type: the object header every object record starts
 * with (type, identifier, user data, next), then the plugin's fields. */
typedef struct Widget {
    uint32_t type;
    PluginObjectId id;
    void* user_data;
    struct Widget* next;
    int32_t width;
} Widget;
static Widget g_widget;
static Widget* g_widgets;
static int g_widget_type;

/* GetAttribute for widgets: #ATTRWIDTH (0) of widget 5; 1041 for another widget, 1080
 * for another attribute. */
static int widget_attribute(struct VMState* L, int attribute, PluginObjectId* id) {
    if (id->pointer || id->number != 5) return 1041;
    if (attribute != 0) return 1080;
    g_api->script->vm_push_number(L, g_widget.width);
    return 1;
}

static void register_widgets(void) {
    if (g_widget_type || !g_api || !g_api->sys) return;
    g_widget_type = g_api->sys->api_register_object_type(NULL, "widget", &g_widgets, (void*)widget_attribute);
    g_widget.type = (uint32_t)g_widget_type;
    g_widget.id.number = 5;
    g_widget.width = 77;
    g_widgets = &g_widget;
}
static GxpCommandEntry g_commands[] = {
    {"Greet", cmd_greet}, {"Shout", cmd_shout}, {"Unfinished", NULL}, {NULL, NULL}};
static GxpConstantEntry g_constants[] = {
    {"HELLO_ANSWER", NULL, 42}, {"HELLO_TEXT", "greetings", 0}, {NULL, NULL, 0}};
static GxpHelpEntry g_help[] = {
    {"Greet() prints a greeting", "greet_node"}, {"Shout() prints loudly", NULL}, {NULL, NULL}, {NULL, NULL}};
#define TP_CAPS (PLUGINCAPS_LIBRARY | PLUGINCAPS_REQUIRE | PLUGINCAPS_EXTENSION)
#define TP_LIB_EXT GXP_EXT_LIBRARY_HELP
#elif TP_KIND == 8
static GxpCommandEntry g_commands[] = {{"Greet", cmd_greet}, {NULL, NULL}};
static GxpConstantEntry g_constants[] = {{"LAZY_VALUE", NULL, 7}, {NULL, NULL, 0}};
#define TP_CAPS (PLUGINCAPS_LIBRARY | PLUGINCAPS_EXTENSION)
#define TP_LIB_EXT GXP_EXT_LIBRARY_ON_REQUIRE
#elif TP_KIND == 2 || TP_KIND == 3
#define TP_CAPS PLUGINCAPS_EXTENSION
#elif TP_KIND == 4
#define TP_CAPS (PLUGINCAPS_IMAGE | PLUGINCAPS_EXTENSION)
#define TP_IMAGE_EXT GXP_EXT_IMAGE_FORMAT
#elif TP_KIND == 5
#define TP_CAPS 0x80000000u
#elif TP_KIND == 6
#ifdef TP_SAVER
#define TP_CAPS (PLUGINCAPS_IMAGE | PLUGINCAPS_SAVEIMAGE)
#else
#define TP_CAPS PLUGINCAPS_IMAGE
#endif
#elif TP_KIND == 7
#define TP_CAPS (PLUGINCAPS_IMAGE | PLUGINCAPS_EXTENSION)
#define TP_IMAGE_EXT GXP_EXT_NOT_LISTED
#else
#error unknown TP_KIND
#endif

GXP_EXPORT int ENTRY(InitPlugin)(PluginInfo* info, struct PluginApi* api, const char* path) {
    (void)path;
    g_api = api;
    info->capabilities = TP_CAPS;
    info->version = 1;
    info->revision = 2;
    info->name = TP_NAME " test plugin";
    info->module_name = TP_MODULE;
    info->author = "Test Author";
    info->description = "Plugin used by the loader tests";
    info->copyright = NULL;
    info->url = "https://example.invalid/" TP_NAME;
    info->date = "01.01.2026";
#if TP_KIND == 3
    info->required_version = 11;
#endif
#if TP_KIND == 1
    printf("[%s init]", TP_NAME);
#endif
    return 1;
}

#ifndef TP_NO_CLOSE
GXP_EXPORT void ENTRY(ClosePlugin)(void) {
#if TP_KIND == 1
    printf("[%s close]\n", TP_NAME);
    fflush(stdout);
#endif
}
#endif

#if (TP_CAPS) & PLUGINCAPS_EXTENSION
GXP_EXPORT uint32_t ENTRY(GetExtensions)(uint32_t capability, uint32_t zero) {
    (void)zero;
    (void)capability;
#ifdef TP_LIB_EXT
    if (capability == PLUGINCAPS_LIBRARY) return TP_LIB_EXT;
#endif
#ifdef TP_IMAGE_EXT
    if (capability == PLUGINCAPS_IMAGE) return TP_IMAGE_EXT;
#endif
    return 0;
}
#endif

#if (TP_CAPS) & PLUGINCAPS_LIBRARY
GXP_EXPORT const char* ENTRY(GetBaseTable)(void) { return TP_BASE; }
GXP_EXPORT GxpCommandEntry* ENTRY(GetCommands)(void) { return g_commands; }
GXP_EXPORT GxpConstantEntry* ENTRY(GetConstants)(void) { return g_constants; }
GXP_EXPORT int ENTRY(InitLibrary)(struct VMState* L) {
    (void)L;
#if TP_KIND == 1
    register_widgets();
#endif
    return 0;
}
GXP_EXPORT void ENTRY_FREELIBRARY(struct VMState* L) {
    (void)L;
    printf("[%s library freed]\n", TP_NAME);
}
#if TP_KIND == 1
GXP_EXPORT GxpHelpEntry* ENTRY(GetHelpStrings)(void) { return g_help; }
#endif
#endif

#if (TP_CAPS) & PLUGINCAPS_REQUIRE
static int g_required;
GXP_EXPORT int ENTRY(RequirePlugin)(struct VMState* L, int version, int revision, uint32_t zero, GxpTagItem* tags) {
    (void)L;
    (void)zero;
    (void)tags;
    ++g_required;
    printf("[%s required %d.%d #%d]", TP_NAME, version, revision, g_required);
    return 0;
}
#endif

#if (TP_CAPS) & PLUGINCAPS_IMAGE
GXP_EXPORT int ENTRY(IsImage)(void) { return 0; }
GXP_EXPORT int ENTRY(LoadImage)(void) { return 0; }
GXP_EXPORT int ENTRY(GetImage)(void) { return 0; }
GXP_EXPORT int ENTRY(FreeImage)(void) { return 0; }
GXP_EXPORT int ENTRY(TransformImage)(void) { return 0; }
#endif

#if (TP_CAPS) & PLUGINCAPS_SAVEIMAGE
/* Three formats: 301 "XYZ", 302 "Qoi", 303 "raw8"; the record holds the previous answer. */
GXP_EXPORT int ENTRY(RegisterImageSaver)(GxpSaverFormat* format) {
    static const char* const names[] = {"XYZ", "Qoi", "raw8"};
    uint32_t next = format->format_id == 0 ? 301 : format->format_id + 1;
    format->format_id = next;
    format->name = names[next - 301];
    format->flags = next < 303 ? GXP_SAVEIMAGE_MORE : 0;
    return 0;
}
GXP_EXPORT int ENTRY(SaveImage)(void) { return 0; }
#endif
