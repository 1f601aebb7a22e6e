// Creating, opening and closing displays: CreateDisplay builds a closed record with its
// picture and back buffer; display_open turns the display's mode into a window;
// display_close takes the window away again (the record and its picture stay). At
// start-up display_open_first opens every declared display that is not hidden.
//
// Window snapshots: when the environment variable GX_DISPLAY_SNAPSHOT_DIR names a
// folder, every display window writes what it shows, just before it closes, to
// <folder>/display<N>.ppm (binary PPM, N the display's number, 0 for a display created
// with Nil), and to <folder>/display<N>.presents the line "presents P flips F": how
// often the window was presented, and how many of those a Flip asked for. Tests read
// the pixels back this way until the graphics library's snapshot command exists;
// nothing else depends on it.
//
// Threads: script thread only.
#pragma once

#include <cstdint>

#include "core/object_id.h"

struct Display;
struct VMState;

// Close options of display_close.
enum : uint32_t {
    DISPLAY_CLOSE_SOFTWARE_BRUSHES = 0x1,  // hardware brushes become software brushes
    DISPLAY_CLOSE_KEEP_MODE = 0x2,         // do not restore the screen mode
    DISPLAY_CLOSE_FREE_BACKFILL = 0x4,     // free the backfill objects
    DISPLAY_CLOSE_MENU_SNAPSHOT = 0x20,    // keep the menu item states for a reopen
};

// Open options of display_open.
enum : uint32_t {
    DISPLAY_OPEN_FIRST = 0x1,     // the first display opened at start-up
    DISPLAY_OPEN_EXPLICIT = 0x40, // the mode was asked for explicitly
};

// A monitor's rectangle on the desktop.
struct DisplayMonitor {
    int32_t x, y, width, height;
};
// The monitor at a 0-based index: 0, or ERR_GETMONITORINFO when there is none.
int display_monitor(int32_t index, DisplayMonitor* out);
int32_t display_monitor_count();

// What CreateDisplay makes: the number (unless nil: the display gets a pointer
// identifier), a record with the options read in (null: a record with the defaults), the
// named picture. While the declared resources of an applet are being
// created (declared), the display is set up as start-up wants it.
struct DisplaySpec {
    int32_t number = 0;
    bool nil = true;
    bool declared = false;
    Display* record = nullptr;          // from display_new_record; display_create takes it
    bool mode_given = false;            // "scalemode" was given
    bool picture_named = false;         // "bgpic": a picture no other display shows
    ObjectId picture{};
};
// The core of CreateDisplay: a display of that number goes first. The spec's record is
// taken whether or not this succeeds. 0 or an error code
// (nothing is left behind then), *id the new display's identifier.
int display_create(VMState* vm, const DisplaySpec& spec, ObjectId* id);

// A display made from plain values, as the system makes its own (the backfill): the
// DFLAG_ switches turned on, the vertical position (DISPLAY_CENTER: centred), the
// 0-based monitor, the picture it shows (none: its own, 640 x 480) and whether it is
// the backfill behind another display (hidden from the task bar, never given a
// backfill of its own, not opened at start-up). Anything else is as an empty options
// table leaves it. 0 or an error code (nothing is left behind then).
struct SystemDisplaySpec {
    int32_t number = 0;
    bool nil = true;
    uint32_t flags = 0;
    int32_t y = -100000;  // DISPLAY_CENTER
    int32_t monitor = 0;
    ObjectId picture{};
    bool backfill = false;
};
int display_create_system(VMState* vm, const SystemDisplaySpec& spec, ObjectId* id);

// Opens a closed display (state 1 afterwards). 0 or an error code; a failure leaves
// the display closed.
int display_open(VMState* vm, Display* display, uint32_t options);
// Closes the window of an open display (state 0 afterwards) and, for a display that
// remembers its position, saves its placement in the preferences.
void display_close(Display* display, uint32_t options);

// Opens the declared displays at start-up: every closed display that is not hidden, in
// list order; the first active one (else display 1) becomes current. 0 or an error.
int display_open_first(VMState* vm);

// The display becomes the current display (activating its window unless no_activate).
void display_select(Display* display, bool no_activate);

// Shows the whole display in its window (options: DREFRESH_ bits of
// display/display_attrs.h, which defines it).
void display_refresh(Display* display, uint32_t options = 0);

// Rebuilds the back buffer from the display's picture at the picture's size; the output
// target becomes the new buffer. 0 or ERR_BITMAP (the old buffer stays then).
int display_make_back_buffer(Display* display);
// The palette of the picture the display shows changed (old_palette: its 256 entries
// before): every back-buffer pixel that still shows its pen's old colour gets the new
// one; what was drawn over the picture keeps its colours. Nothing for a picture
// without pens.
void display_recolour_back_buffer(Display* display, const uint32_t* old_palette);
// Fills the default drag and size regions where none were given and clips both lists
// to the size; display_send_regions hands them to an open window.
void display_default_regions(Display* display);
void display_send_regions(Display* display);

// Limits of a remembered placement (display_parse_placement of display/display_args.h).
constexpr int32_t DISPLAY_PLACEMENT_MAX_SIZE = 16384;
constexpr int32_t DISPLAY_PLACEMENT_MAX_POSITION = 1000000;
constexpr int32_t DISPLAY_PLACEMENT_MAX_TEXT = 4096;
struct DisplayPlacement {
    int32_t x, y, width, height;
    int32_t scale_width, scale_height;
    double scale_factor;
    int32_t osdata;  // stack index of the "osdata" string, 0: none
};

// What a display that remembers its position saves when its window closes.
struct PlacementPrefs {
    int32_t number;
    int active;  // 0 for a full screen: nothing else is saved then
    int32_t x, y, width, height;
    double scale_factor;
    int32_t scale_width, scale_height;
    int auto_scale, layer_scale, sizeable;
    const char* osdata;
};
