/*
 * Turns a font name and size into a shared Font record and routes later operations to the engine
 * that made it. font_open walks a chain of loaders and searches the list before each one tries, so
 * a repeated request gets the earlier record back. The record's type then selects the bitmap,
 * TrueType, native, brush or plugin code for measuring, drawing and closing. The default font
 * stays outside the list and stands in when measuring or drawing gets a null font, which needs
 * font_list_init to have run. font_list_free ends the list and the default font together.
 */
#include "text/font_manager.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>

#include "base/error_codes.h"
#include "core/tag_item.h"
#include "core/util.h"
#include "files/vfs_names.h"
#include "files/vfs_stream.h"
#include "plugins/plugin_caps.h"
#include "plugins/plugin_info.h"
#include "runtime/chunk_name.h"
#include "runtime/errors.h"
#include "runtime/handler_helpers.h"
#include "runtime/tags.h"
#include "text/bitmap_font.h"
#include "text/brush_font.h"
#include "text/font_plugin.h"
#include "text/truetype.h"

// The hooks start out empty and each one is tested before it is called, so without a platform font
// backend native loading fails and the other native operations do nothing.
NativeFontHooks g_native_font_hooks{};
FontFolderHooks g_font_folder_hooks{};

namespace {

constexpr int kMsgOpenFont = 65;  // "Cannot open font %s with size %d!"

// Made by font_list_init and null again after font_list_free or after font_close is given this
// very font. Code that frees fonts compares against this pointer, because this font has its own
// release function.
Font* g_default_font = nullptr;
FontListEntry* g_font_list = nullptr;
std::vector<std::string> g_font_paths;

// What a font the applet carries holds: a bitmap-font contents file, or a TrueType or
// platform font file.
enum class LinkedKind { none, bitmap, file };

// One reserved name and the request it is rewritten to. The loaders text replaces the caller's own
// choice, so ":::default_sans" goes to the inbuilt engine even if the caller asked for "native".
struct SpecialName {
    const char* name;
    const char* font;
    const char* loaders;
};

// Compared byte for byte, so only these spellings are special.
const SpecialName kSpecialNames[] = {
    {":::default_bitmap", "topaz", "native"},
    {":::default_truetype", "Bitstream Vera Sans", "inbuilt"},
    {":::default_sans", "Bitstream Vera Sans", "inbuilt"},
    {":::default_serif", "Bitstream Vera Serif", "inbuilt"},
    {":::default_mono", "Bitstream Vera Sans Mono", "inbuilt"},
};

// Cuts text that does not fit and still ends it with a zero; null becomes an empty string.
void copy_text(char* out, size_t size, const char* text) { std::snprintf(out, size, "%s", text ? text : ""); }

// Clears a record for the next loader.
void reset_record(Font* font, int use_points)
{
    *font = Font{};
    // A value-initialised Font has scales of 0 and pen 0, so the neutral values are set by hand:
    // 1.0 means unscaled and -1 means no transparent pen.
    font->scale_x = font->scale_y = 1.0;
    font->use_points = use_points ? 1 : 0;
    font->transparent_pen = -1;
}

// Finds a font opened earlier with the same request. The first match in list order wins, names
// compare without regard to case, and a null adapter equals an empty one.
FontListEntry* find_listed(const char* name, int32_t size, int cache, int use_points, const char* loader,
                           const char* adapter, const UserTagList* tags)
{
    for (FontListEntry* e = g_font_list; e; e = e->next) {
        // The flags are reduced to 0 or 1 on both sides, so a caller passing 5 for cache matches
        // an entry stored with 1. The size goes through the same unsigned cast as when it was
        // stored.
        if (e->cache != static_cast<uint32_t>(cache != 0) || e->size != static_cast<uint32_t>(size) ||
            e->use_points != static_cast<uint32_t>(use_points != 0))
            continue;
        if (ascii_casecmp(e->name, name) != 0 || ascii_casecmp(e->loader, loader) != 0 ||
            ascii_casecmp(e->adapter, adapter ? adapter : "") != 0)
            continue;
        if (!tag_lists_equal(e->tags, tags)) continue;
        return e;
    }
    return nullptr;
}

// The native loader: the default font, bitmap fonts, then the platform's fonts. On
// success *list_name is the name without ".font".
bool load_native(const char* name, int32_t size, int use_points, LinkedKind linked, Font* font, std::string* list_name,
                 bool* is_default)
{
    *is_default = false;
    // Only size 8 is the built-in font; "topaz" at size 16 carries on to the searches below.
    // Nothing is written to the record here, and the caller hands out the default font instead.
    if (linked == LinkedKind::none && ascii_casecmp(name, "topaz") == 0 && size == 8) {
        *is_default = true;
        return true;
    }
    std::string base = name;
    const bool chunk = is_chunk_name(name);
    // "Ruby.font" becomes "Ruby" by dropping five characters. A chunk name is a complete address
    // and has to stay as it is.
    if (!chunk && font_name_has_ending(base, ".font")) base.resize(base.size() - 5);
    bool loaded = false;
    // Bitmap fonts are looked up by pixel size only, so a request in points skips them, as does a
    // carried font whose header says it is a font file.
    if (!use_points && linked != LinkedKind::file) {
        if (chunk) {
            loaded = font_load_amiga(name, size, font, base.c_str()) != 0;
        } else {
            char path[FONT_NAME_SIZE];
            if (font_find_amiga_file(base.c_str(), path, sizeof path))
                loaded = font_load_amiga(path, size, font, base.c_str()) != 0;
        }
    }
    if (!loaded && linked != LinkedKind::bitmap && g_native_font_hooks.load) {
        // The bitmap attempt may have filled part of the record before it failed, so the platform
        // hook gets a fresh one.
        reset_record(font, use_points);
        loaded = g_native_font_hooks.load(base.c_str(), size, use_points, font) != 0;
        // Set here, not left to the hook, because measuring, drawing and closing all find the
        // native hooks through this type.
        if (loaded) font->type = FONT_NATIVE;
    }
    if (!loaded) return false;
    // Bitmap fonts loaded here get this mark too, so font_attribute_engine reports them as native
    // although their type stays a bitmap one.
    font->engine = FONT_ENGINE_NATIVE;
    *list_name = base;
    return true;
}

// Releases what the engine attached to the record but not the record itself, which font_close
// deletes afterwards. The type must still be the one the loader set, since it alone decides how
// engine_data is cast.
void free_kind(Font* font)
{
    switch (font->type) {
    case FONT_BITMAP:
    case FONT_COLOUR: amiga_font_free(static_cast<AmigaFont*>(font->engine_data)); break;
    case FONT_NATIVE:
        if (g_native_font_hooks.close) g_native_font_hooks.close(font);
        break;
    case FONT_TRUETYPE: ttf_close(static_cast<TrueTypeFace*>(font->engine_data)); break;
    case FONT_PLUGIN: plugin_font_free(font); break;
    case FONT_BRUSH: brush_font_free(font); break;
    default: break;
    }
    font->engine_data = nullptr;
}

// A font the applet carries starts with a big-endian flags word (2: a TrueType or
// platform font file, else a bitmap-font contents file; 4: a length and that many
// bytes follow). The name becomes the window behind that header.
int linked_font_name(const char* name, std::string* out, LinkedKind* kind)
{
    VfsStream* s = vfs_open(name, VFS_READ);
    if (!s) {
        set_error_arg_string(name);
        return ERR_READFILE;
    }
    uint8_t head[8];
    // Four bytes is the flags word alone. With flags 6 and a length of 16, the header takes 8 + 16
    // = 24 bytes, and the TrueType or platform font file starts after that.
    uint64_t skip = 4;
    bool ok = vfs_read(s, head, 4) == 4;
    const uint32_t flags =
        ok ? uint32_t{head[0]} << 24 | uint32_t{head[1]} << 16 | uint32_t{head[2]} << 8 | head[3] : 0;
    if (ok && (flags & 4)) {
        ok = vfs_read(s, head + 4, 4) == 4;
        skip = 8 + (uint32_t{head[4]} << 24 | uint32_t{head[5]} << 16 | uint32_t{head[6]} << 8 | head[7]);
    }
    // Closed before the result is looked at, so a short read does not leave the stream open.
    vfs_close(s);
    if (!ok) return ERR_READ;
    uint64_t offset = 0, size = 0;
    char file[FONT_NAME_SIZE], container[FONT_NAME_SIZE], rebuilt[2 * FONT_NAME_SIZE + 64];
    // The header must fit in the window before it is subtracted, because both numbers are
    // unsigned. The rest must fit the 32-bit length of the new name: a window of 1000 bytes with a
    // 24-byte header leaves 976. Names of chunks held by the VM are refused here, and every
    // refusal in this test returns ERR_MEM.
    if (vfs_is_vm_chunk_name(name) ||
        !vfs_parse_chunk_name(name, &offset, &size, file, sizeof file, container, sizeof container, nullptr, 0,
                              nullptr) ||
        skip > size || size - skip > UINT32_MAX ||
        !vfs_make_chunk_name(file, rebuilt, sizeof rebuilt, static_cast<int64_t>(offset),
                             static_cast<uint32_t>(size - skip), static_cast<int64_t>(skip), container))
        return ERR_MEM;
    *out = rebuilt;
    *kind = (flags & 2) ? LinkedKind::file : LinkedKind::bitmap;
    return 0;
}

}  // namespace

