// Every SIMD variant of a pixel kernel (and the public function that picks one) writes the
// bytes of the scalar reference, on random images with odd widths, odd origins and strides
// wider than the rectangle. Each buffer ends exactly where the rectangle's last row ends,
// so a read or write past it is caught by the address sanitizer.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "graphics/px_kernels_ref.h"
#include "tests/graphics/kernels/variants.h"

namespace {

// One rectangle in a source and a destination buffer.
struct Geometry {
    // Pixel strides count elements, so the same x, y and stride address both a 32-bit image and a
    // byte plane of equal layout.
    int width, height;
    int src_x, src_y, src_stride;
    int dst_x, dst_y, dst_stride;
    int mask_stride;  // bytes, for the source-addressed mask
};

// Text added to a failed assertion, so that the rectangle can be rebuilt by hand from the message
// alone.
std::string describe(const Geometry& g)
{
    return std::to_string(g.width) + "x" + std::to_string(g.height) + " src (" + std::to_string(g.src_x) + "," +
           std::to_string(g.src_y) + ") stride " + std::to_string(g.src_stride) + " dst (" + std::to_string(g.dst_x) +
           "," + std::to_string(g.dst_y) + ") stride " + std::to_string(g.dst_stride);
}

// Widths around the 4- and 8-pixel steps and a longer row, each with a few origins that
// put every mask bit first and strides up to a few pixels wider than needed.
std::vector<Geometry> geometries()
{
    // The generator is created anew here, so each call returns the same 84 rectangles (14 widths
    // times 6 source origins) and all variants are compared on the same shapes.
    std::mt19937 rng(2026);
    std::vector<Geometry> out;
    for (int width : {1, 3, 4, 5, 7, 8, 9, 12, 15, 16, 17, 31, 33, 67}) {
        // Mask bits are addressed by source x, so the origin shifts the rectangle within a mask
        // byte: 13 starts at bit 5 of the second byte, 7 at the last bit of the first.
        for (int src_x : {0, 1, 3, 6, 7, 13}) {
            Geometry g;
            g.width = width;
            g.height = 1 + (int)(rng() % 4);
            g.src_x = src_x;
            g.src_y = (int)(rng() % 3);
            // The stride is at least origin plus width, so rows cannot run into each other; the 0
            // to 3 spare pixels expose a kernel that steps by width instead of stride.
            g.src_stride = src_x + width + (int)(rng() % 4);
            g.dst_x = (int)(rng() % 6);
            g.dst_y = (int)(rng() % 3);
            g.dst_stride = g.dst_x + width + (int)(rng() % 4);
            // Bits are rounded up to whole bytes: source x 7 with width 9 ends at bit 16 and needs
            // (16 + 7) / 8 = 2 bytes, and sometimes one spare byte follows.
            g.mask_stride = (src_x + width + 7) / 8 + (int)(rng() % 2);
            out.push_back(g);
        }
    }
    return out;
}

// Exact buffer lengths: the last row ends at the rectangle's last element.
size_t length(int x, int y, int width, int height, int stride) { return (size_t)(y + height - 1) * stride + x + width; }

// All 32 bits are random, so the byte that holds no colour is filled as well and a kernel that
// treats it differently from the reference shows up.
std::vector<uint32_t> random_words(std::mt19937& rng, size_t n)
{
    std::vector<uint32_t> v(n);
    for (auto& w : v) w = rng();
    return v;
}

// Weights in runs of 0, runs of 255 and runs of anything, so that the whole-step shortcuts
// and the mixed steps all occur.
std::vector<uint8_t> random_weights(std::mt19937& rng, size_t n)
{
    // The array is filled as one flat sequence, so a run may cross from one row into the next and
    // begin at any offset within a SIMD step.
    std::vector<uint8_t> v(n);
    size_t i = 0;
    while (i < n) {
        // Runs are 1 to 20 long. The longer ones can cover whole 4- and 8-pixel steps, the short
        // ones leave steps with mixed weights. A run that reaches n is cut there.
        size_t run = 1 + rng() % 20;
        unsigned kind = rng() % 4;
        for (; run > 0 && i < n; --run, ++i) {
            // Kinds 2 and 3 both draw a new byte for each element, so about half of the runs are
            // mixed.
            v[i] = kind == 0 ? 0 : kind == 1 ? 255 : (uint8_t)rng();
        }
    }
    return v;
}

// The 7 stands for a value outside the named formats: a variant has to treat it just as the
// reference does.
const int kFormats[] = {PIXFMT_ARGB32, PIXFMT_BGRA32, PIXFMT_RGBA32, PIXFMT_ABGR32, 7};

TEST(PxSimd, FillEqualsReference)
{
    std::mt19937 rng(1);
    for (const Variant& v : variants()) {
        for (const Geometry& g : geometries()) {
            // The length follows from the last row: x 1, y 2, width 5, height 3 and stride 8 give
            // (2 + 3 - 1) * 8 + 1 + 5 = 38 words.
            auto want = random_words(rng, length(g.dst_x, g.dst_y, g.width, g.height, g.dst_stride));
            // Both buffers start with the same random words. Comparing them whole therefore also
            // checks the pixels before, between and after the rectangle's rows.
            auto got = want;
            uint32_t value = rng();
            px_ref::fill_rect32(want.data(), g.dst_stride, g.dst_x, g.dst_y, g.width, g.height, value);
            v.fill_rect32(got.data(), g.dst_stride, g.dst_x, g.dst_y, g.width, g.height, value);
            ASSERT_EQ(got, want) << v.name << " " << describe(g);
        }
    }
}

TEST(PxSimd, MaskedBlitEqualsReference)
{
    std::mt19937 rng(2);
    for (const Variant& v : variants()) {
        for (const Geometry& g : geometries()) {
            // Source and destination get separate origins and strides, so a kernel that mixes up
            // the two sets reads or writes the wrong pixels.
            auto src = random_words(rng, length(g.src_x, g.src_y, g.width, g.height, g.src_stride));
            auto want = random_words(rng, length(g.dst_x, g.dst_y, g.width, g.height, g.dst_stride));
            // Mask bytes: runs of clear and full bytes among random ones.
            auto mask =
                random_weights(rng, (size_t)(g.src_y + g.height - 1) * g.mask_stride + (g.src_x + g.width + 7) / 8);
            // The copy has to be taken before the reference runs, since the reference draws into
            // want.
            auto got = want;
            PxBlitParams p{src.data(), want.data(), g.src_x,      g.src_y,      g.dst_x,     g.dst_y,
                           g.width,    g.height,    g.src_stride, g.dst_stride, mask.data(), g.mask_stride};
            px_ref::blit_masked32(p);
            // Only the destination changes between the two calls; source, mask and geometry stay
            // shared, so a difference can come from the kernel alone.
            p.dst = got.data();
            v.blit_masked32(p);
            ASSERT_EQ(got, want) << v.name << " " << describe(g);
        }
    }
}

TEST(PxSimd, AlphaBlitEqualsReference)
{
    std::mt19937 rng(3);
    for (const Variant& v : variants()) {
        for (int format : kFormats) {
            for (const Geometry& g : geometries()) {
                auto src = random_words(rng, length(g.src_x, g.src_y, g.width, g.height, g.src_stride));
                // The plane is addressed with the source's origin and stride, hence the source
                // length here and src_stride as the plane's stride in the parameters.
                auto plane = random_weights(rng, length(g.src_x, g.src_y, g.width, g.height, g.src_stride));
                auto want = random_words(rng, length(g.dst_x, g.dst_y, g.width, g.height, g.dst_stride));
                auto got = want;
                // The last three values are the constant colour, the destination alpha plane and
                // its stride, which this blit is given as zero and null.
                PxPlaneBlitParams p{
                    src.data(),   g.src_x,      g.src_y, g.src_stride, want.data(), g.dst_x, g.dst_y, g.dst_stride,
                    plane.data(), g.src_stride, g.width, g.height,     format,      0,       nullptr, 0};
                px_ref::blit_alpha32(p);
                p.dst = got.data();
                v.blit_alpha32(p);
                ASSERT_EQ(got, want) << v.name << " format " << format << " " << describe(g);
            }
        }
    }
}

TEST(PxSimd, AlphaOverBlitEqualsReference)
{
    std::mt19937 rng(4);
    for (const Variant& v : variants()) {
        for (int format : kFormats) {
            // With constant set the source pointer is null and the random colour in the parameters
            // takes its place; the plane keeps the source geometry in both cases.
            for (bool constant : {false, true}) {
                for (const Geometry& g : geometries()) {
                    auto src = random_words(rng, length(g.src_x, g.src_y, g.width, g.height, g.src_stride));
                    auto plane = random_weights(rng, length(g.src_x, g.src_y, g.width, g.height, g.src_stride));
                    size_t dst_len = length(g.dst_x, g.dst_y, g.width, g.height, g.dst_stride);
                    auto want = random_words(rng, dst_len);
                    // The destination alpha plane shares the destination's origin and stride. Its
                    // runs of 0 and 255 bring in fully clear and fully opaque targets beside mixed
                    // ones.
                    auto want_alpha = random_weights(rng, dst_len);
                    auto got = want;
                    auto got_alpha = want_alpha;
                    PxPlaneBlitParams p{constant ? nullptr : src.data(),
                                        g.src_x,
                                        g.src_y,
                                        g.src_stride,
                                        want.data(),
                                        g.dst_x,
                                        g.dst_y,
                                        g.dst_stride,
                                        plane.data(),
                                        g.src_stride,
                                        g.width,
                                        g.height,
                                        format,
                                        (uint32_t)rng(),
                                        want_alpha.data(),
                                        g.dst_stride};
                    px_ref::blit_alpha_over32(p);
                    p.dst = got.data();
                    // Both outputs must be redirected. With only dst replaced, the variant would
                    // blend over alpha the reference had already updated.
                    p.dst_alpha = got_alpha.data();
                    v.blit_alpha_over32(p);
                    ASSERT_EQ(got, want) << v.name << " format " << format << " " << describe(g);
                    ASSERT_EQ(got_alpha, want_alpha) << v.name << " format " << format << " " << describe(g);
                }
            }
        }
    }
}

TEST(PxSimd, TintEqualsReference)
{
    std::mt19937 rng(5);
    for (const Variant& v : variants()) {
        for (int format : kFormats) {
            // Both ends, their neighbours and two middle levels, so that shortcuts for 0 or 255
            // and the rounding next to them are compared.
            for (int level : {0, 1, 77, 128, 254, 255}) {
                for (const Geometry& g : geometries()) {
                    auto want = random_words(rng, length(g.dst_x, g.dst_y, g.width, g.height, g.dst_stride));
                    auto got = want;
                    // The random colour is drawn once into p and kept for both calls.
                    PxTintParams p{want.data(),     g.dst_x, g.dst_y,      g.width, g.height,
                                   (uint32_t)rng(), level,   g.dst_stride, format};
                    px_ref::tint(p);
                    p.pixels = got.data();
                    v.tint(p);
                    ASSERT_EQ(got, want) << v.name << " format " << format << " level " << level << " " << describe(g);
                }
            }
        }
    }
}

TEST(PxSimd, MixEqualsReference)
{
    // Every kind of source with and without mask and alpha planes: the SIMD code takes the
    // 4-byte sources without alpha planes and must hand the rest on unchanged.
    std::mt19937 rng(6);
    // One palette of 256 entries serves the whole test, enough for any index a one-byte source can
    // hold.
    std::vector<uint32_t> palette = random_words(rng, 256);
    struct Shape {
        int src_bytes;  // 0: no source
        bool mask, src_alpha, dst_alpha;
    };
    const Shape shapes[] = {
        {4, false, false, false}, {4, true, false, false},  {4, false, true, false},
        {4, false, false, true},  {4, true, true, true},    {1, true, false, false},
        {1, false, true, true},   {0, false, false, false}, {0, true, false, true},
    };
    for (const Variant& v : variants()) {
        for (const Shape& sh : shapes) {
            for (int format : kFormats) {
                for (int level : {1, 100, 254, 255}) {
                    for (const Geometry& g : geometries()) {
                        size_t src_len = length(g.src_x, g.src_y, g.width, g.height, g.src_stride);
                        size_t dst_len = length(g.dst_x, g.dst_y, g.width, g.height, g.dst_stride);
                        auto src32 = random_words(rng, src_len);
                        auto src8 = random_weights(rng, src_len);
                        auto src_alpha = random_weights(rng, src_len);
                        auto mask = random_weights(
                            rng, (size_t)(g.src_y + g.height - 1) * g.mask_stride + (g.src_x + g.width + 7) / 8);
                        auto want = random_words(rng, dst_len);
                        auto want_alpha = random_weights(rng, dst_len);
                        auto got = want;
                        auto got_alpha = want_alpha;
                        PxMixParams p{};
                        // The casts give the branches one pointer type; uint32_t and uint8_t
                        // pointers have no common type in a conditional expression.
                        p.src = sh.src_bytes == 4   ? (const void*)src32.data()
                                : sh.src_bytes == 1 ? (const void*)src8.data()
                                                    : nullptr;
                        p.dst = want.data();
                        p.src_x = g.src_x, p.src_y = g.src_y, p.dst_x = g.dst_x, p.dst_y = g.dst_y;
                        p.width = g.width, p.height = g.height;
                        p.src_stride = g.src_stride, p.dst_stride = g.dst_stride;
                        p.format = format;
                        // A missing source is expressed by the null pointer alone, and src_bytes
                        // stays 4 then.
                        p.src_bytes = sh.src_bytes == 1 ? 1 : 4;
                        p.level = level;
                        p.mask = sh.mask ? mask.data() : nullptr;
                        p.mask_stride = g.mask_stride;
                        p.src_alpha = sh.src_alpha ? src_alpha.data() : nullptr;
                        p.src_alpha_stride = g.src_stride;
                        p.dst_alpha = sh.dst_alpha ? want_alpha.data() : nullptr;
                        p.dst_alpha_stride = g.dst_stride;
                        p.palette = palette.data();
                        // For one-byte sources the key is kept below 256 so that it can equal an
                        // index and cause skipped pixels; a random 32-bit key hardly ever meets a
                        // random source word.
                        p.key = sh.src_bytes == 1 ? rng() % 256 : rng();
                        px_ref::mix(p);
                        p.dst = got.data();
                        // A shape without destination alpha must keep its null pointer, or the
                        // variant would run a different case from the reference.
                        if (sh.dst_alpha) p.dst_alpha = got_alpha.data();
                        v.mix(p);
                        ASSERT_EQ(got, want) << v.name << " format " << format << " level " << level << " source "
                                             << sh.src_bytes << " " << describe(g);
                        ASSERT_EQ(got_alpha, want_alpha) << v.name << " " << describe(g);
                    }
                }
            }
        }
    }
}

}  // namespace
