// The colour quantizer: exact conversion, median cut, the mappings and transparency.
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

#include "graphics/quantize.h"

namespace {

constexpr uint32_t kNone = 0xFFFFFFFFu;

// A quantizer run over a whole picture of `bpp`-byte pixels, with its outputs.
struct QuantRun {
    std::vector<uint8_t> dest;
    uint32_t palette[256] = {};
    int32_t count = 0;
    QuantizeJob job{};

    QuantRun(const void* source, int format, int bpp, int w, int h, int wanted)
    {
        dest.assign(size_t(w) * h, 0xEE);
        count = wanted;
        job.source = source;
        job.source_pen = kNone;
        job.source_format = format;
        job.bytes_per_pixel = bpp;
        job.width = w, job.height = h;
        job.source_row_length = w;
        job.dest_row_length = w;
        job.dest = dest.data();
        job.palette = palette;
        job.color_count = &count;
        job.transparent_color = kNone;
        job.level = -1;
        job.tint_color = kNone;
        job.transparent_index = 12345;
    }
    void go() { quantize_colors(job); }
};

// Stores colour c (0xRRGGBB) as a pixel of the format, as the bytes of a picture hold it.
void put_pixel(std::vector<uint8_t>& buf, size_t i, int format, uint32_t c, uint32_t free_byte)
{
    uint32_t r = c >> 16 & 255, g = c >> 8 & 255, b = c & 255;
    auto word = [&](uint32_t v) { memcpy(&buf[i * 4], &v, 4); };
    auto half = [&](uint32_t v) {
        uint16_t h = uint16_t(v);
        memcpy(&buf[i * 2], &h, 2);
    };
    switch (format) {
    case 4: half((r >> 3) << 11 | (g >> 2) << 5 | b >> 3); break;
    case 7: {  // B5 G6 R5, big-endian
        uint32_t v = (b >> 3) << 11 | (g >> 2) << 5 | r >> 3;
        buf[i * 2] = uint8_t(v >> 8), buf[i * 2 + 1] = uint8_t(v);
        break;
    }
    case 8: buf[i * 3] = uint8_t(r), buf[i * 3 + 1] = uint8_t(g), buf[i * 3 + 2] = uint8_t(b); break;
    case 9: buf[i * 3] = uint8_t(b), buf[i * 3 + 1] = uint8_t(g), buf[i * 3 + 2] = uint8_t(r); break;
    case 10: word(free_byte << 24 | c); break;
    case 11: word(b << 24 | g << 16 | r << 8 | free_byte); break;
    case 12: word(c << 8 | free_byte); break;
    case 13: word(free_byte << 24 | b << 16 | g << 8 | r); break;
    }
}

int bytes_of(int format) { return format == 14 ? 1 : format < 8 ? 2 : format < 10 ? 3 : 4; }

TEST(QuantizeExact, FewColoursComeBackInFirstAppearanceOrder)
{
    // 200 colours whose channels survive a 5-6-5 format, each used several times, in a
    // scrambled order; the free byte of 32-bit pixels varies and must not count.
    std::vector<uint32_t> colors;
    for (int i = 0; i < 200; ++i) colors.push_back(uint32_t((i * 37 % 32) << 19 | (i % 64) << 10 | (i / 7 % 32) << 3));
    ASSERT_EQ(std::set<uint32_t>(colors.begin(), colors.end()).size(), 200u);
    const int w = 40, h = 25;
    std::mt19937 rng(3);
    std::vector<int> which(w * h);
    for (int i = 0; i < w * h; ++i) which[i] = i < 200 ? (i * 71) % 200 : int(rng() % 200);
    std::vector<int> first_seen;
    std::vector<bool> seen(200);
    for (int k : which)
        if (!seen[k]) seen[k] = true, first_seen.push_back(k);

    for (int format : {4, 7, 8, 9, 10, 11, 12, 13, 14}) {
        int bpp = bytes_of(format);
        std::vector<uint8_t> src(size_t(w) * h * bpp);
        for (int i = 0; i < w * h; ++i) {
            if (format == 14)
                src[i] = uint8_t(which[i]);
            else
                put_pixel(src, size_t(i), format, colors[which[i]], uint32_t(rng() & 255));
        }
        QuantRun run(src.data(), format, bpp, w, h, 256);
        run.job.source_palette = colors.data();
        run.go();
        ASSERT_EQ(run.job.result, 1) << "format " << format;
        ASSERT_EQ(run.count, 200) << "format " << format;
        EXPECT_EQ(run.job.transparent_index, -1) << "format " << format;
        for (int k = 0; k < 200; ++k) ASSERT_EQ(run.palette[k], colors[first_seen[k]]) << "format " << format;
        for (int i = 0; i < w * h; ++i) ASSERT_EQ(run.palette[run.dest[i]], colors[which[i]]) << "format " << format;
    }
}

TEST(QuantizeExact, TransparencyTakesTheEntryAfterTheColours)
{
    // Three colours, a mask that hides the right column: the transparent colour is appended.
    const uint32_t px[6] = {0x102030, 0x405060, 0x000000, 0x405060, 0x102030, 0xFFFFFF};
    const uint8_t mask[2] = {0xC0, 0xC0};
    QuantRun run(px, 10, 4, 3, 2, 256);
    run.job.mask = mask;
    run.job.mask_row_bytes = 1;
    run.job.transparent_color = 0xFF00FF;
    run.go();
    ASSERT_EQ(run.job.result, 1);
    EXPECT_EQ(run.count, 5);
    EXPECT_EQ(run.job.transparent_index, 4);
    EXPECT_EQ(std::vector<uint32_t>(run.palette, run.palette + 5),
              (std::vector<uint32_t>{0x102030, 0x405060, 0x000000, 0xFFFFFF, 0xFF00FF}));
    EXPECT_EQ(run.dest, (std::vector<uint8_t>{0, 1, 4, 1, 0, 4}));

    // Without a transparency source a colour equal to the transparent colour is transparent.
    QuantRun plain(px, 10, 4, 3, 2, 256);
    plain.job.transparent_color = 0x405060;
    plain.go();
    EXPECT_EQ(plain.count, 4);
    EXPECT_EQ(plain.job.transparent_index, 1);
}

TEST(QuantizeExact, OneColourTooManyLeavesTheExactPath)
{
    // With a limit of n the picture of n colours is exact and n + 1 colours are reduced,
    // which shows as palette colours that are cell centres, not the picture's colours.
    std::vector<uint32_t> px;
    for (int i = 0; i < 17; ++i) px.push_back(uint32_t(i * 15) << 16 | uint32_t(255 - i * 15) << 8 | 0x11);
    QuantRun exact(px.data(), 10, 4, 17, 1, 17);
    exact.go();
    EXPECT_EQ(exact.count, 17);
    EXPECT_EQ(exact.palette[16], px[16]);

    QuantRun reduced(px.data(), 10, 4, 17, 1, 16);
    reduced.go();
    ASSERT_EQ(reduced.job.result, 1);
    EXPECT_EQ(reduced.count, 16);  // 17 cells: every split succeeds
    for (uint8_t d : reduced.dest) EXPECT_LT(d, reduced.count);
    for (int i = 0; i < reduced.count; ++i) EXPECT_EQ(reduced.palette[i] & 0x0F, 4u) << i;  // blue cell centre 0x14
}

TEST(QuantizeReduced, CountStopsWhereBoxesCannotSplit)
{
    // 17 colours that fall into three histogram cells: three boxes at most.
    std::vector<uint32_t> px;
    for (int i = 0; i < 17; ++i) {
        uint32_t base = i % 3 == 0 ? 0x000000 : i % 3 == 1 ? 0x804020 : 0xF0F0F0;
        px.push_back(base | uint32_t(i % 4) << 16 | uint32_t(i % 2) << 8 | uint32_t(i % 5 % 4));
    }
    QuantRun run(px.data(), 10, 4, 17, 1, 16);
    run.go();
    ASSERT_EQ(run.job.result, 1);
    EXPECT_EQ(run.count, 3);
    std::set<uint32_t> pal(run.palette, run.palette + 3);
    EXPECT_EQ(pal, (std::set<uint32_t>{0x040204, 0x844224, 0xF4F2F4}));
    for (int i = 0; i < 17; ++i) EXPECT_EQ(run.palette[run.dest[i]] & 0xF0F0F0, px[i] & 0xF0F0F0) << i;
}

TEST(QuantizeReduced, HistogramCellsSaturate)
{
    // 100000 black pixels against 65535 white ones: both cells count 65535, so the single
    // box's colour lies exactly between the two cell centres.
    std::vector<uint32_t> px(165535, 0x000000);
    std::fill(px.begin() + 100000, px.end(), 0xF8FCF8);
    QuantRun run(px.data(), 10, 4, int(px.size()), 1, 1);
    run.go();
    ASSERT_EQ(run.job.result, 1);
    ASSERT_EQ(run.count, 1);
    EXPECT_EQ(run.palette[0], 0x808080u);
}

TEST(QuantizeReduced, EmptyHistogramGivesWhite)
{
    const uint32_t px[4] = {0x112233, 0x445566, 0x778899, 0xAABBCC};
    const uint8_t alpha[4] = {0, 10, 254, 0};
    QuantRun run(px, 10, 4, 4, 1, 2);
    run.job.alpha = alpha;
    run.job.alpha_row_bytes = 4;
    run.job.alpha_threshold = 255;
    run.go();
    ASSERT_EQ(run.job.result, 1);
    EXPECT_EQ(run.count, 2);  // one box, then the entry of the transparent pixels
    EXPECT_EQ(run.palette[0], 0xFFFFFFu);
    EXPECT_EQ(run.job.transparent_index, 1);
    EXPECT_EQ(run.dest, (std::vector<uint8_t>{1, 1, 1, 1}));
}

TEST(QuantizeReduced, TransparentColourAndReserveTakeTheLastEntry)
{
    // 400 colours and a transparent colour that a quarter of the pixels have.
    const uint32_t key = 0x00FF00;
    std::vector<uint32_t> px;
    for (int i = 0; i < 1600; ++i) px.push_back(i % 4 == 0 ? key : uint32_t(i * 40503u) & 0xFFFFFF);
    struct {
        const char* name;
        uint32_t transparent;
        int reserve, wanted;
    } cases[] = {
        {"transparent colour", key, 0, 256},
        {"reserve only", kNone, 1, 256},
        {"both, small palette", key, 1, 8},
    };
    for (auto& c : cases) {
        QuantRun run(px.data(), 10, 4, 40, 40, c.wanted);
        run.job.transparent_color = c.transparent;
        run.job.reserve = c.reserve;
        run.go();
        ASSERT_EQ(run.job.result, 1) << c.name;
        ASSERT_LE(run.count, c.wanted) << c.name;
        int last = run.count - 1;
        EXPECT_EQ(run.job.transparent_index, c.transparent != kNone ? last : -1) << c.name;
        if (c.transparent != kNone) {
            EXPECT_EQ(run.palette[last], key) << c.name;
        }
        for (int i = 0; i < 1600; ++i) {
            if (c.transparent != kNone && px[i] == key) {
                ASSERT_EQ(run.dest[i], last) << c.name << " pixel " << i;
            } else {
                ASSERT_LT(run.dest[i], last) << c.name << " pixel " << i;  // colours never use the last entry
            }
        }
    }
}

TEST(QuantizeReduced, MaskedPixelsGetAnEntryOfTheirOwn)
{
    // 400 colours behind a mask that hides every fourth pixel: the palette made for them
    // leaves room for the transparent entry, so with 256 colours wanted the hidden pixels
    // do not wrap round to index 0 and the entry is reported.
    std::vector<uint32_t> px;
    for (int i = 0; i < 1600; ++i) px.push_back(uint32_t(i * 40503u) & 0xFFFFFF);
    std::vector<uint8_t> mask(5 * 40, 0);
    for (int i = 0; i < 1600; ++i)
        if (i % 4 != 0) mask[(i / 40) * 5 + (i % 40) / 8] |= uint8_t(0x80 >> (i % 8));
    for (int wanted : {256, 16}) {
        QuantRun run(px.data(), 10, 4, 40, 40, wanted);
        run.job.mask = mask.data();
        run.job.mask_row_bytes = 5;
        run.go();
        ASSERT_EQ(run.job.result, 1) << wanted;
        ASSERT_LE(run.count, wanted);
        int last = run.count - 1;
        EXPECT_EQ(run.job.transparent_index, last) << wanted;
        for (int i = 0; i < 1600; ++i) {
            if (i % 4 == 0)
                ASSERT_EQ(run.dest[i], last) << wanted << " pixel " << i;
            else
                ASSERT_LT(run.dest[i], last) << wanted << " pixel " << i;
        }
    }
}

// A fixed palette run over ARGB pixels.
QuantRun fixed_run(const std::vector<uint32_t>& px, int w, int h, const std::vector<uint32_t>& pal, bool dither)
{
    QuantRun run(px.data(), 10, 4, w, h, int(pal.size()));
    std::copy(pal.begin(), pal.end(), run.palette);
    run.job.fixed_palette = 1;
    run.job.dither = dither;
    return run;
}

TEST(QuantizeMapping, FlatPaletteColourDithersWithoutPattern)
{
    const std::vector<uint32_t> pal = {0x000000, 0xFFFFFF, 0xC86432, 0x3264C8};
    const int w = 64, h = 32;
    for (uint32_t c : pal) {
        std::vector<uint32_t> px(w * h, c);
        QuantRun run = fixed_run(px, w, h, pal, true);
        run.go();
        ASSERT_EQ(run.job.result, 1);
        uint8_t want = uint8_t(std::find(pal.begin(), pal.end(), c) - pal.begin());
        EXPECT_EQ(run.dest, std::vector<uint8_t>(w * h, want)) << std::hex << c;
    }
    // A flat grey between black and white does dither: about half the pixels are white,
    // and no row is one colour.
    std::vector<uint32_t> grey(w * h, 0x808080);
    QuantRun run = fixed_run(grey, w, h, {0x000000, 0xFFFFFF}, true);
    run.go();
    int white = 0;
    for (int y = 0; y < h; ++y) {
        int row_white = 0;
        for (int x = 0; x < w; ++x) row_white += run.dest[y * w + x];
        EXPECT_GT(row_white, 0) << y;
        EXPECT_LT(row_white, w) << y;
        white += row_white;
    }
    EXPECT_NEAR(white, w * h / 2, w * h / 16);
    QuantRun plain = fixed_run(grey, w, h, {0x000000, 0xFFFFFF}, false);
    plain.go();
    EXPECT_EQ(plain.dest, std::vector<uint8_t>(w * h, 1));  // 0x80 is nearer white by the cell centre
}

TEST(QuantizeMapping, NearestColourWithTiesToTheEarlierEntry)
{
    // Every pixel goes to the palette entry nearest to its cell's centre by the weighted
    // distance (2, 3, 1); a duplicate entry never wins over the first.
    const std::vector<uint32_t> pal = {0x204060, 0xE0C0A0, 0x204060, 0x10F010, 0xF01010};
    std::vector<uint32_t> px;
    std::mt19937 rng(5);
    for (int i = 0; i < 4096; ++i) px.push_back(rng() & 0xFFFFFF);
    QuantRun run = fixed_run(px, 64, 64, pal, false);
    run.go();
    ASSERT_EQ(run.job.result, 1);
    for (int i = 0; i < 4096; ++i) {
        uint32_t c = px[i];
        int cr = int(c >> 16 & 255) / 8 * 8 + 4, cg = int(c >> 8 & 255) / 4 * 4 + 2, cb = int(c & 255) / 8 * 8 + 4;
        int best = -1, best_d = 0;
        for (int k = 0; k < int(pal.size()); ++k) {
            int dr = 2 * (cr - int(pal[k] >> 16 & 255)), dg = 3 * (cg - int(pal[k] >> 8 & 255));
            int db = cb - int(pal[k] & 255);
            int d = dr * dr + dg * dg + db * db;
            if (best < 0 || d < best_d) best = k, best_d = d;
        }
        ASSERT_EQ(run.dest[i], best) << std::hex << c;
    }
}

// Palette entry nearest to the centre of the histogram cell of (r, g, b) by the weighted
// distance (2, 3, 1); ties go to the earlier entry.
int nearest_entry(const std::vector<uint32_t>& pal, int r, int g, int b)
{
    int cr = r / 8 * 8 + 4, cg = g / 4 * 4 + 2, cb = b / 8 * 8 + 4;
    int best = -1, best_d = 0;
    for (int k = 0; k < int(pal.size()); ++k) {
        int dr = 2 * (cr - int(pal[k] >> 16 & 255)), dg = 3 * (cg - int(pal[k] >> 8 & 255));
        int db = cb - int(pal[k] & 255);
        int d = dr * dr + dg * dg + db * db;
        if (best < 0 || d < best_d) best = k, best_d = d;
    }
    return best;
}

// Floyd-Steinberg as a model: errors are passed on in sixteenths (7 right, 3 below-left,
// 5 below, 1 below-right), and the correction a pixel receives is damped above 16.
std::vector<uint8_t> model_dither(const std::vector<uint32_t>& px, int w, int h, const std::vector<uint32_t>& pal)
{
    auto damp = [](int i) {
        int a = i < 0 ? -i : i;
        int v = a < 16 ? a : a < 48 ? 16 + (a - 16) / 2 : 32;
        return i < 0 ? -v : v;
    };
    std::vector<uint8_t> out(px.size());
    std::vector<int> below(size_t(w + 2) * 3, 0);  // sixteenths waiting for the next row
    for (int y = 0; y < h; ++y) {
        std::vector<int> next(size_t(w + 2) * 3, 0);
        int right[3] = {0, 0, 0};
        for (int x = 0; x < w; ++x) {
            uint32_t c = px[size_t(y) * w + x];
            int v[3] = {int(c >> 16 & 255), int(c >> 8 & 255), int(c & 255)};
            for (int k = 0; k < 3; ++k) {
                int sum = right[k] + below[size_t(x + 1) * 3 + k];
                int corr = damp((sum + 8) >> 4);
                v[k] = std::clamp(v[k] + corr, 0, 255);
            }
            int e_idx = nearest_entry(pal, v[0], v[1], v[2]);
            out[size_t(y) * w + x] = uint8_t(e_idx);
            const int chosen[3] = {int(pal[e_idx] >> 16 & 255), int(pal[e_idx] >> 8 & 255), int(pal[e_idx] & 255)};
            for (int k = 0; k < 3; ++k) {
                int e = v[k] - chosen[k];
                next[size_t(x) * 3 + k] += 3 * e;
                next[size_t(x + 1) * 3 + k] += 5 * e;
                next[size_t(x + 2) * 3 + k] += e;
                right[k] = 7 * e;
            }
        }
        below.swap(next);
    }
    return out;
}

TEST(QuantizeMapping, DitherDiffusesErrorsInSixteenths)
{
    const std::vector<uint32_t> pal = {0x000000, 0xFFFFFF, 0x808080, 0xC02020, 0x20C020, 0x2020C0, 0xE0E040};
    std::mt19937 rng(9);
    for (int round = 0; round < 4; ++round) {
        const int w = 37 + round, h = 23;
        std::vector<uint32_t> px(size_t(w) * h);
        // Smooth ramps with noise: errors of every size, damped ones included.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                int r = std::clamp(x * 255 / w + int(rng() % 41) - 20, 0, 255);
                int g = std::clamp(y * 255 / h + int(rng() % 41) - 20, 0, 255);
                int b = int(rng() % 256);
                px[size_t(y) * w + x] = uint32_t(r << 16 | g << 8 | b);
            }
        QuantRun run = fixed_run(px, w, h, pal, true);
        run.go();
        ASSERT_EQ(run.job.result, 1);
        EXPECT_EQ(run.dest, model_dither(px, w, h, pal)) << "round " << round;
    }
}

