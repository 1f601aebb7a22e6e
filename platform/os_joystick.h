// Game controllers, polled on demand (no events): the number of joysticks and one value
// of one joystick. The platform's input system is opened and the joysticks enumerated on
// the first call; controllers attached later are not seen.
//
// Threads: script thread only.
#pragma once

#include <cstdint>

// Query kinds of os_joy_read.
enum : int32_t {
    OS_JOY_BUTTONS = 0,  // bit n-1 set while button n is down, first 32 buttons
    OS_JOY_DIRECTION = 1,
    OS_JOY_AXIS_X = 2,  // axes: -1000 to 1000
    OS_JOY_AXIS_Y = 3,
    OS_JOY_AXIS_Z = 4,
    OS_JOY_HAT = 5,  // hundredths of a degree clockwise from up, -1 centred
};

// Directions: up, up-right, right, down-right, down, down-left, left, up-left, none.
enum : int32_t { OS_JOY_UP = 0, OS_JOY_NODIR = 8 };
// A dead zone of this much on each side of the centre (axes from -1000 to 1000).
constexpr int32_t OS_JOY_DEAD_ZONE = 500;

// 0 and the count, or an initialisation error (ERR_JOYSTICK).
int os_joy_count(int32_t* out_count);
// 0 and the value, ERR_NOJOYATPORT for an index beyond the joysticks, or an
// initialisation error. The selector: 1 reads the second stick (kinds 1 to 4), the hat
// number 0 to 3 for kind 5 (any other hat reads -1).
int os_joy_read(int32_t index, int32_t kind, int32_t selector, int32_t* out_value);
// Closes every joystick (shut-down); the next call enumerates again.
void os_joy_free_all(void);

// The direction of a stick position (axes from -1000 to 1000).
int32_t os_joy_direction(int32_t x, int32_t y);
// An axis of the window system (-32768 to 32767) on the scale from -1000 to 1000.
int32_t os_joy_scale_axis(int32_t value);
// A hat position of the window system (its up/right/down/left bits) in hundredths of a
// degree clockwise from up, -1 when centred.
int32_t os_joy_hat_angle(uint32_t bits);
