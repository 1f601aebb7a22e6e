#include <gtest/gtest.h>
#include <stdint.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "graphics/plane_kernels.h"

namespace {

int bit_of(const uint8_t* row, int x) { return (row[x >> 3] >> (7 - (x & 7))) & 1; }

// Bits x .. x + n - 1 of a row as a string of '0' and '1'.
std::string bits(const uint8_t* row, int x, int n)
{
    std::string s;
    for (int i = 0; i < n; ++i) s += char('0' + bit_of(row, x + i));
    return s;
}

void put_bits(uint8_t* row, int x, const char* pattern)
{
    for (int i = 0; pattern[i]; ++i) {
        int b = x + i;
        if (pattern[i] == '1') {
            row[b >> 3] |= uint8_t(0x80 >> (b & 7));
        } else {
            row[b >> 3] &= uint8_t(~(0x80 >> (b & 7)));
        }
    }
}

// The four destination bits of the mode tables start as 0101 and meet the source
// pattern 1100 (condition or visibility true, true, false, false): the result shows
// each table row's "true" effect on 0 and 1, then its "false" effect on 0 and 1.
struct ModeRow {
    int32_t mode;
    const char* by_condition;
    const char* by_visibility;
};
const ModeRow kModeRows[] = {
    {MASKVISIBLE, "1100", "1101"},
    {MASKINVISIBLE, "0011", "0001"},
    {MASKVANILLACOPY, "1100", "1100"},
    {MASKXOR, "1001", "1001"},
    {MASKAND, "0101", "0100"},
    {MASKOR, "1101", "1101"},
    {6, "0101", "0101"},
    {-1, "0101", "0101"},
};

}  // namespace

// Both tables through every kernel that uses them, at a destination bit offset that
// crosses a byte (bits 6 to 9) and a source offset of 5.
TEST(MaskModes, BothTablesThroughTheirKernels)
{
    for (const ModeRow& row : kModeRows) {
        const int dx = 6;
        // Condition table: px_plane_combine with byte != key (key 0) and byte == key.
        for (int equal = 0; equal < 2; ++equal) {
            uint8_t plane[2][8] = {};
            // Key 9: with the equality flag bytes 9 meet the condition, else bytes 1 do.
            const uint8_t hit = equal ? 9 : 1, miss = equal ? 1 : 9;
            const uint8_t vals[4] = {hit, hit, miss, miss};
            std::memcpy(&plane[1][3], vals, 4);
            uint8_t mask[3][2] = {};
            put_bits(mask[2], dx, "0101");
            PlaneCombineParams p{3, 1, dx, 2, 4, 1, 9, equal};
            px_plane_combine(&plane[0][0], &mask[0][0], 8, 2, row.mode, p);
            EXPECT_EQ(bits(mask[2], dx, 4), row.by_condition) << "combine mode " << row.mode << " equal " << equal;
            EXPECT_EQ(mask[2][0] & 0xFC, 0) << "bits before the rectangle";
        }
        // Visibility table: mask to mask.
        uint8_t src[2][2] = {}, dst[2][2] = {};
        put_bits(src[1], 5, "1100");
        put_bits(dst[1], dx, "0101");
        plane_copy_kernel(&src[0][0], 5, 1, &dst[0][0], dx, 1, 4, 1, row.mode, 2, 2);
        EXPECT_EQ(bits(dst[1], dx, 4), row.by_visibility) << "copy mode " << row.mode;
        // Keyed 8-bit plane to mask: bytes unequal to the key are visible.
        const uint8_t level_src[4] = {3, 200, 7, 7};
        uint8_t dst2[2] = {};
        put_bits(dst2, dx, "0101");
        plane_copy_level_kernel(level_src, 0, 0, dst2, dx, 0, 4, 1, row.mode, 4, 2, 7);
        EXPECT_EQ(bits(dst2, dx, 4), row.by_visibility) << "level mode " << row.mode;
        // Fill: every pixel visible, so the first two bits of the row say it all.
        uint8_t dst3[2] = {};
        put_bits(dst3, dx, "01");
        plane_fill_kernel(dst3, dx, 0, 2, 1, row.mode, 2);
        EXPECT_EQ(bits(dst3, dx, 2), std::string(row.by_visibility, 2)) << "fill mode " << row.mode;
    }
}

