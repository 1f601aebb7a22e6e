// Small buffers for the geometric kernel tests: a 32-bit image with a stride wider than
// its width (so a kernel that ignores the stride shows), a mask and an alpha plane,
// random contents from a fixed seed, and the vector paths this CPU can run.
#pragma once

#include <stdint.h>

#include <random>
#include <vector>

#include "graphics/scale_kernels.h"

struct TestImage {
    int32_t width = 0, height = 0;
    int32_t stride = 0, mask_stride = 0, alpha_stride = 0;
    std::vector<uint32_t> pixels;
    std::vector<uint8_t> mask, alpha;

    TestImage() = default;
    // Rows carry 3 spare pixels and 2 spare mask bytes; `mask_pad_bits` leaves room for
    // a bit offset in front of the mask's first pixel.
    TestImage(int32_t w, int32_t h, int32_t mask_pad_bits = 0)
        : width(w),
          height(h),
          stride(w + 3),
          mask_stride((w + mask_pad_bits + 7) / 8 + 2),
          alpha_stride(w + 5),
          pixels(static_cast<size_t>(stride) * h, 0xDEADBEEFu),
          mask(static_cast<size_t>(mask_stride) * h, 0),
          alpha(static_cast<size_t>(alpha_stride) * h, 0)
    {}
    uint32_t& px(int32_t x, int32_t y) { return pixels[static_cast<size_t>(y) * stride + x]; }
    uint8_t& a(int32_t x, int32_t y) { return alpha[static_cast<size_t>(y) * alpha_stride + x]; }
    int bit(int32_t x, int32_t y) const
    {
        return (mask[static_cast<size_t>(y) * mask_stride + (x >> 3)] >> (7 - (x & 7))) & 1;
    }
    void set_bit(int32_t x, int32_t y, int on)
    {
        uint8_t& b = mask[static_cast<size_t>(y) * mask_stride + (x >> 3)];
        uint8_t m = static_cast<uint8_t>(0x80 >> (x & 7));
        b = on ? (b | m) : (b & ~m);
    }
    void randomize(std::mt19937& rng)
    {
        for (auto& p : pixels) p = rng();
        for (auto& m : mask) m = static_cast<uint8_t>(rng());
        for (auto& v : alpha) v = static_cast<uint8_t>(rng());
    }
};

inline std::vector<GeomPath> vector_paths()
{
    std::vector<GeomPath> paths{GeomPath::Sse2};
    if (geom_best_path() == GeomPath::Avx2) paths.push_back(GeomPath::Avx2);
    return paths;
}

inline const char* path_name(GeomPath p)
{
    return p == GeomPath::Avx2 ? "avx2" : p == GeomPath::Sse2 ? "sse2" : "scalar";
}
