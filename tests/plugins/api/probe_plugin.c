/* A library plugin that walks the host's service table and prints what it finds, one
 * line per check, so that a script run can be compared with a golden list.
 *
 * PROBE_NAME names the module; the "probe" variant also declares two file types and
 * offers the commands below under its own table:
 *   Walk(scratch file)   prints the golden list
 *   Hook(flag)           1: intercept Target() through a native-call hook, 0: disable it,
 *                        -1: unregister it, 2: also intercept Fail() and hear of errors
 *   Target()             prints "target ran" unless intercepted
 *   List()               prints the module names of the plugin list
 *   Fail()               prints "fail ran"; intercepted, it raises error 1055
 */
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include <zlib.h>

#include "plugins/plugin_api.h"
#include "plugins/plugin_info.h"
#include "tests/plugins/test_library_entries.h"

#ifndef PROBE_NAME
/* May be set by the build; it has to be a string literal, because gxp_InitPlugin pastes it to "
   plugin" by literal concatenation. */
#define PROBE_NAME "probe"
#endif

/* Both pointers are set by gxp_InitPlugin and used below without a check, so no command or
   callback may run before it. g_info is also the identity this module hands back to the host when
   a service asks for a plugin. */
static const PluginApi* g_api;
static PluginInfo* g_info;

/* table and slot are pasted as member names, so neither can be a variable. */
#define CALL(table, slot) (g_api->table->slot)

/* Output goes through the host's vprintf_ slot, not this module's own stdio, so each printed line
   also exercises that slot. */
static int printf_via(const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = CALL(crt, vprintf_)(format, args);
    va_end(args);
    return n;
}

/* cmd_walk runs walk_dos first, which writes 11 bytes to scratch; the stat at the end reports on
   that same file. */
static void walk_crt(const char* scratch) {
    /* The count of 3 stops the second comparison before X and y, which differ in any case. */
    printf_via("stricmp %d %d\n", CALL(crt, stricmp_)("HeLLo", "hello") == 0,
               CALL(crt, strnicmp_)("abcX", "ABCy", 3) == 0);
    /* An array and not a pointer to a literal, because strlwr changes its argument in place. */
    char lower[] = "MiXeD";
    printf_via("strlwr %s\n", CALL(crt, strlwr_)(lower));
    /* 86400 * 365 is 31536000 seconds, exactly one year after the epoch since 1970 has 365 days,
       so a tm_year counted from 1900 goes from 70 to 71. */
    int64_t t0 = 0, t1 = 86400 * 365;
    PluginTm* a = CALL(crt, gmtime_)(&t0);
    /* The year is copied out before the second call: if both calls return the same record, which
       the next line prints as a == b, a->tm_year would by then hold the second year. */
    int year0 = a ? a->tm_year : -1;
    PluginTm* b = CALL(crt, gmtime_)(&t1);
    printf_via("gmtime %d %d same record %d size %d\n", year0, b ? b->tm_year : -1, a == b, b ? (int)b->size : 0);
    printf_via("mktime null %lld fstat null %d\n", (long long)CALL(crt, mktime_)(NULL), CALL(crt, fstat_)(0, NULL));
    char number[64];
    CALL(crt, format_double)(0.1, number);
    printf_via("format_double %s\n", number);
    /* 2.5 is a tie, so the printed value pins the rounding rule: half-to-even gives 2, half-up
       gives 3. -1.6 tells rounding (-2) from truncation (-1). */
    printf_via("fast_round %d %d\n", CALL(crt, fast_round)(2.5), CALL(crt, fast_round)(-1.6));
    PluginStat st;
    memset(&st, 0, sizeof st);
    int r = CALL(crt, stat_)(scratch, &st);
    printf_via("crt stat %d size %lld\n", r, (long long)st.size);
}

