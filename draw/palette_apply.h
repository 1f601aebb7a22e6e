// Pen and palette operations on whatever object has a palette: a palette object, a
// brush, an anim frame, a sprite frame (its colours and pen only, never its pixels), a
// background picture or the current display. The target's
// palette parts are found by type, the operation runs on them and what shows the
// object is refreshed. A layer of the current picture (named by its position) works on
// its own copy of the palette it was rendered with. Operations that change pixels remap or clip the target's
// palette image; on failure the target is left as it was.
//
// Threads: script thread only.
#pragma once

#include <cstdint>

#include "core/object_id.h"
#include "pictures/palette_request.h"

struct Bitmap;
struct VMState;

// What an options table adds to a request.
struct PalApplyOptions {
    int32_t type = 0;
    ObjectId id{};
    int32_t frame = 1;      // 1-based frame of an anim, sprite or anim layer
    int frame_given = 0;    // anim layers: without a frame, the one they show
    int remap = -1;         // set depth: default 1; set palette: default 0
    int32_t clip_pen = 0;   // set depth without remap: the pen pixels beyond the depth get
    int dither = 1;
    int copy_cycles = 0;
};

// The palette parts of an anim frame as the anim library hands them out (every pointer
// into the frame; size of the anim).
struct PalFrameParts {
    Bitmap** palette_image = nullptr;
    uint32_t** palette = nullptr;
    int32_t* pen = nullptr;
    int32_t* depth = nullptr;
    int32_t width = 0, height = 0;
};

// The anim library, above this one, fills this at start-up.
struct PalObjectHooks {
    // Frame `frame` (1-based) of the anim: ERR_FINDARRAY / ERR_FINDANIM, ERR_WRONGUSAGE
    // for an anim decoded from disk, ERR_ANIMFRAME outside the frames; with change the
    // active-anim test (ERR_MODIFYAANIM) and the lock test run first.
    int (*anim_frame)(const ObjectId& id, int32_t frame, int change, PalFrameParts* out) = nullptr;
};
extern PalObjectHooks g_pal_object_hooks;

// Runs the request with its options already read. *result receives the pen, colour or
// -1 the operation gives. Error code.
int pal_apply_run(VMState* vm, const PalApplyRequest& request, const PalApplyOptions& options, int64_t* result);

// The stack side (draw/palette_args.cpp): reads the request's options table ("type", "id", "frame", "remap", "clippen",
// "dither", "copycycletable"; ERR_TABEXPECTED when it is not a table) and runs it. For
// a layer target "id" is a position or a layer name (ERR_FINDLAYER for an unknown one).
int pal_apply(VMState* vm, const PalApplyRequest& request, int64_t* result);

// Rotates the colours between the pens start and end (either order) count times;
// ERR_WRONGUSAGE for start = end, ERR_PENRANGE for a pen outside the 2^depth entries.
int pal_cycle(uint32_t* entries, int32_t depth, int32_t start, int32_t end, int32_t count);
// Copies count entries of source from start to dest at dest_start (the ranges may
// overlap in one palette). ERR_WRONGUSAGE for a negative count, ERR_PENRANGE outside.
int pal_copy_pens(const uint32_t* source, int32_t source_depth, uint32_t* dest, int32_t dest_depth, int32_t start,
                  int32_t count, int32_t dest_start);
