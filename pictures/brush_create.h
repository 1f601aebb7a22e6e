// Brushes drawn by a script callback: the record a callback brush's image source owns,
// and the renderer that has the callback draw the brush at any size.
#pragma once

#include <cstdint>

#include "pictures/brush.h"

struct Bitmap;
struct VMState;

// One per callback brush, owned by its image source (freed with vm_ref_pair_free).
struct BrushDrawCallback {
    VMState* vm;
    int32_t callback;  // registry reference of the function
    int32_t userdata;  // registry reference, -1 none
    int32_t mask;
    int32_t alpha;
    int32_t clear;
    int32_t depth;
    uint32_t colour;
    int32_t transparent_colour;
    uint32_t* palette;  // 256 entries for a palette brush, else null
};

// Creates a temporary brush from the record at *width x *height, calls the callback with
// the message table {"action" = "Draw", "id", "width", "height", "sx", "rx", "ry", "sy",
// "userdata"} and hands out the images the callback drew; the temporary brush is freed
// on success and failure alike. Error code.
int brush_call_draw_callback(BrushDrawCallback* record, const double matrix[4], Bitmap** out_bitmap,
                             Bitmap** out_mask, Bitmap** out_alpha, Bitmap** out_palette_image, int32_t* width,
                             int32_t* height);
// The same as the image source's render routine.
int brush_call_draw_callback_render(void* data, const double matrix[4], Bitmap** bitmap, Bitmap** mask, Bitmap** alpha,
                                    Bitmap** palette_image, int32_t* width, int32_t* height);
// Releases the callback and user-data references and frees the record (the image
// sources' callback_free).
void vm_ref_pair_free(void* record);
