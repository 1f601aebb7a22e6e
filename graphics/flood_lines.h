// Raster drawing kernels: a pixel plotter that honours a clip rectangle, a clip mask, a
// drawing level, a texture and the mask and alpha planes of the target; an anti-aliased
// line stepper; a thick-line Bresenham; a coverage-plane plotter; the boundary and
// seed-colour flood fills; and the even-odd polygon filler that builds 1-bit masks.
//
// Buffers: 32-bit pixels with the stride counted in pixels; 8-bit planes and 1-bit masks
// with the stride in bytes; mask bit for x is 0x80 >> (x & 7) of byte x >> 3, a set bit is
// visible. The kernels work on locked buffers and trust their callers: the plotter drops
// pixels only by its own clip rectangle (when the clip flag is set), and every other
// coordinate must lie inside the buffers. Nothing here locks a bitmap or keeps state; the
// flood fills alone take working memory (their seed and segment stacks) for one call and
// report when it cannot be had. Any thread, one target per thread.
#pragma once

#include <stdint.h>

// The parameter set of the plotter and the line kernels, filled by the caller for one
// drawing operation.
struct PlotTarget {
    uint32_t* pixels;          // destination words
    int32_t stride;            // pixels per row
    int32_t bytes_per_pixel;   // colour is drawn only when 4
    int32_t format;            // pixel format 10 to 13
    uint32_t color;            // drawing colour as a pixel value of the format
    int32_t red, green, blue;  // its components (0..255); rewritten while a texture is used
    const uint32_t* texture;   // optional: pixel (x, y) takes texture pixel (x, y)
    int32_t texture_stride;
    uint8_t* mask;  // optional 1-bit plane of the target
    int32_t mask_stride;
    int32_t mask_mode;  // 0, 2, 5 set a drawn pixel's bit, 1 clears it, 3 toggles it, 4 keeps it
    uint8_t* alpha;     // optional 8-bit alpha plane of the target
    int32_t alpha_stride;
    const uint8_t* alpha_source;  // optional: the alpha written for a drawn pixel
    int32_t alpha_source_stride;
    int32_t level;      // 0..255, set before each plot
    int32_t opacity;    // 0..255, 255 opaque
    int32_t thickness;  // line thickness in pixels
    int32_t clip;       // non-zero: pixels outside the clip rectangle (and clip mask) are dropped
    int32_t clip_x, clip_y, clip_width, clip_height;
    const uint8_t* clip_mask;  // optional; its bit (0, 0) is the clip rectangle's top-left pixel
    int32_t clip_mask_stride;
    int32_t alpha_aware;  // px_draw_mask: coverage composes with the target's alpha
};

// Plots one pixel at the target's current level.
void px_plot(PlotTarget& t, int x, int y);
// Anti-aliased one-pixel line at the target's opacity (16.16 fixed point; coordinates
// -32768..32767).
void px_draw_line_core(PlotTarget& t, int x0, int y0, int x1, int y1);
// Line of the target's thickness, not anti-aliased, at the current level.
void px_draw_line(PlotTarget& t, int x0, int y0, int x1, int y1);
// Plots every pixel of a width x height 8-bit coverage rectangle placed at (x, y): with
// `solid` at the current level, else at the coverage (composed with the target's alpha
// when alpha_aware is set), scaled by the opacity.
void px_draw_mask(const uint8_t* coverage, int x, int y, PlotTarget& t, int width, int height, int coverage_stride,
                  int solid);

// The parameter set of the flood fills. The region is [x0, x0 + width) x [y0, y0 + height)
// of the buffer; pixel (x, y) is at index y * stride + x, `bytes_per_pixel` bytes wide
// (3-byte pixels most significant byte first).
struct FloodTarget {
    void* pixels;
    int32_t width, height;
    int32_t stride;           // pixels per row
    int32_t bytes_per_pixel;  // 1, 2, 3 or 4
    uint32_t border_color;    // boundary fill: where filling stops
    uint32_t fill_color;
    int32_t x0, y0;
    int32_t seed_fill;   // replace the seed's colour instead of filling up to a border
    uint8_t* companion;  // optional 8-bit plane receiving `companion_byte` for every filled pixel
    int32_t companion_stride;
    uint8_t companion_byte;
};

// Pixel (x, y) of the fill target; 0 outside its region.
uint32_t flood_get_pixel(const FloodTarget& t, int x, int y);
// Writes the fill colour (and the companion byte) at (x, y), which must lie in the region.
void flood_set_pixel(const FloodTarget& t, int x, int y);

// Boundary fill from (x, y) of 4-byte pixels, comparing (pixel AND key_mask) with the border
// colour; with seed_fill set, the seed fill instead. Returns 0, or ERR_MEM when the fill's
// stack could not grow (the region is then partly filled).
int px_flood_fill(const FloodTarget& t, int x, int y, uint32_t key_mask);
// The same for 1-byte pixels, without key mask and companion plane.
int px_flood_fill8(const FloodTarget& t, int x, int y);
// Seed fill: every pixel 4-connected to the seed that has the seed's colour takes the fill
// colour. Returns 0, or ERR_MEM when the segment stack could not grow.
int px_flood_fill_scan(const FloodTarget& t, int x, int y);

// A polygon point.
struct PolyPoint {
    int32_t x, y;
};

// Fills the polygon of n points (even-odd rule) into a 1-bit mask. `work` holds n int32
// entries for the crossings of one row.
void px_polygon_fill_mask(uint8_t* mask, int mask_stride, int32_t* work, const PolyPoint* points, int n);
// Sets the mask bits of the line from (x0, y0) to (x1, y1), x0 <= x1, stepping up in y.
void px_line_bresenham(uint8_t* mask, int mask_stride, int x0, int y0, int x1, int y1);
