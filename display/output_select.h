// Output selection: where drawing commands draw. By default the output of the current
// display is the display itself (kind OUTPUT_DISPLAY): its shown picture, or its
// drawing buffer while double buffering. The Select commands redirect it into the
// image, mask or alpha channel of a brush, background picture, anim frame or layer, or
// into a background picture's layer stack; EndSelect returns it to the display.
//
// The OutputTarget block inside each Display says where drawing goes; only this module
// and double buffering (display/double_buffer.h) write it. While an object is selected,
// the display's selection record (a BGPic-shaped record made on first use and kept
// with the display) is the current background picture, so that drawing code finds the
// target's size and depth where it finds a picture's.
//
// Drawing code uses three calls:
//   1. output_prepare before it draws (it creates a missing mask or alpha plane on the
//      first drawing into a selected mask or alpha channel, refuses locked objects, and
//      marks the selection modified);
//   2. output_current for the target: bitmap, planes, palette, depth and mode; kind
//      OUTPUT_DISPLAY means "blit to the display" (a BlitRequest without dest);
//   3. output_drawn after it drew a rectangle, so that what lands in the display's
//      drawing buffer is shown by the next Flip, and a layers selection refreshes it.
//
// Threads: script thread only.
#pragma once

#include <cstdint>

#include "core/object_id.h"
#include "graphics/blit_core.h"

struct BGPic;
struct Bitmap;
struct Display;
struct VMState;

// The drawing region a selection saves and resets (text cursor, margins, layers flag).
struct DrawRegionSave {
    int32_t cursor_x = 0, cursor_y = 0;
    int32_t left_margin = 0, right_margin = 0;
    int32_t layers_on = 0;
};

// Saves the drawing region; clears layers-on unless mode is 1 (OUTPUT_BGPIC); the
// cursor goes to 0, 0 and the margins to 0 and width - 1. Restore puts it back.
void display_save_draw_region(Display* display, DrawRegionSave* saved, int32_t mode, int32_t width);
void display_restore_draw_region(Display* display, const DrawRegionSave& saved);

// What a display keeps for selections and double buffering (a member of Display).
struct DisplayTargetState {
    // Selection.
    BGPic* selection_picture = nullptr;  // the BGPic-shaped record of a selected object
    int32_t selected_type = 0;           // OBJTYPE_ of the selection, 0 for none
    ObjectId selected_id{0, nullptr};
    int32_t selected_index = 0;          // frame (anims, anim layers)
    void* selected_record = nullptr;     // the picture, anim or layer record
    int32_t modified = 0;                // output_prepare ran since the selection
    Bitmap** mask_slot = nullptr;        // anim frames and layers: where new planes go
    Bitmap** alpha_slot = nullptr;
    DrawRegionSave saved_region{};
    int32_t region_saved = 0;
    // Double buffering.
    int32_t double_buffered = 0;       // software or hardware double buffering is on
    int32_t double_buffer_option = 0;  // BeginDoubleBuffer's argument
    int32_t hw_capable = 0;            // the drawing buffer may take adapter brushes
    int32_t suspended = 0;             // a selection interrupted double buffering
    int32_t suspended_hw = 0;          // the hardware flag saved while suspended
    Bitmap* present_rgb = nullptr;     // presentation buffer (RGB or palette)
    Bitmap* present_palette = nullptr;
    Bitmap* draw_rgb = nullptr;        // drawing buffer (RGB or palette)
    Bitmap* draw_palette = nullptr;
    BGPic* double_buffer_picture = nullptr;  // the BGPic-shaped record of the double buffer
};
// Frees what the state owns (the display's freeing calls it).
void display_targets_free(Display* display);

// Where drawing goes now (output_current).
struct DrawTarget {
    Display* display = nullptr;         // the current display
    OutputTarget* target = nullptr;     // its OutputTarget (for BlitRequest::target)
    int32_t kind = OUTPUT_DISPLAY;      // OUTPUT_
    int32_t hardware = 0;               // the target is an adapter bitmap
    int32_t depth = 32;
    int32_t mode = 0;                   // SELMODE_
    int32_t combo_option = 0;           // of SELMODE_COMBO
    Bitmap* bitmap = nullptr;           // kind 3 (the drawing buffer while double buffering)
    Bitmap* mask = nullptr;             // kind 28; kind 3 in SELMODE_COMBO
    Bitmap* alpha = nullptr;            // kind 30; kind 3 in SELMODE_COMBO
    Bitmap* palette_image = nullptr;    // kind 30 of a palette target
    const uint32_t* palette = nullptr;  // 256 entries of a palette target
    int32_t width = 0, height = 0;      // the target picture's size
    int32_t double_buffered = 0;        // drawing goes to the display's drawing buffer
    int32_t selected_type = 0;          // OBJTYPE_ of the selected object; 0 for none
    BGPic* picture = nullptr;           // the current background picture
};