// ---- The list -------------------------------------------------------------------------

int font_list_init(Font** default_font)
{
    // Cleared first so that a caller sees null if creation fails. A second call keeps the existing
    // default font and just returns it again.
    if (default_font) *default_font = nullptr;
    if (!g_default_font) {
        if (font_topaz_create(&g_default_font) != 0) return ERR_MEM;
    }
    if (default_font) *default_font = g_default_font;
    // FreeType starts with the first TrueType font opened (ttf_open).
    return 0;
}

void font_list_free()
{
    // The next pointer is read before the entry is deleted. Fonts are closed while FreeType is
    // still up, and the library is released only after the loop.
    for (FontListEntry* e = g_font_list; e;) {
        FontListEntry* next = e->next;
        if (e->font != g_default_font) font_close(e->font);
        free_tag_list(e->tags, 0);
        delete e;
        e = next;
    }
    // Emptied so that a later font_open does not search freed entries.
    g_font_list = nullptr;
    font_topaz_free(g_default_font);
    g_default_font = nullptr;
    ttf_library_free();
    if (g_font_folder_hooks.free_scanned) g_font_folder_hooks.free_scanned();
}

Font* font_default() { return g_default_font; }

FontListEntry* font_list_head() { return g_font_list; }

// Rewrites special and carried names, then asks each loader of the chain in turn until one
// succeeds. A new font is recorded in the list under the loader that made it; on any failure *out
// stays null and nothing is added.
int font_open(const char* name, int32_t size, int cache, int use_points, uint32_t charmap, int linked,
              const char* loaders, const char* adapter, const UserTagList* tags, Font** out)
{
    *out = nullptr;
    if (!name) name = "";
    std::string wanted = name;
    for (const SpecialName& s : kSpecialNames) {
        if (std::strcmp(name, s.name) != 0) continue;
        // The built-in bitmap font has a fixed pixel height, so asking for it in points is refused
        // before any loader runs.
        if (use_points && std::strcmp(s.font, "topaz") == 0) return ERR_WRONGUSAGE;
        wanted = s.font;
        loaders = s.loaders;
        break;
    }
    LinkedKind linked_kind = LinkedKind::none;
    // The linked flag matters only for chunk names; a plain name leaves the kind at none, which
    // keeps all loaders open to it.
    if (linked && is_chunk_name(wanted.c_str())) {
        std::string window;
        if (const int rc = linked_font_name(wanted.c_str(), &window, &linked_kind); rc != 0) return rc;
        wanted = window;
    }

    auto* font = new (std::nothrow) Font{};
    if (!font) return ERR_MEM;
    LoaderChain chain;
    loader_chain_init(&chain, loaders, PLUGINCAPS_FONT, 0);
    bool loaded = false;
    std::string list_name = wanted;
    const char* loader_name_used = "";
    Font* result = nullptr;
    for (int kind = loader_chain_next(&chain); kind != CHAIN_END && !loaded; kind = loader_chain_next(&chain)) {
        // Each loader starts from a clean record, so leftovers of a failed attempt cannot reach
        // the next one.
        reset_record(font, use_points);
        loader_name_used = kind == CHAIN_INBUILT ? "inbuilt" : kind == CHAIN_NATIVE ? "native" : "plugin";
        // The native loader lists bitmap fonts without their ".font".
        std::string key = wanted;
        // The key has to be built the way load_native names its result. "Ruby.font" is therefore
        // searched as "Ruby" for the native loader, but as "Ruby.font" for the inbuilt and plugin
        // loaders.
        if (kind == CHAIN_NATIVE && !is_chunk_name(key.c_str()) && font_name_has_ending(key, ".font"))
            key.resize(key.size() - 5);
        // Searched per loader and not once up front, so the order of the chain still decides: a
        // listed font of a later loader is used only after the earlier loaders have failed.
        if (FontListEntry* e = find_listed(key.c_str(), size, cache, use_points, loader_name_used, adapter, tags)) {
            delete font;
            // An earlier user may have scaled the shared font, and a fresh open promises normal
            // size. Everybody holding this font sees the change.
            font_set_scale(e->font, 1.0, 1.0);
            *out = e->font;
            return 0;
        }
        if (kind == CHAIN_INBUILT) {
            // A carried bitmap font is never offered to the TrueType engine, because its window
            // holds a contents file and not a font file.
            loaded = linked_kind != LinkedKind::bitmap && ttf_open(wanted.c_str(), size, cache, charmap, font) != 0;
            list_name = wanted;
        } else if (kind == CHAIN_NATIVE) {
            bool is_default = false;
            loaded = load_native(wanted.c_str(), size, use_points, linked_kind, font, &list_name, &is_default);
            // The default font is shared and never listed, so the spare record is dropped and no
            // entry is made.
            if (loaded && is_default) {
                delete font;
                *out = g_default_font;
                return 0;
            }
        } else {
            loaded = plugin_font_load(chain.current ? chain.current->info : nullptr, wanted.c_str(), size, use_points,
                                      adapter, tags, font) != 0;
            list_name = wanted;
        }
    }
    if (!loaded) {
        delete font;
        // Built from the rewritten name, so a failed ":::default_sans" reports the real font name.
        set_error_arg_string(format_message(get_catalog_message(kMsgOpenFont), wanted.c_str(), size).c_str());
        return ERR_OPENFONT;
    }
    result = font;
    auto* entry = new (std::nothrow) FontListEntry{};
    UserTagList* copy = tags ? copy_tag_list(tags) : nullptr;
    // The entry and the tag copy are both needed before linking. If either is missing, the loaded
    // font is closed again, so nothing half made gets into the list.
    if (!entry || (tags && !copy)) {
        delete entry;
        free_tag_list(copy, 0);
        font_close_handle(result);
        return ERR_MEM;
    }
    copy_text(entry->name, sizeof entry->name, list_name.c_str());
    copy_text(entry->loader, sizeof entry->loader, loader_name_used);
    copy_text(entry->adapter, sizeof entry->adapter, adapter);
    entry->size = static_cast<uint32_t>(size);
    entry->cache = cache != 0;
    entry->use_points = use_points != 0;
    entry->font = result;
    entry->tags = copy;
    // Added at the end, which keeps the list in the order of opening and lets find_listed return
    // the oldest match.
    FontListEntry** tail = &g_font_list;
    while (*tail) tail = &(*tail)->next;
    *tail = entry;
    result->list_entry = entry;
    *out = result;
    return 0;
}

