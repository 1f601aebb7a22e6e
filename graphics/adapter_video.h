// The bridge through which the graphics engine keeps bitmaps in the active display
// adapter's own memory (video bitmaps): making one from raw ARGB data, building one from
// ARGB pixels with their transparency, and reading one back into a software bitmap.
//
// Threads: script thread only (the adapter's entries are called synchronously).
#pragma once

#include <cstdint>

// The adapter's AllocVideoBitMap(width, height, flags, tags): tag 1 is the raw ARGB data
// of `creation` (width x height pixels) when given. Flag 1 says the data carries alpha
// (then *has_alpha becomes 1); flags 2, 4 and 0x10 are passed on. The adapter's handle,
// or null without an adapter or when it fails.
void* adapter_bitmap_new(int width, int height, uint32_t flags, int* has_alpha, const void* creation);

// A video bitmap (a Bitmap handle of this engine) of width x height ARGB pixels whose
// rows are row_pixels apart. With flag 1, 2 or 4 the pixels are used as they are (with
// alpha unless flag 1); otherwise they are copied with alpha from *alpha_plane (which is
// then freed and cleared), or alpha 0 where the low 24 bits equal `transparent` (not -1)
// and 0xFF elsewhere. 0, ERR_MEM, ERR_LOCKBMAP or ERR_BITMAP; when the adapter cannot
// make the bitmap but takes software bitmaps instead (its flag 0x04), 0 with
// *out_fallback 1 and no bitmap.
int adapter_bitmap_from_argb(const uint32_t* pixels, int32_t transparent, int width, int height, int row_pixels,
                             uint32_t flags, void* user, void** out_bitmap, void** alpha_plane, int* out_fallback);

// Copies width x height pixels of the adapter bitmap (its handle) into the software
// bitmap `destination` through the adapter's ReadVideoPixels, converting the adapter's
// 16- or 32-bit format to the destination's. When the adapter reports alpha, a new alpha
// plane of its alpha bytes goes to *out_alpha. 0, ERR_LOCKBMAP, ERR_READVIDEOPIXELS,
// ERR_ALLOCALPHA or ERR_WRONGUSAGE (alpha in a format without it); the adapter's data is
// given back on every path after it was read.
int adapter_read_video_pixels(void* adapter_bitmap, void* destination, int width, int height, void** out_alpha);
