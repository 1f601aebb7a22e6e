// The plugin service table: interface version 10 and its sixteen sub-tables.
#include "plugins/plugin_api.h"

#include <cstddef>

#include "plugins/plugin_api_services.h"
#include "plugins/plugin_api_tables.h"

// Layout checks: positions and slots are the binary contract with plugins.
static_assert(sizeof(void*) == 8, "the plugin interface layout below is the 64-bit one");
// Plugins are built apart from the host and reach these fields by fixed offsets, so a field that
// moves must stop the build here instead of being misread at run time.
static_assert(sizeof(PluginTagItem) == 16 && offsetof(PluginTagItem, value) == 8);
static_assert(sizeof(PluginFileFilter) == 32 && offsetof(PluginFileFilter, pattern) == 16 &&
              offsetof(PluginFileFilter, flags) == 24);
// From tm_sec at 8 to tm_isdst at 40 there is room for eight 4-byte fields; the reserved fields
// after it keep their places as well.
static_assert(sizeof(PluginTm) == 56 && offsetof(PluginTm, tm_sec) == 8 && offsetof(PluginTm, tm_isdst) == 40 &&
              offsetof(PluginTm, reserved1) == 44 && offsetof(PluginTm, reserved2) == 48);
static_assert(sizeof(PluginStat) == 48 && offsetof(PluginStat, flags) == 8 && offsetof(PluginStat, size) == 16 &&
              offsetof(PluginStat, atime) == 24 && offsetof(PluginStat, mtime) == 32 &&
              offsetof(PluginStat, ctime) == 40);
static_assert(offsetof(PluginExamine, name) == 8 && offsetof(PluginExamine, is_directory) == 16 &&
              offsetof(PluginExamine, size) == 20 && offsetof(PluginExamine, protection) == 24);
static_assert(sizeof(PluginDate) == 24);
// Each date takes the 24 bytes checked above: modification at 20, access at 20 + 24 = 44, creation
// at 68. The dates end at 92, and path starts at 96, the next multiple of 8.
static_assert(offsetof(PluginFileInfo, size) == 8 && offsetof(PluginFileInfo, protection) == 16 &&
              offsetof(PluginFileInfo, modification) == 20 && offsetof(PluginFileInfo, access) == 44 &&
              offsetof(PluginFileInfo, creation) == 68 && offsetof(PluginFileInfo, path) == 96 &&
              offsetof(PluginFileInfo, comment) == 104 && offsetof(PluginFileInfo, link_mode) == 112 &&
              offsetof(PluginFileInfo, link_path) == 120);
static_assert(sizeof(PluginFileType) == 48 && offsetof(PluginFileType, name) == 16 &&
              offsetof(PluginFileType, format_id) == 40);
static_assert(sizeof(PluginHook) == 48 && offsetof(PluginHook, disabled) == 32 &&
              offsetof(PluginHook, user_data) == 40);
static_assert(sizeof(PluginListEntry) == 16);
static_assert(offsetof(PluginScriptPosition, function) == 8 && offsetof(PluginScriptPosition, script) == 16);
static_assert(sizeof(PluginObjectId) == 16 && offsetof(PluginObjectId, pointer) == 8);

