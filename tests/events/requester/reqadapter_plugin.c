/* A requester adapter plugin: it registers itself at start-up with the requester flags
 * it is built with (REQ_FLAGS), prints what each entry is handed (the request flags and
 * the tags) and gives fixed answers. A font answer of the second call lacks its second
 * separator, as a faulty adapter might send it. */
#include <stdarg.h>
#include <string.h>

#include "plugins/plugin_api.h"
#include "plugins/plugin_info.h"
#include "tests/plugins/test_library_entries.h"

/* Answers each requester call of a host with fixed data and leaves a printed trace of it.
   gxp_InitPlugin has to run first, because it keeps the api pointer that every later print goes
   through. Each request entry prints a headline, lets show_tags finish the line, stores its answer
   through the out pointer and returns 0. Text answers point into static arrays, so they stay valid
   after the call. */
static const PluginApi* g_api;
/* Never reset, so the first font request gets g_font and each later one g_bad_font. */
static int g_font_calls;

static void out(const char* format, ...) {
    va_list args;
    va_start(args, format);
    g_api->crt->vprintf_(format, args);
    va_end(args);
}

/* Tag 1 and the others: numbers as numbers, the text tags (listed in texts) as texts,
 * a file requester's filter list (tag 5) as its entries {description|pattern|flags}. */
static void show_tags(const PluginTagItem* tags, uint32_t texts) {
    /* A null list prints just the line break, and a tag of 0 ends the list. Bit n of texts marks
       tag n as a text: 1u << 2 makes tag 2 print in quotes. The shift needs tag numbers below 32. */
    for (; tags && tags->tag; ++tags) {
        if (tags->tag == 5) {
            out(" 5=");
            for (const PluginFileFilter* f = (const PluginFileFilter*)(intptr_t)tags->value; f; f = f->next)
                out("{%s|%s|%u}", f->description, f->pattern, f->flags);
        } else if (texts & (1u << tags->tag))
            out(" %u=\"%s\"", tags->tag, (const char*)(intptr_t)tags->value);
        else
            out(" %u=%lld", tags->tag, (long long)tags->value);
    }
    out("\n");
}

/* The paths follow one another, each with its own NUL; the explicit last \0 plus the literal's own
   terminator form the empty string that closes the list. */
static char g_multi[] = "/d/a.png\0/d/b.png\0/d/c.png\0";
static char g_single[] = "/tmp/x/one.txt";
static char g_path[] = "/some/dir";
static char g_text[] = "typed";
static char g_font[] = "Vera|12|16711680";
static char g_bad_font[] = "Vera|12";

GXP_EXPORT int gxp_SystemRequest(void* handle, const char* title, const char* body, uint32_t flags, int32_t* button,
                                 const PluginTagItem* tags) {
    out("%ssystem [%s] [%s] %x", handle ? "" : "nohandle ", title, body, flags);
    show_tags(tags, 1u << 2);
    *button = 2;
    return 0;
}

GXP_EXPORT int gxp_FileRequest(void* handle, const char* title, uint32_t mode, char** string,
                               const PluginTagItem* tags) {
    out("%sfile [%s] %u", handle ? "" : "nohandle ", title, mode);
    show_tags(tags, 1u << 2 | 1u << 3 | 1u << 4);
    *string = mode == 1 ? g_multi : g_single;
    return 0;
}

/* A nonzero save yields a NULL path along with the return value 0, so the host sees a call that
   worked but gave no path. */
GXP_EXPORT int gxp_PathRequest(void* handle, const char* title, int32_t save, char** string,
                               const PluginTagItem* tags) {
    out("%spath [%s] %d", handle ? "" : "nohandle ", title, save);
    show_tags(tags, 1u << 2);
    *string = save ? NULL : g_path;
    return 0;
}

GXP_EXPORT int gxp_StringRequest(void* handle, const char* title, const char* body, uint32_t flags, char** string,
                                 const PluginTagItem* tags) {
    out("%sstring [%s] [%s] %x", handle ? "" : "nohandle ", title, body, flags);
    show_tags(tags, 1u << 2);
    *string = g_text;
    return 0;
}

GXP_EXPORT int gxp_ListRequest(void* handle, const char* title, const char* body, const char* choices, int32_t zero,
                               int32_t* index, const PluginTagItem* tags) {
    out("%slist [%s] [%s] %d", handle ? "" : "nohandle ", title, body, zero);
    /* The choices are NUL-ended texts back to back, closed by an empty one: "a\0b\0\0" prints a
       and b, each in angle brackets. */
    for (const char* c = choices; *c; c += strlen(c) + 1) out(" <%s>", c);
    show_tags(tags, 0);
    *index = 1;
    return 0;
}

/* The style bits add up to 0x15080 (0x80 + 0x1000 + 0x4000 + 0x10000) on every call; only the
   string changes between calls. */
GXP_EXPORT int gxp_FontRequest(void* handle, const char* title, int32_t zero, char** string, uint32_t* flags,
                               const PluginTagItem* tags) {
    out("%sfont [%s] %d", handle ? "" : "nohandle ", title, zero);
    show_tags(tags, 1u << 2);
    /* weight bit 7 (200), slant bit 12 (italic), underline, bold */
    *flags = 1u << 7 | 1u << 12 | 1u << 14 | 1u << 16;
    *string = g_font_calls++ ? g_bad_font : g_font;
    return 0;
}

GXP_EXPORT int gxp_ColorRequest(void* handle, const char* title, int32_t zero, int32_t* colour,
                                const PluginTagItem* tags) {
    out("%scolor [%s] %d", handle ? "" : "nohandle ", title, zero);
    show_tags(tags, 0);
    *colour = 0x123456;
    return 0;
}

/* Nothing is released, because the answers are static arrays; the print shows which kind and
   string came back. */
GXP_EXPORT void gxp_FreeRequest(int32_t kind, char* string) { out("free %d [%s]\n", kind, string); }

static GxpCommandEntry g_commands[] = {{NULL, NULL}};
static GxpConstantEntry g_constants[] = {{NULL, NULL, 0}};

GXP_EXPORT int gxp_InitPlugin(PluginInfo* info, struct PluginApi* api, const char* path) {
    (void)path;
    g_api = api;
    info->capabilities = PLUGINCAPS_LIBRARY | PLUGINCAPS_REQUESTERADAPTER;
    info->version = 1;
    info->revision = 0;
    info->name = "reqadapter test plugin";
    info->module_name = MODULE_NAME;
    info->author = "Test Author";
    info->description = "Answers requesters";
    info->url = "https://example.invalid/reqadapter";
    info->date = "01.01.2026";
    /* The registration reports success as 0 while this entry returns 1 for it, hence the
       comparison. */
    return api->requester->display_register_adapter2(info, REQ_FLAGS, NULL) == 0;
}
GX_TEST_LIBRARY_ENTRIES(MODULE_NAME)
