// Collision tests: whether two brushes, layers or boxes touch. Objects with a mask, an
// alpha plane or a palette image with a transparent pen collide only where both are
// opaque at one pixel; the planes are read in place, nothing is drawn or allocated.
//
// Threads: script thread only.
#pragma once

#include <cstdint>

#include "core/object_id.h"

struct BGPic;
struct Bitmap;
struct ClipRegion;
struct Layer;
struct VMState;

// One side of a test: a rectangle in display coordinates and the planes that limit it.
struct CollisionOperand {
    int32_t x = 0, y = 0;
    uint32_t width = 0, height = 0;
    Bitmap* mask = nullptr;           // 1-bit, most significant bit first
    Bitmap* alpha = nullptr;          // 8-bit
    Bitmap* palette_image = nullptr;  // tested instead of the alpha plane when present
    int32_t transparent_pen = -1;
    int32_t offset_x = 0, offset_y = 0;  // the rectangle's corner inside the planes
    const ClipRegion* clip = nullptr;    // a layer's clip region, when its mask limits it
};

// 1 when the operands share a pixel where each is opaque in every plane it has (and
// inside the clip masks), else 0. A plane that cannot be locked makes the answer 0.
int collision_test_pixels(const CollisionOperand& a, const CollisionOperand& b);

// Two boxes as scripts give them (signed sizes): 1 when their inclusive edges meet.
int collision_boxes(int32_t x1, int32_t y1, int32_t w1, int32_t h1, int32_t x2, int32_t y2, int32_t w2, int32_t h2);

// The operands of the script's kinds. 0 or the lookup error.
int collision_brush_operand(VMState* vm, const ObjectId& id, int32_t x, int32_t y, CollisionOperand* out);
// A sprite shown on the current picture: its rectangle and its shown frame's planes;
// ERR_SPRITEONSCREEN (number recorded) or ERR_SPRITEONSCREEN2 when it is not shown.
int collision_sprite_operand(const ObjectId& id, CollisionOperand* out);
// The picture whose layers collide: the current display's own, also while an object is
// selected as output; null when the display has its layers off (ERR_NOLAYERS).
BGPic* collision_layer_picture();
// Layer at position n of that picture, rendered when it has no images yet.
int collision_layer_operand(VMState* vm, int32_t n, CollisionOperand* out);
// 1 when the picture point (x, y) lies on the layer's current frame (left and top
// inclusive) inside its clip region and the region's mask; with pixel_exact also where
// its rendered image is opaque. A layer without a frame or failing to render: 0.
int layer_point_hit(VMState* vm, Layer* layer, int32_t x, int32_t y, int pixel_exact);