FontVectorHooks g_font_vector_hooks{};

// Frees the font but does not unlink its list entry, so a listed font must not be closed here
// while its entry can still be found. The vector hook runs first, while the record is still whole.
void font_close(Font* font)
{
    if (!font) return;
    if (font->vector_fonts && g_font_vector_hooks.free_vector_fonts) g_font_vector_hooks.free_vector_fonts(font);
    if (font == g_default_font) {
        font_topaz_free(font);
        // Cleared so that font_default returns null and a later font_list_init makes a new one.
        g_default_font = nullptr;
        return;
    }
    free_kind(font);
    delete font;
}

void font_close_handle(Font* font)
{
    if (font && font != g_default_font) font_close(font);
}

// ---- Operations on any font ---------------------------------------------------------

namespace {
uint64_t g_measured_bytes = 0;
}

uint64_t font_measured_bytes() { return g_measured_bytes; }

// Clears *out before anything else, so the calls that end without an engine, such as a missing
// native hook, return 0 with an empty extent. The bytes are counted even when there is no font.
int font_measure(Font* font, const uint8_t* text, size_t length, uint32_t style, int32_t spacing, int encoding,
                 RunExtent* out, void* render_info)
{
    *out = RunExtent{};
    g_measured_bytes += length;
    if (!font) font = g_default_font;
    if (!font) return 0;
    switch (font->type) {
    case FONT_BITMAP:
    case FONT_COLOUR: return amiga_font_measure(font, text, length, style, spacing, encoding, out);
    case FONT_NATIVE:
        return g_native_font_hooks.measure ? g_native_font_hooks.measure(font, text, length, style, spacing, encoding, out)
                                         : 0;
    case FONT_TRUETYPE: return ttf_measure(font, text, length, style, spacing, encoding, out);
    case FONT_BRUSH: return brush_font_measure(font, text, length, style, spacing, encoding, out);
    case FONT_PLUGIN: return plugin_font_measure(font, text, length, style, spacing, encoding, out, render_info);
    default: return 0;
    }
}

