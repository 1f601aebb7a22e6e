// The image effect operations on image sets (software stores and the fake display
// adapter's bitmaps) and the transition pixel steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "base/error_codes.h"
#include "effects_support.h"
#include "graphics/filters.h"
#include "graphics/fx_math.h"
#include "graphics/fx_steps.h"
#include "graphics/image_effects.h"
#include "graphics/px_kernels.h"
#include "tests/graphics/common/fake_adapter.h"

using namespace fixture;
using fxtest::bits;
using fxtest::bytes;
using fxtest::words;

namespace {

// A photo with an alpha plane and a mask of its own, freed at the end of the scope.
struct PhotoSet : Set {
    // Kept beside the planes so that the case functions below need no argument but the set.
    int32_t w, h;
    PhotoSet(int32_t width, int32_t height, bool with_mask, bool with_alpha) : w(width), h(height)
    {
        // Comes first because the mask is made for this bitmap.
        bitmap = fxtest::photo(w, h);
        // The qualifier is needed, as the members mask and alpha hide the fixture functions of the
        // same names. In a row one column in five is hidden, for example x = 0 and x = 5 in row 0.
        if (with_mask)
            mask = fixture::mask(bitmap, w, h, [](int32_t x, int32_t y) { return (x * 7 + y * 3) % 5 != 0; });
        // Values step by 29 across and 13 down and wrap at 256, so neighbours differ and (0, 0) is
        // fully transparent.
        if (with_alpha)
            alpha = fixture::alpha(w, h, [](int32_t x, int32_t y) { return uint8_t((x * 29 + y * 13) % 256); });
    }
};

// A setting with nothing to do counts as success: the call returns 0 and colour, mask and alpha
// stay bit for bit as they were. The solarize case passes 300, above the highest channel value,
// and the last one passes a kind of convolution that does not exist.
TEST(EffectOperations, SettingsThatLeaveTheSetUnchanged)
{
    struct Case {
        const char* name;
        std::function<int(PhotoSet&)> run;
    };
    const Case cases[] = {
        {"blur sigma 0",
         [](PhotoSet& s) { return image_convolve(CONVOLVE_BLUR, s.bitmap, s.alpha, s.w, s.h, 3, 0, nullptr); }},
        {"sharpen wider than the picture",
         [](PhotoSet& s) { return image_convolve(CONVOLVE_SHARPEN, s.bitmap, s.alpha, s.w, s.h, 7, 1, nullptr); }},
        {"emboss wider than the picture",
         [](PhotoSet& s) { return image_convolve(CONVOLVE_EMBOSS, s.bitmap, s.alpha, s.w, s.h, 9, 1, nullptr); }},
        {"solarize 255", [](PhotoSet& s) { return image_solarize(s.bitmap, s.w, s.h, 300); }},
        {"pixelate 1", [](PhotoSet& s) { return image_pixelate(s.bitmap, s.mask, s.alpha, s.w, s.h, 1); }},
        {"pixelate -4", [](PhotoSet& s) { return image_pixelate(s.bitmap, s.mask, s.alpha, s.w, s.h, -4); }},
        {"swirl 0", [](PhotoSet& s) { return image_swirl(s.bitmap, s.mask, s.alpha, s.w, s.h, 0); }},
        {"gamma 1", [](PhotoSet& s) { return image_gamma(s.bitmap, s.w, s.h, 1, 1, 1); }},
        {"contrast 0 times", [](PhotoSet& s) { return image_contrast(s.bitmap, s.w, s.h, 1, 0, nullptr); }},
        {"unknown convolution",
         [](PhotoSet& s) { return image_convolve('x', s.bitmap, s.alpha, s.w, s.h, 1, 1, nullptr); }},
    };
    for (const Case& c : cases) {
        // A new set for each case keeps a change made by one operation from spilling into the next
        // comparison.
        PhotoSet s(12, 12, true, true);
        const auto px = words(s.bitmap, 12, 12);
        const auto m = bits(s.mask, 12, 12);
        const auto a = bytes(s.alpha, 12, 12);
        EXPECT_EQ(c.run(s), 0) << c.name;
        EXPECT_EQ(words(s.bitmap, 12, 12), px) << c.name;
        EXPECT_EQ(bits(s.mask, 12, 12), m) << c.name;
        EXPECT_EQ(bytes(s.alpha, 12, 12), a) << c.name;
    }
}

// The angle is held at 359 in both directions and not wrapped: 400 must look like 359, not like
// 40, and -1000 like -359.
TEST(EffectOperations, SwirlBeyond359TurnsAs359)
{
    PhotoSet a(24, 17, true, true), b(24, 17, true, true), c(24, 17, true, true);
    ASSERT_EQ(image_swirl(a.bitmap, a.mask, a.alpha, 24, 17, 400), 0);
    ASSERT_EQ(image_swirl(b.bitmap, b.mask, b.alpha, 24, 17, 359), 0);
    ASSERT_EQ(image_swirl(c.bitmap, c.mask, c.alpha, 24, 17, 200), 0);
    EXPECT_EQ(words(a.bitmap, 24, 17), words(b.bitmap, 24, 17));
    EXPECT_EQ(bits(a.mask, 24, 17), bits(b.mask, 24, 17));
    EXPECT_EQ(bytes(a.alpha, 24, 17), bytes(b.alpha, 24, 17));
    // A control: if the swirl ignored its angle, the equalities above would hold as well.
    EXPECT_NE(words(c.bitmap, 24, 17), words(b.bitmap, 24, 17));
    // The negative angles run without mask and alpha, which also covers a set made of a bitmap
    // alone.
    PhotoSet d(24, 17, false, false), e(24, 17, false, false);
    ASSERT_EQ(image_swirl(d.bitmap, nullptr, nullptr, 24, 17, -1000), 0);
    ASSERT_EQ(image_swirl(e.bitmap, nullptr, nullptr, 24, 17, -359), 0);
    EXPECT_EQ(words(d.bitmap, 24, 17), words(e.bitmap, 24, 17));
}

TEST(EffectOperations, PixelateFillsBlocksFromTheirTopLeftSample)
{
    // 10 x 10 with block 4: blocks of 4, 4 and 2 columns and rows.
    PhotoSet s(10, 10, true, false);
    // The operation works in place, so the expected values have to come from copies taken before
    // the call.
    const auto px = words(s.bitmap, 10, 10);
    const auto m = bits(s.mask, 10, 10);
    ASSERT_EQ(image_pixelate(s.bitmap, s.mask, nullptr, 10, 10, 4), 0);
    const auto out = words(s.bitmap, 10, 10);
    const auto om = bits(s.mask, 10, 10);
    for (int32_t y = 0; y < 10; ++y)
        for (int32_t x = 0; x < 10; ++x) {
            // Whole-number division finds the block's first pixel: column 9 gives 9 / 4 * 4 = 8,
            // the start of the narrow last block.
            const int32_t sx = x / 4 * 4, sy = y / 4 * 4;
            const bool visible = m[size_t(sy) * 10 + sx];
            EXPECT_EQ(om[size_t(y) * 10 + x], visible) << x << "," << y;
            // A transparent block keeps its pixels.
            EXPECT_EQ(out[size_t(y) * 10 + x], visible ? px[size_t(sy) * 10 + sx] : px[size_t(y) * 10 + x])
                << x << "," << y;
        }
    // With an alpha plane the sample's alpha fills the block; alpha 0 makes it transparent.
    PhotoSet t(6, 6, false, true);
    const auto a = bytes(t.alpha, 6, 6);
    ASSERT_EQ(image_pixelate(t.bitmap, nullptr, t.alpha, 6, 6, 3), 0);
    const auto oa = bytes(t.alpha, 6, 6);
    // Pixel (5, 4) takes the alpha of (3, 3). The pattern is 0 at (0, 0), so the first block also
    // covers a transparent sample.
    for (int32_t y = 0; y < 6; ++y)
        for (int32_t x = 0; x < 6; ++x) EXPECT_EQ(oa[size_t(y) * 6 + x], a[size_t(y / 3 * 3) * 6 + x / 3 * 3]);
}

// Uses a different gamma for each channel in one call, so a table applied to the wrong channel
// shows. The curve's exponent is 1 / gamma, which has no finite value for 0; a cleared channel is
// the expected result there.
TEST(EffectOperations, GammaZeroClearsItsChannelAndOneLeavesIt)
{
    PhotoSet s(9, 7, false, false);
    const auto px = words(s.bitmap, 9, 7);
    ASSERT_EQ(image_gamma(s.bitmap, 9, 7, 0.0, 1.0, 2.0), 0);
    uint8_t table[256];
    // Built apart from the image call and then used as the reference for the blue channel, after
    // three of its entries have been checked by value.
    gamma_table_build(table, 2.0);
    EXPECT_EQ(table[0], 0);
    EXPECT_EQ(table[64], 128);  // sqrt(64 / 255) * 255 + 0.5 = 128.2
    EXPECT_EQ(table[255], 255);
    const auto out = words(s.bitmap, 9, 7);
    for (size_t i = 0; i < px.size(); ++i) {
        EXPECT_EQ(out[i] >> 16 & 0xFF, 0u);
        EXPECT_EQ(out[i] >> 8 & 0xFF, px[i] >> 8 & 0xFF);
        EXPECT_EQ(out[i] & 0xFF, table[px[i] & 0xFF]);
    }
}

// The plane grows by the whole part of the radius on both sides: 10 + 2 * 3 = 16 for radius 3.7,
// 14 for 2.0, and still 10 for 0.5.
TEST(EffectOperations, ShadowOutlineGrowsByTheTruncatedRadius)
{
    struct Case {
        const char* name;
        bool mask, alpha, palette;
        double radius;
        int32_t size;
    };
    const Case cases[] = {{"mask", true, false, false, 3.7, 16},
                          {"alpha", false, true, false, 3.7, 16},
                          {"palette image", false, false, true, 2.0, 14},
                          {"whole rectangle", false, false, false, 0.5, 10}};
    for (const Case& c : cases) {
        Set s;
        // The three shape sources describe the same stripe, columns 2 to 7 over the full height.
        // Alpha 9 must give as strong a shadow as a mask bit, so a pixel counts as shape by being
        // non-zero and not by its strength.
        if (c.mask) s.mask = fixture::mask(nullptr, 10, 10, [](int32_t x, int32_t) { return x >= 2 && x < 8; });
        if (c.alpha)
            s.alpha = fixture::alpha(10, 10, [](int32_t x, int32_t) { return uint8_t(x >= 2 && x < 8 ? 9 : 0); });
        if (c.palette)
            s.palette = palette_image(10, 10, [](int32_t x, int32_t) { return uint8_t(x >= 2 && x < 8 ? 3 : 0); });
        Bitmap* plane =
            shadow_border_new(s.alpha, s.mask, s.palette, 0, 0, 0, 10, 10, c.radius, c.radius / 3, 200, 0, 0);
        ASSERT_NE(plane, nullptr) << c.name;
        EXPECT_EQ(plane->width, c.size) << c.name;
        EXPECT_EQ(plane->height, c.size) << c.name;
        // Half the growth is the shape's offset inside the plane, 3 for a size of 16.
        const int32_t r = (c.size - 10) / 2;
        // The shape sits at (r, r): the middle of its stripe stays near the level after
        // the blur, the column left of the stripe is lighter, and the far corner, more
        // than the kernel's reach away, stays 0.
        const uint8_t centre = byte_at(plane, r + 5, r + 5);
        EXPECT_GT(centre, 150) << c.name;
        // The whole rectangle is left out: its plane has no border, so even (0, 0) belongs to the
        // shape.
        if (c.mask || c.alpha || c.palette) {
            EXPECT_LT(byte_at(plane, r, r + 5), centre) << c.name;
            EXPECT_EQ(byte_at(plane, 0, 0), 0) << c.name;
        }
        plane_free(plane);
    }
    // The hard edge makes every touched byte 255.
    Bitmap* hard = shadow_border_new(nullptr, nullptr, nullptr, 0, 0, 0, 4, 4, 2, 1, 100, 1, 0);
    ASSERT_NE(hard, nullptr);
    // A 4 x 4 rectangle with radius 2 gives an 8 x 8 plane. The level of 100 must not appear in
    // it.
    for (uint8_t b : bytes(hard, 8, 8)) EXPECT_TRUE(b == 0 || b == 255);
    plane_free(hard);
}

// With key 7 the pixels of index 7 stay 0 and the others get the level 90. With -1 there is no
// key, and the whole plane gets the level.
TEST(EffectOperations, ShadowPlaneMarksWhatDiffersFromTheKey)
{
    Bitmap* source = palette_image(5, 3, [](int32_t x, int32_t) { return uint8_t(x % 2 ? 7 : 2); });
    Bitmap* keyed = shadow_plane_new(source, 7, 5, 3, 90);
    Bitmap* whole = shadow_plane_new(source, -1, 5, 3, 90);
    ASSERT_NE(keyed, nullptr);
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(bytes(keyed, 5, 3), (std::vector<uint8_t>{90, 0, 90, 0, 90, 90, 0, 90, 0, 90, 90, 0, 90, 0, 90}));
    EXPECT_EQ(bytes(whole, 5, 3), std::vector<uint8_t>(15, 90));
    for (Bitmap* b : {source, keyed, whole}) plane_free(b);
}

// Colour effects on a 16-bit bitmap return 0 and leave its memory alone, yet an alpha plane passed
// along is still filtered.
TEST(EffectOperations, SixteenBitBitmapsStayAndTheirPlanesAreFiltered)
{
    // Has to be alive before bitmap_new(), so that the bitmap comes from the adapter in its 16-bit
    // format.
    FakeAdapter adapter(ADAPTER_OWNS_BITMAPS, 0, PIXFMT_RGB16);
    Bitmap* b = bitmap_new(8, 8, 0, nullptr);
    Bitmap* a = plane_new(8, 8, 1, nullptr, 0);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(a, nullptr);
    // A hard step between columns 3 and 4, which a blur must soften on both sides.
    fill_plane(a, 8, 8, [](int32_t x, int32_t) { return uint8_t(x < 4 ? 0 : 255); });
    FakeBitmap* fb = adapter.bitmap(b->store);
    ASSERT_NE(fb, nullptr);
    // Guards the premise: with 4 bytes a pixel the test would take the ordinary path.
    ASSERT_EQ(fb->bytes_per_pixel, 2);
    for (size_t i = 0; i < fb->own.size(); ++i) fb->pixels[i] = uint8_t(i * 7);
    // Copies whole rows by bytes_per_row, so a write into row padding would be noticed too.
    const std::vector<uint8_t> before(fb->pixels, fb->pixels + 8 * fb->bytes_per_row);
    EXPECT_EQ(image_convolve(CONVOLVE_BLUR, b, a, 8, 8, 2, 1, nullptr), 0);
    EXPECT_EQ(image_sepia(b, 8, 8, 100), 0);
    EXPECT_EQ(image_swirl(b, nullptr, nullptr, 8, 8, 90), 0);
    EXPECT_EQ(std::vector<uint8_t>(fb->pixels, fb->pixels + 8 * fb->bytes_per_row), before);
    // Column 3 started at 0 and column 4 at 255, so these two bounds show that the blur reached
    // the plane.
    EXPECT_GT(byte_at(a, 3, 0), 0);
    EXPECT_LT(byte_at(a, 4, 0), 255);
    EXPECT_EQ(adapter.open_locks(), 0);
    // Both are freed while the adapter is still installed, since it goes away at the end of the
    // scope.
    plane_free(a);
    bitmap_free(b);
}

TEST(EffectOperations, LocksTakenAndRefused)
{
    FakeAdapter adapter(ADAPTER_OWNS_BITMAPS);
    Bitmap* b = bitmap_new(6, 6, 0, nullptr);
    ASSERT_NE(b, nullptr);
    // Neutral modulation and gamma do not even lock.
    EXPECT_EQ(image_modulate(b, 6, 6, 1, 1, 1), 0);
    EXPECT_EQ(image_gamma(b, 6, 6, 1, 1, 1), 0);
    EXPECT_EQ(adapter.count("LockBitMap"), 0u);
    // A brightness or colour factor other than 1 gives the call work to do, and that costs one
    // lock.
    EXPECT_EQ(image_modulate(b, 6, 6, 1, 1, 0.5), 0);
    EXPECT_EQ(adapter.count("LockBitMap"), 1u);
    // Compound effects lock once.
    EXPECT_EQ(image_charcoal(b, nullptr, 6, 6, 1, 1), 0);
    EXPECT_EQ(adapter.count("LockBitMap"), 2u);
    // From here on locking fails, and the operations must report it instead of returning 0.
    adapter.fail_lock = true;
    struct Case {
        const char* name;
        std::function<int()> run;
    };
    // These settings all ask for real work, because a neutral one could return 0 before it tries
    // to lock.
    const Case cases[] = {
        {"grey", [&] { return image_to_gray(b, 6, 6, 0, nullptr); }},
        {"blur", [&] { return image_convolve(CONVOLVE_BLUR, b, nullptr, 6, 6, 1, 1, nullptr); }},
        {"sepia", [&] { return image_sepia(b, 6, 6, 80); }},
        {"charcoal", [&] { return image_charcoal(b, nullptr, 6, 6, 1, 1); }},
        {"swirl", [&] { return image_swirl(b, nullptr, nullptr, 6, 6, 30); }},
        {"ripple", [&] { return image_water_ripple(b, nullptr, nullptr, 6, 6, 2, 1, 0, 0.5, 0.5); }},
        {"modulate", [&] { return image_modulate(b, 6, 6, 2, 1, 1); }},
        {"monochrome", [&] { return image_monochrome(b, 6, 6, 1); }},
    };
    for (const Case& c : cases) EXPECT_EQ(c.run(), ERR_LOCKBMAP) << c.name;
    EXPECT_EQ(adapter.open_locks(), 0);
    bitmap_free(b);
}

TEST(EffectOperations, MixBlendsAtTheLevel)
{
    Bitmap* target = rgb(5, 4, [](int32_t x, int32_t y) { return uint32_t(x * 40) << 16 | uint32_t(y * 60); });
    Bitmap* source = rgb(5, 4, [](int32_t x, int32_t) { return 0x00FFFFFFu - uint32_t(x); });
    ImageMixArgs m{};
    m.target = target;
    m.source = source;
    // Copies a 3 x 2 area from (1, 0) of the source to (0, 1) of the target. The differing offsets
    // reveal a mix-up of x and y or of source and target.
    m.sx = 1, m.sy = 0, m.tx = 0, m.ty = 1, m.width = 3, m.height = 2, m.level = 128;
    const auto before = words(target, 5, 4), src = words(source, 5, 4);
    ASSERT_EQ(image_mix(m), 0);
    const auto out = words(target, 5, 4);
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 5; ++x) {
            const bool inside = x < 3 && y >= 1 && y < 3;
            // Target (2, 2) blends with source (3, 1), found at index 1 * 5 + 3. Outside the
            // rectangle the old pixel must survive.
            const uint32_t want = inside ? px_blend_argb(before[size_t(y) * 5 + x], src[size_t(y - 1) * 5 + x + 1], 128)
                                         : before[size_t(y) * 5 + x];
            EXPECT_EQ(out[size_t(y) * 5 + x], want) << x << "," << y;
        }
    // Columns 1 to 6 of a source 5 wide: the rectangle is refused as a whole, not clipped to fit.
    m.width = 6;  // leaves the source
    EXPECT_EQ(image_mix(m), ERR_BADDIMENSIONS);
    bitmap_free(target);
    bitmap_free(source);
}

