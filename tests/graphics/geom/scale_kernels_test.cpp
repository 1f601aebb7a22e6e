// Scaling, quarter turns and the affine transform: fixed small cases whose results are
// known by hand, round trips, and every vector path against the scalar form on random
// odd sizes.
#include "graphics/scale_kernels.h"

#include <gtest/gtest.h>

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <memory>

#include <tuple>

#include "geom_fixture.h"

namespace {

// The sizes and strides that every job takes from its two images.
template <class Job>
void set_geometry(Job& j, const TestImage& src, const TestImage& dst)
{
    // Works for the scale, rotate and affine jobs because they share these field names. The
    // strides of all planes are copied even when a test leaves a plane out, so switching a plane
    // on later takes only its pointers. Pixel strides count pixels, mask strides count bytes.
    j.src_width = src.width;
    j.src_height = src.height;
    j.dst_width = dst.width;
    j.dst_height = dst.height;
    j.src_stride = src.stride;
    j.dst_stride = dst.stride;
    j.src_mask_stride = src.mask_stride;
    j.dst_mask_stride = dst.mask_stride;
    j.src_alpha_stride = src.alpha_stride;
    j.dst_alpha_stride = dst.alpha_stride;
}

// Builds a nearest-neighbour job with pixels only; tests add planes, offsets and interpolation
// afterwards. The job stores raw pointers into both images and both tables, so these must outlive
// it and must not be resized while it is in use.
ScaleJob scale_job(TestImage& src, TestImage& dst, std::vector<int32_t>& xt, std::vector<int32_t>& yt)
{
    // Both tables get one entry more than the destination has columns or rows. Starting from -1
    // means that the positions some tests read back after the call cannot be leftovers.
    xt.assign(dst.width + 1, -1);
    yt.assign(dst.height + 1, -1);
    ScaleJob j{};
    j.src = src.pixels.data();
    j.dst = dst.pixels.data();
    set_geometry(j, src, dst);
    j.format = PIXFMT_ARGB32;
    j.bytes_per_pixel = 4;
    j.x_table = xt.data();
    j.y_table = yt.data();
    return j;
}

// Unlike the scaling helper this attaches mask and alpha from the start. The destination must
// already have width and height swapped. The bit offset applies to the source mask only; the
// turned mask starts at bit 0.
RotateJob rotate_job(TestImage& src, TestImage& dst, int32_t direction, int32_t bit_offset = 0)
{
    RotateJob j{};
    j.src = src.pixels.data();
    j.dst = dst.pixels.data();
    j.src_mask = src.mask.data();
    j.dst_mask = dst.mask.data();
    j.src_alpha = src.alpha.data();
    j.dst_alpha = dst.alpha.data();
    j.mask_bit_offset = bit_offset;
    set_geometry(j, src, dst);
    j.bytes_per_pixel = 4;
    j.direction = direction;
    return j;
}

// ---- Scaling ----------------------------------------------------------------------

TEST(ScaleNearest, DoublingTwoPixelsRepeatsEachColumnTwice)
{
    // The step is 2 / 4 = 0.5 source pixels per column, so columns 0 and 1 read pixel 0, and
    // columns 2 and 3 read pixel 1.
    TestImage src(2, 1), dst(4, 1);
    src.px(0, 0) = 0x00112233;
    src.px(1, 0) = 0x00445566;
    src.a(0, 0) = 10;
    src.a(1, 0) = 20;
    src.set_bit(1, 0, 1);
    std::vector<int32_t> xt, yt;
    ScaleJob j = scale_job(src, dst, xt, yt);
    j.src_mask = src.mask.data();
    j.dst_mask = dst.mask.data();
    j.src_alpha = src.alpha.data();
    j.dst_alpha = dst.alpha.data();
    // SSE2 is part of every x86-64 CPU, so this path runs without asking what the machine
    // supports; AVX2 would need that check.
    for (GeomPath p : {GeomPath::Scalar, GeomPath::Sse2}) {
        // Clearing the mask first means the bits seen in the second pass were set by that pass.
        std::fill(dst.mask.begin(), dst.mask.end(), 0);
        px_scale_interpolated(j, p);
        const uint32_t want[4] = {0x00112233, 0x00112233, 0x00445566, 0x00445566};
        for (int k = 0; k < 4; k++) {
            EXPECT_EQ(dst.px(k, 0), want[k]) << path_name(p) << " column " << k;
            EXPECT_EQ(dst.a(k, 0), k < 2 ? 10 : 20);
            EXPECT_EQ(dst.bit(k, 0), k < 2 ? 0 : 1);
        }
    }
}

// A ratio of 1/4 is exact in single precision; 1/3 is not, and its truncated 16.16 step
// makes every third column read one source column early (5 -> 15: column 3 reads 0).
TEST(ScaleNearest, IntegerUpscaleMakesBlocksAndPlanesFollowWithoutPixels)
{
    std::mt19937 rng(7);
    // The third argument leaves room for the 3 bits that the job later skips in front of each
    // source mask row.
    TestImage src(5, 4, 3), dst(20, 16);
    src.randomize(rng);
    std::vector<int32_t> xt, yt;
    ScaleJob j = scale_job(src, dst, xt, yt);
    j.src_alpha = src.alpha.data();
    j.dst_alpha = dst.alpha.data();
    j.src_mask = src.mask.data();
    j.dst_mask = dst.mask.data();
    j.mask_bit_offset = 3;
    px_scale_interpolated(j);
    TestImage thirds(15, 1);
    std::vector<int32_t> xt3, yt3;
    ScaleJob t = scale_job(src, thirds, xt3, yt3);
    t.dst_height = 1;
    px_scale_interpolated(t);
    // The step 65536 / 3 is truncated to 21845. Column 3 sits at 3 * 21845 = 65535, one short of
    // 65536, and still reads source column 0; column 4 sits at 87380 and reads column 1.
    EXPECT_EQ(thirds.px(3, 0), src.px(0, 0));
    EXPECT_EQ(thirds.px(4, 0), src.px(1, 0));
    for (int y = 0; y < 16; y++) {
        for (int x = 0; x < 20; x++) {
            ASSERT_EQ(dst.px(x, y), src.px(x / 4, y / 4)) << x << "," << y;
            ASSERT_EQ(dst.a(x, y), src.a(x / 4, y / 4));
            // Only the source side needs the offset of 3; the scaled mask starts at bit 0 of its
            // rows.
            ASSERT_EQ(dst.bit(x, y), src.bit(3 + x / 4, y / 4));
        }
    }
    // Without source pixels only the planes are scaled and the pixels stay untouched.
    TestImage planes(20, 16);
    // The copy keeps the geometry, the tables and the source planes of the first job, so the
    // planes must come out the same as when pixels were scaled along with them.
    ScaleJob p = j;
    p.src = nullptr;
    p.dst = planes.pixels.data();
    p.dst_alpha = planes.alpha.data();
    p.dst_mask = planes.mask.data();
    px_scale_interpolated(p);
    // Whole buffers are compared, so the spare bytes at the end of each row have to match too.
    EXPECT_EQ(planes.alpha, dst.alpha);
    EXPECT_EQ(planes.mask, dst.mask);
    EXPECT_EQ(planes.px(0, 0), 0xDEADBEEFu);
}

TEST(ScaleBilinear, TwoToFourSamplesAtThirds)
{
    // Interpolation spreads the columns between the centres of the end pixels, a step of (2 - 1) /
    // (4 - 1) = 1/3, where the nearest form steps by 2 / 4.
    TestImage src(2, 1), dst(4, 1);
    src.px(0, 0) = 0x00000000;
    src.px(1, 0) = 0xFFFFFFFF;
    std::vector<int32_t> xt, yt;
    ScaleJob j = scale_job(src, dst, xt, yt);
    j.interpolate = 1;
    for (GeomPath p : {GeomPath::Scalar, GeomPath::Sse2}) {
        px_scale_interpolated(j, p);
        EXPECT_EQ(xt[0], 0);
        EXPECT_EQ(xt[1], 21845);
        EXPECT_EQ(xt[2], 43690);
        // The truncated step leaves the last column at 3 * 21845 = 65535 instead of 65536. That is
        // why it ends at 255 * 65535 >> 16 = 254, or 0xFE, and does not reach 0xFF.
        EXPECT_EQ(xt[3], 65535);
        // 255 * f >> 16 for each fraction, in all four bytes.
        const uint32_t want[4] = {0x00000000, 0x54545454, 0xA9A9A9A9, 0xFEFEFEFE};
        for (int k = 0; k < 4; k++) EXPECT_EQ(dst.px(k, 0), want[k]) << path_name(p) << " column " << k;
    }
}

// At equal sizes the step is exactly one pixel and every fraction is 0, so blending must give back
// each source value unchanged.
TEST(ScaleBilinear, SameSizeReproducesPixelsAndAlphaInEveryFormat)
{
    std::mt19937 rng(11);
    for (int32_t format : {10, 11, 12, 13}) {
        TestImage src(9, 7), dst(9, 7);
        src.randomize(rng);
        std::vector<int32_t> xt, yt;
        ScaleJob j = scale_job(src, dst, xt, yt);
        j.interpolate = 1;
        j.format = format;
        j.src_alpha = src.alpha.data();
        j.dst_alpha = dst.alpha.data();
        px_scale_interpolated(j);
        // Formats 11 and 12 have their spare byte at the bottom of the word, 10 and 13 at the top.
        // The scaled alpha is written into it: with alpha 0x40, the pixel 0xAA112233 becomes
        // 0x40112233 in format 10 and 0xAA112240 in format 11.
        uint32_t free_mask = (format == 11 || format == 12) ? 0xFFu : 0xFF000000u;
        int free_shift = (format == 11 || format == 12) ? 0 : 24;
        for (int y = 0; y < 7; y++) {
            for (int x = 0; x < 9; x++) {
                ASSERT_EQ(dst.a(x, y), src.a(x, y));
                uint32_t want = (src.px(x, y) & ~free_mask) | (uint32_t{src.a(x, y)} << free_shift);
                ASSERT_EQ(dst.px(x, y), want) << "format " << format << " at " << x << "," << y;
            }
        }
    }
}

TEST(ScaleBilinear, MaskIsNearestAndOtherFormatsLeavePixels)
{
    std::mt19937 rng(3);
    TestImage src(6, 5, 5), dst(11, 9);
    src.randomize(rng);
    std::fill(dst.mask.begin(), dst.mask.end(), 0xFF);  // bits are cleared as well as set
    std::vector<int32_t> xt, yt;
    ScaleJob j = scale_job(src, dst, xt, yt);
    j.interpolate = 1;
    j.format = 4;  // a 16-bit format code: pixels are not written
    j.src_mask = src.mask.data();
    j.dst_mask = dst.mask.data();
    j.mask_bit_offset = 5;
    px_scale_interpolated(j);
    for (int y = 0; y < 9; y++) {
        for (int x = 0; x < 11; x++) {
            // The table entries are 16.16 positions, and the shift drops the fraction: the mask
            // takes the pixel at or before the position and is never blended. The tables are
            // filled even though the format keeps the pixels from being written.
            ASSERT_EQ(dst.bit(x, y), src.bit(5 + (xt[x] >> 16), yt[y] >> 16));
            ASSERT_EQ(dst.px(x, y), 0xDEADBEEFu);
        }
    }
}

// (src w, h, dst w, h, interpolate, which planes: 0 none, 1 alpha, 2 mask, 3 both)
using ScaleCase = std::tuple<int, int, int, int, int, int>;

// The scalar result is the reference and each vector path must equal it bit for bit, rounding
// included.
TEST(ScaleVectorPaths, MatchScalarOnOddSizes)
{
    // Every destination width is odd, so a row cannot end on a whole group of 4 or 8 pixels and
    // the leftover columns are tested as well. The sizes include a single source pixel, a single
    // destination pixel, an unchanged size and one very wide row.
    const ScaleCase cases[] = {
        {1, 1, 7, 5, 0, 3},     {13, 7, 37, 21, 0, 3}, {37, 21, 13, 7, 0, 1},  {640, 3, 1921, 5, 0, 2},
        {1, 1, 7, 5, 1, 0},     {13, 7, 37, 21, 1, 1}, {37, 21, 13, 7, 1, 2},  {2, 3, 1, 1, 1, 3},
        {101, 9, 33, 17, 1, 3}, {5, 9, 63, 2, 1, 0},   {33, 17, 33, 17, 1, 1}, {3, 200, 9, 61, 0, 0},
    };
    std::mt19937 rng(42);
    for (const auto& [sw, sh, dw, dh, interp, planes] : cases) {
        // One format with the spare byte at the top of the word and one with it at the bottom,
        // since alpha lands in a different place in each.
        for (int32_t format : {10, 12}) {
            TestImage src(sw, sh, 6);
            src.randomize(rng);
            TestImage want(dw, dh);
            std::vector<int32_t> xt, yt;
            ScaleJob j = scale_job(src, want, xt, yt);
            j.interpolate = interp;
            j.format = format;
            j.mask_bit_offset = 6;
            // The plane code is a pair of bits, 1 for alpha and 2 for mask, so 3 passes both
            // tests.
            if (planes & 1) j.src_alpha = src.alpha.data(), j.dst_alpha = want.alpha.data();
            if (planes & 2) j.src_mask = src.mask.data(), j.dst_mask = want.mask.data();
            px_scale_interpolated(j, GeomPath::Scalar);
            for (GeomPath p : vector_paths()) {
                TestImage got(dw, dh);
                // Only the destination pointers change. The strides still fit because both results
                // have the same size, and the position tables are shared and filled again by each
                // call.
                ScaleJob g = j;
                g.dst = got.pixels.data();
                if (planes & 1) g.dst_alpha = got.alpha.data();
                if (planes & 2) g.dst_mask = got.mask.data();
                px_scale_interpolated(g, p);
                // The comparison includes the 3 spare pixels after each row, so a vector store
                // that runs past the row's end shows up as a difference.
                ASSERT_EQ(got.pixels, want.pixels)
                    << path_name(p) << " " << sw << "x" << sh << "->" << dw << "x" << dh << " interp " << interp;
                ASSERT_EQ(got.alpha, want.alpha);
                ASSERT_EQ(got.mask, want.mask);
            }
        }
    }
}

// ---- Quarter turns ----------------------------------------------------------------

TEST(Rotate90, BothDirectionsPlaceCornersAsTurned)
{
    // a b c        ccw: c f     cw: d a
    // d e f             b e         e b
    //                   a d         f c
    TestImage src(3, 2);
    // Letters serve as pixel values so that the expected pictures can be written as strings.
    const uint32_t v[2][3] = {{'a', 'b', 'c'}, {'d', 'e', 'f'}};
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 3; x++) src.px(x, y) = v[y][x];
    // The rows of the turned pictures above, joined from top to bottom: cf, be, ad for
    // counter-clockwise. With two columns, letter k belongs at column k % 2 and row k / 2.
    const char* want_ccw = "cfbead";
    const char* want_cw = "daebfc";
    for (GeomPath p : {GeomPath::Scalar, GeomPath::Sse2, geom_best_path()}) {
        for (int dir : {ROTATE_CCW, ROTATE_CW}) {
            TestImage dst(2, 3);
            RotateJob j = rotate_job(src, dst, dir);
            px_rotate90(j, p);
            const char* want = dir == ROTATE_CCW ? want_ccw : want_cw;
            for (int k = 0; k < 6; k++) EXPECT_EQ(dst.px(k % 2, k / 2), uint32_t(want[k])) << path_name(p) << k;
        }
    }
}

