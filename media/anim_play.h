// Anim playback: PlayAnim shows the frames of an anim one after the other on the current
// display, synchronously (the command returns when the runs are over; waits keep the
// events flowing) or as an asynchronous drawing object that AsyncDrawFrame steps.
// While a playback exists its anim is locked (in_use > 0).
//
// Script thread only.
#pragma once

#include <cstdint>

#include "core/object_id.h"

struct VMState;

struct AnimPlayRequest {
    ObjectId id{};
    int32_t x = 0, y = 0;
    int32_t speed = 0;  // n > 0: n x 20 ms; -1 60 ms; -3 160 ms; -4 the frames' delays; else none
    int32_t times = 1;  // runs through all frames; 0 or less never ends
    int async = 0;
};

// Synchronous: 0 or an error code. Asynchronous: pushes the object's handle, 1.
int anim_play(VMState* vm, const AnimPlayRequest& request);
// The milliseconds per frame of a speed value (-4 stays -4: each frame's own delay).
int32_t anim_speed_ms(int32_t speed);
// Ends every playback (shut-down).
void anim_play_free_all(VMState* vm);
