// The built-in engine's descriptor, the selection of the library's engine, the engine
// calls and the vector fonts of every engine.
#include "draw/vector_engine.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "base/error_codes.h"
#include "core/text_encoding.h"
#include "draw/vector_path.h"
#include "files/vfs_stream.h"
#include "plugins/plugin_loader.h"
#include "text/font_manager.h"
#include "text/truetype.h"

// Keeps the built-in engine's descriptor and the pointer to the engine in use, and sends every
// path operation through the entry table of the engine it is handed. Each font carries a linked
// list of vector fonts, one per engine, which vector_font_get fills on first use and
// font_free_vector_fonts empties. Path entries store raw handles from those lists, so
// path_bind_fonts goes from a handle back to its font and on to the handle of another engine.
// vector_engine_init has to run before the built-in engine is called, because its entries are
// empty until then.
PluginInfo g_builtin_vector_engine{};
PluginInfo* g_vector_engine = &g_builtin_vector_engine;

namespace {

// One vector font an engine made from a font (listed in the font's vector_fonts).
struct VectorFontNode {
    VectorFontNode* next;
    PluginInfo* engine;
    void* handle;
    void* opened;                 // OpenFont's result (engines opening fonts themselves)
    std::vector<uint8_t> data;    // the font file read for OpenFont, when the font had none
};

// Casts a stored entry to the signature the caller names. Nothing checks the match, so Fn must be
// the typedef that belongs to the slot being read.
template <typename Fn>
Fn entry(const PluginInfo* engine, GxpEntry e) {
    (void)engine;
    return reinterpret_cast<Fn>(e);
}

// Decides which argument CreateVectorFont gets in vector_font_get: the result of the engine's own
// OpenFont, or the text library's face. An engine of the foreign call kind counts as opening fonts
// itself even without the extension bit.
bool opens_fonts_itself(const PluginInfo* engine) {
    return (vector_engine_ext(engine) & VECTOR_EXT_OPENFONT) || engine->call_kind == GXP_CALL_FOREIGN;
}

bool ends_with_gxp(const char* name) {
    const size_t n = std::strlen(name);
    return n >= 4 && text_l1_casecmp(name + n - 4, ".gxp") == 0;
}

// Appends the file to out in chunks of 64 KiB. An empty file gives the same ERR_VFONT as one that
// cannot be opened, so on success out holds at least one byte.
int read_font_file(const char* path, std::vector<uint8_t>* out) {
    VfsStream* s = vfs_open(path, VFS_READ, nullptr, nullptr);
    if (!s) return ERR_VFONT;
    uint8_t chunk[65536];
    size_t got;
    while ((got = vfs_read(s, chunk, sizeof chunk)) > 0) out->insert(out->end(), chunk, chunk + got);
    vfs_close(s);
    return out->empty() ? ERR_VFONT : 0;
}

// The order matters: the handle was made from the opened font, and the opened font may have been
// made from the bytes in data. So the handle goes first, then the opened font, and the bytes last,
// with the node. Null members are skipped, which lets vector_font_get pass a half-built node here.
void node_free(VectorFontNode* n) {
    if (n->handle) entry<VectorFreeFontFn>(n->engine, n->engine->FreeVectorFont)(n->handle);
    if (n->opened) entry<VectorCloseFontFn>(n->engine, n->engine->CloseFont)(n->opened);
    delete n;
}

}  // namespace