// 1 with the current output, 0 when no display is current.
int output_current(DrawTarget* out);
// The same of a display the caller looked up (null: 0).
int output_target_of(Display* display, DrawTarget* out);
// Tells the output that a rectangle of the current output was drawn: a selected object
// counts as modified; under double buffering (and in a layers selection) the rectangle
// is added to the display's pending refresh list (display/dirty_rects.h; a full list
// of a double buffer marks itself whole). The blit core reports every blit into
// the output itself; drawing that bypasses it calls this.
void output_drawn(VMState* vm, int32_t x, int32_t y, int32_t width, int32_t height);
// The same on a display the caller looked up (null: nothing).
void output_drawn_on(Display* display, int32_t x, int32_t y, int32_t width, int32_t height);

// ---- selection ----

// Makes the object the output of the current display: type OBJTYPE_BGPIC,
// OBJTYPE_BRUSH, OBJTYPE_ANIM or OBJTYPE_LAYER; kind OUTPUT_BRUSH, OUTPUT_MASK or
// OUTPUT_ALPHA; index the frame (anims, anim layers); mode SELMODE_NORMAL or
// SELMODE_COMBO with its option. Error code.
int output_select(VMState* vm, int32_t type, const ObjectId& id, int32_t kind, int32_t index, int32_t mode,
                  int32_t combo_option);
// Draws into a background picture's layer stack (SelectBGPic's default mode); a null
// picture means the display's shown one. Error code.
int output_select_layers(VMState* vm, const ObjectId* id);
// The end of a layers selection of the shown picture: the layers added during it join
// the composition (output_layers.cpp).
void output_reveal_layers(BGPic* picture);
// Runs before every drawing into a selected object. Error code: nothing may be drawn then.
int output_prepare(VMState* vm);
// The same on a display the caller looked up (null: 0).
int output_prepare_on(VMState* vm, Display* display);
// Ends the current selection of the display (nothing when none); with no_refresh a
// layers selection is not shown. Error code of the commit.
int output_end_select(VMState* vm, Display* display, int no_refresh);
// Sets the current display's selection aside while a script callback draws (callback
// brushes): the display's own output stands in for it, and the object stays "selected"
// for the freeing checks. Nothing is set aside without a selection or while double
// buffering. 0 (*token null when nothing was set aside) or ERR_MEM.
int output_suspend(VMState* vm, void** token);
// Ends whatever the callback left selected and puts the set-aside selection back (on a
// display freed meanwhile nothing is put back). A null token does nothing.
void output_resume(VMState* vm, void* token);

// Copies the OutputTarget out (when out is not null) and resets it to kind 21 with
// every other field 0; restore puts a saved block back.
void output_save(Display* display, OutputTarget* out);
void output_restore(Display* display, const OutputTarget& saved);

// The picture drawing on the display goes to: the selection record while an object is
// selected, the picture of a layers selection, the double buffer's record, else the
// shown picture (null for no display).
BGPic* output_picture_of(const Display* display);
// 1 when something is selected on the display (kind other than 21 outside double
// buffering, or a selection made during double buffering).
int output_is_selected(const Display* display);
// 1 when the object (as image, mask or alpha channel) is the current display's output.
// The brush and picture libraries' freeing and changing commands ("Attempt to modify
// the active brush!") ask the same of every display.
int output_object_selected(int32_t type, const ObjectId& id);
// The same on a display the caller looked up (null: 0).
int output_display_selects(const Display* display, int32_t type, const ObjectId& id);
// 1 when the picture (the brush) is any display's output (as image, mask or alpha channel).
int output_bgpic_selected(const ObjectId& id);
int output_brush_selected(const ObjectId& id);

// Brings a background picture's working and current image sets up to date after its
// base images were drawn into. Error code.
int bgpic_commit_selection(BGPic* picture, Bitmap* image, Bitmap* mask, Bitmap* alpha, Bitmap* palette_image,
                           int take_given);

// ---- what later subsystems provide ----

// The images of a selected anim frame or layer, filled by the anim and layer code.
struct TargetImages {
    Bitmap* bitmap = nullptr;
    Bitmap* mask = nullptr;
    Bitmap* alpha = nullptr;
    Bitmap* palette_image = nullptr;
    uint32_t* palette = nullptr;
    int32_t width = 0, height = 0, depth = 24;
    int32_t hardware = 0;
    void* record = nullptr;     // the anim or layer record
    Bitmap** mask_slot = nullptr;   // where a mask made on first drawing is stored
    Bitmap** alpha_slot = nullptr;  // likewise for the alpha plane
};

// Fills the brush and picture libraries' questions about the selection and the
// graphics engine's view of the output (start-up calls it once).
void output_select_install();

// SetMaskMode: the blit core's mask mode, 0 to 5 (else ERR_WRONGUSAGE).
int output_set_mask_mode(int32_t mode);
// SetAlphaIntensity: the plane primitives' alpha intensity, -1 to 255.
void output_set_alpha_intensity(int32_t level);
// EndSelect: ends the current display's selection (ERR_WRONGUSAGE when nothing is
// selected) and refreshes.
int output_end_current_select(VMState* vm);
