// The drawing primitives of the renderers: the speed rule, the standard draw of a
// rectangle of the new picture at its own place, the end of every step (presentation),
// and freeing the pictures a request owns.
//
// Direct mode: a rectangle goes to the request's dest (null: the current display
// output) through blit_bitmap, clipped to the picture and to display_width x
// display_height. Layer mode (realtime) belongs to the layer transitions.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fx/fx_request.h"

// The speed rule: SLOWSPEED gives size / slow, FASTSPEED size / fast, NORMALSPEED
// size / normal; any other speed is the step itself. No clamping.
int32_t fx_speed_step(int32_t speed, int32_t size, int32_t slow, int32_t fast, int32_t normal);
// The usual step count: 1 when distance < 1, else ceil(distance / step) + 1.
int32_t fx_count_steps(int32_t distance, int32_t step);
// ceil(a / b) for a >= 0 and b > 0.
int32_t fx_ceil_div(int32_t a, int32_t b);

// Draws the rectangle (sx, sy, w, h) of the new picture at (x + sx, y + sy).
void fx_draw_rect(FxRequest* request, int32_t sx, int32_t sy, int32_t w, int32_t h);
// The presentation rule at the end of a step, then step + 1.
void fx_end_step(FxRequest* request);
// The step prologue: nothing to do outside layer mode yet.
inline void fx_begin_step(FxRequest*) {}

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
