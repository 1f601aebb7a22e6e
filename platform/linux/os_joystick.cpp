// Game controllers over SDL's game-controller API (for controllers SDL has a mapping
// for) and its joystick API (for every other joystick).
#include "platform/os_joystick.h"

#include <new>
#include <vector>

#include "base/error_codes.h"
#include "platform/linux/os_sdl_api.h"

namespace {

// An entry in the list holds just one open handle: the controller if SDL could open it as such,
// otherwise the plain joystick. The functions below test controller first to choose the API.
struct Joy {
    SDL_Joystick* joystick = nullptr;
    SDL_GameController* controller = nullptr;
};

// Null until joy_init succeeds, so the pointer also serves as the initialised flag.
std::vector<Joy>* g_joys = nullptr;

int joy_init() {
    if (g_joys) return 0;
    if (!sdl_load()) return ERR_JOYSTICK;
    if (sdl().SDL_InitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER) != 0) return ERR_JOYSTICK;
    auto* list = new (std::nothrow) std::vector<Joy>();
    if (!list) {
        // Undoes the initialisation above, so that a later attempt starts from the same state.
        sdl().SDL_QuitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER);
        return ERR_MEM;
    }
    // Devices are listed once. One plugged in later appears only after os_joy_free_all and a new
    // start, and one that fails to open is left out, moving later devices down an index.
    const int count = sdl().SDL_NumJoysticks();
    for (int i = 0; i < count; ++i) {
        Joy j;
        if (sdl().SDL_IsGameController(i)) j.controller = sdl().SDL_GameControllerOpen(i);
        if (!j.controller) j.joystick = sdl().SDL_JoystickOpen(i);
        if (j.controller || j.joystick) list->push_back(j);
    }
    g_joys = list;
    return 0;
}

int16_t axis_of(const Joy& j, int kind, int second) {
    if (j.controller) {
        static const SDL_GameControllerAxis kMain[] = {SDL_CONTROLLER_AXIS_LEFTX, SDL_CONTROLLER_AXIS_LEFTY,
                                                       SDL_CONTROLLER_AXIS_TRIGGERLEFT};
        static const SDL_GameControllerAxis kSecond[] = {SDL_CONTROLLER_AXIS_RIGHTX, SDL_CONTROLLER_AXIS_RIGHTY,
                                                         SDL_CONTROLLER_AXIS_TRIGGERRIGHT};
        return sdl().SDL_GameControllerGetAxis(j.controller, (second ? kSecond : kMain)[kind]);
    }
    // Plain joysticks use axes 0 to 2 for the first stick and 3 to 5 for the second: kind 1 of the
    // second stick is axis 4. An axis that the device lacks reads as centred.
    const int axis = kind + (second ? 3 : 0);
    if (axis >= sdl().SDL_JoystickNumAxes(j.joystick)) return 0;
    return sdl().SDL_JoystickGetAxis(j.joystick, axis);
}

uint32_t buttons_of(const Joy& j) {
    uint32_t mask = 0;
    if (j.controller) {
        // Bit b stands for SDL's button number b, and the mask has room for 32.
        for (int b = 0; b < SDL_CONTROLLER_BUTTON_MAX && b < 32; ++b)
            if (sdl().SDL_GameControllerGetButton(j.controller, static_cast<SDL_GameControllerButton>(b)))
                mask |= 1u << b;
        return mask;
    }
    const int n = sdl().SDL_JoystickNumButtons(j.joystick);
    for (int b = 0; b < n && b < 32; ++b)
        if (sdl().SDL_JoystickGetButton(j.joystick, b)) mask |= 1u << b;
    return mask;
}

int32_t hat_of(const Joy& j, int32_t hat) {
    // SDL lends this joystick from within the controller, so it must not be closed separately.
    SDL_Joystick* s = j.controller ? sdl().SDL_GameControllerGetJoystick(j.controller) : j.joystick;
    if (hat < 0 || hat > 3 || hat >= sdl().SDL_JoystickNumHats(s)) return -1;
    return os_joy_hat_angle(sdl().SDL_JoystickGetHat(s, hat));
}

}  // namespace

