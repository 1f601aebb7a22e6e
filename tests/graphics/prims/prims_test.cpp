// Bitmap primitives in software: what each one writes into real stores, and that
// rectangles reaching past a bitmap stay inside its buffer (address sanitizer).
#include <gtest/gtest.h>

#include <cstring>

#include "core/memory.h"
#include "graphics/bitmap_prims.h"
#include "graphics/gradient.h"
#include "graphics/plane_kernels.h"
#include "tests/graphics/prims/prims_fixture.h"

namespace {

TEST(PrimBlit, CopiesTheRectangleAndStaysInsideBothBitmaps)
{
    Bitmap* src = pattern_bitmap(8, 6, 0x10000);
    Bitmap* dst = pattern_bitmap(5, 4, 0xAA, false);
    ASSERT_TRUE(src && dst);
    // Source (2, 1) lands on (1, 1), and the last pixel, source (4, 2), lands on (3, 2). The words
    // at (0, 0) and (4, 1) lie just outside the 3 by 2 rectangle and must keep 0xAA.
    bitmap_blit(src, 2, 1, dst, 1, 1, 3, 2);
    EXPECT_EQ(word_at(dst, 0, 0), 0xAAu);
    EXPECT_EQ(word_at(dst, 1, 1), 0x10000u + 256 + 2);
    EXPECT_EQ(word_at(dst, 3, 2), 0x10000u + 512 + 4);
    EXPECT_EQ(word_at(dst, 4, 1), 0xAAu);
    // A rectangle past every edge of both: only the overlap is copied.
    bitmap_blit(src, -2, -2, dst, 1, 1, 40, 40);
    EXPECT_EQ(word_at(dst, 3, 3), 0x10000u);  // source (0, 0): the negative origin moved both
    // Skipping two columns and rows of the source moves the destination origin from (1, 1) to (3,
    // 3). In a 5 by 4 bitmap that leaves just (3, 3) and (4, 3), so source (1, 0) is the last
    // pixel copied.
    EXPECT_EQ(word_at(dst, 4, 3), 0x10001u);
    bitmap_blit(src, 0, 0, dst, 0, 0, -1, 5);  // empty: nothing
    EXPECT_EQ(word_at(dst, 0, 0), 0xAAu);
    bitmap_free(src);
    bitmap_free(dst);
}

// Source and destination overlap by one pixel. A plain left-to-right copy would overwrite pixel 1
// before reading it and smear the 0 along the row, so the blit has to read each pixel before it is
// replaced.
TEST(PrimBlit, ScrollingInsideOneBitmap)
{
    Bitmap* b = pattern_bitmap(6, 1, 0);
    bitmap_blit(b, 0, 0, b, 1, 0, 5, 1);
    for (int32_t x = 1; x < 6; ++x) EXPECT_EQ(word_at(b, x, 0), static_cast<uint32_t>(x - 1));
    bitmap_free(b);
}

TEST(PrimBlit, MaskedCopyTakesOnlySetBits)
{
    Bitmap* src = pattern_bitmap(10, 2, 0x100);
    Bitmap* dst = pattern_bitmap(10, 2, 0, false);
    // A mask row holds one bit per pixel, highest bit first, so ten pixels take two bytes and
    // pixel 9 is bit 0x40 of the second.
    Bitmap* mask = new_plane_for_bitmap(src, 10, 2, 1, nullptr, 0);
    ASSERT_TRUE(src && dst && mask);
    set_plane(mask, {{0xA0, 0x40}, {0x00, 0x00}});  // pixels 0, 2 and 9 of row 0
    bitmap_blit_masked(src, 0, 0, dst, 0, 0, 10, 2, mask);
    for (int32_t x = 0; x < 10; ++x) {
        SCOPED_TRACE(x);
        EXPECT_EQ(word_at(dst, x, 0), x == 0 || x == 2 || x == 9 ? 0x100u + x : 0u);
        EXPECT_EQ(word_at(dst, x, 1), 0u);
    }
    // The mask follows the source position.
    bitmap_blit_masked(src, 2, 0, dst, 0, 1, 3, 1, mask);
    // Destination 0 takes source 2, whose mask bit is set, and destination 1 takes source 3, whose
    // bit is clear. Indexing the mask by destination position would test other bits.
    EXPECT_EQ(word_at(dst, 0, 1), 0x102u + 0);
    EXPECT_EQ(word_at(dst, 1, 1), 0u);
    bitmap_blit_masked(src, 0, 0, dst, 0, 0, 10, 2, nullptr);  // no mask: nothing
    bitmap_free_set(&src, &mask, nullptr, nullptr, nullptr);
    bitmap_free(dst);
}

TEST(PrimBlit, AlphaPlaneBlendsKeepsAndCopies)
{
    Bitmap* src = pattern_bitmap(3, 1, 0x00FF8040, false);
    Bitmap* dst = pattern_bitmap(3, 1, 0x00000000, false);
    Bitmap* alpha = plane_new(3, 1, 1, nullptr, 0);
    set_plane(alpha, {{0, 128, 255}});
    blit_bitmap_to_bitmap(src, 0, 0, dst, 0, 0, 3, 1, alpha);
    EXPECT_EQ(word_at(dst, 0, 0), 0u);
    // Channel by channel over black: 0xFF * 128 >> 8 is 0x7F, 0x80 gives 0x40 and 0x40 gives 0x20.
    EXPECT_EQ(word_at(dst, 1, 0), 0x007F4020u);  // d + ((s - d) * 128 >> 8)
    // A plane value of 255 has to be an exact copy. Put through the blend formula, 0xFF would come
    // out as 255 * 255 >> 8, which is 254.
    EXPECT_EQ(word_at(dst, 2, 0), 0x00FF8040u);
    bitmap_free_set(&src, &alpha, nullptr, nullptr, nullptr);
    bitmap_free(dst);
}

// The modes differ at the middle pixel, where the plane is 128, and in the destination's own
// alpha. The blend halves the colour, the byte mask treats a nonzero byte as full, and the over
// mode also raises the own alpha from 0 to 255 at the last pixel.
TEST(PrimBlit, ColourThroughAPlaneByMode)
{
    struct Case {
        int32_t mode;
        uint32_t expected[3];
        uint8_t dest_alpha[3];
    };
    // Plane 0, 128, 255 over a black destination whose own alpha is 0, 255, 0.
    const Case cases[] = {
        {MASKALPHA_BLEND, {0, 0x00402010, 0x00804020}, {0, 255, 0}},
        {MASKALPHA_BYTEMASK, {0, 0x00804020, 0x00804020}, {0, 255, 0}},
        {MASKALPHA_OVER, {0, 0x00402010, 0x00804020}, {0, 255, 255}},
        {7, {0, 0, 0}, {0, 255, 0}},  // unknown mode: nothing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        Bitmap* dst = pattern_bitmap(3, 1, 0, false);
        Bitmap* plane = plane_new(3, 1, 1, nullptr, 0);
        Bitmap* own = plane_new(3, 1, 1, nullptr, 0);
        set_plane(plane, {{0, 128, 255}});
        set_plane(own, {{0, 255, 0}});
        // With no source bitmap the colour in the last argument is drawn. Its top byte does not
        // appear in the stored words: 0xFF804020 ends up as 0x00804020 where it is opaque.
        bitmap_blit_mask_alpha(nullptr, 0, 0, dst, 0, 0, 3, 1, plane, own, c.mode, 0xFF804020);
        for (int32_t x = 0; x < 3; ++x) {
            SCOPED_TRACE(x);
            EXPECT_EQ(word_at(dst, x, 0), c.expected[x]);
            EXPECT_EQ(plane_at(own, x, 0), c.dest_alpha[x]);
        }
        bitmap_free_set(&dst, &plane, &own, nullptr, nullptr);
    }
}

TEST(PrimBlit, ClippedMaskAlphaBlitCutsAtBothSizes)
{
    Bitmap* src = pattern_bitmap(4, 4, 0x500);
    Bitmap* dst = pattern_bitmap(4, 4, 0, false);
    Bitmap* plane = plane_new(4, 4, 1, nullptr, 0);
    set_plane(plane, {{255, 255, 255, 255}, {255, 255, 255, 255}, {255, 255, 255, 255}, {255, 255, 255, 255}});
    // The four 4s are the sizes of both bitmaps. Clipping the source at x -1 moves the destination
    // from x 2 to 3, and the right and bottom edges then leave one column of two rows, (3, 2) and
    // (3, 3).
    bitmap_blit_mask_alpha_clipped(src, -1, 0, dst, 2, 2, 10, 10, 4, 4, 4, 4, plane, nullptr, MASKALPHA_BYTEMASK, 0);
    EXPECT_EQ(word_at(dst, 3, 2), 0x500u);  // source x -1 moved the destination right by one
    EXPECT_EQ(word_at(dst, 2, 2), 0u);
    EXPECT_EQ(word_at(dst, 3, 3), 0x600u);
    bitmap_free_set(&src, &plane, nullptr, nullptr, nullptr);
    bitmap_free(dst);
}

TEST(PrimPalette, PaletteSourceIntoRgbLeavesOutPenAndMaskedPixels)
{
    Bitmap* pal = bitmap_new_palette(4, 1, 1);
    Bitmap* mask = new_plane_for_bitmap(nullptr, 4, 1, 1, nullptr, 0);
    Bitmap* dst = pattern_bitmap(4, 1, 0x99, false);
    ASSERT_TRUE(pal && mask && dst);
    set_plane(pal, {{1, 2, 3, 1}});
    uint32_t palette[256] = {};
    palette[1] = 0xFF110000;
    palette[2] = 0xFF002200;
    palette[3] = 0xFF000033;
    // Pen 2 makes index 2 transparent, so pixel 1 keeps its 0x99 although palette[2] holds a
    // colour.
    blit_bitmap_masked(pal, 0, 0, dst, 0, 0, 4, 1, palette, 2, nullptr);
    // The top byte is masked away because only the colour is under test here.
    EXPECT_EQ(word_at(dst, 0, 0) & 0xFFFFFF, 0x110000u);
    EXPECT_EQ(word_at(dst, 1, 0), 0x99u);  // the pen
    EXPECT_EQ(word_at(dst, 2, 0) & 0xFFFFFF, 0x000033u);
    set_plane(mask, {{0x40}});  // only pixel 1 visible
    Bitmap* dst2 = pattern_bitmap(4, 1, 0x99, false);
    // Pen -1 turns the transparent index off, so pixel 1, which the first blit left out, is now
    // the one drawn, and the mask holds back the rest.
    blit_bitmap_masked(pal, 0, 0, dst2, 0, 0, 4, 1, palette, -1, mask);
    EXPECT_EQ(word_at(dst2, 0, 0), 0x99u);
    EXPECT_EQ(word_at(dst2, 1, 0) & 0xFFFFFF, 0x002200u);
    EXPECT_EQ(word_at(dst2, 2, 0), 0x99u);
    bitmap_free_set(&dst, &pal, &mask, nullptr, nullptr);
    bitmap_free(dst2);
}

// Between two palette bitmaps the indices themselves are copied and are not looked up in the
// palette passed along.
TEST(PrimPalette, PaletteSourceIntoPaletteBitmapCopiesBytes)
{
    Bitmap* src = bitmap_new_palette(4, 1, 1);
    set_plane(src, {{5, 7, 5, 9}});
    for (int32_t pen : {-1, 5}) {
        SCOPED_TRACE(pen);
        Bitmap* dst = bitmap_new_palette(4, 1, 1);
        set_plane(dst, {{1, 1, 1, 1}});
        uint32_t palette[256] = {};
        blit_bitmap_masked(src, 0, 0, dst, 0, 0, 4, 1, palette, pen, nullptr);
        // With pen 5 the source byte 5 is left out and the destination keeps its 1. With pen -1
        // the 5 is copied like the other bytes.
        EXPECT_EQ(plane_at(dst, 0, 0), pen == 5 ? 1 : 5);
        EXPECT_EQ(plane_at(dst, 1, 0), 7);
        EXPECT_EQ(plane_at(dst, 3, 0), 9);
        plane_free(dst);
    }
    plane_free(src);
}

TEST(PrimPalette, ClippedToRectChoosesThePrimitive)
{
    Bitmap* src = pattern_bitmap(6, 6, 0x1000);
    Bitmap* dst = pattern_bitmap(6, 6, 0, false);
    Bitmap* alpha = plane_new(6, 6, 1, nullptr, 0);  // all 0: the alpha copy draws nothing
    const GfxRect rect{2, 2, 2, 2};
    // The alpha plane selects the alpha copy, which draws nothing for zero bytes. Had the plane
    // been ignored, a plain copy would have changed (2, 2).
    bitmap_blit_clipped_to_rect(src, 0, 0, dst, 0, 0, 6, 6, 6, 6, 6, 6, nullptr, alpha, nullptr, nullptr, -1, 0, &rect);
    EXPECT_EQ(word_at(dst, 2, 2), 0u);
    bitmap_blit_clipped_to_rect(src, 0, 0, dst, 0, 0, 6, 6, 6, 6, 6, 6, nullptr, nullptr, nullptr, nullptr, -1, 0,
                                &rect);
    // Clipping to the rectangle moves the source origin along with the destination, so (2, 2)
    // receives source (2, 2) and not source (0, 0).
    EXPECT_EQ(word_at(dst, 2, 2), 0x1000u + 2 * 256 + 2);
    EXPECT_EQ(word_at(dst, 3, 3), 0x1000u + 3 * 256 + 3);
    EXPECT_EQ(word_at(dst, 1, 1), 0u);
    EXPECT_EQ(word_at(dst, 4, 4), 0u);
    // Without a rectangle: clipped against both sizes.
    bitmap_blit_clipped_to_rect(src, 4, 0, dst, 0, 5, 6, 6, 6, 6, 6, 6, nullptr, nullptr, nullptr, nullptr, -1, 0,
                                nullptr);
    // Source x 4 of 6 leaves two columns and destination y 5 of 6 leaves one row. Only (0, 5) and
    // (1, 5) are written, the second from source (5, 0).
    EXPECT_EQ(word_at(dst, 1, 5), 0x1005u);
    EXPECT_EQ(word_at(dst, 2, 5), 0u);
    bitmap_free_set(&src, &alpha, nullptr, nullptr, nullptr);
    bitmap_free(dst);
}

TEST(PrimCopyAny, RgbOrPlanes)
{
    Bitmap* a = plane_new(3, 1, 1, nullptr, 0);
    Bitmap* b = plane_new(3, 1, 1, nullptr, 0);
    set_plane(a, {{4, 5, 6}});
    // Without RGB bitmaps the planes are copied. Starting at source x 1, the bytes 5 and 6 land at
    // 0 and 1, and byte 2 is outside the width.
    copy_rect_any(nullptr, a, 1, 0, nullptr, b, 0, 0, 2, 1);
    EXPECT_EQ(plane_at(b, 0, 0), 5);
    EXPECT_EQ(plane_at(b, 1, 0), 6);
    EXPECT_EQ(plane_at(b, 2, 0), 0);
    Bitmap* s = pattern_bitmap(2, 1, 0x77, false);
    Bitmap* d = pattern_bitmap(2, 1, 0, false);
    copy_rect_any(s, a, 0, 0, d, b, 0, 0, 2, 1);
    EXPECT_EQ(word_at(d, 1, 0), 0x77u);
    // Copying the planes as well would have put a's first byte, 4, here.
    EXPECT_EQ(plane_at(b, 0, 0), 5);  // the RGB copy leaves the planes
    bitmap_free_set(&s, &a, &b, nullptr, nullptr);
    bitmap_free(d);
}

TEST(PrimFill, FillsInTheBitmapsFormatAndStaysInside)
{
    // A bitmap takes its pixel format from this global when it is created and keeps it. The global
    // is therefore set only around the creation and put back at once, so that later bitmaps are
    // not affected.
    g_screen_pixel_format = PIXFMT_RGBA32;
    Bitmap* b = pattern_bitmap(4, 3, 0, false);
    g_screen_pixel_format = PIXFMT_NONE;
    bitmap_fill_rect(b, 1, 1, 2, 1, 0xFF123456);
    // The colour moves up by one byte in this format and the alpha is dropped, which leaves the
    // low byte 0.
    EXPECT_EQ(word_at(b, 1, 1), 0x12345600u);  // without alpha
    EXPECT_EQ(word_at(b, 2, 1), 0x12345600u);
    EXPECT_EQ(word_at(b, 0, 1), 0u);
    EXPECT_EQ(word_at(b, 3, 1), 0u);
    bitmap_fill_rect(b, -5, 2, 100, 100, 0x000001);  // reaches past every edge but the top
    EXPECT_EQ(word_at(b, 0, 2), 0x00000100u);
    EXPECT_EQ(word_at(b, 3, 2), 0x00000100u);
    bitmap_free(b);
}

TEST(PrimFill, RawFillAndTintAndOtherPixelSizes)
{
    uint32_t px[4] = {0x00000000, 0x00000000, 0x00FFFFFF, 0x00FFFFFF};
    bitmap_fill_raw(px, 0, 0, 2, 1, 0xFF808080, 255, 4, PIXFMT_ARGB32);
    EXPECT_EQ(px[0], 0x00808080u);
    bitmap_fill_raw(px, 2, 0, 2, 1, 0x00000000, 128, 4, PIXFMT_ARGB32);
    // The shift rounds downwards: -255 * 128 is -32640, which gives -128 after >> 8, and 255 - 128
    // is 127, or 0x7F.
    EXPECT_EQ(px[2], 0x007F7F7Fu);  // 255 + ((0 - 255) * 128 >> 8)
    uint32_t before = px[0];
    bitmap_fill_raw(px, 0, 0, 2, 1, 0xFF000000, 255, 4, PIXFMT_RGB16);  // 16-bit: nothing
    raw_blit(px, 0, 0, px, 1, 0, 1, 1, 4, 4, 2);
    EXPECT_EQ(px[0], before);
    EXPECT_EQ(px[1], 0x00808080u);
}

TEST(PrimPixel, RgbPixelsInEachStoreWidth)
{
    struct Case {
        PixelFormat format;
        // The 16-bit formats keep 5, 6 and 5 bits and read back with the lost bits as 0. The word
        // for 0x123456 is 0x11AA, from red 2, green 13 and blue 10, and it expands to 0x10, 0x34
        // and 0x50.
        uint32_t read_back;
        uint8_t bytes[4];
        int32_t size;
    };
    const Case cases[] = {
        {PIXFMT_ARGB32, 0x123456, {0x56, 0x34, 0x12, 0x00}, 4},
        {PIXFMT_RGB24, 0x123456, {0x12, 0x34, 0x56}, 3},
        {PIXFMT_BGR24, 0x123456, {0x56, 0x34, 0x12}, 3},
        {PIXFMT_RGB16, 0x103450, {0xAA, 0x11}, 2},
        {PIXFMT_RGB16BE, 0x103450, {0x11, 0xAA}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        g_screen_pixel_format = c.format;
        Bitmap* b = bitmap_new(3, 2, 0, nullptr);
        g_screen_pixel_format = PIXFMT_NONE;
        ASSERT_NE(b, nullptr);
        bitmap_write_pixel(b, 2, 1, 0xFF123456, 0);
        bitmap_write_pixel(b, 3, 0, 0xFFFFFFFF, 0);  // outside: nothing
        bitmap_write_pixel(b, -1, 0, 0xFFFFFFFF, 0);
        BitmapLock l{};
        ASSERT_EQ(bitmap_lock(b, 0, &l), 1);
        // row_length counts pixels, so row 1, column 2 is pixel row_length + 2, and multiplying by
        // the pixel size gives the byte offset.
        EXPECT_EQ(std::memcmp(l.pixels + (l.row_length + 2) * c.size, c.bytes, static_cast<size_t>(c.size)), 0);
        bitmap_unlock(&l);
        EXPECT_EQ(bitmap_read_pixel(b, 2, 1, 0), c.read_back);
        EXPECT_EQ(bitmap_read_pixel(b, 3, 1, 0), 0u);
        bitmap_free(b);
    }
}

// With 1 as the last argument the pixel is written to a mask and the value passed as colour is the
// mask mode.
TEST(PrimPixel, MaskPixelsByMaskMode)
{
    struct Case {
        int32_t mode;
        uint8_t start;
        uint8_t expected;
    };
    const Case cases[] = {
        {MASKVISIBLE, 0x00, 0x40}, {MASKINVISIBLE, 0xFF, 0xBF}, {MASKVANILLACOPY, 0x00, 0x40}, {MASKXOR, 0x40, 0x00},
        {MASKXOR, 0x00, 0x40},     {MASKAND, 0x00, 0x00},       {MASKOR, 0x00, 0x40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mode << " " << int(c.start));
        Bitmap* m = new_plane_for_bitmap(nullptr, 16, 1, 1, nullptr, 0);
        // Pixel 9 is bit 0x40 of byte 1. Byte 0 starts at zero and must stay so, which catches a
        // write to the wrong byte.
        set_plane(m, {{0x00, c.start}});
        bitmap_write_pixel(m, 9, 0, static_cast<uint32_t>(c.mode), 1);  // bit 0x40 of the second byte
        EXPECT_EQ(plane_at(m, 1, 0), c.expected);
        EXPECT_EQ(plane_at(m, 0, 0), 0);
        EXPECT_EQ(bitmap_read_pixel(m, 9, 0, 1), (c.expected & 0x40) ? 1u : 0u);
        plane_free(m);
    }
}

TEST(PrimLine, DrawsOpaqueAndClipsToTheBitmap)
{
    Bitmap* b = pattern_bitmap(5, 3, 0, false);
    // Both end points are drawn, so x 0 to 4 covers the whole row, and the stored word loses the
    // colour's top byte.
    bitmap_draw_line(b, 0, 1, 4, 1, 0xFF00FF00);
    for (int32_t x = 0; x < 5; ++x) EXPECT_EQ(word_at(b, x, 1), 0x0000FF00u);
    EXPECT_EQ(word_at(b, 2, 0), 0u);
    bitmap_draw_line(b, -10, 2, 100, 2, 0x000000FF);  // far past both ends
    EXPECT_EQ(word_at(b, 0, 2), 0xFFu);
    EXPECT_EQ(word_at(b, 4, 2), 0xFFu);
    // Clipping has to keep the slope. The line passes through (0, 0) only if the clipped start
    // still lies on the diagonal.
    bitmap_draw_line(b, -50, -50, 50, 50, 0x00FF0000);  // the diagonal through the picture
    EXPECT_EQ(word_at(b, 0, 0), 0x00FF0000u);
    bitmap_free(b);
}

TEST(PrimRead, ArgbReadsHaveZeroTopBytesAndStayInside)
{
    // The stored words have a top byte of 0xFF, so the zero top bytes read below come from the
    // read itself.
    Bitmap* b = pattern_bitmap(4, 2, 0xFF000000);
    uint32_t* px = bitmap_read_argb(b, 1, 1, 3, 1, LOCK_READ_ONLY);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(px[0], 0x000101u);
    EXPECT_EQ(px[2], 0x000103u);
    // The buffer belongs to the caller, who has to release it with sys_free.
    sys_free(px);
    // Columns 2 to 4 of a bitmap 4 wide: a rectangle that does not fit is refused as a whole, not
    // cut down, and an empty one is refused as well.
    EXPECT_EQ(bitmap_read_argb(b, 2, 0, 3, 1, 0), nullptr);  // past the right edge
    EXPECT_EQ(bitmap_read_argb(b, 0, -1, 1, 1, 0), nullptr);
    EXPECT_EQ(bitmap_read_argb(b, 0, 0, 0, 1, 0), nullptr);
    bitmap_free(b);

    g_screen_pixel_format = PIXFMT_BGR16;  // read pixel by pixel
    Bitmap* h = bitmap_new(2, 1, 0, nullptr);
    g_screen_pixel_format = PIXFMT_NONE;
    // The low three bits of red and blue and the low two of green are 0, so this colour survives a
    // 5-6-5 store without loss.
    bitmap_write_pixel(h, 1, 0, 0xF8FCF8, 0);
    px = bitmap_read_argb(h, 0, 0, 2, 1, 0);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(px[1], 0xF8FCF8u);
    sys_free(px);
    bitmap_free(h);
}

TEST(PrimRead, MaskedReadSetsTheTopByte)
{
    Bitmap* b = pattern_bitmap(3, 1, 0x00ABCDEF, false);
    Bitmap* mask = new_plane_for_bitmap(b, 3, 1, 1, nullptr, 0);
    Bitmap* alpha = plane_new(3, 1, 1, nullptr, 0);
    set_plane(mask, {{0xA0}});
    set_plane(alpha, {{10, 20, 30}});
    struct Case {
        Bitmap* mask;
        Bitmap* alpha;
        uint32_t tops[3];
    };
    const Case cases[] = {
        {nullptr, nullptr, {255, 255, 255}},
        {mask, nullptr, {255, 0, 255}},
        {nullptr, alpha, {10, 20, 30}},
        {mask, alpha, {255, 0, 255}},  // the mask wins
    };
    for (const Case& c : cases) {
        uint32_t* px = bitmap_read_argb_masked(b, c.mask, c.alpha, 3, 1);
        ASSERT_NE(px, nullptr);
        // The colour is delivered even where the top byte is 0, so a pixel that is masked out
        // still reads as 0x00ABCDEF.
        for (int i = 0; i < 3; ++i) EXPECT_EQ(px[i], c.tops[i] << 24 | 0xABCDEF);
        sys_free(px);
    }
    bitmap_free_set(&b, &mask, &alpha, nullptr, nullptr);
}

TEST(PrimGradient, FillsTheRectangleLikeTheGradientKernel)
{
    GradientSpec spec{};
    spec.type = GRADIENT_LINEAR;
    spec.start_color = 0xFF000000;
    spec.end_color = 0xFFFFFFFF;
    Bitmap* b = pattern_bitmap(8, 4, 0x11, false);
    bitmap_fill_gradient(b, 2, 1, 4, 2, spec);
    uint32_t expected[8 * 2] = {};
    // The reference is drawn at (0, 0) in rows of 8, while the bitmap's rectangle starts at (2,
    // 1). Equal pixels show that the gradient runs from the rectangle's corner and not from the
    // bitmap's.
    px_fill_gradient(expected, 4, PIXFMT_ARGB32, 0, 0, 4, 2, 8, spec);
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 4; ++x) EXPECT_EQ(word_at(b, 2 + x, 1 + y), expected[y * 8 + x]);
    EXPECT_EQ(word_at(b, 1, 1), 0x11u);
    EXPECT_EQ(word_at(b, 6, 1), 0x11u);
    // Column 6 plus width 4 makes 10, past the width of 8. The whole gradient is skipped, even the
    // columns that would fit.
    bitmap_fill_gradient(b, 6, 0, 4, 2, spec);  // does not fit: not drawn
    EXPECT_EQ(word_at(b, 7, 0), 0x11u);
    bitmap_free(b);
}

}  // namespace
