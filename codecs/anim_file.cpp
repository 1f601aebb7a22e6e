// The anim file layer; see anim_file.h.
#include "codecs/anim_file.h"

#include <cstring>

#include "base/error_codes.h"
#include "codecs/anim_plugins.h"
#include "codecs/avi_reader.h"
#include "codecs/gif.h"
#include "codecs/iff_anim.h"
#include "core/memory.h"
#include "files/vfs_stream.h"
#include "graphics/image_file.h"
#include "graphics/image_source.h"
#include "plugins/plugin_caps.h"
#include "plugins/plugin_entry.h"
#include "runtime/errors.h"

namespace {

// Opens an animation through a chain of loaders and hides which reader serves it. Each loader that
// is tried fills an Opened record; the first success is copied into a reference-counted AnimFile,
// and its kind then steers every later call for frames, delays, names and closing to the GIF, AVI,
// IFF or plugin code. Pixels must go back through anim_free_frame with the same file, since plugin
// frames are released differently from built-in ones, and vector frames belong to their image
// source.
struct Opened {
    void* reader = nullptr;
    int32_t kind = 0, width = 0, height = 0, frames = 0, alpha = 0, vector = 0;
    PluginInfo* loader = nullptr;
};

// The built-in readers, chosen by the first 12 bytes.
bool open_builtin(const char* path, const char* adapter, UserTagList* tags, int deinterlace, int palette,
                  int transparency, Opened& o)
{
    VfsStream* s = vfs_open(path, VFS_READ | VFS_ADAPTERS, adapter, tags);
    if (!s) return false;
    uint8_t head[12];
    // A streaming source is refused because the header read here has to be rewound. A file shorter
    // than 12 bytes fails too.
    if (vfs_is_streaming(s) || vfs_read(s, head, 12) != 12) {
        vfs_close(s);
        return false;
    }
    // The chosen reader parses the file from its first byte, so the header is given back first.
    vfs_seek(s, 0, VFS_SEEK_SET);
    uint32_t count = 0;
    // Bytes 4 to 7 hold the chunk size and are skipped; the form type follows at byte 8.
    if (std::memcmp(head, "FORM", 4) == 0 && std::memcmp(head + 8, "ANIM", 4) == 0) {
        o.kind = ANIM_IFF;
        o.reader = iffanim_open(s, deinterlace, palette, transparency, &o.width, &o.height, &o.frames);
    } else if (std::memcmp(head, "GIF87", 5) == 0 || std::memcmp(head, "GIF89", 5) == 0) {
        uint32_t flags = palette ? uint32_t(IMGLOAD_INDEXED | IMGLOAD_GETPALETTE) : 0u;
        if (transparency) flags |= IMGLOAD_MASK;
        o.kind = ANIM_GIF;
        o.reader = gif_open(s, flags, &o.width, &o.height, nullptr, &count);
        o.frames = int32_t(count);
    } else if (std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "AVI ", 4) == 0) {
        o.kind = ANIM_AVI;
        o.reader = avi_open(s, &o.width, &o.height, &o.frames);
    } else {
        // Only an unrecognised header closes the stream here; in the other branches it has been
        // handed to the format's opener.
        vfs_close(s);
    }
    return o.reader != nullptr;
}

bool open_plugin(PluginInfo* plugin, const char* path, const char* adapter, UserTagList* tags, int palette,
                 int transparency, Opened& o)
{
    auto open = plugin_entry<GxpOpenAnimFn>(plugin, plugin->OpenAnim, 2);
    if (!open) return false;
    GxpAnimOpenRecord record{};
    record.adapter = adapter;
    record.flags = (transparency ? GXP_ANIM_TRANSPARENCY : 0u) | (palette ? GXP_ANIM_PALETTE : 0u);
    record.user_tags = tags;
    void* handle = open(path, &record);
    if (!handle) return false;
    // The record is written only after the plugin has succeeded, so a refusal leaves nothing
    // behind for the next loader in the chain.
    o = {handle, ANIM_PLUGIN, record.width, record.height, record.frames, record.alpha, record.vector ? 1 : 0, plugin};
    return true;
}

void close_reader(AnimFile* f)
{
    switch (f->kind) {
    case ANIM_GIF: gif_close(static_cast<GifReader*>(f->reader)); break;
    case ANIM_AVI: avi_close(static_cast<AviReader*>(f->reader)); break;
    case ANIM_IFF: iffanim_close(static_cast<IffAnim*>(f->reader)); break;
    case ANIM_PLUGIN:
        if (auto close = plugin_entry<GxpCloseAnimFn>(f->loader, f->loader->CloseAnim, 1)) close(f->reader);
        break;
    default: break;
    }
}

