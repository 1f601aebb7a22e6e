// The image filters: Gaussian blur of a 1920x1080 RGB picture at sigma 3 and of a 400x300
// 8-bit plane at radius 5 (a layer shadow), sharpen and modulate. The picture is the one
// bench/graphics/run hands to libvips (bench_effects_channel below), so the peer section
// of the run filters the same pixels.
#include <memory>

#include "bench/graphics/bench_images.h"
#include "graphics/filters.h"

namespace {

// Channel c (0 red, 1 green, 2 blue) of pixel (x, y) of the benchmark picture; the run
// script computes the same formula for its PPM files.
inline uint32_t bench_effects_channel(int x, int y, int c)
{
    return uint32_t((x * (7 + c) + y * (13 - c) + ((x ^ y) & 63) * (c + 1)) & 255);
}

struct Picture {
    int width, height;
    std::vector<uint32_t> pixels;
    explicit Picture(const BenchSize& s) : width(s.width), height(s.height), pixels(size_t(s.width) * s.height)
    {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                pixels[size_t(y) * width + x] = bench_effects_channel(x, y, 0) << 16 |
                                                bench_effects_channel(x, y, 1) << 8 | bench_effects_channel(x, y, 2);
    }
};

const BenchSize kFull[] = {{1920, 1080, "1920x1080"}};
const BenchSize kShadow[] = {{400, 300, "400x300"}};

std::function<void()> convolution(const BenchSize& size, int32_t mode, double radius, double sigma)
{
    auto pic = std::make_shared<Picture>(size);
    return [pic, mode, radius, sigma] {
        FilterJob job{pic->pixels.data(), pic->width, pic->height, pic->width, 10, 4, nullptr, 0, radius, sigma, mode};
        filter_kernel_dispatch(job);
    };
}

void register_effects()
{
    bench_register("gaussblur", "ours", [](const BenchSize& s) { return convolution(s, CONVOLVE_BLUR, 0, 3); },
                   {std::begin(kFull), std::end(kFull)});
    bench_register("gaussblur_plane", "ours",
                   [](const BenchSize& s) -> std::function<void()> {
                       auto plane = std::make_shared<std::vector<uint8_t>>(size_t(s.width) * s.height);
                       for (int y = 0; y < s.height; ++y)
                           for (int x = 0; x < s.width; ++x)
                               (*plane)[size_t(y) * s.width + x] = uint8_t(bench_effects_channel(x, y, 1));
                       return [plane, s] {
                           FilterJob job{nullptr,       s.width, s.height, 0,       10,         4,
                                         plane->data(), s.width, 5,        5 / 3.0, CONVOLVE_BLUR};
                           filter_kernel_dispatch(job);
                       };
                   },
                   {std::begin(kShadow), std::end(kShadow)});
    bench_register("sharpen", "ours", [](const BenchSize& s) { return convolution(s, CONVOLVE_SHARPEN, 0, 1); },
                   {std::begin(kFull), std::end(kFull)});
    bench_register("modulate", "ours",
                   [](const BenchSize& s) -> std::function<void()> {
                       auto pic = std::make_shared<Picture>(s);
                       return [pic] {
                           px_modulate({pic->pixels.data(), pic->width, pic->height, pic->width, 10, 110, 80, 120});
                       };
                   },
                   {std::begin(kFull), std::end(kFull)});
}

[[maybe_unused]] const bool registered = (register_effects(), true);

}  // namespace
