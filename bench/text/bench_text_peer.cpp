// The peer of the text benchmark: SDL2_ttf drawing the same lines with the same Vera
// face at the same size, TTF_RenderUTF8_Blended (anti-aliased, into a new ARGB surface
// each run, as the library works), and opening the face at 20 sizes.
#include <SDL2/SDL.h>
#include <SDL2/SDL_ttf.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/text/bench_text_lines.h"

namespace {
using Clock = std::chrono::steady_clock;
double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }
}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || TTF_Init() != 0) return 1;
    const char* face = argv[1];
    std::vector<TTF_Font*> opened;
    auto t0 = Clock::now();
    for (int size = 10; size < 30; ++size) {
        TTF_Font* f = TTF_OpenFont(face, size);
        if (!f) return 1;
        opened.push_back(f);
    }
    std::printf("open_new %.1f us\n", seconds_since(t0) * 1e6 / 20);
    for (TTF_Font* f : opened) TTF_CloseFont(f);

    TTF_Font* font = TTF_OpenFont(face, kBenchPixels);
    if (!font) return 1;
    std::vector<std::string> lines;
    for (const std::string& s : bench_lines_latin1()) lines.push_back(latin1_to_utf8(s));
    const SDL_Color ink{0x20, 0x20, 0x20, 0xFF};
    for (const std::string& s : lines) SDL_FreeSurface(TTF_RenderUTF8_Blended(font, s.c_str(), ink));  // untimed
    size_t glyphs = 0;
    t0 = Clock::now();
    for (int i = 0; i < kBenchRuns; ++i) {
        const std::string& s = lines[static_cast<size_t>(i) % lines.size()];
        SDL_Surface* surface = TTF_RenderUTF8_Blended(font, s.c_str(), ink);
        if (!surface) return 1;
        SDL_FreeSurface(surface);
        glyphs += 80;
    }
    std::printf("draw_argb %.0f glyphs/s\n", static_cast<double>(glyphs) / seconds_since(t0));
    TTF_CloseFont(font);
    TTF_Quit();
    return 0;
}
