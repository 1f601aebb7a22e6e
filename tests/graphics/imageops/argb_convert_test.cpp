// The ARGB bridge: areas read out with their transparency, bitmap sets built from ARGB,
// tiling, and areas that leave a member.
#include <gtest/gtest.h>

#include <vector>

#include "base/error_codes.h"
#include "core/memory.h"
#include "graphics/argb_convert.h"
#include "imageops_fixture.h"

using namespace fixture;

namespace {

// Runs the conversions between bitmaps with mask, alpha or palette planes and packed ARGB words on
// pixels whose value is computed from their coordinates, so that a wrong offset, row step or wrap
// shows up as a wrong number. The tests build their sources, make a conversion and recompute the
// expected word for each position. The colour formula leaves the top byte zero, so a test adds the
// alpha it expects: position (2, 1) gives 0x00122130, or 0xFF122130 when opaque.
uint32_t colour(int32_t x, int32_t y) { return 0x00102030u + uint32_t(x) * 0x010000u + uint32_t(y) * 0x0100u; }

}  // namespace

TEST(BitmapToArgb, TransparencyFromPaletteMaskAndAlpha)
{
    // The sources are 12 x 4 and the area is 10 x 3 at (1, 1), so reading from the origin instead
    // would give shifted values.
    const int32_t W = 10, H = 3;
    // The top byte 0xAB is noise: the opaque cases expect 0xFF there, so the conversion has to set
    // the alpha and not pass the stored byte on.
    Bitmap* bm = rgb(W + 2, H + 1, [](int32_t x, int32_t y) { return 0xAB000000u | colour(x, y); });
    Bitmap* mk = mask(bm, W + 2, H + 1, [](int32_t x, int32_t) { return x % 2 == 0; });
    // Odd columns are hidden by the mask but, except column 3, have a nonzero alpha; this is how
    // the case with both planes shows that alpha wins. The largest value, 10 * 11 + 3 = 113, fits
    // a byte.
    Bitmap* al = alpha(W + 2, H + 1, [](int32_t x, int32_t y) { return uint8_t(x == 3 ? 0 : 10 * x + y); });
    Bitmap* pal = palette_image(W + 2, H + 1, [](int32_t x, int32_t) { return uint8_t(x % 3); });
    uint32_t palette[256] = {0x00112233, 0x00445566, 0x00778899};
    const uint32_t blue = 0x000000FF;
    struct Case {
        const char* name;
        Bitmap *mask, *alpha, *palette_bitmap;
        int32_t pen;
        int64_t fill;
        std::function<uint32_t(int32_t, int32_t)> expect;  // at area position (1, 1) + (x, y)
    } cases[] = {
        {"palette, pen 0 hidden with its colour", nullptr, nullptr, pal, 0, ARGB_FILL_KEEP,
         [&](int32_t x, int32_t) { return (x % 3 == 0 ? 0 : 0xFF000000u) | palette[x % 3]; }},
        {"palette, pen 2 filled", nullptr, nullptr, pal, 2, 0x12345678,
         [&](int32_t x, int32_t) { return x % 3 == 2 ? 0x12345678u : 0xFF000000u | palette[x % 3]; }},
        {"mask, hidden pixels pure transparent blue", mk, nullptr, nullptr, -1, blue,
         [](int32_t x, int32_t y) { return x % 2 == 0 ? 0xFF000000u | colour(x, y) : blue; }},
        {"mask kept colours", mk, nullptr, nullptr, -1, ARGB_FILL_KEEP,
         [](int32_t x, int32_t y) { return (x % 2 == 0 ? 0xFF000000u : 0) | colour(x, y); }},
        {"alpha decides after the mask", mk, al, nullptr, -1, blue,
         [](int32_t x, int32_t y) { return x == 3 ? blue : uint32_t(10 * x + y) << 24 | colour(x, y); }},
        {"neither: opaque", nullptr, nullptr, nullptr, -1, blue,
         [](int32_t x, int32_t y) { return 0xFF000000u | colour(x, y); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t* argb = bitmap_to_argb(bm, 1, 1, W, H, c.mask, c.alpha, c.palette_bitmap, palette, c.pen, c.fill, 0);
        ASSERT_NE(argb, nullptr);
        for (int32_t y = 0; y < H; ++y)
            for (int32_t x = 0; x < W; ++x) EXPECT_EQ(argb[y * W + x], c.expect(x + 1, y + 1)) << x << "," << y;
        sys_free(argb);
    }
    // An area that leaves the mask or the palette bitmap is not read.
    EXPECT_EQ(bitmap_to_argb(bm, 3, 0, W, H, mk, nullptr, nullptr, nullptr, -1, -1, 0), nullptr);
    // With no bitmap the palette plane is the source; rows 2 to 4 are asked of a plane that ends
    // at row 3.
    EXPECT_EQ(bitmap_to_argb(nullptr, 0, 2, W, H, nullptr, nullptr, pal, palette, -1, -1, 0), nullptr);
    bitmap_free(bm);
    plane_free(mk);
    plane_free(al);
    plane_free(pal);
}

TEST(CreateBitmapFromArgb, KeyColourMaskWhateverTheAlphaAndAlphaPlane)
{
    // Rows are 13 words apart but 11 wide, so stepping by the width would read the 0xEEEEEEEE
    // padding from the second row on.
    const int32_t W = 11, H = 2, ROW = 13;
    std::vector<uint32_t> argb(size_t(ROW) * H, 0xEEEEEEEE);
    // Columns 1, 5 and 9 carry the key colour with alpha 23, 115 and 207, so the key matches only
    // if the top byte is left out of the comparison.
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x)
            argb[size_t(y) * ROW + x] = x % 4 == 1 ? uint32_t(x * 23) << 24 | 0xFF00FF : 0x80000000u | colour(x, y);
    Set set;
    ASSERT_EQ(create_bitmap_from_argb(argb.data(), 0xFF00FF, W, H, ROW, 0, ARGBBUILD_ALPHA, nullptr, &set.bitmap,
                                      &set.mask, &set.alpha),
              0);
    ASSERT_TRUE(set.bitmap && set.mask && set.alpha);
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) {
            EXPECT_EQ(bit_at(set.mask, x, y), x % 4 != 1) << x;
            EXPECT_EQ(byte_at(set.alpha, x, y), argb[size_t(y) * ROW + x] >> 24) << x;
            // The bitmap keeps the whole source word, alpha byte included, even where the mask
            // hides the pixel.
            EXPECT_EQ(word_at(set.bitmap, x, y), argb[size_t(y) * ROW + x]) << x;
        }
    // No key, no alpha flag: the bitmap alone.
    Set plain;
    ASSERT_EQ(
        create_bitmap_from_argb(argb.data(), -1, W, H, ROW, 0, 0, nullptr, &plain.bitmap, &plain.mask, &plain.alpha),
        0);
    EXPECT_EQ(plain.mask, nullptr);
    EXPECT_EQ(plain.alpha, nullptr);
    // A picture too large for memory fails cleanly.
    Set huge;
    // The pixels would take 2^42 bytes, while one row of 2^22 bytes still fits 32 bits, so this
    // meets the bitmap error and not the row length error below. The source holds only 26 words.
    EXPECT_EQ(create_bitmap_from_argb(argb.data(), -1, 1 << 20, 1 << 20, 1 << 20, 0, 0, nullptr, &huge.bitmap,
                                      &huge.mask, &huge.alpha),
              ERR_BITMAP);
    EXPECT_EQ(huge.bitmap, nullptr);
    // A row length whose byte count does not fit 32 bits is refused before any read.
    EXPECT_EQ(create_bitmap_from_argb(argb.data(), -1, W, H, 1 << 30, 0, 0, nullptr, &huge.bitmap, &huge.mask,
                                      &huge.alpha),
              ERR_MEM);
    EXPECT_EQ(huge.bitmap, nullptr);
}

