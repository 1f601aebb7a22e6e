// Pixel formats and colours: the format codes with their bit layouts, the conversions
// between a 32-bit ARGB colour and a pixel value, reading one pixel of a locked bitmap,
// and the colour form display adapters expect (the image savers' option reader is in
// pixel_format_args.h).
//
// Colours are 0xAARRGGBB: the top byte is alpha or transparency as the caller defines
// it. A pixel "value" is the pixel as an integer of its width; in the 16-bit big-endian
// formats the value is the byte-swapped word, so that storing it as a native word gives
// the big-endian layout. 24-bit pixels lie most significant byte first; 32-bit pixels are
// native words. Conversions never fail: unknown formats give 0.
#pragma once

#include <cstdint>

#include "graphics/coords.h"

struct BitmapLock;

// PixelFormat codes (the value column names the channels most significant first).
using PixelFormat = int32_t;
constexpr PixelFormat PIXFMT_NONE = -1;    // no screen format registered
constexpr PixelFormat PIXFMT_RGB15 = 0;    // 0 R5 G5 B5, little-endian word
constexpr PixelFormat PIXFMT_BGR15 = 1;    // 0 B5 G5 R5, little-endian word
constexpr PixelFormat PIXFMT_RGB15BE = 2;  // format 0, big-endian word
constexpr PixelFormat PIXFMT_BGR15BE = 3;  // format 1, big-endian word
constexpr PixelFormat PIXFMT_RGB16 = 4;    // R5 G6 B5, little-endian word
constexpr PixelFormat PIXFMT_BGR16 = 5;    // B5 G6 R5, little-endian word
constexpr PixelFormat PIXFMT_RGB16BE = 6;  // format 4, big-endian word
constexpr PixelFormat PIXFMT_BGR16BE = 7;  // format 5, big-endian word
constexpr PixelFormat PIXFMT_RGB24 = 8;    // bytes R, G, B
constexpr PixelFormat PIXFMT_BGR24 = 9;    // bytes B, G, R
constexpr PixelFormat PIXFMT_ARGB32 = 10;  // 0xAARRGGBB native word (bytes B G R A)
constexpr PixelFormat PIXFMT_BGRA32 = 11;  // 0xBBGGRRAA native word (bytes A R G B)
constexpr PixelFormat PIXFMT_RGBA32 = 12;  // 0xRRGGBBAA native word (bytes A B G R)
constexpr PixelFormat PIXFMT_ABGR32 = 13;  // 0xAABBGGRR native word (bytes R G B A)
constexpr PixelFormat PIXFMT_PLANE8 = 14;  // an 8-bit plane or palette index
constexpr PixelFormat PIXFMT_MASK1 = 15;   // a 1-bit mask (reported by locks only)

// 15, 16, 24, 32 or 8 bits; 0 for unknown formats.
int32_t gfx_format_bits(PixelFormat format);
// 2, 3, 4 or 1 bytes; 0 for unknown formats.
int32_t gfx_format_bytes(PixelFormat format);

// The pixel value of a colour (the top bits of each channel, no rounding). The 32-bit
// formats carry the colour's top byte as alpha when with_alpha is set, else 0.
uint32_t gfx_color_to_pixel(uint32_t colour, PixelFormat format, int with_alpha);
// The inverse: channels come back in their top bits with the low bits 0 (no bit
// replication); the top byte is the pixel's alpha only for 32-bit formats with
// with_alpha set. The 24-bit values decode as lock_read_pixel reads them; formats 14
// and above give 0.
uint32_t gfx_pixel_to_color(uint32_t pixel, PixelFormat format, int with_alpha);

// Pixel (x, y) of a locked RGB bitmap as a colour with top byte 0. The caller keeps
// (x, y) inside the lock.
uint32_t lock_read_pixel(const BitmapLock* lock, int32_t x, int32_t y);

// The colour form of a display adapter with flag 0x80 (top byte 255 minus the top
// byte); unchanged when force is 0 and no such adapter is active.
uint32_t color_to_adapter(uint32_t colour, int force);
