// The makers of background pictures: a gradient, a texture brush tiled over the
// picture, and a picture loaded from a file. The picture commands and the backfill both
// make theirs here.
//
// An identifier whose pointer is not null asks for an automatic one (written back to
// *id); a numbered one must be free already. 0 or an error code; nothing is left
// behind on failure. Threads: script thread only.
#pragma once

#include <cstdint>

#include "core/object_id.h"
#include "pictures/bgpic.h"
#include "graphics/gradient.h"
#include "runtime/default_lists.h"

struct Bitmap;
struct UserTagList;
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

// What LoadBGPic was asked for besides the file.
struct BGPicLoadSettings {
    int32_t load_alpha = 0, load_transparency = 0, load_palette = 0;
    int transparency_found = 0, pen_found = 0;
    uint32_t transparency = 0;
    int32_t pen = -1;
    FillSpec fill{};
    uint32_t fill_pen = 0;
    int32_t scale_width = 0, scale_height = 0, smooth = 0;
    char loader[DEFAULT_ENTRY_SIZE] = {};
    char adapter[DEFAULT_ENTRY_SIZE] = {};
    UserTagList* tags = nullptr;
};

// The core of LoadBGPic: the file (file, its name as given for the messages and the
// record) decoded into a new picture with the settings and the transparent colour
// (-1 none), reported in the catalog as it goes ("failed" or "done" after the caller's
// "Loading background picture"). While the declared resources are made the bitmaps
// wait for the first display. 0 or an error code.
int bgpic_load_file(VMState* vm, ObjectId* id, const char* file, const char* given, BGPicLoadSettings& settings,
                    int32_t transparent);
