// The scanline rasterizer: polygons and lines in 16.16 fixed point (65536 = one pixel)
// become an 8-bit coverage buffer, 0 empty and 255 fully covered. The draw library makes
// a buffer the size of a shape's bounding box, adds polygons and lines to it, draws its
// colour through the coverage and frees it.
//
// Filled polygons follow the even-odd rule: the interior is filled span by span in whole
// pixels and the outline is drawn on top as lines, anti-aliased when anti-aliasing is on,
// which gives the shape its soft edge. All paths of one fill share one edge list, so a
// path inside another makes a hole. Thick lines, caps and outlines are in
// raster_strokes.h.
//
// Failures are negative statuses kept in one global word (reset by each entry point and
// read back by raster_status()); a failing step stops the rest of its call and what was
// drawn stays. Script thread only: the status word makes the rasterizer single-threaded.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

// Status codes.
constexpr int32_t RASTER_OK = 0;
constexpr int32_t RASTER_ERR_ALLOCATED = -2;    // pixels already allocated
constexpr int32_t RASTER_ERR_NOMEM = -4;        // out of memory
constexpr int32_t RASTER_ERR_WRONG = -5;        // wrong object or count
constexpr int32_t RASTER_ERR_NOOBJECT = -9;     // no object
constexpr int32_t RASTER_ERR_STRIDE = -13;      // row stride too small
constexpr int32_t RASTER_ERR_DEPTH = -17;       // unknown pixel depth
constexpr int32_t RASTER_ERR_NEGSIZE = -25;     // negative size
constexpr int32_t RASTER_ERR_NULL = -27;        // null argument
constexpr int32_t RASTER_ERR_ALIGN = -49;       // block not 32-byte aligned
constexpr int32_t RASTER_ERR_SIZE = -201;       // size not positive or out of range
constexpr int32_t RASTER_ERR_FORMAT = -206;     // unsupported object or format
constexpr int32_t RASTER_ERR_OUTSIDE = -207;    // line outside the target
constexpr int32_t RASTER_ERR_RANGE = -211;      // value out of range

constexpr int32_t RASTER_BUFFER_TAG = 144;

// A point with a given number of fraction bits (16 for 16.16).
struct RasterPoint {
    int32_t x, y;
};

// The coverage buffer that raster_new makes.
struct RasterBuffer {
    int32_t tag;       // RASTER_BUFFER_TAG
    int32_t channels;  // 1
    int32_t bits;      // 8
    int32_t width, height;
    int32_t buffer_size;  // bytes_per_row * height
    uint8_t* pixels;      // 32-byte aligned, rows of bytes_per_row bytes
    int32_t bytes_per_row;  // (width + 3) & ~3
    void* owner;            // the block that holds the pixels
};

// The view a drawing operation builds over a buffer for the length of one call.
constexpr uint32_t RASTER_TARGET_TAG = 0x42420000u;
constexpr uint32_t RASTER_TARGET_PACKED = 0x4000u;
struct RasterTarget {
    uint32_t tag;  // RASTER_TARGET_TAG | format (0: one byte per pixel) | packed bit
    int32_t bytes_per_row;
    uint8_t* pixels;
    int32_t rows, columns;
};

// One non-horizontal polygon edge: covers rows top <= row < bottom; x is 16.16 at the top
// of the current row, dx the change per row.
struct RasterEdge {
    int32_t x, dx;
    int32_t top;
    int32_t link;  // active-list link during the span fill
    int32_t bottom;
    int32_t pad;
};

// The status of the last call.
int32_t raster_status();

// ---- Entry points of the draw library ----------------------------------------------

// A cleared buffer of width x height (each 0 or more). *out is null on any failure (then
// nothing stays allocated); out_pixels and out_bytes_per_row may be null.
void raster_new(int32_t width, int32_t height, RasterBuffer** out, uint8_t** out_pixels, int32_t* out_bytes_per_row);