// Only plugins receive the transform and the render info, and only the other kinds receive the
// pen; a caller that needs one of these must know which kind it draws with.
int font_render_run(Font* font, const FontTarget* target, int32_t x, int32_t y, const uint8_t* text, size_t length,
                    uint32_t style, int32_t spacing, int encoding, const FontClip* clip, int32_t pen,
                    const double* transform, void* render_info)
{
    if (!font) font = g_default_font;
    if (!font) return 0;
    switch (font->type) {
    case FONT_BITMAP:
    case FONT_COLOUR: return amiga_font_render(font, target, x, y, text, length, style, spacing, encoding, clip, pen);
    case FONT_NATIVE:
        return g_native_font_hooks.render
                   ? g_native_font_hooks.render(font, target, x, y, text, length, style, spacing, encoding, clip, pen)
                   : 0;
    case FONT_TRUETYPE: return ttf_render(font, target, x, y, text, length, style, spacing, encoding, clip, pen);
    case FONT_BRUSH: return brush_font_render(font, target, x, y, text, length, style, spacing, encoding, clip, pen);
    case FONT_PLUGIN:
        return plugin_font_render(font, target, x, y, text, length, style, spacing, encoding, clip, transform,
                                  render_info);
    default: return 0;
    }
}

// Unlike measuring and drawing, a null font gives 0 here and does not fall back to the default
// font. Bitmap, colour and brush fonts have no pair kerning.
int font_kerning(Font* font, const uint8_t* pair, size_t length, uint32_t style, int encoding)
{
    if (!font) return 0;
    switch (font->type) {
    case FONT_NATIVE: return g_native_font_hooks.kerning ? g_native_font_hooks.kerning(font, pair, style, encoding) : 0;
    case FONT_TRUETYPE: return ttf_kerning(font, pair, length, encoding);
    case FONT_PLUGIN: return plugin_font_kerning(font, pair, encoding);
    default: return 0;
    }
}

