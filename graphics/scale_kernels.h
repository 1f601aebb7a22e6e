// Geometric kernels for 32-bit images with their 1-bit mask and 8-bit alpha plane:
// nearest and bilinear scaling in 16.16 fixed point, quarter turns in both directions
// and the general affine transform by inverse mapping.
//
// Buffers: 32-bit pixel buffers have their stride in pixels, masks and alpha planes in
// bytes; mask pixel x of a row is bit 0x80 >> (x & 7) of byte x >> 3, a set bit is
// visible. The source mask is addressed at a bit offset (the x of the source rectangle
// inside the mask); every other buffer starts at its own base address. Callers lock and
// clip; the kernels never allocate, lock, clip or fail, and every source read is kept
// inside the source rectangle. Pixel words are touched only at 4 bytes per pixel.
//
// Each public kernel has a plain scalar form (`GeomPath::Scalar`) that defines the
// result; the SSE2 and AVX2 forms give the same bytes and are picked at run time by the
// entry points without a path argument (nearest scaling and quarter turns keep SSE2 there,
// which measured faster than their AVX2 forms). Any thread: the kernels keep no state.
#pragma once

#include <stdint.h>

#include "graphics/pixel_format.h"

// Which implementation a kernel runs. Avx2 is only used when the CPU has it.
enum class GeomPath { Scalar = 0, Sse2 = 1, Avx2 = 2 };

// The best path this CPU offers (checked once).
GeomPath geom_best_path();

// ---- Scaling ----------------------------------------------------------------------

struct ScaleJob {
    const uint32_t* src;  // may be null: then only the planes are scaled
    uint32_t* dst;
    const uint8_t* src_mask;  // each plane may be null
    uint8_t* dst_mask;        // must start cleared for the nearest scalers
    const uint8_t* src_alpha;
    uint8_t* dst_alpha;
    int32_t mask_bit_offset;  // x of the source rectangle inside the source mask
    int32_t src_width, src_height;
    int32_t dst_width, dst_height;
    int32_t src_stride, dst_stride;            // pixels
    int32_t src_mask_stride, dst_mask_stride;  // bytes
    int32_t src_alpha_stride, dst_alpha_stride;
    int32_t interpolate;      // non-zero: bilinear
    int32_t format;           // 10 to 13
    int32_t bytes_per_pixel;  // pixels are scaled at 4 only
    // Caller-provided 16.16 position tables of dst_width + 1 and dst_height + 1 entries,
    // filled and read by the bilinear path only.
    int32_t* x_table;
    int32_t* y_table;
};

// Scales a job: planes only without source pixels; bilinear with `interpolate` (source
// sides below 32768, the range of 16.16 positions in the tables); else nearest.
void px_scale_interpolated(const ScaleJob& job);
void px_scale_interpolated(const ScaleJob& job, GeomPath path);

// The nearest-neighbour scalers on their own (pixels with mask and alpha; one plane).
void px_scale_nearest32(const ScaleJob& job, GeomPath path);
void px_scale_plane_nearest(const ScaleJob& job);
void px_scale_mask_nearest(const ScaleJob& job);

// ---- Quarter turns ----------------------------------------------------------------

struct RotateJob {
    const uint32_t* src;  // each of the three pairs may be null
    uint32_t* dst;
    const uint8_t* src_mask;
    uint8_t* dst_mask;  // must start cleared: bits are only set
    const uint8_t* src_alpha;
    uint8_t* dst_alpha;
    int32_t mask_bit_offset;
    int32_t src_width, src_height;
    int32_t dst_width, dst_height;  // src_height and src_width
    int32_t src_stride, dst_stride;
    int32_t src_mask_stride, dst_mask_stride;
    int32_t src_alpha_stride, dst_alpha_stride;
    int32_t bytes_per_pixel;
    int32_t direction;  // 1 counter-clockwise, anything else clockwise
};

enum : int32_t { ROTATE_CCW = 1, ROTATE_CW = 2 };

// Turns pixels (at 4 bytes per pixel), mask and alpha plane, whichever are present.
// Counter-clockwise: destination (j, i) = source (w - 1 - i, j); clockwise: destination
// (j, i) = source (i, h - 1 - j), for a source of w x h.
void px_rotate90(const RotateJob& job);
void px_rotate90(const RotateJob& job, GeomPath path);

// ---- Affine transform -------------------------------------------------------------

struct AffineJob {
    uint32_t* dst;
    uint8_t* dst_mask;  // bits are set and cleared
    uint8_t* dst_alpha;
    const uint32_t* src;
    const uint8_t* src_mask;
    const uint8_t* src_alpha;
    int32_t mask_bit_offset;
    int32_t src_width, src_height;
    int32_t dst_width, dst_height;
    int32_t src_stride, dst_stride;
    int32_t src_mask_stride, dst_mask_stride;
    int32_t src_alpha_stride, dst_alpha_stride;
    int32_t bytes_per_pixel;
    int32_t format;
    int32_t bilinear;
    // Source point (x, y) goes to (xx*x + xy*y + x0, yx*x + yy*y + y0).
    double xx, yx, xy, yy, x0, y0;
};

// Draws the transformed source into the destination: only pixels whose centres map
// inside the source are written. A singular matrix draws nothing.
void px_affine_transform(const AffineJob& job);
void px_affine_transform(const AffineJob& job, GeomPath path);

// The columns [*first, *last] of destination row `row` whose centres map inside the
// source (before the destination clamp), starting from the bounding box edges; 0 when
// the row is empty.
int px_affine_span(const AffineJob& job, int32_t row, double box_left, double box_right, double* first, double* last);
