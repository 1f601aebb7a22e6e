// The built-in TrueType engine (font type 4, the "inbuilt" loader): TrueType, OpenType
// and collection faces through FreeType 2, from the three Vera faces built into the
// program (plugins/font_data.h, the same bytes plugins get), a font file named directly
// or a face found by family name in the font folders (g_font_folder_hooks).
//
// Sizes in pixels: the face is measured at 100 pixels over the characters 33 to 255 and
// set so that the tallest of them fits into the size asked for; the line height is that
// size. Sizes in points use the screen's resolution.
//
// The glyph cache keeps the rendered glyphs of the codes 0 to 255 (one table for
// anti-aliased, one for mono glyphs) when the font was opened with it; bold and italic
// glyphs and codes from 256 up are rendered each time. Whatever the glyph cache does, the
// codes 0 to 255 keep their glyph indexes and the pixel steps between them (advance and
// kerning, for runs without bold and italic, at the scale they were taken at): a run
// then asks FreeType for neither once its characters were met.
//
// Threads: script thread only (the FreeType library handle is not locked).
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_GLYPH_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "text/font.h"

struct VfsStream;

struct TtfCachedGlyph {
    FT_BitmapGlyph glyph = nullptr;  // null: not filled
    int64_t advance = 0;             // 26.6 pixels
};

// What the codes 0 to 255 are known to measure: their glyph indexes (plus one, 0: not yet
// asked), and steps[a][b], the pixels from code a's origin to code b's (column 256: no
// character follows), INT32_MIN where not yet taken. Taken at `scale_x`.
struct TtfStepMemo {
    static constexpr int kNoNext = 256;
    uint32_t index_plus_one[256] = {};
    std::unique_ptr<int32_t[]> steps[256];
    double scale_x = 1.0;
};

struct TrueTypeFace {
    FT_StreamRec stream{};  // reads `file` from `start` through ttf_stream_read
    VfsStream* file = nullptr;
    int64_t start = 0;
    int64_t size = 0;
    FT_Face face = nullptr;
    int32_t hres = 72, vres = 72;
    int32_t pixel_size = 0;  // the nominal size handed to FreeType
    std::string temp_path;   // a temporary file to delete at close (collection faces)
    bool delete_temp = false;
    bool cache = false;
    TtfCachedGlyph aa_cache[256];
    TtfCachedGlyph mono_cache[256];
    TtfStepMemo steps;
    std::string path;               // file faces
    const uint8_t* data = nullptr;  // built-in faces
    size_t data_size = 0;
};

int ttf_library_init();  // 0 or ERR_FT2
void ttf_library_free();
// The FreeType library instance of the engine, made on the first call (null when FreeType
// cannot be started).
FT_Library ttf_library();

// 1 opened (font filled), 0 not. font->use_points says whether size is in points.
int ttf_open(const char* name, int32_t size, int cache, uint32_t charmap, Font* font);
void ttf_close(TrueTypeFace* data);
int ttf_render(Font* font, const FontTarget* target, int32_t x, int32_t y, const uint8_t* text, size_t length,
               uint32_t style, int32_t spacing, int encoding, const FontClip* clip, int32_t pen);
int ttf_measure(Font* font, const uint8_t* text, size_t length, uint32_t style, int32_t spacing, int encoding,
                RunExtent* out);
int ttf_kerning(Font* font, const uint8_t* text, size_t length, int encoding);
void ttf_set_scale(Font* font, double scale_x, double scale_y);
void ttf_flush_glyph_cache(Font* font);
FT_Face ttf_face(Font* font);
// The path of a file face, or the built-in face's bytes.
void ttf_face_source(Font* font, const char** path, const uint8_t** data, size_t* size);
// How many glyphs of the cache tables are filled (anti-aliased, mono).
void ttf_cache_counts(const Font* font, int* aa, int* mono);
