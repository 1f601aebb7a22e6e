// The 32-bit pixel kernels against hand-worked values: format conversion, grey, colour
// replacement, tints, copies, plane blits, mixing and coverage blits.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "graphics/px_kernels.h"
#include "tests/graphics/kernels/variants.h"

namespace {

// A format value outside the four named ones. The single-pixel conversions pass its words through
// like ARGB32, whereas px_argb_to_format_rows writes nothing for it.
constexpr int kUnknownFormat = 7;

TEST(PxFormats, ConversionTable)
{
    struct Case {
        int format;
        // The third value is a round trip that starts from the word, so it shows which bits of a
        // word survive decoding and encoding.
        uint32_t argb, word, back;  // px_from_argb(argb), px_to_argb(word), from(to(word))
    };
    const Case cases[] = {
        {PIXFMT_ARGB32, 0x80112233, 0x80112233, 0x80112233},  {PIXFMT_BGRA32, 0x80112233, 0x33221100, 0x33221100},
        {PIXFMT_RGBA32, 0x80112233, 0x11223300, 0x11223300},  {PIXFMT_ABGR32, 0x80112233, 0x00332211, 0x00332211},
        {kUnknownFormat, 0x80112233, 0x80112233, 0x80112233},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(px_from_argb(c.format, c.argb), c.word);
        EXPECT_EQ(px_from_argb(c.format, px_to_argb(c.format, c.word)), c.back);
        // Decoding keeps the top byte for ARGB32 and the unknown format only. For BGRA32 the
        // expected ARGB is 0x80112233 & 0x00FFFFFF = 0x00112233.
        uint32_t keeps_alpha = c.format == PIXFMT_ARGB32 || c.format == kUnknownFormat ? 0xFF000000 : 0;
        EXPECT_EQ(px_to_argb(c.format, c.word), c.argb & (0x00FFFFFF | keeps_alpha));
    }
    // A format 11 word with a used low byte comes back with the colour bytes and a zero
    // low byte.
    EXPECT_EQ(px_from_argb(PIXFMT_BGRA32, px_to_argb(PIXFMT_BGRA32, 0x332211AB)), 0x33221100u);
    // Formats 12 and 13 drop the free byte of a word on the way to ARGB.
    EXPECT_EQ(px_to_argb(PIXFMT_ABGR32, 0xAB332211), 0x00112233u);
    // The free byte of RGBA32 is the low one, so AB disappears and the colour bytes move down by
    // eight bits.
    EXPECT_EQ(px_to_argb(PIXFMT_RGBA32, 0x112233AB), 0x00112233u);
}

TEST(PxFormats, BlendRoundsNegativeDifferencesDown)
{
    struct Case {
        int d, s, level, out;
    };
    // The result is d + ((s - d) * level >> 8), rounded towards minus infinity. From 255 to 0 at
    // level 128, -32640 / 256 = -127.5 becomes -128 and gives 127. From 10 to 9 at level 1, -1 /
    // 256 becomes -1 and gives 9. Level 255 stops short of the source: 255 * 255 / 256 gives 254.
    const Case cases[] = {
        {0, 255, 128, 127}, {255, 0, 128, 127}, {255, 0, 1, 254},     {10, 9, 1, 9},
        {0, 255, 255, 254}, {200, 100, 0, 200}, {100, 200, 255, 199},
    };
    for (const Case& c : cases) EXPECT_EQ(px_blend_channel(c.d, c.s, c.level), c.out) << c.d << " " << c.s;
    // The top byte of a blended word is zero whichever side had it set; here the destination has
    // FF there, in the next line the source has.
    EXPECT_EQ(px_blend_argb(0xFF00FF00, 0x0000FF00, 128), 0x0000FF00u);
    EXPECT_EQ(px_blend_argb(0x00FF0000, 0xFF000000, 128), 0x007F0000u);
}

TEST(PxConversions, RowsBetweenArgbAndFormats)
{
    // A 3x2 source with stride 4 into a destination at (1, 1) with stride 5.
    const uint32_t src[8] = {0x80112233, 0x01445566, 0xFF778899, 0, 0x00AABBCC, 0x10DDEEFF, 0x7F000102, 0};
    for (int format : {PIXFMT_ARGB32, PIXFMT_BGRA32, PIXFMT_RGBA32, PIXFMT_ABGR32}) {
        // 15 words make three rows of five, prefilled with a marker so that any write outside the
        // rectangle is seen.
        std::vector<uint32_t> dst(15, 0xDEADBEEF);
        px_argb_to_format_rows(src, 4, 0, 0, dst.data(), 5, 1, 1, 3, 2, format);
        for (int y = 0; y < 3; ++y) {
            for (int x = 0; x < 5; ++x) {
                bool inside = y >= 1 && x >= 1 && x <= 3;
                // Destination coordinates are shifted back by the origin (1, 1): x 1, y 2 expects
                // src[4], the first word of the second source row. src[3] and src[7] are row
                // padding and must not appear.
                uint32_t want = inside ? px_from_argb(format, src[(y - 1) * 4 + x - 1]) : 0xDEADBEEF;
                EXPECT_EQ(dst[y * 5 + x], want) << format << " at " << x << "," << y;
            }
        }
    }
    std::vector<uint32_t> dst(15, 0xDEADBEEF);
    // An unknown format leaves the destination as it was, unlike px_from_argb, which returns the
    // word itself.
    px_argb_to_format_rows(src, 4, 0, 0, dst.data(), 5, 0, 0, 3, 2, kUnknownFormat);
    EXPECT_TRUE(std::all_of(dst.begin(), dst.end(), [](uint32_t w) { return w == 0xDEADBEEF; }));
}

TEST(PxConversions, ReadRowsPerFormat)
{
    struct Case {
        int format;
        uint32_t word, argb;
    };
    const Case cases[] = {
        {PIXFMT_ARGB32, 0x80112233, 0x80112233},
        {PIXFMT_BGRA32, 0x332211AB, 0xAB112233},  // bytes reversed: the low byte goes on top
        {PIXFMT_RGBA32, 0x112233AB, 0x00112233},
        {PIXFMT_ABGR32, 0xAB332211, 0x00112233},
        {kUnknownFormat, 0x80112233, 0x80112233},
    };
    for (const Case& c : cases) {
        // The rectangle {1, 1, 2, 2} of a 4-wide buffer, packed into a 2x2 array.
        std::vector<uint32_t> src(12, 0);
        // Rows 1 and 2, columns 1 and 2 of the 4-wide buffer are indices 5, 6, 9 and 10. Index 10
        // stays zero, so the last output pixel shows that the positions are kept in order.
        src[5] = src[6] = src[9] = c.word;
        src[10] = 0;
        uint32_t out[4];
        // The output has no stride of its own: rows follow each other at the rectangle's width, so
        // out[2] is the first pixel of the second row.
        px_read_rows_argb(src.data(), 4, c.format, 1, 1, 2, 2, out);
        EXPECT_EQ(out[0], c.argb) << c.format;
        EXPECT_EQ(out[1], c.argb);
        EXPECT_EQ(out[2], c.argb);
        EXPECT_EQ(out[3], 0u);
    }
}

TEST(PxConversions, ExtractAlphaTakesTopBytes)
{
    const uint32_t src[6] = {0x80112233, 0x01445566, 0, 0xFF778899, 0x00AABBCC, 0};
    uint8_t plane[6] = {9, 9, 9, 9, 9, 9};
    // Width and height are 2, both strides 3. The third source column holds 0 while the plane
    // there holds 9, so a copy that ran over the width would turn a 9 into 0.
    px_extract_alpha(src, 2, 2, 3, plane, 3);
    const uint8_t want[6] = {0x80, 0x01, 9, 0xFF, 0x00, 9};
    EXPECT_TRUE(std::equal(plane, plane + 6, want));
}

TEST(PxGray, SumOrderAndThreshold)
{
    struct Case {
        int format;
        uint32_t argb;
        // Threshold 0 keeps the grey value; 1 turns it into black or white.
        int threshold;
        uint8_t y;
    };
    // The primaries give 76, 149 and 29, which add up to 254, yet white gives 255: the fraction is
    // dropped after the sum, not per channel. With threshold 1 the grey 127 of 0x808080 becomes 0,
    // while 0x818181 becomes 255.
    const Case cases[] = {
        {PIXFMT_ARGB32, 0xFFFFFFFF, 0, 255},  // top byte cleared
        {PIXFMT_ARGB32, 0x00808080, 0, 127},  // the sum falls just below 128
        {PIXFMT_ARGB32, 0x00808080, 1, 0},   {PIXFMT_ARGB32, 0x00818181, 1, 255}, {PIXFMT_ARGB32, 0x00FF0000, 0, 76},
        {PIXFMT_ARGB32, 0x0000FF00, 0, 149}, {PIXFMT_ARGB32, 0x000000FF, 0, 29},  {PIXFMT_BGRA32, 0x00FF0000, 0, 76},
        {PIXFMT_ABGR32, 0x000000FF, 0, 29},  {PIXFMT_RGBA32, 0x00FFFFFF, 1, 255},
    };
    for (const Case& c : cases) {
        // The pixel under test sits between two guard words that a 1x1 call must leave alone.
        uint32_t px[3] = {0x12345678, px_from_argb(c.format, c.argb), 0x12345678};
        px_gray(px + 1, 1, 1, c.format, 1, c.threshold);
        // The multiplication repeats the grey byte in all three channels: 76 is 0x4C and gives
        // 0x004C4C4C, with a zero top byte.
        EXPECT_EQ(px[1], px_from_argb(c.format, c.y * 0x010101u))
            << std::hex << c.argb << " format " << std::dec << c.format;
        EXPECT_EQ(px[0], 0x12345678u);
        EXPECT_EQ(px[2], 0x12345678u);
    }
}

TEST(PxInvert, ComplementsAllBitsAndTwiceRestores)
{
    std::vector<uint32_t> px = {0x00123456, 0xFF000000, 0xAAAAAAAA, 0x5555AAAA, 7, 8};
    const std::vector<uint32_t> orig = px;
    px_invert(px.data(), 2, 2, 3);  // columns 0-1 of rows 0-1; column 2 untouched
    // The top byte is complemented like the colours, 00 to FF here, whatever it may mean to the
    // format.
    EXPECT_EQ(px[0], 0xFFEDCBA9u);
    EXPECT_EQ(px[1], 0x00FFFFFFu);
    EXPECT_EQ(px[2], orig[2]);
    EXPECT_EQ(px[3], ~orig[3]);
    px_invert(px.data(), 2, 2, 3);
    // Comparing the whole buffer after the second call also covers the column outside the width,
    // which neither call may change.
    EXPECT_EQ(px, orig);
}

TEST(PxReplace, ChainsAndMasks)
{
    // Pairs are tried in list order on the current value: 1 becomes 2 by the first pair and 3 by
    // the second. In the reverse order the pair for 2 has already passed when 1 turns into 2.
    const PxColorPair chain[] = {{1, 2}, {2, 3}, {PX_PAIRS_END, 0}};
    const PxColorPair backwards[] = {{2, 3}, {1, 2}, {PX_PAIRS_END, 0}};
    // The end marker comes first, so the pair after it must not be reached and 1 stays 1.
    const PxColorPair empty[] = {{PX_PAIRS_END, 0}, {1, 5}};
    const PxColorPair masked[] = {{0x00102030, 0x00405060}, {PX_PAIRS_END, 0}};
    struct Case {
        const PxColorPair* pairs;
        // The mask is applied to the pixel before the comparison: 0x7F102030 & 0x00FFFFFF equals
        // the key 0x00102030, but with 0xFFFFFF00 it is 0x7F102000 and does not match.
        uint32_t key_mask, in, out;
    };
    const Case cases[] = {
        {chain, 0xFFFFFFFF, 1, 3},  // a later pair replaces what an earlier one produced
        {backwards, 0xFFFFFFFF, 1, 2},
        {chain, 0xFFFFFFFF, 4, 4},
        {empty, 0xFFFFFFFF, 1, 1},
        {masked, 0x00FFFFFF, 0x7F102030, 0x00405060},  // compared masked, replaced whole
        {masked, 0xFFFFFF00, 0x7F102030, 0x7F102030},
    };
    for (const Case& c : cases) {
        // The second word lies outside the 1x1 rectangle and must keep the input value.
        uint32_t px[2] = {c.in, c.in};
        px_replace_colors(1, 1, c.pairs, px, 1, c.key_mask);
        EXPECT_EQ(px[0], c.out) << std::hex << c.in;
        EXPECT_EQ(px[1], c.in);
    }
    // The byte form compares and writes low bytes; the list still ends at a 32-bit -1.
    const PxColorPair bytes[] = {{0x101, 0x202}, {0x2, 0x303}, {0xFF, 9}, {PX_PAIRS_END, 0}};
    // With width 2 and stride 3, indices 2 and 5 lie outside and keep 0xFF and 1. Inside, 1
    // matches the low byte of 0x101 and becomes 2, which the next pair turns into 3; the 2 becomes
    // 3 directly, and 4 matches nothing.
    uint8_t row[6] = {1, 2, 0xFF, 4, 1, 1};
    px_replace_colors8(2, 2, bytes, row, 3);
    const uint8_t want[6] = {3, 3, 0xFF, 4, 3, 1};
    EXPECT_TRUE(std::equal(row, row + 6, want));
}

TEST(PxFillAndTint, FillRectangleOnly)
{
    std::vector<uint32_t> px(5 * 4, 1);
    px_fill_rect32(px.data(), 5, 1, 1, 3, 2, 0xABCDEF01);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 5; ++x) {
            // Origin (1, 1) with size 3x2 covers x 1 to 3 and y 1 to 2, which leaves a border of
            // old pixels on all four sides.
            bool inside = x >= 1 && x <= 3 && y >= 1 && y <= 2;
            EXPECT_EQ(px[y * 5 + x], inside ? 0xABCDEF01u : 1u) << x << "," << y;
        }
    }
}

