// The one-pixel conversions between colours and the 14 pixel formats: the exact bytes
// each format stores (byte order, channel order, unused bits cleared) and what reading
// them gives back (15-bit and 16-bit channels widened by shifting).
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>

#include "pictures/pixel_arrays.h"

namespace {

struct FormatCase {
    PixelFormat format;
    int size;
    std::array<uint8_t, 4> stored;  // bytes written for red C8, green 64, blue 1F
    int red, green, blue;           // what reading those bytes gives
};

// 15-bit: red 11001, green 01100, blue 00011; 16-bit green 011001.
const FormatCase kCases[] = {
    {0, 2, {0x83, 0x65}, 0xC8, 0x60, 0x18},
    {1, 2, {0x99, 0x0D}, 0xC8, 0x60, 0x18},
    {2, 2, {0x65, 0x83}, 0xC8, 0x60, 0x18},
    {3, 2, {0x0D, 0x99}, 0xC8, 0x60, 0x18},
    {4, 2, {0x23, 0xCB}, 0xC8, 0x64, 0x18},
    {5, 2, {0x39, 0x1B}, 0xC8, 0x64, 0x18},
    {6, 2, {0xCB, 0x23}, 0xC8, 0x64, 0x18},
    {7, 2, {0x1B, 0x39}, 0xC8, 0x64, 0x18},
    {8, 3, {0xC8, 0x64, 0x1F}, 0xC8, 0x64, 0x1F},
    {9, 3, {0x1F, 0x64, 0xC8}, 0xC8, 0x64, 0x1F},
    {10, 4, {0x1F, 0x64, 0xC8, 0x00}, 0xC8, 0x64, 0x1F},
    {11, 4, {0x00, 0xC8, 0x64, 0x1F}, 0xC8, 0x64, 0x1F},
    {12, 4, {0x00, 0x1F, 0x64, 0xC8}, 0xC8, 0x64, 0x1F},
    {13, 4, {0xC8, 0x64, 0x1F, 0x00}, 0xC8, 0x64, 0x1F},
};

TEST(PixelConversion, EachFormatStoresItsLayoutAndReadsItBack) {
    for (const FormatCase& c : kCases) {
        SCOPED_TRACE(c.format);
        // The byte after the pixel must stay as it was; the pixel's unused bits are cleared.
        uint8_t buffer[5];
        std::memset(buffer, 0xFF, sizeof buffer);
        rgb_array_to_pixels(buffer, c.format, 0xC8, 0x64, 0x1F);
        for (int i = 0; i < c.size; ++i) EXPECT_EQ(buffer[i], c.stored[i]) << "byte " << i;
        EXPECT_EQ(buffer[c.size], 0xFF);
        int r = -1, g = -1, b = -1;
        pixels_to_rgb_array(buffer, c.format, &r, &g, &b);
        EXPECT_EQ(r, c.red);
        EXPECT_EQ(g, c.green);
        EXPECT_EQ(b, c.blue);
    }
}

TEST(PixelConversion, UnusedBitsAreIgnoredWhenRead) {
    // The top bit of a 15-bit word and the spare byte of the 32-bit formats carry no colour.
    uint8_t rgb15[2] = {0x83, 0x65 | 0x80};
    int r, g, b;
    pixels_to_rgb_array(rgb15, 0, &r, &g, &b);
    EXPECT_EQ(r, 0xC8);
    EXPECT_EQ(g, 0x60);
    EXPECT_EQ(b, 0x18);
    uint8_t argb[4] = {0x1F, 0x64, 0xC8, 0x7E};
    pixels_to_rgb_array(argb, 10, &r, &g, &b);
    EXPECT_EQ(r, 0xC8);
    EXPECT_EQ(g, 0x64);
    EXPECT_EQ(b, 0x1F);
}

TEST(PixelConversion, OtherFormatsAreNeitherReadNorWritten) {
    for (PixelFormat f : {PixelFormat{-1}, PixelFormat{14}, PixelFormat{15}, PixelFormat{99}}) {
        uint8_t buffer[4] = {1, 2, 3, 4};
        rgb_array_to_pixels(buffer, f, 0xC8, 0x64, 0x1F);
        EXPECT_EQ(buffer[0], 1);
        EXPECT_EQ(buffer[3], 4);
        int r = -1, g = -1, b = -1;
        pixels_to_rgb_array(buffer, f, &r, &g, &b);
        EXPECT_EQ(r + g + b, 0);
    }
}

TEST(PaletteDepth, SmallestDepthHoldingTheColours) {
    const int cases[][2] = {{0, 1}, {1, 1}, {2, 1}, {3, 2}, {6, 3}, {8, 3}, {9, 4}, {129, 8}, {256, 8}};
    for (const auto& c : cases) EXPECT_EQ(pal_depth_for_colors(c[0]), c[1]) << c[0];
}

}  // namespace
