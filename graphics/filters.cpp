// Image filters, in the order of filters.h.
//
// The convolutions stream: rows are read into padded rows of doubles, one array per
// channel, kept in a ring as long as a kernel needs them, so a picture is filtered in
// place without a padded copy of the whole. Every output value is one tap sum in kernel
// order (fx_tap_sum), the same arithmetic in the vector and the scalar forms. The file
// is built without floating-point contraction, so no multiply-add is ever fused.
#include "graphics/filters.h"

#include <cmath>
#include <cstring>

#include "graphics/fx_math.h"

namespace {

// ---- Channels ----------------------------------------------------------------------------

struct Shifts {
    int r, g, b;
};

// Gives the bit position of each channel within a 32-bit pixel. A format number without its own
// case takes the default layout, with red at bit 16, green at 8 and blue at 0.
inline Shifts shifts_of(int32_t format)
{
    switch (format) {
    case 11: return {8, 16, 24};
    case 12: return {24, 16, 8};
    case 13: return {0, 8, 16};
    default: return {16, 8, 0};
    }
}

// The channels are not masked here, so each must already be 0..255; a larger or negative value
// would spill into the bits of another channel. The byte that no shift covers comes out 0.
inline uint32_t pack(const Shifts& s, int r, int g, int b)
{
    return uint32_t(r) << s.r | uint32_t(g) << s.g | uint32_t(b) << s.b;
}

// The three weights add up to 1, so the result keeps the 0..255 scale of the channels and, once
// truncated, can index a 256-entry table. Pure red (255, 0, 0) gives 76.245, level 76.
inline double intensity(int r, int g, int b) { return g * 0.587 + r * 0.299 + b * 0.114; }

// The row length counts pixels, not bytes. The product is taken in 64 bits so that a large picture
// cannot overflow the offset.
inline uint32_t* row_of(uint32_t* pixels, int32_t row_length, int32_t y) { return pixels + int64_t{y} * row_length; }

// Repeats the edge: an index before the start becomes 0 and one past the end becomes n - 1. It
// needs n >= 1, since n = 0 would yield -1.
inline int32_t clamp_index(int32_t v, int32_t n) { return v < 0 ? 0 : v >= n ? n - 1 : v; }

// ---- Tap sums ------------------------------------------------------------------------------

using v4d = double __attribute__((vector_size(32)));

// out[x] = sum over t of weight[t] * taps[t][x] for x in [0, n), t in order.
__attribute__((always_inline)) inline void tap_sum_body(double* out, const double* const* taps, const double* weight,
                                                        int32_t count, int32_t n)
{
    // Each output element is summed over the taps on its own, in the order of t. The three loops
    // differ only in how many elements they take per step, so an element gets the same value
    // whichever loop reaches it.
    int32_t x = 0;
    // Vectors move through memcpy, so nothing passes a vector by value.
    for (; x + 16 <= n; x += 16) {
        v4d a0 = {0, 0, 0, 0}, a1 = a0, a2 = a0, a3 = a0, v0, v1, v2, v3;
        for (int32_t t = 0; t < count; ++t) {
            const double w = weight[t];
            const v4d wv = {w, w, w, w};
            const double* p = taps[t] + x;
            // Taps may start at any double (convolve_picture passes row + j), so 32-byte alignment
            // can't be assumed; a memcpy of fixed size is valid at any address.
            std::memcpy(&v0, p, sizeof v0);
            std::memcpy(&v1, p + 4, sizeof v1);
            std::memcpy(&v2, p + 8, sizeof v2);
            std::memcpy(&v3, p + 12, sizeof v3);
            a0 += wv * v0;
            a1 += wv * v1;
            a2 += wv * v2;
            a3 += wv * v3;
        }
        std::memcpy(out + x, &a0, sizeof a0);
        std::memcpy(out + x + 4, &a1, sizeof a1);
        std::memcpy(out + x + 8, &a2, sizeof a2);
        std::memcpy(out + x + 12, &a3, sizeof a3);
    }
    for (; x + 4 <= n; x += 4) {
        v4d a = {0, 0, 0, 0}, v;
        for (int32_t t = 0; t < count; ++t) {
            const double w = weight[t];
            const v4d wv = {w, w, w, w};
            std::memcpy(&v, taps[t] + x, sizeof v);
            a += wv * v;
        }
        std::memcpy(out + x, &a, sizeof a);
    }
    for (; x < n; ++x) {
        double a = 0.0;
        for (int32_t t = 0; t < count; ++t) a += weight[t] * taps[t][x];
        out[x] = a;
    }
}

void tap_sum_plain(double* out, const double* const* taps, const double* weight, int32_t count, int32_t n)
{
    tap_sum_body(out, taps, weight, count, n);
}

#if defined(__x86_64__)
// The body is forced inline so that it is compiled once more here under the AVX2 target. Calling
// this on a processor without AVX2 would fault, so it is reached through tap_sum_fn.
__attribute__((target("avx2"))) void tap_sum_avx2(double* out, const double* const* taps, const double* weight,
                                                  int32_t count, int32_t n)
{
    tap_sum_body(out, taps, weight, count, n);
}
#endif

using TapSumFn = void (*)(double*, const double* const*, const double*, int32_t, int32_t);

TapSumFn tap_sum_fn()
{
#if defined(__x86_64__)
    // The processor is asked once, on the first call, and the choice is kept in the static. Both
    // candidates run the same body, so the choice affects speed and not the pixels.
    static const TapSumFn fn = (__builtin_cpu_init(), __builtin_cpu_supports("avx2")) ? tap_sum_avx2 : tap_sum_plain;
    return fn;
#else
    return tap_sum_plain;
#endif
}

// ---- Pictures as channel rows ----------------------------------------------------------

// A 32-bit picture (three channels) or an 8-bit plane (one), read and written by rows.
struct Picture {
    uint32_t* pixels;  // 32-bit picture, or null
    uint8_t* bytes;    // 8-bit plane, or null
    int32_t stride;    // pixels or bytes per row
    int32_t width, height;
    Shifts shifts;
    // A non-null pixels pointer decides the kind of picture here, in load_padded and in store, so
    // the two pointers must not both be set. The result is also the number of row arrays the other
    // two methods expect.
    int channels() const { return pixels ? 3 : 1; }