TEST(PxFillAndTint, TintTable)
{
    struct Case {
        int format;
        // The word is in the pixel format under test, while the tint colour is given as ARGB and
        // has to be converted.
        uint32_t word, color;
        int level;
        uint32_t out;
    };
    // At level 128 over black, 255, 128 and 64 become 127, 64 and 32, or 7F, 40 and 20. At level
    // 255 they become 254, 127 and 63, so a full tint still falls short of the colour. Downwards,
    // 0x81 to 0 is 129 - 65 = 64, the same 40.
    const Case cases[] = {
        {PIXFMT_ARGB32, 0x7F102030, 0xFFFFFFFF, 0, 0x00102030},  // level 0 clears the free byte
        {PIXFMT_BGRA32, 0x302010AB, 0xFFFFFFFF, 0, 0x30201000},
        {PIXFMT_ABGR32, 0x00302010, 0xFFFFFFFF, 0, 0x00302010},
        {PIXFMT_ARGB32, 0x00000000, 0x00FF8040, 128, 0x007F4020},
        {PIXFMT_ARGB32, 0x00FF8141, 0x00000000, 128, 0x007F4020},  // negative differences round down
        {PIXFMT_RGBA32, 0x00000000, 0x00FF8040, 255, 0xFE7F3F00},
        {kUnknownFormat, 0xAA000000, 0x00FF8040, 128, 0x007F4020},
    };
    for (const Case& c : cases) {
        uint32_t px[2] = {c.word, c.word};
        px_tint({px, 0, 0, 1, 1, c.color, c.level, 1, c.format});
        EXPECT_EQ(px[0], c.out) << std::hex << c.word << " level " << std::dec << c.level;
        // The second word is a guard: width, height and stride are all 1.
        EXPECT_EQ(px[1], c.word);
    }
}