static void walk_sys(void) {
    /* The text keeps a %s for the argument string that is set below and filled in when the message
       is fetched by its code. */
    int code = CALL(sys, register_user_error)("Probe failed with %s");
    printf_via("first user error %d\n", code);
    char msg[256];
    /* The argument itself holds conversion specifiers. It must come out as plain text; if it were
       used as a format, %n would write through an argument that was not passed. */
    CALL(sys, set_error_arg_string)("%n%s");
    CALL(sys, error_message_for_code)(code, msg, sizeof msg);
    printf_via("user message %s\n", msg);
    PluginTagItem tags[3] = {{26, 0, 0}, {99, 0, 0}, {0, 0, 0}};
    /* 1 is an address no real string has, so a NULL stored by the host also counts as a change.
       The pointer is compared, not dereferenced. */
    char* title = (char*)1;
    /* The host answers by writing through the tag's value, so the address of title travels as an
       integer. The entry with tag 0 ends the list. */
    tags[0].value = (int64_t)(intptr_t)&title;
    int answered = CALL(sys, api_get_internal)(tags);
    printf_via("get_internal answered %d title set %d\n", answered, title != (char*)1);
    void* block = CALL(sys, api_alloc)(16, 1);
    int zero = 1;
    for (int i = 0; i < 16; ++i)
        if (((unsigned char*)block)[i]) zero = 0;
    CALL(sys, api_free)(block);
    printf_via("alloc zeroed %d\n", zero);
    printf_via("strcmp_mode %d %d\n", CALL(sys, api_strcmp_mode)("ABC", "abc", 0) == 0,
               CALL(sys, api_strcmp_mode)("ABC", "abc", 1) == 0);
    printf_via("unicode mode %d\n", CALL(sys, api_unicode_mode)(NULL));
}

static void walk_util(void) {
    printf_via("crc32 %08x empty %08x\n", CALL(util, api_crc32)("123456789", 9), CALL(util, api_crc32)("", 0));
    /* 32 hex digits for a 16-byte digest plus the terminator. The initial text shows up in the
       output if the call writes nothing. */
    char hex[33] = "untouched";
    CALL(util, api_md5_hex)("abc", 3, hex);
    printf_via("md5 %s\n", hex);
    CALL(util, api_md5_hex)("", 0, hex);
    printf_via("md5 empty %s\n", hex);
    char* text = NULL;
    size_t n = 0;
    void* back = NULL;
    size_t m = 0;
    /* Decoding runs only if encoding succeeded, so it does not see an unset text. Seven bytes are
       two groups of three and one left over, which makes 12 characters ending in two padding
       signs. */
    int ok = CALL(util, api_base64_encode)("hello!?", 7, &text, &n) &&
             CALL(util, api_base64_decode)(text, n, &back, &m);
    printf_via("base64 %s %d\n", ok ? text : "-", ok && m == 7 && memcmp(back, "hello!?", 7) == 0);
    /* Both buffers were allocated by the host, so they go back through its api_free and not
       through this module's free(). */
    CALL(sys, api_free)(text);
    CALL(sys, api_free)(back);
}

static void walk_unicode_locale(void) {
    /* The first string is 6 bytes but 5 characters, as c3 a9 is one of them. The byte ff cannot
       occur in UTF-8, so the second shows how invalid input is counted. */
    printf_via("utf8 count %d invalid %d\n", CALL(unicode, utf8_count)("h\xc3\xa9llo"), CALL(unicode, utf8_count)("a\xff"));
    /* The strings differ in the case of an accented letter (c3 89 against c3 a9) as well as in T,
       so folding ASCII alone would not make them equal. */
    printf_via("utf8 casecmp %d\n", CALL(unicode, text_utf8_casecmp)("\xc3\x89T\xc3\x89", "\xc3\xa9t\xc3\xa9") == 0);
    printf_via("catalog default %s\n", CALL(locale, cat_get_string)(NULL, 5, "dflt"));
}

