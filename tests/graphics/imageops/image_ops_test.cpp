// Image operations on whole sets: exact and general transforms, flips, scaling with the
// members in step, trim bounds, read-back of the 32-bit formats, and the refusals of
// areas and sizes that do not fit.
#include <gtest/gtest.h>

#include <climits>
#include <set>

#include "tests/graphics/common/fake_adapter.h"
#include "base/error_codes.h"
#include "core/memory.h"
#include "graphics/coords.h"
#include "graphics/image_ops.h"
#include "imageops_fixture.h"

using namespace fixture;

namespace {

// A 9 x 7 source whose pixels, mask bits and alpha bytes are functions of the position;
// the operations read its inner 7 x 5 area from (1, 1).
constexpr int32_t SW = 9, SH = 7, AX = 1, AY = 1, AW = 7, AH = 5;
// Puts x in bits 8 to 15 and y in the low byte under an opaque alpha, so a pixel names its own
// origin: pix(3, 2) is 0xFF000302. Each position in the source gives a different value, and a test
// can decode a result pixel back to where it was read.
uint32_t pix(int32_t x, int32_t y) { return 0xFF000000u | uint32_t(x) << 8 | uint32_t(y); }
// Clear exactly where x - y is a multiple of 4, for example at (1, 1) and (5, 1). The slanted
// pattern changes under a mirror or a turn, so a mask moved differently from its pixels shows up.
bool vis(int32_t x, int32_t y) { return (x * 3 + y) % 4 != 0; }
// Each position gets its own nonzero byte: y + 1 is at most 7 and stays below the step of 16, and
// the largest value, at (8, 6), is 128 + 6 + 1 = 135, so nothing wraps.
uint8_t alp(int32_t x, int32_t y) { return uint8_t(16 * x + y + 1); }

// A Set filled from pix, vis and alp; the inherited destructor frees the planes. A member that is
// not requested stays null, which is how a test asks for an image without mask or alpha.
struct Source : Set {
    Source(bool with_mask = true, bool with_alpha = true)
    {
        bitmap = rgb(SW, SH, pix);
        // The bitmap must already exist, since the mask is created as a companion to it. The
        // fixture:: prefix is required because the members mask and alpha hide the functions of
        // the same name here.
        if (with_mask) mask = fixture::mask(bitmap, SW, SH, vis);
        if (with_alpha) alpha = fixture::alpha(SW, SH, alp);
    }
};

Matrix2x2 turn(double degrees)
{
    Matrix2x2 m;
    gfx_make_transform(&m, 0, 0, 1, 1, 1, 1, degrees);
    return m;
}

// Expects every pixel, mask bit and alpha byte of `out` (ow x oh) to come from the
// area's position `from(x, y)` gives. `colour_only` compares the low 24 bits (the
// interpolating scaler carries the alpha plane's value in the pixel's free byte).
void expect_mapped(const Set& out, int32_t ow, int32_t oh,
                   const std::function<std::pair<int32_t, int32_t>(int32_t, int32_t)>& from, bool colour_only = false)
{
    const uint32_t compared = colour_only ? 0x00FFFFFFu : 0xFFFFFFFFu;
    for (int32_t y = 0; y < oh; ++y)
        for (int32_t x = 0; x < ow; ++x) {
            auto [ux, uy] = from(x, y);
            // `from` answers relative to the area, while pix, vis and alp take positions in the
            // whole source, hence the offset of (1, 1).
            const int32_t sx = AX + ux, sy = AY + uy;
            // A fatal assertion leaves only this helper, not the calling test, so the first wrong
            // position ends the comparison and is the only one reported.
            ASSERT_EQ(word_at(out.bitmap, x, y) & compared, pix(sx, sy) & compared) << x << "," << y;
            // An absent mask or alpha plane is skipped, not failed. A test that requires one has
            // to assert its presence itself before calling.
            if (out.mask) {
                ASSERT_EQ(bit_at(out.mask, x, y), vis(sx, sy)) << x << "," << y;
            }
            if (out.alpha) {
                ASSERT_EQ(byte_at(out.alpha, x, y), alp(sx, sy)) << x << "," << y;
            }
        }
}

}  // namespace

