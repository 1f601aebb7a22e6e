// Bitmap primitives: one rectangle, pixel or line of an RGB picture at a time. Copies
// between RGB bitmaps (plain, through a mask, through an alpha plane), palette bitmaps
// drawn into RGB bitmaps, fills, single pixels, lines, reads as ARGB and gradient fills.
//
// Each primitive either hands the work to the active display adapter or locks the
// bitmaps and runs a software kernel. It goes to the adapter when the destination is
// a video bitmap of an adapter with video bitmaps, or else when the adapter's second
// capability word has the primitive's bit (PRIM_CAP_*). The flags word of the adapter
// call says: 2 software / 4 video destination for BltBitMap (1 / 2 for RectFill,
// WritePixel and Line), plus 0x10 (4) when the video destination is the current
// output's target while a mask or alpha channel is selected. Colours handed to the
// adapter take its colour form (color_to_adapter) when it has flag 0x80, except with
// that mask/alpha bit. Adapter results are not checked.
//
// Callers clip first (gfx_clip_blit_rect / gfx_clip_to_rect); the primitives clip only
// when their name says so. The bitmap-level software paths still keep every rectangle
// inside the locked buffers, so a caller's slip cannot write outside them. Nothing here
// reports errors: a failed lock or a missing plane skips the drawing; the 32-bit
// kernels ignore other pixel sizes.
//
// Threads: script thread only.
#pragma once

#include <cstdint>

#include "graphics/bitmap.h"
#include "graphics/coords.h"

struct GradientSpec;

// Bits of the adapter's second capability word: which drawing entries it offers.
constexpr uint32_t PRIM_CAP_BLIT = 0x01;
constexpr uint32_t PRIM_CAP_BLIT_MASKED = 0x02;
constexpr uint32_t PRIM_CAP_BLIT_ALPHA = 0x04;
constexpr uint32_t PRIM_CAP_FILL = 0x08;
constexpr uint32_t PRIM_CAP_PIXEL = 0x10;
constexpr uint32_t PRIM_CAP_LINE = 0x20;
constexpr uint32_t PRIM_CAP_PALETTE_BLIT = 0x40;
// The adapter flag without which palette sources are not drawn by the adapter at all.
constexpr uint32_t ADAPTER_PALETTE_BLITS = 0x2000;

// Flags of the adapter drawing calls.
constexpr uint32_t BLTFLAG_SOURCE_VIDEO = 0x01;
constexpr uint32_t BLTFLAG_SOFTWARE_DEST = 0x02;
constexpr uint32_t BLTFLAG_VIDEO_DEST = 0x04;
constexpr uint32_t BLTFLAG_SYNC = 0x08;          // not-begun video source, or combo-selected video target
constexpr uint32_t BLTFLAG_TARGET_PLANE = 0x10;  // the video target is the selected mask/alpha output
constexpr uint32_t BLTFLAG_PALETTE_SOURCE = 0x40;
constexpr uint32_t DRAWFLAG_SOFTWARE_DEST = 0x01;  // RectFill, WritePixel, Line
constexpr uint32_t DRAWFLAG_VIDEO_DEST = 0x02;
constexpr uint32_t DRAWFLAG_TARGET_PLANE = 0x04;

// Modes of bitmap_blit_mask_alpha / raw_blit_mask_alpha.
constexpr int32_t MASKALPHA_BLEND = 0;     // blend the source through the plane
constexpr int32_t MASKALPHA_BYTEMASK = 1;  // copy wherever the plane is non-zero
constexpr int32_t MASKALPHA_OVER = 2;      // composite onto a destination with its own alpha plane

// ---- Software rectangle kernels (32-bit pixels only; raw, locked, clipped buffers) ----

// Row lengths in pixels; bytes_per_pixel other than 4 does nothing.
void raw_blit(const void* source, int32_t sx, int32_t sy, void* dest, int32_t dx, int32_t dy, int32_t width,
              int32_t height, int32_t source_row, int32_t dest_row, int32_t bytes_per_pixel);
// The copy through a 1-bit mask addressed with the source origin.
void raw_blit_masked(const void* source, int32_t sx, int32_t sy, void* dest, int32_t dx, int32_t dy, int32_t width,
                     int32_t height, int32_t source_row, int32_t dest_row, const uint8_t* mask,
                     int32_t mask_bytes_per_row, int32_t bytes_per_pixel);
// Through the 8-bit `plane` (source origin) by mode; `plane2` is the destination's own
// alpha plane (mode 2, destination origin). A null source draws `colour` (ARGB,
// converted to dest_format without alpha). Other modes do nothing.
void raw_blit_mask_alpha(const void* source, int32_t sx, int32_t sy, void* dest, int32_t dx, int32_t dy, int32_t width,
                         int32_t height, int32_t source_row, int32_t dest_row, const uint8_t* plane, int32_t plane_row,
                         uint8_t* plane2, int32_t plane2_row, PixelFormat dest_format, int32_t bytes_per_pixel,
                         int32_t mode, uint32_t colour);
