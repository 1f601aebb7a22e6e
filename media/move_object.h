// Moving objects: a brush, anim, text object, layer or sprite travels from one point to
// another on the current display, one step per display frame, with an optional motion
// effect and, for anims and sprites, frame animation on the way. Synchronous moves
// return when the object has arrived; asynchronous ones are asynchronous drawing objects
// (display/async_draw.h) that AsyncDrawFrame steps.
//
// Sprites are repositioned through their overlay entries; with layers on the object is
// (or becomes) a layer that is moved; otherwise the object is drawn into the display's
// back buffer over a saved copy of it, so that nothing is left behind on its way.
// The moved object stays locked (ERR_LOCKEDOBJ for changes) until the move ends.
//
// Script thread only.
#pragma once

#include <cstdint>

#include "core/object_id.h"

struct Bitmap;
struct Layer;
struct VMState;

// Motion effects.
enum : int32_t {
    MOVEFX_NONE = 0, MOVEFX_BOUNCE = 1, MOVEFX_SMOOTHOUT = 2, MOVEFX_DAMPED = 3, MOVEFX_SINE = 4,
    MOVEFX_BIGSINE = 5, MOVEFX_LOWERCURVE = 6, MOVEFX_UPPERCURVE = 7,
};

struct MoveRequest {
    int32_t kind = 0;  // OBJTYPE_BRUSH, _ANIM, _TEXTOBJECT, _LAYER or _SPRITE
    ObjectId id{};     // the object; for layers the number is the 1-based position
    int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    int32_t speed = -1, anim_speed = -1, fx = 0;
    int async = 0;
};

// 0 when a synchronous move is over, 1 when an asynchronous move pushed its handle, or
// an error code (nothing is left locked or allocated then).
int move_object(VMState* vm, const MoveRequest& request);

// The positions a move takes along its path, from the first step to the end; for tests
// and tools that check paths without a display. At most `max` positions are written;
// the count of all is returned, or -ERR_WRONGUSAGE for a bad speed.
int move_path_positions(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t speed, int32_t fx, int32_t* xs,
                        int32_t* ys, int max);

// A move the transition driver owns: it fills the record itself (zero-filled, then the
// fields below), move_run prepares the move and stores the step and end functions, and
// the driver steps the move once per frame and ends it through them. The picture is
// given by its planes and drawn over a saved copy of the destination, so that nothing is
// left behind on its way; the start and end may be special positions (LEFTOUT ...),
// resolved against dest_width x dest_height. With a layer instead of the planes the
// layer itself is moved (layer_move at each step, width x height its bounds).
constexpr int32_t MOVE_KIND_PICTURE = 7;

struct MoveState {
    VMState* vm;
    int32_t kind;    // MOVE_KIND_PICTURE
    int32_t driven;  // 1: the driver owns the record (never freed by the engine)
    Bitmap* image;   // the picture: true colour, or null with a palette image
    Bitmap* mask;
    Bitmap* alpha;
    Bitmap* palette_image;
    const uint32_t* palette;
    int32_t transparency;  // the palette image's transparent pen, -1 none
    Layer* layer;          // a layer moved instead of the picture; the driver may change it between steps
    int32_t width, height;
    int32_t x, y, end_x, end_y;
    int32_t fx;     // MOVEFX_
    int32_t speed;  // pixels per step, or NORMALSPEED -1, FASTSPEED -2, SLOWSPEED -3
    // Where the steps draw: a bitmap (null: the current display output) of this size,
    // with these BLIT_ flags.
    Bitmap* dest;
    int32_t dest_width, dest_height;
    uint32_t blit_flags;
    // Stored by move_run: one step (*done set to 1 on the step that reaches the end) and
    // the end, which frees what the engine holds (final: the run ended normally).
    int (*step)(MoveState* record, int32_t* done);
    int (*end)(MoveState* record, int final);
    void* engine;
};

// Prepares a driver-owned move and draws it at its start: 0 or an error code
// (ERR_WRONGUSAGE for a record that is not driver-owned or a speed not above 0, with
// nothing left allocated then).
int move_run(MoveState* record);
