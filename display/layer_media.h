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
};
extern LayerVideoHooks g_layer_video_hooks;

// ERR_BADLAYERTYPE for a layer that is not VIDEO, else the video library's answer.
int layer_video_command(VMState* vm, Layer* layer, LayerVideoOp op, int32_t value);

// The palette library's side: the 256 colours, depth and transparent pen of a palette
// object. Filled by the start-up; empty: no palette is found (ERR_FINDPALETTE).
struct LayerPaletteHooks {
    int (*resolve)(const ObjectId& id, uint32_t entries[256], int32_t* depth, int32_t* transparent_pen) = nullptr;
};
extern LayerPaletteHooks g_layer_palette_hooks;
