// Vector engines: the interface every engine implements, the argument records the
// library fills for it, the selection of the library's engine and the vector fonts each
// engine makes from the text library's fonts.
//
// The built-in engine ("default") works on FreeType's outlines, stroker and rasteriser;
// a plugin declaring PLUGINCAPS_VECTOR provides the same eight entries. Only the entries
// and records below are what an engine and the library rely on.
//
// Threads: script thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "plugins/plugin_info.h"
#include "text/font.h"

struct VectorEngineStyle {
    int32_t join;
    int32_t cap;
    int32_t fill_rule;
    int32_t antialias;
    double dash_offset;
    const double* dashes;  // borrowed for the call
    int32_t dash_count;
    double miter_limit;
};

// x' = m[0]·x + m[2]·y, y' = m[1]·x + m[3]·y.
struct PathExtentsRequest {
    const uint8_t* buffer;
    const VectorEngineStyle* style;
    int32_t fill;
    int32_t line_width;
    double dx, dy;
    double x1, y1, x2, y2;  // set by the engine
    const double* matrix;
};

struct DrawPathRequest {
    const uint8_t* buffer;
    const VectorEngineStyle* style;
    int32_t fill;
    int32_t line_width;
    int32_t reserved;
    uint8_t* mask;
    int32_t bytes_per_row;
    int32_t width, height;
    double origin1_x, origin1_y;
    double origin2_x, origin2_y;
    const double* matrix;
};

struct TranslatePathRequest {
    uint8_t* buffer;
    uint64_t reserved;
    double dx, dy;
};

typedef void (*VectorGetPathExtentsFn)(PathExtentsRequest*);
typedef int (*VectorDrawPathFn)(DrawPathRequest*);
typedef void (*VectorTranslatePathFn)(TranslatePathRequest*);
typedef void (*VectorGetCurrentPointFn)(const uint8_t*, const VectorEngineStyle*, double*, double*);
typedef void* (*VectorCreateFontFn)(void*);
typedef void (*VectorFreeFontFn)(void*);
typedef void* (*VectorOpenFontFn)(const void*, size_t);
typedef void (*VectorCloseFontFn)(void*);

// The VECTOR extension word: bit 0 the placement convention of the built-in engine,
// bit 1 the engine opens fonts from file data itself.
enum : uint32_t { VECTOR_EXT_PLACEMENT = 1, VECTOR_EXT_OPENFONT = 2 };

// The built-in engine's descriptor, filled by vector_engine_init.
extern PluginInfo g_builtin_vector_engine;
// The library's selected engine.
extern PluginInfo* g_vector_engine;

void vector_engine_init();
uint32_t vector_engine_ext(const PluginInfo* engine);
int vector_engine_is_default();
// "default" (any case) or a loaded plugin file with PLUGINCAPS_VECTOR, ".gxp" optional.
PluginInfo* select_vector_engine(const char* name);
// The name select_vector_engine finds the engine by: "default" for the built-in engine
// (or none), else the plugin's file name without ".gxp", into out (size bytes).
void vector_engine_name(const PluginInfo* engine, char* out, size_t size);

// The engine calls of the library (through call_foreign for engines of that kind).
void vector_call_get_path_extents(PluginInfo* engine, PathExtentsRequest* request);
int vector_call_draw_path(PluginInfo* engine, DrawPathRequest* request);
void vector_call_translate_path(PluginInfo* engine, TranslatePathRequest* request);
void vector_call_get_current_point(PluginInfo* engine, const uint8_t* buffer, const VectorEngineStyle* style,
                                   double* x, double* y);

// The handle of the vector font an engine made from font (made on first use and kept in
// the font's list): 0, ERR_MEM, ERR_VFONT or the error of reading the font file.
int vector_font_get(Font* font, PluginInfo* engine, void** out);
// Frees the vector fonts of one font (the text library calls it before a font closes).
void font_free_vector_fonts(Font* font);
// The font that owns a stored vector font handle, or null.
Font* font_find_by_vector_font(void* handle);
// Replaces the vector font handle of every text entry by the handle for engine.
int path_bind_fonts(uint8_t* buffer, size_t used, PluginInfo* engine);
// Fills the text library's hook that frees vector fonts.
void vector_engine_install_font_hooks();

// ---- the built-in engine (vector_builtin.cpp) ----------------------------------------
void builtin_get_path_extents(PathExtentsRequest* request);
int builtin_draw_path(DrawPathRequest* request);
void builtin_translate_path(TranslatePathRequest* request);
void builtin_get_current_point(const uint8_t* buffer, const VectorEngineStyle* style, double* x, double* y);
void* builtin_create_vector_font(void* face);
void builtin_free_vector_font(void* handle);
void* builtin_open_font(const void* data, size_t size);
void builtin_close_font(void* face);