// Level 255 fills with the colour in `format`; other levels (0..255) tint towards it.
void bitmap_fill_raw(void* pixels, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t colour, int32_t level,
                     int32_t row_length, PixelFormat format);
// A one-pixel line; level 255 is opaque. Nothing is drawn outside width x height.
void raw_draw_line(void* pixels, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour, int32_t level,
                   PixelFormat format, int32_t row_length, int32_t width, int32_t height);

// ---- Bitmap drawing --------------------------------------------------------------

void bitmap_blit(Bitmap* source, int32_t sx, int32_t sy, Bitmap* dest, int32_t dx, int32_t dy, int32_t width,
                 int32_t height);
// Only pixels whose mask bit (source position) is set.
void bitmap_blit_masked(Bitmap* source, int32_t sx, int32_t sy, Bitmap* dest, int32_t dx, int32_t dy, int32_t width,
                        int32_t height, Bitmap* mask);
// Blended through the source's alpha plane.
void blit_bitmap_to_bitmap(Bitmap* source, int32_t sx, int32_t sy, Bitmap* dest, int32_t dx, int32_t dy, int32_t width,
                           int32_t height, Bitmap* alpha);
// Through `plane` by mode (MASKALPHA_*), `plane2` the destination's alpha plane (mode 2);
// a null source draws the colour through the plane.
void bitmap_blit_mask_alpha(Bitmap* source, int32_t sx, int32_t sy, Bitmap* dest, int32_t dx, int32_t dy, int32_t width,
                            int32_t height, Bitmap* plane, Bitmap* plane2, int32_t mode, uint32_t colour);
// Clipped against both sizes first.
void bitmap_blit_mask_alpha_clipped(Bitmap* source, int32_t sx, int32_t sy, Bitmap* dest, int32_t dx, int32_t dy,
                                    int32_t width, int32_t height, int32_t source_width, int32_t source_height,
                                    int32_t dest_width, int32_t dest_height, Bitmap* plane, Bitmap* plane2,
                                    int32_t mode, uint32_t colour);
// An 8-bit palette bitmap through its 256-colour palette into an RGB bitmap, leaving out
// pen pixels (pen -1: none) and clear mask bits; into a palette bitmap, a byte copy that
// skips the pen.
void blit_bitmap_masked(Bitmap* palette_source, int32_t sx, int32_t sy, Bitmap* dest, int32_t dx, int32_t dy,
                        int32_t width, int32_t height, const uint32_t* palette, int32_t pen, Bitmap* mask);
// Clips against `rect` when given, else against both sizes, then draws the palette
// source, the masked, the alpha or the plain copy. `flags` is reserved (0).
void bitmap_blit_clipped_to_rect(Bitmap* source, int32_t sx, int32_t sy, Bitmap* dest, int32_t dx, int32_t dy,
                                 int32_t width, int32_t height, int32_t source_width, int32_t source_height,
                                 int32_t dest_width, int32_t dest_height, Bitmap* mask, Bitmap* alpha,
                                 Bitmap* palette_source, const uint32_t* palette, int32_t pen, uint32_t flags,
                                 const GfxRect* rect);
// bitmap_blit between two RGB bitmaps, else a plain byte copy between the planes.
void copy_rect_any(Bitmap* source, Bitmap* source_plane, int32_t sx, int32_t sy, Bitmap* dest, Bitmap* dest_plane,
                   int32_t dx, int32_t dy, int32_t width, int32_t height);
// A fill with the colour (no alpha).
void bitmap_fill_rect(Bitmap* bitmap, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t colour);
// A mask (is_mask set) gets bit (x, y) changed by the mask mode `colour_or_mode`
// (MASKINVISIBLE clears, MASKXOR toggles, MASKAND keeps, the others set); an RGB bitmap
// gets the colour in its format.
void bitmap_write_pixel(Bitmap* bitmap, int32_t x, int32_t y, uint32_t colour_or_mode, int is_mask);
void bitmap_draw_line(Bitmap* bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour);

// ---- Reads ------------------------------------------------------------------------

// A mask's bit (0 or 1) or an RGB pixel as a colour with top byte 0; 0 when the lock
// fails or (x, y) is outside the bitmap.
uint32_t bitmap_read_pixel(Bitmap* bitmap, int32_t x, int32_t y, int is_mask);
// A new sys_alloc array of width x height colours with top byte 0 (the caller frees it);
// null when it cannot be made, the lock fails or the rectangle leaves the bitmap.
uint32_t* bitmap_read_argb(Bitmap* bitmap, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t lock_flags);
// The whole width x height as ARGB with the top byte 255 / 0 from the mask, else the
// alpha plane's byte, else 255.
uint32_t* bitmap_read_argb_masked(Bitmap* bitmap, Bitmap* mask, Bitmap* alpha, int32_t width, int32_t height);

// ---- Gradient ---------------------------------------------------------------------

void bitmap_fill_gradient(Bitmap* bitmap, int32_t x, int32_t y, int32_t width, int32_t height,
                          const GradientSpec& gradient);
