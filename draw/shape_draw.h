// The draw library's drawing into the current output: shapes rendered by shape_render
// (blitted into the display, a selected brush, mask or alpha channel, or added as a
// layer of the shape's type when layers are on), single pixels and clearing.
//
// Threads: script thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "draw/shape_render.h"

struct Bitmap;
struct DrawAttrs;
struct VMState;

// Renders the part of the job inside the window (output coordinates) into an image.
using ShapeRenderFn = std::function<int(const ShapeJob&, int32_t, int32_t, int32_t, int32_t, ShapeImage*)>;
// Prepares the output, loads the texture of the job's style, renders and blits the image
// (with layers on adds it as a layer of layer_type). 0 or an error code.
int draw_into_output(VMState* vm, ShapeJob& job, int32_t layer_type, const DrawAttrs* attrs,
                     const ShapeRenderFn& render);
// The same; with render_is_shape_render (render is shape_render) a plain box may be drawn
// straight into the output's pixels instead (draw/box_direct.h).
int draw_job_into_output(VMState* vm, ShapeJob& job, int32_t layer_type, const DrawAttrs* attrs,
                         const ShapeRenderFn& render, bool render_is_shape_render);
// Draws the shape; 0 or an error code (ERR_FINDBRUSH for a missing texture brush,
// allocation errors, the output's own refusals).
int shape_draw(VMState* vm, ShapeJob& job, const DrawAttrs* attrs);
// Plot: ERR_LAYERSUPPORT2 with layers on; points outside the output are ignored.
int draw_plot(VMState* vm, int32_t x, int32_t y, uint32_t colour);
// ReadPixel: ERR_PIXELRANGE outside the output, ERR_WRONGUSAGE for unreadable outputs.
int draw_read_pixel(VMState* vm, int32_t x, int32_t y, uint32_t* out);
// Cls: the display gets its picture back (layers removed); selected outputs the colour.
int draw_cls(VMState* vm, uint32_t colour);
// A new brush of the image (an automatic id gets the record's address). 0 or ERR_MEM.
struct ObjectId;
int shape_image_to_brush(const ShapeImage& image, ObjectId* id);
// The image as an RGB bitmap and an alpha plane; false when memory runs out (nothing
// is then left behind).
bool shape_image_bitmaps(const ShapeImage& image, Bitmap** rgb, Bitmap** alpha);
// The texture brush's colours as ARGB words (palette brushes through their palette);
// with pens, the pens of a palette brush as pen words (0x100 plus the pen). 0,
// ERR_FINDBRUSH, ERR_WRONGUSAGE (no pixels) or ERR_MEM.
int shape_texture_pixels(VMState* vm, const ObjectId& id, bool pens, std::vector<uint32_t>* out, int32_t* width,
                         int32_t* height);
// A job rendered in pen words (drawing with pens into a palette output): the transparent
// pen of its image, the lowest pen its drawing does not take (-1: none).
int32_t shape_pen_transparent(const ShapeJob& job);
// The pen-word image as a palette bitmap: covered pixels get their pen, the rest the
// transparent pen. Null when memory runs out.
Bitmap* shape_pen_image(const ShapeImage& image, int32_t transparent_pen);
