// Gradient descriptions as scripts give them (the positional form of the gradient
// creators and SetFillStyle, the "gradient"-prefixed fill options) and as they get them
// back, and the two fillers of new pictures: a bitmap rendered from a description, and
// an image covered with copies of a texture brush. The GradientSpec record itself and
// its pixel kernels are the graphics engine's (graphics/gradient.h).
//
// Readers return 0 or an error code; the field readers they use raise their own errors
// through the VM. Threads: script thread only.
#pragma once

#include <cstdint>

#include "graphics/bitmap.h"
#include "graphics/gradient.h"
#include "runtime/handler_helpers.h"
#include "vm/vm_state.h"

// Type 3 (radial) reads no angle; 0 and 1 are linear at 0 and 90 degrees.
enum : int32_t { GRADIENT_LINEAR_H = 0, GRADIENT_LINEAR_V = 1 };

// Linear, centre 0.5, balance 0.5, border 0; unless keep_stops, no stops and angle 0.
void gradient_spec_default(GradientSpec* spec, int keep_stops);

// The positional form: spec->type set by the caller; the angle at argument n (types 2
// and 4), the option table at n + 1 ("centerx", "centery", "balance", "border", "colors").
int gradient_spec_from_table(VMState* vm, int n, GradientSpec* spec);

// The "gradient"-prefixed keys of the table at index; with reset the defaults first.
int gradient_spec_read_prefixed(VMState* vm, int table, GradientSpec* spec, int keep_stops, int reset);

// The centre, balance and border keys (radial and conical only) and the colour stops.
int gradient_spec_parse(VMState* vm, int table, GradientSpec* spec, const char* centerx_key,
                        const char* centery_key, const char* balance_key, const char* border_key,
                        const char* colors_key, int* has_stops);

// Adds the description's fields, each key prefixed, to the table on top of the stack.
void gradient_spec_write(VMState* vm, const char* prefix, const GradientSpec& spec);

// ---- Creators ----------------------------------------------------------------------

// Argument positions of a gradient creator (the option table follows the angle).
struct GradientArgPositions {
    int type, start_color, end_color, width, height, angle;
};

// What a gradient creator reads before it frees an old object of the same number.
struct GradientObjectArgs {
    NewObjectId id;
    GradientSpec spec;
    int32_t width, height;
};

// Steps 1 to 3 of a gradient creator: identifier, type and colours, size (default
// the given working size of the current background picture), the description.
int gradient_object_read(VMState* vm, const GradientArgPositions& pos, int32_t default_width,
                         int32_t default_height, GradientObjectArgs* out);

// A new true-colour width x height bitmap filled with the gradient (ERR_BITMAP).
int gradient_fill_new_bitmap(const GradientSpec& spec, int32_t width, int32_t height, Bitmap** out);

// What a textured creator reads: new identifier (1), texture brush (2), size (3, 4)
// and tiling offsets (5, 6).
struct TexturedObjectArgs {
    NewObjectId id;
    ObjectId brush;
    int32_t width, height;
    int32_t offset_x, offset_y;
};
int textured_object_read(VMState* vm, int32_t default_width, int32_t default_height, TexturedObjectArgs* out);

// The texture as the brush holds it: a true-colour bitmap, or a palette image with its
// 256-entry palette.
struct TextureSource {
    Bitmap* bitmap;
    Bitmap* palette_image;
    const uint32_t* palette;
    int32_t width, height;
};
// A new opaque width x height image covered with copies of the texture from the
// offsets on (negative offsets wrap): a palette image with a private palette copy for
// a palette texture (ERR_ALLOCCHUNKY, ERR_MEM), else a true-colour bitmap (ERR_BITMAP).
// Nothing is handed out on failure.
int texture_fill_new_image(const TextureSource& texture, int32_t width, int32_t height, int32_t offset_x,
                           int32_t offset_y, Bitmap** out_bitmap, Bitmap** out_palette_image,
                           uint32_t** out_palette);