int32_t os_joy_scale_axis(int32_t value) {
    // SDL's range is -32768 to 32767. Cutting the lowest value makes the scale symmetrical, from
    // -1000 to 1000; 16384 becomes 500.
    if (value < -32767) value = -32767;
    if (value > 32767) value = 32767;
    return value * 1000 / 32767;
}

// Directions run clockwise from up, with 2 for right, 4 for down and 6 for left. Negative y is up,
// and a value exactly on the dead zone's edge still counts as centred.
int32_t os_joy_direction(int32_t x, int32_t y) {
    const bool up = y < -OS_JOY_DEAD_ZONE, down = y > OS_JOY_DEAD_ZONE;
    if (x > OS_JOY_DEAD_ZONE) return up ? 1 : down ? 3 : 2;
    if (x < -OS_JOY_DEAD_ZONE) return up ? 7 : down ? 5 : 6;
    return up ? OS_JOY_UP : down ? 4 : OS_JOY_NODIR;
}

int32_t os_joy_hat_angle(uint32_t bits) {
    // Indexed by SDL's hat bits: up 1, right 2, down 4, left 8. Angles are hundredths of a degree
    // clockwise from up, so up with right (3) gives 4500. Centred and contradictory combinations
    // give -1.
    static const int32_t kAngles[16] = {
        -1,    0,     9000, 4500,   // none, up, right, up-right
        18000, -1,    13500, -1,    // down, -, down-right, -
        27000, 31500, -1,    -1,    // left, left-up, -, -
        22500, -1,    -1,    -1,    // left-down
    };
    return kAngles[bits & 15];
}

int os_joy_count(int32_t* out) {
    *out = 0;
    if (int rc = joy_init()) return rc;
    *out = static_cast<int32_t>(g_joys->size());
    return 0;
}

int os_joy_read(int32_t index, int32_t kind, int32_t selector, int32_t* out) {
    *out = 0;
    if (int rc = joy_init()) return rc;
    if (index < 0 || static_cast<size_t>(index) >= g_joys->size()) return ERR_NOJOYATPORT;
    const Joy& j = (*g_joys)[static_cast<size_t>(index)];
    // SDL's getters return the state of the last update, so without this step a caller that runs
    // no event loop would read old values.
    if (j.controller)
        sdl().SDL_GameControllerUpdate();
    else
        sdl().SDL_JoystickUpdate();
    // The selector picks the stick for axes and direction, but is the hat number for OS_JOY_HAT
    // and is ignored for buttons.
    const int second = selector == 1;
    switch (kind) {
    case OS_JOY_BUTTONS: *out = static_cast<int32_t>(buttons_of(j)); return 0;
    case OS_JOY_DIRECTION:
        *out = os_joy_direction(os_joy_scale_axis(axis_of(j, 0, second)), os_joy_scale_axis(axis_of(j, 1, second)));
        return 0;
    case OS_JOY_AXIS_X:
    case OS_JOY_AXIS_Y:
    // The subtraction turns the axis kind into 0, 1 or 2, so the three constants must stay
    // consecutive and in this order.
    case OS_JOY_AXIS_Z: *out = os_joy_scale_axis(axis_of(j, kind - OS_JOY_AXIS_X, second)); return 0;
    // A hat that the device lacks is no error: the call succeeds with -1, the same value as a
    // centred hat.
    case OS_JOY_HAT: *out = hat_of(j, selector); return 0;
    default: return ERR_WRONGUSAGE;
    }
}

void os_joy_free_all(void) {
    if (!g_joys) return;
    // Handles are closed before the subsystems that own them shut down. Clearing the pointer lets
    // the next count or read start again with a fresh device list.
    for (const Joy& j : *g_joys) {
        if (j.controller) sdl().SDL_GameControllerClose(j.controller);
        if (j.joystick) sdl().SDL_JoystickClose(j.joystick);
    }
    delete g_joys;
    g_joys = nullptr;
    sdl().SDL_QuitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER);
}
