// Gradient fills of 32-bit pixel rectangles: linear at any angle, radial around a
// centre and conical (by angle around a centre), with two colours or up to 64 colour
// stops. Colours are interpolated per 8-bit channel from a 16.16 position through a
// walker that keeps the current stop interval; the alpha of the colours is not used and
// the free byte of every written pixel is 0.
//
// The kernels work on locked, clipped buffers (stride in pixels), keep no state and
// never fail; a description of an unknown type writes nothing.
#pragma once

#include <stdint.h>

#include "graphics/scale_kernels.h"

enum : int32_t { GRADIENT_LINEAR = 2, GRADIENT_RADIAL = 3, GRADIENT_CONICAL = 4 };
enum : int32_t { GRADIENT_MAX_STOPS = 64 };

struct GradientStopSpec {
    uint32_t color;   // ARGB
    double position;  // 0.0 (start) to 1.0 (end)
};

// A gradient as the brush and background-picture option parsers describe it.
struct GradientSpec {
    int32_t type;  // GRADIENT_LINEAR, GRADIENT_RADIAL or GRADIENT_CONICAL
    uint32_t start_color, end_color;
    int32_t stop_count;                          // 0 (start and end colour) or 2 to 64
    int32_t angle;                               // whole degrees, any sign
    GradientStopSpec stops[GRADIENT_MAX_STOPS];  // in the order given, not sorted
    double center_x, center_y;                   // fractions 0 to 1 of the filled rectangle
    double balance;                              // 0 to 1: the start colour's place in a conical fill without stops
    double border;                               // 0 to 1: shrinks a radial gradient's radius by 1 - border
};

// One colour stop in the walker's form: 16.16 position, 16-bit channels (byte * 257).
struct GradientStop {
    int32_t position;
    uint16_t red, green, blue, alpha;
};

enum : int32_t { GRADIENT_SPREAD_PAD = 2, GRADIENT_SPREAD_REFLECT = 3 };

// The colour of the interval a position falls in; reset when a position leaves it.
struct GradientWalker {
    int32_t left_pos, right_pos;  // 16.16, the interval [left, right)
    uint32_t left_g, right_g;     // green bytes
    uint32_t left_rb, right_rb;   // red << 16 | blue
    int32_t step;                 // 0: the whole interval has the left colour
    int32_t need_reset;
    int32_t spread;
    const GradientStop* stops;
    int32_t count;
};

void gradient_walker_init(GradientWalker* w, const GradientStop* stops, int32_t count, int32_t spread);
// Points the walker at the interval holding a 16.16 position.
void gradient_color_at(GradientWalker* w, int32_t position);
// The 0x00RRGGBB colour of a 16.16 position.
uint32_t gradient_walker_color(GradientWalker* w, int32_t position);

// Renders the spec into the rectangle (x, y, width, height) of a buffer; pixels are
// written only at 4 bytes per pixel, as 0x00RRGGBB converted to the format (10 to 13).
// The gradient's origin is the rectangle's top-left; pixel (i, j) is sampled at its
// centre.
void px_fill_gradient(uint32_t* pixels, int32_t bytes_per_pixel, int32_t format, int32_t x, int32_t y, int32_t width,
                      int32_t height, int32_t stride, const GradientSpec& spec);

// The rows of the three kinds, for a row whose first pixel is `out` (ARGB colours in
// 0x00RRGGBB form; the fill converts them). Exposed for tests.
struct GradientLinear {
    int64_t p1x, p1y, p2x, p2y;  // 16.16 axis ends
};
struct GradientRadial {
    int64_t c1x, c1y, r1, c2x, c2y, r2;  // 16.16 start and end circles
};
struct GradientConical {
    int64_t cx, cy;  // 16.16 centre
    int32_t angle;
};
void px_gradient_linear_row(GradientWalker* w, const GradientLinear& g, int32_t row, int32_t width, uint32_t* out);
void px_gradient_radial_row(GradientWalker* w, const GradientRadial& g, int32_t row, int32_t width, uint32_t* out);
// The radial row on a chosen path (the scalar one defines the result).
void px_gradient_radial_row(GradientWalker* w, const GradientRadial& g, int32_t row, int32_t width, uint32_t* out,
                            GeomPath path);
void px_gradient_conical_row(GradientWalker* w, const GradientConical& g, int32_t row, int32_t width, uint32_t* out);