// The turns must undo each other for pixels, alpha and mask. The first turn reads the mask at its
// offset and writes it from bit 0, so the second one gets offset 0.
TEST(Rotate90, ClockwiseThenCounterClockwiseRestoresImageMaskAtOffsetAndAlpha)
{
    std::mt19937 rng(5);
    // Apart from the single pixel, the sizes mix sides that are multiples of 8 with sides that are
    // not, and each comes with its own mask offset.
    for (auto [w, h, off] : {std::tuple{1, 1, 0}, {37, 19, 5}, {64, 33, 7}, {9, 70, 3}}) {
        TestImage src(w, h, off);
        src.randomize(rng);
        TestImage turned(h, w), back(w, h);
        px_rotate90(rotate_job(src, turned, ROTATE_CW, off));
        px_rotate90(rotate_job(turned, back, ROTATE_CCW, 0));
        for (int y = 0; y < h; y++) {
            for (int x = 0; x < w; x++) {
                ASSERT_EQ(back.px(x, y), src.px(x, y)) << w << "x" << h;
                ASSERT_EQ(back.a(x, y), src.a(x, y));
                ASSERT_EQ(back.bit(x, y), src.bit(off + x, y)) << "mask at " << x << "," << y;
            }
        }
    }
}

// A plain transpose in place of a turn would pass the round trip above, as doing it twice restores
// the image. It fails here, because two equal turns must move pixel (0, 0) to (22, 10).
TEST(Rotate90, TwoQuarterTurnsEitherWayFlipBothAxes)
{
    std::mt19937 rng(8);
    TestImage src(23, 11);
    src.randomize(rng);
    for (int dir : {ROTATE_CW, ROTATE_CCW}) {
        TestImage mid(11, 23), half(23, 11);
        px_rotate90(rotate_job(src, mid, dir));
        px_rotate90(rotate_job(mid, half, dir));
        for (int y = 0; y < 11; y++) {
            for (int x = 0; x < 23; x++) {
                ASSERT_EQ(half.px(x, y), src.px(22 - x, 10 - y));
                ASSERT_EQ(half.a(x, y), src.a(22 - x, 10 - y));
                ASSERT_EQ(half.bit(x, y), src.bit(22 - x, 10 - y));
            }
        }
    }
}

