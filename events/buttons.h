// Buttons of background pictures: rectangles, or layers of the picture, that call script
// functions when the pointer enters or leaves them and when a mouse button is pressed or
// released on them. A picture keeps its buttons in one list, newest first. Hits are tried
// in the hover order: the list from its head (rectangles, and layer buttons without
// z-order), then the layers from the top of the stack down, each with a z-order button;
// so the newest of two overlapping rectangles gets the click. A layer button hits inside
// its layer's current frame (and clip region; with pixelexact only where the layer is
// opaque), follows the layer wherever it moves and goes when the layer is removed; one
// whose layer is hidden is passed over unless it has noautohide.
//
// Invariants kept here:
// - a button's eight callback references and its user data reference are released
//   exactly once, when it is freed (the queued records of the button go with it);
// - at most one button of a picture is pressed by a given mouse button at a time.
//
// Threads: script thread only.
#pragma once

#include <cstdint>

#include "core/object_id.h"

struct BGPic;
struct Display;
struct EventRecord;
struct FetchedRawEvent;
struct Layer;
struct VMState;

enum : int32_t { BUTTON_SIMPLE = 0, BUTTON_LAYER = 1 };

// The callbacks of a button, in the order of their names (kButtonCallbackNames).
enum : int {
    BCB_OVER,
    BCB_OUT,
    BCB_DOWN,
    BCB_UP,
    BCB_RIGHT_DOWN,
    BCB_RIGHT_UP,
    BCB_MID_DOWN,
    BCB_MID_UP,
    BCB_COUNT
};
extern const char* const kButtonCallbackNames[BCB_COUNT];

struct Button {
    Button* next;
    ObjectId id;  // a number, or {0, the button} for an automatic id
    int32_t kind;
    int32_t x1, y1, x2, y2;  // inclusive, picture coordinates
    int32_t enabled;
    int32_t pressed[3];  // left, right, middle
    int32_t hover;
    int32_t callbacks[BCB_COUNT];  // registry references, -1 absent
    int32_t userdata;              // registry reference, -1 none
    // Layer buttons: the picture whose layer has `button` pointing here (the layer is
    // found there: a layer made anew in its place takes the button over), and the
    // switches pixelexact, noautohide and zorder.
    BGPic* picture;
    int32_t pixelexact, noautohide, zorder;
};

// What MakeButton hands over: the references pass to the button (or are released when
// it cannot be made).
struct ButtonSpec {
    int32_t number;  // used unless automatic
    int automatic;
    int32_t kind;                 // BUTTON_SIMPLE or BUTTON_LAYER
    int32_t x, y, width, height;  // x and y as given (special coordinates resolved here)
    Layer* layer;                 // layer buttons: the layer and its switches
    int32_t pixelexact, noautohide, zorder;
    int32_t callbacks[BCB_COUNT];
    int32_t userdata;
};

// The picture button commands work on: the shown picture while the display is double
// buffered, else the current picture when the output is the display or a picture.
// 0 or ERR_BGPICBUTTON.
int button_target(BGPic** out);
// Makes a button (a numbered one replaces the button of that number): 0 or an error
// (ERR_WRONGUSAGE for a rectangle without size or a layer that has a button already);
// *out receives the new button.
int button_make(VMState* vm, BGPic* picture, const ButtonSpec& spec, Button** out);
// 0, ERR_FINDARRAY (automatic id) or ERR_FINDBUTTON (number recorded for the message).
int button_find(BGPic* picture, const ObjectId& id, Button** out);
// Unlinks and frees a button with its references and queued records: 0 or the error of
// button_find when it is not in the list.
int free_button(VMState* vm, BGPic* picture, Button* button);
// Every button of a picture (the picture is being freed).
void buttons_free_all(VMState* vm, BGPic* picture);
// The layer of a layer button is being freed: the button goes with it.
void button_layer_freed(VMState* vm, Layer* layer);
void button_set_enabled(Button* button, int on);
void reset_button_states(BGPic* picture);
// 1 when the window position hits the button on the display.
int button_hit_test(const Display* display, int32_t x, int32_t y, const Button* button);
// DumpButtons' listing through the console output.
void dump_buttons(const BGPic* picture);

// What a button's message tells besides its id and display: the rectangle (x, y, width,
// height; 0, 0, 0, 0 for a layer button) and, for a layer button, the 1-based position of
// its layer in its picture (-1 when the layer is gone) and the layer's name ("" for none).
struct ButtonMessageFields {
    int32_t x, y, width, height;
    int is_layer;
    int32_t layer;
    const char* layer_name;
};
void button_message_fields(const Button* button, ButtonMessageFields* out);
// The pressed states a button record carries (EventRecord::value1): bit 0 left, bit 1
// right, bit 2 middle, as they were when the record was made.
int button_record_pressed(const EventRecord& record, int which);

// A mouse press or release on the display's picture: 1 when it filled a record for a
// button's callback.
int button_press_record(const FetchedRawEvent& raw, EventRecord* record);
// The hover step of a collection pass for a display whose pointer moved: queues
// "OnMouseOver" and "OnMouseOut" records. 0 or ERR_MEM.
int collect_button_hover(VMState* vm, Display* display);
