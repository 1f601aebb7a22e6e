// One crossfade step on 1920 x 1080: the CROSSFADE renderer's step (the new picture
// copied into its work picture, mixed towards the old one, drawn into a plain bitmap)
// beside pixman compositing the same two pictures (the old one copied, the new one
// OVER it through a solid mask of the same level). Prints microseconds per step of both.
//
// Arguments: [rounds] (one transition each, beside pixman).
#include <pixman.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/memory.h"
#include "fx/fx_effects.h"
#include "graphics/bitmap.h"
#include "graphics/bitmap_prims.h"
#include "graphics/blit_core.h"

namespace {

constexpr int32_t kWidth = 1920, kHeight = 1080;

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The renderer: whole transitions at NORMALSPEED (26 steps each).
double renderer_us(int transitions, long* steps) {
    Bitmap* pictures[3] = {bitmap_new(kWidth, kHeight, 0, nullptr), bitmap_new(kWidth, kHeight, 0, nullptr),
                           bitmap_new(kWidth, kHeight, 0, nullptr)};
    for (Bitmap* b : pictures)
        if (!b) std::exit(1);
    bitmap_fill_rect(pictures[0], 0, 0, kWidth, kHeight, 0xFFFF0000u);
    bitmap_fill_rect(pictures[1], 0, 0, kWidth, kHeight, 0xFF0000FFu);
    // Every picture written once before the clock starts (deferred fills done, pages
    // mapped), as pixman's buffers are.
    for (Bitmap* b : pictures) {
        BitmapLock l{};
        if (!bitmap_lock(b, 0, &l)) std::exit(1);
        if (b == pictures[2]) std::memset(l.pixels, 0, size_t(l.row_length) * 4 * kHeight);
        bitmap_unlock(&l);
    }
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < transitions; ++i) {
        FxRequest r;
        r.dest = pictures[2];
        r.new_image = pictures[(i + 1) % 2];
        r.old_image = pictures[i % 2];
        r.effect = 115;
        r.step_size = r.speed = FX_NORMALSPEED;
        r.width = r.display_width = kWidth;
        r.height = r.display_height = kHeight;
        r.blit_flags = BLIT_GIVEN_TARGET;
        if (fx_renderer_for(r.effect, &r.renderer, &r.cleanup) || r.renderer(&r, nullptr)) std::exit(1);
        r.state = FXSTATE_STEP;
        for (int done = 0; !done; ++*steps)
            if (r.renderer(&r, &done)) std::exit(1);
        r.cleanup(&r, 1);
        sys_free(r.priv);
    }
    const double s = seconds_since(t0);
    for (Bitmap* b : pictures) bitmap_free(b);
    return s * 1e6 / double(*steps);
}

// pixman: the same levels, each step the old picture copied and the new one OVER it.
double pixman_us(long steps) {
    std::vector<uint32_t> old_px(size_t(kWidth) * kHeight, 0xFFFF0000u), new_px(old_px.size(), 0xFF0000FFu),
        out_px(old_px.size());
    const int stride = kWidth * 4;
    pixman_image_t* old_img = pixman_image_create_bits(PIXMAN_a8r8g8b8, kWidth, kHeight, old_px.data(), stride);
    pixman_image_t* new_img = pixman_image_create_bits(PIXMAN_a8r8g8b8, kWidth, kHeight, new_px.data(), stride);
    pixman_image_t* out_img = pixman_image_create_bits(PIXMAN_a8r8g8b8, kWidth, kHeight, out_px.data(), stride);
    const auto t0 = std::chrono::steady_clock::now();
    for (long k = 0; k < steps; ++k) {
        const int level = std::min(int(10 * (k % 26 + 1)), 255);
        const pixman_color_t grey = {0, 0, 0, uint16_t(level * 257)};
        pixman_image_t* mask = pixman_image_create_solid_fill(&grey);
        pixman_image_composite32(PIXMAN_OP_SRC, old_img, nullptr, out_img, 0, 0, 0, 0, 0, 0, kWidth, kHeight);
        pixman_image_composite32(PIXMAN_OP_OVER, new_img, mask, out_img, 0, 0, 0, 0, 0, 0, kWidth, kHeight);
        pixman_image_unref(mask);
    }
    const double s = seconds_since(t0);
    pixman_image_unref(old_img);
    pixman_image_unref(new_img);
    pixman_image_unref(out_img);
    return s * 1e6 / double(steps);
}

}  // namespace

int main(int argc, char** argv) {
    // Rounds of one whole transition and pixman's same steps, one after the other, so
    // that both meet the same load on a shared machine; medians of the rounds.
    const int rounds = argc > 1 ? std::max(std::atoi(argv[1]), 1) : 10;
    std::vector<double> ours, peer;
    long steps = 0;
    for (int i = 0; i < rounds; ++i) {
        long round_steps = 0;
        ours.push_back(renderer_us(1, &round_steps));
        peer.push_back(pixman_us(round_steps));
        steps += round_steps;
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    std::printf("crossfade step 1920x1080: renderer %.1f us, pixman %.1f us (median of %d rounds, %ld steps)\n",
                median(ours), median(peer), rounds, steps);
    return 0;
}