// 90 and -270 degrees describe one turn, 270 and -90 the opposite one. Both pairs must give a pure
// rearrangement of pixels, with mask and alpha rearranged the same way.
TEST(ImageTransform, ExactQuarterTurnsSwapTheSidesAndKeepEveryPixel)
{
    struct Case {
        double degrees;
        bool counter_clockwise;
    } cases[] = {{90, true}, {-270, true}, {270, false}, {-90, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.degrees);
        Source src;
        Set out;
        int32_t ow = 0, oh = 0;
        // Interpolation is switched on here (the 1 after the matrix), yet all 32 bits are compared
        // afterwards, so an exact turn must not blend neighbouring pixels.
        ASSERT_EQ(image_transform(src.bitmap, src.mask, src.alpha, nullptr, AX, AY, AW, AH, turn(c.degrees), 1, -1,
                                  nullptr, &out.bitmap, &out.mask, &out.alpha, &out.palette, &ow, &oh),
                  0);
        // The 7 x 5 area becomes 5 x 7, without the extra row and column that transform_bounds
        // would add.
        EXPECT_EQ(ow, AH);
        EXPECT_EQ(oh, AW);
        ASSERT_TRUE(out.bitmap && out.mask && out.alpha);
        expect_mapped(out, ow, oh, [&](int32_t x, int32_t y) {
            // Counter-clockwise, output (0, 0) comes from area position (6, 0), the top right
            // corner; clockwise, it comes from (0, 4), the bottom left corner.
            return c.counter_clockwise ? std::pair{AW - 1 - y, x} : std::pair{y, AH - 1 - x};
        });
    }
}

// An exact turn covers its whole result, so no mask is needed. An angle off by 0.0001 degrees
// takes the general path, whose bounding box has uncovered positions that only a mask can mark as
// transparent.
TEST(ImageTransform, QuarterTurnOfAnImageWithoutMaskMakesNone_NearQuarterMakesOne)
{
    Source src(false, false);
    Set exact, near;
    int32_t ew = 0, eh = 0, nw = 0, nh = 0;
    ASSERT_EQ(image_transform(src.bitmap, nullptr, nullptr, nullptr, AX, AY, AW, AH, turn(90), 0, -1, nullptr,
                              &exact.bitmap, &exact.mask, &exact.alpha, &exact.palette, &ew, &eh),
              0);
    EXPECT_EQ(exact.mask, nullptr);
    ASSERT_EQ(image_transform(src.bitmap, nullptr, nullptr, nullptr, AX, AY, AW, AH, turn(90.0001), 0, -1, nullptr,
                              &near.bitmap, &near.mask, &near.alpha, &near.palette, &nw, &nh),
              0);
    ASSERT_NE(near.mask, nullptr);
    int32_t bw = 0, bh = 0;
    // The general path must size its result by the same rule as transform_bounds, so callers can
    // use that function to predict the size.
    transform_bounds(turn(90.0001), AW, AH, &bw, &bh, nullptr, nullptr, nullptr);
    EXPECT_EQ(nw, bw);
    EXPECT_EQ(nh, bh);
    // The affine path writes source pixels (no interpolation asked) where the mask is
    // set, and leaves corners transparent.
    std::set<uint32_t> source_pixels;
    // Collects the 35 pixel values of the area. The test then accepts any of them at a visible
    // position, without fixing which one the rounding picks, but rejects blended values and pixels
    // from the border outside the area.
    for (int32_t y = 0; y < AH; ++y)
        for (int32_t x = 0; x < AW; ++x) source_pixels.insert(pix(AX + x, AY + y));
    int visible = 0;
    for (int32_t y = 0; y < nh; ++y)
        for (int32_t x = 0; x < nw; ++x)
            if (bit_at(near.mask, x, y)) {
                ++visible;
                EXPECT_TRUE(source_pixels.count(word_at(near.bitmap, x, y))) << x << "," << y;
            }
    // More than 17 of the 35 area pixels must survive, which rules out a nearly empty result; the
    // next check demands at least one transparent position.
    EXPECT_GT(visible, AW * AH / 2);
    EXPECT_LT(visible, nw * nh);
}

