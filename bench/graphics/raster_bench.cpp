// Raster kernels and the colour quantizer: both flood fills on a 4096 x 4096 winding maze,
// and quantizing a 1920 x 1080 photo-like picture to 256 colours, plainly and dithered.
// The quantizer's peer is libimagequant (quantize + remap at its default speed), opened at
// run time, so the program builds and runs without it; times only, quality is not compared.
#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "bench/graphics/bench_images.h"
#include "graphics/flood_lines.h"
#include "graphics/quantize.h"
#include "tests/graphics/raster/raster_fixtures.h"

#if __has_include(<libimagequant.h>)
#include <libimagequant.h>
// Depends on the header alone; whether the library itself is there is found out at run time by
// Liq::open.
#define RASTER_BENCH_LIQ 1
#endif

namespace {

// Smooth sky and ground gradients, shaded discs, fine texture and sensor noise: many
// distinct colours in smooth runs, as in a photograph.
std::vector<uint32_t> photo_like(int w, int h)
{
    std::vector<uint32_t> px(size_t(w) * h);
    std::mt19937 rng(2024);
    struct Disc {
        double x, y, r;
        int cr, cg, cb;
    };
    std::vector<Disc> discs;
    // Radii run from 40 to 259. Values inside braces are evaluated left to right, so the generator
    // feeds the fields in a fixed order.
    for (int i = 0; i < 24; ++i)
        discs.push_back({double(rng() % w), double(rng() % h), 40.0 + rng() % 220, int(rng() % 256), int(rng() % 256),
                         int(rng() % 256)});
    std::normal_distribution<double> noise(0.0, 4.0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double fy = double(y) / h, fx = double(x) / w;
            double r, g, b;
            if (fy < 0.55)
                r = 90 + 80 * fy, g = 140 + 60 * fy, b = 230 - 40 * fy;
            else
                r = 70 + 60 * fx, g = 110 - 40 * (fy - 0.55), b = 40 + 20 * fx;
            // Gentle ripples over the gradients; the one along x repeats about every 90 pixels (2
            // * pi / 0.07).
            r += 12 * std::sin(x * 0.07) * std::cos(y * 0.05);
            g += 10 * std::sin((x + y) * 0.03);
            // A disc replaces the colour beneath it, ripples included, and a later disc covers an
            // earlier one.
            for (const Disc& d : discs) {
                double dist = std::hypot(x - d.x, y - d.y);
                if (dist < d.r) {
                    // The shade falls from 1.0 at the centre to 0.55 at the rim: a channel of 200
                    // fades to 110.
                    double shade = 0.55 + 0.45 * std::cos(dist / d.r * 1.5707963);
                    r = d.cr * shade, g = d.cg * shade, b = d.cb * shade;
                }
            }
            // Each channel gets noise of its own. Clamping comes before packing, as a value below
            // 0 or above 255 would spill into the neighbouring channels.
            auto ch = [&](double v) { return uint32_t(std::clamp(int(v + noise(rng)), 0, 255)); };
            px[size_t(y) * w + x] = ch(r) << 16 | ch(g) << 8 | ch(b);
        }
    return px;
}

constexpr int kMazeSize = 4096;
constexpr int kPhotoWidth = 1920, kPhotoHeight = 1080;

void bench_fill(benchmark::State& st, int seed_fill)
{
    const uint32_t wall = 0x00FFFFFF, fill = 0x00FF0000;
    const std::vector<uint32_t> maze = ring_maze(kMazeSize, wall, 0);
    std::vector<uint32_t> px;
    for (auto _ : st) {
        st.PauseTiming();
        // The fill overwrites the pixels, so each pass needs a fresh maze. The copy is made while
        // the clock is stopped.
        px = maze;
        st.ResumeTiming();
        FloodTarget t{};
        t.pixels = px.data();
        // Rows are packed without padding, so the stride equals the width.
        t.width = t.height = t.stride = kMazeSize;
        t.bytes_per_pixel = 4;
        t.border_color = wall;
        t.fill_color = fill;
        t.seed_fill = seed_fill;
        if (px_flood_fill(t, 1, 1, 0x00FFFFFF) != 0) st.SkipWithError("fill ran out of memory");
        benchmark::ClobberMemory();
    }
    // Counts every pixel of the picture, walls included, and not just those filled. The product
    // starts as 64-bit, which keeps it from overflowing.
    st.SetItemsProcessed(int64_t(st.iterations()) * kMazeSize * kMazeSize);
}

const std::vector<uint32_t>& photo()
{
    // Made on first use, which both quantizer benchmarks do before their timed loops, and shared
    // so that they work on the same picture.
    static const std::vector<uint32_t> px = photo_like(kPhotoWidth, kPhotoHeight);
    return px;
}

void bench_quantize(benchmark::State& st, int dither)
{
    const std::vector<uint32_t>& src = photo();
    std::vector<uint8_t> dest(src.size());
    uint32_t palette[256];
    for (auto _ : st) {
        // Passed by address below, so it is set again for each pass to ask for the full 256
        // colours.
        int32_t count = 256;
        QuantizeJob job{};
        job.source = src.data();
        job.source_pen = 0xFFFFFFFF;
        job.source_format = 10;
        job.bytes_per_pixel = 4;
        job.width = kPhotoWidth, job.height = kPhotoHeight;
        job.source_row_length = kPhotoWidth;
        job.dest_row_length = kPhotoWidth;
        job.dest = dest.data();
        job.palette = palette;
        job.color_count = &count;
        job.transparent_color = 0xFFFFFFFF;
        job.dither = dither;
        job.level = -1;
        job.tint_color = 0xFFFFFFFF;
        quantize_colors(job);
        if (!job.result) st.SkipWithError("quantizer ran out of memory");
        benchmark::ClobberMemory();
    }
    st.SetItemsProcessed(int64_t(st.iterations()) * kPhotoWidth * kPhotoHeight);
}

#ifdef RASTER_BENCH_LIQ
// The peer's entry points, found in its shared library.
struct Liq {
// Declares a pointer member with the name and exact type of the library function. decltype doesn't
// evaluate its operand, so no link-time reference arises, and the leading :: reaches the function
// rather than the member.
#define LIQ_ENTRY(name) decltype(&::name) name = nullptr;
    LIQ_ENTRY(liq_attr_create)
    LIQ_ENTRY(liq_attr_destroy)
    LIQ_ENTRY(liq_set_max_colors)
    LIQ_ENTRY(liq_image_create_rgba)
    LIQ_ENTRY(liq_image_destroy)
    LIQ_ENTRY(liq_image_quantize)
    LIQ_ENTRY(liq_set_dithering_level)
    LIQ_ENTRY(liq_write_remapped_image)
    LIQ_ENTRY(liq_result_destroy)
#undef LIQ_ENTRY

