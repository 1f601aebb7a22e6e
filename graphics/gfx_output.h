// What the graphics engine asks of the layers above it about the current output: the
// size of the picture that drawing goes to, its active clip region, and the display
// attributes that bitmap_get_attr hands on. The display layer owns those records and
// answers through this table, which start-up fills once (startup/engine.cpp); with
// nothing registered every answer is "none" or 0.
//
// Threads: script thread only.
#pragma once

#include <cstdint>

#include "graphics/coords.h"

struct Bitmap;

// Output kinds and selection modes of the current output that drawing primitives read.
constexpr int32_t GFX_OUTPUT_MASK = 28;
constexpr int32_t GFX_OUTPUT_ALPHA = 30;
constexpr int32_t SELMODE_NORMAL = 0;
constexpr int32_t SELMODE_COMBO = 1;
constexpr int32_t SELMODE_LAYERS = 2;

// Where drawing goes now, as far as the primitives' adapter calls need it.
struct GfxOutputTarget {
    const Bitmap* target;     // the target bitmap
    int32_t kind;             // output kind (21 display, 1 picture, 3 brush, 28 mask, 30 alpha)
    int32_t select_mode;      // SELMODE_
    int32_t double_buffered;  // 1: the current display is double buffered
};

struct GfxOutputHooks {
    // 1 with the unscaled size of the current output picture, 0 when there is none.
    int (*output_size)(int32_t* width, int32_t* height) = nullptr;
    // 1 with the current picture's active clip region, 0 when none is set.
    int (*clip_region)(GfxRect* rect) = nullptr;
    // 1 with the current output target, 0 when no display is current.
    int (*output_target)(GfxOutputTarget* out) = nullptr;
    // A display attribute of a display (or bitmap) object: 1 screen depth, 2 and 3
    // pointer position relative to the display, 7 and 8 pointer size, others 0.
    int64_t (*display_query)(void* object, int attribute) = nullptr;
};

// The registered answers.
extern GfxOutputHooks g_gfx_output_hooks;

// The questions, answered through the table or with the defaults.
int gfx_output_size(int32_t* width, int32_t* height);
int gfx_output_clip_region(GfxRect* rect);
int gfx_output_target(GfxOutputTarget* out);
int64_t gfx_display_query(void* object, int attribute);