void font_set_scale(Font* font, double scale_x, double scale_y)
{
    if (!font || !font->scalable) return;
    if (scale_x == font->scale_x && scale_y == font->scale_y) return;
    font->scale_x = scale_x;
    font->scale_y = scale_y;
    // Computed from the unscaled base values, so repeated scaling does not pile up rounding. A
    // base height of 10 at 1.25 gives 12.5, rounded up to 13, and going back to 1.0 gives 10
    // again.
    font->height = static_cast<int32_t>(std::ceil(font->base_height * scale_y));
    font->baseline = static_cast<int32_t>(std::ceil(font->base_baseline * scale_y));
    if (font->type == FONT_TRUETYPE) ttf_set_scale(font, scale_x, scale_y);
    // Comes after height and baseline are set, because the plugin is handed their addresses and
    // may replace the computed values.
    if (font->type == FONT_PLUGIN) plugin_font_set_scale(font, scale_x, scale_y);
}

bool font_is_native(const Font* font, uint32_t style_bit)
{
    return font && font->type == FONT_NATIVE && style_bit != TEXTSTYLE_UNDERLINED;
}

const uint32_t* font_palette(const Font* font)
{
    if (!font) return nullptr;
    if (font->type == FONT_COLOUR) return amiga_font_palette(font);
    if (font->type == FONT_PLUGIN || font->type == FONT_BRUSH) return font->palette;
    return nullptr;
}