void vector_engine_init() {
    PluginInfo& e = g_builtin_vector_engine;
    // Clears the whole descriptor first, so entries and flags not set below are zero even on a
    // repeated call.
    e = PluginInfo{};
    e.capabilities = PLUGINCAPS_VECTOR;
    e.call_kind = GXP_CALL_NATIVE;
    e.GetPathExtents = reinterpret_cast<GxpEntry>(builtin_get_path_extents);
    e.DrawPath = reinterpret_cast<GxpEntry>(builtin_draw_path);
    e.TranslatePath = reinterpret_cast<GxpEntry>(builtin_translate_path);
    e.GetCurrentPoint = reinterpret_cast<GxpEntry>(builtin_get_current_point);
    e.CreateVectorFont = reinterpret_cast<GxpEntry>(builtin_create_vector_font);
    e.FreeVectorFont = reinterpret_cast<GxpEntry>(builtin_free_vector_font);
    e.OpenFont = reinterpret_cast<GxpEntry>(builtin_open_font);
    e.CloseFont = reinterpret_cast<GxpEntry>(builtin_close_font);
    // ext_flags has one word per capability bit, indexed by the bit's number, so the loop turns
    // the PLUGINCAPS_VECTOR mask into that index. vector_engine_ext searches the same way.
    for (int bit = 0; bit < 32; ++bit)
        if ((1u << bit) == PLUGINCAPS_VECTOR) e.ext_flags[bit] = VECTOR_EXT_PLACEMENT;
    g_vector_engine = &e;
}

uint32_t vector_engine_ext(const PluginInfo* engine) {
    for (int bit = 0; bit < 32; ++bit)
        if ((1u << bit) == PLUGINCAPS_VECTOR) return engine->ext_flags[bit];
    return 0;
}

int vector_engine_is_default() { return g_vector_engine == &g_builtin_vector_engine ? 1 : 0; }

// Returns the descriptor without making it the current engine; storing it in g_vector_engine is up
// to the caller. A null result means no loaded plugin with the vector capability has that name.
PluginInfo* select_vector_engine(const char* name) {
    if (text_l1_casecmp(name, "default") == 0) return &g_builtin_vector_engine;
    char wanted[256];
    std::snprintf(wanted, sizeof wanted, "%s", name);
    if (!ends_with_gxp(wanted)) {
        const size_t n = std::strlen(wanted);
        // The suffix needs four characters and the terminating zero. A name of 251 characters just
        // fits, as 251 + 4 = 255 is below 256, while one of 252 is refused rather than cut.
        if (n + 4 >= sizeof wanted) return nullptr;
        std::memcpy(wanted + n, ".gxp", 5);
    }
    for (PluginNode* node = plugin_nodes(); node; node = node->next) {
        if (!node->plugin || !(node->capabilities & PLUGINCAPS_VECTOR)) continue;
        if (text_l1_casecmp(node->name, wanted) == 0) return plugin_descriptor(node->plugin);
    }
    return nullptr;
}

void vector_engine_name(const PluginInfo* engine, char* out, size_t size) {
    // Written first so that out also holds a valid name when the engine is null, built in or not
    // found among the loaded plugins.
    std::snprintf(out, size, "default");
    if (!engine || engine == &g_builtin_vector_engine) return;
    for (PluginNode* node = plugin_nodes(); node; node = node->next) {
        if (!node->plugin || plugin_descriptor(node->plugin) != engine) continue;
        const size_t n = std::strlen(node->name);
        // The precision cuts the suffix off without changing the node's name: "draw.gxp" has 8
        // characters, so 4 are printed and out becomes "draw".
        const int length = int(ends_with_gxp(node->name) ? n - 4 : n);
        std::snprintf(out, size, "%.*s", length, node->name);
        return;
    }
}

// Like the three calls below, this uses the entry without a null test, so the engine must supply
// it.
void vector_call_get_path_extents(PluginInfo* engine, PathExtentsRequest* request) {
    entry<VectorGetPathExtentsFn>(engine, engine->GetPathExtents)(request);
}

int vector_call_draw_path(PluginInfo* engine, DrawPathRequest* request) {
    return entry<VectorDrawPathFn>(engine, engine->DrawPath)(request);
}

void vector_call_translate_path(PluginInfo* engine, TranslatePathRequest* request) {
    entry<VectorTranslatePathFn>(engine, engine->TranslatePath)(request);
}

void vector_call_get_current_point(PluginInfo* engine, const uint8_t* buffer, const VectorEngineStyle* style,
                                   double* x, double* y) {
    entry<VectorGetCurrentPointFn>(engine, engine->GetCurrentPoint)(buffer, style, x, y);
}

