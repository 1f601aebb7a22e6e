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

struct GfxOutputHooks {
    // 1 with the unscaled size of the current output picture, 0 when there is none.
    int (*output_size)(int32_t* width, int32_t* height) = nullptr;
    // 1 with the current picture's active clip region, 0 when none is set.
    int (*clip_region)(GfxRect* rect) = nullptr;
    // A display attribute of a display (or bitmap) object: 1 screen depth, 2 and 3
    // pointer position relative to the display, 7 and 8 pointer size, others 0.
    int64_t (*display_query)(void* object, int attribute) = nullptr;
};

// The registered answers.
extern GfxOutputHooks g_gfx_output_hooks;

// The questions, answered through the table or with the defaults.
int gfx_output_size(int32_t* width, int32_t* height);
int gfx_output_clip_region(GfxRect* rect);
int64_t gfx_display_query(void* object, int attribute);
