// The filter kernels against their definitions: the convolutions against a plain
// padded-copy evaluation of the same sums (odd sizes, so the vector paths meet their
// tails), the kernel-width rules and weights, the colour kernels' edge cases, the
// channel placement of every 32-bit format and the fourth byte every kernel clears.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "effects_support.h"
#include "graphics/filters.h"
#include "graphics/fx_math.h"
#include "graphics/px_kernels.h"

namespace {

// Bit positions of the red, green and blue bytes inside one 32-bit pixel word.
struct Shifts {
    int r, g, b;
};
// The tests' own table of channel positions, kept apart from px_from_argb so that the reference
// results do not lean on the code under test. Formats 11 and 12 leave the low byte unused, 13 and
// the default (10) the top byte. For example, ARGB 0x00336699 in format 11 is 0x99663300: blue at
// bit 24, green at 16, red at 8.
Shifts shifts_of(int format)
{
    switch (format) {
    case 11: return {8, 16, 24};
    case 12: return {24, 16, 8};
    case 13: return {0, 8, 16};
    default: return {16, 8, 0};
    }
}

// Turns a sum into a byte value by cutting the fraction, not rounding: 254.9 gives 254, -3 gives 0
// and 300 gives 255. The kernels are compared for exact equality, so rounding here would make the
// comparisons fail.
int clamp_trunc(double v) { return v > 0 ? (v < 255 ? int(v) : 255) : 0; }

// A picture as channel planes (3 for pixels, 1 for a byte plane).
struct Planes {
    int w, h, n;
    std::vector<double> v;  // [c][y][x]
    // Channels lie one after another, each row by row without gaps. In a 2 x 2 picture, at(1, 0,
    // 1) is element (1 * 2 + 0) * 2 + 1 = 5.
    double& at(int c, int y, int x) { return v[(size_t(c) * h + y) * w + x]; }
};

// Unpacks tightly packed words (row length w) into three planes and drops the fourth byte.
Planes split(const std::vector<uint32_t>& px, int w, int h, int format)
{
    Planes p{w, h, 3, std::vector<double>(size_t(3) * w * h)};
    const Shifts s = shifts_of(format);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint32_t q = px[size_t(y) * w + x];
            p.at(0, y, x) = q >> s.r & 255, p.at(1, y, x) = q >> s.g & 255, p.at(2, y, x) = q >> s.b & 255;
        }
    return p;
}

// The inverse of split. Each value must already be a whole number in 0..255, which clamp_trunc
// ensures, or it would spill into its neighbour's bits. The fourth byte stays 0, so comparing
// whole words with this result also requires a 0 there.
std::vector<uint32_t> join(Planes& p, int format)
{
    const Shifts s = shifts_of(format);
    std::vector<uint32_t> out(size_t(p.w) * p.h);
    for (int y = 0; y < p.h; ++y)
        for (int x = 0; x < p.w; ++x)
            out[size_t(y) * p.w + x] =
                uint32_t(p.at(0, y, x)) << s.r | uint32_t(p.at(1, y, x)) << s.g | uint32_t(p.at(2, y, x)) << s.b;
    return out;
}

// The edge-padded copy of one channel for a kernel of width k.
std::vector<double> pad(Planes& p, int c, int k)
{
    // Pixel (x, y) lands at (x + h2, y + h2) in the copy, so a k x k window starting at (x, y) of
    // the copy is centred on that pixel. Positions outside repeat the nearest edge pixel. With w =
    // 5 and k = 3 the copy is 8 wide and its columns read source columns 0 0 1 2 3 4 4 4.
    const int h2 = k / 2, pw = p.w + k;
    std::vector<double> out(size_t(p.h + k) * pw);
    for (int r = 0; r < p.h + k; ++r)
        for (int col = 0; col < pw; ++col)
            out[size_t(r) * pw + col] =
                p.at(c, std::min(std::max(r - h2, 0), p.h - 1), std::min(std::max(col - h2, 0), p.w - 1));
    return out;
}

