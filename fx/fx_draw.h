// The drawing primitives of the renderers: the speed rule, the standard draw of a
// rectangle of the new picture at its own place, the end of every step (presentation),
// and freeing the pictures a request owns.
//
// Direct mode: a rectangle goes to the request's dest (null: the current display
// output) through blit_bitmap, clipped to the picture and to display_width x
// display_height. A layer run (fx_layer.h) aims dest at its working picture, with x and
// y at 0, so every renderer draws a layer the same way.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fx/fx_request.h"

struct Bitmap;

// The speed rule: SLOWSPEED gives size / slow, FASTSPEED size / fast, NORMALSPEED
// size / normal; any other speed is the step itself. No clamping.
int32_t fx_speed_step(int32_t speed, int32_t size, int32_t slow, int32_t fast, int32_t normal);
// The value of a speed constant (SLOWSPEED, FASTSPEED, NORMALSPEED), or any other speed
// itself.
int32_t fx_speed_value(int32_t speed, int32_t slow, int32_t fast, int32_t normal);
// The usual step count: 1 when distance < 1, else ceil(distance / step) + 1.
int32_t fx_count_steps(int32_t distance, int32_t step);
// ceil(a / b) for a >= 0 and b > 0.
int32_t fx_ceil_div(int32_t a, int32_t b);
// a + b kept inside 32 bits: positions moved by a step as large as a script may ask.
inline int32_t fx_add_clamped(int32_t a, int64_t b)
{
    const int64_t sum = int64_t(a) + b;
    return int32_t(sum > INT32_MAX ? INT32_MAX : sum < INT32_MIN ? INT32_MIN : sum);
}

// A picture with its planes as the renderers draw it: the new picture or the old one.
struct FxSource {
    Bitmap* image = nullptr;
    Bitmap* mask = nullptr;
    Bitmap* alpha = nullptr;
    Bitmap* palimage = nullptr;
    const uint32_t* palette = nullptr;
    int32_t pen = -1;
};
FxSource fx_new_source(const FxRequest* request);
// Whether the new picture lets the old one show through: a mask, an alpha plane or a
// transparent pen on a palette picture.
inline bool fx_new_transparent(const FxRequest* r)
{
    return r->new_mask || r->new_alpha || (r->new_palimage && r->transparent_pen != -1);
}
// The old picture (width x height, opaque), or an empty source when there is none.
FxSource fx_old_source(const FxRequest* request);
// The source without its mask, alpha plane and transparent pen: drawn whole.
inline FxSource fx_opaque(FxSource s)
{
    s.mask = s.alpha = nullptr;
    s.pen = -1;
    return s;
}

// Draws the rectangle (sx, sy, w, h) of the new picture at (x + sx, y + sy).
void fx_draw_rect(FxRequest* request, int32_t sx, int32_t sy, int32_t w, int32_t h);
// Draws the rectangle (sx, sy, w, h) of a width x height source at (x + dx, y + dy),
// clipped to the source and to the effect rectangle.
void fx_draw_source(FxRequest* request, const FxSource& source, int32_t sx, int32_t sy, int32_t dx, int32_t dy,
                    int32_t w, int32_t h);

// A piece scaled from one picture: the source area (sx, sy, sw, sh) shown as the area
// (dx, dy, dw, dh) of the effect rectangle.
struct FxScaledPiece {
    int32_t sx = 0, sy = 0, sw = 0, sh = 0;
    int32_t dx = 0, dy = 0, dw = 0, dh = 0;
};
// Scales the piece from the source and draws it; empty areas draw nothing. 0 or the
// scaling error.
int fx_draw_scaled(FxRequest* request, const FxSource& source, const FxScaledPiece& piece);
// Copies a width x height picture (true colour, or a palette bitmap through its palette)
// into the top-left corner of a true-colour work picture.
void fx_copy_picture(const FxRequest* request, Bitmap* image, Bitmap* palimage, const uint32_t* palette, Bitmap* work);
// Copies the old look under the effect rectangle into a new opaque picture of its size
// (black outside `from`): 0, or ERR_BITMAP.
int fx_capture_old_picture(FxRequest* request, Bitmap* from);
// The presentation rule at the end of a step (a layer run's working picture reaches the
// window), then step + 1.
void fx_end_step(FxRequest* request);
// The step prologue: nothing to do; the working picture stands for the layer.
inline void fx_begin_step(FxRequest*) {}

// The effects that fold or crush along one axis of `extent` lines keep one progress
// value as their private block. The set-up allocates it, takes the step from the speed
// (extent / 120, / 30, / 60, at least 1) and counts the steps.
int fx_axis_setup(FxRequest* request, int32_t extent);
// The progress of this call (the step's own in seek, the first on step 0), cut to the
// extent; *last is 1 when it reached it. fx_axis_advance moves on by the step.
int32_t fx_axis_progress(FxRequest* request, int32_t extent, int* last);
void fx_axis_advance(FxRequest* request);

// Allocates the renderer's zero-filled private block of `bytes`: 0 or ERR_MEM.
int fx_alloc_priv(FxRequest* request, size_t bytes);
template <class T>
T* fx_priv(FxRequest* request) {
    return static_cast<T*>(request->priv);
}

// Frees what the request owns of the new picture and the old one; clears the fields.
void fx_free_work_buffers(FxRequest* request);

// Copies a rectangle between two 32-bit pictures, clipped against both (negative
// source or destination positions shorten the rectangle).
void fx_blit_clipped(Bitmap* source, int32_t sx, int32_t sy, Bitmap* dest, int32_t dx, int32_t dy, int32_t width,
                     int32_t height);
