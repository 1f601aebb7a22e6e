// Colour reduction: transparent pens moved where the caller asks, fixed palettes given
// back as they were, in-place reduction, and palette images back to true colour.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "base/error_codes.h"
#include "core/memory.h"
#include "graphics/color_reduce.h"
#include "imageops_fixture.h"

using namespace fixture;

namespace {

// Reduces 16 x 8 pictures to palette indexes and checks indexes, palette and transparent pen
// against the source, then expands palette images to true colour again. Most expectations do not
// depend on which index a colour receives: they look the index up in the returned palette, or
// compare two runs that differ only in the pen asked for. The pictures come from formulas over the
// coordinates, and hidden_at is the common pattern of transparent pixels.
constexpr int32_t W = 16, H = 8;
// Hides for example (0, 0), (5, 0) and (3, 1). The mask builders negate it, because a set mask bit
// means visible.
bool hidden_at(int32_t x, int32_t y) { return (x + 2 * y) % 5 == 0; }

// Owns the index plane and the palette, which need different free functions, so it is passed by
// reference: a copy would free both twice. The starting err of -1 and transparent of -2 differ
// from the results the tests expect, so a value that was not written is noticed.
struct Quantized {
    int err = -1;
    Bitmap* indexes = nullptr;
    uint32_t* palette = nullptr;
    int32_t count = 0;
    int32_t transparent = -2;
    ~Quantized()
    {
        plane_free(indexes);
        sys_free(palette);
    }
};

// The colour limit goes in through q.count, which is passed by address. Pen -1 leaves the choice
// of the transparent index to the reduction.
void quantize(Quantized& q, Bitmap* bitmap, Bitmap* mask, int32_t colours, int32_t pen, const uint32_t* fixed = nullptr)
{
    q.count = colours;
    q.err = image_quantize(bitmap, nullptr, nullptr, -1, nullptr, 0, W, H, &q.count, 0, 0xFFFFFFFF, fixed, pen, mask,
                           nullptr, 0, 0, &q.indexes, &q.palette, &q.transparent, 256);
}

}  // namespace