    // Source row y, columns -e .. width - 1 + e (the edge columns repeated), into one
    // array of width + 2e doubles per channel.
    void load_padded(int32_t y, int32_t e, double* const* out) const
    {
        // With width 4 and e 2 a padded row has 8 entries: 0 and 1 repeat column 0, 2 to 5 are the
        // picture's own columns, and 6 and 7 repeat column 3.
        const int32_t n = width + 2 * e;
        if (pixels) {
            const uint32_t* row = pixels + int64_t{y} * stride;
            double* r = out[0];
            double* g = out[1];
            double* b = out[2];
            auto put = [&](int32_t c, uint32_t p) {
                r[c] = double(p >> shifts.r & 0xFF);
                g[c] = double(p >> shifts.g & 0xFF);
                b[c] = double(p >> shifts.b & 0xFF);
            };
            // The picture's own columns, then the repeated edges on both sides.
            for (int32_t x = 0; x < width; ++x) put(x + e, row[x]);
            // Each step fills one column at either end. On the left c - e is negative and clamps
            // to column 0; on the right the index is at least width and clamps to the last column.
            for (int32_t c = 0; c < e; ++c) {
                put(c, row[clamp_index(c - e, width)]);
                put(n - 1 - c, row[clamp_index(n - 1 - c - e, width)]);
            }
        } else {
            const uint8_t* row = bytes + int64_t{y} * stride;
            for (int32_t c = 0; c < n; ++c) out[0][c] = double(row[clamp_index(c - e, width)]);
        }
    }

