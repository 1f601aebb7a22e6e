// Pictures at other sizes: vector pictures rendered anew from their description,
// pictures fitted to a scaled display, pictures loaded during the start-up resources
// and rebuilt when the first display opens, and a display's back buffers.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "pictures/bgpic.h"
#include "pictures/bgpic_display.h"
#include "graphics/bitmap.h"
#include "graphics/bitmap_prims.h"
#include "graphics/gradient.h"
#include "runtime/tags.h"
#include "tests/pictures/bgpics/bgpic_fixture.h"

namespace {

class BGPicSizes : public BGPicLibraries {};

// Every pixel of two bitmaps of width x height, top bytes ignored.
::testing::AssertionResult same_pixels(Bitmap* a, Bitmap* b, int32_t width, int32_t height) {
    if (!a || !b) return ::testing::AssertionFailure() << "missing bitmap";
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            uint32_t pa = bitmap_read_pixel(a, x, y, 0) & 0xFFFFFF, pb = bitmap_read_pixel(b, x, y, 0) & 0xFFFFFF;
            if (pa != pb) return ::testing::AssertionFailure() << "pixel " << x << "," << y << ": " << pa << " vs " << pb;
        }
    return ::testing::AssertionSuccess();
}

// A gradient picture scaled to a new size is the gradient rendered at that size, not
// its small bitmap enlarged; its base set stays.
TEST_F(BGPicSizes, GradientPictureRendersAnewAtEverySize) {
    ASSERT_EQ(call("CreateGradientBGPic", {1, GRADIENT_LINEAR, 0x000000, 0xFFFFFF, 4, 4, 90}), 0);
    BGPic* p = picture(1);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->type, IMAGETYPE_VECTOR);
    Bitmap* base = p->base.bitmap;
    ASSERT_EQ(bgpic_resize(vm, p, 64, 8, 0), 0);
    EXPECT_EQ(p->base.bitmap, base);
    EXPECT_EQ(p->working.bitmap, p->current.bitmap);
    Bitmap* expected = bitmap_new(64, 8, 0, nullptr);
    bitmap_fill_gradient(expected, 0, 0, 64, 8, p->fill.gradient);
    EXPECT_TRUE(same_pixels(p->working.bitmap, expected, 64, 8));
    bitmap_free(expected);
}

// A textured picture re-tiles its private copy of the brush at a new size, even after
// the brush is gone.
TEST_F(BGPicSizes, TexturedPictureTilesItsOwnCopy) {
    ObjectId bid{7, nullptr};
    Brush* b = nullptr;
    ASSERT_EQ(brush_create_from_bitmaps(vm, &bid, 2, 1, 0x000001, -1, 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr, 0,
                                        nullptr, -1, -1, &b),
              0);
    bitmap_write_pixel(b->bitmap, 1, 0, 0x000002, 0);
    ASSERT_EQ(call("CreateTexturedBGPic", {3, 7, 3, 1, 1, 0}), 0);
    ASSERT_EQ(brush_free_by_id(vm, bid, 1), 0);
    BGPic* p = picture(3);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(bgpic_resize(vm, p, 5, 1, 0), 0);
    const uint32_t want[] = {2, 1, 2, 1, 2};
    for (int x = 0; x < 5; ++x) EXPECT_EQ(bitmap_read_pixel(p->working.bitmap, x, 0, 0) & 0xFFFFFF, want[x]) << x;
}

