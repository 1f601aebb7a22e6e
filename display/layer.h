// The layer record: one entry of a background picture's layer stack. A layer does not
// own the object it shows; it names it by object type and identifier, and the
// compositor looks the object's images up whenever it redraws. This holds the fields
// that object references need (type, identifier, the frame states' clip regions); the
// layer system grows the record with position, attributes and frame contents.
#pragma once

#include <cstdint>

#include "core/object_id.h"

struct BGPic;
struct ClipRegion;
struct VMState;

// Layer types beside the object types of runtime/object_types.h.
enum : int32_t { LAYER_NOOBJECT = 7 };  // a layer while it is being removed

struct LayerFrameState {
    int32_t x, y;
    int32_t width, height;
    ClipRegion* clip_region;  // private clip region, null when not clipped
};

struct Layer {
    Layer* next;  // towards the top
    Layer* prev;  // towards the bottom
    int32_t type;
    ObjectId id;  // the shown object
    LayerFrameState current;
    LayerFrameState previous;
    LayerFrameState displayed;
};

// Links a zeroed layer showing {type, id} on top of the picture's stack; null when memory
// runs out.
Layer* layer_push(BGPic* picture, int32_t type, const ObjectId& id);
// Unlinks and frees one layer of the picture.
void layer_unlink_free(BGPic* picture, Layer* layer);
// The number of layers of a picture.
int count_layers(const BGPic* picture);
// Unlinks and frees every layer of the picture; with purge, objects that waited for
// their last layer (nameless pictures) are freed as well.
void bgpic_free_layers(VMState* vm, BGPic* picture, int purge);
