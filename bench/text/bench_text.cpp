// The font engine's side of the text benchmark: opening a Vera face at 20 sizes (new
// opens, then the same opens answered by the shared font list) and drawing 10,000 runs
// of 80 Latin-1 characters at 16 pixels to the em, anti-aliased, into memory (an 8-bit
// plane and a 32-bit colour bitmap). Prints "name value unit" lines for bench/text/run.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/text/bench_text_lines.h"
#include "graphics/bitmap.h"
#include "text/font_manager.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

Font* open(const char* name, int32_t size, int use_points)
{
    Font* f = nullptr;
    return font_open(name, size, 1, use_points, 0, 0, nullptr, nullptr, nullptr, &f) == 0 ? f : nullptr;
}

// Glyphs per second of drawing every line kBenchRuns times in turn.
double draw(Font* f, Bitmap* target, int32_t width, int32_t height, int32_t pen, const std::vector<std::string>& lines)
{
    const FontTarget t{target, nullptr, nullptr};
    const FontClip clip{0, 0, width, height};
    for (const std::string& s : lines)  // untimed: fills the glyph cache
        font_render_run(f, &t, 0, 0, reinterpret_cast<const uint8_t*>(s.data()), s.size(), TEXTSTYLE_ANTIALIAS, 0,
                        TEXT_ENCODING_ISO8859_1, &clip, pen);
    size_t glyphs = 0;
    const auto t0 = Clock::now();
    for (int i = 0; i < kBenchRuns; ++i) {
        const std::string& s = lines[static_cast<size_t>(i) % lines.size()];
        font_render_run(f, &t, 0, 0, reinterpret_cast<const uint8_t*>(s.data()), s.size(), TEXTSTYLE_ANTIALIAS, 0,
                        TEXT_ENCODING_ISO8859_1, &clip, pen);
        glyphs += s.size();
    }
    return static_cast<double>(glyphs) / seconds_since(t0);
}

}  // namespace

int main()
{
    if (font_list_init(nullptr) != 0) return 1;
    // New opens: each size sets up a fresh face (sizes 10 to 29 pixels).
    auto t0 = Clock::now();
    for (int32_t size = 10; size < 30; ++size)
        if (!open("Bitstream Vera Sans", size, 0)) return 1;
    std::printf("open_new %.1f us\n", seconds_since(t0) * 1e6 / 20);
    // The same opens again, answered by the shared list.
    t0 = Clock::now();
    constexpr int kRounds = 1000;
    for (int r = 0; r < kRounds; ++r)
        for (int32_t size = 10; size < 30; ++size)
            if (!open("Bitstream Vera Sans", size, 0)) return 1;
    std::printf("open_listed %.3f us\n", seconds_since(t0) * 1e6 / (20.0 * kRounds));

    // 16 points at 72 dots an inch: 16 pixels to the em, as the peer sizes its font.
    Font* f = open("Bitstream Vera Sans", kBenchPixels, 1);
    if (!f) return 1;
    const std::vector<std::string> lines = bench_lines_latin1();
    const int32_t width = 1024, height = f->height + 4;
    Bitmap* plane = plane_new(width, height, 1, nullptr, 0);
    Bitmap* colour = bitmap_new(width, height, 0, nullptr);
    if (!plane || !colour) return 1;
    std::printf("draw_plane %.0f glyphs/s\n", draw(f, plane, width, height, -1, lines));
    std::printf("draw_argb %.0f glyphs/s\n", draw(f, colour, width, height, 0x202020, lines));
    plane_free(plane);
    bitmap_free(colour);
    font_list_free();
    return 0;
}
