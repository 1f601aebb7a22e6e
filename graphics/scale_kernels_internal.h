// Shared pieces of the geometric kernels' scalar and vector forms: the per-pixel and
// per-row steps that both forms run, so that the vector code only replaces loops whose
// result it reproduces byte for byte.
#pragma once

#include <math.h>
#include <stdint.h>

#include "graphics/plane_kernels.h"
#include "graphics/scale_kernels.h"

namespace geom_detail {

// Double to int32 truncating toward zero; NaN and values outside the int32 range give
// INT32_MIN, as the x86 conversion instructions do, so scalar and vector forms agree.
inline int32_t trunc_i32(double v)
{
    if (!(v > -2147483649.0 && v < 2147483648.0)) return INT32_MIN;
    return static_cast<int32_t>(v);
}

// mask_bit and mask_set come from graphics/plane_kernels.h.
inline void mask_put(uint8_t* row, int32_t x, int on)
{
    uint8_t bit = static_cast<uint8_t>(0x80u >> (x & 7));
    if (on) {
        row[x >> 3] |= bit;
    } else {
        row[x >> 3] &= static_cast<uint8_t>(~bit);
    }
}

inline bool is_32bit_format(int32_t format) { return format >= PIXFMT_ARGB32 && format <= PIXFMT_ABGR32; }

// Byte (0..3, little-endian order in the word) that holds a format's free byte.
inline int free_byte_index(int32_t format) { return (format == PIXFMT_BGRA32 || format == PIXFMT_RGBA32) ? 0 : 3; }

// ---- Nearest scaling --------------------------------------------------------------

// Source row of each destination row: a single-precision accumulator truncated, kept
// inside the source. `next` hands out the rows in order.
struct NearestRows {
    float ratio;
    float acc = 0.0f;
    int32_t last;
    NearestRows(int32_t src_h, int32_t dst_h)
        : ratio(static_cast<float>(src_h) / static_cast<float>(dst_h)), last(src_h - 1)
    {}
    int32_t next()
    {
        int32_t r = static_cast<int32_t>(acc);
        acc += ratio;
        return r > last ? last : r;
    }
};

// The 16.16 column step: the single-precision ratio times 65536, truncated.
inline int64_t nearest_step(int32_t src_w, int32_t dst_w)
{
    float ratio = static_cast<float>(src_w) / static_cast<float>(dst_w);
    return static_cast<int64_t>(ratio * 65536.0f);
}

// One destination row of the mask and alpha plane (pixels are the caller's).
void nearest_planes_row(const ScaleJob& job, int32_t src_row, int32_t dst_row, int64_t step);

// ---- Bilinear scaling -------------------------------------------------------------

// Fills the job's two position tables; false when the source is too large for them.
bool bilinear_tables(const ScaleJob& job);

// Destination pixels [from, to) of row i of the bilinear path, pixel by pixel.
void bilinear_span_scalar(const ScaleJob& job, int32_t i, int32_t from, int32_t to);

// The mask and alpha plane of destination row i (and the free byte the alpha goes to).
void bilinear_planes_row(const ScaleJob& job, int32_t i);

// ---- Quarter turns ----------------------------------------------------------------

void rotate_mask(const RotateJob& job);
void rotate_alpha(const RotateJob& job);

// ---- Affine -----------------------------------------------------------------------

// What every row of an affine job shares: inverse matrix, bounding box and row range.
struct AffineSetup {
    double det;
    double box_left, box_right;
    int32_t row_first, row_last;  // row_first > row_last: nothing to draw
};
bool affine_setup(const AffineJob& job, AffineSetup* out);

// The drawn columns of a row after the destination clamp; false when the row is empty.
bool affine_row_columns(const AffineJob& job, const AffineSetup& s, int32_t row, int32_t* first, int32_t* last);

// Source position of destination pixel (j, i): no half-pixel offset.
inline void affine_inverse(const AffineJob& m, double det, int32_t j, int32_t i, double* sx, double* sy)
{
    double X = j, Y = i;
    *sx = (m.yy * (X - m.x0) - m.xy * (Y - m.y0)) / det;
    *sy = (m.xx * (Y - m.y0) - m.yx * (X - m.x0)) / det;
}

inline int32_t clamp_index(int64_t v, int32_t hi) { return v < 0 ? 0 : (v > hi ? hi : static_cast<int32_t>(v)); }

// The four bilinear samples of a source position: columns x0, x1 and rows y0, y1 (the
// truncated position and the next, each kept inside the source) and the fractions.
struct AffineTaps {
    int32_t x0, x1, y0, y1;
    double fx, fy;
};
inline AffineTaps affine_taps(const AffineJob& m, double sx, double sy)
{
    int64_t ix = trunc_i32(sx), iy = trunc_i32(sy);
    return {clamp_index(ix, m.src_width - 1),
            clamp_index(ix + 1, m.src_width - 1),
            clamp_index(iy, m.src_height - 1),
            clamp_index(iy + 1, m.src_height - 1),
            sx - floor(sx),
            sy - floor(sy)};
}

// One channel of the bilinear sample, rounded and truncated to a byte.
inline int affine_mix(int c00, int c10, int c01, int c11, double fx, double fy)
{
    double v = (c00 * (1 - fx) + c10 * fx) * (1 - fy) + (c01 * (1 - fx) + c11 * fx) * fy + 0.5;
    return trunc_i32(v) & 255;
}

// Channel bytes other than the free one, by format.
inline uint32_t colour_bytes(int32_t format) { return free_byte_index(format) == 0 ? 0xFFFFFF00u : 0x00FFFFFFu; }

// Draws destination pixel (j, i) from source position (sx, sy).
void affine_pixel(const AffineJob& job, int32_t j, int32_t i, double sx, double sy);

// ---- Vector forms (scale_kernels_x86.cpp) ----------------------------------------

void nearest_row32_sse2(const uint32_t* src, uint32_t* dst, int32_t width, int64_t step);
void nearest_row32_avx2(const uint32_t* src, uint32_t* dst, int32_t width, int64_t step);
// Returns the first pixel it left for the scalar form.
int32_t bilinear_row_sse2(const ScaleJob& job, int32_t i, int32_t to);
int32_t bilinear_row_avx2(const ScaleJob& job, int32_t i, int32_t to);
void rotate32_blocked_sse2(const RotateJob& job);
void rotate32_blocked_avx2(const RotateJob& job);
void affine_row_sse2(const AffineJob& job, double det, int32_t i, int32_t first, int32_t last);
void affine_row_avx2(const AffineJob& job, double det, int32_t i, int32_t first, int32_t last);

}  // namespace geom_detail
