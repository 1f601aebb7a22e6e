// Masked drawing for the renderers that reveal the new picture through a changing mask
// (roll, dissolve, clock wipe, sun, star) or fade it through an alpha plane: one draw
// of a region through a mask onto the effect's target, and three builders of masks and
// alpha planes. Masks are 1-bit planes (bit 0x80 >> (x & 7) of byte x / 8, a set bit
// visible), alpha planes one byte a pixel.
#pragma once

#include <cstdint>

#include "fx/fx_request.h"

struct Bitmap;

// One draw of fx_draw_masked.
struct FxMaskedDraw {
    Bitmap* picture = nullptr;  // true-colour source (or null with a palette bitmap)
    int32_t sx = 0, sy = 0;
    Bitmap* dest = nullptr;  // null: the current output
    int32_t dx = 0, dy = 0;
    int32_t width = 0, height = 0;
    int32_t picture_width = 0, picture_height = 0;
    int32_t display_width = 0, display_height = 0;
    uint32_t blit_flags = 0;
    uint32_t draw_flags = 0;  // layer mode only
    Bitmap* mask = nullptr;
    Bitmap* work = nullptr;          // true-colour work picture, at least width x height
    Bitmap* work_palette = nullptr;  // its palette plane, or null
    Bitmap* alpha = nullptr;
    Bitmap* palette_bitmap = nullptr;
    const uint32_t* palette = nullptr;
    int32_t pen = -1;
    // An optional second picture composed over the first at the same place (its own
    // planes; its rectangle starts at over_sx, over_sy), e.g. a band drawn over the lines
    // it covers.
    Bitmap* over = nullptr;
    Bitmap* over_mask = nullptr;
    Bitmap* over_alpha = nullptr;
    int32_t over_sx = 0, over_sy = 0;
};

// A draw of the request's whole new picture with its planes, at its own place, composed
// in the given work pictures; callers narrow the rectangle or change the planes.
FxMaskedDraw fx_masked_new_picture(const FxRequest& request, Bitmap* work, Bitmap* work_palette);

// Draws the rectangle of the picture seen through the mask (and alpha plane, palette
// bitmap and pen) at the destination: composed in the work picture over the same
// rectangle of the request's old picture first, so transparent parts show the old
// picture, then blitted opaque (a layer run's destination is its working picture).
void fx_draw_masked(const FxRequest& request, const FxMaskedDraw& draw);

// A new alpha plane of width x height: 255 where the mask's bit is set and 0 elsewhere
// with a mask, else a copy of the alpha plane, else 255 everywhere. Null when it cannot
// be allocated (callers report ERR_MEM).
Bitmap* fx_plane_from_mask(Bitmap* mask, Bitmap* alpha, int32_t width, int32_t height);

// Mode 1 sets each mask bit whose palette pixel differs from the pen; mode 0 clears each
// mask bit whose pixel equals the pen. Other bits stay; nothing when a lock fails.
void fx_mask_from_pen(Bitmap* palette_bitmap, int32_t pen, Bitmap* mask, int32_t width, int32_t height, int mode);

// Writes every output byte: the alpha value where the mask bit is set and 0 where it is
// clear, or the other way round with invert. Nothing when a lock fails.
void fx_mask_to_alpha(Bitmap* mask, Bitmap* out, Bitmap* alpha, int32_t width, int32_t height, int invert);
