/*
 * Checks the kernels that turn planar YUV frames and 8-bit palette pixels into RGB pixels. The YUV
 * tests build a Frame, pass its plane pointers to the plain, reference or scaled kernel, and
 * compare the output with px_yuv_pixel, another kernel or hand-made words. px_yuv_pixel is itself
 * pinned to fixed colours and then serves as the measure elsewhere. The palette tests fill a
 * parameter block and predict the destination words, mask bits and alpha bytes. Most buffers are
 * prefilled so that missing or stray writes show.
 */
#include <gtest/gtest.h>
#include <stdint.h>

#include <cstring>
#include <random>
#include <vector>

#include "graphics/yuv_kernels.h"

namespace {

// A 4:2:0 frame with padded strides, filled by the caller.
struct Frame {
    int32_t width, height;
    std::vector<uint8_t> y, u, v;
    int32_t ys, cs;
    // Chroma dimensions round up, so an odd last column or row still has a sample. Frame(3, 5)
    // gets ys = 6, cs = 2 + 3 = 5 and three chroma rows: 30 luma bytes and 15 in each chroma
    // plane.
    Frame(int32_t w, int32_t h, int32_t pad = 3) : width(w), height(h), ys(w + pad), cs((w + 1) / 2 + pad)
    {
        y.assign(size_t(ys) * h, 0);
        u.assign(size_t(cs) * ((h + 1) / 2), 0);
        v.assign(u.size(), 0);
    }
    // The pointers refer to this frame's vectors, so they hold only while the frame lives and the
    // vectors are not resized.
    YuvPlanes planes() const { return YuvPlanes{y.data(), u.data(), v.data(), ys, cs, cs}; }
    // Padding bytes get random values too, so a kernel that strays into them is unlikely to match
    // one that does not.
    void randomise(uint32_t seed)
    {
        std::mt19937 rng(seed);
        for (auto* p : {&y, &u, &v})
            for (auto& b : *p) b = uint8_t(rng());
    }
};

// Rearranges a 0x00RRGGBB word for formats 10 to 13; 10 falls through unchanged. For 0x112233 the
// results are 0x33221100 for 11, 0x11223300 for 12 and 0x00332211 for 13.
uint32_t word_in_format(uint32_t c, int32_t format)
{
    uint32_t r = (c >> 16) & 255, g = (c >> 8) & 255, b = c & 255;
    switch (format) {
    case 11: return b << 24 | g << 16 | r << 8;
    case 12: return r << 24 | g << 16 | b << 8;
    case 13: return b << 16 | g << 8 | r;
    default: return c;
    }
}

}  // namespace

TEST(YuvPixel, StudioRangeBlackWhiteGreyAndClamping)
{
    struct Case {
        int y, u, v;
        uint32_t rgb;
    };
    const Case cases[] = {
        {16, 128, 128, 0x000000},   // studio black
        {235, 128, 128, 0xFFFFFF},  // studio white
        {126, 128, 128, 0x808080},  // mid grey (128.58 truncates to 128)
        {0, 128, 255, 0xB80000},    // green and blue clamp to 0, red 184
        {255, 255, 255, 0xFF7DFF},  // red and blue clamp to 255, green 125
        {0, 0, 0, 0x008800},        // green 136, the others negative
    };
    for (const Case& c : cases) {
        EXPECT_EQ(px_yuv_pixel(c.y, c.u, c.v), c.rgb) << c.y << "," << c.u << "," << c.v;
        // The same pixel through both frame kernels in every 32-bit format.
        Frame f(1, 1);
        f.y[0] = uint8_t(c.y), f.u[0] = uint8_t(c.u), f.v[0] = uint8_t(c.v);
        for (int32_t format = 10; format <= 13; ++format) {
            // Three different nonzero starting values: a kernel that writes nothing cannot pass,
            // not even for the black case, whose expected word is 0.
            uint32_t fast = 1, ref = 2, scaled = 3;
            px_yuv_to_rgb(f.planes(), &fast, 1, 1, 1, format, 4);
            px_yuv_to_rgb_ref(f.planes(), &ref, 1, 1, 1, format, 4);
            px_yuv_to_rgb_scaled(f.planes(), &scaled, 1, 1, 1, 1, 1, format);
            EXPECT_EQ(fast, word_in_format(c.rgb, format)) << format;
            EXPECT_EQ(ref, fast);
            EXPECT_EQ(scaled, fast);
        }
    }
}

