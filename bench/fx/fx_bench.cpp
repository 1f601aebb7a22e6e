// The stripe transition's own drawing: 100 HSTRIPES transitions on a 1920 x 1080
// picture through the renderer alone, into a plain bitmap (no display, no frame loop).
// Prints the steps and the time per step; bench/fx/run sets it beside the whole
// transition run through the driver in the real program.
//
// Arguments: [transitions] [speed].
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "core/memory.h"
#include "fx/fx_effects.h"
#include "graphics/bitmap.h"
#include "graphics/bitmap_prims.h"
#include "graphics/blit_core.h"

int main(int argc, char** argv) {
    const int transitions = argc > 1 ? std::atoi(argv[1]) : 100;
    const int speed = argc > 2 ? std::atoi(argv[2]) : FX_NORMALSPEED;
    constexpr int32_t kWidth = 1920, kHeight = 1080;
    Bitmap* pictures[2] = {bitmap_new(kWidth, kHeight, 0, nullptr), bitmap_new(kWidth, kHeight, 0, nullptr)};
    if (!pictures[0] || !pictures[1]) return 1;
    bitmap_fill_rect(pictures[0], 0, 0, kWidth, kHeight, 0xFFFF0000u);
    bitmap_fill_rect(pictures[1], 0, 0, kWidth, kHeight, 0xFF0000FFu);
    long steps = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < transitions; ++i) {
        FxRequest r;
        r.dest = pictures[i % 2];
        r.new_image = pictures[(i + 1) % 2];
        r.effect = 3;  // HSTRIPES8
        r.step_size = r.speed = speed;
        r.width = r.display_width = kWidth;
        r.height = r.display_height = kHeight;
        r.blit_flags = BLIT_GIVEN_TARGET;
        if (fx_renderer_for(r.effect, &r.renderer, &r.cleanup) || r.renderer(&r, nullptr)) return 1;
        r.state = FXSTATE_STEP;
        for (int done = 0; !done; ++steps)
            if (r.renderer(&r, &done)) return 1;
        sys_free(r.priv);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("drawing only: %d transitions, %ld steps, %.1f us per step\n", transitions, steps,
                seconds * 1e6 / double(steps));
    bitmap_free(pictures[0]);
    bitmap_free(pictures[1]);
    return 0;
}
