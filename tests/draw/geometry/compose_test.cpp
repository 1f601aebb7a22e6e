// The composition of shadow, border and shape planes: the runs of sixteen pixels and the
// groups of eight two-level pixels that shape_compose decides at once give the bytes of
// the pixel-by-pixel painting, over planes that mix empty, full and partial coverage in
// every arrangement, for opaque and transparent colours, with and without each plane.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "draw/shape_render.h"

namespace {

// A row pattern of one plane: stretches of 0, 255 and partial values whose lengths
// cross the run and group boundaries.
std::vector<uint8_t> compose_test_plane(std::mt19937& rng, int32_t w, int32_t h, int kind) {
    std::vector<uint8_t> p(size_t(w) * size_t(h));
    for (int32_t y = 0; y < h; ++y) {
        int32_t x = 0;
        while (x < w) {
            const int32_t len = 1 + int32_t(rng() % 24);
            const unsigned pick = rng() % 8;
            uint8_t v = pick < 3 ? 0 : pick < 6 ? 255 : uint8_t(1 + rng() % 254);
            // Kind 0: two-level only; 1: mixed; 2: all 255; 3: all 0.
            if (kind == 0 && v != 0 && v != 255) v = 255;
            if (kind == 2) v = 255;
            if (kind == 3) v = 0;
            for (int32_t k = 0; k < len && x < w; ++k, ++x) p[size_t(y) * size_t(w) + size_t(x)] = v;
        }
    }
    return p;
}

TEST(ShapeCompose, GroupsMatchThePixelByPixelPainting) {
    std::mt19937 rng(48);
    const uint32_t colours[] = {0x003080C0, 0x803080C0, 0xFF3080C0};
    const uint32_t borders[] = {0x00FFFF00, 0x40FFFF00};
    const uint32_t shadows[] = {0x80000000, 0x00102030, 0xFF000000};
    int cases = 0;
    for (int32_t w : {1, 7, 8, 9, 15, 16, 17, 24, 33, 216}) {
        for (int round = 0; round < 12; ++round) {
            const int32_t h = 1 + int32_t(rng() % 6);
            ShapeJob job;
            job.style.fill_style = 1;
            job.colour = colours[rng() % 3];
            job.style.border_color = borders[rng() % 2];
            job.style.shadow_color = shadows[rng() % 3];
            const bool with_border = rng() % 4 != 0, with_shadow = rng() % 4 != 0;
            const std::vector<uint8_t> shape = compose_test_plane(rng, w, h, int(rng() % 4));
            const std::vector<uint8_t> border = compose_test_plane(rng, w, h, int(rng() % 4));
            const std::vector<uint8_t> shadow = compose_test_plane(rng, w, h, int(rng() % 4));
            ComposePlanes planes;
            planes.shape = &shape;
            planes.border = with_border ? &border : nullptr;
            planes.shadow = with_shadow ? &shadow : nullptr;
            planes.fill_width = w;
            planes.fill_height = h;
            ShapeImage fast, slow;
            for (ShapeImage* im : {&fast, &slow}) {
                im->width = w;
                im->height = h;
                // Stale bytes: every pixel must be written.
                im->argb.assign(size_t(w) * size_t(h), 0xDEADBEEF);
                im->alpha.assign(size_t(w) * size_t(h), 0x5A);
            }
            shape_compose(job, true, planes, &fast);
            shape_compose_pixelwise(job, true, planes, &slow);
            for (size_t i = 0; i < fast.argb.size(); ++i) {
                ASSERT_EQ(fast.argb[i], slow.argb[i]) << "width " << w << " round " << round << " pixel " << i;
                ASSERT_EQ(fast.alpha[i], slow.alpha[i]) << "width " << w << " round " << round << " pixel " << i;
            }
            ++cases;
        }
    }
    EXPECT_EQ(cases, 120);
}

TEST(ShapeCompose, BorderedBoxEdgesWithoutAntiAliasing) {
    // The planes of a bordered box with a shadow to the south-east, as the renderer makes
    // them without anti-aliasing: every plane two-level, edges at every offset within a
    // group of eight.
    for (int32_t off = 0; off < 8; ++off) {
        const int32_t w = 40 + off, h = 12;
        std::vector<uint8_t> shape(size_t(w) * h, 0), border(size_t(w) * h, 0), shadow(size_t(w) * h, 0);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                const size_t i = size_t(y) * size_t(w) + size_t(x);
                if (x >= off && x < w - 8 && y < h - 3) border[i] = 255;
                if (x >= off + 3 && x < w - 11 && y >= 3 && y < h - 6) shape[i] = 255;
                if (x >= off + 5 && y >= 3) shadow[i] = 255;
            }
        ShapeJob job;
        job.style.fill_style = 1;
        job.colour = 0x3080C0;
        job.style.border_color = 0xFFFF00;
        job.style.shadow_color = 0x80000000;
        ComposePlanes planes{&shadow, &border, &shape, 0, 0, w, h};
        ShapeImage fast, slow;
        for (ShapeImage* im : {&fast, &slow}) {
            im->width = w;
            im->height = h;
            im->argb.assign(size_t(w) * h, 0xDEADBEEF);
            im->alpha.assign(size_t(w) * h, 0x5A);
        }
        shape_compose(job, true, planes, &fast);
        shape_compose_pixelwise(job, true, planes, &slow);
        EXPECT_EQ(fast.argb, slow.argb) << "offset " << off;
        EXPECT_EQ(fast.alpha, slow.alpha) << "offset " << off;
    }
}

}  // namespace