// Every (Y, U, V) triple through the fast kernel: 64 frames of 512 x 512 whose
// chroma block (cx, cy) is (U = cx, V = cy) and whose four luma pixels take four of
// the 256 luma values per frame. The fast path must equal the equations exactly.
TEST(YuvFast, EqualsTheEquationsForEveryInput)
{
    // Without padding the strides are exactly 512 and 256, which the literal index arithmetic
    // below depends on.
    Frame f(512, 512, 0);
    for (int32_t cy = 0; cy < 256; ++cy)
        for (int32_t cx = 0; cx < 256; ++cx)
            f.u[size_t(cy) * 256 + cx] = uint8_t(cx), f.v[size_t(cy) * 256 + cx] = uint8_t(cy);
    std::vector<uint32_t> out(512 * 512);
    int bad = 0;
    for (int frame = 0; frame < 64; ++frame) {
        // The position in the 2 x 2 block adds 0 to 3: frame 5 holds luma 20 and 21 in even rows,
        // 22 and 23 in odd ones, and frame 63 ends at 255. That makes 64 x 4 x 65536 = 16777216
        // triples.
        for (int32_t yy = 0; yy < 512; ++yy)
            for (int32_t x = 0; x < 512; ++x) f.y[size_t(yy) * 512 + x] = uint8_t(frame * 4 + (x & 1) + 2 * (yy & 1));
        px_yuv_to_rgb(f.planes(), out.data(), 512, 512, 512, 10, 4);
        // bad is tested per row here and again in the inner condition, so at most five mismatches
        // are reported. After that, later frames are still converted but no longer compared.
        for (int32_t yy = 0; yy < 512 && bad < 5; ++yy)
            for (int32_t x = 0; x < 512; ++x) {
                uint32_t want = px_yuv_pixel(f.y[size_t(yy) * 512 + x], x >> 1, yy >> 1);
                if (out[size_t(yy) * 512 + x] != want && bad++ < 5)
                    ADD_FAILURE() << "Y " << int(f.y[size_t(yy) * 512 + x]) << " U " << (x >> 1) << " V " << (yy >> 1)
                                  << ": " << std::hex << out[size_t(yy) * 512 + x] << " want " << want;
            }
    }
}

// Random odd sizes, padded strides and all four formats: the fast kernel writes
// exactly what the scalar reference writes, and nothing past the width.
TEST(YuvFast, EqualsReferenceOnRandomOddFrames)
{
    const int32_t sizes[][2] = {{1, 1}, {3, 5}, {15, 2}, {17, 3}, {33, 7}, {529, 9}, {1031, 4}, {16, 16}};
    uint32_t seed = 1;
    for (auto& s : sizes) {
        Frame f(s[0], s[1]);
        f.randomise(seed++);
        const int32_t stride = s[0] + 5;
        for (int32_t format = 10; format <= 13; ++format) {
            // ref starts as a copy of the prefilled buffer, so comparing whole vectors covers the
            // five spare pixels per row; the loop below can then check ref alone.
            std::vector<uint32_t> fast(size_t(stride) * s[1], 0xDEADBEEF), ref(fast);
            px_yuv_to_rgb(f.planes(), fast.data(), s[0], s[1], stride, format, 4);
            px_yuv_to_rgb_ref(f.planes(), ref.data(), s[0], s[1], stride, format, 4);
            ASSERT_EQ(fast, ref) << s[0] << "x" << s[1] << " format " << format;
            for (int32_t row = 0; row < s[1]; ++row)
                for (int32_t x = s[0]; x < stride; ++x) ASSERT_EQ(ref[size_t(row) * stride + x], 0xDEADBEEFu);
        }
    }
}

