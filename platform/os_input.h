// Input from the window system: keys, characters, qualifiers, pointer, buttons, wheel,
// window changes and dropped files, translated into OsInputEvent records that the
// event layer copies into its raw events. platform/linux/os_sdl_input.cpp implements
// it over SDL2; everything here runs on the main thread (which owns SDL), except
// os_gui_wake (platform/os.h), which any thread may call.
//
// Keys come in two passes. The first pass gives the raw key (OS_RAW_KEY): the key as it
// sits on the keyboard, a special key code or an upper-case letter or digit. The second
// pass gives the translated key (OS_RAW_TRANSLATED_KEY): a special key at once, any
// other key as the character it types, which the window system reports in a text event
// right after the key-down; a key-down with no such text (Control held, a dead key)
// gives no translated key. Each typed character also gives OS_RAW_CHARACTER. A
// translated key goes up with the code it went down with.
#pragma once

#include <cstddef>
#include <cstdint>

struct OsDisplay;

// Program key codes of the special keys; letters and digits are their upper-case
// character codes, any other key its Unicode character.
enum : uint32_t {
    OS_KEY_UP = 256, OS_KEY_DOWN, OS_KEY_RIGHT, OS_KEY_LEFT, OS_KEY_HELP,
    OS_KEY_F1 = 261,  // F1 to F10: 261 to 270
    OS_KEY_BACKSPACE = 271, OS_KEY_TAB, OS_KEY_ENTER, OS_KEY_RETURN, OS_KEY_ESC, OS_KEY_SPACE, OS_KEY_DEL,
    OS_KEY_F11 = 278, OS_KEY_F12, OS_KEY_INSERT, OS_KEY_HOME, OS_KEY_END, OS_KEY_PAGEUP, OS_KEY_PAGEDOWN,
    OS_KEY_PRINT = 285, OS_KEY_PAUSE,
    OS_KEY_F13 = 287,  // F13 to F16: 287 to 290
    OS_KEY_NP0 = 291,  // NP0 to NP9: 291 to 300
    OS_KEY_NPMUL = 301, OS_KEY_NPADD, OS_KEY_NPSUB, OS_KEY_NPDEC, OS_KEY_NPDIV,
    OS_KEY_LSHIFT = 306, OS_KEY_RSHIFT, OS_KEY_LALT, OS_KEY_RALT, OS_KEY_LCOMMAND, OS_KEY_RCOMMAND,
    OS_KEY_LCONTROL = 312, OS_KEY_RCONTROL = 313,
    OS_KEY_COUNT = 314,  // key-state arrays are indexed 0 to 313
};

// Qualifier bits: bit 31 always, one bit per modifier key held.
enum : uint32_t {
    OS_QUAL_SET = 0x80000000u,
    OS_QUAL_LSHIFT = 0x10000, OS_QUAL_RSHIFT = 0x20000,
    OS_QUAL_LALT = 0x40000, OS_QUAL_RALT = 0x80000,
    OS_QUAL_LCOMMAND = 0x100000, OS_QUAL_RCOMMAND = 0x200000,
    OS_QUAL_LCONTROL = 0x400000, OS_QUAL_RCONTROL = 0x800000,
};

// Raw types the input translation produces (the event layer's raw-event numbers).
enum : uint32_t {
    OS_RAW_LEFT_BUTTON = 1, OS_RAW_RIGHT_BUTTON = 2, OS_RAW_TRANSLATED_KEY = 3,
    OS_RAW_MOVED = 4, OS_RAW_RESIZED = 5, OS_RAW_INACTIVE = 6, OS_RAW_CLOSE = 7, OS_RAW_ACTIVE = 8,
    OS_RAW_HIDDEN = 9, OS_RAW_SHOWN = 10, OS_RAW_WHEEL_UP = 11, OS_RAW_WHEEL_DOWN = 12,
    OS_RAW_DROP = 14, OS_RAW_MIDDLE_BUTTON = 16, OS_RAW_CHARACTER = 28, OS_RAW_KEY = 29,
};

enum OsInputKind : int32_t {
    OS_INPUT_RAW = 1,     // post `type` with a, b, c (and the drop names) as a raw event
    OS_INPUT_MOTION = 2,  // the pointer moved to x, y: no raw event, the display notes it
};

