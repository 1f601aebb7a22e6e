// Image operations: scaling, copying and transforming image sets. An image set is up to
// four bitmaps that travel together: the colour bitmap, its 1-bit mask, its 8-bit alpha
// plane and, for palette images, the 8-bit palette bitmap with its 1024-byte palette.
// Each operation makes new sets from old ones while keeping the members in step: a
// member absent on input stays absent on output, and each member present is scaled,
// copied, turned or flipped exactly as the colour bitmap is.
//
// The operations allocate and lock the bitmaps, hand whole rows to the geometric and
// plane kernels, and free everything they made when they fail; the sources are never
// changed (image_flip works in place). Source areas are checked against every member:
// an area that leaves one is refused (ERR_BADDIMENSIONS) before anything is read.
// Result sets are new bitmaps owned by the caller, except the targets image_scale is
// given. Exact quarter, half and full turns (the matrices gfx_make_transform gives for
// multiples of 90 degrees) are lossless and need no interpolation.
//
// State: the two index tables of image_scale survive between calls (so that repeated
// scaling allocates nothing) and are freed by image_ops_free; the seven exact turn
// matrices are made by image_ops_init (or on first use). Script thread only.
#pragma once

#include <cstdint>

#include "graphics/bitmap.h"
#include "graphics/coords.h"

// image_flip directions.
constexpr int32_t FLIP_VERTICAL = 0;    // reverse the row order
constexpr int32_t FLIP_HORIZONTAL = 1;  // mirror every row (any non-zero value)

// Scales the area (sx, sy, source_width, source_height) of the set to new_width x
// new_height. With a target bitmap or target palette image the result goes there (no
// mask or alpha then); otherwise new members are made for those present. `smooth`
// interpolates colour and alpha; it is ignored when a palette image is involved. A new
// size of 0 or less succeeds with nothing made. 0, ERR_MEM, ERR_BITMAP, ERR_ALLOCMASK,
// ERR_ALLOCALPHA, ERR_ALLOCCHUNKY, ERR_LOCKBMAP or ERR_BADDIMENSIONS. Outputs may be null
// for members not asked for (they are then not made).
int image_scale(Bitmap* bitmap, Bitmap* mask, Bitmap* alpha, Bitmap* palette_image, int32_t sx, int32_t sy,
                Bitmap* target, Bitmap* target_palette, int32_t source_width, int32_t source_height, int32_t new_width,
                int32_t new_height, int smooth, void* display, Bitmap** out_bitmap, Bitmap** out_mask,
                Bitmap** out_alpha, Bitmap** out_palette_image);

// Scales raw pixels of `format` (14: 8-bit) into the target buffer at (tx, ty), or into a
// new buffer of new_width x new_height (row length new_width) when target is null. Row
// lengths in pixels. The target buffer, or null on failure (a buffer made here is freed).
void* raw_image_scale(const void* pixels, int32_t sx, int32_t sy, int32_t width, int32_t height, void* target,
                      int32_t tx, int32_t ty, int32_t new_width, int32_t new_height, int32_t source_row_length,
                      int32_t target_row_length, PixelFormat format, int smooth);

// Copies the area (x, y, width, height) of the set into a new set; a width or height of 0
// is taken from the first member present. With `hardware` the colour bitmap is asked
// for as a video bitmap of the display adapter (a plain bitmap without one). `palette`
// (1024 bytes) is copied into a new block. Each output may be null.
int image_copy_region(Bitmap* bitmap, Bitmap* mask, Bitmap* alpha, Bitmap* palette_image, const uint32_t* palette,
                      int32_t x, int32_t y, int32_t width, int32_t height, int hardware, int video_creation,
                      void* source_display, void* target_display, Bitmap** out_bitmap, Bitmap** out_mask,
                      Bitmap** out_alpha, Bitmap** out_palette_image, uint32_t** out_palette);

// A new width x height block of ARGB words read from (x, y) of the bitmap, whatever its
// 32-bit format (10 copied, 11 byte-reversed, 12 RGBA rotated to ARGB, 13 reversed and
// rotated; other formats copied unconverted). *out_alpha tells whether the top bytes are
// alpha. 0, ERR_MEM, ERR_LOCKBMAP or ERR_BADDIMENSIONS.
int image_to_argb(Bitmap* bitmap, int32_t x, int32_t y, int32_t width, int32_t height, int* out_alpha,
                  uint32_t** out_pixels);

// A new mask for the bitmap's width x height area with a bit set wherever the pixel
// differs from the key colour (ARGB, alpha ignored); empty for pixels that are not
// 32-bit. Null when the bitmap cannot be locked or the mask made.
Bitmap* mask_from_color(Bitmap* bitmap, int32_t width, int32_t height, uint32_t key);

// The bounding box of the width x height rectangle under the matrix: x' = sx x + ry y,
// y' = rx x + sy y over the corners (0,0) (w,0) (w,h) (0,h); the sizes are
// ceil(extent + 1). Corners (x, y pairs in that order) when asked.
void transform_bounds(const Matrix2x2& m, int32_t width, int32_t height, int32_t* out_width, int32_t* out_height,
                      double* out_min_x, double* out_min_y, double* out_corners);

// Transforms the area of the set by the matrix into a new set of the bounding size. The
// exact turn matrices copy (360), copy and flip both ways (180) or turn by quarters (90,
// 270) losslessly; any other matrix goes through the affine kernel (interpolated with
// `smooth`, not for palette images), and the corners outside the picture stay
// transparent in a new mask (or alpha 0 / palette pen `fill`). `fill` (-1 none) is also
// the value of alpha or palette planes outside the picture.
int image_transform(Bitmap* bitmap, Bitmap* mask, Bitmap* alpha, Bitmap* palette_image, int32_t sx, int32_t sy,
                    int32_t width, int32_t height, const Matrix2x2& m, int smooth, int32_t fill, void* display,
                    Bitmap** out_bitmap, Bitmap** out_mask, Bitmap** out_alpha, Bitmap** out_palette_image,
                    int32_t* out_width, int32_t* out_height);

// Flips the set in place over width x height: mirrors each row for a non-zero
// direction, reverses the row order for 0. Colour pixels only when 32-bit; `alpha` may
// be any 8-bit plane (a palette image too). 0, ERR_MEM, ERR_LOCKBMAP or
// ERR_BADDIMENSIONS (the area is larger than a member).
int image_flip(Bitmap* bitmap, Bitmap* mask, Bitmap* alpha, int32_t width, int32_t height, int32_t direction);

// The bounding box of the visible pixels: set mask bits, else palette bytes other than
// the pen (-1 counts as 0), else the whole area. 1 with the box, or 0 (outputs
// untouched) when nothing is visible or the plane cannot be locked.
int image_trim_bounds(Bitmap* mask, Bitmap* palette_image, int32_t width, int32_t height, int32_t pen, int32_t* out_x,
                      int32_t* out_y, int32_t* out_width, int32_t* out_height);

// Grows each int32 buffer whose size is below its needed count to count + 1 entries.
// 0 or ERR_MEM (sizes and buffers then describe what is still allocated).
int buffers_grow(int32_t needed_a, int32_t needed_b, int32_t* size_a, int32_t* size_b, int32_t** buffer_a,
                 int32_t** buffer_b);

void image_ops_init();
void image_ops_free();