TEST(QuantizeMapping, LevelBlendsWithTheDestinationColour)
{
    // Drawing white at level 128 over index 0 (black) lands on the mid grey entry.
    const std::vector<uint32_t> pal = {0x000000, 0x7F7F7F, 0xFFFFFF};
    std::vector<uint32_t> px(4, 0xFFFFFF);
    QuantRun run = fixed_run(px, 4, 1, pal, false);
    run.dest.assign(4, 0);
    run.job.dest = run.dest.data();
    run.job.level = 128;
    run.go();
    EXPECT_EQ(run.dest, std::vector<uint8_t>(4, 1));
}

TEST(QuantizeMapping, SourcePenFindsAFreeSlot)
{
    // An 8-bit source whose index 2 is the pen, mapped to a fixed palette.
    const uint32_t source_palette[3] = {0x000000, 0xFFFFFF, 0xFF0000};
    const uint8_t src[6] = {0, 1, 2, 0, 1, 1};
    struct {
        const char* name;
        std::vector<uint32_t> palette;
        int transparent;
        std::vector<uint8_t> dest;
    } cases[] = {
        {"an unused entry is taken", {0x000000, 0xFFFFFF, 0x00FF00}, 2, {0, 1, 2, 0, 1, 1}},
        {"two entries both used: index 0", {0x000000, 0xFFFFFF}, 0, {0, 1, 0, 0, 1, 1}},
        {"all used: the closest two merge", {0x000000, 0xFFFFFF, 0x080808}, 0, {2, 1, 0, 2, 1, 1}},
    };
    for (auto& c : cases) {
        const uint8_t* source = src;
        std::vector<uint8_t> src2;
        if (c.palette.size() == 3 && c.palette[2] == 0x080808) {
            // Make every entry used: a grey pixel for the third entry.
            src2 = {0, 1, 2, 3, 1, 1};
            source = src2.data();
        }
        const uint32_t spal[4] = {0x000000, 0xFFFFFF, 0xFF0000, 0x080808};
        QuantRun run(source, 14, 1, 3, 2, int(c.palette.size()));
        std::copy(c.palette.begin(), c.palette.end(), run.palette);
        run.job.source_palette = src2.empty() ? source_palette : spal;
        run.job.source_pen = 2;
        run.job.fixed_palette = 1;
        run.go();
        ASSERT_EQ(run.job.result, 1) << c.name;
        EXPECT_EQ(run.job.transparent_index, c.transparent) << c.name;
        EXPECT_EQ(run.count, int(c.palette.size())) << c.name;
        EXPECT_EQ(run.dest, c.dest) << c.name;
    }
}

TEST(QuantizeJobChecks, BadJobsFailWithoutTouchingTheDestination)
{
    const uint32_t px[4] = {1, 2, 3, 4};
    struct {
        const char* name;
        void (*spoil)(QuantizeJob&);
    } cases[] = {
        {"no palette", [](QuantizeJob& j) { j.palette = nullptr; }},
        {"no colour count", [](QuantizeJob& j) { j.color_count = nullptr; }},
        {"five bytes per pixel", [](QuantizeJob& j) { j.bytes_per_pixel = 5; }},
        {"8-bit source without palette", [](QuantizeJob& j) { j.bytes_per_pixel = 1, j.source_format = 14; }},
    };
    for (auto& c : cases) {
        QuantRun run(px, 10, 4, 4, 1, 256);
        c.spoil(run.job);
        run.go();
        EXPECT_EQ(run.job.result, 0) << c.name;
        EXPECT_EQ(run.dest, std::vector<uint8_t>(4, 0xEE)) << c.name;
    }
}

}  // namespace
