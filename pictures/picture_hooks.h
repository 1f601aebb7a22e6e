// What the picture lists ask of the layers that show them. The layers live above the
// pictures, so the start-up fills this one table (startup/engine.cpp,
// install_upward_calls) with the layer functions; while a slot is empty no layer shows
// anything: the queries answer 0 and the frees and copies have nothing to do.
//
// Threads: script thread only.
#pragma once

#include <cstdint>

#include "core/object_id.h"

struct BGPic;
struct Layer;
struct VMState;

// Makes a complete copy of the object in its own list under an automatic identifier: the
// request's pointer becomes the new record's address. 0 or an error code.
using ObjectCopyRoutine = int (*)(VMState* vm, void* object, ObjectId* request);

struct PictureHooks {
    // The first layer other than except that shows the object {type, id}; 1 found, 0 not
    // (display/object_refs.h, layers_find_object).
    int (*layers_find_object)(int32_t type, const ObjectId& id, const Layer* except, BGPic** out_picture,
                              Layer** out_layer) = nullptr;
    // Repoints every layer that shows the object to one copy made through copy; *out_copy
    // receives its address. 0 or the copy's error code (layers_detach_object).
    int (*layers_detach_object)(VMState* vm, int32_t type, const ObjectId& id, ObjectCopyRoutine copy,
                                void* object, void** out_copy) = nullptr;
    // Repoints every layer that shows the object to {0, address}; 1 when any was
    // (layers_replace_object).
    int (*layers_replace_object)(int32_t type, const ObjectId& id, void* address) = nullptr;
    // The number of layers of the picture (display/layer.h, count_layers).
    int (*count_layers)(const BGPic* picture) = nullptr;
    // Unlinks and frees every layer of the picture; with purge, nameless pictures that
    // waited for their last layer go too (bgpic_free_layers).
    void (*bgpic_free_layers)(VMState* vm, BGPic* picture, int purge) = nullptr;
};
extern PictureHooks g_picture_hooks;