// The two-pass blur exactly as defined.
void ref_blur(Planes& p, const std::vector<double>& wt)
{
    const int k = int(wt.size()), e = k / 2, pw = p.w + k;
    for (int c = 0; c < p.n; ++c) {
        // The sums read from this copy, so writing results back into p cannot disturb the pixels
        // still to come.
        std::vector<double> copy = pad(p, c, k);
        for (int y = 0; y < p.h; ++y)
            for (int x = 0; x < p.w; ++x) {
                double s = 0;
                // Horizontal pass: row y + e of the copy is source row y, and the taps run over
                // columns x - e to x + e of the source.
                for (int j = 0; j < k; ++j) s += wt[j] * copy[size_t(y + e) * pw + x + j];
                // The first pass is already cut to whole bytes, so the second pass works on
                // truncated values. Keeping the fractions here would be a different filter and
                // give other results.
                p.at(c, y, x) = clamp_trunc(s);
            }
        // Padded again, because the vertical pass must see the horizontally blurred values, in the
        // repeated edge rows as well.
        copy = pad(p, c, k);
        for (int y = 0; y < p.h; ++y)
            for (int x = 0; x < p.w; ++x) {
                double s = 0;
                for (int i = 0; i < k; ++i) s += wt[i] * copy[size_t(y + i) * pw + x + e];
                p.at(c, y, x) = clamp_trunc(s);
            }
    }
}

// A square kernel exactly as defined.
void ref_square(Planes& p, const std::vector<double>& kernel, int k)
{
    // One pass over the whole k x k window. Kernel entry (i, j) weighs the pixel at offset (i - k
    // / 2, j - k / 2), without mirroring, and truncation happens once, after the full sum.
    const int pw = p.w + k;
    for (int c = 0; c < p.n; ++c) {
        const std::vector<double> copy = pad(p, c, k);
        for (int y = 0; y < p.h; ++y)
            for (int x = 0; x < p.w; ++x) {
                double s = 0;
                for (int i = 0; i < k; ++i)
                    for (int j = 0; j < k; ++j) s += kernel[size_t(i) * k + j] * copy[size_t(y + i) * pw + x + j];
                p.at(c, y, x) = clamp_trunc(s);
            }
    }
}

// The square kernels as defined, from the mode, side and sigma.
std::vector<double> ref_kernel(int mode, int k, double sigma)
{
    const int e = k / 2;
    // The Gaussian below is computed for every mode, and the edge cases pass sigma 0, so a sigma
    // of practically 0 is replaced by 1 to keep the division defined.
    const double s = std::fabs(sigma) <= 1e-10 ? 1.0 : sigma;
    std::vector<double> out;
    // Entries are pushed row by row, v down and u across, which is the order ref_square reads them
    // in. The loops yield k * k entries only for an odd k.
    for (int v = -e; v <= e; ++v)
        for (int u = -e; u <= e; ++u) {
            const double g = std::exp(-double(u * u + v * v) / (2 * (s * s))) / (6.283185307179586 * (s * s));
            // Only the diagonal u == -v is non-zero. On it, u and v are both non-negative at the
            // centre alone, so the centre gets +8g and the other diagonal entries -8g.
            if (mode == CONVOLVE_EMBOSS) out.push_back(u == -v ? ((u >= 0 && v >= 0) ? 8 : -8) * g : 0.0);
            if (mode == CONVOLVE_EDGE) out.push_back(-1.0);
            if (mode == CONVOLVE_SHARPEN) out.push_back(-g);
        }
    const size_t centre = out.size() / 2;
    // The centre balances the -1 entries: for k = 3 it is 8 against eight times -1. The sum is 0,
    // so a flat area comes out black.
    if (mode == CONVOLVE_EDGE) out[centre] = double(k * k - 1);
    if (mode == CONVOLVE_SHARPEN) {
        double sum = 0;
        for (double d : out) sum += d;
        // The sum still includes the centre's own -g. If G is the sum of all g and g0 the
        // centre's, the centre becomes 2G and the whole kernel sums to G + g0, which is positive,
        // so the scaling below keeps the signs.
        out[centre] = -2 * sum;
    }
    double sum = 0;
    for (double d : out) sum += d;
    // The edge kernel sums to 0 and must stay unscaled, since dividing by its sum is impossible.
    // The other kernels are scaled to a sum of 1, so flat areas keep their level up to truncation.
    if (std::fabs(sum) <= 1e-10) sum = 1;
    const double f = 1 / sum;
    for (double& d : out) d *= f;
    return out;
}

