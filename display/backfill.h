// Backfills: the borderless display that covers the whole monitor behind a display that
// does not cover it (full screen on a larger screen, fake full screen, or a declared
// backfill), showing a colour, a gradient, a tiled texture brush or a picture brush;
// the rendering of picture fills; the black bands around a proportionally scaled
// picture; and the grabbed desktop.
//
// The backfill display, its picture and its brush are ordinary script objects with
// automatic identifiers, but they are made and freed through the display, picture and
// brush engines, never through the script's globals: a script that redefines
// CreateDisplay, CreateBGPic, LoadBrush, CopyBrush, ScaleBrush or FreeDisplay never
// receives these calls. Only the system marks a display as a backfill: no option of
// CreateDisplay does.
//
// Ownership: a display records the identifiers of its backfill objects (Display::
// backfill_window, backfill_picture, backfill_brush) as soon as each exists, so that a
// failure half way leaves nothing that display_free_backfill_objects would miss. The
// backfill display records its owner.
//
// Threads: script thread only.
#pragma once

#include <cstdint>

struct Bitmap;
struct BackfillSpec;
struct Display;
struct FillSpec;
struct ImageSource;
struct VMState;

// Paints a fill into exactly one target: the ARGB image source when given, else the
// palette bitmap when given (colour as pen), else the RGB bitmap, over width x height.
// Style 2 renders the gradient over the whole target; style 3 tiles the texture brush
// from texture x, y (negative offsets wrap), making the fill's private texture copy
// first unless keep_copy (then the copy already in the description is used); any other
// style fills with the colour. 0 or the error of the brush lookup or copy.
int display_render_backfill(VMState* vm, FillSpec* fill, Bitmap* rgb, int32_t width, int32_t height,
                            Bitmap* palette_bitmap, ImageSource* argb, int keep_copy);

// The backfill a display needs when it opens: its declared one, else (fake full screen,
// or full screen on a monitor larger than the display) a black colour backfill. 1 with
// *out filled, 0 when none is needed.
int display_backfill_wanted(const Display* display, BackfillSpec* out);

// Makes the backfill picture (and brush for types 3 and 4) of the spec at the monitor's
// size less the title bar (unless "hidetitlebar"), recording their identifiers in the
// display; *top_offset is where the backfill window starts. 0, ERR_GETMONITORINFO, or the
// error of a maker (the objects made so far stay recorded).
int display_build_backfill_picture(VMState* vm, Display* display, const BackfillSpec& spec, int32_t* top_offset);
// Builds the picture and the backfill display (borderless, fixed, pointer hidden, on the
// owner's monitor, taking the owner's full-screen flags). 0 or an error (what was made
// stays recorded).
int display_create_backfill(VMState* vm, Display* display, const BackfillSpec& spec);
// Opening a display: when it wants a backfill and has none, the backfill is made and
// its window opened first. 0 or an error (then every backfill object is freed again).
int display_open_backfill(VMState* vm, Display* display);
// Frees the backfill display, picture and brush that are recorded, in this order, and
// clears the identifiers; errors of the frees are ignored.
void display_free_backfill_objects(VMState* vm, Display* display);
// Closes the backfill window of a display that is closing (the objects stay).
void display_close_backfill_window(Display* display);

// Grabs the whole monitor of the display into the grabbed desktop bitmap (replacing an
// earlier one). 0, ERR_GETMONITORINFO or ERR_GRABSCREEN (no readable desktop).
int display_grab_desktop(Display* display);
// The grabbed desktop bitmap (null when none); freed at shut-down or by the next grab.
Bitmap* display_grabbed_desktop();
void display_free_grabbed_desktop();

// Fills the bands around a proportionally scaled picture black through the display's
// direct fill (window coordinates); nothing with a display adapter or without bands.
void display_clear_borders(Display* display);