TEST(TileBitmap, OffsetsAreBroughtIntoTheTile)
{
    // A 10 x 4 tile whose pixel encodes its position; a raw 23 x 9 destination.
    const int32_t TW = 10, TH = 4, W = 23, H = 9;
    std::vector<uint32_t> tile(size_t(TW) * TH);
    for (int32_t y = 0; y < TH; ++y)
        for (int32_t x = 0; x < TW; ++x) tile[size_t(y) * TW + x] = uint32_t(x << 8 | y);
    // first_x and first_y are the tile position expected at destination (0, 0). Offset -23 becomes
    // 7 in a tile 10 wide (-23 + 30), where a plain C++ remainder would give -3.
    struct Case {
        int32_t ox, oy, first_x, first_y;
    } cases[] = {{-3, 0, 7, 0}, {0, -1, 0, 3}, {13, 9, 3, 1}, {10, 4, 0, 0}, {-23, -4, 7, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.ox << "," << c.oy);
        // No tile pixel equals 0xFFFFFFFF, so a destination word left unwritten fails the
        // comparison.
        std::vector<uint32_t> dest(size_t(W) * H, 0xFFFFFFFF);
        tile_bitmap(dest.data(), nullptr, 0, 0, W, H, tile.data(), nullptr, nullptr, c.ox, c.oy, TW, TH, 1, TW);
        for (int32_t y = 0; y < H; ++y)
            for (int32_t x = 0; x < W; ++x)
                ASSERT_EQ(dest[size_t(y) * W + x], uint32_t((c.first_x + x) % TW << 8 | (c.first_y + y) % TH))
                    << x << "," << y;
    }
}
