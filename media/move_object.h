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