TEST(RotateVectorPaths, MatchScalarOnOddSizes)
{
    std::mt19937 rng(9);
    // The sizes run from sides shorter than a group of 4 through exact 4 x 4 and 8 x 8 blocks to
    // larger images with leftover rows and columns on both axes.
    for (auto [w, h] : {std::pair{1, 9}, {3, 3}, {4, 4}, {8, 8}, {31, 45}, {97, 33}, {130, 67}}) {
        for (int dir : {ROTATE_CW, ROTATE_CCW}) {
            TestImage src(w, h, 3);
            src.randomize(rng);
            TestImage want(h, w);
            px_rotate90(rotate_job(src, want, dir, 3), GeomPath::Scalar);
            for (GeomPath p : vector_paths()) {
                TestImage got(h, w);
                // The turn and the mask offset are the same as for the reference, so a difference
                // can only come from the chosen path.
                px_rotate90(rotate_job(src, got, dir, 3), p);
                ASSERT_EQ(got.pixels, want.pixels) << path_name(p) << " " << w << "x" << h << " dir " << dir;
                ASSERT_EQ(got.mask, want.mask);
                ASSERT_EQ(got.alpha, want.alpha);
            }
        }
    }
}

// Destinations of 2 MB and more with aligned rows take the non-temporal stores.
TEST(RotateVectorPaths, MatchScalarOnLargeAlignedDestinations)
{
    // The turned image has 523 rows of 1032 words: 4128 bytes a row and 2158944 in all, just above
    // 2 MB (2097152). As 4128 is a multiple of 32, every row stays 32-byte aligned when the buffer
    // is. A smaller size or another stride could silently miss the case this test is for.
    const int32_t w = 523, h = 1029, dst_stride = 1032;
    auto buffer = [](size_t words) {
        // aligned_alloc wants a size that is a multiple of the alignment, hence the rounding up to
        // 64. Its memory must go back through free, so the default deleter would be wrong.
        return std::unique_ptr<uint32_t, decltype(&free)>(
            static_cast<uint32_t*>(aligned_alloc(64, (words * 4 + 63) / 64 * 64)), &free);
    };
    const size_t dst_words = static_cast<size_t>(dst_stride) * w;
    auto src = buffer(static_cast<size_t>(w) * h), want = buffer(dst_words), got = buffer(dst_words);
    std::mt19937 rng(13);
    for (size_t k = 0; k < static_cast<size_t>(w) * h; k++) src.get()[k] = rng();
    for (int dir : {ROTATE_CW, ROTATE_CCW}) {
        // The job is filled by hand because TestImage chooses its own stride and alignment. The
        // mask and alpha pointers stay null, so only pixels are turned.
        RotateJob j{};
        j.src = src.get();
        j.src_width = w, j.src_height = h, j.dst_width = h, j.dst_height = w;
        j.src_stride = w, j.dst_stride = dst_stride;
        j.bytes_per_pixel = 4;
        j.direction = dir;
        j.dst = want.get();
        // Each row ends in 3 words that belong to no pixel. Without the clearing they would hold
        // indeterminate values, and comparing the full buffers would mean nothing.
        memset(want.get(), 0, dst_words * 4);
        px_rotate90(j, GeomPath::Scalar);
        for (GeomPath p : vector_paths()) {
            memset(got.get(), 0, dst_words * 4);
            j.dst = got.get();
            px_rotate90(j, p);
            ASSERT_EQ(memcmp(got.get(), want.get(), dst_words * 4), 0) << path_name(p) << " dir " << dir;
        }
    }
}