// Mixes RGB pixels into an image of palette indices, so the blended colours have to be turned back
// into indices.
TEST(EffectOperations, MixIntoAPaletteTargetMapsToItsPalette)
{
    uint32_t palette[256] = {0x000000u, 0xFF0000u, 0x00FF00u, 0x0000FFu};
    // Depth 2 allows 4 colours, so these greys beyond index 3 must not turn up in the result.
    for (int i = 4; i < 256; ++i) palette[i] = 0x808080u;
    const uint32_t saved = palette[1];
    Bitmap* target = palette_image(4, 1, [](int32_t, int32_t) { return uint8_t(0); });
    // Each colour lies within 16 a channel of one of the first four entries, so the nearest index
    // is beyond doubt.
    Bitmap* source = rgb(4, 1, [](int32_t x, int32_t) {
        return x == 0 ? 0xF01010u : x == 1 ? 0x10F010u : x == 2 ? 0x1010F0u : 0x101010u;
    });
    ImageMixArgs m{};
    m.target_palette_image = target;
    m.target_palette = palette;
    m.target_depth = 2;
    m.source = source;
    // The full level replaces the target's black, so the result depends on the source alone.
    m.width = 4, m.height = 1, m.level = 255;
    ASSERT_EQ(image_mix(m), 0);
    EXPECT_EQ(bytes(target, 4, 1), (std::vector<uint8_t>{1, 2, 3, 0}));
    // The mapping reads the palette and must not change it.
    EXPECT_EQ(palette[1], saved);
    plane_free(target);
    bitmap_free(source);
}