// count points {x, y} holding 16.16 values (truncated toward zero). Line width 0 fills the
// closed polygon; any other width strokes its closed outline that many pixels wide.
// Anti-alias non-zero draws the edges anti-aliased.
void raster_add_polygon(RasterBuffer* raster, const double* points, int32_t count, int32_t anti_alias,
                        int32_t line_width);

// One segment in whole pixels with round caps at both ends, line_width pixels wide.
void raster_add_line(RasterBuffer* raster, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t anti_alias,
                     int32_t line_width);

// Frees the pixels and the buffer; null does nothing.
void raster_free(RasterBuffer* raster);

// ---- Operations below the entry points ----------------------------------------------

// Sets the status word (the entry points and the strokes use it).
void raster_set_status(int32_t status);

// The target view of a buffer; false (with the status set) when the buffer is unusable.
bool raster_target_of(const RasterBuffer* raster, RasterTarget* target);

// Fills path_count closed paths together by the even-odd rule. sub_samples 16 draws the
// outlines anti-aliased, anything else aliased and 8-connected.
void raster_fill_polygons(RasterBuffer* raster, const RasterPoint* const* paths, const int32_t* counts,
                          int32_t path_count, int32_t sub_samples, int32_t fraction_bits);

// Orders edges by top row, then x, then dx (negative, 0 or positive).
int raster_edge_compare(const RasterEdge& a, const RasterEdge& b);

// Sorts n edges in place (a quicksort; the order of equal edges is not fixed).
void raster_array_sort(RasterEdge* edges, size_t n, int (*compare)(const RasterEdge&, const RasterEdge&));

// Clips a segment to 0 <= x <= width - 1, 0 <= y <= height - 1; false when nothing is left.
bool raster_clip_line(int32_t width, int32_t height, RasterPoint* p1, RasterPoint* p2);

// An aliased line between whole-pixel points, both ends included. Type 0 or 8:
// 8-connected; 1 or 4: 4-connected; others: status -5.
void raster_line(const RasterTarget& target, RasterPoint p1, RasterPoint p2, uint8_t colour, int32_t line_type);

// The anti-aliased line between two 16.16 points, three pixels across.
void raster_line_aa(const RasterTarget& target, RasterPoint p1, RasterPoint p2);

// Adds coverage k to a byte: applied twice, each time moving it toward 255.
inline uint8_t raster_add_coverage(uint8_t d, uint32_t k)
{
    uint32_t v = d;
    v += ((255 - v) * k + 127) >> 8;
    v += ((255 - v) * k + 127) >> 8;
    return uint8_t(v);
}

// Sets bytes [x0, x1] of a row to 255 (x0 <= x1): short runs by overlapping word stores.
inline void raster_fill_run(uint8_t* row, int32_t x0, int32_t x1)
{
    const size_t n = size_t(x1 - x0 + 1);
    uint8_t* p = row + x0;
    if (n >= 32) {
        memset(p, 255, n);
    } else if (n >= 8) {
        const uint64_t ones = ~uint64_t{0};
        for (size_t i = 0; i + 8 < n; i += 8) memcpy(p + i, &ones, 8);
        memcpy(p + n - 8, &ones, 8);
    } else if (n >= 4) {
        const uint32_t ones = ~uint32_t{0};
        memcpy(p, &ones, 4);
        memcpy(p + n - 4, &ones, 4);
    } else {
        p[0] = 255;
        p[n / 2] = 255;
        p[n - 1] = 255;
    }
}

// Sets pixels x0..x1 of a row (clamped to the target; nothing when outside).
inline void raster_span(const RasterTarget& target, int32_t row, int32_t x0, int32_t x1, uint8_t colour)
{
    if (row < 0 || row >= target.rows || x1 < 0 || x0 >= target.columns) return;
    x0 = x0 < 0 ? 0 : x0;
    x1 = x1 < target.columns - 1 ? x1 : target.columns - 1;
    if (x1 < x0) return;
    uint8_t* pixels = target.pixels + int64_t(row) * target.bytes_per_row;
    if (colour == 255) raster_fill_run(pixels, x0, x1);
    else memset(pixels + x0, colour, size_t(x1 - x0 + 1));
}