// A copy of the whole of `buf` done through a second buffer: what an overlapping px_blit32
// must produce.
std::vector<uint32_t> blit_through_copy(const std::vector<uint32_t>& buf, const PxBlitParams& p)
{
    // Reads come from the unchanged buf and writes go to out, so no read can see a pixel already
    // written. Starting out as a copy keeps everything outside the destination rectangle.
    std::vector<uint32_t> out = buf, tmp(p.width * p.height);
    for (int y = 0; y < p.height; ++y) {
        // tmp is packed at the rectangle's width, so source and destination strides matter only on
        // the buf and out side.
        for (int x = 0; x < p.width; ++x) tmp[y * p.width + x] = buf[(p.src_y + y) * p.src_stride + p.src_x + x];
    }
    for (int y = 0; y < p.height; ++y) {
        for (int x = 0; x < p.width; ++x) out[(p.dst_y + y) * p.dst_stride + p.dst_x + x] = tmp[y * p.width + x];
    }
    return out;
}

TEST(PxBlit, OverlappingCopiesActAsIfReadFirst)
{
    struct Case {
        int sx, sy, dx, dy;
    };
    // Straight down, up, right and left, two diagonals and a copy onto itself. Moving down needs
    // the rows read from the bottom up and moving right needs each row read from its end, unless
    // the kernel goes through a buffer.
    const Case cases[] = {{0, 0, 0, 2}, {0, 2, 0, 0}, {0, 0, 3, 0}, {3, 0, 0, 0},
                          {1, 1, 2, 3}, {2, 3, 1, 1}, {0, 0, 0, 0}};
    for (const Case& c : cases) {
        std::vector<uint32_t> buf(12 * 9);
        // Multiplying by an odd number is one-to-one modulo 2^32, so all 108 words differ and a
        // pixel fetched from the wrong place cannot pass by chance.
        for (size_t i = 0; i < buf.size(); ++i) buf[i] = (uint32_t)i * 2654435761u;
        PxBlitParams p{buf.data(), buf.data(), c.sx, c.sy, c.dx, c.dy, 8, 5, 12, 12, nullptr, 0};
        // The expected image must be built before the call, because px_blit32 works in place on
        // buf.
        std::vector<uint32_t> want = blit_through_copy(buf, p);
        px_blit32(p);
        EXPECT_EQ(buf, want) << c.sx << "," << c.sy << " -> " << c.dx << "," << c.dy;
    }
}

