// The input state of a display: what the input producers (the window system's input
// sink, plugins posting input, display adapters) store and the input commands and the
// event collector read. The raw event that goes with a change only says that something
// happened; the state lives here.
//
// Threads: producers may run on any thread; every write and every read that needs a
// consistent view holds the raw-event lock (events/raw_events.h), which the event layer
// takes around its stores.
#pragma once

#include <cstdint>

#include "platform/os.h"

constexpr int DISPLAY_KEY_STATES = 314;  // key codes 0 to 313

struct DisplayInput {
    uint8_t keys[DISPLAY_KEY_STATES] = {};      // translated keys down
    uint8_t raw_keys[DISPLAY_KEY_STATES] = {};  // raw keys down
    int32_t left_button = 0, right_button = 0, middle_button = 0;
    int32_t pointer_x = 0, pointer_y = 0;  // in window pixels
    int32_t pointer_moved = 0;             // set by motion, cleared after a collection pass
    TimeValue moved_time{};                // when the pointer last moved
    uint32_t qualifiers = 0;               // of the last key event
    // Presses counted since the display was made (wrapping), so a wait sees a press that
    // came and went between two of its looks at the state.
    uint32_t button_presses[3] = {};  // left, right, middle
    uint32_t key_presses[DISPLAY_KEY_STATES] = {};
    uint32_t raw_key_presses[DISPLAY_KEY_STATES] = {};
    int32_t active = 0;
    int32_t close_reported = 0;   // a close request goes to the script's "closewindow" handler
    int32_t accepts_drops = 0;    // an "ondropfile" handler is installed
    int32_t clipboard_viewer = 0; // a "clipboardchange" handler is installed
    int32_t requester_open = 0;   // a requester of the script is open on this display
};