// Colour fonts use pen 0 as background, plugin and brush fonts bring their own, and -1 says there
// is none.
int32_t font_transparent_pen(const Font* font)
{
    if (!font) return -1;
    if (font->type == FONT_COLOUR) return 0;
    if (font->type == FONT_PLUGIN || font->type == FONT_BRUSH) return font->transparent_pen;
    return -1;
}

uint32_t font_depth(const Font* font)
{
    if (!font) return 1;
    if (font->type == FONT_COLOUR) return amiga_font_depth(font);
    if (font->type == FONT_PLUGIN || font->type == FONT_BRUSH) return font->depth;
    // Fonts without their own pixels give coverage: 8 bits when antialiased, otherwise one bit per
    // pixel.
    return font->antialiased ? 8 : 1;
}

void font_free_glyph_cache(Font* font)
{
    if (font) {
        ttf_flush_glyph_cache(font);
        return;
    }
    // A null font means the whole list. The fonts are passed on whatever their type, with no check
    // here.
    for (FontListEntry* e = g_font_list; e; e = e->next) ttf_flush_glyph_cache(e->font);
}

int font_attribute_type(const Font* font)
{
    switch (font->type) {
    case FONT_BITMAP: return FONTTYPE_BITMAP;
    case FONT_COLOUR: return FONTTYPE_COLOR;
    case FONT_BRUSH: return FONTTYPE_BRUSH;
    case FONT_PLUGIN: return FONTTYPE_PLUGIN;
    // TrueType and platform fonts both end up here as vector fonts. The font must not be null.
    default: return FONTTYPE_VECTOR;
    }
}

int font_attribute_engine(const Font* font)
{
    // The engine field is null for built-in engines, the native mark for the platform loader, and
    // otherwise the plugin itself.
    if (!font->engine) return FONTENGINE_INBUILT;
    return font->engine == FONT_ENGINE_NATIVE ? FONTENGINE_NATIVE : FONTENGINE_PLUGIN;
}

// ---- Code points ----------------------------------------------------------------------