TEST(PxBlit, MaskedCopiesSetBitsOfTheSourcePosition)
{
    // Source x 3..12 spans mask bytes 0 and 1; the second row's mask differs.
    std::vector<uint32_t> src(16 * 2), dst(10 * 2, 0);
    // Source words start at 100, so a zero in the destination can only mean that the pixel was not
    // copied.
    for (size_t i = 0; i < src.size(); ++i) src[i] = 100 + (uint32_t)i;
    const uint8_t mask[4] = {0b10110101, 0b11000001, 0xFF, 0x00};
    px_blit_masked32({src.data(), dst.data(), 3, 0, 0, 0, 10, 2, 16, 10, mask, 2});
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 10; ++x) {
            int sx = x + 3;
            // The highest bit of a mask byte is its leftmost pixel. For x 0, source x 3 tests 0x10
            // of 0b10110101, which is set and copies; x 1 tests 0x08, which is clear. In the
            // second row source x 3 to 7 are copied and 8 to 12 are not.
            bool set = mask[y * 2 + (sx >> 3)] & (0x80 >> (sx & 7));
            EXPECT_EQ(dst[y * 10 + x], set ? src[y * 16 + sx] : 0u) << x << "," << y;
        }
    }
}

TEST(PxPlaneBlit, ModesPerPixel)
{
    // One row of five pixels, plane bytes 0, 255, 128, 1, 254; source at x 2 of its buffer.
    const uint8_t plane[7] = {9, 9, 0, 255, 128, 1, 254};
    // The top bytes are set in source and destination alike, to show where a word is taken whole
    // and where blending clears that byte.
    const uint32_t src[7] = {0, 0, 0xFF00FF00, 0xFF00FF00, 0xFF00FF00, 0xFF00FF00, 0xFF00FF00};
    const uint32_t dst0 = 0x80FF0000;
    uint32_t dst[5];
    uint8_t alpha[5];
    // Refills destination and alpha before each blit, so every kernel starts from the same pixels
    // and not from the previous kernel's output. The plane is read at the source's x 2.
    auto params = [&](const uint32_t* s, uint32_t color) {
        std::fill(dst, dst + 5, dst0);
        std::fill(alpha, alpha + 5, 0x80);
        return PxPlaneBlitParams{s, 2, 0, 7, dst, 0, 0, 5, plane, 7, 5, 1, PIXFMT_ARGB32, color, alpha, 5};
    };

    // Plane 0 keeps the old word and 255 copies the source word, both with their top bytes. At 128
    // both channels meet at 7F. At 1 red loses one and green gains 255 / 256, which is 0. At 254
    // red is 255 - 254 = 1 and green 253, or FD.
    px_blit_alpha32(params(src, 0));
    const uint32_t want_alpha[5] = {dst0, 0xFF00FF00, 0x007F7F00, 0x00FE0000, 0x0001FD00};
    EXPECT_TRUE(std::equal(dst, dst + 5, want_alpha)) << std::hex << dst[2] << " " << dst[3] << " " << dst[4];

    // Here the plane acts as a yes or no: plane byte 1 stores the constant colour as completely as
    // 255 does, top byte included. The null source selects the constant.
    px_blit_bytemask32(params(nullptr, 0x12345678));
    const uint32_t want_bytemask[5] = {dst0, 0x12345678, 0x12345678, 0x12345678, 0x12345678};
    EXPECT_TRUE(std::equal(dst, dst + 5, want_bytemask));

    // Unlike the plain alpha blit, this one weighs the destination by its own alpha of 128 and
    // updates that alpha. Plane 0 leaves both word and alpha alone.
    px_blit_alpha_over32(params(src, 0));
    EXPECT_EQ(dst[0], dst0);
    EXPECT_EQ(alpha[0], 0x80);
    EXPECT_EQ(dst[1], 0xFF00FF00u);
    EXPECT_EQ(alpha[1], 255);
    // F = 128 over A = 128: T = 16256, N = (16256 + 32640 + 127) / 255 = 192,
    // W = 64, red = (64 * 255 + 127) / 192 = 85, green = (128 * 255 + 127) / 192 = 170.
    EXPECT_EQ(dst[2], 0x0055AA00u);
    EXPECT_EQ(alpha[2], 192);
}