// ---- Affine -----------------------------------------------------------------------

AffineJob affine_job(TestImage& src, TestImage& dst, const double m[6])
{
    AffineJob j{};
    j.dst = dst.pixels.data();
    j.src = src.pixels.data();
    set_geometry(j, src, dst);
    j.bytes_per_pixel = 4;
    j.format = PIXFMT_ARGB32;
    // The order is that of a column-wise matrix: a source point goes to x' = xx * x + xy * y + x0
    // and y' = yx * x + yy * y + y0. Swapping the middle two entries would reverse every rotation.
    j.xx = m[0], j.yx = m[1], j.xy = m[2], j.yy = m[3], j.x0 = m[4], j.y0 = m[5];
    return j;
}

TEST(Affine, IdentityMapsEveryPixelOntoItselfAndMarksItVisible)
{
    std::mt19937 rng(1);
    // The destination is one pixel larger each way, so row 10 has no source row behind it and must
    // keep its fill value.
    TestImage src(10, 10), dst(11, 11);
    src.randomize(rng);
    const double id[6] = {1, 0, 0, 1, 0, 0};
    AffineJob j = affine_job(src, dst, id);
    // No source mask is attached, yet the destination mask is still written: it records which
    // pixels the source covers.
    j.dst_mask = dst.mask.data();
    px_affine_transform(j);
    for (int y = 0; y < 10; y++) {
        for (int x = 0; x < 10; x++) {
            ASSERT_EQ(dst.px(x, y), src.px(x, y));
            ASSERT_EQ(dst.bit(x, y), 1);
        }
    }
    for (int x = 0; x < 11; x++) EXPECT_EQ(dst.px(x, 10), 0xDEADBEEFu) << "row below the source drawn";
}