TEST(ImageQuantize, TransparentPixelsTakeTheAskedPenAndItsPixelsTheTransparentIndex)
{
    // The first formula gives 4 x 2 = 8 colours, which fit the limit of 16. The second gives each
    // of the 128 positions its own colour, so colours have to be merged.
    struct Case {
        const char* name;
        std::function<uint32_t(int32_t, int32_t)> colour;
    } cases[] = {
        {"few colours (exact)", [](int32_t x, int32_t y) { return uint32_t((x % 4) * 0x400000 + (y % 2) * 0x60); }},
        {"many colours (reduced)", [](int32_t x, int32_t y) { return uint32_t(x * 0x0F0000 + y * 0x1F00 + x * y); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bitmap* bm = rgb(W, H, c.colour);
        Bitmap* mk = mask(bm, W, H, [](int32_t x, int32_t y) { return !hidden_at(x, y); });
        Quantized free_pen, pen0;
        quantize(free_pen, bm, mk, 16, -1);
        quantize(pen0, bm, mk, 16, 0);
        ASSERT_EQ(free_pen.err, 0);
        ASSERT_EQ(pen0.err, 0);
        // The free run must not have chosen 0 already, or asking for pen 0 would move nothing and
        // the checks below would prove nothing.
        const int32_t w = free_pen.transparent;
        ASSERT_GE(w, 1);
        EXPECT_EQ(pen0.transparent, 0);
        for (int32_t y = 0; y < H; ++y)
            for (int32_t x = 0; x < W; ++x) {
                // Asking for a pen exchanges two indexes and leaves the rest alone. If w is 8,
                // hidden pixels go from 8 to 0, visible pixels from 0 to 8, and a visible 3 stays
                // 3.
                const uint8_t before = byte_at(free_pen.indexes, x, y), after = byte_at(pen0.indexes, x, y);
                if (hidden_at(x, y))
                    EXPECT_EQ(after, 0) << x << "," << y;
                else if (before == 0)
                    EXPECT_EQ(after, w) << x << "," << y;
                else
                    EXPECT_EQ(after, before) << x << "," << y;
            }
        // The colour has to move together with its index, or the visible pixels now carrying w
        // would change colour.
        EXPECT_EQ(pen0.palette[w], free_pen.palette[0]);
        bitmap_free(bm);
        plane_free(mk);
    }
}

TEST(ImageQuantize, FixedPaletteKeepsItsPlacesAndTheTransparentPixelsCarryThePen)
{
    uint32_t fixed[256];
    // The low byte of each entry equals i, so all 256 colours differ and a visible pixel has
    // exactly one correct index.
    for (int i = 0; i < 256; ++i) fixed[i] = uint32_t(i * 0x010101) ^ uint32_t(i % 7) * 0x1F0000;
    // Pixels of every entry but the pen's, 5.
    auto entry = [](int32_t x, int32_t y) { return (x * 37 + y * 11) % 256 == 5 ? 6 : (x * 37 + y * 11) % 256; };
    Bitmap* bm = rgb(W, H, [&](int32_t x, int32_t y) { return fixed[entry(x, y)]; });
    Bitmap* mk = mask(bm, W, H, [](int32_t x, int32_t y) { return !hidden_at(x, y); });
    Quantized q;
    quantize(q, bm, mk, 256, 5, fixed);
    ASSERT_EQ(q.err, 0);
    EXPECT_EQ(q.transparent, 5);
    // Compares all 256 entries in order, so sorting the palette or putting another colour into
    // place 5 would fail.
    EXPECT_EQ(std::memcmp(q.palette, fixed, sizeof fixed), 0);
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x)
            EXPECT_EQ(byte_at(q.indexes, x, y), hidden_at(x, y) ? 5 : entry(x, y)) << x << "," << y;
    bitmap_free(bm);
    plane_free(mk);
}

TEST(ImageQuantize, InPlaceReductionAndRawSources)
{
    Bitmap* bm = rgb(W, H, [](int32_t x, int32_t y) { return uint32_t(x * 0x100000 + y * 0x2000 + x); });
    // Starts at 0 so that the -1 expected for a picture without transparency has to be written by
    // the call.
    int32_t count = 4, transparent = 0;
    // The 1 after the count asks for the reduction in place: there are no index or palette
    // outputs, and the result is read back from bm itself.
    ASSERT_EQ(image_quantize(bm, nullptr, nullptr, -1, nullptr, 0, W, H, &count, 1, 0xFFFFFFFF, nullptr, -1, nullptr,
                             nullptr, 0, 0, nullptr, nullptr, &transparent, 256),
              0);
    EXPECT_LE(count, 4);
    EXPECT_EQ(transparent, -1);
    std::set<uint32_t> colours;
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) colours.insert(word_at(bm, x, y));
    EXPECT_LE(colours.size(), size_t(count));
    bitmap_free(bm);

    // Raw ARGB: the alpha bytes make the transparent pixels.
    std::vector<uint32_t> raw(size_t(W) * H);
    // Every third pixel has alpha 0 and the colours are four greys, so they fit 16 entries
    // exactly. Pixel 3 is transparent although its colour is 0x909090; pixel 4 is opaque black.
    for (int32_t i = 0; i < W * H; ++i) raw[size_t(i)] = (i % 3 ? 0xFF000000u : 0) | uint32_t(i % 4) * 0x303030;
    Quantized q;
    q.count = 16;
    ASSERT_EQ(image_quantize(nullptr, nullptr, nullptr, -1, raw.data(), 32, W, H, &q.count, 0, 0xFFFFFFFF, nullptr, 0,
                             nullptr, nullptr, 0, 0, &q.indexes, &q.palette, &q.transparent, 256),
              0);
    EXPECT_EQ(q.transparent, 0);
    for (int32_t i = 0; i < W * H; ++i) {
        const uint8_t v = byte_at(q.indexes, i % W, i / W);
        if (i % 3 == 0)
            EXPECT_EQ(v, 0) << i;
        else
            EXPECT_EQ(q.palette[v], raw[size_t(i)] & 0xFFFFFF) << i;
    }
    int32_t n = 16;
    // The same raw source declared as 16 bits instead of 32 is refused as wrong usage.
    EXPECT_EQ(image_quantize(nullptr, nullptr, nullptr, -1, raw.data(), 16, W, H, &n, 0, 0, nullptr, -1, nullptr,
                             nullptr, 0, 0, &q.indexes, nullptr, nullptr, 256),
              ERR_WRONGUSAGE);
}

