// The sub-tables of the plugin service table that layers above plugins/ fill.
//
// plugins/ owns the service table (plugin_api_table()) but not every service in it:
// graphics, displays and icons (GfxApi), sound (AudioApi), requesters (RequesterApi),
// font files (FontApi), the FreeType and JPEG libraries (FreeTypeApi, JpegApi) and the
// embedded fonts (FontDataApi) belong to the subsystems that provide them. Each of
// those installs its sub-table here once at start-up (startup/engine.cpp calls the
// installers); plugins/ keeps defaults that work without them: the graphics, sound,
// requester and font sub-tables answer as an unavailable service (null, 0 or nothing
// done), the FreeType, JPEG and font-data ones hand out the libraries this build links.
//
// Ownership: the table passed in is not copied; it must stay valid (normally a
// static const aggregate) until it is replaced or the program ends. Null restores
// the default. Every slot must be filled: plugins call slots without checking them.
//
// Threads: call on the main thread at start-up, before the first plugin is loaded.
// Plugins may keep the sub-table pointer they read during their initialisation, so a
// table installed later reaches only plugins that read it from the service table at
// each call.
#pragma once

#include "plugins/plugin_api.h"

void plugin_api_set_gfx(const GfxApi* table);
void plugin_api_set_audio(const AudioApi* table);
void plugin_api_set_requester(const RequesterApi* table);
void plugin_api_set_font(const FontApi* table);
void plugin_api_set_freetype(const FreeTypeApi* table);
void plugin_api_set_fontdata(const FontDataApi* table);
void plugin_api_set_jpeg(const JpegApi* table);

// The event slots of SysApi (plugin_api.h) belong to the event layer, which installs
// their bodies here; until then they answer as an event system that posts nothing.
// Each entry has the signature of its slot.
struct PluginEventServices {
    int (*api_register_event)(const char* name, void* callback);
    int (*api_post_input_event)(void* event);
    int (*display_post_event)(void* display, void* event);
    int (*api_register_event2)(const char* name, uint32_t flags, void* callbacks);
    int (*api_post_event)(int type, void* data);
    int (*api_find_event_type)(const char* name, int* out);
    void (*event_type_unregister)(int type);
    int (*set_ipc_adapter)(struct PluginInfo* plugin, uint32_t flags);
};
void plugin_api_set_events(const PluginEventServices* table);

// The event loop's slots of SysApi: pumping, waiting and the timer adapter, installed
// by the event layer's dispatch; until then nothing is pumped and no adapter is taken.
struct PluginEventLoopServices {
    int (*api_process_events)(struct VMState* L, uint32_t flags);
    int (*api_pump_events)(struct VMState* L, uint32_t flags, int* out);
    int (*api_wait_events)(struct VMState* L, int argument);
    int (*timer_adapter_fire)(struct VMState* L, void* timer);
    int (*set_timer_adapter)(struct PluginInfo* info, uint32_t flags);
};
void plugin_api_set_event_loop(const PluginEventLoopServices* table);
