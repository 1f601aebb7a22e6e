// The font records every font kind shares, and the hook tables through which the kinds
// built outside this folder's core (platform fonts, font folders) plug into the font
// manager. The font manager (text/font_manager.h) owns every open font except brush
// fonts; the kinds' own records hang off Font::engine_data:
//   type 1 / 2  AmigaFont      (text/bitmap_font.h)
//   type 3      the platform font record (g_native_font_hooks)
//   type 4      TrueTypeFace   (text/truetype.h)
//   type 5      brush fonts (the brush-font code)
//   type 6      the plugin's own font handle
//
// Threads: fonts are opened, used and closed only on the script thread; nothing here
// is locked.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/text_encoding.h"  // TEXT_ENCODING_ISO8859_1, TEXT_ENCODING_UTF8: the encodings of a run

struct Bitmap;
struct PluginInfo;
struct UserTagList;
struct FontListEntry;

// Font kinds (Font::type).
enum : uint32_t {
    FONT_BITMAP = 1,    // mono bitmap font
    FONT_COLOUR = 2,    // colour bitmap font
    FONT_NATIVE = 3,    // platform font
    FONT_TRUETYPE = 4,  // built-in FreeType engine
    FONT_BRUSH = 5,
    FONT_PLUGIN = 6,
};

// Style bits of a run (the text library's constants). The fonts read BOLD, ITALIC and
// ANTIALIAS; the others are drawn by the line renderer.
enum : uint32_t {
    TEXTSTYLE_NORMAL = 1,
    TEXTSTYLE_BOLD = 2,
    TEXTSTYLE_ITALIC = 4,
    TEXTSTYLE_UNDERLINED = 8,
    TEXTSTYLE_ANTIALIAS = 16,
    TEXTSTYLE_SHADOW = 32,
    TEXTSTYLE_BORDER = 64,
};


// Character-map constants (Font::charmap, Font::face_charmaps).
enum : uint32_t {
    CHARMAP_DEFAULT = 0,
    CHARMAP_MSSYMBOL = 1,
    CHARMAP_UNICODE = 2,
    CHARMAP_SJIS = 3,
    CHARMAP_BIG5 = 4,
    CHARMAP_WANSUNG = 5,
    CHARMAP_JOHAB = 6,
    CHARMAP_ADOBESTANDARD = 7,
    CHARMAP_ADOBEEXPERT = 8,
    CHARMAP_ADOBECUSTOM = 9,
    CHARMAP_ADOBELATIN1 = 10,
    CHARMAP_OLDLATIN2 = 11,
    CHARMAP_APPLEROMAN = 12,
};

// What GetAttribute reports for a font's type and engine.
enum : int { FONTTYPE_BITMAP = 0, FONTTYPE_COLOR = 1, FONTTYPE_VECTOR = 2, FONTTYPE_BRUSH = 3, FONTTYPE_PLUGIN = 4 };
enum : int { FONTENGINE_NATIVE = 0, FONTENGINE_INBUILT = 4, FONTENGINE_PLUGIN = 6 };

enum { FONT_NAME_SIZE = 1024, FONT_FORMAT_SIZE = 256, FONT_LOADER_NAME_SIZE = 256, FONT_MAX_CHARMAPS = 32 };

// The engine marker of fonts opened by the native loader (bitmap fonts, platform fonts
// and the default font); plugin fonts hold their PluginInfo, the built-in TrueType
// engine and brush fonts null.
inline PluginInfo* const FONT_ENGINE_NATIVE = reinterpret_cast<PluginInfo*>(1);

