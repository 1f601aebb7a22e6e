// Presentation and blit-core benchmark. Prints one line per case: our frames per second
// (or time per call) and the peer's in the same run, and the ratio.
//
//   present <w>x<h> full|dirty10: a back buffer of w x h shown through the display
//     backend (display_blit_bitmap of the whole buffer or of a 10% rectangle, then one
//     pump pass that presents) against a raw SDL loop on a renderer of the same kind
//     (SDL_UpdateTexture of the same rectangle, SDL_RenderCopy, SDL_RenderPresent).
//   blit_bitmap 16x16: 10,000 blits through the blit core into a 640 x 480 bitmap, time
//     per call, against the bare bitmap_blit primitive it ends in.
//
// Arguments: [frames] [repetitions]. The median of the repetitions is reported; our loop
// and the peer's alternate so drift hits both.
#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "screen/backend.h"
#include "display/display_pump.h"
#include "graphics/bitmap.h"
#include "graphics/bitmap_prims.h"
#include "graphics/blit_core.h"
#include "platform/os_display.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_of(const std::function<void()>& body)
{
    const auto t0 = Clock::now();
    body();
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Rect {
    int32_t x, y, w, h;
};

Rect dirty_rect(int32_t w, int32_t h, bool full)
{
    if (full) return Rect{0, 0, w, h};
    // 10% of the pixels: a rectangle of about 0.316 of each side, off the corner.
    const int32_t rw = int32_t(w * 0.3163), rh = int32_t(h * 0.3163);
    return Rect{w / 4, h / 4, rw, rh};
}

void fill_pattern(Bitmap* b, int frame)
{
    bitmap_fill_rect(b, (frame * 7) % (b->width - 8), (frame * 3) % (b->height - 8), 8, 8, 0xFF00FF00u + uint32_t(frame));
}

// Frames per second through our presenter.
double ours_fps(int32_t w, int32_t h, bool full, int frames)
{
    DisplayPort port;
    OsDisplaySpec spec{"bench", 0, 0, w, h, 0, OS_OPEN_SOFTWARE, 0, 0};
    if (os_display_open(&spec, &port.os) != 0) return 0;
    port.state = DISPLAY_OPEN;
    Bitmap* buffer = bitmap_new(w, h, 0, nullptr);
    bitmap_fill_rect(buffer, 0, 0, w, h, 0xFF203040);
    const Rect r = dirty_rect(w, h, full);
    DisplayBlitArgs a;
    a.bitmap = buffer;
    a.sx = a.dx = r.x;
    a.sy = a.dy = r.y;
    a.width = r.w;
    a.height = r.h;
    display_blit_bitmap(&port, a);
    display_pump_pass(nullptr);
    const double s = seconds_of([&] {
        for (int f = 0; f < frames; ++f) {
            fill_pattern(buffer, f);
            display_blit_bitmap(&port, a);
            display_pump_pass(nullptr);
        }
    });
    bitmap_free(buffer);
    os_display_close(port.os);
    return frames / s;
}

// The same frames through SDL alone.
double raw_fps(int32_t w, int32_t h, bool full, int frames)
{
    SDL_Window* win = SDL_CreateWindow("raw", 0, 0, w, h, 0);
    SDL_Renderer* ren = win ? SDL_CreateRenderer(win, -1, SDL_RENDERER_SOFTWARE) : nullptr;
    SDL_Texture* tex = ren ? SDL_CreateTexture(ren, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, w, h) : nullptr;
    if (!tex) return 0;
    SDL_SetTextureBlendMode(tex, SDL_BLENDMODE_NONE);
    Bitmap* buffer = bitmap_new(w, h, 0, nullptr);
    bitmap_fill_rect(buffer, 0, 0, w, h, 0xFF203040);
    BitmapLock lock{};
    const Rect r = dirty_rect(w, h, full);
    const SDL_Rect rect{r.x, r.y, r.w, r.h};
    const double s = seconds_of([&] {
        for (int f = 0; f < frames; ++f) {
            fill_pattern(buffer, f);
            bitmap_lock(buffer, LOCK_READ_ONLY, &lock);
            const uint32_t* px = reinterpret_cast<const uint32_t*>(lock.pixels) + size_t(r.y) * lock.row_length + r.x;
            SDL_UpdateTexture(tex, &rect, px, lock.row_length * 4);
            bitmap_unlock(&lock);
            SDL_PumpEvents();
            SDL_RenderCopy(ren, tex, nullptr, nullptr);
            SDL_RenderPresent(ren);
        }
    });
    bitmap_free(buffer);
    SDL_DestroyTexture(tex);
    SDL_DestroyRenderer(ren);
    SDL_DestroyWindow(win);
    return frames / s;
}

// Nanoseconds per 16 x 16 blit: through the blit core, and the primitive alone.
void blit_costs(int calls, double* core_ns, double* prim_ns)
{
    Bitmap* src = bitmap_new(16, 16, 0, nullptr);
    Bitmap* dst = bitmap_new(640, 480, 0, nullptr);
    bitmap_fill_rect(src, 0, 0, 16, 16, 0xFFFF0000);
    BlitRequest r;
    r.source = src;
    r.dest = dst;
    r.width = r.height = 16;
    r.flags = BLIT_GIVEN_TARGET;
    *core_ns = seconds_of([&] {
                   for (int i = 0; i < calls; ++i) {
                       r.dx = (i * 37) % 624;
                       r.dy = (i * 11) % 464;
                       blit_bitmap(nullptr, r);
                   }
               }) * 1e9 / calls;
    *prim_ns = seconds_of([&] {
                   for (int i = 0; i < calls; ++i)
                       bitmap_blit(src, 0, 0, dst, (i * 37) % 624, (i * 11) % 464, 16, 16);
               }) * 1e9 / calls;
    bitmap_free(src);
    bitmap_free(dst);
}

}  // namespace

int main(int argc, char** argv)
{
    const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
    const int reps = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    if (os_display_init() != 0) {
        std::fprintf(stderr, "no video driver\n");
        return 1;
    }
    std::printf("driver %s, software renderer, %d frames x %d repetitions (median)\n\n", os_display_driver(), frames,
                reps);
    std::printf("%-28s %12s %12s %8s\n", "case", "ours", "raw SDL", "ratio");
    struct Size {
        int32_t w, h;
    };
    for (const Size s : {Size{640, 480}, Size{1920, 1080}})
        for (const bool full : {true, false}) {
            std::vector<double> ours, raw;
            const int n = s.w > 1000 ? std::max(1, frames / 3) : frames;
            for (int i = 0; i < reps; ++i) {
                ours.push_back(ours_fps(s.w, s.h, full, n));
                raw.push_back(raw_fps(s.w, s.h, full, n));
            }
            const double o = median(ours), w = median(raw);
            char name[64];
            std::snprintf(name, sizeof name, "present %dx%d %s", s.w, s.h, full ? "full" : "dirty10");
            std::printf("%-28s %8.1f fps %8.1f fps %8.3f\n", name, o, w, w > 0 ? o / w : 0.0);
        }
    std::vector<double> core, prim;
    for (int i = 0; i < reps; ++i) {
        double c = 0, p = 0;
        blit_costs(10000, &c, &p);
        core.push_back(c);
        prim.push_back(p);
    }
    const double c = median(core), p = median(prim);
    std::printf("%-28s %9.1f ns %9.1f ns %8.3f   (core overhead %.1f ns per call)\n", "blit_bitmap 16x16 x10000", c,
                p, p > 0 ? c / p : 0.0, c - p);
    display_backend_free();
    return 0;
}