// Pixels (0,0), (1,0), (0,1) and (1,1) share chroma sample 0; row 1 still reads chroma
// row 0, row 2 reads chroma row 1, in both variants.
TEST(YuvFrame, TwoByTwoBlocksShareOneChromaPair)
{
    Frame f(4, 4, 0);
    for (size_t i = 0; i < f.y.size(); ++i) f.y[i] = uint8_t(60 + 9 * i);
    const uint8_t us[] = {40, 200, 90, 150}, vs[] = {220, 30, 128, 70};
    std::memcpy(f.u.data(), us, 4), std::memcpy(f.v.data(), vs, 4);
    uint32_t plain[16], scaled[16];
    px_yuv_to_rgb_ref(f.planes(), plain, 4, 4, 4, 10, 4);
    px_yuv_to_rgb_scaled(f.planes(), scaled, 4, 4, 4, 4, 4, 10);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            // Index into the 2 x 2 chroma samples: pixel (3, 2) gives 1 * 2 + 1 = 3, that is U 150
            // and V 70.
            int c = (y >> 1) * 2 + (x >> 1);
            EXPECT_EQ(plain[y * 4 + x], px_yuv_pixel(f.y[y * 4 + x], us[c], vs[c])) << x << "," << y;
            EXPECT_EQ(scaled[y * 4 + x], plain[y * 4 + x]) << x << "," << y;
        }
}

TEST(YuvScaled, OwnSizeEqualsPlainConversion)
{
    Frame f(37, 11);
    f.randomise(99);
    for (int32_t format = 10; format <= 13; ++format) {
        std::vector<uint32_t> plain(40 * 11, 7), scaled(40 * 11, 7);
        px_yuv_to_rgb(f.planes(), plain.data(), 37, 11, 40, format, 4);
        px_yuv_to_rgb_scaled(f.planes(), scaled.data(), 37, 11, 37, 11, 40, format);
        EXPECT_EQ(scaled, plain) << format;
    }
}

// 4 x 2 to 8 x 4: columns 0,0,1,1,2,2,3,3 with chroma 0,0,0,0,1,1,1,1; rows 0,0,1,1.
TEST(YuvScaled, UpscaleReadsTheRightSamples)
{
    Frame f(4, 2, 0);
    const uint8_t ys[] = {20, 80, 140, 200, 50, 110, 170, 230};
    std::memcpy(f.y.data(), ys, 8);
    f.u[0] = 60, f.u[1] = 190, f.v[0] = 210, f.v[1] = 45;
    uint32_t out[32];
    px_yuv_to_rgb_scaled(f.planes(), out, 4, 2, 8, 4, 8, 10);
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 8; ++k) {
            // No chroma row enters c because a two-row frame has just one. For k = 5, i = 3: col
            // 2, row 1, c 1, so Y is 170, U 190 and V 45.
            int col = k >> 1, row = i >> 1, c = col >> 1;
            EXPECT_EQ(out[i * 8 + k], px_yuv_pixel(ys[row * 4 + col], f.u[c], f.v[c])) << k << "," << i;
        }
}

