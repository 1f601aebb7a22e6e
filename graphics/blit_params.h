// The block a display adapter's BltBitMap receives: one blit from a source store to a
// destination store. Binary contract with display adapter plugins (104 bytes, native
// byte order); every caller zero-fills it before use and fills only what its blit has.
#pragma once

#include <cstddef>
#include <cstdint>

struct BlitParams {
    int32_t source_x;
    int32_t source_y;
    int32_t dest_x;
    int32_t dest_y;
    int32_t width;
    int32_t height;
    int32_t target_width;  // 0: no scaling
    int32_t target_height;
    int32_t smooth_scale;  // the display's smooth-scale flag
    int32_t reserved36;
    void* mask;            // store of the 1-bit mask, or null
    void* alpha;           // store of the alpha plane, or null
    const double* matrix;  // {sx, rx, ry, sy} during the call, or null
    double anchor_x;       // only with a matrix
    double anchor_y;
    int32_t opacity;  // 0..255, -1 none
    int32_t reserved84;
    const uint32_t* palette;  // 256 colours of a palette source
    int32_t pen;              // transparent pen of a palette source, -1 none
    int32_t reserved100;
};
static_assert(offsetof(BlitParams, source_x) == 0);
static_assert(offsetof(BlitParams, source_y) == 4);
static_assert(offsetof(BlitParams, dest_x) == 8);
static_assert(offsetof(BlitParams, dest_y) == 12);
static_assert(offsetof(BlitParams, width) == 16);
static_assert(offsetof(BlitParams, height) == 20);
static_assert(offsetof(BlitParams, target_width) == 24);
static_assert(offsetof(BlitParams, target_height) == 28);
static_assert(offsetof(BlitParams, smooth_scale) == 32);
static_assert(offsetof(BlitParams, mask) == 40);
static_assert(offsetof(BlitParams, alpha) == 48);
static_assert(offsetof(BlitParams, matrix) == 56);
static_assert(offsetof(BlitParams, anchor_x) == 64);
static_assert(offsetof(BlitParams, anchor_y) == 72);
static_assert(offsetof(BlitParams, opacity) == 80);
static_assert(offsetof(BlitParams, palette) == 88);
static_assert(offsetof(BlitParams, pen) == 96);
static_assert(sizeof(BlitParams) == 104);
