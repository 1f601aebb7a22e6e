// GetAttribute for the graphics library's objects: clip regions, pointers and
// asynchronous drawing objects (the hooks graphics_lib_init registers).
#pragma once

struct VMState;

int clip_region_attribute(VMState* vm, int attribute);
int pointer_attribute(VMState* vm, int attribute);
int async_draw_attribute(VMState* vm, int attribute);
// Registers the three hooks with the object registry. 0 or 1000.
int graphics_register_attr_hooks();
