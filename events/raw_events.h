// The raw-event list: the hand-over point between every thread that observes input
// (window events, adapter plugins, plugins posting input, the quit request) and the
// script thread, which turns raw events into event records.
//
// Invariants kept here:
// - nodes are kept in posting order; a new node goes at the tail (a tail pointer keeps
//   appending constant-time, so a burst of posts costs linear time);
// - only the newest resize of a display is live: posting a resize voids (type 0) every
//   older resize of the same display, the voided nodes stay in place;
// - a node owns its data block from the moment it is posted until it is freed or the
//   data is taken by a fetch.
//
// Threads: post_raw_event and raw_events_forget_display may be called from any thread;
// everything else runs on the script thread. One plain lock guards the list, every node
// and the enabled flag; the script thread holds it for a whole pass (raw_events_lock).
#pragma once

#include <cstdint>

#include "platform/os.h"

struct Display;
struct VMState;

// Built-in raw types (the ids of plugin event types start at RAWEV_FIRST_PLUGIN).
enum : uint32_t {
    RAWEV_VOID = 0,
    RAWEV_LEFT_BUTTON = 1,
    RAWEV_RIGHT_BUTTON = 2,
    RAWEV_KEY = 3,
    RAWEV_MOVED = 4,
    RAWEV_RESIZED = 5,
    RAWEV_INACTIVE = 6,
    RAWEV_CLOSE = 7,
    RAWEV_ACTIVE = 8,
    RAWEV_HIDDEN = 9,
    RAWEV_SHOWN = 10,
    RAWEV_WHEEL_UP = 11,
    RAWEV_WHEEL_DOWN = 12,
    RAWEV_MODE_SWITCH = 13,
    RAWEV_DROP = 14,
    RAWEV_CLIPBOARD = 15,
    RAWEV_MIDDLE_BUTTON = 16,
    RAWEV_ORIENTATION = 17,
    RAWEV_KEYBOARD_SHOWN = 18,
    RAWEV_KEYBOARD_HIDDEN = 19,
    RAWEV_HOTKEY = 20,
    RAWEV_TRAY_ICON = 21,
    RAWEV_TOUCH = 22,
    RAWEV_QUIT = 23,
    RAWEV_CALL = 24,  // data: RawCallBlock, run on the script thread while collecting
    RAWEV_APP_MESSAGE = 25,
    RAWEV_MENU = 26,
    RAWEV_DOCK_CLICK = 27,
    RAWEV_CHAR = 28,
    RAWEV_RAW_KEY = 29,
    RAWEV_ACCELEROMETER = 30,
    RAWEV_GYROSCOPE = 31,
    RAWEV_BARS_SHOWN = 32,
    RAWEV_BARS_HIDDEN = 33,
    RAWEV_FIRST_PLUGIN = 34,
};

// Qualifier bits of key events (bit 31 marks the word as qualifiers).
enum : uint32_t {
    QUAL_VALID = 0x80000000u,
    QUAL_LSHIFT = 0x10000,
    QUAL_RSHIFT = 0x20000,
    QUAL_LALT = 0x40000,
    QUAL_RALT = 0x80000,
    QUAL_LCOMMAND = 0x100000,
    QUAL_RCOMMAND = 0x200000,
    QUAL_LCONTROL = 0x400000,
    QUAL_RCONTROL = 0x800000,
};

// Data of a RAWEV_CALL node: the function runs on the script thread with the user value.
struct RawCallBlock {
    int (*function)(VMState* vm, void* user);
    void* user;
};

struct RawEvent {
    RawEvent* next;
    uint32_t type;
    uint32_t a, b, c;
    TimeValue time;    // platform clock at posting, for expiry
    double seconds;    // seconds clock at posting, the event's timestamp
    Display* display;  // null when none or when the display was closed
    void* data;        // owned block (sys_alloc) or a plugin event type's block
};

// What fetch_raw_event copies out of a node.
struct FetchedRawEvent {
    Display* display;
    uint32_t type;
    void* data;
    double seconds;
    int32_t x, y;
    int32_t pressed;
    uint32_t qualifiers;
    uint32_t key;
};

constexpr int32_t RAW_EVENT_TIMEOUT_DEFAULT = 60000;  // milliseconds; -1: never expire

// The clocks posting and expiry read; tests install their own.
struct RawEventClock {
    void (*get_time)(TimeValue* out);
    double (*get_seconds)(int wall);
};
// Null restores the platform clocks.
void raw_events_set_clock(const RawEventClock* clock);

// Releases an event's data block. Types below RAWEV_FIRST_PLUGIN are sys_free'd; the
// data of plugin types goes back to the plugin (event_type_data_free).
void free_event_data(VMState* vm, uint32_t type, void* data);

// Creates the lock and enables posting: 0 or ERR_SEMAPHORE.
int raw_events_init();
// 1 posted (the node owns data), 0 not posted, -1 out of memory (the caller keeps data).
int post_raw_event(Display* display, uint32_t type, uint32_t a, uint32_t b, uint32_t c, void* data);

// The lock around a script-thread pass (no-ops before init).
void raw_events_lock();
void raw_events_unlock();

// Caller holds the lock. n + 1 when the n-th node (from the head) exists, else 0.
int fetch_raw_event(VMState* vm, int n, FetchedRawEvent* out, bool take_data);
// Frees every node (count -1) or the first count + 1; with lock set it takes the lock.
int flush_raw_events(VMState* vm, int count, bool lock);
// Caller holds the lock. Frees every node whose type keep does not answer true for; the
// kept ones stay in their order.
int flush_raw_events_except(VMState* vm, bool (*keep)(uint32_t type));
// The head node (caller holds the lock), null when the list is empty.
const RawEvent* raw_events_head();

// Clears the display of every node that refers to it (display being unlinked).
void raw_events_forget_display(const Display* display);

void raw_events_set_timeout(int32_t ms);
int32_t raw_events_timeout();
// Frees the expired prefix of the list: 0.
int check_expired_raw_events(VMState* vm);

// At shut-down: frees every node with its data and disables posting.
void raw_events_free(VMState* vm);
