// Changing an existing display: applying an option table to it (SetDisplayAttributes,
// DisplayBGPic), size changes, bringing the open window in line with a changed record,
// and refreshing the whole display.
//
// display_set_attributes reads the table into a working record, never into the live
// one, and then moves only option and geometry fields into the display (see
// display_copy_attributes): the window, the back buffers, the hook list, the handler
// slots, the output target, the user tags and the placement text stay the display's own
// throughout, so nothing that other code holds on to is swapped underneath it.
//
// Threads: script thread only; display_attributes_busy may be read from the window
// event routing on the same thread.
#pragma once

#include <cstdint>

struct BGPic;
struct Display;
struct VMState;

// Options of display_change_size.
enum : uint32_t {
    DSIZE_WINDOW = 0x1,     // a new window size; the scale mode decides how the picture follows
    DSIZE_NO_WINDOW = 0x2,  // do not resize the window and do not present
    DSIZE_NO_HOOKS = 0x4,   // do not tell the hooks
    DSIZE_CURRENT = 0x8,    // rebuilt bitmaps become the picture's current set
    DSIZE_FACTOR = 0x20,    // width and height are logical; the window gets them times the scale factor
    DSIZE_PIXELS = 0x40,    // width and height are window pixels
};

// Options of display_refresh.
enum : uint32_t {
    DREFRESH_NO_VIDEO = 2,
    DREFRESH_FORCE_VIDEO = 4,
    DREFRESH_SKIP_CLIP = 32,
    DREFRESH_SKIP_HOOKS = 64,
    DREFRESH_FORCE = 128,
};

// Applies the option table at stack index table to the display. With no_refresh the
// window is not refreshed afterwards. 0 or an error code; an error leaves the display
// with the values already moved into it.
int display_set_attributes(VMState* vm, int table, Display* display, int no_refresh);
// What display_apply_attributes reads its options from: read fills the working record
// (a copy of the display at its picture's size), the keys seen and the picture named
// (left nullptr when none); 0 or an error code. It runs once per pass: a pass that turns
// a scale mode off resizes the display and reads again.
struct DisplayOptionsSeen;
struct DisplayAttributeReader {
    int (*read)(const void* context, Display* display, Display* work, DisplayOptionsSeen* seen, BGPic** picture);
    const void* context;
};
// display_set_attributes over any reader.
int display_apply_attributes(VMState* vm, Display* display, const DisplayAttributeReader& reader, int no_refresh);
// Whether the picture was made by a fill, and the fill fields of its options.
int display_picture_made_by_fill(const BGPic* picture);
void display_take_picture_fill(Display* to, const BGPic* picture);
// 1 while display_set_attributes runs (window messages it causes are not user actions).
int display_attributes_busy();

// Copies the option and geometry fields (position, size, flags, title, regions, fill,
// scale fields, declaration, orientation, monitor) from one record to another; nothing
// the record owns or shares (window, buffers, picture, hooks, handlers, user tags,
// placement text, identifier, state) is touched.
void display_copy_attributes(Display* to, const Display* from);

// Changes the display's size (x and y as an opening window resolves them; 100000 keeps
// the current value). 0 or an error code (ERR_DISPLAYSIZE for a size no window can have).
int display_change_size(VMState* vm, Display* display, int32_t x, int32_t y, int32_t width, int32_t height,
                        int smooth, uint32_t options);

// Brings an open window in line with the record after its fields changed (old holds the
// fields as they were): reopened when a window style changed, else moved, resized and
// retitled in place. 0 or an error code.
int display_switch_mode(VMState* vm, Display* display, const Display* old, bool picture_changed, int no_refresh);

// With the scale factor on, multiplies each position by it (truncating), except 0 or
// less, 100000 (keep) and 200000 (not given).
void display_scale_position(const Display* display, int32_t* x, int32_t* y);

// Resolves a position like an opening window: the monitor's origin plus the coordinate
// resolved against the outer size. ERR_GETMONITORINFO when the monitor is missing.
int display_resolve_position(Display* display, int32_t* x, int32_t* y);