TEST(MaskModes, LevelKernelComparesTheKeyAsAByte)
{
    const uint8_t src[3] = {0xFF, 0x01, 0x00};
    uint8_t dst[1] = {0};
    plane_copy_level_kernel(src, 0, 0, dst, 0, 0, 3, 1, MASKVANILLACOPY, 3, 1, -1);  // key byte 0xFF
    EXPECT_EQ(bits(dst, 0, 3), "011");
}

TEST(PlaneCopy, EveryMode)
{
    const uint8_t s[7] = {0, 1, 0x12, 128, 128, 255, 200};
    const uint8_t d[7] = {50, 0, 7, 0, 255, 9, 100};
    const uint8_t third[7] = {10, 20, 30, 40, 50, 60, 70};
    struct Case {
        int32_t mode;
        uint32_t param;
        uint8_t want[7];
    };
    const Case cases[] = {
        {0, 0x3412, {0, 1, 18, 128, 128, 255, 200}},  {1, 0x3412, {50, 1, 18, 128, 128, 255, 200}},
        {2, 0x3412, {50, 254, 237, 127, 127, 0, 55}}, {3, 0x3412, {50, 255, 255, 255, 255, 255, 255}},
        {4, 100, {50, 0, 7, 50, 50, 100, 78}},        {5, 0x3412, {50, 0, 237, 0, 127, 0, 55}},
        {6, 0x3412, {50, 18, 18, 18, 18, 18, 18}},    {7, 0x3412, {0, 0, 18, 0, 128, 255, 200}},
        {8, 0x3412, {50, 0, 18, 0, 255, 9, 100}},     {9, 0x3412, {50, 1, 25, 128, 255, 255, 222}},
        {10, 0x3412, {0, 1, 7, 128, 128, 255, 200}},  {11, 0x3412, {52, 52, 7, 52, 52, 52, 52}},
        {12, 0x3412, {50, 20, 30, 40, 50, 60, 70}},   {13, 0x3412, {0, 1, 18, 128, 128, 255, 200}},
        {-4, 0x3412, {0, 1, 18, 128, 128, 255, 200}},
    };
    for (const Case& c : cases) {
        // Source rectangle at (2, 1) of a 10-wide plane, destination at (1, 2) of a
        // 9-wide plane; the third plane is addressed from its own (0, 0).
        uint8_t src[3][10], dst[4][9];
        std::memset(src, 0xEE, sizeof src), std::memset(dst, 0xDD, sizeof dst);
        std::memcpy(&src[1][2], s, 7), std::memcpy(&dst[2][1], d, 7);
        PlaneCopyParams p{&src[0][0], 2, 1, 10, &dst[0][0], 1, 2, 9, 7, 1, c.mode, c.param, third, 7};
        px_plane_copy(p);
        EXPECT_EQ(std::vector<uint8_t>(&dst[2][1], &dst[2][8]), std::vector<uint8_t>(c.want, c.want + 7))
            << "mode " << c.mode;
        EXPECT_EQ(dst[2][0], 0xDD);
        EXPECT_EQ(dst[2][8], 0xDD);
        EXPECT_EQ(dst[1][3], 0xDD);
    }
}

