// Small helpers of the plane tests: planes made with the bitmap API and filled or read
// through its locks, so they work the same with software stores and adapter bitmaps.
#pragma once

#include <gtest/gtest.h>
#include <stdint.h>

#include <functional>
#include <vector>

#include "graphics/bitmap.h"
#include "tests/graphics/common/pixel_access.h"

// An alpha plane whose byte (x, y) is f(x, y).
inline Bitmap* alpha_plane(int32_t w, int32_t h, const std::function<uint8_t(int, int)>& f)
{
    Bitmap* b = plane_new(w, h, 1, nullptr, 0);
    EXPECT_NE(b, nullptr);
    EXPECT_TRUE(pixel_access::fill_bytes(b, w, h, f));
    return b;
}

// A cleared 1-bit mask whose every row starts with the '0'/'1' pattern.
inline Bitmap* mask_plane(int32_t w, int32_t h, const char* pattern)
{
    Bitmap* b = new_plane_for_bitmap(nullptr, w, h, 1, nullptr, 0);
    EXPECT_NE(b, nullptr);
    uint8_t* px = nullptr;
    int32_t row = 0;
    void* r = bitmap_lock_pixels(b, &px, &row, 1);
    for (int y = 0; y < h; ++y)
        for (int x = 0; pattern[x] && x < w; ++x)
            if (pattern[x] == '1') px[size_t(y) * row + (x >> 3)] |= uint8_t(0x80 >> (x & 7));
    bitmap_unlock_pixels(r);
    return b;
}

inline int mask_pixel(Bitmap* mask, int x, int y) { return pixel_access::bit_at(mask, x, y) ? 1 : 0; }

// The bytes of an 8-bit plane (or palette image), rows packed.
inline std::vector<uint8_t> plane_bytes(Bitmap* b)
{
    std::vector<uint8_t> out;
    uint8_t* px = nullptr;
    int32_t row = 0;
    void* r = bitmap_lock_pixels(b, &px, &row, 0);
    EXPECT_NE(r, nullptr);
    if (!r) return out;
    for (int y = 0; y < b->height; ++y) out.insert(out.end(), px + size_t(y) * row, px + size_t(y) * row + b->width);
    bitmap_unlock_pixels(r);
    return out;
}

inline void fill_pixels(Bitmap* b, uint32_t value)
{
    BitmapLock lock{};
    ASSERT_NE(bitmap_lock(b, 0, &lock), 0);
    for (int y = 0; y < b->height; ++y)
        for (int x = 0; x < b->width; ++x)
            reinterpret_cast<uint32_t*>(lock.pixels)[size_t(y) * lock.row_length + x] = value;
    bitmap_unlock(&lock);
}

// The 32-bit pixels of an RGB bitmap, rows packed.
inline std::vector<uint32_t> pixel_words(Bitmap* b)
{
    std::vector<uint32_t> out;
    BitmapLock lock{};
    if (bitmap_lock(b, LOCK_READ_ONLY, &lock) == 0) return out;
    for (int y = 0; y < b->height; ++y)
        for (int x = 0; x < b->width; ++x)
            out.push_back(reinterpret_cast<uint32_t*>(lock.pixels)[size_t(y) * lock.row_length + x]);
    bitmap_unlock(&lock);
    return out;
}