TEST(PxPlaneBlit, AlphaOverEveryWeightAndAlpha)
{
    // Row F of a 256 x 256 image has plane byte F; column A has destination alpha A. Each
    // colour pair is drawn once by each variant and every pixel checked against the formula.
    struct Colours {
        int format;
        uint32_t s, d;  // ARGB
    };
    const Colours colours[] = {
        {PIXFMT_ARGB32, 0x00FF8000, 0x000080FF},
        {PIXFMT_ARGB32, 0x00FFFFFF, 0x00000000},
        {PIXFMT_BGRA32, 0x00123456, 0x00FEDCBA},
        {PIXFMT_ABGR32, 0x00000000, 0x00FFFFFF},
    };
    std::vector<Variant> all = variants();
    // The expected values come from the formula below and not from px_ref, so the reference is
    // checked here like any other variant.
    all.push_back({"reference", px_ref::fill_rect32, px_ref::blit_masked32, px_ref::blit_alpha32,
                   px_ref::blit_alpha_over32, px_ref::tint, px_ref::mix});
    for (const Variant& v : all) {
        for (const Colours& c : colours) {
            SCOPED_TRACE(v.name + " format " + std::to_string(c.format));
            std::vector<uint32_t> src(256 * 256, px_from_argb(c.format, c.s)),
                dst(256 * 256, px_from_argb(c.format, c.d));
            std::vector<uint8_t> plane(256 * 256), alpha(256 * 256);
            for (int f = 0; f < 256; ++f) {
                for (int a = 0; a < 256; ++a) {
                    plane[f * 256 + a] = (uint8_t)f;
                    alpha[f * 256 + a] = (uint8_t)a;
                }
            }
            // Size and strides are all 256, so an index splits directly into the plane value (row)
            // and the destination alpha (column).
            v.blit_alpha_over32({src.data(), 0, 0, 256, dst.data(), 0, 0, 256, plane.data(), 256, 256, 256, c.format, 0,
                                 alpha.data(), 256});
            int bad = 0;
            // Reporting stops after five wrong pixels for a variant and colour pair, since a
            // broken kernel could otherwise print 65536 messages.
            for (int f = 0; f < 256 && bad < 5; ++f) {
                for (int a = 0; a < 256 && bad < 5; ++a) {
                    uint32_t want = c.d;
                    int want_alpha = a;
                    // A full weight replaces colour and alpha whatever the old alpha was; weight 0
                    // changes neither. Only the weights between go through the division.
                    if (f == 255) {
                        want = c.s, want_alpha = 255;
                    } else if (f > 0) {
                        int t = (255 - f) * a;
                        // For f of at least 1, f * 255 + 127 is at least 382, so n is at least 1
                        // and the division by n below is defined even when the destination alpha
                        // is 0.
                        int n = std::min(255, (t + f * 255 + 127) / 255);
                        int w = (t + 127) / 255;
                        want = 0;
                        for (int shift = 0; shift <= 16; shift += 8) {
                            int ch = (f * (int)(c.s >> shift & 0xFF) + w * (int)(c.d >> shift & 0xFF) + 127) / n;
                            // The clamp is needed at low weights: f 1 over a 0 gives n 1 and w 0,
                            // so a source channel of 255 yields (255 + 127) / 1 = 382, which must
                            // stop at 255 and not spill into the next channel.
                            want |= (uint32_t)std::min(255, ch) << shift;
                        }
                        want_alpha = n;
                    }
                    uint32_t got = dst[f * 256 + a];
                    // Expected colours are ARGB with a clear top byte, so comparing whole words
                    // also requires the free byte to be zero in each format.
                    if (got != px_from_argb(c.format, want) || alpha[f * 256 + a] != want_alpha) {
                        ADD_FAILURE() << "F " << f << " A " << a << ": " << std::hex << got << " alpha " << std::dec
                                      << (int)alpha[f * 256 + a] << ", want " << std::hex << want << " alpha "
                                      << std::dec << want_alpha;
                        ++bad;
                    }
                }
            }
        }
    }
}

TEST(PxMix, WeightsSkipsAndAlpha)
{
    const uint32_t palette_red = 0x00FF0000;
    // All other entries are blue, so a lookup with a wrong index gives a visibly different colour
    // from the red at 7.
    std::vector<uint32_t> palette(256, 0x000000FF);
    palette[7] = palette_red;
    struct Case {
        const char* what;
        int src_bytes;  // 0: no source
        int level;
        int src_alpha;  // -1: no plane
        int mask_bit;   // -1: no mask
        bool dst_alpha;
        uint32_t word;  // source word (format 10) or index
        uint32_t key;
        uint32_t out;
        // Without a destination alpha plane the array must stay at 0x40, whatever stands here.
        int out_alpha;  // meaningful with dst_alpha
    };
    const uint32_t d0 = 0x4000FF00;
    // The weight h is level * source alpha / 255: 1 * 100 / 255 is 0, so nothing is drawn, not
    // even alpha. In "alpha over with h" F is 128 and A 64: T = 8128, N = (8128 + 32640 + 127) /
    // 255 = 160, W = 32, red = (32640 + 127) / 160 = 204 (CC) and green = (32 * 255 + 127) / 160 =
    // 51 (33).
    const Case cases[] = {
        {"level 255, alpha 255 copies", 4, 255, 255, -1, true, 0xAA102030, 0, 0xAA102030, 255},
        {"source alpha 0 leaves all", 4, 255, 0, -1, true, 0xAA102030, 0, d0, 0x40},
        {"h = 128 * 255 / 255 blends", 4, 128, 255, -1, false, 0x00FF0000, 0, 0x007F7F00, 0x40},
        {"h = 255 * 128 / 255 = 128", 4, 255, 128, -1, false, 0x00FF0000, 0, 0x007F7F00, 0x40},
        {"clear mask bit skips", 4, 255, -1, 0, false, 0x00FF0000, 0, d0, 0x40},
        {"set mask bit draws", 4, 255, -1, 1, false, 0x00FF0000, 0, 0x00FF0000, 0x40},
        {"mask ignored under alpha plane", 4, 255, 255, 0, false, 0x00FF0000, 0, 0x00FF0000, 0x40},
        {"key index skipped", 1, 255, -1, -1, false, 7, 7, d0, 0x40},
        {"palette entry drawn", 1, 255, -1, -1, true, 7, 3, palette_red, 255},
        {"no source draws the key", 0, 128, -1, -1, false, 0, 0x000000FE, 0x00007F7F, 0x40},
        {"alpha over with h", 4, 128, -1, -1, true, 0x00FF0000, 0, 0x00CC3300, 160},
        {"zero weight draws nothing", 4, 1, 100, -1, true, 0x00FF0000, 0, d0, 0x40},
    };
    for (const Case& c : cases) {
        // One pixel at source x 1 and destination x 1 of 2-wide buffers.
        uint32_t src32[2] = {0, c.word};
        uint8_t src8[2] = {0, (uint8_t)c.word};
        // A missing plane is chosen by the null pointer below; the -1 then merely becomes 255 in
        // an array the kernel is not given.
        uint8_t sa[2] = {0, (uint8_t)c.src_alpha};
        // Source x 1 is bit 0x40. The set case has that bit alone and the clear case has all bits
        // but that one, so testing a neighbouring bit reverses the result.
        uint8_t mask[1] = {(uint8_t)(c.mask_bit == 1 ? 0x40 : 0xBF)};
        uint32_t dst[2] = {d0, d0};
        uint8_t da[2] = {0x40, 0x40};
        // Value initialisation leaves the rows at 0 and the optional pointers null until they are
        // set.
        PxMixParams p{};
        p.src = c.src_bytes == 4 ? (const void*)src32 : c.src_bytes == 1 ? (const void*)src8 : nullptr;
        p.dst = dst;
        p.src_x = p.dst_x = 1;
        p.width = p.height = 1;
        p.src_stride = p.dst_stride = 2;
        p.format = PIXFMT_ARGB32;
        p.src_bytes = c.src_bytes == 1 ? 1 : 4;
        p.level = c.level;
        p.mask = c.mask_bit >= 0 ? mask : nullptr;
        p.mask_stride = 1;
        p.src_alpha = c.src_alpha >= 0 ? sa : nullptr;
        p.src_alpha_stride = 2;
        p.dst_alpha = c.dst_alpha ? da : nullptr;
        p.dst_alpha_stride = 2;
        p.palette = palette.data();
        p.key = c.key;
        px_mix(p);
        EXPECT_EQ(dst[1], c.out) << c.what << ": " << std::hex << dst[1];
        EXPECT_EQ(da[1], c.dst_alpha ? c.out_alpha : 0x40) << c.what;
        // Index 0 lies just left of the pixel in word and alpha; a kernel that ignored the x
        // origin would draw there.
        EXPECT_EQ(dst[0], d0) << c.what;
        EXPECT_EQ(da[0], 0x40) << c.what;
    }
}

