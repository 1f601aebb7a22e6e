// Small pictures for the primitive tests: RGB bitmaps filled with a pattern, planes with
// given bytes, and pixel reads through the lock.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "graphics/bitmap.h"
#include "tests/graphics/common/pixel_access.h"

using pixel_access::word_at;

// An RGB bitmap whose pixel (x, y) is base + y * 256 + x (or `fill` everywhere).
inline Bitmap* pattern_bitmap(int32_t w, int32_t h, uint32_t base, bool pattern = true)
{
    Bitmap* b = bitmap_new(w, h, 0, nullptr);
    if (!b) return nullptr;
    BitmapLock l{};
    if (bitmap_lock(b, 0, &l)) {
        auto* p = reinterpret_cast<uint32_t*>(l.pixels);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) p[int64_t{y} * l.row_length + x] = pattern ? base + y * 256 + x : base;
        bitmap_unlock(&l);
    }
    return b;
}

// Sets the bytes of an 8-bit plane (or a mask's bytes) row by row.
inline void set_plane(Bitmap* plane, const std::vector<std::vector<uint8_t>>& rows)
{
    uint8_t* px = nullptr;
    int32_t row = 0;
    void* r = bitmap_lock_pixels(plane, &px, &row, 1);
    for (size_t y = 0; y < rows.size(); ++y)
        for (size_t x = 0; x < rows[y].size(); ++x) px[y * row + x] = rows[y][x];
    bitmap_unlock_pixels(r);
}

inline uint8_t plane_at(Bitmap* plane, int32_t x, int32_t y)
{
    uint8_t* px = nullptr;
    int32_t row = 0;
    void* r = bitmap_lock_pixels(plane, &px, &row, 0);
    uint8_t v = px[int64_t{y} * row + x];
    bitmap_unlock_pixels(r);
    return v;
}