// These angles keep the 7 x 5 size and, like quarter turns, must reproduce pixels exactly even
// with interpolation switched on.
TEST(ImageTransform, HalfTurnIsBothFlipsAndFullTurnIsACopy)
{
    for (double degrees : {180.0, -180.0, 360.0}) {
        SCOPED_TRACE(degrees);
        Source src;
        Set out;
        int32_t ow = 0, oh = 0;
        ASSERT_EQ(image_transform(src.bitmap, src.mask, src.alpha, nullptr, AX, AY, AW, AH, turn(degrees), 1, -1,
                                  nullptr, &out.bitmap, &out.mask, &out.alpha, &out.palette, &ow, &oh),
                  0);
        ASSERT_EQ(ow, AW);
        ASSERT_EQ(oh, AH);
        ASSERT_TRUE(out.mask && out.alpha);
        const bool half = degrees != 360.0;
        expect_mapped(out, ow, oh, [&](int32_t x, int32_t y) {
            // A half turn reverses both axes, so output (0, 0) comes from (6, 4); 180 and -180
            // degrees share this mapping.
            return half ? std::pair{AW - 1 - x, AH - 1 - y} : std::pair{x, y};
        });
    }
}

TEST(ImageTransform, PaletteImagesTurnWithoutInterpolation)
{
    // Alternating pens 0 and 200: interpolation would make values in between.
    Bitmap* pal = palette_image(SW, SH, [](int32_t x, int32_t y) { return uint8_t((x + y) % 2 ? 200 : 0); });
    Set out;
    out.palette = nullptr;
    int32_t ow = 0, oh = 0;
    // Asks for interpolation (1) and for fill pen 7. Neither source pen is 7, so every 7 in the
    // result must come from filling.
    ASSERT_EQ(image_transform(nullptr, nullptr, nullptr, pal, AX, AY, AW, AH, turn(33), 1, 7, nullptr, &out.bitmap,
                              &out.mask, &out.alpha, &out.palette, &ow, &oh),
              0);
    ASSERT_NE(out.palette, nullptr);
    EXPECT_EQ(out.bitmap, nullptr);
    // Uncovered corners of a palette image are marked by the fill pen, so no mask is made.
    EXPECT_EQ(out.mask, nullptr);
    std::set<int> seen;
    for (int32_t y = 0; y < oh; ++y)
        for (int32_t x = 0; x < ow; ++x) seen.insert(byte_at(out.palette, x, y));
    // The corners hold the fill pen.
    EXPECT_EQ(seen, (std::set<int>{0, 7, 200}));
    plane_free(pal);
}

// The flip works in place on the planes it is given, so each direction starts from a fresh source.
TEST(ImageFlip, MirrorsAndReversesEveryMember)
{
    for (int32_t direction : {FLIP_HORIZONTAL, FLIP_VERTICAL}) {
        Source src;
        ASSERT_EQ(image_flip(src.bitmap, src.mask, src.alpha, SW, SH, direction), 0);
        for (int32_t y = 0; y < SH; ++y)
            for (int32_t x = 0; x < SW; ++x) {
                // A nonzero direction mirrors columns and zero reverses rows. With a width of 9,
                // column 0 then takes column 8, whose mask bit sits in the second byte of the row,
                // so the bits have to cross a byte boundary.
                const int32_t fx = direction ? SW - 1 - x : x, fy = direction ? y : SH - 1 - y;
                ASSERT_EQ(word_at(src.bitmap, x, y), pix(fx, fy));
                ASSERT_EQ(bit_at(src.mask, x, y), vis(fx, fy));
                ASSERT_EQ(byte_at(src.alpha, x, y), alp(fx, fy));
            }
    }
}

