/*
 * Adapts font plugins to the font manager's operations. Loading asks the plugin for a handle and a
 * description, checks the description, and copies it into the Font record; the handle and the
 * plugin are kept there for every later call. Each operation looks up its entry in the plugin
 * again and does without it if there is none. Drawing locks the target's planes, describes them to
 * the plugin in one record and unlocks them when the call returns.
 */
#include "text/font_plugin.h"

#include <cstdio>

#include "base/error_codes.h"
#include "core/tag_item.h"
#include "graphics/bitmap.h"
#include "plugins/plugin_entry.h"
#include "plugins/plugin_info.h"
#include "runtime/tags.h"

namespace {

using LoadFontFn = void* (*)(const char* name, int32_t size, PluginFontInfo* info, void* reserved);
using FreeFontFn = void (*)(void* handle);
using GetFontFormatFn = const char* (*)(void* handle);
using MeasureTextFn = int (*)(void* handle, const uint8_t* text, int32_t length, int32_t encoding, int32_t* extent,
                              PluginRenderInfo* info, void* reserved);
using RenderTextFn = int (*)(void* handle, const uint8_t* text, int32_t length, int32_t encoding, PluginFontDest* dest,
                             PluginFontTransform* transform, PluginRenderInfo* info, void* reserved);
using GetKerningFn = int (*)(void* handle, const uint8_t* text, int32_t encoding, void* reserved);
using SetFontScaleFn = void (*)(void* handle, double* sx, double* sy, TagItem* tags);

constexpr int32_t kFlagPoints = 2;
constexpr int32_t kFlagScalable = 1;
constexpr int32_t kFlagAntialias = 4;
constexpr int32_t kFlag8 = 8;
constexpr int32_t kFlagWholeText = 16;

// Used when the caller passes no render info of its own. Antialiasing comes from the style bit,
// and fields not set here stay zero.
PluginRenderInfo default_render_info(uint32_t style, int32_t spacing)
{
    PluginRenderInfo info{};
    info.antialias = (style & TEXTSTYLE_ANTIALIAS) ? 1 : 0;
    info.spacing = spacing;
    return info;
}

// Lists the pixel layouts that can be drawn. With a palette the depth must be 1 to 8 without
// antialiasing. Without one it must be 32, 8 with antialiasing, or 1 without, so a depth of 4
// needs a palette.
bool accepted(const PluginFontInfo& info)
{
    const bool aa = (info.flags & kFlagAntialias) != 0;
    if (info.palette) return info.depth >= 1 && info.depth <= 8 && !aa;
    return info.depth == 32 || (info.depth == 8 && aa) || (info.depth == 1 && !aa);
}

}  // namespace

int plugin_font_load(PluginInfo* plugin, const char* name, int32_t size, int use_points, const char* adapter,
                     const UserTagList* tags, Font* font)
{
    // The number passed with each entry is the parameter count of its function type, four for
    // LoadFont. The two have to be changed together.
    auto load = plugin_entry<LoadFontFn>(plugin, plugin ? plugin->LoadFont : nullptr, 4);
    auto free_font = plugin_entry<FreeFontFn>(plugin, plugin ? plugin->FreeFont : nullptr, 1);
    // A plugin that cannot free fonts is not asked to load one, since its handle could never be
    // released.
    if (!load || !free_font) return 0;
    // The record works in both directions. It goes in holding the request and defaults, and the
    // plugin overwrites what differs. For size 20 an untouched record means a one-bit font, 20
    // high with its baseline at 19.
    PluginFontInfo info{};
    info.adapter = adapter;
    info.flags = use_points ? kFlagPoints : 0;
    info.depth = 1;
    info.height = size;
    info.baseline = size - 1;
    info.tags = tags;
    void* handle = load(name, size, &info, nullptr);
    if (!handle) return 0;
    if (!accepted(info)) {
        // The handle already exists at this point, so refusing the font has to release it; the
        // Font record has not been touched yet.
        free_font(handle);
        return 0;
    }
    font->type = FONT_PLUGIN;
    font->size = size;
    // The base values keep the unscaled measures, from which font_set_scale works out later
    // heights.
    font->height = font->base_height = info.height;
    font->baseline = font->base_baseline = info.baseline;
    font->depth = static_cast<uint32_t>(info.depth);
    // Only the pointer is kept, so the plugin's palette must live as long as the font.
    font->palette = info.palette;
    font->transparent_pen = info.palette ? info.transparent_pen : -1;
    font->scalable = (info.flags & kFlagScalable) ? 1 : 0;
    font->antialiased = (info.flags & kFlagAntialias) ? 1 : 0;
    font->plugin_flag8 = (info.flags & kFlag8) ? 1 : 0;
    font->whole_text = (info.flags & kFlagWholeText) ? 1 : 0;
    font->engine = plugin;
    font->engine_data = handle;
    // Falls back to the requested name when the plugin reports none. The text is copied and cut to
    // the size of the field.
    std::snprintf(font->name, sizeof font->name, "%s", info.name ? info.name : name);
    auto format = plugin_entry<GetFontFormatFn>(plugin, plugin->GetFontFormat, 1);
    const char* format_name = format ? format(handle) : nullptr;
    std::snprintf(font->format_name, sizeof font->format_name, "%s", format_name ? format_name : "");
    return 1;
}

void plugin_font_free(Font* font)
{
    if (auto free_font = plugin_entry<FreeFontFn>(font->engine, font->engine->FreeFont, 1)) free_font(font->engine_data);
}

