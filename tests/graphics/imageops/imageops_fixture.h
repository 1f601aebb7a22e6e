// Small image sets for the image-operation tests: RGB bitmaps whose pixels encode their
// position, masks and planes from functions of the position, and reads through locks.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include "graphics/bitmap.h"
#include "tests/graphics/common/pixel_access.h"

namespace fixture {

using PixelFn = std::function<uint32_t(int32_t x, int32_t y)>;
using ByteFn = std::function<uint8_t(int32_t x, int32_t y)>;
using BitFn = std::function<bool(int32_t x, int32_t y)>;

using pixel_access::word_at;

inline Bitmap* rgb(int32_t w, int32_t h, const PixelFn& f)
{
    Bitmap* b = bitmap_new(w, h, 0, nullptr);
    BitmapLock l{};
    if (!b || !bitmap_lock(b, 0, &l)) return b;
    auto* p = reinterpret_cast<uint32_t*>(l.pixels);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) p[int64_t{y} * l.row_length + x] = f(x, y);
    bitmap_unlock(&l);
    return b;
}

// Writes an 8-bit plane (alpha plane or palette image) from f.
inline void fill_plane(Bitmap* plane, int32_t w, int32_t h, const ByteFn& f)
{
    uint8_t* px = nullptr;
    int32_t row = 0;
    void* r = bitmap_lock_pixels(plane, &px, &row, 1);
    ASSERT_NE(r, nullptr);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) px[int64_t{y} * row + x] = f(x, y);
    bitmap_unlock_pixels(r);
}

inline Bitmap* alpha(int32_t w, int32_t h, const ByteFn& f)
{
    Bitmap* p = plane_new(w, h, 1, nullptr, 0);
    if (p) fill_plane(p, w, h, f);
    return p;
}

inline Bitmap* palette_image(int32_t w, int32_t h, const ByteFn& f)
{
    Bitmap* p = bitmap_new_palette(w, h, 1);
    if (p) fill_plane(p, w, h, f);
    return p;
}

inline Bitmap* mask(Bitmap* friend_bitmap, int32_t w, int32_t h, const BitFn& f)
{
    Bitmap* m = new_plane_for_bitmap(friend_bitmap, w, h, 1, nullptr, 0);
    uint8_t* px = nullptr;
    int32_t row = 0;
    void* r = m ? bitmap_lock_pixels(m, &px, &row, 1) : nullptr;
    if (!r) return m;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            if (f(x, y)) px[int64_t{y} * row + (x >> 3)] |= uint8_t(0x80 >> (x & 7));
    bitmap_unlock_pixels(r);
    return m;
}

using pixel_access::byte_at;

using pixel_access::bit_at;

// Frees a set whatever it holds.
struct Set {
    Bitmap* bitmap = nullptr;
    Bitmap* mask = nullptr;
    Bitmap* alpha = nullptr;
    Bitmap* palette = nullptr;
    ~Set() { bitmap_free_set(&bitmap, &mask, &alpha, &palette, nullptr); }
};

}  // namespace fixture