TEST(PxCoverage, ModesTable)
{
    // White over black makes a blended channel equal 255 * weight >> 8, so the weight a mode used
    // can be read from the result.
    const uint32_t d0 = 0x00000000, color = 0x00FFFFFF;
    struct Case {
        const char* what;
        int mode;
        int cov;         // coverage byte or 16-bit word
        int alpha;       // destination alpha before
        // Modes 1 and 2 take the per-pixel colour when one is given. The rows for modes 3 and 7
        // set it too, but expect the constant colour.
        bool per_pixel;  // colour source 0x00FF0000 instead of the constant colour
        uint32_t out;
        int out_alpha;
    };
    // Mode 4 counts coverage to 64: 63 * 4 = 252 gives 251, or FB. In mode 2 alpha 100 first moves
    // towards 128 by 28 * 128 >> 8 = 14, then is scaled by the level: 200 * 114 / 255 = 89. Mode 3
    // over clear alpha uses the whole 16-bit word: 200 * 511 / 255 = 400, stored in a byte as 144.
    const Case cases[] = {
        {"mode 1 zero keeps", 1, 0, 9, false, d0, 9},
        {"mode 1 full stores", 1, 255, 9, false, color, 9},
        {"mode 1 partial blends", 1, 128, 9, false, 0x007F7F7F, 9},
        {"mode 1 per-pixel colour", 1, 255, 9, true, 0x00FF0000, 9},
        {"mode 4 64 stores exactly", 4, 64, 9, false, color, 9},
        {"mode 4 63 blends with 252", 4, 63, 9, false, 0x00FBFBFB, 9},
        {"mode 4 above 64 stores", 4, 200, 9, false, color, 9},
        {"mode 2 clear alpha stores", 2, 128, 0, false, color, 200 * 128 / 255},
        {"mode 2 blends and mixes alpha", 2, 128, 100, true, 0x007F0000, 200 * (100 + (28 * 128 >> 8)) / 255},
        {"mode 2 full coverage still blends", 2, 255, 100, false, 0x00FEFEFE, 200 * (100 + (155 * 255 >> 8)) / 255},
        {"mode 3 clear alpha uses the word", 3, 0x1FF, 0, true, color, (uint8_t)(200 * 0x1FF / 255)},
        {"mode 3 low byte zero keeps", 3, 0x100, 0, false, d0, 0},
        {"mode 3 blends the constant colour", 3, 0x180, 100, true, 0x007F7F7F, 200 * (100 + (28 * 128 >> 8)) / 255},
        {"other mode stores on any coverage", 7, 1, 9, true, color, 9},
    };
    for (const Case& c : cases) {
        // One pixel at coverage x 1 and destination x 1; index 0 of every buffer must stay.
        uint8_t cov[2] = {0, (uint8_t)c.cov};
        // The byte plane gets the low byte of the value and this one the whole of it: 0x1FF is
        // 0xFF there and 0x1FF here. A word of 0x100 thus has no coverage in its low byte and
        // keeps the pixel.
        uint16_t cov16[2] = {0, (uint16_t)c.cov};
        uint32_t per_pixel[2] = {0, 0x00FF0000};
        uint32_t dst[2] = {0x12345678, d0};
        uint8_t da[2] = {0x55, (uint8_t)c.alpha};
        PxCoverageParams p{};
        p.coverage = cov;
        p.cov_x = 1;
        p.cov_stride = 2;
        p.dst = dst;
        p.dst_x = 1;
        p.dst_stride = 2;
        p.width = p.height = 1;
        p.format = PIXFMT_ARGB32;
        p.color = color;
        p.color_src = c.per_pixel ? per_pixel : nullptr;
        p.color_src_stride = 2;
        p.dst_alpha = da;
        p.dst_alpha_stride = 2;
        p.coverage16 = cov16;
        p.coverage16_stride = 2;
        // Scales the alpha that modes 2 and 3 write; the rows for modes 1, 4 and 7 expect alpha to
        // stay at 9.
        p.alpha_level = 200;
        p.mode = c.mode;
        px_blit_plane_masked(p);
        EXPECT_EQ(dst[1], c.out) << c.what << ": " << std::hex << dst[1];
        EXPECT_EQ(da[1], c.out_alpha) << c.what;
        EXPECT_EQ(dst[0], 0x12345678u) << c.what;
        EXPECT_EQ(da[0], 0x55) << c.what;
    }
}

