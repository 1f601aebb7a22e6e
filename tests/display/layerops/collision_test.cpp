// The collision pixel test on planes made here: every operand counts only where all of
// its own planes are opaque, clip masks limit in display coordinates, and offsets move
// an operand's rectangle inside its planes.
#include <gtest/gtest.h>

#include <cstring>

#include "display/clip_region.h"
#include "display/layer_collision.h"
#include "graphics/bitmap.h"

namespace {

// A plane (alpha: 8-bit, else a 1-bit mask) of size x size, opaque inside the square
// (x0, y0, side) and transparent elsewhere.
Bitmap* plane(bool alpha, int32_t size, int32_t x0, int32_t y0, int32_t side) {
    Bitmap* p = alpha ? plane_new(size, size, 1, nullptr, 0) : new_plane_for_bitmap(nullptr, size, size, 1, nullptr, 0);
    uint8_t* px = nullptr;
    int32_t row = 0;
    void* lock = bitmap_lock_pixels(p, &px, &row, 1);
    EXPECT_NE(lock, nullptr);
    for (int32_t y = 0; y < size; ++y)
        for (int32_t x = 0; x < size; ++x) {
            const bool in = x >= x0 && x < x0 + side && y >= y0 && y < y0 + side;
            if (alpha) px[y * row + x] = in ? 255 : 0;
            else if (in) px[y * row + (x >> 3)] |= uint8_t(0x80 >> (x & 7));
        }
    bitmap_unlock_pixels(lock);
    return p;
}

CollisionOperand box(int32_t x, int32_t y, uint32_t w, uint32_t h) {
    CollisionOperand o;
    o.x = x;
    o.y = y;
    o.width = w;
    o.height = h;
    return o;
}

TEST(CollisionPixels, BoxesTouchWithInclusiveEdges) {
    EXPECT_EQ(collision_test_pixels(box(0, 0, 10, 10), box(9, 9, 5, 5)), 1);
    EXPECT_EQ(collision_test_pixels(box(0, 0, 10, 10), box(10, 0, 5, 5)), 0);
    EXPECT_EQ(collision_test_pixels(box(0, 0, 10, 10), box(0, -5, 5, 5)), 0);
}

// A mask opaque everywhere and an alpha plane transparent everywhere: the operand is
// transparent, so it meets nothing (the mask alone must not reach the count).
TEST(CollisionPixels, MaskAndAlphaBothMustBeOpaque) {
    CollisionOperand a = box(0, 0, 8, 8);
    a.mask = plane(false, 8, 0, 0, 8);
    a.alpha = plane(true, 8, 0, 0, 0);
    EXPECT_EQ(collision_test_pixels(a, box(0, 0, 8, 8)), 0);
    // Opaque alpha in one corner: a hit there and only there.
    bitmap_free(a.alpha);
    a.alpha = plane(true, 8, 6, 6, 2);
    EXPECT_EQ(collision_test_pixels(a, box(6, 6, 1, 1)), 1);
    EXPECT_EQ(collision_test_pixels(a, box(0, 0, 6, 6)), 0);
    bitmap_free(a.mask);
    bitmap_free(a.alpha);
}

TEST(CollisionPixels, DisjointMasksDoNotCollide) {
    CollisionOperand a = box(0, 0, 16, 16), b = box(0, 0, 16, 16);
    a.mask = plane(false, 16, 0, 0, 5);
    b.mask = plane(false, 16, 10, 10, 5);
    EXPECT_EQ(collision_test_pixels(a, b), 0);
    b.x = -8;  // b's opaque square now covers 2..6
    b.y = -8;
    EXPECT_EQ(collision_test_pixels(a, b), 1);
    bitmap_free(a.mask);
    bitmap_free(b.mask);
}

TEST(CollisionPixels, PaletteImagesUseTheirTransparentPen) {
    CollisionOperand a = box(0, 0, 4, 4);
    a.palette_image = bitmap_new_palette(4, 4, 1);  // all pen 0
    a.alpha = plane(true, 4, 0, 0, 4);               // ignored beside a palette image
    a.transparent_pen = 0;
    EXPECT_EQ(collision_test_pixels(a, box(0, 0, 4, 4)), 0);
    a.transparent_pen = -1;  // no transparent pen: every pixel is opaque
    EXPECT_EQ(collision_test_pixels(a, box(0, 0, 4, 4)), 1);
    bitmap_free(a.palette_image);
    bitmap_free(a.alpha);
}

TEST(CollisionPixels, ClipMaskAndOffsets) {
    ClipRegion clip{};
    clip.x = 10;
    clip.y = 10;
    clip.width = 8;
    clip.height = 8;
    clip.mask = plane(false, 8, 4, 4, 4);  // drawable at 14..17 on the display
    CollisionOperand a = box(10, 10, 8, 8);
    a.clip = &clip;
    EXPECT_EQ(collision_test_pixels(a, box(10, 10, 4, 4)), 0);
    EXPECT_EQ(collision_test_pixels(a, box(14, 14, 1, 1)), 1);
    bitmap_free(clip.mask);
    // The rectangle starts 3 pixels into the planes.
    CollisionOperand c = box(0, 0, 5, 5);
    c.mask = plane(false, 8, 3, 3, 1);
    c.offset_x = 3;
    c.offset_y = 3;
    EXPECT_EQ(collision_test_pixels(c, box(0, 0, 1, 1)), 1);
    EXPECT_EQ(collision_test_pixels(c, box(1, 1, 4, 4)), 0);
    bitmap_free(c.mask);
}

}  // namespace
