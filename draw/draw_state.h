// The draw library's style record (one global DrawState consulted by the shape commands,
// the vectorgraphics library, the blitter and the layer code), the transient record of
// one shape to draw (DrawObject) and the library's work storage: six point buffers and
// the angle tables of the shape generators.
//
// In every colour here the top byte is a transparency level (0 opaque, 255 invisible).
//
// Threads: script thread only.
#pragma once

#include <cstdint>

#include "core/object_id.h"
#include "graphics/gradient.h"
#include "pictures/bgpic.h"

// FILLNONE .. FILLTEXTURE come from pictures/bgpic.h.
enum : int32_t { FORM_NORMAL = 1, FORM_ANTIALIAS = 16, FORM_SHADOW = 32, FORM_BORDER = 64 };

struct DrawState {
    int32_t fill_style;
    int32_t form_style;
    int32_t draw_pen;
    GradientSpec gradient;
    ObjectId texture_brush;
    int32_t border_size;
    uint32_t border_color;
    int32_t border_pen;
    int32_t shadow_size;
    int32_t shadow_dir;
    uint32_t shadow_color;
    int32_t shadow_pen;
    int32_t line_width;
    int32_t texture_x, texture_y;
};

struct TransformSpec;
struct DrawAttrs;
struct Layer;

// A point of the shape generators: 16.16 fixed point held in doubles.
struct DrawPoint {
    double x, y;
};

// One shape to render, built zero-filled on the caller's stack.
struct DrawObject {
    int32_t kind;  // BOX 14, CIRCLE 15, ELLIPSE 16, LINE 17, POLYGON 27, ARC 31
    int32_t line_based;
    int32_t x, y;
    int32_t image_x, image_y;
    int32_t shape_dx, shape_dy;
    int32_t line_params[4];
    int32_t width, height;
    int32_t shape_width, shape_height;
    int32_t image_width, image_height;
    int32_t rx, ry;
    int32_t start_angle, end_angle;
    int32_t corners[4];
    DrawPoint* points;  // polygon and line vertices in pixels
    int32_t point_count;
    int32_t line_extra[2];
    int32_t fill_style;
    int32_t color_alpha;
    int32_t border_on, border_alpha, border_size;
    int32_t shadow_on, shadow_alpha, shadow_size, shadow_dir;
    int32_t keep_transparency;
    uint32_t color, border_color, shadow_color;
    int32_t antialias;
    int32_t clockwise;
    int32_t palette_mode;
    int32_t anchor_pass;
    DrawState* style;
    TransformSpec* transform;
    DrawAttrs* attrs;
    Layer* layer;
    void* refresh_area;
    uint64_t insert_at;
};

enum : int32_t { DRAW_POINT_BUFFER_POINTS = 1001, DRAW_POINT_BUFFERS = 6, DRAW_ANGLE_ENTRIES = 364 };

// The global record (reset by draw_init).
DrawState* draw_state_get();
void draw_state_reset(DrawState* state);
void draw_state_clamp(DrawState* state);

// Frees the point buffers of an earlier run (they, and the angle tables, are made on first
// use): 0.
int draw_init_storage();
void draw_free();
// Buffer i (0..5) of DRAW_POINT_BUFFER_POINTS points, zeroed when first made; null when
// memory ran out.
DrawPoint* draw_point_buffer(int i);
// Entry i (0..363) holds sin and cos of (360 - i) degrees for i up to 360, then 450,
// 540 and 630 degrees.
const double* draw_sine_table();
const double* draw_cosine_table();
