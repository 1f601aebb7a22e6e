// What layers hand to other libraries and take from them: the video of a VIDEO layer
// (played by the video library through its hooks) and the palette objects SetLayerPalette
// gives a layer (the palette operations on layers themselves are the palette library's).
//
// Threads: script thread only.
#pragma once

#include <cstdint>

#include "core/object_id.h"

struct Layer;
struct VMState;

enum class LayerVideoOp { Play, Stop, Pause, Resume, Seek, Volume };

// The video library's side: each slot acts on the video a VIDEO layer shows (value: the
// seek position or the volume 0..64). Filled by the start-up once a video library
// exists; while a slot is empty no video layer can exist, and a VIDEO layer answers
// ERR_FINDVIDEO.
struct LayerVideoHooks {
    int (*play)(VMState* vm, Layer* layer) = nullptr;
    int (*stop)(VMState* vm, Layer* layer) = nullptr;
    int (*pause)(VMState* vm, Layer* layer) = nullptr;
    int (*resume)(VMState* vm, Layer* layer) = nullptr;
    int (*seek)(VMState* vm, Layer* layer, int32_t position) = nullptr;
    int (*volume)(VMState* vm, Layer* layer, int32_t volume) = nullptr;
    // The layer record is being freed (removed, made anew as another kind, its picture's
    // layers freed) or layers are switched off: the video playing in it stops, forgets it
    // and drops the frames still queued for it. Never fails.
    void (*release)(VMState* vm, Layer* layer) = nullptr;
    // Frees the videos that waited for their last layer (free_pending_objects 0x10).
    void (*purge)(VMState* vm) = nullptr;
    // GetAttribute of a VIDEO layer for the attributes of its video (ATTRDURATION,
    // ATTRPOSITION, ATTRFORMAT, ATTRCANSEEK, ATTRPLAYING, ATTRPAUSED): the count pushed
    // or an error code.
    int (*attribute)(VMState* vm, Layer* layer, int32_t attribute) = nullptr;
};
extern LayerVideoHooks g_layer_video_hooks;

// ERR_BADLAYERTYPE for a layer that is not VIDEO, else the video library's answer.
int layer_video_command(VMState* vm, Layer* layer, LayerVideoOp op, int32_t value);
// The release slot for a VIDEO layer (nothing for other layers or an empty slot).
void layer_video_release(VMState* vm, Layer* layer);

// The palette library's side: the 256 colours, depth and transparent pen of a palette
// object. Filled by the start-up; empty: no palette is found (ERR_FINDPALETTE).
struct LayerPaletteHooks {
    int (*resolve)(const ObjectId& id, uint32_t entries[256], int32_t* depth, int32_t* transparent_pen) = nullptr;
};
extern LayerPaletteHooks g_layer_palette_hooks;
