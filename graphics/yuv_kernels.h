// Conversion kernels into display pixel formats: planar YUV 4:2:0 video frames
// (at their own size or scaled in the same pass) and 8-bit palette-indexed pixels.
//
// Like every kernel they work on raw, locked, clipped memory: they never allocate,
// lock, clip or fail. 32-bit destinations have strides in pixels; byte planes and
// 1-bit masks have strides in bytes, mask bit for x is 0x80 >> (x & 7).
//
// YUV arithmetic: each pixel is converted with integer equations (studio-range
// luma offset 16, chroma offset 128, rounding folded into the constant term):
//   R = (1904000 Y + 2609823 V - 363703744) / 1635200
//   G = (3827562 Y - 2672387 V - 1287801 U + 447306710) / 3287200
//   B = (952000 Y + 1649289 U - 225932192) / 817600
// with divisions truncating towards zero and results clamped to 0..255. Every
// conversion path gives these exact values, so results match bit for bit; the fast
// path is tested against the scalar reference.
//
// Threads: pure functions; any thread.
#pragma once

#include <stdint.h>

// The three planes of a decoded 4:2:0 frame. Luma pixel (x, y) uses chroma sample
// (x >> 1, y >> 1); each plane has its own stride in bytes.
struct YuvPlanes {
    const uint8_t* y;  // luma
    const uint8_t* u;  // blue difference (Cb)
    const uint8_t* v;  // red difference (Cr)
    int32_t y_stride;
    int32_t u_stride;
    int32_t v_stride;
};

// The colour 0x00RRGGBB of one YUV sample (the equations above).
uint32_t px_yuv_pixel(int y, int u, int v);

// Converts a width x height frame at its own size into `dest` (stride in pixels).
// Only 4-byte destinations (formats 10 to 13 with bytes_per_pixel 4) are written;
// any other format leaves the destination untouched. Uses the SSE2 path.
void px_yuv_to_rgb(const YuvPlanes& planes, void* dest, int32_t width, int32_t height, int32_t dest_stride,
                   int32_t format, int32_t bytes_per_pixel);
// The plain scalar form of px_yuv_to_rgb (same contract, same results).
void px_yuv_to_rgb_ref(const YuvPlanes& planes, void* dest, int32_t width, int32_t height, int32_t dest_stride,
                       int32_t format, int32_t bytes_per_pixel);

// Converts and scales in one pass into any of the formats 0 to 13 (2, 3 or 4 bytes
// a pixel; stride in pixels). Destination column k reads luma column (k * sx) >> 16
// with sx = (int)((float)source_width / dest_width * 65536); a float row accumulator
// gains (float)source_height / dest_height after every row. An unknown format
// writes nothing.
void px_yuv_to_rgb_scaled(const YuvPlanes& planes, void* dest, int32_t source_width, int32_t source_height,
                          int32_t dest_width, int32_t dest_height, int32_t dest_stride, int32_t format);

// Parameters of px_palette_to_rgb. Pointers not marked optional are required.
struct PaletteToRgbParams {
    const uint8_t* source;  // palette indices
    int32_t source_stride;  // bytes
    uint32_t* dest;         // 32-bit pixels in `format`
    int32_t dest_stride;    // pixels
    int32_t width;
    int32_t height;
    int32_t pen;                 // transparent index, -1 for none
    int32_t format;              // 10 to 13
    const uint32_t* palette;     // 256 ARGB colours
    const uint8_t* source_mask;  // optional; bit (source_mask_bit + column) of each row
    int32_t source_mask_bit;
    uint8_t* dest_mask;    // optional; only bits are set, so the caller clears it first
    int32_t dest_bit;      // bit offset of the destination mask and alpha plane
    uint8_t* dest_alpha;   // optional; used when there is no destination mask
    int32_t mask_stride;   // bytes, shared by both masks
    int32_t alpha_stride;  // bytes
    int32_t copy_all;      // non-zero: pen pixels get their colour too (not the bit)
    uint8_t alpha_value;   // stored for opaque pixels into the alpha plane
};

// Turns palette indices into 32-bit pixels (the palette converted to the format
// first). With a source mask only visible non-pen pixels are written; else with a
// destination mask or alpha plane the copy-all flag decides whether pen pixels get
// their colour, and non-pen pixels set their mask bit (or store the alpha value);
// else every non-pen pixel gets its colour.
void px_palette_to_rgb(const PaletteToRgbParams& p);
