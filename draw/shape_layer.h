// Shape layers drawn again: the description a BOX, CIRCLE, ELLIPSE, LINE, POLYGON or ARC
// layer keeps of the shape it was drawn from (the whole shape job with its draw style),
// the style keys that change it, and the drawing of a changed description in the
// layer's place.
//
// Threads: script thread only.
#pragma once

#include <cstdint>

#include "draw/shape_render.h"

struct Bitmap;
struct DrawAttrs;
struct Layer;
struct LayerDescBuffer;
struct LayerFrameState;
struct LayerScaledImages;
struct TransformSpec;
struct VMState;

// The flat record in a shape layer's frame state (LayerFrameState::desc): the head, then
// point_count vertices.
struct ShapeLayerDesc {
    int32_t kind, x, y, width, height;
    int32_t rx, ry, start, end, clockwise;
    int32_t corners[4];
    int32_t line[4];
    int32_t thickness, arrowhead;
    uint32_t colour;
    double matrix[4];
    double anchor_x, anchor_y;
    DrawState style;
    int32_t outline_width;
    int32_t req_x, req_y;  // the image's top-left when it was drawn (the layer's position)
    int32_t point_count;
};

// Stores the description of the job (drawn into `image`) into the state. 0 or ERR_MEM.
int shape_layer_describe(const ShapeJob& job, const ShapeImage& image, LayerFrameState* state);
// The job a description holds (*req_x, *req_y: where its image stood); false when the
// buffer holds none.
bool shape_layer_desc_job(const uint8_t* desc, uint32_t size, ShapeJob* job, int32_t* req_x, int32_t* req_y);
// A new description buffer of the job. 0 or ERR_MEM.
int shape_layer_desc_write(const ShapeJob& job, int32_t req_x, int32_t req_y, LayerDescBuffer* out);

// Draws the description as a layer of `type` in the place attrs names (the layer redraw
// slot of display/layer_style.h). 0 or an error code.
int shape_layer_draw(VMState* vm, int32_t type, const uint8_t* desc, uint32_t size, int32_t x, int32_t y,
                     const TransformSpec* transform, DrawAttrs* attrs);
// The style keys of a shape layer applied to a copy of its description, or a description
// of another shape kind or of a vector path made from a layer of any kind but a merged or
// video one (the reader slot of display/layer_style.h). 0 or an error code.
int shape_layer_style_read(VMState* vm, int index, const Layer* layer, int32_t type, LayerDescBuffer* out);
// The colour a layer is drawn in, for a shape or path made from it: a shape's or path's
// colour, a text's, else white.
uint32_t shape_layer_colour_of(const Layer* layer);
// The fill and form keys of a style table ("formstyle" .. "texturey", and for a gradient
// fill the gradient's centre, balance, border and colour stops) into the job's draw
// style. 0 or the error of a bad value.
int shape_layer_read_fill(VMState* vm, int index, ShapeJob* job);
// The keys of a shape or vector-path layer's description added to the table on the stack
// top, as the readers read them (the writer slot of display/layer_style.h); nothing for
// a layer without one.
void shape_layer_style_write(VMState* vm, const Layer* layer);
// The fill and form keys of the job's draw style ("formstyle" .. "texturey", the
// gradient's centre, balance, border and colour stops included) added to the table on
// the stack top.
void shape_layer_write_fill(VMState* vm, const ShapeJob& job);
// The shape layer drawn anew from its description at the factors fx, fy, its state's
// tail describing the scaled shape (the shape_scaled slot of display/layer_style.h). 0
// with out->width 0 when it cannot be drawn so; 0 or an error.
int shape_layer_scaled(VMState* vm, const Layer* layer, double fx, double fy, int smooth, LayerFrameState* state,
                       LayerScaledImages* out);
