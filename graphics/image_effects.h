// Image effect operations: what the brush effect commands, the palette commands, layer
// filters, shadows and borders of layers and text, and the transition effects call to
// change images. Each operation locks the colour bitmap (and the planes it needs) for
// writing, clamps or converts its parameters, hands the rows to a kernel (filters.h,
// fx_steps.h, px_kernels.h, plane_kernels.h, the quantizer) and unlocks.
//
// Common rules:
// - The colour kernels work on 32-bit pixels only; a bitmap of another depth is locked
//   and left unchanged, and the operation still succeeds.
// - The rectangle is (0, 0, width, height), cut to the bitmap (and to each plane).
// - A lock that fails gives ERR_LOCKBMAP; tables and buffers that cannot be had ERR_MEM.
//   An image is either unchanged or fully processed by the steps that ran; compound
//   effects stop at the first failing step and keep the earlier steps.
// - Operations taking `held` accept a lock the caller already holds on the bitmap (null:
//   the operation locks), so that compound effects lock once.
//
// Threads: script thread only.
#pragma once

#include <cstdint>

#include "graphics/bitmap.h"

// Fills the rectangle with the colour (ARGB) at the level (255 opaque), any depth.
int image_fill_rect_blend(Bitmap* bitmap, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t colour,
                          int32_t level);
// Mode 0 grey, 1 black and white.
int image_to_gray(Bitmap* bitmap, int32_t width, int32_t height, int32_t mode, const BitmapLock* held);
int image_invert(Bitmap* bitmap, int32_t width, int32_t height, const BitmapLock* held);
// Threshold clamped to 0..255.
int image_solarize(Bitmap* bitmap, int32_t width, int32_t height, int32_t threshold);
// The contrast step repeat times, raising (raise non-zero) or lowering.
int image_contrast(Bitmap* bitmap, int32_t width, int32_t height, int raise, int32_t repeat, const BitmapLock* held);
// Histogram stretch cutting black_count and white_count pixels off the ends.
int image_normalize(Bitmap* bitmap, int32_t width, int32_t height, uint32_t black_count, uint32_t white_count,
                    const BitmapLock* held);
// Negative radius becomes 0.
int image_oil_paint(Bitmap* bitmap, int32_t width, int32_t height, double radius);
// Convolution by FILTER_* mode on the bitmap (may be null: only the plane) and the alpha
// plane (may be null). Negative radius becomes 0; with radius 0 sigma is taken as 1.0.
int image_convolve(int32_t mode, Bitmap* bitmap, Bitmap* alpha, int32_t width, int32_t height, double radius,
                   double sigma, const BitmapLock* held);
// The 256-byte table of gamma g (all 0 for g = 0).
void gamma_table_build(uint8_t* table, double gamma);
// Per-channel gamma; negative gammas become 0, a gamma of 1 leaves its channel. With
// every gamma 1 nothing is locked.
int image_gamma(Bitmap* bitmap, int32_t width, int32_t height, double red, double green, double blue);
// Brightness, saturation and hue factors (1 keeps). All three 1: nothing, not even the
// lock. Negative values become 0.
int image_modulate(Bitmap* bitmap, int32_t width, int32_t height, double brightness, double saturation, double hue);
// Sepia tone, then a 2 % / 99 % normalisation, then one contrast raise.
int image_sepia(Bitmap* bitmap, int32_t width, int32_t height, int32_t threshold);
// Grey, edge, blur, normalise, invert, grey; the alpha plane (may be null) is filtered
// by the edge and blur steps too.
int image_charcoal(Bitmap* bitmap, Bitmap* alpha, int32_t width, int32_t height, double radius, double sigma);
// Swirl of the set in place by the angle in degrees (clamped to -359..359). Any member
// may be null.
int image_swirl(Bitmap* bitmap, Bitmap* mask, Bitmap* alpha, int32_t width, int32_t height, int32_t angle);
// Block pixelation of the set in place; a block size of 1 or less does nothing.
int image_pixelate(Bitmap* bitmap, Bitmap* mask, Bitmap* alpha, int32_t width, int32_t height, int32_t block);
// Water ripple of the set in place around the centre (fractions of the size, clamped to
// 0..1): `waves` rings (at least 1) across the larger half size, displaced by up to
// amplitude x the ring spacing, the rings moved outwards by the phase in radians.
int image_water_ripple(Bitmap* bitmap, Bitmap* mask, Bitmap* alpha, int32_t width, int32_t height, int32_t waves,
                       int32_t amplitude, int32_t phase, double centre_x, double centre_y);