// The photo as tightly packed words of the given format, used both as kernel input and as the
// source of the reference.
std::vector<uint32_t> photo_words(int w, int h, int format)
{
    std::vector<uint32_t> out;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) out.push_back(px_from_argb(format, fxtest::photo_at(x, y, w, h)));
    return out;
}

// A byte plane with hard jumps between 0 and 200..249, in contrast to the softer photo. In row 0,
// x = 3 gives 111 and so 0, while x = 4 gives 148 and so 204.
std::vector<uint8_t> plane_bytes(int w, int h)
{
    std::vector<uint8_t> out;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) out.push_back(uint8_t((x * 37 + y * y * 11) % 256 < 128 ? 0 : 200 + x % 50));
    return out;
}

// One picture size and filter setting. A radius of 0 leaves the kernel width to sigma, except for
// the edge mode, which does not use the case's sigma for its width.
struct ConvolveCase {
    const char* name;
    int mode;
    int w, h;
    double radius, sigma;
    int format;
};

class Convolutions : public testing::TestWithParam<ConvolveCase> {};

// Runs the dispatcher in place on a padded buffer and a byte plane, then computes the same filter
// from the untouched originals and demands identical bytes.
TEST_P(Convolutions, EqualThePaddedCopyDefinition)
{
    const ConvolveCase& c = GetParam();
    std::vector<uint32_t> px = photo_words(c.w, c.h, c.format);
    // Row lengths longer than the width: the kernels must keep to the rectangle.
    const int stride = c.w + 3, astride = c.w + 5;
    // The filler has two uses: it must still be there afterwards, and a kernel that read past the
    // width instead of repeating the edge pixel would mix it into the sums of the last columns.
    std::vector<uint32_t> buf(size_t(stride) * c.h, 0xA5A5A5A5u);
    std::vector<uint8_t> abuf(size_t(astride) * c.h, 0x5A);
    const std::vector<uint8_t> plane = plane_bytes(c.w, c.h);
    for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x) {
            buf[size_t(y) * stride + x] = px[size_t(y) * c.w + x];
            abuf[size_t(y) * astride + x] = plane[size_t(y) * c.w + x];
        }
    // Colour words and byte plane go through in a single job, each with its own row length. Both
    // are overwritten, so the reference below starts from px and plane.
    FilterJob job{buf.data(), c.w, c.h, stride, c.format, 4, abuf.data(), astride, c.radius, c.sigma, c.mode};
    filter_kernel_dispatch(job);

    Planes colour = split(px, c.w, c.h, c.format);
    Planes alpha{c.w, c.h, 1, std::vector<double>(plane.begin(), plane.end())};
    if (c.mode == CONVOLVE_BLUR) {
        // Width and weights come from the library itself, so this branch checks the two passes,
        // not the weights. Those are pinned down by WidthRules and
        // GaussWeightsSumThreeSubSamplesPerTap.
        const int k = filter_kernel_size2(c.radius, c.sigma);
        std::vector<double> wt(static_cast<size_t>(k));
        filter_gauss_weights(k, c.sigma, wt.data());
        ref_blur(colour, wt);
        ref_blur(alpha, wt);
    } else {
        // Edge detection takes its width from a fixed sigma of 0.5, whatever the case says: radius
        // 0 gives 3 taps. Sharpen and emboss use the case's own sigma.
        const int k =
            c.mode == CONVOLVE_EDGE ? filter_kernel_size2(c.radius, 0.5) : filter_kernel_size(c.radius, c.sigma);
        // The square reference is compared only where the whole kernel fits in the picture; the 3
        // x 3 edge case sits exactly on that limit. Blur has no such condition, and radius 4 runs
        // 9 taps over a picture 5 rows high.
        ASSERT_LE(k, std::min(c.w, c.h));
        const std::vector<double> kernel = ref_kernel(c.mode, k, c.sigma);
        ref_square(colour, kernel, k);
        ref_square(alpha, kernel, k);
    }
    const std::vector<uint32_t> want = join(colour, c.format);
    // Mismatches are counted rather than asserted one by one, so a failure reports how much of the
    // picture is wrong.
    int wrong = 0, wrong_alpha = 0;
    for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x) {
            wrong += buf[size_t(y) * stride + x] != want[size_t(y) * c.w + x];
            wrong_alpha += abuf[size_t(y) * astride + x] != uint8_t(alpha.v[size_t(y) * c.w + x]);
        }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(wrong_alpha, 0);
    for (int y = 0; y < c.h; ++y)
        for (int x = c.w; x < stride; ++x) ASSERT_EQ(buf[size_t(y) * stride + x], 0xA5A5A5A5u) << "beyond the width";
}