static void walk_fonts(void) {
    const FontDataApi* f = g_api->fontdata;
    printf_via("font sizes %u %u %u\n", f->vera_sans_size, f->vera_sans_mono_size, f->vera_serif_size);
    const FreeTypeApi* ft = g_api->freetype;
    FT_Library lib = NULL;
    FT_Face face = NULL;
    /* The slots are cast to FreeType's own prototypes before each call. A cast must match the
       library's declaration exactly, or the arguments are passed wrongly. */
    if (((FT_Error(*)(FT_Library*))ft->FT_Init_FreeType)(&lib) != 0) {
        printf_via("freetype init failed\n");
        return;
    }
    /* faces and sizes run in parallel: entry i of one belongs to entry i of the other, and i is
       the number printed. */
    const FT_Byte* faces[3] = {f->vera_sans, f->vera_sans_mono, f->vera_serif};
    const uint32_t sizes[3] = {f->vera_sans_size, f->vera_sans_mono_size, f->vera_serif_size};
    for (int i = 0; i < 3; ++i) {
        /* FreeType does not copy a memory font, so the host's bytes must stay in place until
           FT_Done_Face. */
        FT_Error e = ((FT_Error(*)(FT_Library, const FT_Byte*, FT_Long, FT_Long, FT_Face*))ft->FT_New_Memory_Face)(
            lib, faces[i], (FT_Long)sizes[i], 0, &face);
        if (e) {
            printf_via("face %d failed\n", i);
            /* A failed open leaves no face to release, so the loop goes straight on to the next
               font. */
            continue;
        }
        printf_via("face %d %s %s\n", i, face->family_name, face->style_name);
        ((FT_Error(*)(FT_Face))ft->FT_Done_Face)(face);
    }
    /* FT_MulFix multiplies 16.16 fixed-point numbers: 3 << 16 is 3.0 and 1 << 15 is 0.5, so the
       result is 1.5, printed as 98304. */
    printf_via("mulfix %ld\n", ((FT_Long(*)(FT_Long, FT_Long))ft->FT_MulFix)(3 << 16, 1 << 15));
    ((FT_Error(*)(FT_Library))ft->FT_Done_FreeType)(lib);
}

static void walk_zlib(void) {
    const ZlibApi* z = g_api->zlib;
    const char* text = "a zlib round trip through the host's table, a zlib round trip";
    /* The terminator is packed too, so the unpacked buffer is a complete string that strcmp can
       read. */
    uLong len = (uLong)strlen(text) + 1;
    Bytef packed[256];
    /* Both lengths are passed as the buffer's capacity and come back as the number of bytes
       written. */
    uLongf packed_len = sizeof packed;
    char back[256];
    uLongf back_len = sizeof back;
    int a = ((int (*)(Bytef*, uLongf*, const Bytef*, uLong))z->compress)(packed, &packed_len, (const Bytef*)text, len);
    int b = ((int (*)(Bytef*, uLongf*, const Bytef*, uLong))z->uncompress)((Bytef*)back, &back_len, packed, packed_len);
    /* The length is compared first, so strcmp runs only when the terminator has been unpacked as
       well. The phrase repeated in the text gives the compressor something to shorten. */
    printf_via("zlib %d %d same %d smaller %d\n", a, b, back_len == len && strcmp(back, text) == 0, packed_len < len);
    /* A running crc starts from 0. For these nine digits CRC-32 gives cbf43926, and walk_util
       sends the same bytes to the host's own function. */
    uLong crc = ((uLong(*)(uLong, const Bytef*, uInt))z->crc32)(0, (const Bytef*)"123456789", 9);
    printf_via("zlib crc32 %08lx\n", crc);
}

