// Direct box drawing: an axis-aligned box without rounded corners or rotation is drawn
// without the shape renderer's outlines and coverage rasterising.
//
// A box without shadow or border, filled with a plain colour or drawn as a one-pixel
// outline, is written straight into the output's pixels (the display's back buffer,
// which is then shown, the double buffer's drawing buffer, or a selected brush's image).
// Every other such box (shadow, border, gradient, texture, thick outline, and every box
// drawn into a selected mask or alpha channel) has its shadow, border and shape
// rectangles composed into an image of the part the output shows, which goes through the
// blit core like every drawn shape: the pixels are those of the shape renderer's image.
//
// Threads: script thread only.
#pragma once

#include <cstdint>

struct DrawAttrs;
struct DrawTarget;
struct ShapeImage;
struct ShapeJob;
struct VMState;

constexpr int BOX_DIRECT_DECLINED = 0;
constexpr int BOX_DIRECT_DRAWN = 1003;

// BOX_DIRECT_DRAWN when the box was drawn (also when nothing of it was visible),
// BOX_DIRECT_DECLINED when the output or the box needs the image route, else an error.
int draw_box_direct(VMState* vm, const ShapeJob& job, const DrawTarget& out, const DrawAttrs* attrs);

// Whether box_rects_render draws the job exactly as shape_render does: a box without
// rounded corners and rotation, a texture that is loaded, a thick outline that its box
// holds on both sides.
bool box_rects_fit(const ShapeJob& job);
// shape_render for the jobs that box_rects_fit accepts, from rectangles.
int box_rects_render(const ShapeJob& job, int32_t window_x, int32_t window_y, int32_t window_width,
                     int32_t window_height, ShapeImage* out);

// Whether the output and the options let a box be drawn without the shape renderer at
// all: no name and no transparency in the options (they ask for the image route), no
// adapter bitmap, no hardware double buffer, no masked clip region.
bool draw_box_direct_allowed(const DrawTarget& out, const DrawAttrs* attrs);

// How many boxes the direct path drew since the start (tests read it).
uint64_t draw_box_direct_count();
