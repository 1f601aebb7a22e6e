// YUV 4:2:0 to 32-bit pixels for one 1080p frame: the SSE2 path and the scalar
// reference, plus the one-pass scaled variant (1080p to 720p). The frame is a smooth
// gradient with some noise, like decoded video; results are frames per call.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "graphics/yuv_kernels.h"

namespace {

struct YuvFrame1080 {
    static constexpr int32_t kWidth = 1920, kHeight = 1080;
    std::vector<uint8_t> y, u, v;
    std::vector<uint32_t> out;
    YuvFrame1080() : y(size_t(kWidth) * kHeight), u(size_t(kWidth / 2) * (kHeight / 2)), v(u.size()), out(y.size())
    {
        std::mt19937 rng(42);
        for (int32_t r = 0; r < kHeight; ++r)
            for (int32_t c = 0; c < kWidth; ++c) y[size_t(r) * kWidth + c] = uint8_t(16 + (r + c) % 220 + rng() % 8);
        for (size_t i = 0; i < u.size(); ++i) u[i] = uint8_t(64 + i % 128 + rng() % 4), v[i] = uint8_t(200 - i % 150);
    }
    YuvPlanes planes() const { return YuvPlanes{y.data(), u.data(), v.data(), kWidth, kWidth / 2, kWidth / 2}; }
};

YuvFrame1080& frame()
{
    static YuvFrame1080 f;
    return f;
}

void BM_YuvToArgb1080p(benchmark::State& state)
{
    YuvFrame1080& f = frame();
    for (auto _ : state) {
        px_yuv_to_rgb(f.planes(), f.out.data(), f.kWidth, f.kHeight, f.kWidth, 10, 4);
        benchmark::DoNotOptimize(f.out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * f.kWidth * f.kHeight * 4);
}
BENCHMARK(BM_YuvToArgb1080p)->Unit(benchmark::kMicrosecond);

void BM_YuvToArgb1080pReference(benchmark::State& state)
{
    YuvFrame1080& f = frame();
    for (auto _ : state) {
        px_yuv_to_rgb_ref(f.planes(), f.out.data(), f.kWidth, f.kHeight, f.kWidth, 10, 4);
        benchmark::DoNotOptimize(f.out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * f.kWidth * f.kHeight * 4);
}
BENCHMARK(BM_YuvToArgb1080pReference)->Unit(benchmark::kMicrosecond);

void BM_YuvScaled1080pTo720p(benchmark::State& state)
{
    YuvFrame1080& f = frame();
    for (auto _ : state) {
        px_yuv_to_rgb_scaled(f.planes(), f.out.data(), f.kWidth, f.kHeight, 1280, 720, 1280, 10);
        benchmark::DoNotOptimize(f.out.data());
    }
}
BENCHMARK(BM_YuvScaled1080pTo720p)->Unit(benchmark::kMicrosecond);

}  // namespace