// A plugin's frame (steps 1 to 4 of a plugin frame fetch).
uint8_t* plugin_frame(AnimFile* f, int32_t n, int load_alpha, uint32_t** out_palette, int32_t* out_depth,
                      int32_t* out_transparency, ImageSource** out_source)
{
    PluginInfo* p = f->loader;
    auto load = plugin_entry<GxpLoadFrameFn>(p, p->LoadFrame, 3);
    auto free_frame = plugin_entry<GxpFreeFrameFn>(p, p->FreeFrame, 1);
    // A vector frame's pixels belong to its image source: a caller that takes no source
    // could not keep them.
    if (!load || (f->vector && !out_source)) return nullptr;
    GxpAnimFrameRecord record{};
    record.load_alpha = load_alpha;
    record.flags = (f->load_transparency ? GXP_ANIM_TRANSPARENCY : 0u) | (f->load_palette ? GXP_ANIM_PALETTE : 0u);
    // Preset to -1, so a plugin that leaves the field alone reports no transparent pen.
    record.transparent_pen = -1;
    void* got = load(f->reader, n, &record);
    if (!got) return nullptr;
    ImageSource* source = nullptr;
    void* pixels = got;
    // Undoes a partly finished fetch. Once an image source exists it owns the frame, so releasing
    // the source replaces the direct call to the plugin's free function.
    auto give_back = [&] {
        if (source) imgsrc_release(source);
        else if (free_frame) free_frame(got);
    };
    // For a vector file the loaded value is a frame handle and not pixels. The image source is
    // built around it with the plugin's own callbacks, and the pixels are then asked for
    // separately.
    if (f->vector) {
        auto get = plugin_entry<GxpGetFrameFn>(p, p->GetFrame, 2);
        source = get ? imgsrc_new(IMGSRC_ANIMFRAME, got, reinterpret_cast<ImgsrcGetPixelsFn>(p->GetFrame),
                                  reinterpret_cast<ImgsrcFreeFn>(p->FreeVectorFrame),
                                  reinterpret_cast<ImgsrcPrepareFn>(p->TransformFrame), nullptr, f->width, f->height,
                                  p->call_kind == GXP_CALL_FOREIGN)
                     : nullptr;
        if (!source || !(pixels = get(got, &record))) {
            give_back();
            return nullptr;
        }
    }
    uint32_t* palette_copy = nullptr;
    // Fails if a palette was requested at open time but the plugin gave none, or if the copy
    // cannot be allocated. The copy holds 256 entries of 4 bytes, 1024 in all, and is made only
    // when the caller takes a palette.
    if ((f->load_palette && !record.palette) ||
        (out_palette && record.palette && !(palette_copy = static_cast<uint32_t*>(sys_alloc(1024, 0))))) {
        give_back();
        return nullptr;
    }
    if (palette_copy) std::memcpy(palette_copy, record.palette, 1024);
    if (out_palette) *out_palette = palette_copy;
    if (out_depth) *out_depth = record.depth;
    // -2 stands for an alpha channel, -1 for no transparency, and other values are the plugin's
    // transparent pen.
    if (out_transparency) *out_transparency = record.alpha ? -2 : record.transparent_pen;
    // The caller now holds the source and with it the vector pixels; for other frames this is
    // null.
    if (out_source) *out_source = source;
    return static_cast<uint8_t*>(pixels);
}

}  // namespace

int anim_open(const char* path, const char* loaders, const char* adapter, UserTagList* tags, int deinterlace,
              int load_palette, int load_transparency, AnimFile** out_file, int32_t* out_width, int32_t* out_height,
              int32_t* out_frames, int32_t* out_alpha, int32_t* out_vector, PluginInfo** out_loader)
{
    *out_file = nullptr;
    auto* f = static_cast<AnimFile*>(sys_alloc(sizeof(AnimFile), 1));
    if (!f) return ERR_MEM;
    LoaderChain chain;
    loader_chain_init(&chain, loaders, PLUGINCAPS_ANIM, 0);
    Opened o;
    bool done = false;
    // Testing done first stops the chain at the loader that succeeded, so its plugin stays the
    // current one.
    for (int step; !done && (step = loader_chain_next(&chain)) != CHAIN_END;) {
        if (step == CHAIN_INBUILT)
            done = open_builtin(path, adapter, tags, deinterlace, load_palette, load_transparency, o);
        else if (step == CHAIN_PLUGIN && chain.current)
            done = open_plugin(chain.current->info, path, adapter, tags, load_palette, load_transparency, o);
        // CHAIN_NATIVE: this platform has no anim decoder of its own.
    }
    if (!done) {
        sys_free(f);
        set_error_arg_string(path);
        // Opening the path once more tells the two failures apart: an unreadable file gives
        // ERR_READFILE, a readable one that no loader accepted gives ERR_OPENANIM2.
        VfsStream* probe = vfs_open(path, VFS_READ | VFS_ADAPTERS, adapter, tags);
        if (!probe) return ERR_READFILE;
        vfs_close(probe);
        return ERR_OPENANIM2;
    }
    *f = {o.reader, o.vector, o.kind, o.width, o.height, load_palette, load_transparency, 1, o.loader};
    *out_file = f;
    // These results are optional and are written only on success; on failure just the file pointer
    // is set, to null.
    if (out_width) *out_width = o.width;
    if (out_height) *out_height = o.height;
    if (out_frames) *out_frames = o.frames;
    if (out_alpha) *out_alpha = o.alpha;
    if (out_vector) *out_vector = o.vector;
    if (out_loader) *out_loader = o.loader;
    return 0;
}