// The cases use all four 32-bit formats. The names become test names, so they must be unique and
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Filters, Convolutions,
                         testing::Values(ConvolveCase{"blur_sigma_1_5", CONVOLVE_BLUR, 37, 23, 0, 1.5, 10},
                                         ConvolveCase{"blur_radius_2", CONVOLVE_BLUR, 41, 9, 2, 0.8, 11},
                                         ConvolveCase{"blur_sigma_3_wide", CONVOLVE_BLUR, 70, 31, 0, 3, 12},
                                         ConvolveCase{"blur_kernel_taller_than_picture", CONVOLVE_BLUR, 19, 5, 4, 2, 13},
                                         ConvolveCase{"blur_kernel_wider_than_picture", CONVOLVE_BLUR, 3, 4, 5, 2, 10},
                                         ConvolveCase{"blur_negative_sigma", CONVOLVE_BLUR, 17, 13, 1, -1, 10},
                                         ConvolveCase{"sharpen_sigma_1", CONVOLVE_SHARPEN, 35, 21, 0, 1, 10},
                                         ConvolveCase{"sharpen_radius_1_5", CONVOLVE_SHARPEN, 18, 11, 1.5, 0.7, 12},
                                         ConvolveCase{"edge_radius_0", CONVOLVE_EDGE, 21, 19, 0, 0, 10},
                                         ConvolveCase{"edge_3x3_picture", CONVOLVE_EDGE, 3, 3, 0, 0, 13},
                                         ConvolveCase{"emboss_radius_1", CONVOLVE_EMBOSS, 33, 17, 1, 1, 11},
                                         ConvolveCase{"emboss_radius_2", CONVOLVE_EMBOSS, 20, 20, 2, 0.6, 10}),
                         [](const testing::TestParamInfo<ConvolveCase>& i) { return std::string(i.param.name); });

// A positive radius decides the width alone, as twice the radius rounded up, plus 1: 2.2 gives 7,
// and 0.4 gives 3 even with sigma 5. With radius 0, sigma decides.
TEST(FilterKernels, WidthRules)
{
    struct Case {
        double radius, sigma;
        int square, line;
    };
    // Widths from sigma: the first width whose edge weight falls below 1/255, minus 2.
    const Case cases[] = {{2.2, 1, 7, 7}, {0.4, 5, 3, 3}, {0, 1, 7, 7}, {0, 3, 15, 15}, {0, 0.5, 3, 3}};
    for (const Case& c : cases) {
        EXPECT_EQ(filter_kernel_size(c.radius, c.sigma), c.square) << c.radius << " " << c.sigma;
        EXPECT_EQ(filter_kernel_size2(c.radius, c.sigma), c.line) << c.radius << " " << c.sigma;
    }
    // With neither radius nor a usable sigma, the line kernel shrinks to a single tap; 1e-11
    // already counts as 0.
    EXPECT_EQ(filter_kernel_size2(0, 0), 1);
    EXPECT_EQ(filter_kernel_size2(0, 1e-11), 1);
}

TEST(FilterKernels, GaussWeightsSumThreeSubSamplesPerTap)
{
    // w = 3: b = 4, sub-samples -4..-2, -1..1 and 2..4 fall into the three taps.
    double wt[3];
    filter_gauss_weights(3, 1.0, wt);
    // Sub-samples are a third of a pixel apart, so sigma 1 is 3 steps and the divisor is 2 * 3 * 3
    // = 18.
    auto g = [](int i) { return std::exp(-double(i * i) / 18.0); };
    const double side = g(4) + g(3) + g(2), mid = g(1) + g(0) + g(1);
    // The weights are divided by their total. Here side is about 1.818 and mid about 2.892, giving
    // roughly 0.279, 0.443 and 0.279.
    EXPECT_NEAR(wt[0], side / (2 * side + mid), 1e-15);
    EXPECT_NEAR(wt[1], mid / (2 * side + mid), 1e-15);
    EXPECT_DOUBLE_EQ(wt[0], wt[2]);
}

