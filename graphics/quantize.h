// Colour quantizer: turns a rectangle of pixels of any pixel format into 8-bit palette
// indexes and a palette of at most 256 colours.
//
// A picture with few enough distinct colours is converted exactly (its colours in order of
// first appearance). Otherwise the palette comes from median cut over a 5-6-5 colour
// histogram, and pixels are mapped through an inverse colour map that is filled lazily, in
// blocks of 4 x 8 x 4 histogram cells, plainly or with Floyd-Steinberg error diffusion.
// With a fixed palette only the mapping runs. The mapping can also blend every pixel with
// the colour the destination holds already (drawing into a palette target).
//
// The quantizer works on raw, locked buffers; the caller guarantees that the rectangle lies
// inside the source, its mask and alpha planes and the destination. It reports only through
// the job: `result` is 1 when done and 0 when its working memory could not be allocated (the
// destination may then be partly written). It keeps no state between calls and may run on
// any thread, one job per call.
#pragma once

#include <stdint.h>

// Colour-reduction request and its results. Colours are 0xRRGGBB; -1 (0xFFFFFFFF) in a
// colour or pen field means "none".
struct QuantizeJob {
    const void* source;              // first pixel of the source picture
    const uint32_t* source_palette;  // colours of a format-14 (palette) source
    uint32_t source_pen;             // transparent index of a format-14 source, -1 none
    int32_t source_format;           // PixelFormat code of the source (0 to 14)
    int32_t bytes_per_pixel;         // 1, 2, 3 or 4
    int32_t source_x, source_y;      // rectangle origin in the source (and its mask and alpha)
    int32_t dest_x, dest_y;          // rectangle origin in the destination
    int32_t width, height;           // rectangle size
    int32_t source_row_length;       // pixels per source row
    int32_t dest_row_length;         // bytes per destination row
    uint8_t* dest;                   // 8-bit index buffer written by the quantizer
    uint32_t* palette;               // out: the palette; in: the fixed palette, or the
                                     // destination's current palette when blending
    int32_t* color_count;            // in: largest palette wanted (1..256) or the fixed
                                     // palette's size; out: entries used
    uint32_t transparent_color;      // colour that maps to the transparent index, -1 none
    int32_t reserve;                 // keep one entry for transparency even without any
    int32_t dither;                  // map with Floyd-Steinberg error diffusion
    int32_t result;                  // out: 1 done, 0 failed (memory)
    int32_t transparent_index;       // out: palette index of transparent pixels, -1 none
    int32_t fixed_palette;           // map to the given palette without building one
    const uint8_t* mask;             // 1-bit plane of the source (clear bit = transparent)
    const uint8_t* alpha;            // 8-bit alpha plane of the source
    int32_t mask_row_bytes, alpha_row_bytes;
    int32_t blend_alpha;      // alpha blends with the destination instead of cutting out
    int32_t level;            // 0..255 opacity against the destination; -1 or 255 none
    uint32_t tint_color;      // not -1: a format-14 source is an intensity map of it
    int32_t alpha_threshold;  // without blend_alpha, alpha at or below it is transparent
    int32_t pen_moved;        // caller already moved the pen's entry (no free-slot search)
};

// Runs the job. On return job.result, *job.color_count, job.palette, job.dest and
// job.transparent_index hold the outcome.
void quantize_colors(QuantizeJob& job);
