// Pictures for the effect tests: a deterministic photo-like test image (sky gradient,
// sun, hills, grain), pixel dumps of bitmaps and planes, and readers of whole pictures.
#pragma once

#include <cstdint>
#include <vector>

#include "graphics/bitmap.h"
#include "tests/graphics/imageops/imageops_fixture.h"

namespace fxtest {

// The test image's ARGB colour at (x, y) of a w x h picture (top byte 0).
inline uint32_t photo_at(int32_t x, int32_t y, int32_t w, int32_t h)
{
    // Grain from a hash of the position, -12..12.
    uint32_t n = uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u;
    n = (n ^ (n >> 13)) * 1274126177u;
    const int grain = int(n >> 24) % 25 - 12;
    const double fx = double(x) / w, fy = double(y) / h;
    double r = 70 + 120 * fy, g = 120 + 90 * fy, b = 230 - 60 * fy;  // sky
    const double dx = fx - 0.72, dy = fy - 0.28;
    if (dx * dx + dy * dy < 0.018) r = 255, g = 220, b = 90;  // sun
    const double hill = 0.62 + 0.12 * __builtin_sin(fx * 9.0) + 0.05 * __builtin_sin(fx * 23.0);
    if (fy > hill) {
        const double depth = (fy - hill) * 3.0;
        r = 40 + 60 * depth, g = 110 + 40 * depth, b = 30 + 20 * depth;
    }
    if (x >= w / 6 && x < w / 6 + 5 && y >= h / 3 && y < h * 3 / 4) r = 200, g = 40, b = 50;  // a post
    auto c = [grain](double v) {
        int i = int(v) + grain;
        return uint32_t(i < 0 ? 0 : i > 255 ? 255 : i);
    };
    return c(r) << 16 | c(g) << 8 | c(b);
}

inline Bitmap* photo(int32_t w, int32_t h)
{
    return fixture::rgb(w, h, [w, h](int32_t x, int32_t y) { return photo_at(x, y, w, h); });
}

// Every pixel word of the bitmap's w x h area, row after row.
inline std::vector<uint32_t> words(Bitmap* b, int32_t w, int32_t h)
{
    std::vector<uint32_t> out;
    BitmapLock l{};
    if (!bitmap_lock(b, LOCK_READ_ONLY, &l)) return out;
    const auto* p = reinterpret_cast<const uint32_t*>(l.pixels);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) out.push_back(p[int64_t{y} * l.row_length + x]);
    bitmap_unlock(&l);
    return out;
}

// Every byte of an 8-bit plane's w x h area.
inline std::vector<uint8_t> bytes(Bitmap* plane, int32_t w, int32_t h)
{
    std::vector<uint8_t> out;
    uint8_t* px = nullptr;
    int32_t row = 0;
    void* r = bitmap_lock_pixels(plane, &px, &row, 0);
    if (!r) return out;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) out.push_back(px[int64_t{y} * row + x]);
    bitmap_unlock_pixels(r);
    return out;
}

// Every bit of a mask's w x h area as 0 or 1.
inline std::vector<uint8_t> bits(Bitmap* mask, int32_t w, int32_t h)
{
    std::vector<uint8_t> out;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) out.push_back(fixture::bit_at(mask, x, y) ? 1 : 0);
    return out;
}

}  // namespace fxtest