// One open font.
struct Font {
    char name[FONT_NAME_SIZE];  // display name ("topaz" for the default font)
    int32_t size;               // the size asked for (pixels, or points with use_points)
    int32_t height;             // current line height (after scaling)
    int32_t baseline;           // current top-of-line to baseline distance
    int32_t base_height;        // unscaled
    int32_t base_baseline;      // unscaled
    uint32_t type;              // FONT_BITMAP .. FONT_PLUGIN
    int32_t scalable;
    int32_t antialiased;
    uint32_t depth;  // plugin fonts: 1, 8, 32, or 1..8 with a palette
    uint32_t use_points;
    uint32_t plugin_flag8;
    uint32_t whole_text;
    uint32_t charmap;
    uint8_t face_charmaps[FONT_MAX_CHARMAPS];
    int32_t face_charmap_count;
    double scale_x, scale_y;
    uint32_t* palette;  // plugin palette fonts: 256 ARGB entries
    int32_t transparent_pen;
    void* vector_fonts;  // vector fonts the vector engine made from this font
    FontListEntry* list_entry;
    PluginInfo* engine;
    char format_name[FONT_FORMAT_SIZE];
    void* engine_data;
};

// One entry of the shared font list. Every font font_open makes stays listed until
// font_list_free, so later opens with an equal key share it.
struct FontListEntry {
    FontListEntry* next;
    char name[FONT_NAME_SIZE];
    char loader[FONT_LOADER_NAME_SIZE];  // "inbuilt", "native" or "plugin"
    char adapter[FONT_LOADER_NAME_SIZE];
    uint32_t size;
    uint32_t cache;
    uint32_t use_points;
    Font* font;
    UserTagList* tags;  // private copy, or null
};

// The measure of one run; every measure operation clears it first. Ink top and bottom
// are relative to the baseline (negative above it).
struct RunExtent {
    int32_t width;
    int32_t height;
    int32_t ink_left;
    int32_t ink_top;
    int32_t ink_right;
    int32_t ink_bottom;
};

struct FontClip {
    int32_t x, y, width, height;
};

// Where a run is rendered: `bitmap` is a 1-bit or 8-bit plane, a palette bitmap or a
// colour bitmap. 32-bit plugin fonts draw into the set {bitmap, mask, alpha}.
struct FontTarget {
    Bitmap* bitmap;
    Bitmap* mask;
    Bitmap* alpha;
};

// ---- Hook points for kinds built on top of the core ---------------------------------

// The platform's fonts (type 3). Empty slots: no platform fonts (loading fails, the
// others do nothing and answer 0).
struct NativeFontHooks {
    // 1 when the platform opened the font and filled `font` (type, height, baseline,
    // name, format name, engine_data ...), else 0.
    int (*load)(const char* name, int32_t size, int use_points, Font* font);
    void (*close)(Font* font);
    int (*measure)(Font* font, const uint8_t* text, size_t length, uint32_t style, int32_t spacing, int encoding,
                   RunExtent* out);
    int (*render)(Font* font, const FontTarget* target, int32_t x, int32_t y, const uint8_t* text, size_t length,
                  uint32_t style, int32_t spacing, int encoding, const FontClip* clip, int32_t pen);
    int (*kerning)(Font* font, const uint8_t* text, uint32_t style, int encoding);
    // The screen's resolution for sizes in points (72 x 72 while empty).
    void (*screen_resolution)(int32_t* x_dpi, int32_t* y_dpi);
};
extern NativeFontHooks g_native_font_hooks;

// A font file found by family name: the file, where the face starts in it and its size
// (0: the whole file), and whether the file is a temporary one the font must delete when
// it closes.
struct FontFileMatch {
    char path[FONT_NAME_SIZE];
    int64_t offset;
    int64_t size;
    int32_t temporary;
};

// The font folders and the scanned font-file list. Empty slots: nothing is found by
// family name and every style counts as regular when it is "Regular" or empty.
struct FontFolderHooks {
    // 1 and the match when a face of that name (family and style) is known.
    int (*find)(const char* name, FontFileMatch* out);
    // 1 when a face's style name is a regular one (left out of the display name).
    int (*style_is_regular)(const char* style);
    // Frees the scanned font-file list (font-manager shut-down).
    void (*free_scanned)();
};
extern FontFolderHooks g_font_folder_hooks;

// The vector fonts an engine of the vectorgraphics library made from a font. Empty: a
// font's vector_fonts stays null.
struct FontVectorHooks {
    // Frees every vector font of the font (called before the font closes).
    void (*free_vector_fonts)(Font* font);
};
extern FontVectorHooks g_font_vector_hooks;