TEST(EffectOperations, DitheredMonochromeMakesTheLighterColourWhite)
{
    // Two colours, the light one first: whichever palette index the quantizer gives it,
    // it must come out white.
    for (bool light_first : {true, false}) {
        const uint32_t first = light_first ? 0x00E0E0E0u : 0x00202020u,
                       second = light_first ? 0x00202020u : 0x00E0E0E0u;
        // Columns 0 to 3 hold the first colour and 4 to 7 the second, so the two probes below, in
        // opposite corners, see one of each.
        Bitmap* b = rgb(8, 2, [&](int32_t x, int32_t) { return x < 4 ? first : second; });
        ASSERT_EQ(image_monochrome(b, 8, 2, 1), 0);
        EXPECT_EQ(word_at(b, 0, 0), light_first ? 0x00FFFFFFu : 0u);
        EXPECT_EQ(word_at(b, 7, 1), light_first ? 0u : 0x00FFFFFFu);
        bitmap_free(b);
    }
}

// ---- Pixel steps ------------------------------------------------------------------------------

TEST(PixelSteps, DissolveThresholds)
{
    const int32_t w = 16, h = 3;
    std::vector<uint8_t> ranks(size_t(w) * h), src(size_t(w) * h), mask_src(size_t(2) * h, 0xFF);
    // 53 is odd, so the 48 ranks are all different. The source bytes run from 1 to 48 and are not
    // 0, which lets a 0 in the result mean hidden.
    for (size_t i = 0; i < ranks.size(); ++i) ranks[i] = uint8_t(i * 53 % 256), src[i] = uint8_t(i + 1);
    mask_src[1] = 0x0F;  // pixels 8..11 of row 0 hidden in the source mask
    struct Case {
        int plane, inverse, threshold;
        bool all_shown, none_shown;
    };
    // Threshold 0 lies below the ranks and 256 above the highest possible one, 255, so the two
    // ends must hide or show everything. The inverse flag swaps them.
    const Case cases[] = {{1, 0, 0, false, true},   {1, 0, 256, true, false}, {1, 1, 0, true, false},
                          {1, 1, 256, false, true}, {0, 0, 0, false, true},   {0, 0, 256, true, false}};
    for (const Case& c : cases) {
        // The junk 0x77 has set and clear bits, so pixels that the step leaves unwritten show up
        // in plane mode and in mask mode.
        std::vector<uint8_t> dst(size_t(w) * h, 0x77);
        DissolveJob job{c.plane ? src.data() : mask_src.data(),
                        dst.data(),
                        ranks.data(),
                        w,
                        h,
                        c.plane ? w : 2,
                        c.plane ? w : 2,
                        c.plane,
                        c.inverse};
        px_dissolve_step(job, c.threshold);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                const bool shown =
                    c.plane ? dst[size_t(y) * w + x] != 0 : (dst[size_t(y) * 2 + x / 8] & (0x80 >> (x % 8))) != 0;
                // A full threshold does not reveal what the source mask hides: pixels 8 to 11 of
                // row 0 stay hidden.
                const bool source_visible = c.plane || (mask_src[size_t(y) * 2 + x / 8] & (0x80 >> (x % 8)));
                if (c.all_shown) {
                    EXPECT_EQ(shown, source_visible) << x << "," << y;
                }
                if (c.none_shown) {
                    EXPECT_FALSE(shown) << x << "," << y;
                }
                if (c.plane && shown) {
                    EXPECT_EQ(dst[size_t(y) * w + x], src[size_t(y) * w + x]);
                }
            }
    }
    // A middle threshold shows exactly the lower ranks.
    std::vector<uint8_t> dst(size_t(w) * h);
    // Ranks below 100 are shown: pixel 1 with rank 53 is, pixel 2 with rank 106 is not, and pixel
    // 5, whose rank wraps from 265 to 9, is again.
    DissolveJob job{src.data(), dst.data(), ranks.data(), w, h, w, w, 1, 0};
    px_dissolve_step(job, 100);
    for (size_t i = 0; i < dst.size(); ++i) EXPECT_EQ(dst[i] != 0, ranks[i] < 100) << i;
}

