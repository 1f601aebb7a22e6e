// The "anim" library: registration, shut-down and the GetAttribute answers for anims.
#pragma once

struct VMState;

int anim_lib_init(VMState* vm);
void anim_lib_free(VMState* vm);
// The attribute hook of OBJTYPE_ANIM (media/anim_attr_get.cpp).
int anim_attribute(VMState* vm, int attribute);