TEST(Affine, QuarterTurnMatrixDrawsOnlyRowsInsideTheSource)
{
    // (x, y) -> (y, w - x): a counter-clockwise quarter turn of a 6 x 4 source.
    TestImage src(6, 4), dst(5, 7);
    // Each value spells its own position, the row in the high digit and the column in the low one,
    // so a wrong pixel tells where it was read from.
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 6; x++) src.px(x, y) = static_cast<uint32_t>(y * 16 + x);
    const double m[6] = {0, -1, 1, 0, 0, 6};
    AffineJob j = affine_job(src, dst, m);
    px_affine_transform(j);
    for (int x = 0; x < 5; x++) EXPECT_EQ(dst.px(x, 6), 0xDEADBEEFu) << "row 6 maps outside the source";
    // Row i samples source column w - i (no half-pixel offset), kept inside the source.
    for (int i = 0; i < 6; i++) {
        // Undoing the matrix gives source column 6 - i and source row c. Row 0 asks for column 6,
        // which is held at 5, so rows 0 and 1 both show column 5, and row 5 shows column 1.
        for (int c = 0; c < 4; c++) EXPECT_EQ(dst.px(c, i), static_cast<uint32_t>(c * 16 + std::min(5, 6 - i)));
    }
}

TEST(Affine, BilinearMaskedSamplesTakeTheFirstOpaqueColour)
{
    // Half-way between a visible and an invisible pixel: the invisible one lends the
    // visible one's colour, so the result is that colour; the nearest sample decides
    // the mask bit.
    TestImage src(2, 1), dst(3, 2);
    src.px(0, 0) = 0x00C08040;
    src.px(1, 0) = 0x00FFFFFF;
    src.set_bit(0, 0, 1);
    // Destination column 0 therefore samples source x 0.5, with equal weight on both pixels.
    const double m[6] = {1, 0, 0, 1, -0.5, 0};  // destination x = source x - 0.5
    AffineJob j = affine_job(src, dst, m);
    j.bilinear = 1;
    j.src_mask = src.mask.data();
    j.dst_mask = dst.mask.data();
    px_affine_transform(j);
    // Blending with the white neighbour would have lifted red from 0xC0 to about 0xDF; the exact
    // colour shows that the masked pixel's own colour stayed out.
    EXPECT_EQ(dst.px(0, 0), 0x00C08040u);  // source x 0.5
    EXPECT_EQ(dst.bit(0, 0), 1);
    // Both samples of source x 1.5 are the invisible pixel (clamped): mask cleared.
    src.set_bit(0, 0, 0);
    src.set_bit(1, 0, 0);
    // Filling the mask with ones makes the next check prove that the bit is cleared, not just left
    // alone. Assigning the same size keeps the vector's storage, so the pointer held by the job
    // stays valid.
    dst.mask.assign(dst.mask.size(), 0xFF);
    px_affine_transform(j);
    EXPECT_EQ(dst.bit(0, 0), 0);
}