TEST(PixelSteps, RollDrawsStripsInsideThePicture)
{
    const int32_t w = 6, h = 2;
    std::vector<uint32_t> src(size_t(w) * h), dst(size_t(w) * h, 0);
    // Values from 0x100 up are distinct and not 0, so a 0 in the destination means that nothing
    // was drawn there.
    for (size_t i = 0; i < src.size(); ++i) src[i] = uint32_t(0x100 + i);
    const double phase[3] = {0.0, 2.2, 4.3};  // offsets 0, 1 and 2 strips (2 pi / 3 each)
    RollJob job{};
    job.src = src.data(), job.dst = dst.data(), job.phase = phase, job.format = 10;
    job.src_stride = w, job.src_bytes = 4, job.dst_stride = w, job.dst_bytes = 4;
    job.across = w, job.along = h, job.columns = 1, job.strip_count = 3;
    struct Case {
        int32_t front, drawn, first;
    };
    // Front 3: destinations 1, 2, 3 from sources 3, 4, 5. Front 4: sources 4, 5, 6 -
    // the last lies outside. Fronts -1 and 9: nothing inside.
    const Case cases[] = {{3, 3, 1}, {4, 2, 2}, {-1, 0, FX_ROLL_NONE}, {9, 0, FX_ROLL_NONE}};
    // The cases share one job, so the results of one front must be overwritten by the next, also
    // when nothing is drawn.
    for (const Case& c : cases) {
        std::fill(dst.begin(), dst.end(), 0u);
        job.front = c.front;
        px_roll_step(job);
        EXPECT_EQ(job.drawn, c.drawn) << c.front;
        EXPECT_EQ(job.first_index, c.first) << c.front;
        // The front is recorded even if no strip fell inside the picture.
        EXPECT_EQ(job.drawn_front, c.front);
        if (c.front != 3) continue;
        for (int32_t y = 0; y < h; ++y) {
            // The front strip keeps its place while the others land left of it: source 5 goes to
            // column 3 and source 3 to column 1.
            EXPECT_EQ(dst[size_t(y) * w + 1], src[size_t(y) * w + 3]);
            EXPECT_EQ(dst[size_t(y) * w + 3], src[size_t(y) * w + 5]);
            EXPECT_EQ(dst[size_t(y) * w + 0], 0u);
        }
    }
}