    // Writes row y from the channel sums, clamped and truncated; fourth byte 0.
    void store(int32_t y, double* const* in) const
    {
        if (pixels) {
            uint32_t* row = pixels + int64_t{y} * stride;
            for (int32_t x = 0; x < width; ++x)
                row[x] =
                    pack(shifts, fx_clamp_channel(in[0][x]), fx_clamp_channel(in[1][x]), fx_clamp_channel(in[2][x]));
        } else {
            uint8_t* row = bytes + int64_t{y} * stride;
            for (int32_t x = 0; x < width; ++x) row[x] = uint8_t(fx_clamp_channel(in[0][x]));
        }
    }
};

// Separable blur: each row through the line kernel, clamped and truncated, kept in a
// ring of `w` rows; each output row the line kernel down the ring.
void blur_picture(const Picture& pic, const double* weight, int32_t w)
{
    // For the odd w used here, e is the reach on each side of the centre, and the padded row has
    // width + w - 1 entries, just enough for w taps at every output column.
    const int32_t e = w / 2, width = pic.width, nch = pic.channels();
    const int64_t padded = int64_t{width} + 2 * e;
    FxArray<double> line(padded * nch), ring(int64_t{w} * nch * width), out(int64_t{width} * nch);
    FxArray<const double*> taps(w);
    // All buffers are obtained before the first row is written, so a failed allocation leaves the
    // picture untouched instead of half filtered.
    if (!line.ok() || !ring.ok() || !out.ok() || !taps.ok()) return;
    double* line_ch[3];
    double* out_ch[3];
    for (int c = 0; c < nch; ++c) {
        line_ch[c] = line.get() + c * padded;
        out_ch[c] = out.get() + int64_t{c} * width;
    }
    auto ring_row = [&](int32_t slot, int c) { return ring.get() + (int64_t{slot} * nch + c) * width; };
    const TapSumFn tap_sum = tap_sum_fn();

    int32_t next = 0;  // next row of the padded picture to blur across
    for (int32_t y = 0; y < pic.height; ++y) {
        // The first output row loads w padded rows and each later one loads a single row. Padded
        // row n stands for source row n - e, so by the time row y is stored, the source has been
        // read down to y + e or the last row. Storing y therefore can't disturb a row still to be
        // read, which is what makes filtering in place work.
        for (; next <= y + w - 1; ++next) {
            pic.load_padded(clamp_index(next - e, pic.height), e, line_ch);
            for (int c = 0; c < nch; ++c) {
                // Tap t is the same line shifted by t columns, so one tap sum computes the
                // horizontal blur for the whole row at once.
                for (int32_t t = 0; t < w; ++t) taps[t] = line_ch[c] + t;
                double* dst = ring_row(next % w, c);
                tap_sum(dst, taps.get(), weight, w, width);
                // The across pass is reduced to whole channel values before the down pass reads
                // it. Keeping the fractions here would change the output pixels.
                for (int32_t x = 0; x < width; ++x) dst[x] = double(fx_clamp_channel(dst[x]));
            }
        }
        for (int c = 0; c < nch; ++c) {
            // Starts at the slot of the topmost row so that the taps follow the order of the
            // weights. With w = 3 and y = 4 the slots are 1, 2, 0, holding padded rows 4, 5, 6,
            // which are source rows 3, 4, 5.
            for (int32_t t = 0; t < w; ++t) taps[t] = ring_row((y + t) % w, c);
            tap_sum(out_ch[c], taps.get(), weight, w, width);
        }
        pic.store(y, out_ch);
    }
}

// Square kernel of side w: each output pixel the sum over kernel rows and columns of the
// padded original. The ring keeps the w padded rows an output row reads; a source row
// enters it before the output row of the same index is written.
void convolve_picture(const Picture& pic, const double* kernel, int32_t w)
{
    // Unlike blur_picture, the ring here holds unfiltered rows with their side padding, because
    // the kernel is applied in one pass over both directions. The cost is w * w taps per output
    // value instead of 2 * w.
    const int32_t e = w / 2, width = pic.width, nch = pic.channels();
    const int64_t padded = int64_t{width} + 2 * e;
    FxArray<double> ring(int64_t{w} * nch * padded), out(int64_t{width} * nch);
    FxArray<const double*> taps(int64_t{w} * w);
    if (!ring.ok() || !out.ok() || !taps.ok()) return;
    double* out_ch[3];
    for (int c = 0; c < nch; ++c) out_ch[c] = out.get() + int64_t{c} * width;
    auto ring_row = [&](int32_t slot, int c) { return ring.get() + (int64_t{slot} * nch + c) * padded; };
    const TapSumFn tap_sum = tap_sum_fn();

    int32_t next = 0;
    for (int32_t y = 0; y < pic.height; ++y) {
        // Loading has to come before the store at the end of the loop body. Near the bottom the
        // clamped index keeps returning the last source row, which is still the original until the
        // final output row is written.
        for (; next <= y + w - 1; ++next) {
            double* slot_ch[3];
            for (int c = 0; c < nch; ++c) slot_ch[c] = ring_row(next % w, c);
            pic.load_padded(clamp_index(next - e, pic.height), e, slot_ch);
        }
        for (int c = 0; c < nch; ++c) {
            for (int32_t i = 0; i < w; ++i) {
                const double* row = ring_row((y + i) % w, c);
                // Tap i * w + j matches the layout build_square_kernel uses, with row v + e and
                // column u + e. The kernel is applied as laid out, without mirroring.
                for (int32_t j = 0; j < w; ++j) taps[int64_t{i} * w + j] = row + j;
            }
            tap_sum(out_ch[c], taps.get(), kernel, w * w, width);
        }
        pic.store(y, out_ch);
    }
}

// Replaces a near-zero sigma by 1, as the Gaussian formulas divide by its square. The sign passes
// through, which is harmless where only the square is used.
inline double sigma_or_one(double sigma) { return std::fabs(sigma) <= 1e-10 ? 1.0 : sigma; }

// exp(-(u^2 + v^2) / (2 s^2)) / (2 pi s^2), the two-dimensional Gaussian.
inline double gauss2(int32_t u, int32_t v, double s)
{
    const double s2 = s * s;
    return std::exp(-double(u * u + v * v) / (2.0 * s2)) / (FX_TWO_PI * s2);
}

// The square kernel of a mode (emboss, edge or sharpen), normalised.
void build_square_kernel(int32_t mode, int32_t w, double sigma, double* k)
{
    const int32_t e = w / 2;
    const double s = sigma_or_one(sigma);
    for (int32_t v = -e; v <= e; ++v)
        for (int32_t u = -e; u <= e; ++u) {
            double& entry = k[int64_t{v + e} * w + (u + e)];
            switch (mode) {
            // Only the diagonal from bottom left to top right is filled. On it u and v have
            // opposite signs except at the centre, so the centre gets the positive weight and the
            // others negative ones.
            case CONVOLVE_EMBOSS: entry = u == -v ? (u >= 0 && v >= 0 ? 8.0 : -8.0) * gauss2(u, v, s) : 0.0; break;
            case CONVOLVE_EDGE: entry = -1.0; break;
            default: entry = -gauss2(u, v, s); break;
            }
        }
    const int64_t n = int64_t{w} * w, centre = n / 2;
    // The centre balances the n - 1 entries of -1, so the sum is 0 and a flat area becomes 0. For
    // w = 3 the centre is 8.
    if (mode == CONVOLVE_EDGE) k[centre] = double(n - 1);
    if (mode == CONVOLVE_SHARPEN) {
        double sum = 0.0;
        for (int64_t i = 0; i < n; ++i) sum += k[i];
        // The sum is negative and still includes the old centre, so the new centre is positive and
        // twice the size of the whole Gaussian sum. That outweighs the negative surround and
        // leaves a positive total to normalise by.
        k[centre] = -2.0 * sum;
    }
    double sum = 0.0;
    for (int64_t i = 0; i < n; ++i) sum += k[i];
    // A kernel that sums to zero, as the edge kernel does, is left unscaled; dividing by its sum
    // would give infinities.
    if (std::fabs(sum) <= 1e-10) sum = 1.0;
    const double scale = 1.0 / sum;
    for (int64_t i = 0; i < n; ++i) k[i] *= scale;
}

}  // namespace