namespace {

// Blits coverage `cov` (width x height over rows of `stride` bytes) into a patterned
// destination in each of the four 32-bit formats, with one colour or, when `src` is
// given, a colour per pixel, and checks every pixel: no coverage leaves it, full
// coverage copies the colour, partial coverage blends it; the destination beyond the
// width is left alone.
void kernels_expect_coverage_blit(const std::vector<uint8_t>& cov, int width, int height, int stride,
                                  uint32_t colour, const std::vector<uint32_t>* src)
{
    for (PixelFormat fmt : {PIXFMT_ARGB32, PIXFMT_BGRA32, PIXFMT_RGBA32, PIXFMT_ABGR32}) {
        // The buffer holds full rows of stride pixels, so the columns past the width exist and can
        // be compared.
        std::vector<uint32_t> dst(size_t(stride) * height);
        // A different word for each position, with bits in all four bytes, so that an untouched
        // pixel can be told from one rewritten with a cleared free byte.
        for (size_t i = 0; i < dst.size(); ++i) dst[i] = uint32_t(i * 0x9E3779B9u);
        const std::vector<uint32_t> before = dst;
        PxCoverageParams p{};
        p.coverage = cov.data();
        p.cov_stride = stride;
        // The colour words are in the destination's format, as is the single colour; the expected
        // value below decodes both with px_to_argb.
        if (src) {
            p.color_src = src->data();
            p.color_src_stride = stride;
        }
        p.dst = dst.data();
        p.dst_stride = stride;
        p.width = width;
        p.height = height;
        p.format = fmt;
        p.color = colour;
        p.mode = 1;
        px_blit_plane_masked(p);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < stride; ++x) {
                const size_t i = size_t(y) * stride + x;
                // Columns past the width count as uncovered, whatever cov holds there, so they are
                // expected to keep their old word.
                const int c = x < width ? cov[i] : 0;
                const uint32_t s = src ? px_to_argb(fmt, (*src)[i]) : px_to_argb(fmt, colour);
                // Full coverage goes through decode and encode, which clears the free byte:
                // 0x80C040A0 is stored as 0x00C040A0 in ABGR32 and as 0x80C04000 in RGBA32, but
                // unchanged in ARGB32.
                const uint32_t want = c == 0     ? before[i]
                                      : c == 255 ? px_from_argb(fmt, s)
                                                 : px_from_argb(fmt, px_blend_argb(px_to_argb(fmt, before[i]), s, c));
                // A fatal assertion returns from this helper only, so the calling test goes on
                // with its next call.
                ASSERT_EQ(dst[i], want) << "format " << int(fmt) << " at " << x << "," << y;
            }
    }
}

}  // namespace

TEST(PxKernels, OneColourThroughCoverageRowsInEveryFormat)
{
    // A colour through a text-like coverage plane (runs of empty bytes longer and shorter
    // than eight, full and partial coverage, a width that is no multiple of eight) gives
    // each pixel's blend or copy; the destination beyond the width is left alone.
    const int width = 21, height = 3, stride = 24;
    std::vector<uint8_t> cov(size_t(stride) * height, 0);
    // Covered pixels come in pairs that shift left by one in each row: x 9, 10 and 20 in row 0, x
    // 8, 9, 19 and 20 in row 1. The empty stretches between pairs are nine long, and the first one
    // shrinks from nine to seven.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if ((x + y) % 11 >= 9) cov[size_t(y) * stride + x] = uint8_t(x * 37 + y * 91);
    // Full coverage on the last pixel of row 0, past the two whole groups of eight; the next line
    // puts one beside the partly covered x 8 of row 1.
    cov[20] = 255;
    cov[stride + 9] = 255;
    kernels_expect_coverage_blit(cov, width, height, stride, 0x80C040A0, nullptr);
}

TEST(PxKernels, ColoursPerPixelThroughWholeAndPartialRuns)
{
    // A colour per pixel through coverage with runs of eight and more wholly covered
    // bytes at every offset, empty runs, two-level and partial bytes: each pixel takes its
    // own source word, its blend or stays. Narrow rows copy the runs eight words at a
    // time, wide ones a run at once: both widths, with runs long enough for the second.
    std::mt19937 rng(7);
    // Longest is the upper limit of a run. The 19 allows two groups of eight in one run, the 70
    // runs far longer than a group.
    const struct { int width, stride, longest; } shapes[] = {{45, 48, 19}, {150, 152, 70}};
    const int height = 6;
    for (const auto& shape : shapes) {
        SCOPED_TRACE(shape.width);
        const int width = shape.width, stride = shape.stride;
        std::vector<uint8_t> cov(size_t(stride) * height, 0);
        for (int y = 0; y < height; ++y) {
            int x = 0;
            while (x < width) {
                const int len = 1 + int(rng() % unsigned(shape.longest));
                const unsigned pick = rng() % 5;
                // Two picks in five give full coverage, one gives none and two give a partial
                // value from 1 to 254, which keeps the partial runs apart from the two shortcuts.
                const uint8_t v = pick < 2 ? 255 : pick == 2 ? 0 : uint8_t(1 + rng() % 254);
                for (int k = 0; k < len && x < width; ++k, ++x) cov[size_t(y) * stride + x] = v;
            }
        }
        std::vector<uint32_t> src(size_t(stride) * height);
        // Each position has its own colour word, so a run copied from a shifted source position is
        // noticed.
        for (size_t i = 0; i < src.size(); ++i) src[i] = uint32_t(i * 0x2545F491u) ^ 0xA5000000u;
        // The constant colour is 0 here, so a kernel that took it instead of the per-pixel source
        // would draw black.
        kernels_expect_coverage_blit(cov, width, height, stride, 0, &src);
    }
}