    // Null when the library or one of its entries is missing.
    static const Liq* open()
    {
        static Liq liq;
        // The search runs once, and its outcome, success or failure, is kept for later calls.
        static bool ok = [] {
            // The handle is never closed, since the entry points must stay valid for the rest of
            // the run.
            void* lib = dlopen("libimagequant.so.0", RTLD_NOW);
            if (!lib) return false;
            bool all = true;
            // A missing entry clears all but doesn't stop the search. Since open then returns
            // null, callers never see a partly filled table.
            auto find = [&](auto& entry, const char* name) {
                entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(dlsym(lib, name));
                all = all && entry;
            };
            find(liq.liq_attr_create, "liq_attr_create");
            find(liq.liq_attr_destroy, "liq_attr_destroy");
            find(liq.liq_set_max_colors, "liq_set_max_colors");
            find(liq.liq_image_create_rgba, "liq_image_create_rgba");
            find(liq.liq_image_destroy, "liq_image_destroy");
            find(liq.liq_image_quantize, "liq_image_quantize");
            find(liq.liq_set_dithering_level, "liq_set_dithering_level");
            find(liq.liq_write_remapped_image, "liq_write_remapped_image");
            find(liq.liq_result_destroy, "liq_result_destroy");
            return all;
        }();
        return ok ? &liq : nullptr;
    }
};

void bench_liq(benchmark::State& st, float dither_level)
{
    // Not checked for null: this benchmark is only registered after open has succeeded.
    const Liq* liq = Liq::open();
    const std::vector<uint32_t>& src = photo();
    std::vector<uint8_t> rgba(src.size() * 4), dest(src.size());
    // Unpacks to bytes in R, G, B, A order, fully opaque: 0x00102030 becomes 10 20 30 FF in
    // hexadecimal. Done once, outside the timing.
    for (size_t i = 0; i < src.size(); ++i) {
        rgba[i * 4] = uint8_t(src[i] >> 16), rgba[i * 4 + 1] = uint8_t(src[i] >> 8);
        rgba[i * 4 + 2] = uint8_t(src[i]), rgba[i * 4 + 3] = 255;
    }
    for (auto _ : st) {
        // Attributes, image and result are created and destroyed in each pass, so no work is
        // carried over from the one before, and their cost is timed.
        liq_attr* attr = liq->liq_attr_create();
        liq->liq_set_max_colors(attr, 256);
        liq_image* img = liq->liq_image_create_rgba(attr, rgba.data(), kPhotoWidth, kPhotoHeight, 0);
        liq_result* res = nullptr;
        bool ok = liq->liq_image_quantize(img, attr, &res) == LIQ_OK;
        if (ok) {
            // Has to precede the remapping, which is the step that dithers.
            liq->liq_set_dithering_level(res, dither_level);
            ok = liq->liq_write_remapped_image(res, img, dest.data(), dest.size()) == LIQ_OK;
            // Freed only on this branch, as a failed quantization leaves no result. The image and
            // attributes are freed on both.
            liq->liq_result_destroy(res);
        }
        liq->liq_image_destroy(img);
        liq->liq_attr_destroy(attr);
        if (!ok) st.SkipWithError("libimagequant failed");
        benchmark::ClobberMemory();
    }
    st.SetItemsProcessed(int64_t(st.iterations()) * kPhotoWidth * kPhotoHeight);
}
#endif

const bool registered = [] {
    auto ms = [](benchmark::internal::Benchmark* b) { b->Unit(benchmark::kMillisecond); };
    ms(benchmark::RegisterBenchmark("seed_fill/4096x4096_maze/ours", bench_fill, 1));
    ms(benchmark::RegisterBenchmark("boundary_fill/4096x4096_maze/ours", bench_fill, 0));
    ms(benchmark::RegisterBenchmark("quantize/1920x1080/ours", bench_quantize, 0));
    ms(benchmark::RegisterBenchmark("quantize_dither/1920x1080/ours", bench_quantize, 1));
#ifdef RASTER_BENCH_LIQ
    // Without the library these two are left out of the list instead of failing when run.
    if (Liq::open()) {
        ms(benchmark::RegisterBenchmark("quantize/1920x1080/libimagequant", bench_liq, 0.0f));
        ms(benchmark::RegisterBenchmark("quantize_dither/1920x1080/libimagequant", bench_liq, 1.0f));
    }
#endif
    return true;
}();

}  // namespace