static void walk_dos(const char* scratch) {
    const DosApi* d = g_api->dos;
    struct VfsStream* s = d->api_fopen(scratch, 1);
    size_t wrote = s ? d->vfs_write(s, "hello world", 11) : 0;
    /* Closed before the stat below, so that its size covers the 11 bytes even if the stream
       buffers them. */
    if (s) d->vfs_close(s);
    PluginFileInfo info;
    /* Zeroed so that a failed stat prints size 0, and so that the null test on info.path holds. */
    memset(&info, 0, sizeof info);
    int st = d->api_stat_name(scratch, 0, &info);
    printf_via("file wrote %u stat %d size %lld type %d part %s\n", (unsigned)wrote, st, (long long)info.size,
               info.type, d->path_file_part(info.path ? info.path : ""));
    s = d->api_fopen(scratch, 0);
    char buf[32] = "";
    /* Asks for 31 bytes where 11 exist, so the read runs into the end before vfs_eof is asked. The
       byte held back keeps the zero-filled buffer terminated. */
    size_t got = s ? d->vfs_read(s, buf, sizeof buf - 1) : 0;
    int eof = s ? d->vfs_eof(s) : -1;
    if (s) d->vfs_close(s);
    printf_via("file read %u %s eof %d\n", (unsigned)got, buf, eof);
    PluginMemoryFileDesc both = {scratch, "x", "png", 0, 1};
    /* The initial text tells a refused request, which leaves the buffer alone, from one that wrote
       a name. */
    char name[256] = "unchanged";
    printf_via("memory name both %d %s\n", d->api_memory_file_name(name, sizeof name, &both), name);
    char container[256];
    int64_t off = 0, len = 0;
    int r = d->api_parse_linked_name("plain.txt", container, sizeof container, &off, &len);
    printf_via("linked name %d %s %lld %lld\n", r, container, (long long)off, (long long)len);
    printf_via("missing file %d\n", d->api_fopen("/nonexistent/probe/file", 0) == NULL);
}

/* A full score, such as 14/14, means each call behaved as expected. The slots argument is a
   literal at the call, so it must change along with the list of calls above it. */
static int count_failed(const char* what, int failures, int slots) {
    printf_via("%s unavailable %d/%d\n", what, failures, slots);
    return failures;
}

/* Every slot of the services this build does not have yet: each must report failure. */
static void walk_unavailable(void) {
    const GfxApi* g = g_api->gfx;
    PluginObjectId id = {1, 0, NULL};
    /* A tag list holding nothing but its end entry, that is, an empty one. */
    PluginTagItem end = {0, 0, 0};
    int n = 0;
    /* The image, brush, bitmap and raw-pixel slots are served: the gfx_ cases call them. */
    n += g->api_add_display_hook(NULL, NULL, 0, NULL) == NULL;
    /* Functions without a result count as soon as they return; what is tested is that they survive
       null arguments. */
    g->display_hook_remove(NULL), ++n;
    g->display_hook_refresh(NULL), ++n;
    g->display_adapter_resized(NULL, 1, 1), ++n;
    n += g->api_brush_from_picture(NULL, &id, 1, 1, NULL) != 0; /* served: no picture is refused */
    n += g->display_register_adapter(g_info, 0, &end) == 1055; /* served: not a display adapter */
    n += g->icon_app_image_list() == NULL;
    g->icon_image_list_free(NULL), ++n;
    n += g->display_adapter_attrs(NULL, &end) == -1; /* served: no display has a null handle */
    g->display_refresh_by_window(NULL), ++n;
    n += g->api_find_display(&id, NULL) == NULL;
    n += g->icon_get_images(NULL, &end) == NULL;
    n += g->icon_render_scaled(NULL, NULL, 0) == NULL;
    g->icon_image_free(NULL), ++n;
    count_failed("gfx", n, 14);

    const AudioApi* a = g_api->audio;
    PluginSampleData sd;
    /* Plain assignment restarts the count for each service. */
    n = (a->api_sample_data(&id, 0, NULL, &sd) == NULL);
    a->api_sample_data_free(NULL), ++n;
    n += a->sound_register_adapter(g_info, 0, &end) == 1055; /* served: not an audio adapter */
    count_failed("audio", n, 3);

    const RequesterApi* q = g_api->requester;
    char buf[64] = "x";
    n = q->api_system_request("t", "b", "OK") == 0;
    /* The buffer starts as "x", so the second test proves that a refused request also empties it.
       The && makes sure that it is read after the call. */
    n += q->api_file_request("t", buf, sizeof buf) == 0 && buf[0] == 0;
    n += q->api_path_request("t", buf, sizeof buf) == 0;
    n += q->display_register_adapter2(g_info, 0, &end) == 1055; /* served: not a requester adapter */
    count_failed("requester", n, 4);

    n = g_api->font->font_file_find("Vera", buf, sizeof buf) == 0;
    count_failed("font", n, 1);
}