// The third plane of mode 12 follows the rectangle's rows and columns.
TEST(PlaneCopy, ThirdPlaneIsRectangleRelative)
{
    uint8_t src[4][4], dst[4][4], third[2][3] = {{1, 2, 3}, {4, 5, 6}};
    std::memset(src, 9, sizeof src), std::memset(dst, 0, sizeof dst);
    PlaneCopyParams p{&src[0][0], 1, 2, 4, &dst[0][0], 0, 1, 4, 2, 2, PLANECOPY_THIRD, 0, &third[0][0], 3};
    px_plane_copy(p);
    EXPECT_EQ(dst[1][0], 1);
    EXPECT_EQ(dst[1][1], 2);
    EXPECT_EQ(dst[2][0], 4);
    EXPECT_EQ(dst[2][1], 5);
    EXPECT_EQ(dst[1][2], 0);
    EXPECT_EQ(dst[0][0], 0);
    EXPECT_EQ(dst[3][0], 0);
}

TEST(Flip, MirrorsA13PixelImageWithItsPlanes)
{
    const int w = 13, h = 2, ms = 3;
    uint32_t px[h][w + 1];
    uint8_t alpha[h][w + 2], mask[h][ms], scratch[ms];
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x <= w; ++x) px[y][x] = uint32_t(y * 100 + x);
        for (int x = 0; x < w + 2; ++x) alpha[y][x] = uint8_t(y * 50 + x);
    }
    // Row 0: only pixel 0 set, plus the three bits past the image; row 1: pixels 1, 2.
    std::memset(mask, 0, sizeof mask);
    put_bits(mask[0], 0, "1000000000000111");
    put_bits(mask[1], 0, "0110000000000000");
    uint8_t orig_mask[h][ms];
    std::memcpy(orig_mask, mask, sizeof mask);
    FlipParams p{&px[0][0], w + 1, w, h, 4, &mask[0][0], ms, &alpha[0][0], w + 2, 1, scratch};
    px_flip(p);
    EXPECT_EQ(bits(mask[0], 0, 16), "0000000000001111");  // pixel 0 went to 12; padding kept
    EXPECT_EQ(bits(mask[1], 0, 13), "0000000000110");
    EXPECT_EQ(mask[0][1] & 0x07, 0x07);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) EXPECT_EQ(px[y][x], uint32_t(y * 100 + (w - 1 - x)));
        EXPECT_EQ(px[y][w], uint32_t(y * 100 + w)) << "past the width";
        for (int x = 0; x < w; ++x) EXPECT_EQ(alpha[y][x], uint8_t(y * 50 + (w - 1 - x)));
        EXPECT_EQ(alpha[y][w], uint8_t(y * 50 + w));
    }
    px_flip(p);
    EXPECT_EQ(std::memcmp(mask, orig_mask, sizeof mask), 0);
    EXPECT_EQ(px[1][0], 100u);
}

TEST(Flip, MirrorsMaskRowsOfEveryWidth)
{
    std::mt19937 rng(3);
    for (int w = 1; w <= 24; ++w) {
        const int stride = (w + 7) / 8 + 1;
        std::vector<uint8_t> mask(size_t(stride) * 3), scratch(static_cast<size_t>(stride));
        for (auto& b : mask) b = uint8_t(rng());
        std::vector<uint8_t> before = mask;
        px_mirror1(mask.data(), w, 3, stride, scratch.data());
        for (int y = 0; y < 3; ++y) {
            for (int x = 0; x < w; ++x)
                ASSERT_EQ(bit_of(&mask[size_t(y) * stride], x), bit_of(&before[size_t(y) * stride], w - 1 - x)) << w;
            for (int x = w; x < stride * 8; ++x)
                ASSERT_EQ(bit_of(&mask[size_t(y) * stride], x), bit_of(&before[size_t(y) * stride], x)) << w;
        }
    }
}