// Runs one kernel over a picture of the format; the words before and after.
using Kernel = std::function<void(uint32_t* px, int w, int h, int stride, int format)>;

// A named colour kernel with its settings bound in; run works in place and takes the row length in
// words.
struct KernelCase {
    const char* name;
    Kernel run;
};

// Globals, so that the captureless gamma lambda can reach them. It reads them when it runs, after
// SetUpTestSuite has filled them.
uint8_t g_gamma_r[256], g_gamma_g[256], g_gamma_b[256];

// Each setting must change more than a quarter of the test picture's colours, or the format test
// fails as too weak.
const KernelCase kColourKernels[] = {
    {"solarize", [](uint32_t* p, int w, int h, int s, int f) { px_solarize(p, w, h, s, f, 100); }},
    {"contrast_up", [](uint32_t* p, int w, int h, int s, int f) { px_contrast(p, w, h, s, f, 1); }},
    {"contrast_down", [](uint32_t* p, int w, int h, int s, int f) { px_contrast(p, w, h, s, f, -1); }},
    {"modulate",
     [](uint32_t* p, int w, int h, int s, int f) {
         px_modulate({p, w, h, s, f, 120, 60, 170});
     }},
    {"modulate_bright",
     [](uint32_t* p, int w, int h, int s, int f) {
         px_modulate({p, w, h, s, f, 250, 300, 20});
     }},
    {"sepia", [](uint32_t* p, int w, int h, int s, int f) { px_sepia(p, w, h, s, f, 180); }},
    {"gamma",
     [](uint32_t* p, int w, int h, int s, int f) {
         px_gamma({p, w, h, s, f, g_gamma_r, g_gamma_g, g_gamma_b, 7});
     }},
    {"normalize",
     [](uint32_t* p, int w, int h, int s, int f) {
         px_normalize({p, w, h, s, 30, 500, f, 4});
     }},
    {"blur",
     [](uint32_t* p, int w, int h, int s, int f) {
         // A null plane with row length 0 runs the filter on the colour words alone.
         filter_kernel_dispatch({p, w, h, s, f, 4, nullptr, 0, 1, 1, CONVOLVE_BLUR});
     }},
    {"sharpen",
     [](uint32_t* p, int w, int h, int s, int f) {
         filter_kernel_dispatch({p, w, h, s, f, 4, nullptr, 0, 0, 1, CONVOLVE_SHARPEN});
     }},
};

class ColourKernels : public testing::TestWithParam<KernelCase> {
protected:
    // Runs once before the suite's first test. The three tables differ, so a gamma kernel that
    // mixed up its channels would give other colours.
    static void SetUpTestSuite()
    {
        for (int i = 0; i < 256; ++i)
            g_gamma_r[i] = uint8_t(255 - i), g_gamma_g[i] = uint8_t(i / 2), g_gamma_b[i] = uint8_t(i | 1);
    }
};