TEST(ImageRemap, PaletteImagesBackToTrueColour)
{
    uint32_t palette[256];
    for (int i = 0; i < 256; ++i) palette[i] = uint32_t(i) * 0x030507 & 0xFFFFFF;
    // One column wider than the area, so an area starting at column 1 just fits and one starting
    // at column 2 does not.
    Bitmap* pal = palette_image(W + 1, H, [](int32_t x, int32_t y) { return uint8_t((x + y) % 6); });
    struct Case {
        const char* name;
        int32_t pen;
        int mask_switch;
        bool want_mask, want_alpha;
    } cases[] = {{"pen -1: neither plane", -1, 1, false, false},
                 {"pen 3 as alpha", 3, 0, false, true},
                 {"pen 3 as mask", 3, 1, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Set out;
        // The non-null markers make the call store null for a plane it does not produce; an
        // untouched output would count as a plane.
        out.mask = out.alpha = reinterpret_cast<Bitmap*>(1);  // overwritten either way
        ASSERT_EQ(image_remap(pal, 1, 0, W, H, c.pen, c.mask_switch, palette, &out.bitmap, &out.mask, &out.alpha), 0);
        EXPECT_EQ(out.mask != nullptr, c.want_mask);
        EXPECT_EQ(out.alpha != nullptr, c.want_alpha);
        for (int32_t y = 0; y < H; ++y)
            for (int32_t x = 0; x < W; ++x) {
                // The added 1 is the left edge of the area: output (0, 0) comes from column 1,
                // index 1.
                const int idx = (x + 1 + y) % 6;
                EXPECT_EQ(word_at(out.bitmap, x, y) & 0xFFFFFF, palette[idx]) << x << "," << y;
                if (out.alpha) {
                    EXPECT_EQ(byte_at(out.alpha, x, y), idx == 3 ? 0 : 255);
                }
                if (out.mask) {
                    EXPECT_EQ(bit_at(out.mask, x, y), idx != 3);
                }
            }
    }
    Set refused;
    EXPECT_EQ(image_remap(pal, 2, 0, W, H, -1, 0, palette, &refused.bitmap, &refused.mask, &refused.alpha),
              ERR_BADDIMENSIONS);
    plane_free(pal);
}

TEST(ColourReduction, RoundTripThroughAPaletteImageIsExact)
{
    // Only 8 different colours occur, far below the limit of 256, so nothing may be merged and the
    // way back can be compared exactly.
    Bitmap* bm = rgb(W, H, [](int32_t x, int32_t y) { return uint32_t(((x / 3) % 4) * 0x3F2010 + (y % 2) * 0x9); });
    Quantized q;
    quantize(q, bm, nullptr, 256, -1);
    ASSERT_EQ(q.err, 0);
    EXPECT_EQ(q.transparent, -1);
    Set back;
    ASSERT_EQ(image_remap(q.indexes, 0, 0, W, H, -1, 0, q.palette, &back.bitmap, &back.mask, &back.alpha), 0);
    // The top byte is left out, since a palette entry carries only the colour.
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x)
            EXPECT_EQ(word_at(back.bitmap, x, y) & 0xFFFFFF, word_at(bm, x, y) & 0xFFFFFF) << x << "," << y;
    bitmap_free(bm);
}

TEST(QuantizeJobRun, ColourWordAndRestoreFlag)
{
    std::vector<uint32_t> pixels(size_t(W) * H);
    for (int32_t i = 0; i < W * H; ++i) pixels[size_t(i)] = uint32_t(i % 3) * 0x404040;
    Bitmap* mk = mask(nullptr, W, H, [](int32_t x, int32_t y) { return !hidden_at(x, y); });
    struct Case {
        const char* name;
        uint32_t flags;
        bool palette_kept;
    } cases[] = {{"transparent colour from the word", 0, false}, {"palette given back", QJOB_RESTORE, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t palette[256];
        // The filler 0x777777 is not one of the three source greys, so an entry changed by the job
        // can be told from one given back.
        for (int i = 0; i < 256; ++i) palette[i] = 0x00777777;
        std::vector<uint8_t> dest(size_t(W) * H, 0xEE);
        int32_t count = 8, transparent = -2;
        // Works on raw memory: 4-byte source pixels in, one index byte per pixel out, both with
        // rows of W. The limit of 8 leaves room for three greys and a transparent entry.
        ASSERT_EQ(quantize_job_run(pixels.data(), nullptr, -1, PIXFMT_ARGB32, 4, 0, 0, dest.data(), 0, 0, W, H, W, W,
                                   palette, -1, mk, nullptr, &count, 0x00ABCDEF, c.flags, &transparent, 256),
                  0);
        // Stops here on a negative index, because it is used below as a position in the palette.
        ASSERT_GE(transparent, 0);
        for (int32_t i = 0; i < W * H; ++i)
            if (hidden_at(i % W, i / W)) {
                EXPECT_EQ(dest[size_t(i)], transparent) << i;
            }
        // Giving the palette back does not undo the indexes: the hidden pixels were checked above
        // for both cases, and here only the 256 entries differ in what is expected.
        if (c.palette_kept) {
            for (int i = 0; i < 256; ++i) EXPECT_EQ(palette[i], 0x00777777u) << i;
        } else {
            EXPECT_EQ(palette[transparent], 0x00ABCDEFu);
        }
    }
    plane_free(mk);
}