TEST(Affine, SingularMatrixDrawsNothing)
{
    TestImage src(4, 4), dst(8, 8);
    // The second column is twice the first and the determinant is 1 * 4 - 2 * 2 = 0. With no
    // inverse, no destination pixel can be traced back to a source position.
    const double m[6] = {1, 2, 2, 4, 0, 0};
    AffineJob j = affine_job(src, dst, m);
    px_affine_transform(j);
    for (uint32_t p : dst.pixels) ASSERT_EQ(p, 0xDEADBEEFu);
}

TEST(AffineVectorPaths, MatchScalarOnRandomMatrices)
{
    std::mt19937 rng(77);
    std::uniform_real_distribution<double> angle(0, 2 * M_PI), scale(0.4, 2.5);
    for (int n = 0; n < 60; n++) {
        int w = 1 + static_cast<int>(rng() % 40), h = 1 + static_cast<int>(rng() % 31);
        double a = angle(rng), s = scale(rng), t = scale(rng);
        // A rotation with separate scales for the two axes. The determinant is s * t, at least 0.4
        // * 0.4 = 0.16, so none of these matrices falls into the singular case.
        double m[6] = {s * cos(a), s * sin(a), -t * sin(a), t * cos(a), 0, 0};
        // Place the image so its bounding box starts at 0, 0, as the image operation does.
        double xs[4] = {0, m[0] * w, m[0] * w + m[2] * h, m[2] * h},
               ys[4] = {0, m[1] * w, m[1] * w + m[3] * h, m[3] * h};
        // Of the four transformed corners, the smallest x and y become the negated shift, which
        // puts the leftmost and topmost corner at 0.
        m[4] = -*std::min_element(xs, xs + 4);
        m[5] = -*std::min_element(ys, ys + 4);
        // The extent is rounded up after adding one spare pixel: an unrotated, unscaled width of
        // 10 gives 11. The edge pixels just outside the source are therefore compared as well.
        int dw = static_cast<int>(ceil(*std::max_element(xs, xs + 4) + m[4] + 1));
        int dh = static_cast<int>(ceil(*std::max_element(ys, ys + 4) + m[5] + 1));
        int planes = n % 3;  // 0 none, 1 alpha, 2 mask
        TestImage src(w, h, 4);
        src.randomize(rng);
        TestImage want(dw, dh);
        AffineJob j = affine_job(src, want, m);
        // Plane choice, filter and format all follow from n % 12, so the 60 cases run 12
        // combinations five times each, with a new size and matrix every time. Changing one
        // divisor changes which settings meet.
        j.bilinear = (n / 3) % 2;
        j.format = 10 + n % 4;
        j.mask_bit_offset = 4;
        if (planes == 1) j.src_alpha = src.alpha.data(), j.dst_alpha = want.alpha.data();
        if (planes == 2) j.src_mask = src.mask.data();
        // The destination mask is also attached when there is no source mask, which covers marking
        // the drawn area; with an alpha plane it is left out.
        if (planes != 1) j.dst_mask = want.mask.data();
        px_affine_transform(j, GeomPath::Scalar);
        for (GeomPath p : vector_paths()) {
            TestImage got(dw, dh);
            AffineJob g = j;
            g.dst = got.pixels.data();
            // The null checks keep a plane that this case leaves out absent for the vector path as
            // well; otherwise the two runs would do different work.
            if (g.dst_alpha) g.dst_alpha = got.alpha.data();
            if (g.dst_mask) g.dst_mask = got.mask.data();
            px_affine_transform(g, p);
            // Pixels the matrix never reaches hold the same fill value in both images, so this
            // also checks that each path draws exactly the same area.
            ASSERT_EQ(got.pixels, want.pixels) << path_name(p) << " case " << n;
            ASSERT_EQ(got.alpha, want.alpha);
            ASSERT_EQ(got.mask, want.mask);
        }
    }
}

}  // namespace