TEST(PixelSteps, RippleAndSwirlKeepTheirCentres)
{
    const int32_t w = 20, h = 14;
    std::vector<int32_t> distance(size_t(w) * h);
    std::vector<double> sine(FX_SINE_TABLE_SIZE), cosine(FX_SINE_TABLE_SIZE);
    RippleState r{};
    r.distance = distance.data(), r.sine = sine.data(), r.width = w, r.height = h;
    r.centre_x = 7, r.centre_y = 5, r.radius = 10, r.wavelength = 3.5, r.amplitude = 2.5;
    px_ripple_init(r);
    // The table holds whole distances from the centre (7, 5). Pixel (10, 9) is 3 across and 4 down
    // from it.
    EXPECT_EQ(distance[size_t(5) * w + 7], 0);
    EXPECT_EQ(distance[size_t(9) * w + 10], 5);  // 3-4-5
    for (double phase : {0.0, 1.0, 2.5, 17.0}) {
        // Points at the centre's entry in the distance table, 5 * 20 + 7 = 107, and is set again
        // before each call. At distance 0 no phase may move the pixel.
        r.next_distance = int64_t{5} * w + 7;
        px_ripple_displace(phase, 7, 5, r);
        EXPECT_EQ(r.pos_x, 7);
        EXPECT_EQ(r.pos_y, 5);
    }
    std::vector<uint32_t> src(size_t(w) * h), dst(size_t(w) * h);
    // Each pixel holds its own index, so a result tells exactly where it was taken from.
    for (size_t i = 0; i < src.size(); ++i) src[i] = uint32_t(i);
    SwirlState s{};
    s.sine = sine.data(), s.cosine = cosine.data(), s.width = w, s.height = h;
    // Refills the sine buffer that the ripple used as well; the ripple state is finished with by
    // now.
    px_build_sincos_table(s);
    EXPECT_EQ(cosine[0], 1.0);
    s.pics.src = src.data(), s.pics.src_bytes = 4, s.pics.src_stride = w;
    s.pics.dst = dst.data(), s.pics.dst_stride = w, s.pics.format = 10;
    // The angles include a negative one and one beyond a full turn, and the centre (10, 7) must
    // stay put for them all.
    for (int32_t angle : {0, 45, 200, 359, 600, -90}) {
        px_swirl(s, angle);
        EXPECT_EQ(dst[size_t(h / 2) * w + w / 2], src[size_t(h / 2) * w + w / 2]) << angle;
        EXPECT_EQ(dst[0], src[0]) << "corners lie outside the circle";
    }
}