static void walk_list(void) {
    PluginListEntry* list = g_api->pluginlist->api_list_plugins();
    printf_via("plugins:");
    for (PluginListEntry* e = list; e; e = e->next) printf_via(" %s", e->info->module_name);
    printf_via("\n");
    /* The list belongs to the caller and goes back through this table's own api_free, after the
       names have been printed. */
    g_api->pluginlist->api_free(list);
    /* The descriptor's own address serves as the user data: a distinct value that can be compared
       on return and needs no storage. */
    g_api->pluginlist->plugin_set_user_data(g_info, (void*)g_info);
    printf_via("user data %d\n", g_api->pluginlist->plugin_get_user_data(g_info) == (void*)g_info);
}

/* ---- commands ---- */

static int cmd_walk(struct VMState* L) {
    const ScriptApi* s = g_api->script;
    const char* scratch = s->vm_check_string(L, 1, NULL);
    printf_via("interface version %lld\n", (long long)g_api->version);
    printf_via("null slots %d %d %d %d %d\n", g_api->crt->null45 == NULL, g_api->script->null79 == NULL,
               g_api->zlib->null15 == NULL, g_api->util->null6 == NULL, g_api->null17 == NULL);
    walk_dos(scratch);
    walk_crt(scratch);
    walk_sys();
    walk_util();
    walk_unicode_locale();
    walk_fonts();
    walk_zlib();
    walk_list();
    walk_unavailable();
    return 0;
}

/* NULL while nothing is registered. Hook(1) creates the hook and the other flags pass it on as it
   stands, so a script starts with Hook(1). */
static PluginHook* g_hook;

static int cmd_target(struct VMState* L) {
    (void)L;
    printf_via("target ran\n");
    return 0;
}

static int cmd_fail(struct VMState* L) {
    (void)L;
    printf_via("fail ran\n");
    return 0;
}

/* Reads user as a C string, as hook_dispatch does, so the value registered in cmd_hook has to stay
   one. */
static void hook_notify(PluginHook* hook, struct VMState* L, int status, void* user) {
    (void)hook;
    (void)L;
    printf_via("[notified %d %s]\n", status, (const char*)user);
}

/* Stands in for the intercepted command: fn is not called, so "target ran" does not appear.
   Target() instead yields the number 42, and the return value 1 counts that one result. */
static int hook_dispatch(PluginHook* hook, struct VMState* L, PluginCFunction fn, void* user) {
    (void)hook;
    printf_via("[intercepted %s]\n", (const char*)user);
    if (fn == cmd_fail) g_api->script->api_raise_error(L, 1055);
    g_api->script->vm_push_number(L, 42);
    return 1;
}

static int cmd_hook(struct VMState* L) {
    int flag = (int)g_api->script->vm_check_number(L, 1);
    const SysApi* sys = g_api->sys;
    if (flag == 1) {
        /* An existing hook is kept, so Hook(1) after Hook(0) enables the same one again instead of
           registering a second. */
        if (!g_hook) g_hook = sys->hook_register(NULL, NULL, hook_dispatch, NULL, (void*)"by probe");
        printf_via("add %d again %d\n", sys->hook_add_function(g_hook, cmd_target),
                   sys->hook_add_function(g_hook, cmd_target));
        sys->hook_set_disabled(g_hook, 0);
    } else if (flag == 2) {
        sys->hook_add_function(g_hook, cmd_fail);
        sys->hook_set_notify(g_hook, hook_notify);
        printf_via("notify set %d\n", sys->hook_get_notify(g_hook) == hook_notify);
    } else if (flag == 0) {
        sys->hook_set_disabled(g_hook, 1);
    } else {
        /* Reached by any flag other than 0, 1 and 2. Clearing g_hook makes the next Hook(1)
           register a new hook rather than use the released one. */
        sys->hook_unregister(g_hook);
        g_hook = NULL;
    }
    return 0;
}