// Every format gives the same colours as format 10, and the fourth byte is 0 after.
TEST_P(ColourKernels, ChannelsSitByFormatAndTheFourthByteIsCleared)
{
    const int w = 23, h = 19;
    std::vector<uint32_t> base;
    // The top byte starts as 0xC3, so a kernel that merely carries it through is caught by the
    // check for 0 below.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) base.push_back(fxtest::photo_at(x, y, w, h) | 0xC3000000u);
    std::vector<uint32_t> ref = base;
    GetParam().run(ref.data(), w, h, w, 10);
    for (uint32_t p : ref) ASSERT_EQ(p >> 24, 0u) << "format 10 fourth byte";
    // Guards against an empty success: a kernel that did almost nothing would agree across all
    // formats. Of the 437 pixels, more than 109 must change colour.
    int changed = 0;
    for (size_t i = 0; i < ref.size(); ++i) changed += (ref[i] & 0xFFFFFF) != (base[i] & 0xFFFFFF);
    EXPECT_GT(changed, int(ref.size()) / 4) << "the kernel changed too little to tell formats apart";
    for (int format : {11, 12, 13}) {
        std::vector<uint32_t> px;
        // The unused byte is dirtied where each format keeps it: the top byte for 13, the low byte
        // for 11 and 12.
        for (uint32_t p : base) px.push_back(px_from_argb(format, p) | (format == 13 ? 0x5A000000u : 0x5Au));
        GetParam().run(px.data(), w, h, w, format);
        for (size_t i = 0; i < px.size(); ++i) {
            // Results are brought back to ARGB before comparing, so one format 10 run serves as
            // reference for the others.
            ASSERT_EQ(px_to_argb(format, px[i]), ref[i]) << "format " << format << " pixel " << i;
            ASSERT_EQ(px_from_argb(format, px_to_argb(format, px[i])), px[i]) << "fourth byte, format " << format;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Filters, ColourKernels, testing::ValuesIn(kColourKernels),
                         [](const testing::TestParamInfo<KernelCase>& i) { return std::string(i.param.name); });

// Only channels strictly above the threshold are inverted. At 255 nothing qualifies, not even
// 0xFF. At 0 everything but 0 does: 0x00FF0001 becomes 0x000000FE, its green staying 0 rather than
// turning 255.
TEST(ColourKernelEdges, SolarizeThresholds)
{
    std::vector<uint32_t> px = {0x00000000u, 0x00FF0001u, 0x00808080u, 0x007F00FEu};
    std::vector<uint32_t> same = px;
    px_solarize(same.data(), 4, 1, 4, 10, 255);
    EXPECT_EQ(same, px);
    px_solarize(px.data(), 4, 1, 4, 10, 0);
    const std::vector<uint32_t> inverted = {0x00000000u, 0x000000FEu, 0x007F7F7Fu, 0x00800001u};
    EXPECT_EQ(px, inverted);
}

// With all 60 pixels at one intensity, both cut points fall on the same value and the range to
// stretch is 0. The picture must then stay as it is, for pure red as well as for greys, black and
// white.
TEST(ColourKernelEdges, NormalizingOneIntensityChangesNothing)
{
    for (uint32_t colour : {0x00404040u, 0x00FF0000u, 0x00000000u, 0x00FFFFFFu}) {
        std::vector<uint32_t> px(60, colour), before = px;
        px_normalize({px.data(), 10, 6, 10, 1, 59, 10, 4});
        EXPECT_EQ(px, before) << std::hex << colour;
    }
}

TEST(ColourKernelEdges, NormalizeStretchesBetweenTheCutPoints)
{
    // Greys 50..149, one pixel each; cutting 10 at each end puts black at 60 and white at
    // 139 (the first value whose running count from the top passes 100 - 10).
    std::vector<uint32_t> px;
    for (uint32_t v = 50; v < 150; ++v) px.push_back(v * 0x010101u);
    px_normalize({px.data(), 100, 1, 100, 10, 90, 10, 4});
    // Pixel v - 50 started as grey v, so this looks up what an original grey has become.
    auto grey = [&](int v) { return px[size_t(v - 50)] & 0xFF; };
    EXPECT_EQ(grey(50), 0u);
    EXPECT_EQ(grey(60), 0u);
    // The range is 139 - 60 = 79, and the division truncates: 61 becomes 255 / 79 = 3, and 100
    // becomes 10200 / 79 = 129.
    EXPECT_EQ(grey(61), uint32_t(1 * 255 / 79));
    EXPECT_EQ(grey(100), uint32_t(40 * 255 / 79));
    EXPECT_EQ(grey(139), 255u);
    EXPECT_EQ(grey(149), 255u);
}

TEST(ColourKernelEdges, OilPaintTieKeepsTheFirstToReachTheCount)
{
    // A 3 x 3 picture (radius 1): the centre's neighbourhood is the whole picture, with
    // two intensities four times each and one once. Whichever reaches four first in row
    // order wins, not whichever was met first; all four bytes are copied.
    const uint32_t p = 0x11202020u, q = 0x22E0E0E0u, c = 0x33808080u;
    struct Case {
        std::vector<uint32_t> picture;
        uint32_t centre;
    };
    // In the first picture p reaches four at index 6 and q at index 8, so p wins. In the second q
    // gets there at index 6, although p was met first, so q wins.
    const Case cases[] = {{{p, p, q, q, c, p, p, q, q}, p}, {{p, q, q, p, c, q, q, p, p}, q}};
    for (const Case& k : cases) {
        std::vector<uint32_t> px = k.picture;
        px_oil_paint({px.data(), 3, 3, 3, 10, 1.0});
        // Only the centre is checked, as the one pixel whose neighbourhood is the whole picture.
        EXPECT_EQ(px[4], k.centre) << std::hex << k.centre;
    }
}

// The last three settings are brightness, saturation and hue in percent, with 100 meaning no
// change.
TEST(ColourKernelEdges, ModulateTurnsHueAndScalesSaturation)
{
    // 100 % everywhere keeps primaries and greys; other colours may lose one step to the
    // truncations of the colour model.
    std::vector<uint32_t> px = {0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0x00808080u, 0x00336699u};
    std::vector<uint32_t> same = px;
    px_modulate({same.data(), 5, 1, 5, 10, 100, 100, 100});
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(same[i], px[i]) << i;
    for (int shift : {0, 8, 16}) EXPECT_LE(std::abs(int(same[4] >> shift & 0xFF) - int(px[4] >> shift & 0xFF)), 1);
    // Hue 166 % turns by 0.33 of the circle: red becomes (nearly) green, green blue.
    std::vector<uint32_t> turned = {0x00FF0000u, 0x0000FF00u};
    px_modulate({turned.data(), 2, 1, 2, 10, 100, 100, 166});
    // 0.33 of the circle is 118.8 degrees, 1.2 short of pure green, so a trace of red remains: 1.2
    // / 60 * 255 = 5.1, cut to 5. Green falls short of blue by the same amount.
    EXPECT_EQ(turned[0], 0x0005FF00u);
    EXPECT_EQ(turned[1], 0x000005FFu);
    // Saturation 0 gives grey of the lightness; brightness 50 % halves it.
    std::vector<uint32_t> grey = {0x00FF0000u, 0x00FF0000u};
    // Each call treats one word as a 1 x 1 picture, so the two settings do not touch each other's
    // pixel. Pure red has lightness one half, and 127.5 is cut to 0x7F in both results.
    px_modulate({grey.data(), 1, 1, 1, 10, 100, 0, 100});
    px_modulate({grey.data() + 1, 1, 1, 1, 10, 50, 100, 100});
    EXPECT_EQ(grey[0], 0x007F7F7Fu);
    EXPECT_EQ(grey[1], 0x007F0000u);
}

// The steps 15, 17 and 51 all divide 255, so every channel reaches both 0 and 255. The three
// channel errors together may add up to at most 3, which leaves room for truncation in both colour
// models.
TEST(ColourKernelEdges, ColourModelsRoundTrip)
{
    for (int r = 0; r < 256; r += 15)
        for (int g = 0; g < 256; g += 17)
            for (int b = 0; b < 256; b += 51) {
                int r2, g2, b2;
                px_hsv_to_rgb(px_rgb_to_hsv(r, g, b), &r2, &g2, &b2);
                EXPECT_LE(std::abs(r2 - r) + std::abs(g2 - g) + std::abs(b2 - b), 3) << r << " " << g << " " << b;
                px_hsl_to_rgb(px_rgb_to_hsl(r, g, b), &r2, &g2, &b2);
                EXPECT_LE(std::abs(r2 - r) + std::abs(g2 - g) + std::abs(b2 - b), 3) << r << " " << g << " " << b;
            }
}

// Any non-zero map byte selects white, 1 as well as 255. Unselected words must be written as 0,
// which the 0x12345678 start value makes visible. White leaves the fourth byte 0, and format 8
// gets 0 even where selected.
TEST(ColourKernelEdges, FillByFormatWritesTheFormatsWhite)
{
    const uint8_t map[4] = {0, 1, 255, 0};
    for (auto [format, white] :
         {std::pair{10, 0xFFFFFFu}, {11, 0xFFFFFF00u}, {12, 0xFFFFFF00u}, {13, 0xFFFFFFu}, {8, 0u}}) {
        std::vector<uint32_t> px(4, 0x12345678u);
        px_fill_by_format(px.data(), 2, 2, format, 2, map);
        EXPECT_EQ(px, (std::vector<uint32_t>{0, white, white, 0})) << format;
    }
}

// Negative input gives -1. The largest root is 46340, since 46341 squared no longer fits in 32
// signed bits.
TEST(IntegerRoot, IsExactForEveryRange)
{
    const std::pair<int32_t, int32_t> cases[] = {
        {0, 0},           {1, 1},           {255, 15},           {256, 16},           {65535, 255}, {65536, 256},
        {16777215, 4095}, {16777216, 4096}, {2147395600, 46340}, {2147483647, 46340}, {-5, -1},     {INT32_MIN, -1}};
    for (auto [x, root] : cases) EXPECT_EQ(px_isqrt(x), root) << x;
    // Every input below 2^20, and both sides of every square above it.
    for (int32_t x = 0; x < (1 << 20); ++x) {
        const int32_t r = px_isqrt(x);
        // This is the definition of the floor root. The products are 64-bit, so the check itself
        // cannot overflow for any root.
        ASSERT_TRUE(int64_t{r} * r <= x && int64_t{r + 1} * (r + 1) > x) << x;
    }
    // Starts at 1024 because 1024 squared is 2^20, where the exhaustive loop stops. Testing k * k
    // and k * k - 1 checks the exact point at which the root steps up.
    for (int64_t k = 1024; k <= 46340; ++k) {
        const int32_t sq = int32_t(k * k);
        ASSERT_EQ(px_isqrt(sq), k);
        ASSERT_EQ(px_isqrt(sq - 1), k - 1);
    }
}

}  // namespace

namespace {

// Shows the limits by equality: an oversized setting must give the same picture as the largest
// width that is really run. Radius 15 is 2 * 15 + 1 = 31 taps, and radius 511 is 1023.
TEST(FilterKernels, WideSettingsRunAtTheWidestKernels)
{
    // Radius 40 asks for 81 taps; the square kernels run 31 (radius 15) as long as the
    // picture is larger than what was asked for, the line kernel up to 1023.
    struct Case {
        const char* name;
        std::function<void(uint32_t*, int, int)> wide, widest;
    };
    const Case cases[] = {
        {"sharpen",
         [](uint32_t* p, int w, int h) {
             filter_kernel_dispatch({p, w, h, w, 10, 4, nullptr, 0, 40, 1, CONVOLVE_SHARPEN});
         },
         [](uint32_t* p, int w, int h) {
             filter_kernel_dispatch({p, w, h, w, 10, 4, nullptr, 0, 15, 1, CONVOLVE_SHARPEN});
         }},
        {"oil paint",
         [](uint32_t* p, int w, int h) {
             px_oil_paint({p, w, h, w, 10, 40});
         },
         [](uint32_t* p, int w, int h) {
             px_oil_paint({p, w, h, w, 10, 15});
         }},
        {"blur",
         [](uint32_t* p, int w, int h) {
             filter_kernel_dispatch({p, w, h, w, 10, 4, nullptr, 0, 3000, 900, CONVOLVE_BLUR});
         },
         [](uint32_t* p, int w, int h) {
             filter_kernel_dispatch({p, w, h, w, 10, 4, nullptr, 0, 511, 900, CONVOLVE_BLUR});
         }},
    };
    // Both sides exceed the 81 taps that radius 40 asks for. A smaller picture would break the
    // condition under which the square kernels run at 31.
    const int w = 90, h = 85;
    for (const Case& c : cases) {
        std::vector<uint32_t> a = photo_words(w, h, 10), b = a, before = a;
        c.wide(a.data(), w, h);
        c.widest(b.data(), w, h);
        EXPECT_EQ(a, b) << c.name;
        // Without this, two calls that both left the picture alone would count as equal and pass.
        EXPECT_NE(a, before) << c.name;
    }
}

}  // namespace