TEST(PixelSteps, RippleFrameFadesAlphaByTheLevel)
{
    // Alpha mode: the destination alpha is level * alpha / 255 (fade-out: 255 - level).
    const int32_t w = 8, h = 8;
    std::vector<int32_t> distance(size_t(w) * h);
    std::vector<double> sine(FX_SINE_TABLE_SIZE);
    // A single colour makes the ripple's displacement invisible, so the colour check below shows
    // just that the pixels were written.
    std::vector<uint32_t> src(size_t(w) * h, 0x00123456u), dst(size_t(w) * h, 0);
    std::vector<uint8_t> sa(size_t(w) * h, 200), da(size_t(w) * h, 7);
    for (int fade : {0, 1}) {
        RippleState r{};
        r.distance = distance.data(), r.sine = sine.data(), r.width = w, r.height = h;
        r.centre_x = 4, r.centre_y = 4, r.radius = 4, r.wavelength = 4, r.amplitude_per_frame = 0.05, r.half = 10;
        r.pics.src = src.data(), r.pics.src_bytes = 4, r.pics.src_stride = w;
        r.pics.dst = dst.data(), r.pics.dst_stride = w, r.pics.format = 10, r.pics.fade_out = fade;
        r.pics.src_alpha = sa.data(), r.pics.src_alpha_stride = w;
        r.pics.dst_alpha = da.data(), r.pics.dst_alpha_stride = w;
        px_ripple_init(r);
        px_ripple_frame(r, 5);  // level 5 * 255 / 20 = 63
        // Frame 5 times 0.05 a frame.
        EXPECT_DOUBLE_EQ(r.amplitude, 0.25);
        const int level = fade ? 255 - 63 : 63;
        // Fading in gives 63 * 200 / 255 = 49, fading out 192 * 200 / 255 = 150, both truncated.
        for (uint8_t a : da) EXPECT_EQ(a, level * 200 / 255);
        for (uint32_t p : dst) EXPECT_EQ(p, 0x00123456u);
    }
}

