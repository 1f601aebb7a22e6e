// The sprite scene's drawing alone, without a window: 1,000 64 x 64 pictures with a
// soft round alpha channel blended into a 640 x 480 picture per frame, after filling it.
// "ours" goes through the blit core (blit_bitmap with the sprite's alpha plane into a
// given bitmap); the peer is pixman_image_composite32 (OVER, premultiplied a8r8g8b8 onto
// x8r8g8b8). Prints frames per second of each: the median of the repetitions, the two
// loops alternating. Arguments: [frames] [repetitions].
#include <pixman.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "graphics/bitmap.h"
#include "graphics/bitmap_prims.h"
#include "graphics/blit_core.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kSprites = 1000, kSize = 64, kWidth = 640, kHeight = 480;

// The centre lies between pixels 31 and 32, so the plane is symmetric. The four middle pixels have
// d = 0.71 and get 249, the middle of an edge gets 2, and towards the corners 255 - d * 8 turns
// negative, so the clamp must come before the cast, which would wrap.
uint8_t alpha_at(int x, int y) {
    const double d = std::sqrt((x - 31.5) * (x - 31.5) + (y - 31.5) * (y - 31.5));
    return uint8_t(std::clamp(int(255 - d * 8), 0, 255));
}

// The place depends on the index alone, so both loops draw the same sprites at the same spots. The
// remainders stay within 0..575 and 0..415, which keeps each sprite wholly inside the picture and
// clipping out of the measurement.
int32_t pos_x(int i) { return (i * 37) % (kWidth - kSize); }
int32_t pos_y(int i) { return (i * 91) % (kHeight - kSize); }

// Sorts its own copy. With an even count the result is the upper of the two middle values; v must
// not be empty.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double ours_fps(int frames) {
    Bitmap* dest = bitmap_new(kWidth, kHeight, 0, nullptr);
    Bitmap* sprite = bitmap_new(kSize, kSize, 0, nullptr);
    Bitmap* alpha = plane_new(kSize, kSize, 1, nullptr, 0);
    bitmap_fill_rect(sprite, 0, 0, kSize, kSize, 0xFF8020);
    uint8_t* a = nullptr;
    int32_t bpr = 0;
    // The lock fills in a and bpr, so the rows below are stepped by bpr and not by kSize.
    void* lock = bitmap_lock_pixels(alpha, &a, &bpr, 1);
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) a[y * bpr + x] = alpha_at(x, y);
    bitmap_unlock_pixels(lock);
    OutputTarget target;
    target.kind = OUTPUT_BRUSH;
    target.bitmap = dest;
    // One request serves the whole run; only dx and dy change from sprite to sprite.
    BlitRequest r;
    r.source = sprite;
    r.alpha = alpha;
    r.dest = dest;
    r.target = &target;
    r.width = r.height = r.source_width = r.source_height = kSize;
    r.flags = BLIT_GIVEN_TARGET;
    const auto t0 = Clock::now();
    for (int f = 0; f < frames; ++f) {
        bitmap_fill_rect(dest, 0, 0, kWidth, kHeight, 0x203040);
        for (int i = 0; i < kSprites; ++i) {
            r.dx = pos_x(i);
            r.dy = pos_y(i);
            blit_bitmap(nullptr, r);
        }
    }
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    plane_free(alpha);
    bitmap_free(sprite);
    bitmap_free(dest);
    return frames / s;
}

double pixman_fps(int frames) {
    std::vector<uint32_t> dest_pixels(size_t(kWidth) * kHeight), sprite_pixels(size_t(kSize) * kSize);
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            const uint32_t al = alpha_at(x, y);
            // Premultiplies, rounding to nearest: c = 128 at alpha 249 gives (31872 + 127) / 255 =
            // 125.
            auto pre = [al](uint32_t c) { return (c * al + 127) / 255; };
            sprite_pixels[size_t(y) * kSize + x] = al << 24 | pre(0xFF) << 16 | pre(0x80) << 8 | pre(0x20);
        }
    pixman_image_t* dest = pixman_image_create_bits(PIXMAN_x8r8g8b8, kWidth, kHeight, dest_pixels.data(), kWidth * 4);
    pixman_image_t* sprite =
        pixman_image_create_bits(PIXMAN_a8r8g8b8, kSize, kSize, sprite_pixels.data(), kSize * 4);
    // Pixman colours have 16 bits per channel. Repeating the byte, 0x20 as 0x2020, gives the same
    // colour as 0x203040 in the other loop.
    const pixman_color_t fill{0x2020, 0x3030, 0x4040, 0xFFFF};
    const pixman_box32_t all{0, 0, kWidth, kHeight};
    const auto t0 = Clock::now();
    for (int f = 0; f < frames; ++f) {
        pixman_image_fill_boxes(PIXMAN_OP_SRC, dest, &fill, 1, &all);
        for (int i = 0; i < kSprites; ++i)
            pixman_image_composite32(PIXMAN_OP_OVER, sprite, nullptr, dest, 0, 0, 0, 0, pos_x(i), pos_y(i), kSize,
                                     kSize);
    }
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    // The images use the vectors' memory without owning it, so they are released while the vectors
    // still exist.
    pixman_image_unref(sprite);
    pixman_image_unref(dest);
    return frames / s;
}

}  // namespace

int main(int argc, char** argv) {
    // atoi returns 0 for text that is no number; the lower bound of 1 keeps the frame count
    // positive and, for the repetitions, the vectors given to median non-empty.
    const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
    const int reps = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    std::vector<double> ours, peer;
    for (int i = 0; i < reps; ++i) {
        ours.push_back(ours_fps(frames));
        peer.push_back(pixman_fps(frames));
    }
    std::printf("%.3f %.3f\n", median(ours), median(peer));
    return 0;
}
