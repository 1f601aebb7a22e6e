// The peers of the text output benchmark, drawing what the script of bench/text/run_output
// draws with the same Vera face at 16 pixels into a 640 x 480 ARGB picture in memory:
//   plain_aa / plain_mono  100,000 runs of 20 characters: SDL2_ttf's
//                          TTF_RenderUTF8_Blended / _Solid and SDL_BlitSurface each
//   paragraph              a 10 KB paragraph wrapped at 600 pixels: Pango's layout with
//                          word wrapping, shown through pangocairo (a new layout each time)
// usage: bench_output_peer <Vera.ttf> <runs file> <paragraph file> <paragraph rounds>
// Prints "name value unit" lines (microseconds per call).
#include <SDL2/SDL.h>
#include <SDL2/SDL_ttf.h>
#include <pango/pangocairo.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {
using Clock = std::chrono::steady_clock;
double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

constexpr int kRuns = 100000;

std::string read_file(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

double plain(TTF_Font* font, SDL_Surface* target, const std::vector<std::string>& runs, bool blended)
{
    const SDL_Color ink{0xFF, 0xFF, 0xFF, 0xFF};
    const auto t0 = Clock::now();
    for (int i = 0; i < kRuns; ++i) {
        const std::string& s = runs[static_cast<size_t>(i) % runs.size()];
        SDL_Surface* surface =
            blended ? TTF_RenderUTF8_Blended(font, s.c_str(), ink) : TTF_RenderUTF8_Solid(font, s.c_str(), ink);
        if (!surface) std::exit(1);
        SDL_Rect at{(i % 30) * 10, (i % 40) * 11, 0, 0};
        SDL_BlitSurface(surface, nullptr, target, &at);
        SDL_FreeSurface(surface);
    }
    return seconds_since(t0) * 1e6 / kRuns;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 5 || TTF_Init() != 0) return 1;
    TTF_Font* font = TTF_OpenFont(argv[1], 16);
    if (!font) return 1;
    std::vector<std::string> runs;
    {
        std::istringstream lines(read_file(argv[2]));
        for (std::string line; std::getline(lines, line);)
            if (!line.empty()) runs.push_back(line);
    }
    if (runs.empty()) return 1;
    SDL_Surface* target = SDL_CreateRGBSurfaceWithFormat(0, 640, 480, 32, SDL_PIXELFORMAT_ARGB8888);
    if (!target) return 1;
    std::printf("plain_aa %.3f us\n", plain(font, target, runs, true));
    std::printf("plain_mono %.3f us\n", plain(font, target, runs, false));
    SDL_FreeSurface(target);
    TTF_CloseFont(font);
    TTF_Quit();

    const std::string paragraph = read_file(argv[3]);
    const int rounds = std::atoi(argv[4]);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 640, 480);
    cairo_t* cr = cairo_create(surface);
    PangoFontDescription* desc = pango_font_description_from_string("Bitstream Vera Sans");
    pango_font_description_set_absolute_size(desc, 16 * PANGO_SCALE);
    auto show = [&] {
        PangoLayout* layout = pango_cairo_create_layout(cr);
        pango_layout_set_font_description(layout, desc);
        pango_layout_set_width(layout, 600 * PANGO_SCALE);
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD);
        pango_layout_set_text(layout, paragraph.data(), static_cast<int>(paragraph.size()));
        cairo_move_to(cr, 0, 0);
        cairo_set_source_rgb(cr, 1, 1, 1);
        pango_cairo_show_layout(cr, layout);
        g_object_unref(layout);
    };
    show();  // untimed: fills the font caches
    const auto t0 = Clock::now();
    for (int i = 0; i < rounds; ++i) show();
    std::printf("paragraph %.1f us\n", seconds_since(t0) * 1e6 / rounds);
    pango_font_description_free(desc);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return 0;
}