// The plugin fills six numbers in a fixed order: left, top, right and bottom of the ink, then
// width and height. They start at zero and are copied out whatever the return code is.
int plugin_font_measure(Font* font, const uint8_t* text, size_t length, uint32_t style, int32_t spacing, int encoding,
                        RunExtent* out, void* render_info)
{
    auto measure = plugin_entry<MeasureTextFn>(font->engine, font->engine->MeasureText, 7);
    if (!measure) return 0;
    PluginRenderInfo info = default_render_info(style, spacing);
    int32_t extent[6] = {};
    const int rc = measure(font->engine_data, text, static_cast<int32_t>(length), encoding, extent,
                           render_info ? static_cast<PluginRenderInfo*>(render_info) : &info, nullptr);
    out->ink_left = extent[0];
    out->ink_top = extent[1];
    out->ink_right = extent[2];
    out->ink_bottom = extent[3];
    out->width = extent[4];
    out->height = extent[5];
    return rc;
}

int plugin_font_render(Font* font, const FontTarget* target, int32_t x, int32_t y, const uint8_t* text, size_t length,
                       uint32_t style, int32_t spacing, int encoding, const FontClip* clip, const double* transform,
                       void* render_info)
{
    auto render = plugin_entry<RenderTextFn>(font->engine, font->engine->RenderText, 8);
    if (!render || !target || !target->bitmap) return 0;
    PluginFontDest dest{};
    dest.x = x;
    dest.y = y;
    // The size is that of the clip when there is one, otherwise that of the whole bitmap.
    dest.width = clip ? clip->width : target->bitmap->width;
    dest.height = clip ? clip->height : target->bitmap->height;
    // Every plane of the set is locked for the call.
    struct Held {
        BitmapLock rgb{};
        bool rgb_locked = false;
        void* planes[3] = {};
        // Runs on every way out, so when the alpha plane fails to lock, the colour pixels and the
        // mask locked before it are released. On success it runs after the plugin has finished
        // drawing.
        ~Held()
        {
            if (rgb_locked) bitmap_unlock(&rgb);
            for (void* p : planes) bitmap_unlock_pixels(p);
        }
    } held;
    int slot = 0;
    auto lock_plane = [&](Bitmap* plane, uint8_t** px, int32_t* row) {
        // Stored before it is tested, so the destructor knows of each plane. There are three
        // slots, and no kind of target below uses more than two.
        held.planes[slot] = bitmap_lock_pixels(plane, px, row, 1);
        return held.planes[slot++] != nullptr;
    };
    Bitmap* main = target->bitmap;
    if (main->kind == BITMAP_RGB) {
        if (!bitmap_lock(main, 0, &held.rgb)) return ERR_LOCKBMAP;
        held.rgb_locked = true;
        dest.colour = held.rgb.pixels;
        // The row length counts pixels and the plugin expects bytes: 320 pixels of 4 bytes make
        // 1280.
        dest.colour_bytes_per_row = held.rgb.row_length * held.rgb.bytes_per_pixel;
        dest.pixel_format = held.rgb.pixel_format;
        // Mask and alpha are offered only beside a colour bitmap, and each is optional. The other
        // kinds are themselves the single plane drawn into.
        if (target->mask && !lock_plane(target->mask, &dest.plane1, &dest.plane1_bytes_per_row)) return ERR_LOCKBMAP;
        if (target->alpha && !lock_plane(target->alpha, &dest.plane8, &dest.plane8_bytes_per_row)) return ERR_LOCKBMAP;
    } else if (main->kind == BITMAP_PALETTE) {
        if (!lock_plane(main, &dest.palette_pixels, &dest.palette_bytes_per_row)) return ERR_LOCKBMAP;
        dest.pixel_format = PIXFMT_PLANE8;
    } else if (main->kind == BITMAP_MASK) {
        if (!lock_plane(main, &dest.plane1, &dest.plane1_bytes_per_row)) return ERR_LOCKBMAP;
        dest.pixel_format = PIXFMT_MASK1;
    } else {
        // Every remaining kind is treated as a plane with eight bits per pixel.
        if (!lock_plane(main, &dest.plane8, &dest.plane8_bytes_per_row)) return ERR_LOCKBMAP;
        dest.pixel_format = PIXFMT_PLANE8;
    }
    PluginFontTransform matrix{};
    const double identity[4] = {1, 0, 0, 1};
    // Without a transform the plugin still gets a matrix, the identity, so it need not handle a
    // missing one.
    for (int i = 0; i < 4; ++i) matrix.matrix[i] = transform ? transform[i] : identity[i];
    PluginRenderInfo info = default_render_info(style, spacing);
    return render(font->engine_data, text, static_cast<int32_t>(length), encoding, &dest, &matrix,
                  render_info ? static_cast<PluginRenderInfo*>(render_info) : &info, nullptr);
}

int plugin_font_kerning(Font* font, const uint8_t* text, int encoding)
{
    auto kerning = plugin_entry<GetKerningFn>(font->engine, font->engine->GetKerning, 4);
    return kerning ? kerning(font->engine_data, text, encoding, nullptr) : 0;
}

// The plugin gets the addresses of the font's height and baseline under tags 1 and 2 and can store
// its exact values there. The scales are passed as local copies, so changes to them are dropped,
// and the zero item ends the list.
void plugin_font_set_scale(Font* font, double scale_x, double scale_y)
{
    auto set_scale = plugin_entry<SetFontScaleFn>(font->engine, font->engine->SetFontScale, 4);
    if (!set_scale) return;
    double sx = scale_x, sy = scale_y;
    TagItem tags[3] = {
        {1, reinterpret_cast<int64_t>(&font->height)}, {2, reinterpret_cast<int64_t>(&font->baseline)}, {0, 0}};
    set_scale(font->engine_data, &sx, &sy, tags);
}
