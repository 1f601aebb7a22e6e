// The default GfxApi, AudioApi, RequesterApi and FontApi: the service table holds these
// until the subsystems that provide graphics, displays, sound, requesters and font
// files install their own (plugin_api_services.h). Every slot is in its place and
// reports the failure of an unavailable service (null, 0 or nothing done).
#include <cstring>

#include "plugins/plugin_api_internal.h"
#include "plugins/plugin_api_tables.h"

namespace {

// Supplies do-nothing bodies for the graphics, sound, requester and font slots, so that a plugin
// can call any of them before a real subsystem is installed. Each body ignores its inputs and
// answers with null, 0 or no action, and a few also clear the caller's outputs. The bodies keep no
// state and need no order of calls. The four tables at the end collect them by slot position.
int gfx_load_image(const char*, int* w, int* h, int* a) {
    // The sizes are cleared as well as the result, so a caller that reads them without checking
    // the result sees 0 by 0 instead of uninitialised values.
    if (w) *w = 0;
    if (h) *h = 0;
    if (a) *a = 0;
    return 0;
}
void* gfx_load_image_source(const char*, PluginTagItem*, int* w, int* h, int* a) {
    // Reuses the clearing of the three outputs; the name can be null because gfx_load_image does
    // not read it.
    gfx_load_image(nullptr, w, h, a);
    return nullptr;
}
uint32_t* gfx_image_pixels(void*) { return nullptr; }
void gfx_image_release(void*) {}
void* gfx_lock_brush(PluginObjectId*, PluginTagItem*, void*) { return nullptr; }
void gfx_unlock_brush(void*) {}
uint32_t* gfx_brush_to_argb(PluginObjectId*, PluginTagItem*) { return nullptr; }
// No hook handle is given out, which is why the remove and refresh bodies below have nothing to
// undo or redraw.
void* gfx_add_display_hook(void*, void*, int, void*) { return nullptr; }
void gfx_display_hook_remove(void*) {}
void gfx_display_hook_refresh(void*) {}
void gfx_display_adapter_resized(void*, int, int) {}
int gfx_brush_from_picture(VMState*, PluginObjectId*, int, int, void*) { return 0; }
int gfx_register_adapter(PluginInfo*, uint32_t, PluginTagItem*) { return 0; }
PluginIconImage* gfx_icon_app_image_list(void) { return nullptr; }
void gfx_icon_image_list_free(PluginIconImage*) {}
// The tag list is left unwritten, so a caller must test the result before it reads any values it
// asked for there.
int gfx_lock_bitmap(void*, void*, void*, PluginTagItem*) { return 0; }
void gfx_unlock_bitmap(void*) {}
int gfx_adapter_attrs(void*, PluginTagItem*) { return 0; }
void gfx_refresh_by_window(void*) {}
void* gfx_find_display(PluginObjectId*, void*) { return nullptr; }
void gfx_raw_blit(void*, void*, void*, void*, PluginTagItem*) {}
void gfx_raw_fill(void*, int, int, int, int, uint32_t, uint32_t, PluginTagItem*) {}
void gfx_raw_plot(void*, int, int, uint32_t, uint32_t, PluginTagItem*) {}
void gfx_raw_line(void*, int, int, int, int, uint32_t, uint32_t, PluginTagItem*) {}
uint32_t* gfx_bitmap_to_argb(void*, void*, void*, PluginTagItem*) { return nullptr; }
int gfx_bitmap_dimension(void*, int) { return 0; }
// Both colour conversions answer 0 whatever the input, so a round trip does not keep the colour:
// 0xFF8040 becomes pixel 0 and then colour 0.
uint32_t gfx_color_to_pixel(uint32_t, int) { return 0; }
uint32_t gfx_pixel_to_color(uint32_t, int) { return 0; }
void gfx_free_brush(VMState*, PluginObjectId*) {}
int gfx_find_brush_by_bitmap(PluginObjectId*, void*) { return 0; }
int gfx_raw_polygon(void*, const int32_t*, int, uint32_t, uint32_t, PluginTagItem*) { return 0; }
PluginIconImage* gfx_icon_get_images(PluginObjectId*, PluginTagItem*) { return nullptr; }
PluginIconPicture* gfx_icon_render_scaled(PluginObjectId*, const double*, uint32_t) { return nullptr; }
void gfx_icon_image_free(PluginIconPicture*) {}
int gfx_raw_scale(void*, void*, void*, uint32_t) { return 0; }
int gfx_save_image(const char*, void*, int, int, int, void*, PluginTagItem*) { return 0; }
int gfx_quantize(const uint32_t*, uint8_t*, void*, uint32_t, PluginTagItem*) { return 0; }
// Unlike its neighbours this hands its input back: a coordinate of 120 resolves to 120. The double
// output is not written.
int gfx_resolve_xy(int, int coordinate, int, int, double*) { return coordinate; }

// The PluginSampleData record stays untouched, so its fields mean nothing after the null result.
void* snd_sample_data(PluginObjectId*, int, void*, PluginSampleData*) { return nullptr; }
void snd_sample_data_free(void*) {}
int snd_register_adapter(PluginInfo*, uint32_t, PluginTagItem*) { return 0; }

int req_system_request(const char*, const char*, const char*) { return 0; }
int req_file_request(const char*, char* buffer, size_t size) {
    // The terminator is written only if the buffer has at least one byte; with size 0 even an
    // empty string would not fit.
    if (buffer && size) buffer[0] = 0;
    return 0;
}
int req_register_adapter(PluginInfo*, uint32_t, PluginTagItem*) { return 0; }

int font_file_find(const char*, char* buffer, size_t size) {
    // Leaves an empty path next to the 0 result, so old buffer contents are not taken for a font
    // file that was found.
    if (buffer && size) buffer[0] = 0;
    return 0;
}

}  // namespace

// The slot after gfx_brush_to_argb holds the table's real api_free, not a stub, so whatever is
// passed to it must come from the matching allocator. A subsystem that replaces this table has to
// keep the same slot order.
const GfxApi g_plugin_gfx_api = {
    gfx_load_image,        gfx_load_image_source,    gfx_image_pixels,        gfx_image_release,
    gfx_lock_brush,        gfx_unlock_brush,         gfx_brush_to_argb,       api_free,
    gfx_add_display_hook,  gfx_display_hook_remove,  gfx_display_hook_refresh, gfx_display_adapter_resized,
    gfx_brush_from_picture, gfx_register_adapter,    gfx_icon_app_image_list, gfx_icon_image_list_free,
    gfx_lock_bitmap,       gfx_unlock_bitmap,        gfx_adapter_attrs,       gfx_refresh_by_window,
    gfx_find_display,      gfx_raw_blit,             gfx_raw_fill,            gfx_raw_plot,
    gfx_raw_line,          gfx_bitmap_to_argb,       gfx_bitmap_dimension,    gfx_color_to_pixel,
    gfx_pixel_to_color,    gfx_free_brush,           gfx_find_brush_by_bitmap, gfx_raw_polygon,
    gfx_icon_get_images,   gfx_icon_render_scaled,   gfx_icon_image_free,     gfx_raw_scale,
    gfx_save_image,        gfx_quantize,             gfx_resolve_xy,
};

const AudioApi g_plugin_audio_api = {snd_sample_data, snd_sample_data_free, snd_register_adapter};

// One body serves the second and third slots, so both kinds of request end with an empty name and
// 0.
const RequesterApi g_plugin_requester_api = {req_system_request, req_file_request, req_file_request,
                                             req_register_adapter};

const FontApi g_plugin_font_api = {font_file_find};