// Each output pixel tells which source position was sampled, and mask and alpha must come from
// that same position. The test therefore holds for any rounding rule, as long as all three planes
// share it.
TEST(ImageScale, MaskAndAlphaStayInStepWithThePixels)
{
    // Covers doubling, shrinking, an unchanged size, a single pixel, and a size that grows in
    // width while it shrinks in height.
    const int32_t sizes[][2] = {{14, 10}, {5, 3}, {7, 5}, {1, 1}, {23, 2}};
    for (auto [nw, nh] : sizes) {
        SCOPED_TRACE(testing::Message() << nw << "x" << nh);
        Source src;
        Set out;
        // Smoothing is off (the 0 after the new size); a blended pixel would no longer decode to
        // one source position.
        ASSERT_EQ(image_scale(src.bitmap, src.mask, src.alpha, nullptr, AX, AY, nullptr, nullptr, AW, AH, nw, nh, 0,
                              nullptr, &out.bitmap, &out.mask, &out.alpha, &out.palette),
                  0);
        ASSERT_TRUE(out.bitmap && out.mask && out.alpha);
        EXPECT_EQ(out.palette, nullptr);
        for (int32_t y = 0; y < nh; ++y)
            for (int32_t x = 0; x < nw; ++x) {
                const uint32_t p = word_at(out.bitmap, x, y);
                // Undoes pix: 0xFF000302 gives sx = 3 and sy = 2.
                const int32_t sx = int32_t(p >> 8 & 0xFF), sy = int32_t(p & 0xFF);
                // Only columns 1 to 7 and rows 1 to 5 belong to the area. The one-pixel border
                // around it exists in the source, so a scaler that steps outside reads a valid but
                // wrong position, which is caught here.
                ASSERT_TRUE(sx >= AX && sx < AX + AW && sy >= AY && sy < AY + AH) << std::hex << p;
                ASSERT_EQ(bit_at(out.mask, x, y), vis(sx, sy)) << x << "," << y;
                ASSERT_EQ(byte_at(out.alpha, x, y), alp(sx, sy)) << x << "," << y;
            }
        EXPECT_EQ(word_at(out.bitmap, 0, 0), pix(AX, AY));
    }
}

// Palette values are indices, so an average of two pens would be an unrelated colour. The size of
// 31 x 17 is no multiple of 9 x 7, and smoothing would have to mix the alternating pens 0 and 200.
TEST(ImageScale, PaletteImagesIgnoreTheSmoothSwitch)
{
    Bitmap* pal = palette_image(SW, SH, [](int32_t x, int32_t y) { return uint8_t((x + y) % 2 ? 200 : 0); });
    Set out;
    ASSERT_EQ(image_scale(nullptr, nullptr, nullptr, pal, 0, 0, nullptr, nullptr, SW, SH, 31, 17, 1, nullptr,
                          &out.bitmap, &out.mask, &out.alpha, &out.palette),
              0);
    ASSERT_NE(out.palette, nullptr);
    for (int32_t y = 0; y < 17; ++y)
        for (int32_t x = 0; x < 31; ++x) {
            const uint8_t v = byte_at(out.palette, x, y);
            ASSERT_TRUE(v == 0 || v == 200) << x << "," << y << ": " << int(v);
        }
    plane_free(pal);
}

