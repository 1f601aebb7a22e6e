// Anim layers: a layer of type ANIM shows one frame of an anim; its frame states keep the
// frame shown and the frame count (FrameTailAnim). The anims live in the anim library
// above this layer; the layer code reaches them through g_anim_layer_hooks, filled by
// the start-up (startup/engine.cpp). While a slot is empty the commands that need it
// answer ERR_UNIMPLCMD.
//
// The frame state also keeps the delay of the frame shown, which GetAttribute answers and
// a playback of the anim at its own speed waits.
//
// An anim made for a layer (CreateLayer with frames, the private copy a layer takes
// before its frames are changed or drawn into) is owned by layers: it has no number and
// goes with the last layer that shows it.
//
// Threads: script thread only.
#pragma once

#include <cstdint>

#include "core/object_id.h"

struct Bitmap;
struct Layer;
struct LayerCreateSpec;
struct LayerImages;
struct RectList;
struct VMState;

struct AnimLayerInfo {
    int32_t frames = 0;
    int32_t width = 0, height = 0;
    int32_t disk = 0;         // frames are decoded from the file on use
    int32_t vector = 0;       // frames are rendered from image sources
    int32_t layer_owned = 0;  // made for layers (see above)
};

// Where the images of one frame live, for drawing into them.
struct AnimFrameSlots {
    Bitmap** bitmap = nullptr;
    Bitmap** mask = nullptr;
    Bitmap** alpha = nullptr;
    Bitmap** palette_image = nullptr;
    uint32_t* palette = nullptr;
    int32_t width = 0, height = 0, depth = 24;
    void* record = nullptr;  // the anim
};

struct AnimLayerHooks {
    // The anim with this identifier (pending anims too): 0 or the lookup's error.
    int (*info)(const ObjectId& id, AnimLayerInfo* out) = nullptr;
    // The images of frame (from 0). In-memory anims hand out their own images. A disk
    // anim's frame is decoded into images that belong to the caller (*owned := 1) when
    // owned is given, else ERR_ANIMDISK.
    int (*frame_images)(VMState* vm, const ObjectId& id, int32_t frame, LayerImages* out, int* owned) = nullptr;
    // Inserts (count > 0) or removes (count < 0) frames as ModifyAnimFrames does, without
    // the lock test and without giving the layers a copy.
    int (*modify_frames)(VMState* vm, const ObjectId& id, int32_t count, int32_t position) = nullptr;
    // A copy of the anim owned by layers; *out gets its identifier.
    int (*private_copy)(VMState* vm, const ObjectId& id, ObjectId* out) = nullptr;
    // A new anim of spec.frames frames of spec.width x spec.height filled with the colour,
    // with the mask or alpha plane asked for; *out gets its automatic identifier.
    int (*create)(VMState* vm, const LayerCreateSpec& spec, ObjectId* out) = nullptr;
    // Hands the anim to the layers that show it (it goes with the last of them).
    void (*release)(VMState* vm, const ObjectId& id) = nullptr;
    // Where frame index (from 0) keeps its images. modify: the drawing starts (the lock
    // test; with detach the layers showing the anim get a copy first). ERR_ANIMDISK,
    // ERR_ANIMFRAME or the lookup's error.
    int (*frame_slots)(VMState* vm, const ObjectId& id, int32_t index, int modify, int detach,
                       AnimFrameSlots* out) = nullptr;
    // Frees the anims that waited for their last layer.
    void (*purge)(VMState* vm) = nullptr;
    // The delay of frame (from 0) in milliseconds; 0 when the anim has none or is gone.
    int32_t (*frame_delay)(const ObjectId& id, int32_t frame) = nullptr;
};
extern AnimLayerHooks g_anim_layer_hooks;

// Shows another frame of an ANIM layer and moves it (100000 keeps a coordinate, the
// relative band moves by the difference). frame: 0 the next (after the last the first),
// -1 the last, 1..count that one, else ERR_ANIMFRAME. TEXTOUT layers have one frame and
// only move. Other types: ERR_NOANMLAYER. The old and the new area are queued in list
// when given, else refreshed unless no_refresh.
int anim_layer_set_frame(VMState* vm, Layer* layer, int32_t x, int32_t y, int32_t frame, int no_refresh,
                         RectList* list);

// Gives an ANIM layer an anim of its own to change pixels in, unless it alone owns one
// already. 0, ERR_ANIMDISK, ERR_VECTORANIM or the lookup's error (the layer is as it
// was); ERR_NOANMLAYER for other layer types.
int anim_layer_make_private(VMState* vm, Layer* layer);

// The delay in milliseconds of the frame an ANIM layer shows (0 for other layers).
int32_t anim_layer_frame_delay(const Layer* layer);

// InsertLayer of an anim: a layer showing its first frame at x, y (special coordinates
// resolved against the anim's size) inserted at position with layer_add's flags.
int anim_layer_insert(VMState* vm, const ObjectId& id, int32_t x, int32_t y, int32_t position, uint32_t flags);

// ModifyLayerFrames: the frames of the layer's anim change (through a private copy
// unless the layer alone owns it); the frame shown before stays current, else the
// first frame is shown. ERR_NOANMLAYER for other layer types.
int anim_layer_modify_frames(VMState* vm, Layer* layer, int32_t count, int32_t position);

// The images of frame (from 1) of the ANIM layer at position of the picture, for drawing
// into them: the layer first gets an anim of its own unless it alone owns one (only
// when the drawing is set up, modify 0). ERR_LAYERRANGE, ERR_MISSINGPARAMTR for frame 0,
// ERR_NOANMLAYER for a frame of another layer type, ERR_ANIMDISK, ERR_ANIMFRAME.
struct BGPic;
int anim_layer_frame_slots(VMState* vm, BGPic* picture, int32_t position, int32_t frame, int modify,
                           AnimFrameSlots* out);

// After drawing into the layer at position (of any type): caches are dropped and its
// area redrawn.
void anim_layer_changed(VMState* vm, BGPic* picture, int32_t position);