// The 15-, 16- and 24-bit formats of the scaled variant, on one known colour.
TEST(YuvScaled, PacksEveryFormat)
{
    Frame f(1, 1);
    f.y[0] = 140, f.u[0] = 70, f.v[0] = 180;
    const uint32_t c = px_yuv_pixel(140, 70, 180);
    const uint32_t r = c >> 16, g = (c >> 8) & 255, b = c & 255;
    ASSERT_TRUE(r != g && g != b);
    struct Case {
        int32_t format;
        std::vector<uint8_t> bytes;
    };
    auto le16 = [](uint32_t w) { return std::vector<uint8_t>{uint8_t(w), uint8_t(w >> 8)}; };
    auto be16 = [](uint32_t w) { return std::vector<uint8_t>{uint8_t(w >> 8), uint8_t(w)}; };
    // f0 and f1 are 5-5-5 words with red or blue on top; f4 and f5 give green a sixth bit, which
    // moves the top channel to bit 11. Low bits are dropped, not rounded: 255 becomes 31 and 7
    // becomes 0.
    const uint32_t f0 = (r >> 3) << 10 | (g >> 3) << 5 | (b >> 3), f1 = (b >> 3) << 10 | (g >> 3) << 5 | (r >> 3);
    const uint32_t f4 = (r >> 3) << 11 | (g >> 2) << 5 | (b >> 3), f5 = (b >> 3) << 11 | (g >> 2) << 5 | (r >> 3);
    // Formats 2, 3, 6 and 7 reuse the words of 0, 1, 4 and 5 with the bytes swapped. Formats 10 to
    // 13 are the word_in_format words in little-endian memory order.
    const Case cases[] = {
        {0, le16(f0)},
        {1, le16(f1)},
        {2, be16(f0)},
        {3, be16(f1)},
        {4, le16(f4)},
        {5, le16(f5)},
        {6, be16(f4)},
        {7, be16(f5)},
        {8, {uint8_t(r), uint8_t(g), uint8_t(b)}},
        {9, {uint8_t(b), uint8_t(g), uint8_t(r)}},
        {10, {uint8_t(b), uint8_t(g), uint8_t(r), 0}},
        {11, {0, uint8_t(r), uint8_t(g), uint8_t(b)}},
        {12, {0, uint8_t(b), uint8_t(g), uint8_t(r)}},
        {13, {uint8_t(r), uint8_t(g), uint8_t(b), 0}},
    };
    for (const Case& k : cases) {
        // The widest pixel takes four of the six bytes. The byte straight after the pixel must
        // stay 0xAA, so a 24-bit format may not be stored as a 32-bit word.
        uint8_t out[6];
        std::memset(out, 0xAA, sizeof out);
        px_yuv_to_rgb_scaled(f.planes(), out, 1, 1, 1, 1, 1, k.format);
        EXPECT_EQ(std::vector<uint8_t>(out, out + k.bytes.size()), k.bytes) << k.format;
        EXPECT_EQ(out[k.bytes.size()], 0xAA) << k.format;
    }
}

TEST(YuvKernels, UnknownFormatsWriteNothing)
{
    Frame f(2, 2);
    f.randomise(5);
    for (int32_t format : {-1, 14, 15, 99}) {
        uint32_t out[4] = {1, 2, 3, 4};
        px_yuv_to_rgb_scaled(f.planes(), out, 2, 2, 2, 2, 2, format);
        px_yuv_to_rgb(f.planes(), out, 2, 2, 2, format, 4);
        EXPECT_EQ(out[0] + out[1] + out[2] + out[3], 10u) << format;
    }
    // The plain variant writes only 4-byte pixels.
    uint32_t out[4] = {1, 2, 3, 4};
    px_yuv_to_rgb(f.planes(), out, 2, 2, 2, 4, 2);
    px_yuv_to_rgb(f.planes(), out, 2, 2, 2, 10, 3);
    EXPECT_EQ(out[0] + out[1] + out[2] + out[3], 10u);
}

// A one-row frame stretched to 8194 rows: the float row accumulator reaches 1.0
// before the last row; the conversion must keep reading row 0, not past the frame.
TEST(YuvScaled, RowAccumulatorDriftStaysInsideTheFrame)
{
    // Each plane is one byte, so a row or column index other than 0 leaves its vector. Exact steps
    // of 1/8194 would end at 8193/8194, below 1; a sum of rounded steps need not.
    std::vector<uint8_t> y(1, 77), u(1, 100), v(1, 160);
    YuvPlanes planes{y.data(), u.data(), v.data(), 1, 1, 1};
    std::vector<uint32_t> out(8194);
    px_yuv_to_rgb_scaled(planes, out.data(), 1, 1, 1, 8194, 1, 10);
    for (uint32_t p : out) ASSERT_EQ(p, px_yuv_pixel(77, 100, 160));
}