TEST(Flip, TopBottomKeepsTheMiddleRow)
{
    const int w = 3, h = 5;
    uint32_t px[h][w];
    uint8_t alpha[h][4], mask[h][2], scratch[2];
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) px[y][x] = uint32_t(y * 10 + x);
        for (int x = 0; x < 4; ++x) alpha[y][x] = uint8_t(y * 10 + x);
        mask[y][0] = uint8_t(y), mask[y][1] = uint8_t(0xF0 | y);
    }
    FlipParams p{&px[0][0], w, w, h, 4, &mask[0][0], 2, &alpha[0][0], 4, 0, scratch};
    px_flip(p);
    for (int y = 0; y < h; ++y) {
        int from = h - 1 - y;
        EXPECT_EQ(px[y][0], uint32_t(from * 10));
        EXPECT_EQ(px[y][2], uint32_t(from * 10 + 2));
        EXPECT_EQ(alpha[y][2], uint8_t(from * 10 + 2));
        EXPECT_EQ(alpha[y][3], uint8_t(y * 10 + 3)) << "past the width";
        EXPECT_EQ(mask[y][0], from);
        EXPECT_EQ(mask[y][1], 0xF0 | from) << "whole mask rows";
    }
    // Pixels of other depths are left; the planes still flip.
    p.bytes_per_pixel = 2;
    px_flip(p);
    EXPECT_EQ(px[0][0], 40u);
    EXPECT_EQ(mask[0][0], 0);
}

TEST(MaskFromKey, ClearsKeyPixelsUnderTheKeyMask)
{
    // Format 10 (key mask 0x00FFFFFF): the top byte does not matter. Format 12
    // (0xFFFFFF00): the low byte does not matter.
    const uint32_t px10[10] = {0xFF123456, 0x00123456, 0x00123457, 0, 0x7F123456, 1, 2, 3, 4, 0x80123456};
    uint8_t mask[2] = {0, 0xFF};
    px_mask_from_key(px10, mask, 10, 1, 2, 0x123456, 10, 0x00FFFFFF);
    EXPECT_EQ(bits(mask, 0, 16), "0011011110111111");
    const uint32_t px12[3] = {0x12345600, 0x123456FF, 0x12345700};
    uint8_t m12[1] = {0};
    px_mask_from_key(px12, m12, 3, 1, 1, 0x12345600, 3, 0xFFFFFF00);
    EXPECT_EQ(bits(m12, 0, 3), "001");
    // No key pixel at all: every image bit set, two rows, stride 2.
    uint32_t none[2][9];
    for (auto& r : none)
        for (auto& v : r) v = 0x00FF00FF;
    uint8_t m2[2][2] = {};
    px_mask_from_key(&none[0][0], &m2[0][0], 9, 2, 2, 0x123456, 9, 0x00FFFFFF);
    EXPECT_EQ(bits(m2[0], 0, 16), "1111111110000000");
    EXPECT_EQ(bits(m2[1], 0, 16), "1111111110000000");
}

TEST(Planes, InvertStampFillScale)
{
    uint8_t plane[2][5] = {{0, 1, 2, 3, 0xFF}, {4, 5, 6, 7, 0x80}};
    px_invert8(&plane[0][0], 2, 5);
    EXPECT_EQ(plane[0][0], 0xFF);
    EXPECT_EQ(plane[0][4], 0x00);
    EXPECT_EQ(plane[1][4], 0x7F);

    // Stamping from mask bit 3: the first pixel reads 0x10 of byte 0, the sixth 0x80 of byte 1.
    uint8_t mask[2][2] = {{0x10, 0x80}, {0x0F, 0x00}};
    uint8_t target[3][8];
    std::memset(target, 7, sizeof target);
    StampMaskParams s{&mask[0][0], 3, 0, 2, &target[0][0], 1, 1, 8, 6, 2, 200};
    px_stamp_mask(s);
    EXPECT_EQ(std::vector<uint8_t>(&target[1][0], &target[1][8]), (std::vector<uint8_t>{7, 200, 7, 7, 7, 7, 200, 7}));
    EXPECT_EQ(std::vector<uint8_t>(&target[2][0], &target[2][8]),
              (std::vector<uint8_t>{7, 7, 200, 200, 200, 200, 7, 7}));
    EXPECT_EQ(target[0][1], 7);

    uint8_t fill[3][4];
    std::memset(fill, 1, sizeof fill);
    px_fill_rect8(&fill[0][0], 1, 1, 2, 2, 4, 9);
    px_fill_rect8(&fill[0][0], 0, 0, 0, 3, 4, 5);  // empty: nothing
    EXPECT_EQ(std::vector<uint8_t>(&fill[0][0], &fill[0][0] + 12),
              (std::vector<uint8_t>{1, 1, 1, 1, 1, 9, 9, 1, 1, 9, 9, 1}));

    const uint8_t src[6] = {0, 1, 128, 254, 255, 100};
    uint8_t out[7];
    std::memset(out, 0xEE, sizeof out);
    px_scale_values8(src, out, 128, 3, 2);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 7), (std::vector<uint8_t>{0, 0, 64, 127, 128, 50, 0xEE}));
}

