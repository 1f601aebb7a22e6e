// PNG files saved through the codec entries the start-up installs, read back by
// ImageMagick: true colour with and without alpha (the colour of fully transparent
// pixels included) and indexed pictures with a transparent pen, with zero differing
// pixels against the expected picture.
#include <gtest/gtest.h>

#include <vector>

#include "tests/codecs/png_jpeg_bmp/codecs_support.h"
#include "base/error_codes.h"
#include "graphics/argb_convert.h"
#include "graphics/image_codecs.h"
#include "imageops_fixture.h"
#include "startup/engine.h"
#include "tests/test_support/scratch_dir.h"

using namespace fixture;

namespace {

constexpr int32_t W = 13, H = 5;

class PngSave : public testing::Test {
protected:
    static void SetUpTestSuite() { startup_engine_init(); }
    ScratchDir dir;

    // Writes the expected R, G, B, A bytes as a PNG of ImageMagick's own and expects
    // ImageMagick to decode both files to the same bytes and count no differing pixel.
    void expect_read_back(const std::string& ours, const std::vector<uint8_t>& rgba)
    {
        const std::string raw = dir.file("expected.rgba"), expected = dir.file("expected.png");
        write_bytes(raw, rgba);
        ASSERT_TRUE(sh(im_convert() + " -size " + std::to_string(W) + "x" + std::to_string(H) +
                       " -depth 8 'RGBA:" + raw + "' '" + expected + "'"));
        EXPECT_EQ(im_rgba(ours), rgba);
        EXPECT_EQ(im_differing_pixels(ours, expected), 0);
    }
};

// Colours with every alpha from 0 (transparent, colour kept) to 255.
uint32_t argb_at(int32_t x, int32_t y)
{
    const uint32_t a = x == 0 ? 0 : x == 1 ? 255 : uint32_t(x * 19 + y);
    return a << 24 | uint32_t(x * 17) << 16 | uint32_t(y * 50) << 8 | uint32_t(200 - x * 3 - y);
}

std::vector<uint32_t> picture()
{
    std::vector<uint32_t> p(size_t(W) * H);
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) p[size_t(y) * W + x] = argb_at(x, y);
    return p;
}

std::vector<uint8_t> rgba_of(const std::vector<uint32_t>& argb, bool with_alpha)
{
    std::vector<uint8_t> out;
    for (uint32_t c : argb) {
        out.push_back(uint8_t(c >> 16));
        out.push_back(uint8_t(c >> 8));
        out.push_back(uint8_t(c));
        out.push_back(with_alpha ? uint8_t(c >> 24) : 255);
    }
    return out;
}

}  // namespace

TEST_F(PngSave, TrueColourWithAndWithoutAlpha)
{
    const std::vector<uint32_t> pixels = picture();
    for (int with_alpha : {0, 1}) {
        SCOPED_TRACE(with_alpha);
        const std::string path = dir.file(with_alpha ? "rgba.png" : "rgb.png");
        ASSERT_EQ(
            image_save_png(path.c_str(), nullptr, nullptr, pixels.data(), W, H, nullptr, nullptr, 8, -1, with_alpha),
            0);
        const std::vector<uint8_t> file = read_bytes(path);
        ASSERT_GT(file.size(), 26u);
        EXPECT_EQ(file[25], with_alpha ? 6 : 2);  // the header's colour type
        expect_read_back(path, rgba_of(pixels, with_alpha));
    }
}

TEST_F(PngSave, IndexedWithATransparentPen)
{
    uint32_t palette[256] = {};
    for (int i = 0; i < 256; ++i) palette[i] = uint32_t(i * 0x0B0D11) & 0xFFFFFF;
    struct Case {
        int32_t depth, pens, pen;
    } cases[] = {{8, 256, 2}, {4, 16, 2}, {1, 2, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.depth);
        Bitmap* pal = palette_image(W, H, [&](int32_t x, int32_t y) { return uint8_t((x * 7 + y * 3) % c.pens); });
        const std::string path = dir.file("indexed" + std::to_string(c.depth) + ".png");
        ASSERT_EQ(image_save_png(path.c_str(), nullptr, nullptr, nullptr, W, H, pal, palette, c.depth, c.pen, 0), 0);
        const std::vector<uint8_t> file = read_bytes(path);
        ASSERT_GT(file.size(), 26u);
        EXPECT_EQ(file[24], c.depth);  // bits per index
        EXPECT_EQ(file[25], 3);        // palette colour type
        std::vector<uint32_t> expected;
        for (int32_t y = 0; y < H; ++y)
            for (int32_t x = 0; x < W; ++x) {
                const int idx = (x * 7 + y * 3) % c.pens;
                expected.push_back((idx == c.pen ? 0 : 0xFF000000u) | palette[idx]);
            }
        expect_read_back(path, rgba_of(expected, true));
        plane_free(pal);
    }
}

TEST_F(PngSave, FailuresAreReported)
{
    const std::vector<uint32_t> pixels = picture();
    const std::string missing = dir.file("no/such/folder/x.png");
    EXPECT_EQ(image_save_png(missing.c_str(), nullptr, nullptr, pixels.data(), W, H, nullptr, nullptr, 8, -1, 1),
              ERR_WRITEFILE);
    // Rows of 4 x width bytes that do not fit are refused before anything is written.
    const std::string big = dir.file("big.png");
    EXPECT_EQ(image_save_png(big.c_str(), nullptr, nullptr, pixels.data(), 1 << 30, 1, nullptr, nullptr, 8, -1, 1),
              ERR_MEM);
    // A palette bitmap smaller than the picture is not read.
    Bitmap* small = palette_image(W - 1, H, [](int32_t, int32_t) { return uint8_t(0); });
    uint32_t palette[256] = {};
    EXPECT_EQ(image_save_png(big.c_str(), nullptr, nullptr, nullptr, W, H, small, palette, 8, -1, 0), ERR_LOCKBMAP);
    plane_free(small);
    // Without the codec entry the save reports an error instead of writing nothing.
    const GfxCodecHooks installed = g_gfx_codec_hooks;
    g_gfx_codec_hooks.png_write = nullptr;
    EXPECT_EQ(image_save_png(big.c_str(), nullptr, nullptr, pixels.data(), W, H, nullptr, nullptr, 8, -1, 1),
              ERR_WRITEFILE);
    g_gfx_codec_hooks = installed;
    EXPECT_TRUE(read_bytes(big).empty());
}