TEST(PxKernels, RowsOfEveryWidthUpToThreeGroups)
{
    // The pixels past a row's last whole group of eight go as the row's last eight with
    // the ones already done left out: every width from 1 to 26, coverage of every kind in
    // every place, one colour and a colour per pixel.
    std::mt19937 rng(11);
    const int height = 5, stride = 32;
    // 26 is three groups and two pixels, so each remainder from 0 to 7 occurs. At width 13 the
    // last eight pixels are x 5 to 12, of which 5 to 7 are already done; blending those a second
    // time would move them further towards the colour.
    for (int width = 1; width <= 26; ++width) {
        SCOPED_TRACE(width);
        std::vector<uint8_t> cov(size_t(stride) * height, 0);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                // A quarter of the bytes are empty, a quarter full and half partial, chosen per
                // pixel, so a group of eight usually mixes all three.
                const unsigned pick = rng() % 4;
                cov[size_t(y) * stride + x] = pick == 0 ? 0 : pick == 1 ? 255 : uint8_t(1 + rng() % 254);
            }
        // A row wholly covered and one covered only at its end.
        for (int x = 0; x < width; ++x) cov[size_t(stride) + x] = 255;
        // Row 2 has coverage on the last pixel alone, which is lost if the remainder is skipped or
        // judged empty by its first bytes.
        for (int x = 0; x < width; ++x) cov[size_t(2 * stride) + x] = x == width - 1 ? 255 : 0;
        std::vector<uint32_t> src(size_t(stride) * height);
        for (size_t i = 0; i < src.size(); ++i) src[i] = uint32_t(i * 0x2545F491u) ^ 0x5A000000u;
        kernels_expect_coverage_blit(cov, width, height, stride, 0x80C040A0, nullptr);
        kernels_expect_coverage_blit(cov, width, height, stride, 0, &src);
    }
}

TEST(PxKernels, EmptyRectanglesTouchNothing)
{
    // Source and destination differ, so a single copied pixel would fail the check at the end.
    std::vector<uint32_t> px(16, 0x11111111), src(16, 0x22222222);
    // Half weights and a full mask: had the rectangles any area, the blits would change pixels and
    // alpha.
    std::vector<uint8_t> plane(16, 128), alpha(16, 128), mask(4, 0xFF);
    const PxColorPair pairs[] = {{0x11111111, 5}, {PX_PAIRS_END, 0}};
    // Zero and negative sizes, in width and in height. A negative size must end the loops at once
    // and not turn into a huge unsigned count.
    for (auto [w, h] : {std::pair{0, 4}, {4, 0}, {-1, 4}, {4, -3}}) {
        px_fill_rect32(px.data(), 4, 0, 0, w, h, 0);
        px_tint({px.data(), 0, 0, w, h, 0, 128, 4, PIXFMT_ARGB32});
        px_blit32({src.data(), px.data(), 0, 0, 0, 0, w, h, 4, 4, nullptr, 0});
        px_blit_masked32({src.data(), px.data(), 0, 0, 0, 0, w, h, 4, 4, mask.data(), 1});
        PxPlaneBlitParams pb{src.data(),   0, 0, 4, px.data(), 0, 0, 4, plane.data(), 4, w, h, PIXFMT_ARGB32, 0,
                             alpha.data(), 4};
        px_blit_alpha32(pb);
        px_blit_bytemask32(pb);
        px_blit_alpha_over32(pb);
        px_invert(px.data(), w, h, 4);
        px_gray(px.data(), w, h, PIXFMT_ARGB32, 4, 0);
        px_replace_colors(w, h, pairs, px.data(), 4, 0xFFFFFFFF);
        px_argb_to_format_rows(src.data(), 4, 0, 0, px.data(), 4, 0, 0, w, h, PIXFMT_ARGB32);
        PxMixParams mp{};
        mp.src = src.data(), mp.dst = px.data(), mp.width = w, mp.height = h, mp.src_stride = mp.dst_stride = 4;
        mp.format = PIXFMT_ARGB32, mp.src_bytes = 4, mp.level = 255;
        px_mix(mp);
        // The colour stays 0 and the coverage is 128, so any pixel drawn in mode 1 would differ
        // from 0x11111111.
        PxCoverageParams cp{};
        cp.coverage = plane.data(), cp.cov_stride = 4, cp.dst = px.data(), cp.dst_stride = 4, cp.width = w;
        cp.height = h, cp.format = PIXFMT_ARGB32, cp.mode = 1;
        px_blit_plane_masked(cp);
    }
    // One check after all calls is enough, because each kernel draws into the same px; the alpha
    // plane was handed to the plane blits and is checked separately.
    EXPECT_TRUE(std::all_of(px.begin(), px.end(), [](uint32_t v) { return v == 0x11111111; }));
    EXPECT_TRUE(std::all_of(alpha.begin(), alpha.end(), [](uint8_t v) { return v == 128; }));
}

}  // namespace
