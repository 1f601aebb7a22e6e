/* An icon plugin for the icon tests: it reads and writes "TICN" files, a made-up text
 * format, and offers the host's icon services to scripts.
 *
 *   line 1 "TICN"; then lines "image <w> <h> <flags> <argb hex>" (a solid image; flags
 *   as in PluginIconImage: 1 standard, 2 the selected look of the image before it),
 *   "tool <text>" (the default tool), "tooltype <text>" and "props <type> <stack>".
 *
 * As a loader (PLUGINCAPS_ICON) it recognises files that begin with "TICN"; its format
 * name is "TICN test icon". As a saver (PLUGINCAPS_SAVEICON) it registers format 4711
 * "TICN" and writes the images it is handed, each as its first pixel's colour; a file
 * name that ends in ".fail" makes SaveIcon fail.
 *
 * Its library "ticn" calls the graphics table's icon slots:
 *   Images(number[, palette])   slot 32: prints "w x h flags f depth d" per record
 *   Scaled(number, scale, flags) slot 33 (scale < 0: none): width and height, or -1
 *   AppImages()                 slot 14: the number of records (each freed by slot 15)
 */
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "plugins/plugin_api.h"
#include "plugins/plugin_info.h"
#include "tests/plugins/test_library_entries.h"

static const PluginApi* g_api;

typedef struct TicnIcon {
    PluginIconImage* images;
    char* format;
    char* tool;
    char* tool_types[8]; /* null-ended */
} TicnIcon;

static int printf_via(const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = g_api->crt->vprintf_(format, args);
    va_end(args);
    return n;
}

static char* copy_text(const char* s) {
    size_t n = strlen(s);
    char* c = (char*)malloc(n + 1);
    if (c) memcpy(c, s, n + 1);
    return c;
}

GXP_EXPORT int gxp_InitPlugin(PluginInfo* info, struct PluginApi* api, const char* path) {
    (void)path;
    g_api = api;
    info->capabilities = PLUGINCAPS_ICON | PLUGINCAPS_SAVEICON | PLUGINCAPS_LIBRARY | PLUGINCAPS_EXTENSION;
    info->version = 1;
    info->revision = 0;
    info->name = "TICN test icon plugin";
    info->module_name = "ticn";
    info->author = "Test Author";
    info->description = "Reads and writes TICN test icons";
    info->url = NULL;
    info->date = "17.12.2026";
    return 1;
}

GXP_EXPORT uint32_t gxp_GetExtensions(uint32_t capability, uint32_t zero) {
    (void)zero;
    return capability == PLUGINCAPS_ICON ? GXP_EXT_ICON_FORMAT : 0;
}

static PluginIconProperties* props_of(const PluginTagItem* tags) {
    for (const PluginTagItem* t = tags; t && t->tag; ++t)
        if (t->tag == 2) return (PluginIconProperties*)(intptr_t)t->value;
    return NULL;
}

GXP_EXPORT void* gxp_LoadIcon(const char* path, const PluginTagItem* tags) {
    FILE* f = fopen(path, "r");
    if (!f) return NULL;
    char line[512];
    if (!fgets(line, sizeof line, f) || strncmp(line, "TICN", 4) != 0) {
        fclose(f);
        return NULL;
    }
    TicnIcon* icon = (TicnIcon*)calloc(1, sizeof *icon);
    PluginIconProperties* props = props_of(tags);
    PluginIconImage** tail = &icon->images;
    int tool_count = 0;
    while (fgets(line, sizeof line, f)) {
        line[strcspn(line, "\r\n")] = 0;
        int w = 0, h = 0;
        unsigned flags = 0, argb = 0;
        if (sscanf(line, "image %d %d %u %x", &w, &h, &flags, &argb) == 4 && w > 0 && h > 0) {
            PluginIconImage* r = (PluginIconImage*)calloc(1, sizeof *r);
            uint32_t* px = (uint32_t*)malloc((size_t)w * (size_t)h * 4);
            for (int i = 0; i < w * h; ++i) px[i] = argb;
            r->pixels = px;
            r->width = w;
            r->height = h;
            r->flags = flags;
            r->transparent_pen = -1;
            r->depth = 32;
            *tail = r;
            tail = &r->next;
        } else if (strncmp(line, "tool ", 5) == 0 && props && !icon->tool) {
            props->default_tool = icon->tool = copy_text(line + 5);
        } else if (strncmp(line, "tooltype ", 9) == 0 && props && tool_count < 7) {
            icon->tool_types[tool_count++] = copy_text(line + 9);
            props->tool_types = icon->tool_types;
        } else if (props) {
            sscanf(line, "props %d %d", &props->type, &props->stack_size);
        }
    }
    fclose(f);
    icon->format = copy_text("TICN test icon");
    return icon;
}

