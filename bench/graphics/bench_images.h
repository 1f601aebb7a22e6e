// Shared pieces of the graphics benchmarks: the image sizes, random pictures and planes,
// pixman images over our buffers, and the naming of cases.
//
// Every benchmark is named "<case>/<size>/<implementation>", implementation "ours" for
// Glimmerix code and the peer's name otherwise ("memcpy", "pixman"); bench/graphics/run puts
// all implementations of one case and size into one line of its table.
#pragma once

#include <benchmark/benchmark.h>
#include <pixman.h>
#include <stdint.h>

#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

struct BenchSize {
    int width, height;
    const char* name;
};
inline constexpr BenchSize kBenchSizes[] = {{1920, 1080, "1920x1080"}, {64, 64, "64x64"}};

inline std::vector<uint32_t> bench_pixels(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<uint32_t> v(n);
    for (auto& w : v) w = rng();
    return v;
}

// Random bytes: every value equally likely (an alpha plane, or a 1-bit mask with half of
// its bits set).
inline std::vector<uint8_t> bench_bytes(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = (uint8_t)rng();
    return v;
}

// A pixman image over a buffer of ours (rows of `stride_bytes`, a multiple of 4).
struct PixmanImage {
    pixman_image_t* image = nullptr;
    PixmanImage(pixman_format_code_t format, int width, int height, void* bits, int stride_bytes)
        : image(pixman_image_create_bits(format, width, height, (uint32_t*)bits, stride_bytes))
    {}
    explicit PixmanImage(pixman_image_t* made) : image(made) {}
    ~PixmanImage()
    {
        if (image) pixman_image_unref(image);
    }
    PixmanImage(const PixmanImage&) = delete;
    PixmanImage& operator=(const PixmanImage&) = delete;
};

// Registers one benchmark per size under "<name>/<size>/<impl>"; `make` builds the timed
// body for a size (its setup runs once, outside the timing) and returns the step to repeat.
// Bytes processed count the destination rectangle's bytes. `sizes` defaults to all of
// kBenchSizes.
inline void bench_register(const std::string& name, const std::string& impl,
                           std::function<std::function<void()>(const BenchSize&)> make,
                           std::vector<BenchSize> sizes = {std::begin(kBenchSizes), std::end(kBenchSizes)})
{
    for (const BenchSize& size : sizes) {
        benchmark::RegisterBenchmark((name + "/" + size.name + "/" + impl).c_str(), [make, size](benchmark::State& st) {
            std::function<void()> step = make(size);
            for (auto _ : st) {
                step();
                benchmark::ClobberMemory();
            }
            st.SetBytesProcessed((int64_t)st.iterations() * size.width * size.height * 4);
        });
    }
}
