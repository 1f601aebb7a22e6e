// Pixel and pen arrays: a brush's pixels as flat arrays in row order (the element of
// pixel (x, y) of a brush w wide is at y * w + x), one 32-bit ARGB number or one pen
// per pixel, and the conversion of one pixel between ARGB and each pixel format of the
// graphics engine.
#pragma once

#include <cstdint>
#include <vector>

#include "graphics/pixel_format.h"

struct Brush;

// One pixel of format 0 to 13 at the address into red, green and blue (0 to 255);
// 15-bit and 16-bit components are widened by shifting (c * 8, c * 4), the low bits 0.
// Other formats give 0, 0, 0.
void pixels_to_rgb_array(const uint8_t* pixel, PixelFormat format, int* red, int* green, int* blue);
// Writes one pixel of format 0 to 13; unused bits of 15-bit and 32-bit pixels become 0.
// Other formats are not written.
void rgb_array_to_pixels(uint8_t* pixel, PixelFormat format, int red, int green, int blue);

// The brush's width x height ARGB numbers in row order: the top byte is an opacity
// (255 opaque), or with `transparency` a transparency (0 opaque). 0, ERR_MEM or
// ERR_LOCKBMAP.
int brush_read_argb(const Brush* brush, int transparency, std::vector<uint32_t>* out);
// Writes the first count ARGB numbers into the new, cleared brush's bitmap and plane
// (mask or alpha, either may be absent). 0 or ERR_LOCKBMAP.
int brush_write_argb(Brush* brush, const uint32_t* values, int64_t count, int transparency);
// The palette brush's pens in row order. 0, ERR_NEEDPALETTEIMAGE or ERR_LOCKBMAP.
int brush_read_pens(const Brush* brush, std::vector<uint8_t>* out);
// Writes the first count pens into the new palette brush's image; pens must lie in
// 0..255 and, when max_pens is not 0, below it (ERR_PENRANGE). *largest receives the
// largest pen written.
int brush_write_pens(Brush* brush, const double* values, int64_t count, int32_t max_pens, int32_t* largest);
// The smallest palette depth (1 to 8) whose 2^depth pens hold count colours.
int32_t pal_depth_for_colors(int32_t count);