// Layer scaling: the current set gets the display's size from the base set; working
// and base stay, the factors relate the scaled size to the working size, and a copy
// made by CopyBGPic has the working set as its current set.
TEST_F(BGPicSizes, FittedPictureKeepsWorkingSetAndCopiesWithoutIt) {
    BGPic* p = make_picture(1, 10, 0x336699);
    ASSERT_EQ(bgpic_resize(vm, p, 8, 4, 0), 0);
    DisplayScaleState s;
    s.layer_scale = 1;
    s.scaled_width = 16;
    s.scaled_height = 12;
    DisplayBackBuffers buffers;
    ASSERT_EQ(bgpic_ensure_display_size(vm, nullptr, &s, p), 0);
    EXPECT_EQ(p->current_width, 16);
    EXPECT_EQ(p->working_width, 8);
    EXPECT_EQ(p->base_width, 10);
    EXPECT_DOUBLE_EQ(s.scale_x, 2.0);
    EXPECT_DOUBLE_EQ(s.scale_y, 3.0);
    EXPECT_EQ(bitmap_read_pixel(p->current.bitmap, 15, 11, 0) & 0xFFFFFF, 0x336699u);
    ASSERT_EQ(call("CopyBGPic", {1, 2}), 0);
    BGPic* copy = picture(2);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->current_width, 8);
    EXPECT_EQ(copy->current.bitmap, copy->working.bitmap);
    ASSERT_EQ(display_alloc_back_buffers(nullptr, &s, &buffers, p), 0);
    ASSERT_NE(buffers.set1.bitmap, nullptr);
    EXPECT_EQ(buffers.set1.bitmap->width, 16);
    EXPECT_TRUE(same_pixels(buffers.set1.bitmap, p->current.bitmap, 16, 12));
    display_free_back_buffers(&buffers);
    // Without scaling the factors are 1.
    DisplayScaleState plain;
    plain.scale_x = 5;
    ASSERT_EQ(bgpic_ensure_display_size(vm, nullptr, &plain, p), 0);
    EXPECT_DOUBLE_EQ(plain.scale_x, 1.0);
}

// Autoscale: a transparent picture gets the display's scaled mask; both back buffers
// hold the picture.
TEST_F(BGPicSizes, AutoscaledTransparentPictureGetsScaledMask) {
    ASSERT_EQ(call("LoadBGPic", {1, 0x000064}, GX_GRID_PNG), 0);
    BGPic* p = picture(1);
    ASSERT_NE(p, nullptr);
    ASSERT_NE(p->base.mask, nullptr);
    DisplayScaleState s;
    s.autoscale = 1;
    s.scaled_width = 20;
    s.scaled_height = 20;
    ASSERT_EQ(bgpic_ensure_display_size(vm, nullptr, &s, p), 0);
    ASSERT_NE(s.scaled_mask, nullptr);
    EXPECT_EQ(bitmap_read_pixel(s.scaled_mask, 0, 0, 1), 0u);  // the keyed pixel, doubled
    EXPECT_EQ(bitmap_read_pixel(s.scaled_mask, 1, 1, 1), 0u);
    EXPECT_EQ(bitmap_read_pixel(s.scaled_mask, 2, 0, 1), 1u);
    EXPECT_EQ(p->current_width, 10);  // autoscale leaves the picture's sets alone
    DisplayBackBuffers buffers;
    ASSERT_EQ(display_alloc_back_buffers(nullptr, &s, &buffers, p), 0);
    EXPECT_TRUE(same_pixels(buffers.set2.bitmap, p->current.bitmap, 10, 10));
    display_free_back_buffers(&buffers);
    plane_free(s.scaled_mask);
    plane_free(s.scaled_alpha);
}

// During the start-up resources a loaded picture keeps its pixels in its image source;
// the first display's rebuild makes all three sets from them.
TEST_F(BGPicSizes, ResourcePictureIsBuiltWhenTheFirstDisplayOpens) {
    g_rtag_loader_flag = 1;
    int e = call("LoadBGPic", {1, 0x000064}, GX_GRID_PNG);
    g_rtag_loader_flag = 0;
    ASSERT_EQ(e, 0);
    BGPic* p = picture(1);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->base.bitmap, nullptr);
    ASSERT_NE(p->source, nullptr);
    ASSERT_EQ(bgpics_rebuild(vm), 0);
    EXPECT_EQ(p->source, nullptr);
    ASSERT_NE(p->base.bitmap, nullptr);
    EXPECT_EQ(p->current.bitmap, p->base.bitmap);
    EXPECT_EQ(p->working.mask, p->base.mask);
    EXPECT_EQ(p->depth, 32);
    for (int32_t y = 0; y < 10; y += 3)
        for (int32_t x = 0; x < 10; x += 3)
            EXPECT_EQ(bitmap_read_pixel(p->base.bitmap, x, y, 0) & 0xFFFFFF,
                      static_cast<uint32_t>((x * 25) << 16 | (y * 25) << 8 | 100));
    EXPECT_EQ(bitmap_read_pixel(p->base.mask, 0, 0, 1), 0u);
    EXPECT_EQ(bitmap_read_pixel(p->base.mask, 1, 0, 1), 1u);
}

}  // namespace