// ---- Convolutions ------------------------------------------------------------------------

int32_t filter_kernel_size(double radius, double sigma, int32_t limit)
{
    // A positive radius fixes the size and sigma is ignored: 1.2 rounds up to 2 and gives 5. The
    // comparison is made in double, before the conversion, so a huge or infinite radius yields
    // limit + 1, the sign for "too large", instead of overflowing the int.
    if (radius > 0.0) {
        const double w = 2.0 * std::ceil(radius) + 1.0;
        return w > double(limit) ? limit + 1 : int32_t(w);
    }
    if (!std::isfinite(sigma)) return 1;
    const double s2 = sigma * sigma;
    // Grows the kernel by 2 until its outermost weight, relative to the sum over the square, falls
    // below one channel step, then returns the size before that. Sigma 0.5 already stops at w = 5
    // and gives 3, provided the limit is at least 3.
    for (int32_t w = 5;; w += 2) {
        if (w - 2 > limit) return limit + 1;
        const int32_t e = w / 2;
        double sum = 0.0;
        for (int32_t u = -e; u <= e; ++u)
            for (int32_t v = -e; v <= e; ++v) sum += std::exp(-double(u * u + v * v) / (2.0 * s2)) / (FX_TWO_PI * s2);
        if (std::exp(-double(e * e) / (2.0 * s2)) / (sigma * FX_SQRT_TWO_PI) / sum < FX_INV_255) return w - 2;
    }
}

int32_t filter_kernel_size2(double radius, double sigma)
{
    // Here there is no caller's limit, only a ceiling that keeps the conversion to int in range;
    // filter_kernel_dispatch cuts the blur size down afterwards.
    if (radius > 0.0) {
        const double w = 2.0 * std::ceil(radius) + 1.0;
        return w > double(1 << 30) ? (1 << 30) + 1 : int32_t(w);
    }
    if (std::fabs(sigma) <= 1e-10 || !std::isfinite(sigma)) return 1;
    const double s2 = sigma * sigma;
    // The same search along one line. For sigma 1 the edge weight scaled to 255 is about 13.9 at w
    // = 5, 1.13 at 7 and 0.03 at 9, so the result is 7. As the search begins at 5, the smallest
    // size it can return is 3.
    for (int32_t w = 5;; w += 2) {
        const int32_t e = w / 2;
        double sum = 0.0;
        for (int32_t u = -e; u <= e; ++u) sum += std::exp(-double(u * u) / (2.0 * s2)) / (sigma * FX_SQRT_TWO_PI);
        const double edge = 255.0 * std::exp(-double(e) * e / (2.0 * s2)) / (sigma * FX_SQRT_TWO_PI) / sum;
        if (!(edge >= 1.0)) return w - 2;  // its integer part is 0 or less
    }
}

void filter_gauss_weights(int32_t w, double sigma, double* weights)
{
    for (int32_t i = 0; i < w; ++i) weights[i] = 0.0;
    // Samples the curve at three points per weight. w must be odd: 2b + 1 is then exactly 3w, as
    // with w = 3, where b = 4 and the nine samples fall three to each weight. An even w would
    // index past the array.
    const int32_t b = 3 * w / 2;
    const double s = sigma_or_one(sigma);
    const double s2 = s * s;
    // The position i is in thirds of a pixel, hence 18 s^2, which is 2 (3s)^2. The constant factor
    // in front cancels in the division by the sum below.
    for (int32_t i = -b; i <= b; ++i)
        weights[(i + b) / 3] += std::exp(-double(i) * i / (18.0 * s2)) / (sigma * FX_SQRT_TWO_PI);
    double sum = 0.0;
    for (int32_t i = 0; i < w; ++i) sum += weights[i];
    for (int32_t i = 0; i < w; ++i) weights[i] /= sum;
}