int text_utf8_to_codepoints(const uint8_t* text, size_t length, int utf8, uint32_t* buffer, size_t buffer_bytes,
                            uint32_t** codes, size_t* count, bool* allocated)
{
    *codes = nullptr;
    *count = 0;
    *allocated = false;
    if (!utf8) return 1003;
    uint32_t* out = buffer;
    // Each code takes at least one byte, so room for length codes is always enough. A buffer of
    // 1024 bytes holds 256 codes; longer text gets its own block.
    if (!buffer || buffer_bytes / 4 < length) {
        out = new (std::nothrow) uint32_t[length ? length : 1];
        if (!out) return 1003;
        *allocated = true;
    }
    size_t n = 0;
    for (size_t i = 0; i < length;) {
        const uint8_t lead = text[i];
        if (lead < 0x80) {
            out[n++] = lead;
            ++i;
            continue;
        }
        // The leading one bits give the sequence length. For E2 82 AC there are three, the lead
        // leaves 2, and two steps of six bits give 0x82 and then 0x20AC.
        int ones = 0;
        while (ones < 6 && (lead & (0x80 >> ones))) ++ones;
        // A single leading one is a continuation byte with no lead before it, and a sequence may
        // not run past the end of the text.
        bool valid = ones >= 2 && ones <= 5 && i + static_cast<size_t>(ones) <= length;
        uint32_t code = valid ? (lead & (0x7Fu >> ones)) : 0;
        for (int k = 1; valid && k < ones; ++k) {
            const uint8_t c = text[i + static_cast<size_t>(k)];
            if ((c & 0x80) == 0) valid = false;
            code = code << 6 | (c & 0x3F);
        }
        if (!valid) {
            // One bad sequence rejects the whole text. The block is freed and the flag cleared, so
            // the caller has nothing to release.
            if (*allocated) delete[] out;
            *allocated = false;
            return 1003;
        }
        out[n++] = code;
        i += static_cast<size_t>(ones);
    }
    *codes = out;
    *count = n;
    return 0;
}

RunCodes::RunCodes(const uint8_t* text, size_t length, int encoding)
{
    // A separate variable is needed because the decoder sets its result to null first, which would
    // lose the default pointer to local_ that the fallback below relies on.
    uint32_t* codes = nullptr;
    if (text && text_utf8_to_codepoints(text, length, encoding == TEXT_ENCODING_UTF8, local_, sizeof local_, &codes,
                                        &count_, &allocated_) == 0) {
        codes_ = codes;
        return;
    }
    count_ = 0;
    if (!text) return;
    if (length > sizeof local_ / sizeof local_[0]) {
        codes_ = new (std::nothrow) uint32_t[length];
        if (!codes_) {
            // Without memory the run becomes empty: count_ is still 0 and codes_ points at valid
            // storage again.
            codes_ = local_;
            return;
        }
        allocated_ = true;
    }
    for (size_t i = 0; i < length; ++i) codes_[i] = text[i];
    count_ = length;
}

RunCodes::~RunCodes()
{
    if (allocated_) delete[] codes_;
}

// ---- Font folders and the bitmap-font file search -------------------------------------

bool font_name_has_ending(std::string_view name, std::string_view ending)
{
    if (name.size() < ending.size()) return false;
    // Only the name is lowered, so an ending with capitals would never match. The size test above
    // keeps the index from going below zero.
    for (size_t i = 0; i < ending.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(name[name.size() - ending.size() + i])) != ending[i]) return false;
    return true;
}

void font_path_add(const char* folder)
{
    // Null and empty folders are ignored; a folder added twice is searched twice.
    if (folder && *folder) g_font_paths.emplace_back(folder);
}

const std::vector<std::string>& font_paths() { return g_font_paths; }

void font_paths_clear() { g_font_paths.clear(); }

bool font_find_amiga_file(const char* name, char* path, size_t size)
{
    // Names with a device or a leading slash are refused, because each candidate below puts a
    // folder in front of the name.
    if (!name || !*name || name[0] == '/' || name[0] == '\\' || std::strchr(name, ':')) return false;
    std::string file = name;
    if (!font_name_has_ending(file, ".font")) file += ".font";
    std::vector<std::string> candidates;
    for (const std::string& folder : g_font_paths) {
        // "Data:" and "Data/" take the file directly, giving "Data:ruby.font", while "Data" gets a
        // slash first.
        const bool sep = !folder.empty() && (folder.back() == '/' || folder.back() == ':');
        candidates.push_back(folder + (sep ? "" : "/") + file);
    }
    candidates.push_back(file);
    candidates.push_back("Fonts/" + file);
    for (const std::string& c : candidates) {
        // Opening is only a test that the file exists; the loader opens it again by path.
        VfsStream* s = vfs_open(c.c_str(), VFS_READ);
        if (!s) continue;
        vfs_close(s);
        // A path that would not fit with its closing zero is passed over, not cut, and the search
        // goes on with the next candidate.
        if (c.size() >= size) continue;
        copy_text(path, size, c.c_str());
        return true;
    }
    return false;
}