TEST(ThroughMask, CopyToPlaneWritesWhereBitsAreSet)
{
    uint32_t px[2][6];
    for (auto& r : px)
        for (auto& v : r) v = 1;
    const uint8_t mask[2][2] = {{0x0A, 0x00}, {0x01, 0x80}};  // bits from 4: row 0 "1010", row 1 "0001 1"
    CopyToPlaneParams p{&px[0][0], 1, 0, 6, &mask[0][0], 4, 0, 2, 5, 2, 0xABCDEF};
    px_copy_to_plane(p);
    EXPECT_EQ(px[0][1], 0xABCDEFu);
    EXPECT_EQ(px[0][2], 1u);
    EXPECT_EQ(px[0][3], 0xABCDEFu);
    EXPECT_EQ(px[0][4], 1u);
    EXPECT_EQ(px[1][4], 0xABCDEFu);
    EXPECT_EQ(px[1][5], 0xABCDEFu);
    EXPECT_EQ(px[1][1], 1u);
    EXPECT_EQ(px[0][0], 1u);
}

TEST(ThroughMask, AlphaAndMaskFromAClipMask)
{
    // Clip mask with origin (2, 1): rectangle position (mx, my) = (3, 1) reads clip
    // bit (1 + j) of clip row i.
    uint8_t clip[2][1] = {{0x50}, {0x20}};  // row 0: "0101", row 1: "0010"
    uint8_t salpha[3][6], dalpha[3][6];
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 6; ++x) salpha[y][x] = uint8_t(10 * y + x), dalpha[y][x] = 0xEE;
    AlphaThroughMaskParams p{&clip[0][0],   1, 2,  1,       3, 1, 2, 1, 3, 2, &salpha[0][0], 6,
                             &dalpha[0][0], 6, 77, nullptr, 0};
    px_alpha_through_mask(p);
    // Row 0 reads clip bits 1..3 = "101"; row 1 reads "010".
    EXPECT_EQ(std::vector<uint8_t>(&dalpha[1][0], &dalpha[1][6]), (std::vector<uint8_t>{0xEE, 0xEE, 12, 77, 14, 0xEE}));
    EXPECT_EQ(std::vector<uint8_t>(&dalpha[2][0], &dalpha[2][6]), (std::vector<uint8_t>{0xEE, 0xEE, 77, 23, 77, 0xEE}));
    EXPECT_EQ(dalpha[0][2], 0xEE);

    // Mask destination, with and without a second mask (bit x of row y).
    for (int second = 0; second < 2; ++second) {
        uint8_t dmask[3][1] = {{0xFF}, {0xFF}, {0xFF}};
        uint8_t smask[3][1] = {{0}, {0x30}, {0x20}};  // row 1: x 2, 3; row 2: x 2
        p.source_alpha = nullptr, p.dest = &dmask[0][0], p.dest_stride = 1;
        p.second_mask = second ? &smask[0][0] : nullptr, p.second_stride = 1;
        px_alpha_through_mask(p);
        EXPECT_EQ(bits(dmask[1], 0, 8), second ? "11100111" : "11101111") << second;
        EXPECT_EQ(bits(dmask[2], 0, 8), second ? "11000111" : "11010111") << second;
        EXPECT_EQ(dmask[0][0], 0xFF);
    }
}