// Pixels and alpha plane are filtered separately with the same kernel, and either can be absent.
// Pixels in a depth other than 4 bytes are skipped while a given alpha plane is still processed.
void filter_kernel_dispatch(const FilterJob& job)
{
    if (job.width <= 0 || job.height <= 0) return;
    const bool with_pixels = job.pixels && job.bytes_per_pixel == 4;
    if (!with_pixels && !job.alpha) return;
    // Not-a-number and infinite settings have no kernel: the picture stays as it is.
    if (!std::isfinite(job.sigma) || std::isnan(job.radius)) return;
    if (job.mode != CONVOLVE_BLUR && job.mode != CONVOLVE_EMBOSS && job.mode != CONVOLVE_EDGE && job.mode != CONVOLVE_SHARPEN)
        return;
    const Picture pixels{job.pixels, nullptr, job.row_length, job.width, job.height, shifts_of(job.pixel_format)};
    const Picture plane{nullptr, job.alpha, job.alpha_bytes_per_row, job.width, job.height, {}};

    if (job.mode == CONVOLVE_BLUR) {
        // A blur of no width is the identity, so it returns here; filter_gauss_weights would
        // otherwise divide by a sigma of zero.
        if (std::fabs(job.sigma) <= 1e-10) return;
        int32_t w = filter_kernel_size2(job.radius, job.sigma);
        // A capped blur still runs: the weights are computed for the shorter line and normalised
        // to sum 1, so overall brightness is kept.
        if (w > FILTER_MAX_LINE) w = FILTER_MAX_LINE;
        FxArray<double> weights(w);
        if (!weights.ok()) return;
        filter_gauss_weights(w, job.sigma, weights.get());
        if (with_pixels) blur_picture(pixels, weights.get(), w);
        if (job.alpha) blur_picture(plane, weights.get(), w);
        return;
    }
    const int32_t limit = job.width < job.height ? job.width : job.height;
    // The edge kernel has no Gaussian weights, so its size comes from the radius or, without a
    // positive radius, from a fixed sigma of 0.5, which gives 3.
    int32_t w = job.mode == CONVOLVE_EDGE ? filter_kernel_size2(job.radius, 0.5)
                                        : filter_kernel_size(job.radius, job.sigma, limit);
    // A square kernel wider or taller than the picture leaves it unchanged. This also catches the
    // limit + 1 that filter_kernel_size returns for "too large".
    if (w % 2 == 0 || w > job.width || w > job.height) return;
    if (w > FILTER_MAX_SQUARE) w = FILTER_MAX_SQUARE;
    FxArray<double> kernel(int64_t{w} * w);
    if (!kernel.ok()) return;
    build_square_kernel(job.mode, w, job.sigma, kernel.get());
    if (with_pixels) convolve_picture(pixels, kernel.get(), w);
    if (job.alpha) convolve_picture(plane, kernel.get(), w);
}

// ---- Colour kernels ------------------------------------------------------------------------

namespace {

// Applies f(r, g, b) -> packed pixel to every pixel of the rectangle.
template <typename F>
void each_pixel(uint32_t* pixels, int32_t width, int32_t height, int32_t row_length, int32_t format, F f)
{
    const Shifts s = shifts_of(format);
    for (int32_t y = 0; y < height; ++y) {
        uint32_t* row = row_of(pixels, row_length, y);
        for (int32_t x = 0; x < width; ++x) {
            const uint32_t p = row[x];
            int r = int(p >> s.r & 0xFF), g = int(p >> s.g & 0xFF), b = int(p >> s.b & 0xFF);
            // The function changes the three values in place and must leave them within 0..255,
            // because pack does not mask. Repacking also clears the pixel's fourth byte, even when
            // no channel changed.
            f(r, g, b);
            row[x] = pack(s, r, g, b);
        }
    }
}

}  // namespace

// Inverts only channels strictly above the threshold, each on its own: with 128, a value of 200
// becomes 55 and 100 stays. A threshold of 255 or more changes no channel, and a negative one
// inverts them all.
void px_solarize(uint32_t* pixels, int32_t width, int32_t height, int32_t row_length, int32_t format, int32_t threshold)
{
    each_pixel(pixels, width, height, row_length, format, [threshold](int& r, int& g, int& b) {
        if (r > threshold) r = 255 - r;
        if (g > threshold) g = 255 - g;
        if (b > threshold) b = 255 - b;
    });
}

void px_gamma(const GammaJob& job)
{
    // Bits 1, 2 and 4 select red, green and blue. A table is read only when its bit is set, and it
    // must then cover indices 0..255.
    const uint32_t f = job.channels;
    each_pixel(job.pixels, job.width, job.height, job.row_length, job.pixel_format, [&job, f](int& r, int& g, int& b) {
        if (f & 1) r = job.red_table[r];
        if (f & 2) g = job.green_table[g];
        if (f & 4) b = job.blue_table[b];
    });
}

