// The default sub-tables of the plugin service table, each defined in its own
// plugin_api_*.cpp (those of plugin_api_services.h can be replaced at start-up).
#pragma once

#include "plugins/plugin_api.h"

extern const CrtApi g_plugin_crt_api;
extern const SysApi g_plugin_sys_api;
extern const DosApi g_plugin_dos_api;
extern const GfxApi g_plugin_gfx_api;
extern const AudioApi g_plugin_audio_api;
extern const RequesterApi g_plugin_requester_api;
extern const FontApi g_plugin_font_api;
extern const FreeTypeApi g_plugin_freetype_api;
extern const ScriptApi g_plugin_script_api;
extern const FontDataApi g_plugin_fontdata_api;
extern const ZlibApi g_plugin_zlib_api;
extern const JpegApi g_plugin_jpeg_api;
extern const PluginListApi g_plugin_list_api;
extern const UtilApi g_plugin_util_api;
extern const UnicodeApi g_plugin_unicode_api;
extern const LocaleApi g_plugin_locale_api;