TEST(PixelSteps, PixelZoomFillsIndicesAndHidesThePen)
{
    const int32_t w = 5, h = 3;
    // Three rows of five. The pen 9 also stands in column 3, but that column belongs to the block
    // sampled at column 2, so it must come out as 1.
    std::vector<uint8_t> src = {4, 1, 1, 9, 9, 1, 1, 1, 9, 9, 2, 2, 2, 2, 2};
    std::vector<uint8_t> dst(size_t(w) * h, 0xEE), mask(size_t(2) * h, 0);
    PixelateJob job{};
    job.src = src.data(), job.dst = dst.data(), job.dst_mask = mask.data();
    job.src_stride = w, job.dst_stride = w, job.dst_mask_stride = 2;
    job.width = w, job.height = h, job.block = 2, job.pen = 9;
    px_pixelzoom_step(job);
    // Column 4 forms a narrow block whose sample is the pen in the upper rows, so its bytes keep
    // the junk 0xEE. The last row is a block one row high.
    EXPECT_EQ(dst, (std::vector<uint8_t>{4, 4, 1, 1, 0xEE, 4, 4, 1, 1, 0xEE, 2, 2, 2, 2, 2}));
    EXPECT_EQ(mask[0], 0xF0);  // columns 0..3 visible, 4 (pen block) hidden
    // Byte 4 starts row 2 of the mask, where the five columns are visible.
    EXPECT_EQ(mask[4], 0xF8);
}

}  // namespace

