// Pixel reads and fills for graphics tests: each locks the bitmap for the one access, so a
// test can check any bitmap the code under test hands back.
#pragma once

#include <cstdint>
#include <functional>

#include "graphics/bitmap.h"

namespace pixel_access {

// The stored word of pixel (x, y) of an RGB bitmap (0xDEADBEEF when the lock fails).
inline uint32_t word_at(Bitmap* b, int32_t x, int32_t y)
{
    BitmapLock l{};
    if (!bitmap_lock(b, LOCK_READ_ONLY, &l)) return 0xDEADBEEF;
    uint32_t v = reinterpret_cast<const uint32_t*>(l.pixels)[int64_t{y} * l.row_length + x];
    bitmap_unlock(&l);
    return v;
}

// Byte (x, y) of an 8-bit plane or palette bitmap (0xEE when the lock fails).
inline uint8_t byte_at(Bitmap* plane, int32_t x, int32_t y)
{
    uint8_t* px = nullptr;
    int32_t row = 0;
    void* r = bitmap_lock_pixels(plane, &px, &row, 0);
    if (!r) return 0xEE;
    uint8_t v = px[int64_t{y} * row + x];
    bitmap_unlock_pixels(r);
    return v;
}

// Bit (x, y) of a 1-bit mask (false when the lock fails).
inline bool bit_at(Bitmap* mask, int32_t x, int32_t y)
{
    uint8_t* px = nullptr;
    int32_t row = 0;
    void* r = bitmap_lock_pixels(mask, &px, &row, 0);
    if (!r) return false;
    bool v = (px[int64_t{y} * row + (x >> 3)] & (0x80 >> (x & 7))) != 0;
    bitmap_unlock_pixels(r);
    return v;
}

// Writes f(x, y) into every byte of an 8-bit plane or palette bitmap; false when the lock
// fails.
inline bool fill_bytes(Bitmap* plane, int32_t w, int32_t h, const std::function<uint8_t(int32_t, int32_t)>& f)
{
    uint8_t* px = nullptr;
    int32_t row = 0;
    void* r = bitmap_lock_pixels(plane, &px, &row, 1);
    if (!r) return false;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) px[int64_t{y} * row + x] = f(x, y);
    bitmap_unlock_pixels(r);
    return true;
}

}  // namespace pixel_access
