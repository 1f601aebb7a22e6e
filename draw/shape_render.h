// Shape rendering: turns one shape of the draw library (box, circle, ellipse, arc,
// polygon, line) with the draw state's fill, outline, anti-aliasing, shadow and border
// into an ARGB image with an alpha plane, ready to be blitted into the output or kept
// by a layer.
//
// Anti-aliased shapes are built as FreeType outlines in the shape's own coordinates
// (origin at the top-left of its box, pixel (i, j) covering [i, i + 1) x [j, j + 1)),
// transformed about the anchor and rasterised with coverage. Without anti-aliasing the
// fixed-point outlines of shape_geometry.h (vertices on pixel centres) are filled by the
// scanline rasteriser (graphics/rasterizer.h) and thick lines are its strokes with round
// caps; outlines wider than a pixel and polygon outlines keep the FreeType route. Only
// the part of the image inside a clip window is rendered, so a huge shape costs what its
// visible part costs.
//
// Threads: script thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "draw/draw_state.h"

struct ShapeJob {
    int32_t kind = 14;           // BOX 14, CIRCLE 15, ELLIPSE 16, LINE 17, POLYGON 27, ARC 31
    int32_t x = 0, y = 0;        // the output position of the box's top-left (anchor applied)
    int32_t width = 1, height = 1;
    int32_t rx = 0, ry = 0;      // ellipses, circles, arcs
    int32_t start = 0, end = 360, clockwise = 1;  // arcs, degrees
    int32_t corners[4] = {0, 0, 0, 0};            // boxes, percent
    std::vector<DrawPoint> points;                // polygons: vertices in box coordinates
    int32_t line[4] = {0, 0, 0, 0};               // lines: end points in box coordinates
    int32_t thickness = 1, arrowhead = 0;         // lines
    uint32_t colour = 0;         // top byte the transparency
    double matrix[4] = {1, 0, 0, 1};  // x' = m0·x + m2·y, y' = m1·x + m3·y about the anchor
    double anchor_x = 0, anchor_y = 0;  // fractions of the box
    DrawState style{};
    // An outline asked this many pixels wide that a layer draws one pixel wide with a
    // border effect of half the width (0: none); the border keeps an even width even.
    int32_t outline_width = 0;
    // The texture of FILLTEXTURE as ARGB words (null: the fill falls back to the colour).
    const uint32_t* texture = nullptr;
    int32_t texture_width = 0, texture_height = 0;
};

struct ShapeImage {
    int32_t x = 0, y = 0;          // output position of the image's top-left
    int32_t width = 0, height = 0;  // 0: nothing to draw
    std::vector<uint32_t> argb;    // colours, top byte 0
    std::vector<uint8_t> alpha;    // 255 opaque
};

// Sizes the image to the rectangle (ix0, iy0)-(ix1, iy1) cut to the window; its planes
// are sized but not cleared (shape_compose writes every pixel). Width 0 when nothing is
// left. 0, or ERR_MEM for an image too large.
int shape_image_cut(int64_t ix0, int64_t iy0, int64_t ix1, int64_t iy1, int32_t window_x, int32_t window_y,
                    int32_t window_width, int32_t window_height, ShapeImage* out);

// Renders the part of the shape inside the window (output coordinates). 0, or
// ERR_MEM when no outline could be made.
int shape_render(const ShapeJob& job, int32_t window_x, int32_t window_y, int32_t window_width,
                 int32_t window_height, ShapeImage* out);

// Coverage planes of one image (each out->width x out->height) and the rectangle of the
// image that a gradient or texture fills (image coordinates).
struct ComposePlanes {
    const std::vector<uint8_t>* shadow = nullptr;
    const std::vector<uint8_t>* border = nullptr;
    const std::vector<uint8_t>* shape = nullptr;
    int32_t fill_x = 0, fill_y = 0, fill_width = 1, fill_height = 1;
};
// Paints the shadow colour, the border colour and then the fill (colour, gradient or
// texture of the job's style; the colour when not filled) through the planes into out,
// whose argb and alpha are sized (every pixel is written, as over a cleared image).
void shape_compose(const ShapeJob& job, bool filled, const ComposePlanes& planes, ShapeImage* out);
// The same pixel by pixel, without the runs and groups that shape_compose decides at
// once (the reference they are tested against).
void shape_compose_pixelwise(const ShapeJob& job, bool filled, const ComposePlanes& planes, ShapeImage* out);

// Paints src over dst where they overlap (both in output coordinates).
void image_over(ShapeImage* dst, const ShapeImage& src);