struct OsInputEvent {
    OsInputKind kind;
    uint32_t type;       // raw type (OS_RAW_); 0 for motion
    OsDisplay* display;  // the display window, null when the window is none of ours
    uint32_t window_id;  // the window system's id of the window (0: none)
    // As the raw event carries them: buttons and drops a = x, b = y, c = 1 pressed /
    // 0 released; keys a = 1 pressed / 0 released, b = qualifiers, c = key code;
    // characters c = the character; window changes nothing.
    int32_t a, b;
    uint32_t c;
    int32_t x, y;           // pointer position in the window (buttons, wheel, motion, drops);
                            // the new outer position (OS_RAW_MOVED)
    int32_t width, height;  // the new client size (OS_RAW_RESIZED)
    char key[32];            // key events: the key text (os_key_text); characters: the UTF-8 character
    // OS_RAW_DROP: the names, each NUL-ended, an empty name ending the list; owned by
    // the translator and valid until its next call. Null otherwise.
    const char* data;
    size_t data_size;  // bytes in data, both kinds of NUL included
};

// The key-name table (front to back): "TAB", "RETURN", "ENTER", "SPACE", "ESC", "UP", ...
// The name of a key code, or null when the table has none. With `translated` set the
// first four names are skipped (a translated TAB, RETURN, ENTER or SPACE has no name).
const char* os_key_name(uint32_t code, int translated);
// The key code of a name (compared without case), 0 when none.
uint32_t os_key_code(const char* name);
// The text a key event shows: its name when it has one; else, for a translated key,
// TAB eight spaces, ENTER and RETURN a line feed, SPACE one space; any other code the
// character itself in UTF-8 (nothing for codes below 32 or above 0x10FFFF). `out` gets
// at most size - 1 bytes and a NUL; the length written.
size_t os_key_text(uint32_t code, int translated, char* out, size_t size);

// Qualifier bits of a modifier state as the window system gives it (SDL_Keymod bits).
// Left Control counts only while right Alt is up (AltGr presses both).
uint32_t os_qualifiers_from_mod(uint32_t mod);
// Qualifier bits of the modifier keys held now.
uint32_t os_key_qualifiers(void);

// The translator's memory between events: the key-down waiting for its text, the
// translated code each held key went down with, the pointer of each window, the names
// of a drop in progress. Make one with os_input_state_new.
struct OsInputState;
OsInputState* os_input_state_new(void);
void os_input_state_free(OsInputState* state);
// Set when Control (without right Alt) and C went down / when ESC went down (raw or
// translated); reading clears the flag.
int os_input_take_ctrl_c(OsInputState* state);
int os_input_take_escape(OsInputState* state);

// The most records one event gives (a text event of many characters).
constexpr int OS_INPUT_MAX_OUT = 34;
// Translates one window-system event (an SDL_Event) into up to `max` records in `out`
// (max should be OS_INPUT_MAX_OUT); the number written. An event that is not input
// gives 0. The event itself is not freed (a drop's name stays the caller's).
int os_input_translate(OsInputState* state, const void* event, OsInputEvent* out, int max);
// Takes every input event waiting in the window system's queue (not blocking), hands
// each record to `sink` and frees what the events own. Window events are left for
// os_display_pump (os_input_translate maps them as well). The number of records handed on.
int os_input_poll(OsInputState* state, void (*sink)(const OsInputEvent* event, void* user), void* user);

// Takes the requests to end the program (the session ends, SIGINT or SIGTERM, the last
// window's close box) that the last pump of the queue (os_display_pump,
// os_input_poll) brought in: the number taken. Not blocking.
int os_input_take_quit(void);

// Installs the SIGINT and SIGTERM handlers (each ends the program through
// os_input_take_quit, unless the program was started with it ignored) and asks for the
// window system's event queue with its wake-up event, so that os_gui_wake reaches a main
// thread blocked in os_gui_wait. The queue starts at once when the window system's
// library is loaded, else when it is (os_input_sdl_started): a run that opens no window
// never loads it. 0 or ERR_SCREEN. Later calls return 0 at once.
int os_input_init(void);
// The window system's library was just started (platform/linux): starts the event
// queue when os_input_init asked for it.
void os_input_sdl_started(void);
// Stops the event queue again (os_gui_wake falls back to waking os_gui_wait alone).
void os_input_quit(void);
// The registered wake-up event's type, 0 before os_input_init.
uint32_t os_input_wake_type(void);
