// The "sprite" library: registration, shut-down and the GetAttribute answers for sprites.
#pragma once

struct VMState;

int sprite_lib_init(VMState* vm);
void sprite_lib_free(VMState* vm);
// The attribute hook of OBJTYPE_SPRITE (media/sprite_attr_get.cpp).
int sprite_attribute(VMState* vm, int attribute);