GXP_EXPORT PluginIconImage* gxp_GetIconImages(void* handle, int32_t zero) {
    (void)zero;
    return ((TicnIcon*)handle)->images;
}

GXP_EXPORT void gxp_FreeIcon(void* handle) {
    TicnIcon* icon = (TicnIcon*)handle;
    for (PluginIconImage* r = icon->images; r;) {
        PluginIconImage* next = r->next;
        free(r->pixels);
        free(r);
        r = next;
    }
    free(icon->format);
    free(icon->tool);
    for (char** t = icon->tool_types; *t; ++t) free(*t);
    free(icon);
}

GXP_EXPORT const char* gxp_GetIconFormat(void* handle) { return ((TicnIcon*)handle)->format; }

GXP_EXPORT int gxp_RegisterIconSaver(GxpSaverFormat* format) {
    format->format_id = 4711;
    format->name = "TICN";
    format->flags = 0;
    return 0;
}

GXP_EXPORT int gxp_SaveIcon(const char* path, PluginIconImage* images, const PluginTagItem* tags) {
    size_t n = strlen(path);
    if (n >= 5 && strcmp(path + n - 5, ".fail") == 0) return 0;
    FILE* f = fopen(path, "w");
    if (!f) return 0;
    fprintf(f, "TICN\n");
    for (PluginIconImage* r = images; r; r = r->next) {
        uint32_t first = r->palette ? r->palette[((uint8_t*)r->pixels)[0]] : ((uint32_t*)r->pixels)[0];
        fprintf(f, "image %d %d %u %08X\n", r->width, r->height, r->flags & 3u, (unsigned)first);
    }
    PluginIconProperties* props = props_of(tags);
    if (props) {
        fprintf(f, "props %d %d\n", props->type, props->stack_size);
        if (props->default_tool) fprintf(f, "tool %s\n", props->default_tool);
        for (char** t = props->tool_types; t && *t; ++t) fprintf(f, "tooltype %s\n", *t);
    }
    for (const PluginTagItem* t = tags; t && t->tag; ++t) {
        if (t->tag == 1) fprintf(f, "format %d\n", (int)t->value);
        if (t->tag == 3) fprintf(f, "compression %d\n", (int)t->value);
    }
    fclose(f);
    return 1;
}

static int cmd_images(struct VMState* L) {
    PluginObjectId id = {(int32_t)g_api->script->vm_check_number(L, 1), 0, NULL};
    PluginTagItem tags[2] = {{1, 0, (int64_t)g_api->script->vm_opt_number(L, 2, 0)}, {0, 0, 0}};
    PluginIconImage* list = g_api->gfx->icon_get_images(&id, tags);
    if (!list) printf_via("no images\n");
    for (PluginIconImage* r = list; r; r = r->next)
        printf_via("%d x %d flags %u depth %d\n", r->width, r->height, (unsigned)r->flags, r->depth);
    g_api->gfx->icon_image_list_free(list);
    return 0;
}

static int cmd_scaled(struct VMState* L) {
    PluginObjectId id = {(int32_t)g_api->script->vm_check_number(L, 1), 0, NULL};
    double scale = g_api->script->vm_check_number(L, 2);
    uint32_t flags = (uint32_t)g_api->script->vm_check_number(L, 3);
    PluginIconPicture* p = g_api->gfx->icon_render_scaled(&id, scale < 0 ? NULL : &scale, flags);
    if (!p) {
        g_api->script->vm_push_number(L, -1);
        return 1;
    }
    g_api->script->vm_push_number(L, p->width);
    g_api->script->vm_push_number(L, p->height);
    g_api->script->vm_push_number(L, p->flags);
    g_api->script->vm_push_number(L, (double)((uint32_t*)p->pixels)[0]);
    g_api->gfx->icon_image_free(p);
    return 4;
}

static int cmd_app_images(struct VMState* L) {
    PluginIconImage* list = g_api->gfx->icon_app_image_list();
    int n = 0;
    for (PluginIconImage* r = list; r; r = r->next) ++n;
    g_api->gfx->icon_image_list_free(list);
    g_api->script->vm_push_number(L, n);
    return 1;
}

static GxpCommandEntry g_commands[] = {
    {"Images", cmd_images}, {"Scaled", cmd_scaled}, {"AppImages", cmd_app_images}, {NULL, NULL}};
static GxpConstantEntry g_constants[] = {{NULL, NULL, 0}};

GX_TEST_LIBRARY_ENTRIES("ticn")
