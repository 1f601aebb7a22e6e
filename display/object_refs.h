// Object references in layers: before a command changes an object that layers show, the
// layers are repointed to one private copy of it (copy on write), so every layer keeps
// showing what it showed when it was made. The queries walk every picture of the list in
// order and, within a picture, its layers from the bottom to the top.
//
// A layer matches object {type T, id} when its type is T or the related type (BRUSHPART
// for BRUSH, NOOBJECT otherwise) and its identifier equals id in number and pointer.
#pragma once

#include <cstdint>

#include "core/object_id.h"
#include "pictures/picture_hooks.h"

struct BGPic;
struct ClipRegion;
struct Layer;
struct VMState;

// ObjectCopyRoutine: pictures/picture_hooks.h.

// 1 when the layer shows the object {type, id} (type or related type).
int layer_matches(const Layer* layer, int32_t type, const ObjectId& id);
// When a layer shows the object, one copy is made through the routine and every matching
// layer is repointed to it; *out_copy receives its address (left alone otherwise). A
// failing copy is returned at once with nothing repointed. Without a routine: 0.
int layers_detach_object(VMState* vm, int32_t type, const ObjectId& id, ObjectCopyRoutine copy, void* object,
                         void** out_copy);
// Repoints every matching layer to {0, address}; 1 when at least one was.
int layers_replace_object(int32_t type, const ObjectId& id, void* address);
// Gives every matching layer the new identifier; 1 when at least one changed.
int layers_set_object_id(int32_t type, const ObjectId& id, const ObjectId& new_id);
// The first matching layer other than except (for CLIPREGION the first layer whose
// base frame state uses the clip region id.pointer); 1 found, 0 not.
int layers_find_object(int32_t type, const ObjectId& id, const Layer* except, BGPic** out_picture,
                       Layer** out_layer);
// The picture whose layer list holds the layer, or null.
BGPic* layers_find_bgpic(const Layer* layer);
// Clears every reference to the clip region in the frame states of every layer.
void layers_forget_clip_region(const ClipRegion* region);
