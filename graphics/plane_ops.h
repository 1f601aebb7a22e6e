// Plane operations: the thin layer through which the rest of the system copies, fills,
// stamps and clones masks, alpha channels and palette images (Bitmap kinds 1 to 3) and
// draws coloured coverage planes into RGB bitmaps. Each operation locks its planes,
// hands the raw rows to a pixel kernel and unlocks them again.
//
// Access rule: when the active display adapter owns all bitmaps, a plane is locked
// through its LockBitMap and released with UnLockBitMap; otherwise the plane's store is
// used directly, and only kinds 1, 2 and 3 qualify (an RGB bitmap handed in as a plane
// makes the operation do nothing). A plane whose lock fails is skipped; every plane that
// was locked is unlocked before the operation returns.
//
// Failure handling: none of these reports an error; an operation that cannot lock what
// it needs does nothing, plane_clone returns null. Rectangles of the unclipped
// operations are trusted: callers keep them inside the planes.
//
// Threads: script thread only.
#pragma once

#include <cstdint>

#include "graphics/bitmap.h"
#include "graphics/flood_lines.h"

// A new alpha plane (kind 1) of width x height holding the source's pixels; null on
// failure. Where the source is smaller, only the overlap is copied and the rest is 0.
Bitmap* plane_clone(Bitmap* source, int32_t width, int32_t height);

// Fills the polygon (even-odd rule) into a 1-bit mask; `work` holds `count` int32.
void mask_fill_polygon(Bitmap* mask, const PolyPoint* points, int32_t count, int32_t* work);

// Combines a rectangle of the source plane into the target by a px_plane_copy mode
// (PLANECOPY_*) with its operand. Mode 12 needs a third plane these operations do not
// have, so it does nothing here.
void copy_plane_rect(Bitmap* source, int32_t sx, int32_t sy, Bitmap* target, int32_t tx, int32_t ty, int32_t width,
                     int32_t height, int32_t mode, uint32_t operand);

// Clips the rectangle against both planes' sizes, then copy_plane_rect. A negative
// target or source position moves both positions by the same amount and shortens the
// rectangle, so neither plane is read or written outside itself.
void copy_plane_rect_clipped(Bitmap* source, int32_t sx, int32_t sy, Bitmap* target, int32_t tx, int32_t ty,
                             int32_t width, int32_t height, int32_t source_width, int32_t source_height,
                             int32_t target_width, int32_t target_height, int32_t mode, uint32_t operand);

// Draws a colour (or the colour-source bitmap's pixels) into the target through an 8-bit
// coverage plane with the coverage kernel's mode (px_blit_plane_masked): operand A is
// the alpha level, `second` the target's alpha plane (modes 2 and 3), `plane16` the
// 16-bit coverage of mode 3 with operand B as its row length. Raw coverage pixels, when
// given, are used instead of locking the coverage plane. Into a palette image the
// colour is a pen number written wherever the coverage is non-zero. Only 32-bit targets
// are drawn; modes 2 and 3 without an alpha plane, and mode 3 without the 16-bit plane,
// draw nothing.
void blit_plane_with_mask(Bitmap* coverage, int32_t sx, int32_t sy, Bitmap* target, int32_t tx, int32_t ty,
                          int32_t width, int32_t height, uint32_t colour, int32_t mode, Bitmap* second,
                          int32_t operand_a, const uint16_t* plane16, int32_t operand_b, Bitmap* colour_source,
                          const uint8_t* raw_coverage, int32_t raw_row_length);

// Clips as copy_plane_rect_clipped does, then blit_plane_with_mask without raw pixels.
void blit_plane_with_mask_clipped(Bitmap* coverage, int32_t sx, int32_t sy, Bitmap* target, int32_t tx, int32_t ty,
                                  int32_t width, int32_t height, int32_t source_width, int32_t source_height,
                                  int32_t target_width, int32_t target_height, uint32_t colour, int32_t mode,
                                  Bitmap* second, int32_t operand_a, const uint16_t* plane16, int32_t operand_b,
                                  Bitmap* colour_source);

// Writes the level into the 8-bit target wherever the 1-bit mask is set; mask bits are
// read from bit sx of each row, most significant bit first. Raw mask pixels, when
// given, are used without locking the mask.
void plane_stamp_mask(Bitmap* mask, int32_t sx, int32_t sy, Bitmap* target, int32_t tx, int32_t ty, int32_t width,
                      int32_t height, uint8_t level, const uint8_t* raw_mask, int32_t raw_row_length);

// Sets width bytes from x on each of height rows from y (not clipped).
void fill_plane_rect(Bitmap* plane, int32_t x, int32_t y, int32_t width, int32_t height, uint8_t value);
