// What the picture and brush lists ask of the display layer above them: the layers that
// show a picture or a brush, the displays that show a picture, and the output selection.
// The start-up fills this one table (startup/engine.cpp, install_upward_calls); while a
// slot is empty no layer or display shows anything and nothing is selected: the queries
// answer 0 and the frees, copies and repointings have nothing to do.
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
    // Gives every layer that shows the object the identifier new_id; 1 when any did
    // (layers_set_object_id).
    int (*layers_set_object_id)(int32_t type, const ObjectId& id, const ObjectId& new_id) = nullptr;
    // The number of layers of the picture (display/layer.h, count_layers).
    int (*count_layers)(const BGPic* picture) = nullptr;
    // Unlinks and frees every layer of the picture; with purge, nameless pictures that
    // waited for their last layer go too (bgpic_free_layers).
    void (*bgpic_free_layers)(VMState* vm, BGPic* picture, int purge) = nullptr;
    // 1 when any display shows the picture (display/display.h, display_shows_picture).
    int (*bgpic_shown)(const BGPic* picture) = nullptr;
    // 1 when this identifier names the picture selected as an output, as image, mask or
    // alpha channel (display/output_select.h, output_bgpic_selected).
    int (*bgpic_selected)(const ObjectId& id) = nullptr;
    // 1 when this identifier names the brush selected as an output, or its mask or alpha
    // plane (output_brush_selected).
    int (*brush_selected)(const ObjectId& id) = nullptr;
    // Frees every button of a picture being freed (events/buttons.h, buttons_free_all).
    void (*bgpic_free_buttons)(VMState* vm, BGPic* picture) = nullptr;
    // Sets the current display's selection aside while a drawing callback runs, the
    // display's own output in its place; 0 (*token null: nothing set aside) or an error
    // code (display/output_select.h, output_suspend).
    int (*output_suspend)(VMState* vm, void** token) = nullptr;
    // Ends what the callback left selected and puts the selection back (output_resume).
    void (*output_resume)(VMState* vm, void* token) = nullptr;
};
extern PictureHooks g_picture_hooks;