static int cmd_list(struct VMState* L) {
    (void)L;
    walk_list();
    return 0;
}

/* The null pair ends the table, so new commands go in before it. */
static GxpCommandEntry g_commands[] = {
    {"Walk", cmd_walk}, {"Hook", cmd_hook}, {"Target", cmd_target}, {"List", cmd_list}, {"Fail", cmd_fail}, {NULL, NULL}};
static GxpConstantEntry g_constants[] = {{NULL, NULL, 0}};

/* Stores the two pointers first, then describes the module and declares its file types through the
   table just received. Both pointers are kept, so the host must leave them valid while the module
   is loaded. */
GXP_EXPORT int gxp_InitPlugin(PluginInfo* info, struct PluginApi* api, const char* path) {
    (void)path;
    g_api = api;
    g_info = info;
    /* The REQUIRE capability goes with the gxp_RequirePlugin entry at the end. */
    info->capabilities = PLUGINCAPS_LIBRARY | PLUGINCAPS_REQUIRE;
    info->version = 2;
    info->revision = 5;
    info->name = PROBE_NAME " plugin";
    info->module_name = PROBE_NAME;
    info->author = "Probe Author";
    info->description = "Walks the service table";
    info->url = NULL;
    info->date = "15.12.2026";
    /* Extensions are separated by a bar, so this type covers two of them; the sound type below has
       one and no MIME type. */
    api->sys->api_register_file_type(info, FILETYPE_IMAGE, "Probe image", "image/x-probe", "prb|probe", 77,
                                     FILETYPEFLAGS_SAVE | FILETYPEFLAGS_ALPHA);
    api->sys->api_register_file_type(info, FILETYPE_SOUND, "Probe sound", NULL, "prs", 99, 0);
    return 1;
}

GX_TEST_LIBRARY_ENTRIES(PROBE_NAME)

static int g_required;
GXP_EXPORT int gxp_RequirePlugin(struct VMState* L, int version, int revision, uint32_t zero, GxpTagItem* tags) {
    (void)L;
    (void)zero;
    /* Counts the calls, so a second require would show as #2 in the output. */
    ++g_required;
    printf_via("[%s required %d.%d #%d", PROBE_NAME, version, revision, g_required);
    /* Copes with a null list as well as one ended by a zero tag; tags other than the user tags are
       passed over. */
    for (GxpTagItem* t = tags; t && t->tag; ++t) {
        if (t->tag != GXP_REQTAG_USERTAGS) continue;
        /* UserTagList: next, name, text, number */
        struct Tag {
            /* The layout must agree with the host's, since the tag's data is cast to this type
               without a check. */
            struct Tag* next;
            char* name;
            char* text;
            double number;
        };
        /* The tags come in the options table's order, which is no contract: print them by
           name. */
        struct Tag* sorted[16];
        int n = 0;
        /* At most 16 tags are taken, the size of sorted; later ones are not printed. Only pointers
           are sorted, so the host's list stays as it is. */
        for (struct Tag* u = (struct Tag*)t->data; u && n < 16; u = u->next) {
            int i = n++;
            /* Insertion sort: with b stored and a arriving, b moves to slot 1 and a lands in slot
               0. The strict comparison keeps equal names in their order of arrival. */
            for (; i > 0 && strcmp(sorted[i - 1]->name, u->name) > 0; --i) sorted[i] = sorted[i - 1];
            sorted[i] = u;
        }
        for (int i = 0; i < n; ++i) {
            struct Tag* u = sorted[i];
            /* A non-null text marks a string tag; otherwise the number is the value. */
            u->text ? printf_via(" %s=%s", u->name, u->text) : printf_via(" %s=%g", u->name, u->number);
        }
    }
    printf_via("]\n");
    return 0;
}