TEST(PaletteToRgb, PenMasksAlphaAndCopyAll)
{
    uint32_t palette[256];
    // Red equals the index, so the entries are all distinct and a wrong lookup shows: entry 5 is
    // 0xFF05FA02.
    for (int i = 0; i < 256; ++i)
        palette[i] = 0xFF000000u | uint32_t(i) << 16 | uint32_t(255 - i) << 8 | uint32_t(i / 2);
    // Ten pixels in one row; index 5 is the pen.
    const uint8_t src[10] = {1, 5, 2, 3, 5, 4, 6, 5, 7, 8};
    const uint32_t old = 0x11111111;
    struct Case {
        const char* name;
        bool source_mask, dest_mask, dest_alpha, copy_all;
    };
    const Case cases[] = {
        {"plain", false, false, false, false},
        {"source mask", true, false, false, false},
        {"source mask, copy all", true, false, false, true},
        {"dest mask", false, true, false, false},
        {"dest mask, copy all", false, true, false, true},
        {"alpha", false, false, true, false},
        {"alpha, copy all", false, false, true, true},
        {"mask wins over alpha", false, true, true, false},
    };
    // Source mask bits counted from bit 3: pixels 0-4 visible, 5-9 not.
    const uint8_t smask[3] = {0x1F, 0x00, 0x00};
    for (const Case& c : cases) {
        uint32_t dst[10];
        for (auto& d : dst) d = old;
        uint8_t dmask[3] = {0, 0, 0}, alpha[16];
        std::memset(alpha, 9, sizeof alpha);
        PaletteToRgbParams p{};
        p.source = src, p.source_stride = 10, p.dest = dst, p.dest_stride = 10, p.width = 10, p.height = 1;
        p.pen = 5, p.format = 10, p.palette = palette;
        p.source_mask = c.source_mask ? smask : nullptr, p.source_mask_bit = 3;
        // dest_bit offsets both the mask bit and the alpha byte, while dest already points at the
        // first pixel: pixel 0 is dst[0] but mask bit 2 and alpha[2].
        p.dest_mask = c.dest_mask ? dmask : nullptr, p.dest_bit = 2;
        p.dest_alpha = c.dest_alpha ? alpha : nullptr;
        p.mask_stride = 3, p.alpha_stride = 16, p.copy_all = c.copy_all, p.alpha_value = 200;
        px_palette_to_rgb(p);
        for (int j = 0; j < 10; ++j) {
            bool pen = src[j] == 5;
            // With a source mask, a pixel must be visible and differ from the pen, and copy_all
            // changes nothing. Otherwise copy_all lets pen pixels through only when a destination
            // mask or alpha plane is present: pixel 1 then receives palette[5].
            bool written = c.source_mask ? (j < 5 && !pen) : (!pen || (c.copy_all && (c.dest_mask || c.dest_alpha)));
            EXPECT_EQ(dst[j], written ? palette[src[j]] : old) << c.name << " pixel " << j;
            int bit = j + 2;
            // Marks follow the pen test even under copy_all, so pixel 1 can be drawn while its
            // mask bit stays 0 or its alpha stays 9.
            bool mark = !pen && !c.source_mask;
            if (c.dest_mask) {
                EXPECT_EQ((dmask[bit >> 3] >> (7 - (bit & 7))) & 1, mark ? 1 : 0) << c.name << " bit " << j;
            }
            EXPECT_EQ(alpha[bit], (c.dest_alpha && !c.dest_mask && mark) ? 200 : 9) << c.name << " alpha " << j;
        }
        if (!c.dest_mask) {
            EXPECT_EQ(dmask[0] | dmask[1] | dmask[2], 0) << c.name;
        }
    }
}

TEST(PaletteToRgb, PaletteConvertedToTheFormat)
{
    uint32_t palette[256] = {};
    palette[3] = 0xAA123456;
    const uint8_t src[1] = {3};
    // Format 10 passes the palette word on whole, including its top byte 0xAA; the other three
    // drop that byte and leave 0 in the unused position. Format 11 puts blue 56, green 34 and red
    // 12 above a zero byte.
    const struct {
        int32_t format;
        uint32_t word;
    } cases[] = {{10, 0xAA123456}, {11, 0x56341200}, {12, 0x12345600}, {13, 0x00563412}};
    for (auto& c : cases) {
        uint32_t dst = 0;
        PaletteToRgbParams p{};
        p.source = src, p.source_stride = 1, p.dest = &dst, p.dest_stride = 1, p.width = 1, p.height = 1;
        p.pen = -1, p.format = c.format, p.palette = palette;
        px_palette_to_rgb(p);
        EXPECT_EQ(dst, c.word) << c.format;
    }
}