FxHsv px_rgb_to_hsv(int r, int g, int b)
{
    const int mx = r > g ? (r > b ? r : b) : (g > b ? g : b);
    const int mn = r < g ? (r < b ? r : b) : (g < b ? g : b);
    FxHsv o{0.0, 0.0, 0.0};
    // Black returns before the division by the maximum; its hue and saturation are 0.
    if (mx == 0) return o;
    const double d = double(mx - mn);
    o.saturation = d / double(mx);
    o.brightness = mx * FX_INV_255;
    // Greys skip this block, where d would be 0, and keep hue 0. Otherwise the hue is counted in
    // sixths of a turn from the largest channel: (255, 0, 128) gives about -0.502, then -0.084
    // after the division, and wraps to 0.916.
    if (mx > mn) {
        if (r == mx)
            o.hue = double(g - b) / d;
        else if (g == mx)
            o.hue = 2.0 + double(b - r) / d;
        else
            o.hue = 4.0 + double(r - g) / d;
        o.hue /= 6.0;
        if (o.hue < 0.0) o.hue += 1.0;
    }
    return o;
}

void px_hsv_to_rgb(const FxHsv& c, int* r, int* g, int* b)
{
    if (c.saturation == 0.0) {
        *r = *g = *b = fx_clamp_channel(c.brightness * 255.0);
        return;
    }
    // Only the fractional part of the hue counts, so 1.25 acts like 0.25 and gives h = 1.5: sector
    // 1, halfway through.
    const double h = 6.0 * (c.hue - std::floor(c.hue));
    const double f = h - std::floor(h);
    const double v = c.brightness * 255.0;
    const double p = v * (1.0 - c.saturation);
    const double q = v * (1.0 - c.saturation * f);
    const double t = v * (1.0 - c.saturation * (1.0 - f));
    double R, G, B;
    switch (int(h)) {
    case 1: R = q, G = v, B = p; break;
    case 2: R = p, G = v, B = t; break;
    case 3: R = p, G = q, B = v; break;
    case 4: R = t, G = p, B = v; break;
    case 5: R = v, G = p, B = q; break;
    // Takes sector 0 and also h = 6, which rounding can produce for a hue just below zero. There f
    // is 0 and t equals p, so the result joins up with the start of the circle.
    default: R = v, G = t, B = p; break;
    }
    *r = fx_clamp_channel(R);
    *g = fx_clamp_channel(G);
    *b = fx_clamp_channel(B);
}

void px_contrast(uint32_t* pixels, int32_t width, int32_t height, int32_t row_length, int32_t format, int32_t amount)
{
    const double k = double(amount);
    each_pixel(pixels, width, height, row_length, format, [k](int& r, int& g, int& b) {
        FxHsv c = px_rgb_to_hsv(r, g, b);
        // Moves brightness part of the way towards a sine curve that is steeper in the middle and
        // fixes 0, 0.5 and 1. For amount 1, brightness 0.25 has the curve value 0.146 and moves
        // half the distance, to 0.198. A negative amount moves it the other way and lowers
        // contrast.
        c.brightness += (0.5 * (std::sin(3.141592653589793 * (c.brightness - 0.5)) + 1.0) - c.brightness) * 0.5 * k;
        if (c.brightness < 0.0) c.brightness = 0.0;
        if (c.brightness > 1.0) c.brightness = 1.0;
        px_hsv_to_rgb(c, &r, &g, &b);
    });
}

FxHsl px_rgb_to_hsl(int ri, int gi, int bi)
{
    const double r = ri * FX_INV_255, g = gi * FX_INV_255, b = bi * FX_INV_255;
    const double mx = r > g ? (r > b ? r : b) : (g > b ? g : b);
    const double mn = r < g ? (r < b ? r : b) : (g < b ? g : b);
    FxHsl o{0.0, 0.0, (mx + mn) / 2.0};
    const double d = mx - mn;
    // Equal channels leave hue and saturation at 0. The return also protects the divisions below,
    // whose denominators can be zero only when d is.
    if (d == 0.0) return o;
    o.saturation = o.lightness < 0.5 ? d / (mx + mn) : d / (2.0 - mx - mn);
    const double dr = (mx - r) / 6.0 + d / 2.0;
    const double dg = (mx - g) / 6.0 + d / 2.0;
    const double db = (mx - b) / 6.0 + d / 2.0;
    // The d / 2 terms cancel in each difference, so for a red maximum this is (g - b) / (6 d); the
    // other two cases add a third or two thirds of a turn.
    if (r == mx)
        o.hue = (db - dg) / d;
    else if (g == mx)
        o.hue = 0.3333333333333333 + (dr - db) / d;
    else
        o.hue = 0.6666666666666666 + (dg - dr) / d;
    if (o.hue < 0.0) o.hue += 1.0;
    if (o.hue > 1.0) o.hue -= 1.0;
    return o;
}

double px_hsl_hue(double p, double q, double t)
{
    // One turn of correction is enough because px_hsl_to_rgb passes a hue of 0..1 shifted by at
    // most a third.
    if (t < 0.0)
        t += 1.0;
    else if (t > 1.0)
        t -= 1.0;
    // Over one turn the channel climbs from p to q in the first sixth, holds q until one half,
    // falls back to p by two thirds and stays there. With p = 0, q = 1 and t = 1/12 it is 0.5.
    if (6.0 * t < 1.0) return p + (q - p) * 6.0 * t;
    if (2.0 * t < 1.0) return q;
    if (3.0 * t < 2.0) return p + (q - p) * (0.6666666666666666 - t) * 6.0;
    return p;
}

