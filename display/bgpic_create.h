// The makers of generated background pictures: a gradient, and a texture brush tiled
// over the picture. The picture commands and the backfill both make theirs here.
//
// An identifier whose pointer is not null asks for an automatic one (written back to
// *id); a numbered one must be free already. 0 or an error code; nothing is left
// behind on failure. Threads: script thread only.
#pragma once

#include <cstdint>

#include "core/object_id.h"
#include "graphics/gradient.h"

struct Bitmap;
struct VMState;

// A width x height picture showing the gradient (fill description FILLGRADIENT).
int bgpic_create_gradient(ObjectId* id, const GradientSpec& spec, int32_t width, int32_t height);

// The tiling of a textured picture: the brush, the picture's size and the offsets the
// tiling starts from (negative offsets wrap).
struct TexturedPictureSpec {
    ObjectId brush{};
    int32_t width = 0, height = 0;
    int32_t offset_x = 0, offset_y = 0;
};
// A picture covered with copies of the brush; the picture keeps a private copy of the
// texture in its fill description (FILLTEXTURE). ERR_BRUSHTYPE for a brush without
// pixels, or the brush lookup's error.
int bgpic_create_textured(VMState* vm, ObjectId* id, const TexturedPictureSpec& spec);

// The 8-bit pens of a palette load (rows row_length apart) in a new width x height
// palette image; pixels of skip_pen (>= 0) get fill_pen instead. ERR_ALLOCCHUNKY,
// ERR_LOCKBMAP.
int pens_to_palette_image(const uint8_t* pens, int32_t row_length, int32_t width, int32_t height, int32_t skip_pen,
                          uint32_t fill_pen, Bitmap** out);
