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

// The job of a plain colour with a border and a shadow of the given colours.
ShapeJob compose_test_job(uint32_t colour, uint32_t border, uint32_t shadow) {
    ShapeJob job;
    job.style.fill_style = 1;
    job.colour = colour;
    job.style.border_color = border;
    job.style.shadow_color = shadow;
    return job;
}

// The planes composed at once and pixel by pixel into images of stale bytes (every
// pixel must be written): true when both give the same bytes.
bool compose_test_same(const ShapeJob& job, const ComposePlanes& planes, int32_t w, int32_t h) {
    ShapeImage fast, slow;
    for (ShapeImage* im : {&fast, &slow}) {
        im->width = w;
        im->height = h;
        im->argb.assign(size_t(w) * size_t(h), 0xDEADBEEF);
        im->alpha.assign(size_t(w) * size_t(h), 0x5A);
    }
    shape_compose(job, true, planes, &fast);
    shape_compose_pixelwise(job, true, planes, &slow);
    return fast.argb == slow.argb && fast.alpha == slow.alpha;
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
            const uint32_t colour = colours[rng() % 3];
            const uint32_t border_colour = borders[rng() % 2];
            const ShapeJob job = compose_test_job(colour, border_colour, shadows[rng() % 3]);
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
            ASSERT_TRUE(compose_test_same(job, planes, w, h)) << "width " << w << " round " << round;
            ++cases;
        }
    }
    EXPECT_EQ(cases, 120);
}

TEST(ShapeCompose, EveryLevelOfTheShapeOverAnOpaqueBorder) {
    // The anti-aliased edge of a shape over its border: every coverage (the columns) of
    // shape colours with every channel value over borders of several colours, with the
    // shadow under the border nowhere, everywhere and partly, and the border partial
    // where the shape is not.
    constexpr int32_t w = 256, h = 4;
    std::vector<uint8_t> shape(size_t(w) * h), border(size_t(w) * h, 255), shadow(size_t(w) * h, 0);
    for (int32_t x = 0; x < w; ++x) {
        for (int32_t y = 0; y < h; ++y) shape[size_t(y) * w + size_t(x)] = uint8_t(x);
        shadow[size_t(w) + size_t(x)] = 255;
        shadow[size_t(2 * w) + size_t(x)] = uint8_t(x * 7);
        // The last row: the border partial where the shape leaves off.
        if (x < 24) border[size_t(3 * w) + size_t(x)] = uint8_t(x * 10);
    }
    for (const uint32_t border_colour : {0xFFFF00u, 0x7F3A11u, 0x000000u, 0xFFFFFFu}) {
        for (uint32_t v = 0; v < 256; ++v) {
            const ShapeJob job = compose_test_job(v * 0x010101u ^ 0x00A05A, border_colour, 0x80000000);
            const ComposePlanes planes{&shadow, &border, &shape, 0, 0, w, h};
            ASSERT_TRUE(compose_test_same(job, planes, w, h)) << "shape colour " << job.colour << " border "
                                                              << border_colour;
        }
    }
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
        const ComposePlanes planes{&shadow, &border, &shape, 0, 0, w, h};
        EXPECT_TRUE(compose_test_same(compose_test_job(0x3080C0, 0xFFFF00, 0x80000000), planes, w, h))
            << "offset " << off;
    }
}

}  // namespace
