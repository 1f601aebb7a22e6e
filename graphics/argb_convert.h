// The bridge between 32-bit ARGB arrays (how images are loaded, saved, handed to plugins
// and put on the clipboard) and Bitmaps with their masks, alpha planes and palette
// images: reading an area out as ARGB with its transparency, building a bitmap set from
// ARGB, writing ARGB rows into a bitmap, alpha planes from alpha bytes, tiling, and
// saving ARGB pixels as PNG.
//
// ARGB arrays are rows of 0xAARRGGBB words, alpha 255 opaque and 0 transparent, each row
// a given number of pixels long (the row length, at least the width). Arrays returned
// here are width x height without padding, allocated with sys_alloc and freed by the
// caller with sys_free.
//
// Areas are checked against every bitmap and plane they read: an area that leaves one
// gives null / an error and reads nothing. Nothing is left locked on any path.
//
// Threads: script thread only.
#pragma once

#include <cstdint>

#include "graphics/bitmap.h"

struct UserTagList;

// bitmap_to_argb's fill: keep a hidden pixel's colour and give it alpha 0.
constexpr int64_t ARGB_FILL_KEEP = -1;

// create_bitmap_from_argb flags read here.
constexpr uint32_t ARGBBUILD_ALPHA_WITH_HARDWARE = 0x02;  // alpha plane when hardware is set
constexpr uint32_t ARGBBUILD_ALPHA = 0x08;                // alpha plane from the top bytes

// A new ARGB array of the area (x, y, width, height). With a palette bitmap, each byte is
// looked up in the 256-entry `palette` whose entries are opaque except `pen` (-1 none),
// which is hidden. Otherwise the bitmap's pixels are read, and the mask (a set bit is
// opaque) and after it the alpha plane (its byte is the alpha, 0 hides) decide the top
// byte; with neither every pixel is opaque. Hidden pixels keep their colour with alpha 0
// for ARGB_FILL_KEEP and become `fill` otherwise. Every lock is read-only (lock_flags |
// LOCK_READ_ONLY). Null on allocation or lock failure, or when the area leaves a member.
uint32_t* bitmap_to_argb(Bitmap* bitmap, int32_t x, int32_t y, int32_t width, int32_t height, Bitmap* mask,
                         Bitmap* alpha, Bitmap* palette_bitmap, const uint32_t* palette, int32_t pen, int64_t fill,
                         uint32_t lock_flags);

// Writes the rectangle (sx, sy, width, height) of the ARGB array (source_bytes_per_row
// bytes per row) into the bitmap at (dx, dy), converted to the bitmap's 32-bit format;
// other formats are left untouched. The rectangle is cut to the bitmap. 0 or
// ERR_LOCKBMAP.
int argb_to_bitmap_rows(const uint32_t* argb, int32_t sx, int32_t sy, int32_t source_bytes_per_row, Bitmap* bitmap,
                        int32_t dx, int32_t dy, int32_t width, int32_t height);

// A new alpha plane of width x height holding the top bytes of the ARGB array; null on
// failure.
Bitmap* alpha_plane_from_argb(const uint32_t* argb, int32_t width, int32_t height, int32_t row_length);

// Builds the bitmaps of a loaded image. With `hardware` the display adapter is asked
// first; its error is returned, and a hardware bitmap it made is the result (no mask).
// Otherwise an RGB bitmap (ERR_BITMAP) gets the pixels; unless `transparent` is -1 a
// mask (ERR_ALLOCMASK) is clear where a pixel's low 24 bits equal it and set elsewhere;
// with ARGBBUILD_ALPHA (or ARGBBUILD_ALPHA_WITH_HARDWARE and hardware) an alpha plane
// (ERR_ALLOCALPHA) gets the top bytes. ERR_LOCKBMAP when a new plane cannot be locked.
// ERR_MEM when the row length in bytes does not fit 32 bits. On failure everything made
// is freed and the outputs are untouched. `mask` and `alpha` may be null.
int create_bitmap_from_argb(const uint32_t* argb, int32_t transparent, int32_t width, int32_t height,
                            int32_t row_length, int hardware, uint32_t flags, void* extra, Bitmap** bitmap,
                            Bitmap** mask, Bitmap** alpha);
// create_bitmap_from_argb for software bitmaps of a whole decoded picture that the
// caller gives up: `argb` is a bitmap_pixels_alloc block of width x height words and
// becomes the bitmap's store where the store format allows (no second copy of the
// picture), else it is copied and freed. The block is the callee's on every path.
int create_bitmap_taking_argb(uint32_t* argb, int32_t transparent, int32_t width, int32_t height, uint32_t flags,
                              Bitmap** bitmap, Bitmap** mask, Bitmap** alpha);

// Copies one rectangle into raw 32-bit destination pixels: from 32-bit source pixels
// when given, else from the 8-bit source plane (locked read-only) through the 256-entry
// palette. Row lengths in pixels (the plane's own row is used for it).
void tile_kernel(const uint32_t* source_pixels, Bitmap* source_plane, const uint32_t* palette, int32_t sx, int32_t sy,
                 uint32_t* dest_pixels, int32_t dx, int32_t dy, int32_t width, int32_t height,
                 int32_t source_row_length, int32_t dest_row_length);

// Covers the destination rectangle with copies of a tile of tile_width x tile_height,
// starting inside the tile at (offset_x, offset_y) brought into the tile. Each piece
// goes with `raw` to tile_kernel (dest then raw 32-bit pixels with the rectangle's width
// as row length, the source raw ARGB with raw_row_length, or the source plane through
// the palette); else with a dest plane a plane copy from the source plane; else with a
// source plane the palette blit into dest; else a bitmap copy from source.
void tile_bitmap(void* dest, Bitmap* dest_plane, int32_t x, int32_t y, int32_t width, int32_t height, void* source,
                 Bitmap* source_plane, const uint32_t* palette, int32_t offset_x, int32_t offset_y, int32_t tile_width,
                 int32_t tile_height, int raw, int32_t raw_row_length);

// Writes a PNG file `name` (opened through the file adapter and tags given) of the ARGB
// pixels (4 x width bytes per row), or, with a palette bitmap, an indexed picture of its
// bytes with the palette, `depth` bits per index and the transparent pen. 0 or the
// writer's error, with the name as the error argument; ERR_LOCKBMAP when the palette
// bitmap cannot be locked.
int image_save_png(const char* name, const char* adapter, UserTagList* open_tags, const uint32_t* argb, int32_t width,
                   int32_t height, Bitmap* palette_bitmap, const uint32_t* palette, int32_t depth,
                   int32_t transparent_pen, int with_alpha);
