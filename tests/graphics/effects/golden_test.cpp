// Golden pictures: every effect on one photo-like test image, compared pixel for pixel
// with the PNG files in golden/ (read through the system's own PNG reader). Setting
// GX_UPDATE_GOLDEN=1 writes the pictures instead (through ImageMagick); each new one
// must be looked at before it is committed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "tests/codecs/png_jpeg_bmp/codecs_support.h"
#include "effects_support.h"
#include "graphics/filters.h"
#include "graphics/image_effects.h"
#include "graphics/px_kernels.h"

using namespace fixture;

namespace {

// The effects, the masks and the size check share these two numbers, so a change here invalidates
// every golden picture. The outline case also depends on them: its mask is W - 12 by H - 12, which
// is 84 x 60.
constexpr int32_t W = 96, H = 72;

// A picture as 0x00RRGGBB per pixel.
using Rgb = std::vector<uint32_t>;

// The name serves twice, as the PNG's file name and as the suffix of the test's name, so it must
// be unique and hold only letters, digits and underscores. The picture is made when the test body
// calls make, not when the table is built.
struct GoldenCase {
    const char* name;
    std::function<Rgb()> make;
};

// The photo with an effect run on it.
Rgb photo_with(const std::function<int(Bitmap*, Bitmap* mask, Bitmap* alpha)>& effect, bool mask = false,
               bool alpha = false)
{
    Set s;
    s.bitmap = fxtest::photo(W, H);
    // Both optional planes are uniform, with every mask pixel set and every alpha byte 255, so any
    // structure in the result comes from the photo and the effect.
    if (mask) s.mask = fixture::mask(s.bitmap, W, H, [](int32_t, int32_t) { return true; });
    if (alpha) s.alpha = fixture::alpha(W, H, [](int32_t, int32_t) { return uint8_t(255); });
    // A failed effect is reported without stopping here; the picture is still returned and
    // compared, so the test also shows how far the pixels are off.
    EXPECT_EQ(effect(s.bitmap, s.mask, s.alpha), 0);
    Rgb out = fxtest::words(s.bitmap, W, H);
    // The top byte carries no colour and the stored PNG has no alpha, so it is cleared here just
    // as the test clears it on the golden side.
    for (uint32_t& p : out) p &= 0xFFFFFF;
    return out;
}

// A plane shown as grey.
Rgb grey_of(const std::vector<uint8_t>& plane)
{
    Rgb out;
    // The multiplication copies the byte into all three channels: 0x80 becomes 0x808080.
    for (uint8_t b : plane) out.push_back(uint32_t(b) * 0x010101u);
    return out;
}

// The first entry runs no effect and pins the input. When it fails along with the others, look at
// the photo or the PNG reading before looking at an effect.
const GoldenCase kCases[] = {
    {"photo", [] { return photo_with([](Bitmap*, Bitmap*, Bitmap*) { return 0; }); }},
    {"grey", [] { return photo_with([](Bitmap* b, Bitmap*, Bitmap*) { return image_to_gray(b, W, H, 0, nullptr); }); }},
    {"invert", [] { return photo_with([](Bitmap* b, Bitmap*, Bitmap*) { return image_invert(b, W, H, nullptr); }); }},
    {"monochrome_dither",
     [] { return photo_with([](Bitmap* b, Bitmap*, Bitmap*) { return image_monochrome(b, W, H, 1); }); }},
    {"blur_sigma_2",
     [] {
         return photo_with(
             [](Bitmap* b, Bitmap*, Bitmap*) { return image_convolve(CONVOLVE_BLUR, b, nullptr, W, H, 0, 2, nullptr); });
     }},
    {"sharpen",
     [] {
         return photo_with([](Bitmap* b, Bitmap*, Bitmap*) {
             return image_convolve(CONVOLVE_SHARPEN, b, nullptr, W, H, 0, 1, nullptr);
         });
     }},
    {"edge",
     [] {
         return photo_with(
             [](Bitmap* b, Bitmap*, Bitmap*) { return image_convolve(CONVOLVE_EDGE, b, nullptr, W, H, 1, 0, nullptr); });
     }},
    {"emboss",
     [] {
         return photo_with([](Bitmap* b, Bitmap*, Bitmap*) {
             return image_convolve(CONVOLVE_EMBOSS, b, nullptr, W, H, 1, 1, nullptr);
         });
     }},
    {"charcoal",
     [] { return photo_with([](Bitmap* b, Bitmap*, Bitmap*) { return image_charcoal(b, nullptr, W, H, 1, 1); }); }},
    {"solarize", [] { return photo_with([](Bitmap* b, Bitmap*, Bitmap*) { return image_solarize(b, W, H, 128); }); }},
    {"gamma", [] { return photo_with([](Bitmap* b, Bitmap*, Bitmap*) { return image_gamma(b, W, H, 0.5, 1, 2); }); }},
    {"contrast_up_3",
     [] { return photo_with([](Bitmap* b, Bitmap*, Bitmap*) { return image_contrast(b, W, H, 1, 3, nullptr); }); }},
    {"modulate",
     [] { return photo_with([](Bitmap* b, Bitmap*, Bitmap*) { return image_modulate(b, W, H, 1.2, 0.5, 1.5); }); }},
    {"sepia", [] { return photo_with([](Bitmap* b, Bitmap*, Bitmap*) { return image_sepia(b, W, H, 200); }); }},
    {"normalize",
     [] {
         return photo_with([](Bitmap* b, Bitmap*, Bitmap*) {
             // The limits are passed as pixel counts, not fractions. Of 6912 pixels, 2% is 138.24
             // and 99% is 6842.88, which the casts truncate to 138 and 6842.
             return image_normalize(b, W, H, uint32_t(W * H * 0.02), uint32_t(W * H * 0.99), nullptr);
         });
     }},
    {"oil_paint", [] { return photo_with([](Bitmap* b, Bitmap*, Bitmap*) { return image_oil_paint(b, W, H, 2); }); }},
    {"swirl_120",
     [] {
         return photo_with([](Bitmap* b, Bitmap* m, Bitmap* a) { return image_swirl(b, m, a, W, H, 120); }, true, true);
     }},
    {"pixelate_7",
     [] {
         return photo_with([](Bitmap* b, Bitmap* m, Bitmap*) { return image_pixelate(b, m, nullptr, W, H, 7); }, true);
     }},
    {"water_ripple",
     [] {
         // The trailing flags must agree with the planes the lambda hands on: here an alpha plane
         // is built and the mask argument stays null.
         return photo_with(
             [](Bitmap* b, Bitmap*, Bitmap* a) { return image_water_ripple(b, nullptr, a, W, H, 6, 1, 0, 0.4, 0.5); },
             false, true);
     }},
    {"shadow_outline",
     [] {
         // The blurred outline of a disc mask, radius 6, as the shadow of a layer gets it.
         Bitmap* m = fixture::mask(nullptr, W - 12, H - 12, [](int32_t x, int32_t y) {
             const int32_t dx = x - (W - 12) / 2, dy = y - (H - 12) / 2;
             // The disc has radius 24 around (42, 30). The block from x 61 and y 41 overlaps it
             // and runs to the right and bottom edges, so the outline also meets straight sides, a
             // corner and the mask's border.
             return dx * dx + dy * dy < 24 * 24 || (x > 60 && y > 40);
         });
         // The radius of 6 widens the plane on each side: 84 + 12 = 96 and 60 + 12 = 72, which is
         // why it can be read as W x H below.
         Bitmap* plane = shadow_border_new(nullptr, m, nullptr, 0, 0, 0, W - 12, H - 12, 6, 2, 220, 0, 0);
         // A null plane becomes an empty picture, which the size check in the test then reports.
         Rgb out = plane ? grey_of(fxtest::bytes(plane, W, H)) : Rgb{};
         plane_free(plane);
         plane_free(m);
         return out;
     }},
    {"mix_half",
     [] {
         return photo_with([](Bitmap* b, Bitmap*, Bitmap*) {
             Bitmap* other =
                 rgb(W, H, [](int32_t x, int32_t y) { return (x / 12 + y / 12) % 2 ? 0x00FFFFFFu : 0x00300060u; });
             ImageMixArgs m{};
             m.target = b, m.source = other, m.width = W, m.height = H, m.level = 128;
             // The status is kept in a variable so that the second picture can be freed before
             // returning.
             const int err = image_mix(m);
             bitmap_free(other);
             return err;
         });
     }},
};

class Golden : public testing::TestWithParam<GoldenCase> {};

TEST_P(Golden, MatchesItsPicturePixelForPixel)
{
    const GoldenCase& c = GetParam();
    const Rgb got = c.make();
    // The comparison loop below runs over this picture's length, so the size has to be right
    // before anything is indexed.
    ASSERT_EQ(got.size(), size_t(W) * H);
    const std::string path = std::string(GX_SOURCE_DIR) + "/tests/graphics/effects/golden/" + c.name + ".png";
    // Only the exact value 1 switches to writing; with 0 or an empty value the test compares as
    // usual. A writing run compares nothing.
    if (const char* update = std::getenv("GX_UPDATE_GOLDEN"); update && std::string(update) == "1") {
        ScratchDir dir;
        std::vector<uint8_t> raw;
        // Headerless rows of red, green, blue bytes, which is why the size and depth have to be
        // given on the command line.
        for (uint32_t p : got) raw.insert(raw.end(), {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p)});
        write_bytes(dir.file("raw.rgb"), raw);
        // ImageMagick may otherwise pick a palette or grey PNG for pictures with few colours, such
        // as the grey and dithered ones. Colour type 2 and PNG24 hold it to plain RGB.
        ASSERT_TRUE(sh(im_convert() + " -size " + std::to_string(W) + "x" + std::to_string(H) +
                       " -depth 8 'rgb:" + dir.file("raw.rgb") + "' -define png:color-type=2 'PNG24:" + path + "'"));
        return;
    }
    const Loaded golden = load_path(path, 0);
    ASSERT_EQ(golden.error, 0) << path;
    ASSERT_EQ(golden.width, W);
    ASSERT_EQ(golden.height, H);
    int differing = 0;
    // Each comparison adds 0 or 1, so a mismatch gives one message with the number of wrong pixels
    // instead of up to 6912 messages.
    for (size_t i = 0; i < got.size(); ++i) differing += (golden.argb[i] & 0xFFFFFF) != got[i];
    EXPECT_EQ(differing, 0) << c.name;
}

// The generated suffix lets one effect be run alone through a test filter, for example the case
// ending in /sepia.
INSTANTIATE_TEST_SUITE_P(Effects, Golden, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<GoldenCase>& i) { return std::string(i.param.name); });

}  // namespace