TEST(ImageTrimBounds, FindsTheVisibleBox)
{
    struct Case {
        const char* name;
        bool use_mask;
        int32_t pen;
        std::function<bool(int32_t, int32_t)> visible;  // where the plane is visible
        // The return value: 1 when something visible was found, 0 when nothing was.
        int expect;
        GfxRect box;
    } cases[] = {
        {"empty mask", true, -1, [](int32_t, int32_t) { return false; }, 0, {}},
        {"one mask bit", true, -1, [](int32_t x, int32_t y) { return x == 8 && y == 3; }, 1, {8, 3, 1, 1}},
        {"mask corners",
         true,
         -1,
         [](int32_t x, int32_t y) { return (x == 1 && y == 5) || (x == 10 && y == 2); },
         1,
         {1, 2, 10, 4}},
        {"palette, pen 4", false, 4, [](int32_t x, int32_t y) { return x >= 2 && x <= 3 && y == 6; }, 1, {2, 6, 2, 1}},
        {"palette, pen -1 counts as 0",
         false,
         -1,
         [](int32_t x, int32_t y) { return x == 0 && y == 0; },
         1,
         {0, 0, 1, 1}},
        {"palette all pen", false, 9, [](int32_t, int32_t) { return false; }, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A width of 11 puts columns 8 to 10 into a second mask byte, which the single bit at (8,
        // 3) and the corner at (10, 2) reach.
        const int32_t w = 11, h = 8;
        const uint8_t pen = uint8_t(c.pen == -1 ? 0 : c.pen);
        // In a palette image whatever differs from the pen is visible: for pen 4 the visible
        // positions hold 5 and the rest hold 4. The box spans them inclusively, so mask bits at
        // (1, 5) and (10, 2) give x = 1, y = 2, width 10 and height 4.
        Bitmap* plane = c.use_mask ? mask(nullptr, w, h, c.visible) : palette_image(w, h, [&](int32_t x, int32_t y) {
            return c.visible(x, y) ? uint8_t(pen + 1) : pen;
        });
        // The value -5 cannot be a real result, so it shows whether the call wrote to its outputs.
        GfxRect box{-5, -5, -5, -5};
        EXPECT_EQ(image_trim_bounds(c.use_mask ? plane : nullptr, c.use_mask ? nullptr : plane, w, h, c.pen, &box.x,
                                    &box.y, &box.width, &box.height),
                  c.expect);
        // When nothing is visible the four outputs must keep what the caller stored in them.
        const GfxRect want = c.expect ? c.box : GfxRect{-5, -5, -5, -5};
        EXPECT_EQ(box.x, want.x);
        EXPECT_EQ(box.y, want.y);
        EXPECT_EQ(box.width, want.width);
        EXPECT_EQ(box.height, want.height);
        plane_free(plane);
    }
    GfxRect whole{};
    // With neither a mask nor a palette image everything counts as visible, and the box is the
    // full 6 x 4.
    EXPECT_EQ(image_trim_bounds(nullptr, nullptr, 6, 4, -1, &whole.x, &whole.y, &whole.width, &whole.height), 1);
    EXPECT_EQ(whole.width, 6);
    EXPECT_EQ(whole.height, 4);
}

TEST(TransformBounds, ExtentPlusOneAndTheMinimum)
{
    int32_t w = 0, h = 0;
    double mx = -1, my = -1, corners[8];
    Matrix2x2 id;
    gfx_identity_matrix(&id);
    transform_bounds(id, 10, 10, &w, &h, &mx, &my, corners);
    EXPECT_EQ(w, 11);
    EXPECT_EQ(h, 11);
    EXPECT_EQ(mx, 0);
    EXPECT_EQ(my, 0);
    // The corners are stored as x, y pairs, so indices 4 and 5 are the third one, opposite the
    // origin.
    EXPECT_EQ(corners[4], 10);
    EXPECT_EQ(corners[5], 10);
    // A mirror moves the minimum to -width.
    transform_bounds(Matrix2x2{-1, 0, 0, 2}, 10, 4, &w, &h, &mx, &my, nullptr);
    // The size comes from the extent, not from the sign: x runs from -10 to 0, giving 10 + 1 = 11,
    // and y runs from 0 to 8, giving 8 + 1 = 9.
    EXPECT_EQ(w, 11);
    EXPECT_EQ(h, 9);
    EXPECT_EQ(mx, -10);
}

// Columns 0, 3, 6 and 9 carry the key colour under alpha values from 0 at (0, 0) to 182 at (9, 2).
// All of them must be cleared by a key whose own alpha is 0, so only the low 24 bits may decide.
TEST(MaskFromColor, ClearsTheKeyWhateverItsAlpha)
{
    Bitmap* b = rgb(10, 3, [](int32_t x, int32_t y) {
        return x % 3 == 0 ? (uint32_t(x * 20 + y) << 24 | 0xFF00FF) : 0xFF00FE00u + uint32_t(x);
    });
    Bitmap* m = mask_from_color(b, 10, 3, 0x00FF00FF);
    ASSERT_NE(m, nullptr);
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 10; ++x) EXPECT_EQ(bit_at(m, x, y), x % 3 != 0) << x << "," << y;
    plane_free(m);
    bitmap_free(b);
}

TEST(ImageCopyRegion, CopiesEveryMemberAndThePalette)
{
    Source src;
    uint32_t palette[256];
    for (int i = 0; i < 256; ++i) palette[i] = uint32_t(i * 0x010203);
    Set out;
    uint32_t* pal = nullptr;
    ASSERT_EQ(image_copy_region(src.bitmap, src.mask, src.alpha, nullptr, palette, AX, AY, AW, AH, 0, 0, nullptr,
                                nullptr, &out.bitmap, &out.mask, &out.alpha, &out.palette, &pal),
              0);
    ASSERT_NE(pal, nullptr);
    EXPECT_EQ(pal[255], palette[255]);
    // The returned palette is a separate allocation that belongs to the caller; Set releases only
    // the planes.
    sys_free(pal);
    expect_mapped(out, AW, AH, [](int32_t x, int32_t y) { return std::pair{x, y}; });
    // Width and height 0 take the whole first member.
    Set whole;
    // There is no bitmap here, so the mask is the first member and supplies the size of 9 x 7. The
    // last argument shows that the palette output may be null when no palette is passed.
    ASSERT_EQ(image_copy_region(nullptr, src.mask, src.alpha, nullptr, nullptr, 0, 0, 0, 0, 0, 0, nullptr, nullptr,
                                &whole.bitmap, &whole.mask, &whole.alpha, &whole.palette, nullptr),
              0);
    EXPECT_EQ(whole.bitmap, nullptr);
    ASSERT_NE(whole.mask, nullptr);
    EXPECT_EQ(whole.mask->width, SW);
    // Position (8, 6) is the last one of the source, and its bit is set because (24 + 6) % 4 is 2.
    EXPECT_EQ(bit_at(whole.mask, 8, 6), vis(8, 6));
}

TEST(ImageOps, AreasOutsideTheSourceAndOversizedResultsAreRefused)
{
    Source src;
    Set out;
    int32_t ow = 0, oh = 0;
    uint32_t* argb = nullptr;
    int has_alpha = 0;
    // Each call is wrapped in a function so that it runs inside the loop, under its own trace
    // name, and all of them share the same output variables.
    struct Case {
        const char* name;
        std::function<int()> call;
        int expect;
    } cases[] = {
        {"scale past the right edge",
         [&] {
             // Columns 3 to 9 are requested, but 3 + 7 = 10 exceeds the width of 9.
             return image_scale(src.bitmap, src.mask, src.alpha, nullptr, 3, 0, nullptr, nullptr, AW, AH, 20, 20, 0,
                                nullptr, &out.bitmap, &out.mask, &out.alpha, &out.palette);
         },
         ERR_BADDIMENSIONS},
        {"scale from a negative origin",
         [&] {
             return image_scale(src.bitmap, nullptr, nullptr, nullptr, 0, -1, nullptr, nullptr, 4, 4, 20, 20, 0,
                                nullptr, &out.bitmap, &out.mask, &out.alpha, &out.palette);
         },
         ERR_BADDIMENSIONS},
        {"scale to a side whose table would overflow",
         [&] {
             return image_scale(src.bitmap, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr, 4, 4, INT32_MAX, 2, 0,
                                nullptr, &out.bitmap, &out.mask, &out.alpha, &out.palette);
         },
         ERR_MEM},
        {"scale to a picture too large for memory",
         [&] {
             // Each side alone is acceptable, but 2^20 x 2^20 is 2^40 pixels, so the failure is
             // that of the bitmap and not of the tables.
             return image_scale(src.bitmap, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr, 4, 4, 1 << 20, 1 << 20,
                                0, nullptr, &out.bitmap, &out.mask, &out.alpha, &out.palette);
         },
         ERR_BITMAP},
        {"copy past the bottom of the mask",
         [&] {
             // Rows 3 to 7 are requested, and 3 + 5 = 8 exceeds the height of 7.
             return image_copy_region(src.bitmap, src.mask, nullptr, nullptr, nullptr, 0, 3, SW, 5, 0, 0, nullptr,
                                      nullptr, &out.bitmap, &out.mask, &out.alpha, &out.palette, nullptr);
         },
         ERR_BADDIMENSIONS},
        {"transform past the edge",
         [&] {
             return image_transform(src.bitmap, src.mask, nullptr, nullptr, 5, 5, 5, 5, turn(90), 0, -1, nullptr,
                                    &out.bitmap, &out.mask, &out.alpha, &out.palette, &ow, &oh);
         },
         ERR_BADDIMENSIONS},
        {"transform to a bounding box too large for memory",
         [&] {
             // A scale of one million stretches the 4 x 4 area to about four million pixels a
             // side.
             return image_transform(src.bitmap, nullptr, nullptr, nullptr, 0, 0, 4, 4, Matrix2x2{1e6, 0, 0, 1e6}, 0, -1,
                                    nullptr, &out.bitmap, &out.mask, &out.alpha, &out.palette, &ow, &oh);
         },
         ERR_BITMAP},
        {"read-back past the edge", [&] { return image_to_argb(src.bitmap, 1, 0, SW, 1, &has_alpha, &argb); },
         ERR_BADDIMENSIONS},
        {"flip larger than the alpha plane",
         [&] { return image_flip(nullptr, nullptr, src.alpha, SW + 1, SH, FLIP_HORIZONTAL); }, ERR_BADDIMENSIONS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(), c.expect);
        // Checked after every call, because the outputs are shared: a refused operation must leave
        // them null, or the next case would start with a leftover.
        EXPECT_EQ(out.bitmap, nullptr);
        EXPECT_EQ(out.mask, nullptr);
        EXPECT_EQ(argb, nullptr);
    }
    // The address of argb merely serves as a readable 1 x 1 source of four bytes; a result of 2^40
    // pixels must come back as null.
    EXPECT_EQ(raw_image_scale(&argb, 0, 0, 1, 1, nullptr, 0, 0, 1 << 20, 1 << 20, 1, 0, PIXFMT_ARGB32, 0), nullptr);
    // The source is untouched by the refused flip.
    EXPECT_EQ(byte_at(src.alpha, 0, 0), alp(0, 0));
}

TEST(RawImageScale, ScalesEachPixelSize)
{
    // Two columns of different values per format; doubling the width repeats each.
    struct Case {
        PixelFormat format;
        int32_t bytes;
    } cases[] = {{PIXFMT_ARGB32, 4}, {PIXFMT_RGB24, 3}, {PIXFMT_RGB16, 2}, {PIXFMT_PLANE8, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        std::vector<uint8_t> src(size_t(2 * 2 * c.bytes));
        // Gives every byte of a source its own value, so swapped or shifted bytes are noticed. In
        // the four-byte format the last one is 15 * 17 + 1 = 256, which wraps to 0 and is still
        // unique.
        for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t(i * 17 + 1);
        auto* out =
            static_cast<uint8_t*>(raw_image_scale(src.data(), 0, 0, 2, 2, nullptr, 0, 0, 4, 2, 2, 0, c.format, 0));
        ASSERT_NE(out, nullptr);
        // Both buffers are tightly packed, with rows of 4 and 2 pixels. Output columns 0 and 1
        // repeat source column 0, and columns 2 and 3 repeat column 1, compared byte by byte.
        for (int32_t y = 0; y < 2; ++y)
            for (int32_t x = 0; x < 4; ++x)
                for (int32_t b = 0; b < c.bytes; ++b)
                    ASSERT_EQ(out[(y * 4 + x) * c.bytes + b], src[(y * 2 + x / 2) * c.bytes + b]) << x << "," << y;
        sys_free(out);
    }
}

// Read-back of each 32-bit layout as ARGB, through an adapter that owns the bitmaps.
TEST(ImageToArgb, ConvertsEachAdapterFormat)
{
    struct Case {
        PixelFormat format;
        uint32_t stored;  // 0x11223344 as ARGB in that layout
    } cases[] = {{PIXFMT_ARGB32, 0x11223344},
                 {PIXFMT_BGRA32, 0x44332211},
                 {PIXFMT_RGBA32, 0x22334411},
                 {PIXFMT_ABGR32, 0x11443322}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        // Must exist before the bitmap is created, so that the bitmap belongs to this adapter and
        // has its format.
        FakeAdapter adapter(ADAPTER_OWNS_BITMAPS, 0, c.format);
        // The fixture stores the word as it is, without conversion, so the bitmap really holds the
        // adapter's layout and the read-back has to reorder the bytes.
        Bitmap* b = rgb(3, 2, [&](int32_t, int32_t) { return c.stored; });
        ASSERT_NE(b, nullptr);
        uint32_t* argb = nullptr;
        int has_alpha = -1;
        // Reads the last two pixels of the second row, so the offset in both directions and the
        // right edge are covered.
        ASSERT_EQ(image_to_argb(b, 1, 1, 2, 1, &has_alpha, &argb), 0);
        EXPECT_EQ(argb[0], 0x11223344u);
        EXPECT_EQ(argb[1], 0x11223344u);
        sys_free(argb);
        bitmap_free(b);
        EXPECT_EQ(adapter.open_locks(), 0);
    }
}

// The same operations on the adapter's own bitmaps: every lock is released, and a
// failing lock is reported with nothing left behind.
TEST(ImageOpsOnAdapter, TurnScaleAndLockFailure)
{
    FakeAdapter adapter(ADAPTER_OWNS_BITMAPS);
    {
        Source src;
        Set turned, scaled;
        int32_t ow = 0, oh = 0;
        ASSERT_EQ(image_transform(src.bitmap, src.mask, src.alpha, nullptr, AX, AY, AW, AH, turn(270), 0, -1, nullptr,
                                  &turned.bitmap, &turned.mask, &turned.alpha, &turned.palette, &ow, &oh),
                  0);
        expect_mapped(turned, ow, oh, [](int32_t x, int32_t y) { return std::pair{y, AH - 1 - x}; });
        // Scaling to the same size with smoothing on runs the interpolating scaler while each
        // pixel still lands on itself, so the colours can be compared exactly.
        ASSERT_EQ(image_scale(src.bitmap, src.mask, src.alpha, nullptr, AX, AY, nullptr, nullptr, AW, AH, AW, AH, 1,
                              nullptr, &scaled.bitmap, &scaled.mask, &scaled.alpha, &scaled.palette),
                  0);
        expect_mapped(
            scaled, AW, AH,
            [](int32_t x, int32_t y) {
                return std::pair{x, y};
            },
            true);
        EXPECT_EQ(adapter.open_locks(), 0);

        // The source and both results are still alive here, so the failed call is judged by an
        // unchanged count, not by zero.
        const int before = adapter.live_bitmaps();
        adapter.fail_lock = true;
        Set failed;
        EXPECT_EQ(image_transform(src.bitmap, src.mask, src.alpha, nullptr, AX, AY, AW, AH, turn(45), 0, -1, nullptr,
                                  &failed.bitmap, &failed.mask, &failed.alpha, &failed.palette, &ow, &oh),
                  ERR_LOCKBMAP);
        EXPECT_EQ(failed.bitmap, nullptr);
        EXPECT_EQ(adapter.live_bitmaps(), before);
        adapter.fail_lock = false;
    }
    // The sets of the inner block have been destroyed by now, so once the operations have released
    // their own state the adapter must hold no bitmap.
    image_ops_free();
    EXPECT_EQ(adapter.live_bitmaps(), 0);
}