// Distorts the set (bitmap required) by a distortion method and its arguments into a new
// set of the size the mapping gives. `ewa` switches elliptical weighted averaging on
// (nearest pixel otherwise). The new set has a mask when the source has one, or has
// neither plane and ewa is off; otherwise an alpha plane (cleared for fill -1, else
// filled with the fill value) or, for a palette image, a new palette image taken by
// nearest pixel. 0, the setup's error (ERR_WRONGUSAGE for bad arguments), ERR_BITMAP,
// ERR_ALLOCMASK, ERR_ALLOCALPHA, ERR_ALLOCCHUNKY, ERR_LOCKBMAP or ERR_MEM; nothing is
// handed out on failure.
struct ImageDistortResult {
    Bitmap* bitmap;
    Bitmap* mask;
    Bitmap* alpha;
    Bitmap* palette_image;
    int32_t width, height;
};
int image_distort(Bitmap* bitmap, Bitmap* mask, Bitmap* alpha, Bitmap* palette_image, int32_t width, int32_t height,
                  int32_t method, int32_t count, const double* arguments, int ewa, int32_t fill,
                  ImageDistortResult* out);
// The shadow source of a layer: a new 8-bit plane of the level (key -1), or the level
// wherever the source plane's byte differs from the key. Null when it cannot be made.
Bitmap* shadow_plane_new(Bitmap* source, int32_t key, int32_t width, int32_t height, int32_t level);
// The blurred outline behind shadows and borders: a new alpha plane of (width + 2r) x
// (height + 2r), r the radius truncated, holding the shape of the source (palette image
// without mask: pixels other than the key pen; else alpha non-zero; else mask; else the
// whole rectangle) at the level, blurred. Null when it cannot be made.
Bitmap* shadow_border_new(Bitmap* alpha, Bitmap* mask, Bitmap* palette_image, int32_t key_pen, int32_t sx, int32_t sy,
                          int32_t width, int32_t height, double radius, double sigma, int32_t level, int hard_edge,
                          int second_blur);

// Blends a source image into a target by a level 0..255. A palette target (its palette
// image given) is mapped through the quantizer with the target palette, which is given
// back unchanged; a 32-bit target is blended by px_mix. The source is the source bitmap,
// else the source palette image (with the target's palette unless own_palette), else the
// source alpha plane as an intensity map of `pen` as colour; `pen` is the transparent
// index of a palette image source and the colour without any source.
struct ImageMixArgs {
    Bitmap* target;
    Bitmap* target_alpha;
    Bitmap* target_palette_image;
    uint32_t* target_palette;  // 256 entries
    int32_t target_depth;
    Bitmap* source;
    Bitmap* source_mask;
    Bitmap* source_alpha;
    Bitmap* source_palette_image;
    const uint32_t* source_palette;
    uint32_t pen;
    int32_t tx, ty, sx, sy, width, height;
    int32_t level;
    int own_palette;
    int dither;
};
int image_mix(const ImageMixArgs& args);

// Black and white: the grey threshold, or with dithering a two-colour Floyd-Steinberg
// mapping in which the lighter colour becomes white.
int image_monochrome(Bitmap* bitmap, int32_t width, int32_t height, int dither);
