// Brushes made from other displayable objects: copies of their images, independent of
// the source, optionally keeping a vector source so the brush is drawn anew at any size.
#pragma once

#include <cstdint>

struct VMState;

#include "core/object_id.h"

// Whether a brush can be made from an object of the type here: 0 for brushes, background
// pictures, anims, sprites and icons (the last three while their hooks are filled);
// ERR_NOLAYERS for layers and the not-found code of text objects and vector paths (the
// number of the source recorded), whose brushes the libraries above make; ERR_WRONGUSAGE
// for any other type.
int brush_source_kind(int32_t type, const ObjectId& source);

// The converter of ConvertToBrush and GetBrushLink: a new brush under *id (automatic
// when its pointer is set) with copies of the images of the brush, background picture
// (its working images) or frame `frame` (1-based) of a sprite, keeping a vector source
// when keep_vector. 0 or an error code.
int brush_from_object(VMState* vm, int32_t type, const ObjectId& source, ObjectId* id, int keep_vector,
                      int32_t frame);

struct Bitmap;

// The images of one frame of an object above this layer, still owned by the object.
struct BrushSourceFrame {
    Bitmap* bitmap = nullptr;
    Bitmap* mask = nullptr;
    Bitmap* alpha = nullptr;
    Bitmap* palette_image = nullptr;
    const uint32_t* palette = nullptr;
    int32_t width = 0, height = 0, depth = 24;
    int32_t transparent = -1;  // colour (RGB) or pen (palette); -1 none
    uint32_t fill = 0;         // an alpha plane without colour image: the colour it is drawn in
};

// A new brush under *id (automatic when its pointer is set) with copies of the frame's
// images from x, y on at the frame's size; a frame of an alpha plane alone gets a colour
// image filled with its colour (no transparent colour). 0 or an error code (nothing is
// left behind).
int brush_from_frame(const BrushSourceFrame& frame, int32_t x, int32_t y, ObjectId* id);

// The anim and sprite code above this one; the start-up fills it.
struct BrushConvertHooks {
    // A new brush under *id of frame `frame` (1-based) of the anim: ERR_FINDARRAY or
    // ERR_FINDANIM, ERR_ANIMFRAME outside the frames; with keep_vector the frame of a
    // vector anim makes a vector brush. Null: no anims (ERR_FINDANIM).
    int (*anim_frame)(VMState* vm, const ObjectId& anim, int32_t frame, int keep_vector, ObjectId* id) = nullptr;
    // Frame `frame` (1-based) of the sprite: ERR_FINDARRAY or ERR_FINDSPRITE,
    // ERR_ANIMFRAME outside the frames. Null: no sprites (ERR_FINDSPRITE).
    int (*sprite_frame)(const ObjectId& sprite, int32_t frame, BrushSourceFrame* out) = nullptr;
    // A new brush under *id of image `index` (1-based) of the icon, its selected look
    // when selected: ERR_FINDARRAY or ERR_FINDICON, ERR_ICONENTRY without such an image,
    // ERR_WRONGUSAGE for a look without pixels. Null: no icons (ERR_FINDICON).
    int (*icon_image)(VMState* vm, const ObjectId& icon, int32_t index, int selected, ObjectId* id) = nullptr;
    // A new vector brush under *id of the shape list at stack index `index` (a table of
    // {id, x, y, color} items naming vector paths). Null: no paths (ERR_FINDPATH).
    int (*vector_shapes)(VMState* vm, int index, ObjectId* id) = nullptr;
};
extern BrushConvertHooks g_brush_convert_hooks;