void anim_retain(AnimFile* f)
{
    if (f) ++f->references;
}

void anim_free(AnimFile* f)
{
    // The count starts at 1 on opening. After one retain it is 2, so the first free only lowers it
    // and the second closes the reader.
    if (!f || --f->references > 0) return;
    close_reader(f);
    sys_free(f);
}

uint8_t* anim_get_frame(AnimFile* f, int32_t n, int load_alpha, uint32_t** out_palette, int32_t* out_depth,
                        int32_t* out_transparency, ImageSource** out_source)
{
    // Defaults are set before anything can fail, so early returns and the AVI path, which is
    // passed none of these pointers, still leave defined values.
    if (out_palette) *out_palette = nullptr;
    if (out_depth) *out_depth = 0;
    if (out_transparency) *out_transparency = -1;
    if (out_source) *out_source = nullptr;
    if (!f || n < 0) return nullptr;
    switch (f->kind) {
    case ANIM_GIF: {
        // The GIF reader copies a palette only when asked; the caller may not want it.
        uint32_t* palette = nullptr;
        uint8_t* pixels = gif_frame_to_image(static_cast<GifReader*>(f->reader), n, &palette, out_depth,
                                             out_transparency);
        // Ownership of the palette passes to the caller, or it is freed here if the caller did not
        // ask for it.
        if (out_palette) *out_palette = palette;
        else sys_free(palette);
        return pixels;
    }
    case ANIM_AVI: return reinterpret_cast<uint8_t*>(avi_read_frame(static_cast<AviReader*>(f->reader), n));
    case ANIM_IFF:
        return iffanim_get_frame(static_cast<IffAnim*>(f->reader), n, out_palette, out_depth, out_transparency);
    case ANIM_PLUGIN: return plugin_frame(f, n, load_alpha, out_palette, out_depth, out_transparency, out_source);
    default: return nullptr;
    }
}

void anim_free_frame(AnimFile* f, uint8_t* pixels)
{
    if (!f || !pixels) return;
    if (f->kind == ANIM_PLUGIN) {
        // A vector frame's pixels belong to its image source.
        if (f->vector) return;
        if (auto free_frame = plugin_entry<GxpFreeFrameFn>(f->loader, f->loader->FreeFrame, 1)) free_frame(pixels);
        return;
    }
    // Built-in readers' pixels are released with sys_free, whichever format they came from.
    sys_free(pixels);
}

int32_t anim_frame_delay(AnimFile* f, int32_t n)
{
    if (!f) return 0;
    switch (f->kind) {
    case ANIM_GIF: return gif_frame_delay(static_cast<GifReader*>(f->reader), n);
    case ANIM_IFF: return iffanim_frame_delay(static_cast<IffAnim*>(f->reader), n);
    case ANIM_PLUGIN:
        if (auto delay = plugin_entry<GxpGetFrameDelayFn>(f->loader, f->loader->GetFrameDelay, 2))
            return delay(f->reader, n);
        return 0;
    // AVI ends up here, so a delay of 0 also means that the format offers none through this call.
    default: return 0;
    }
}

const char* anim_format_name(AnimFile* f)
{
    if (!f) return "Unknown";
    switch (f->kind) {
    case ANIM_GIF: return "GIF ANIM";
    case ANIM_AVI: return "AVI MJPEG";
    case ANIM_IFF: return "IFF ANIM";
    case ANIM_PLUGIN:
        // The flag is checked before the entry is looked up, and a plugin that returns no text
        // falls through to "Unknown".
        if (f->loader->ext_flags[GXP_EXT_INDEX_ANIM] & GXP_EXT_ANIM_FORMAT)
            if (auto name = plugin_entry<GxpGetAnimFormatFn>(f->loader, f->loader->GetAnimFormat, 1))
                if (const char* text = name(f->reader)) return text;
        return "Unknown";
    default: return "Unknown";
    }
}

int anim_is_anim_file(const char* path, const char* loaders, const char* adapter, UserTagList* tags)
{
    AnimFile* f = nullptr;
    int32_t frames = 0;
    // This is a full open with the same loader chain, so the answer matches what anim_open would
    // accept. On failure there is nothing to free.
    if (anim_open(path, loaders, adapter, tags, 0, 0, 0, &f, nullptr, nullptr, &frames, nullptr, nullptr, nullptr))
        return 0;
    // A GIF with a single frame counts as a still picture and gives 0, while one with two frames
    // gives 1. Other formats count as animations even with one frame.
    const int answer = f->kind == ANIM_GIF && frames <= 1 ? 0 : 1;
    anim_free(f);
    return answer;
}

int anim_file_is_iff(const AnimFile* f) { return f && f->kind == ANIM_IFF ? 1 : 0; }
