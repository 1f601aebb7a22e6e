// The device contract: sound output and input devices are driver tables of function
// pointers, one per kind of device, chosen when the run starts (display windows have
// their own contract, platform/os_display.h).
//
// A platform may have several drivers for one device (a sound server, a headless one
// for tests, or none); each is a static table registered once. The
// subsystem that uses the device (the audio and event layers) asks for one
// with os_*_select and calls only through the table it got, so no code above the
// platform names a window system or sound server.
//
// Ownership: a registered table is not copied and must stay valid until the program
// ends (a static const aggregate). The registry holds up to OS_MAX_DRIVERS tables per
// kind; names are compared ignoring ASCII case.
//
// Threads: register and select on the main thread during start-up, before any device
// is opened. An input driver is called on the main thread only (it owns the
// window system). An audio driver is called on the main thread too, except for the fill
// callback handed to open, which runs on the driver's own sound thread and must not
// touch the VM (it reads what the main thread prepared, under the caller's lock).
//
// Every operation returns 0 or an ERR_ code of base/error_codes.h unless it says
// otherwise; a driver may leave an operation it cannot do null, and the caller treats
// null as "not supported".
#pragma once

#include <stddef.h>
#include <stdint.h>

enum { OS_MAX_DRIVERS = 16 };

struct OsDisplay;  // a display window (platform/os_display.h)

// ---- Audio ----------------------------------------------------------------------------

struct OsAudioDevice;  // an open output owned by the driver that opened it

// Fills `frames` frames of interleaved signed 16-bit samples (channels per frame as
// opened); runs on the driver's sound thread.
typedef void (*OsAudioFill)(void* user, int16_t* samples, size_t frames);

struct OsAudioSpec {
    int32_t frequency;  // frames per second
    int32_t channels;   // 1 or 2
    int32_t frames;     // frames per fill call the caller would like (the driver may differ)
    OsAudioFill fill;
    void* user;
};

struct OsAudioDriver {
    const char* name;
    int (*available)(void);
    int (*init)(void);
    void (*quit)(void);
    // Opens the default output paused; `obtained` (optional) receives what the driver
    // chose. Null when no output can be opened.
    OsAudioDevice* (*open)(const OsAudioSpec* wanted, OsAudioSpec* obtained);
    void (*close)(OsAudioDevice* device);  // no fill call runs once this returns
    // 1 pauses (no more fill calls after it returns), 0 resumes.
    void (*pause)(OsAudioDevice* device, int paused);
};

// ---- Input ----------------------------------------------------------------------------

// Event kinds and the fields of OsDeviceInputEvent each one fills.
enum {
    OS_INPUT_NONE = 0,
    OS_INPUT_KEY_DOWN,      // key: the key code; text: what it typed (UTF-8)
    OS_INPUT_KEY_UP,        // key
    OS_INPUT_MOUSE_MOVE,    // x, y in the window's drawing area
    OS_INPUT_BUTTON_DOWN,   // button: 1 left, 2 right, 3 middle; x, y
    OS_INPUT_BUTTON_UP,     // button; x, y
    OS_INPUT_WHEEL,         // y: steps, positive away from the user
    OS_INPUT_WINDOW_CLOSE,  // window
    OS_INPUT_WINDOW_SIZE,   // x, y: the new size of the drawing area
    OS_INPUT_QUIT
};

struct OsDeviceInputEvent {
    int32_t kind;      // OS_INPUT_
    OsDisplay* window;  // null when the event belongs to no window
    int32_t key, button, x, y;
    uint32_t modifiers;  // the driver's modifier bits at the time of the event
    char text[32];
};

struct OsInputDriver {
    const char* name;
    int (*available)(void);
    int (*init)(void);
    void (*quit)(void);
    // 1 and the next waiting event, 0 when none waits (never blocks; os_gui_wait waits).
    int (*poll)(OsDeviceInputEvent* out);
    // The pointer's position in the window's drawing area; 1, or 0 when unknown.
    int (*mouse_position)(OsDisplay* window, int32_t* x, int32_t* y);
};

// ---- Registry (platform/linux/os_devices.cpp) ------------------------------------------

// 1 when the table was added, 0 when it is null, has no name, a table of that name is
// registered already, or the registry is full.
int os_audio_register(const OsAudioDriver* driver);
int os_input_register(const OsInputDriver* driver);

// With a name: the driver of that name when it is registered and available. Without
// (null or ""): the first available one in registration order. Null when there is none.
const OsAudioDriver* os_audio_select(const char* name);
const OsInputDriver* os_input_select(const char* name);

// Registers the platform's own audio drivers ("sdl": SDL2's audio device, whose
// SDL_AUDIODRIVER choice includes "dummy" and "disk"); later calls do nothing. When
// SDL_AUDIODRIVER is not set and no real output can be opened, the "sdl" driver falls
// back to SDL's dummy output, so headless runs play in real time without sound.
void os_audio_register_builtin(void);