namespace {

// Checks which planes come back. A plain source gets a mask from nearest sampling and an alpha
// plane from EWA, while a source with a mask or alpha of its own keeps that kind.
TEST(EffectOperations, DistortMakesTheSetOfTheMapping)
{
    const int32_t w = 16, h = 12;
    // Corners onto themselves: the perspective is the identity.
    const double corners[16] = {0, 0, 0, 0, w, 0, w, 0, w, h, w, h, 0, h, 0, h};
    struct Case {
        const char* name;
        bool mask, alpha;
        int ewa;
        bool out_mask, out_alpha;
    };
    const Case cases[] = {{"plain, nearest", false, false, 0, true, false},
                          {"plain, EWA", false, false, 1, false, true},
                          {"masked, EWA", true, false, 1, true, false},
                          {"alpha, nearest", false, true, 0, false, true}};
    for (const Case& c : cases) {
        PhotoSet s(w, h, c.mask, c.alpha);
        ImageDistortResult out{};
        ASSERT_EQ(image_distort(s.bitmap, s.mask, s.alpha, nullptr, w, h, 4, 16, corners, c.ewa, -1, &out), 0)
            << c.name;
        // Takes over the new planes so that they are freed at the end of the round, even if a
        // check fails.
        Set made;
        made.bitmap = out.bitmap, made.mask = out.mask, made.alpha = out.alpha, made.palette = out.palette_image;
        // The output keeps a pixel of margin around the mapped picture.
        EXPECT_EQ(out.width, w + 2) << c.name;
        EXPECT_EQ(out.height, h + 2) << c.name;
        EXPECT_EQ(out.mask != nullptr, c.out_mask) << c.name;
        EXPECT_EQ(out.alpha != nullptr, c.out_alpha) << c.name;
        // Counts mismatches, so a bad mapping gives one failure a case instead of one a pixel.
        int wrong = 0;
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                // The margin shifts source (x, y) to (x + 1, y + 1). Colours are compared for
                // nearest alone, but the mask has to survive EWA too.
                if (!c.ewa) wrong += word_at(out.bitmap, x + 1, y + 1) != word_at(s.bitmap, x, y);
                if (!c.ewa && c.alpha) wrong += byte_at(out.alpha, x + 1, y + 1) != byte_at(s.alpha, x, y);
                if (c.mask) wrong += bit_at(out.mask, x + 1, y + 1) != bit_at(s.mask, x, y);
            }
        EXPECT_EQ(wrong, 0) << c.name;
        // The far corner of the margin, (17, 13) in the 18 x 14 result, has no source pixel and
        // must be transparent.
        if (out.alpha) {
            EXPECT_EQ(byte_at(out.alpha, w + 1, h + 1), 0) << c.name;
        }
    }
    // Barrel takes 4, 6, 8 or 10 arguments.
    PhotoSet s(w, h, false, false);
    // Enough values for the longest list; count decides how many of them the call is given.
    const double args[10] = {0.1, 0.1, 0.1, 1, 0.2, 0.3, 0.1, 1, 8, 6};
    for (int32_t count : {3, 5}) {
        ImageDistortResult out{};
        EXPECT_EQ(image_distort(s.bitmap, nullptr, nullptr, nullptr, w, h, 12, count, args, 0, -1, &out),
                  ERR_WRONGUSAGE);
        // A refused call must leave no bitmap behind, as nothing here would free it.
        EXPECT_EQ(out.bitmap, nullptr);
    }
    for (int32_t count : {4, 6}) {
        ImageDistortResult out{};
        EXPECT_EQ(image_distort(s.bitmap, nullptr, nullptr, nullptr, w, h, 12, count, args, 0, -1, &out), 0);
        // No Set holds these planes, so they are freed by hand.
        bitmap_free_set(&out.bitmap, &out.mask, &out.alpha, &out.palette_image, nullptr);
    }
}

}  // namespace