void px_hsl_to_rgb(const FxHsl& c, int* r, int* g, int* b)
{
    const double L = c.lightness, S = c.saturation;
    if (S == 0.0) {
        *r = *g = *b = fx_clamp_channel(L * 255.0);
        return;
    }
    // q is the upper and p the lower level of the channels, placed evenly around the lightness. At
    // lightness 0.5 and saturation 1 they are 1 and 0. Lightness scaled beyond 1 by px_modulate
    // can push them out of range, which the clamping below absorbs.
    const double q = L <= 0.5 ? L * (1.0 + S) : L + S - L * S;
    const double p = 2.0 * L - q;
    *r = fx_clamp_channel(255.0 * px_hsl_hue(p, q, c.hue + 0.3333333333333333));
    *g = fx_clamp_channel(255.0 * px_hsl_hue(p, q, c.hue));
    *b = fx_clamp_channel(255.0 * px_hsl_hue(p, q, c.hue - 0.3333333333333333));
}

// Brings a hue into 0..1 as stepping by whole turns would (a value above 1 comes down
// to at most 1, one below 0 up to at least 0), in one step: x - k for a whole k is exact
// here, so the result is the same as k single steps.
static double hue_into_range(double h)
{
    if (h > 1.0) return h - std::ceil(h - 1.0);
    if (h < 0.0) return h + std::ceil(-h);
    return h;
}

void px_modulate(const ModulateJob& job)
{
    // The settings are percentages with 100 as neutral. A hue of 100 gives no turn, 150 a quarter
    // turn, and 0 and 200 half a turn either way.
    const double turn = (job.hue * 0.01 - 1.0) * 0.5;
    const double sat = job.saturation * 0.01, light = job.brightness * 0.01;
    each_pixel(job.pixels, job.width, job.height, job.row_length, job.pixel_format,
               [turn, sat, light](int& r, int& g, int& b) {
                   FxHsl c = px_rgb_to_hsl(r, g, b);
                   c.hue = hue_into_range(c.hue + turn);
                   c.saturation = sat * c.saturation;
                   c.lightness = light * c.lightness;
                   px_hsl_to_rgb(c, &r, &g, &b);
               });
}

void px_sepia(uint32_t* pixels, int32_t width, int32_t height, int32_t row_length, int32_t format, int32_t threshold)
{
    const double t = double(threshold), t76 = 7.0 * t / 6.0, t6 = t / 6.0, t7 = t / 7.0;
    const int floor7 = fx_clamp_channel(t7);
    each_pixel(pixels, width, height, row_length, format, [=](int& r, int& g, int& b) {
        // Each output depends only on the intensity. With threshold 80, intensity 50 gives red
        // 225, green 211 and blue 36: the offsets differ by channel, which produces the brown
        // tint.
        const double i = intensity(r, g, b);
        r = i > t ? 255 : fx_clamp_channel(i + 255.0 - t);
        g = i > t76 ? 255 : fx_clamp_channel(i + 255.0 - t76);
        b = i < t6 ? 0 : fx_clamp_channel(i - t6);
        // Applied last, so it lifts dark results to a common minimum. With threshold 80, intensity
        // 0 would give blue 0 and ends up with 11.
        if (g < t7) g = floor7;
        if (b < t7) b = floor7;
    });
}

void px_histograms(const NormalizeJob& job, int32_t* red, int32_t* green, int32_t* blue)
{
    const Shifts s = shifts_of(job.pixel_format);
    for (int32_t y = 0; y < job.height; ++y) {
        const uint32_t* row = row_of(job.pixels, job.row_length, y);
        for (int32_t x = 0; x < job.width; ++x) {
            const uint32_t p = row[x];
            // The same intensity level is counted in all three arrays, so they receive identical
            // counts. The arrays are added to, not cleared: the caller passes 256 zeroed entries
            // each.
            const int i = int(intensity(int(p >> s.r & 0xFF), int(p >> s.g & 0xFF), int(p >> s.b & 0xFF)));
            ++red[i];
            ++green[i];
            ++blue[i];
        }
    }
}

namespace {

// The stretch table of one channel from its histogram.
void normalize_table(const int32_t* hist, int64_t total, uint32_t black_count, uint32_t white_count, uint8_t* table)
{
    int64_t sum = 0;
    int black = 0;
    for (; black < 256; ++black) {
        sum += hist[black];
        // Black is the lowest level at which more than black_count pixels lie at or below it. If
        // no level gets there, it falls back to 0.
        if (sum > int64_t{black_count}) break;
    }
    if (black == 256) black = 0;
    // white_count is counted from the dark end. With 1000 pixels and a count of 990 the limit is
    // 10, so white is the highest level with more than 10 pixels at or above it.
    const int64_t limit = total - int64_t{white_count};
    sum = 0;
    int white = 255;
    for (; white > 0; --white) {
        sum += hist[white];
        if (sum > limit) break;
    }
    for (int v = 0; v < 256; ++v) {
        // Equal ends would divide by zero, so the table becomes the identity. If black lies above
        // white, the next two tests cover every level and the division is not reached.
        if (black == white)
            table[v] = uint8_t(v);
        else if (v < black)
            table[v] = 0;
        else if (v > white)
            table[v] = 255;
        else
            table[v] = uint8_t((v - black) * 255 / (white - black));
    }
}

}  // namespace

