// The makers of sprites: frames taken from brushes, anims and text objects, and files
// read through the anim loader. Each takes copies, so the sprite shares no pixels with
// its source; a failure leaves no new sprite behind.
//
// Script thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "core/object_id.h"
#include "media/anim.h"

struct Sprite;
struct VMState;

// A brush cut into frames (AnimCut's rules; `whole` takes the brush as one frame).
int sprite_from_brush(VMState* vm, const ObjectId& brush, const AnimCut& cut, int whole, ObjectId* id);
int sprite_from_anim(VMState* vm, const ObjectId& anim, ObjectId* id);
int sprite_from_text_object(VMState* vm, const ObjectId& text, ObjectId* id);
// A linked sprite over the sources: ERR_SPRITELINK, ERR_WRONGSPRITESIZE or not found.
int sprite_link(const std::vector<ObjectId>& sources, ObjectId* id);
// LoadSprite: every frame of the file.
int sprite_load(VMState* vm, const AnimLoadParams& params, ObjectId* id);