// Counts slots by size: 59 entries of 8 bytes make 472. An entry added or dropped stops the build,
// but two swapped entries leave the size unchanged, which is why some offsets are checked
// separately below.
#define GX_SLOTS(T, n) static_assert(sizeof(T) == (n) * sizeof(void*), #T " slot count")
GX_SLOTS(CrtApi, 59);
GX_SLOTS(SysApi, 57);
GX_SLOTS(DosApi, 39);
GX_SLOTS(GfxApi, 39);
GX_SLOTS(AudioApi, 3);
GX_SLOTS(RequesterApi, 4);
GX_SLOTS(FontApi, 1);
GX_SLOTS(FreeTypeApi, 38);
GX_SLOTS(ScriptApi, 80);
GX_SLOTS(ZlibApi, 16);
GX_SLOTS(JpegApi, 25);
GX_SLOTS(PluginListApi, 5);
GX_SLOTS(UtilApi, 7);
GX_SLOTS(UnicodeApi, 21);
GX_SLOTS(LocaleApi, 7);
// Eighteen slots: the version, padded to 8 bytes, the sixteen sub-tables and a closing null.
GX_SLOTS(PluginApi, 18);
#undef GX_SLOTS
static_assert(offsetof(CrtApi, null45) == 45 * 8 && offsetof(CrtApi, format_double) == 58 * 8);
static_assert(offsetof(SysApi, api_post_event) == 46 * 8 && offsetof(SysApi, set_ipc_adapter) == 56 * 8);
static_assert(offsetof(DosApi, api_fopen_tags) == 32 * 8 && offsetof(DosApi, api_undefine_virtual_file) == 38 * 8);
// A checkpoint at every tenth slot up to 70, then at 78, narrows a shifted entry down to a short
// stretch of the table.
static_assert(offsetof(ScriptApi, vm_type) == 10 * 8 && offsetof(ScriptApi, vm_push_nil) == 20 * 8 &&
              offsetof(ScriptApi, vm_get_environment) == 30 * 8 && offsetof(ScriptApi, vm_set_upvalue) == 40 * 8 &&
              offsetof(ScriptApi, vm_opt_integer) == 50 * 8 && offsetof(ScriptApi, vm_buffer_init) == 60 * 8 &&
              offsetof(ScriptApi, vm_push_boolean) == 70 * 8 && offsetof(ScriptApi, api_get_constant) == 78 * 8);
static_assert(offsetof(FontDataApi, vera_sans_size) == 24 && offsetof(FontDataApi, vera_serif_size) == 32);
static_assert(offsetof(PluginApi, crt) == 8 && offsetof(PluginApi, locale) == 16 * 8);

// Filled by position, so the order here must follow the struct's. It isn't const because the
// setters below swap single sub-table pointers in place.
static PluginApi g_plugin_api = {
    PLUGIN_API_VERSION,
    &g_plugin_crt_api,
    &g_plugin_sys_api,
    &g_plugin_dos_api,
    &g_plugin_gfx_api,
    &g_plugin_audio_api,
    &g_plugin_requester_api,
    &g_plugin_font_api,
    &g_plugin_freetype_api,
    &g_plugin_script_api,
    &g_plugin_fontdata_api,
    &g_plugin_zlib_api,
    &g_plugin_jpeg_api,
    &g_plugin_list_api,
    &g_plugin_util_api,
    &g_plugin_unicode_api,
    &g_plugin_locale_api,
    nullptr,
};

// Every caller gets the same static object, so a later setter call shows through pointers already
// handed out. It must not be freed.
PluginApi* plugin_api_table(void) { return &g_plugin_api; }

// The installers of plugin_api_services.h: the given table, or the default for null.
#define GX_SERVICE_SETTER(name, type, field)                                    \
    void plugin_api_set_##name(const type* table) {                             \
        g_plugin_api.field = table ? table : &g_plugin_##name##_api;            \
    }
// Keeps the pointer without copying the table, so an installed table must stay alive while it is
// in use. Passing null to plugin_api_set_gfx puts g_plugin_gfx_api back.
GX_SERVICE_SETTER(gfx, GfxApi, gfx)
GX_SERVICE_SETTER(audio, AudioApi, audio)
GX_SERVICE_SETTER(requester, RequesterApi, requester)
GX_SERVICE_SETTER(font, FontApi, font)
GX_SERVICE_SETTER(freetype, FreeTypeApi, freetype)
GX_SERVICE_SETTER(fontdata, FontDataApi, fontdata)
GX_SERVICE_SETTER(jpeg, JpegApi, jpeg)
#undef GX_SERVICE_SETTER

// ---- shared host helpers ----

#include "plugins/plugin_api_internal.h"
#include "core/memory.h"

namespace {
// Null until plugin_api_set_main_vm is called; only the pointer is held.
VMState* g_main_vm = nullptr;
}

void plugin_api_set_main_vm(VMState* vm) { g_main_vm = vm; }
VMState* plugin_api_main_vm() { return g_main_vm; }

// Only bit 0 of flags counts: 7 passes 1 to sys_alloc, 6 passes 0.
void* api_alloc(size_t size, uint32_t flags) { return sys_alloc(size, (flags & 1) ? 1 : 0); }
// Counterpart of api_alloc: blocks from sys_alloc go back through sys_free.
void api_free(void* block) { sys_free(block); }