void px_normalize(const NormalizeJob& job)
{
    int32_t hist[3][256] = {};
    const bool pixels = job.bytes_per_pixel == 4 && job.pixels && job.width > 0 && job.height > 0;
    if (pixels) px_histograms(job, hist[0], hist[1], hist[2]);
    const int64_t total = int64_t{job.width} * job.height;
    uint8_t red[256], green[256], blue[256];
    normalize_table(hist[0], total, job.black_count, job.white_count, red);
    normalize_table(hist[2], total, job.black_count, job.white_count, green);
    normalize_table(hist[1], total, job.black_count, job.white_count, blue);
    if (!pixels) return;
    // As the histograms hold equal counts, the three tables are equal too, so the channels are
    // stretched alike and a grey pixel stays grey.
    each_pixel(job.pixels, job.width, job.height, job.row_length, job.pixel_format, [&](int& r, int& g, int& b) {
        r = red[r];
        g = green[g];
        b = blue[b];
    });
}

void px_fill_by_format(uint32_t* pixels, int32_t width, int32_t height, int32_t format, int32_t row_length,
                       const uint8_t* byte_map)
{
    // White sets the three channel bytes where shifts_of places them: the low 24 bits for formats
    // 10 and 13, the high 24 bits for 11 and 12. The remaining byte stays 0.
    const uint32_t white = format == 10 || format == 13 ? 0xFFFFFFu : format == 11 || format == 12 ? 0xFFFFFF00u : 0u;
    for (int32_t y = 0; y < height; ++y) {
        uint32_t* row = row_of(pixels, row_length, y);
        // The map has one byte per pixel and no gap between rows, so it advances by width while
        // the picture advances by its row length.
        const uint8_t* map = byte_map + int64_t{y} * width;
        for (int32_t x = 0; x < width; ++x) row[x] = map[x] ? white : 0u;
    }
}

void px_oil_paint(const OilPaintJob& job)
{
    if (job.width <= 0 || job.height <= 0) return;
    int32_t k = filter_kernel_size(job.radius, 0.5, FILTER_MAX_SQUARE);
    if (k > FILTER_MAX_SQUARE) k = FILTER_MAX_SQUARE;
    const int32_t h = k / 2;
    // Padding by h on each side gives every output pixel a full k by k window. Reading from this
    // copy also lets the results be written straight into the job's pixels without affecting later
    // windows.
    const int64_t pw = int64_t{job.width} + k - 1, ph = int64_t{job.height} + k - 1;
    // The padded copy and the truncated intensity of each of its pixels.
    FxArray<uint32_t> copy(pw * ph);
    FxArray<uint8_t> level(pw * ph);
    if (!copy.ok() || !level.ok()) return;
    const Shifts s = shifts_of(job.pixel_format);
    for (int64_t r = 0; r < ph; ++r) {
        const uint32_t* src = row_of(job.pixels, job.row_length, clamp_index(int32_t(r - h), job.height));
        for (int64_t c = 0; c < pw; ++c) {
            const uint32_t p = src[clamp_index(int32_t(c - h), job.width)];
            copy[r * pw + c] = p;
            level[r * pw + c] =
                uint8_t(int(intensity(int(p >> s.r & 0xFF), int(p >> s.g & 0xFF), int(p >> s.b & 0xFF))));
        }
    }
    int32_t counts[256] = {};
    for (int32_t y = 0; y < job.height; ++y) {
        uint32_t* out = row_of(job.pixels, job.row_length, y);
        for (int32_t x = 0; x < job.width; ++x) {
            int32_t best = 0;
            uint32_t chosen = 0;
            for (int32_t i = 0; i < k; ++i) {
                const int64_t base = (int64_t{y} + i) * pw + x;
                for (int32_t j = 0; j < k; ++j) {
                    // Finds the most frequent intensity level while counting. Only a strictly
                    // higher count replaces the choice, so in a tie the level that got there first
                    // in scan order wins, and the colour is that of the pixel that raised the
                    // count last.
                    const int32_t n = ++counts[level[base + j]];
                    if (n > best) {
                        best = n;
                        chosen = copy[base + j];
                    }
                }
            }
            out[x] = chosen;
            // Walks the same window again to zero only the counters it touched, which for a small
            // window is cheaper than clearing all 256. The next pixel relies on every counter
            // being 0.
            for (int32_t i = 0; i < k; ++i) {
                const int64_t base = (int64_t{y} + i) * pw + x;
                for (int32_t j = 0; j < k; ++j) counts[level[base + j]] = 0;
            }
        }
    }
}