// The font's list owns the handle written to *out, and the caller must not free it. *out is
// written on success alone.
int vector_font_get(Font* font, PluginInfo* engine, void** out) {
    for (auto* n = static_cast<VectorFontNode*>(font->vector_fonts); n; n = n->next)
        if (n->engine == engine) {
            *out = n->handle;
            return 0;
        }
    auto* node = new (std::nothrow) VectorFontNode{nullptr, engine, nullptr, nullptr, {}};
    if (!node) return ERR_MEM;
    if (opens_fonts_itself(engine)) {
        const char* path = nullptr;
        const uint8_t* data = nullptr;
        size_t size = 0;
        ttf_face_source(font, &path, &data, &size);
        if (!data) {
            if (!path) {
                delete node;
                return ERR_VFONT;
            }
            // The bytes are read into the node and not into a local buffer, so they stay in memory
            // as long as the font the engine opens from them.
            if (int e = read_font_file(path, &node->data)) {
                delete node;
                return e;
            }
            data = node->data.data();
            size = node->data.size();
        }
        node->opened = entry<VectorOpenFontFn>(engine, engine->OpenFont)(data, size);
        if (!node->opened) {
            delete node;
            return ERR_VFONT;
        }
        node->handle = entry<VectorCreateFontFn>(engine, engine->CreateVectorFont)(node->opened);
    } else {
        node->handle = entry<VectorCreateFontFn>(engine, engine->CreateVectorFont)(ttf_face(font));
    }
    // node_free is used here instead of delete because OpenFont may already have succeeded and its
    // result has to be closed.
    if (!node->handle) {
        node_free(node);
        return ERR_VFONT;
    }
    // The node joins the list once it is complete, so a listed node has a non-null handle and
    // failed attempts leave no trace. The next request for this engine returns the same handle.
    VectorFontNode** tail = reinterpret_cast<VectorFontNode**>(&font->vector_fonts);
    while (*tail) tail = &(*tail)->next;
    *tail = node;
    *out = node->handle;
    return 0;
}

void font_free_vector_fonts(Font* font) {
    auto* n = static_cast<VectorFontNode*>(font->vector_fonts);
    // The list is detached before anything is freed, so the font no longer points at nodes that
    // are being deleted.
    font->vector_fonts = nullptr;
    while (n) {
        VectorFontNode* next = n->next;
        node_free(n);
        n = next;
    }
}

// Searches the lists of all fonts for the handle, whichever engine made it. A null handle finds
// nothing, since listed nodes have non-null ones.
Font* font_find_by_vector_font(void* handle) {
    for (FontListEntry* e = font_list_head(); e; e = e->next) {
        if (!e->font) continue;
        for (auto* n = static_cast<VectorFontNode*>(e->font->vector_fonts); n; n = n->next)
            if (n->handle == handle) return e->font;
    }
    return nullptr;
}

// Rewrites the handles in place. An entry already bound to this engine gets the same handle again,
// so repeated calls are harmless. An error stops the walk, with the earlier entries already
// changed.
int path_bind_fonts(uint8_t* buffer, size_t used, PluginInfo* engine) {
    if (!buffer) return 0;
    for (size_t at = 0; at < used;) {
        uint8_t* e = buffer + at;
        // used leaves out the 4-byte end code, so 4 is added back to the bytes that remain. With
        // used = 32 and at = 20, the entry may look at 16 bytes.
        const uint32_t size = path_entry_size(e, used + 4 - at);
        if (size == 0) break;
        if (path_read_i32(e) == PATHCMD_TEXT) {
            void* handle = nullptr;
            std::memcpy(&handle, e + 4, 8);
            // A handle that no font's list contains is left as it is.
            Font* font = font_find_by_vector_font(handle);
            if (font) {
                void* bound = nullptr;
                if (int err = vector_font_get(font, engine, &bound)) return err;
                std::memcpy(e + 4, &bound, 8);
            }
        }
        at += size;
    }
    return 0;
}

void vector_engine_install_font_hooks() { g_font_vector_hooks.free_vector_fonts = font_free_vector_fonts; }
