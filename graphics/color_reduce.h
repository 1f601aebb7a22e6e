// Colour reduction and palette conversion around the colour quantizer: one quantizer job
// filled with the system's rules for transparent pens (quantize_job_run), the front end
// for whole images (image_quantize: to a palette image, or reduced in place), and palette
// images back to true colour with a mask or alpha plane for the pen (image_remap).
//
// Palettes are 256 entries of 0xRRGGBB. Failures leave the sources untouched and free
// whatever was made; a quantizer out of memory leaves its destination partly written.
//
// Threads: script thread only (the transparent threshold is shared state).
#pragma once

#include <cstdint>

#include "graphics/bitmap.h"

// Flags of quantize_job_run.
constexpr uint32_t QJOB_RESERVE = 0x01;  // keep one palette entry for transparency
constexpr uint32_t QJOB_DITHER = 0x02;   // Floyd-Steinberg
constexpr uint32_t QJOB_FIXED = 0x04;    // map to the given palette
constexpr uint32_t QJOB_BLEND = 0x08;    // blend alpha with the destination's colours
constexpr uint32_t QJOB_LEVEL = 0x10;    // the colour word carries a level
constexpr uint32_t QJOB_RESTORE = 0x20;  // give the caller's palette back unchanged
constexpr uint32_t QJOB_TINT = 0x40;     // the 8-bit source is an intensity map of a colour

// The alpha threshold used when a caller passes 256 or more: alpha at or below it is
// transparent (0 to 255, default 0).
void gfx_set_transparent_threshold(int32_t threshold);
int32_t gfx_transparent_threshold();

// Maps the rectangle of the source (pixels of `source_format`, row length in pixels, or
// palette indexes with their palette and pen) to 8-bit indexes in `dest` (row length in
// bytes) with the palette in `palette`. The colour word is: with QJOB_TINT the tint
// colour in its low 24 bits and (with QJOB_LEVEL) the level in its top byte; with
// QJOB_LEVEL alone the level; otherwise the transparent colour. When the source has a
// mask, an alpha plane or a pen, transparent pixels end at `pen_index` when one is asked
// (-1 none), and the transparent index is handed out (-1 none). 0 or ERR_LOCKBMAP.
int quantize_job_run(const void* source, const uint32_t* source_palette, int32_t source_pen, PixelFormat source_format,
                     int32_t bytes_per_pixel, int32_t sx, int32_t sy, uint8_t* dest, int32_t dx, int32_t dy,
                     int32_t width, int32_t height, int32_t source_row_length, int32_t dest_row_length,
                     uint32_t* palette, int32_t pen_index, Bitmap* mask, Bitmap* alpha, int32_t* color_count,
                     uint32_t colour_word, uint32_t flags, int32_t* out_transparent, int32_t alpha_threshold);

// Reduces an image to at most *color_count colours (updated). The source is raw pixels
// (raw_depth 8: indexes, 32: ARGB whose alpha bytes become the alpha source), else the
// source palette image with its palette and pen, else the bitmap. With an out palette
// image the indexes are handed out as one (and a copy of the palette when asked);
// without, the bitmap's pixels are replaced by their palette colours in place. 0,
// ERR_ALLOCCHUNKY, ERR_ALLOCALPHA, ERR_LOCKBMAP, ERR_MEM, ERR_WRONGUSAGE (raw depth) or
// ERR_BADDIMENSIONS (the size leaves the source).
int image_quantize(Bitmap* bitmap, Bitmap* source_palette_image, const uint32_t* source_palette, int32_t source_pen,
                   const void* raw_pixels, int32_t raw_depth, int32_t width, int32_t height, int32_t* color_count,
                   int dither, uint32_t colour_word, const uint32_t* fixed_palette, int32_t pen_index, Bitmap* mask,
                   Bitmap* alpha, int restore, int reserve, Bitmap** out_palette_image, uint32_t** out_palette,
                   int32_t* out_transparent, int32_t alpha_threshold);

// A new RGB bitmap of the palette image's area (x, y, width, height) through the palette.
// With a pen other than -1 the pen's pixels are hidden: a new mask (mask switch) or a new
// alpha plane (255 elsewhere, 0 at the pen). Outputs for planes not made are set to null.
// 0, ERR_BITMAP, ERR_ALLOCMASK, ERR_ALLOCALPHA, ERR_LOCKBMAP or ERR_BADDIMENSIONS.
int image_remap(Bitmap* palette_image, int32_t x, int32_t y, int32_t width, int32_t height, int32_t pen,
                int mask_switch, const uint32_t* palette, Bitmap** out_bitmap, Bitmap** out_mask, Bitmap** out_alpha);
