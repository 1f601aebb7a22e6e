// Anims shown as layers: the layer routine of the anim kind of the display pipeline, and
// the functions of the layer code's anim table (display/layer_anim.h).
//
// Threads: script thread only.
#pragma once

#include <cstdint>

struct DrawAttrs;
struct ObjectDisplayRequest;
struct ObjectImages;
struct TransformSpec;
struct VMState;

// Adds an ANIM layer showing frame request->frame of the anim (layers on). A decoded
// disk frame's images go to the layer. 0 or an error code.
int anim_layer_add(VMState* vm, ObjectDisplayRequest* request, ObjectImages* images, const TransformSpec* transform,
                   const DrawAttrs* attrs, int32_t insert_position, uint32_t flags);

// Fills g_anim_layer_hooks (the start-up's upward calls).
void anim_layer_install();
