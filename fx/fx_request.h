// One transition and its running state. A command fills the request part, the driver
// (fx_driver.h) works on its own copy, picks the renderer for the effect and calls it
// once for set-up (state 0) and then once per step (state 1); the renderer keeps its
// progress in the same record.
//
// Renderers are plain functions: renderer(request, done) returns 0 or an error code and
// sets *done to 1 on the step that draws the final look (done is null in the set-up).
// A renderer's private block (priv) is zero-filled sys_alloc memory that the driver
// frees; a cleanup entry frees only what the block points to.
//
// Threads: script thread only.
#pragma once

#include <cstdint>

#include "core/object_id.h"
#include "display/layer.h"
#include "display/layer_move.h"

struct AsyncDrawObject;
struct Bitmap;
struct Layer;
struct VMState;
struct FxRequest;

using FxRenderer = int (*)(FxRequest* request, int* done);
using FxCleanup = void (*)(FxRequest* request, int final);

// Target kinds.
enum : int32_t {
    FXTARGET_BGPIC = 1,
    FXTARGET_BRUSH = 3,
    FXTARGET_TEXTOBJECT = 8,
    FXTARGET_BGPICPART = 13,
    FXTARGET_SHOWLAYER = 22,
    FXTARGET_HIDELAYER = 25,
    FXTARGET_REMOVELAYER = 26,
};

// Renderer call states.
enum : int32_t { FXSTATE_SETUP = 0, FXSTATE_STEP = 1, FXSTATE_SEEK = 2 };

// The speed constants; any other speed is a step of the renderer's own unit.
enum : int32_t { FX_SLOWSPEED = -3, FX_FASTSPEED = -2, FX_NORMALSPEED = -1 };

constexpr int32_t FX_POSITION_ABSENT = 200000;

struct FxRequest {
    VMState* vm = nullptr;
    Layer* layer = nullptr;   // layer shown, hidden or removed (layer transitions), else null
    Bitmap* dest = nullptr;   // destination of the direct draws; null: the current display output
    FxRenderer renderer = nullptr;
    FxCleanup cleanup = nullptr;
    int32_t target_kind = 0;  // FXTARGET_
    int32_t effect = 140;     // 0 to 139, 140 random (113 is taken as 140)
    ObjectId target_id{};
    int32_t x = 0, y = 0;     // effect rectangle on the display
    int32_t step_size = -1;   // the speed; the set-up turns it into the renderer's step
    int32_t speed = -1;       // the speed as the command passed it
    int32_t parameter = -1;   // -1: none given
    int32_t width = 0, height = 0;
    int32_t depth = 24, old_depth = 24;
    int32_t display_width = 0, display_height = 0;  // every direct draw is clipped to it
    int32_t undo_type = 0, undo_level = 1;
    // The new picture and its planes.
    Bitmap* new_image = nullptr;
    Bitmap* new_mask = nullptr;
    Bitmap* new_alpha = nullptr;
    Bitmap* new_palimage = nullptr;
    uint32_t* new_palette = nullptr;
    int32_t transparent_pen = -1;
    // The old picture, for the effects that need it.
    Bitmap* old_image = nullptr;
    Bitmap* old_palimage = nullptr;
    Bitmap* work_image = nullptr;  // the previous look while a picture transition is prepared
    int32_t owns_image = 0, owns_mask = 0, owns_alpha = 0, owns_palimage = 0, owns_palette = 0;
    int32_t owns_old = 0;
    int32_t part_x = 0, part_y = 0;  // DisplayBGPicPartFX
    int32_t as_layer = 0;
    int32_t backward = 0;
    uint32_t blit_flags = 0;  // BLIT_ flags of the direct draws
    int32_t scaled = 0;       // the display autoscales with a scaled size
    int32_t async = 0;
    int32_t restart = 0;
    int32_t aborted = 0;
    int32_t realtime = 0;     // layer mode: draws go into the layer's working images
    int32_t force_realtime = 0;
    int32_t* use_count = nullptr;  // the shown object's in-use counter, raised for the run
    int32_t pos_x = FX_POSITION_ABSENT, pos_y = FX_POSITION_ABSENT;
    int32_t bgpicemu = 0;
    ObjectId emu_bgpic{};
    void* priv = nullptr;     // the renderer's private state
    int32_t state = FXSTATE_SETUP;
    int32_t step = 0;
    int32_t steps = 0;
    int32_t replaying = 0;
    int32_t layer_full_refresh = 0;
    int32_t fade_level = 0;
    int32_t no_border_fade = 0;
    int32_t refresh_per_step = 0;  // draws do not present; the step refreshes its rectangle
    int32_t per_step_class = 0;
    int32_t borderfx = 0, borderfx_given = 0;
    int32_t in_group = 0;
    // Layer runs: the working picture the renderer draws into (owned; the layer's
    // fx_frame points here while the run lasts) over the layer's rectangle, which starts
    // at layer_x, layer_y of the picture.
    LayerFxFrame frame{};
    int32_t layer_x = 0, layer_y = 0;
    int32_t completed = 0;   // the final action was applied
    // What the layer looked like when the pictures were built; an asynchronous step
    // builds them again when the layer no longer looks so (moved, restyled, new images),
    // and stale asks for it after the layer was replaced.
    struct Look {
        LayerBox box;
        const void* state;
        const void* images[5];
        int32_t style[8];
    } look{};
    int32_t stale = 0;
    int32_t converted = 0;   // the layer was made for the run from a brush, text or part
    int32_t trim = 0;        // a text layer: the rectangle is cut to its visible pixels
    // A scroll run on a layer: the renderer moves the layer itself between the outside
    // position and x, y (its position as the layer commands set it, kept in layer_x,
    // layer_y, where the layer is put back at the end); width and height are its bounds
    // with border and shadow. No working picture is made.
    int32_t moves_layer = 0;
    // "borderfx" in force on a bordered layer: the renderer draws into `drawn` (owned),
    // the pictures hold the layer without its border, and each step's frame is `drawn`
    // with the border around the part of the layer shown so far.
    int32_t border_follows = 0;
    Bitmap* drawn = nullptr;
    int32_t collecting = 0;  // the asynchronous machinery refreshes the group's union itself
    // Asynchronous runs: run_now drives the object (and the group chained before it) to
    // its end inside the command; a group member hands its object back in out_node; the
    // last member of a group without "async" gets the chain in chain_first..chain_last.
    int32_t run_now = 0;
    AsyncDrawObject* out_node = nullptr;
    AsyncDrawObject* chain_first = nullptr;
    AsyncDrawObject* chain_last = nullptr;
};
