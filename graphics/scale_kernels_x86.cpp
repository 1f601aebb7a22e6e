// SSE2 and AVX2 forms of the geometric kernels' hot rows. Each gives the same bytes as
// the scalar form in scale_kernels.cpp; the tests compare them on random sizes. AVX2
// functions carry their own target attribute and run only when the CPU has AVX2.
#include <immintrin.h>
#include <string.h>

#include <algorithm>

#include "graphics/scale_kernels_internal.h"

namespace geom_detail {

#define GEOM_AVX2 __attribute__((target("avx2")))

// ---- Nearest scaling --------------------------------------------------------------

void nearest_row32_sse2(const uint32_t* src, uint32_t* dst, int32_t width, int64_t step)
{
    int64_t acc = 0;
    int32_t k = 0;
    for (; k + 4 <= width; k += 4) {
        uint32_t p0 = src[acc >> 16], p1 = src[(acc + step) >> 16];
        uint32_t p2 = src[(acc + 2 * step) >> 16], p3 = src[(acc + 3 * step) >> 16];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + k), _mm_set_epi32(p3, p2, p1, p0));
        acc += 4 * step;
    }
    for (; k < width; k++, acc += step) dst[k] = src[acc >> 16];
}

GEOM_AVX2 void nearest_row32_avx2(const uint32_t* src, uint32_t* dst, int32_t width, int64_t step)
{
    int32_t k = 0;
    // Gathers take 32-bit indices: the whole row's positions must fit.
    if ((static_cast<int64_t>(width) + 8) * step < (int64_t{1} << 31)) {
        const int32_t s = static_cast<int32_t>(step);
        __m256i pos = _mm256_setr_epi32(0, s, 2 * s, 3 * s, 4 * s, 5 * s, 6 * s, 7 * s);
        const __m256i adv = _mm256_set1_epi32(8 * s);
        const int* base = reinterpret_cast<const int*>(src);
        for (; k + 8 <= width; k += 8) {
            __m256i idx = _mm256_srli_epi32(pos, 16);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + k), _mm256_i32gather_epi32(base, idx, 4));
            pos = _mm256_add_epi32(pos, adv);
        }
    }
    for (int64_t acc = k * step; k < width; k++, acc += step) dst[k] = src[acc >> 16];
}

// ---- Bilinear scaling -------------------------------------------------------------

// a + ((b - a) * f >> 16) on 16-bit lanes, f an unsigned 16-bit fraction held as int16:
// mulhi gives the product's high half for f - 65536 when f >= 32768, so the difference
// is added back in exactly those lanes (fneg holds all ones there).
static inline __m128i lerp_epi16(__m128i a, __m128i b, __m128i f, __m128i fneg)
{
    __m128i d = _mm_sub_epi16(b, a);
    return _mm_add_epi16(a, _mm_add_epi16(_mm_mulhi_epi16(d, f), _mm_and_si128(d, fneg)));
}

GEOM_AVX2 static inline __m256i lerp_epi16_avx2(__m256i a, __m256i b, __m256i f, __m256i fneg)
{
    __m256i d = _mm256_sub_epi16(b, a);
    return _mm256_add_epi16(a, _mm256_add_epi16(_mm256_mulhi_epi16(d, f), _mm256_and_si256(d, fneg)));
}

// Pixels x and x + 1 of both source rows for two destination pixels: the left pair of
// each row in the low words, the right pair in the high words.
static inline void load_pairs(const uint32_t* s0, const uint32_t* s1, int32_t xa, int32_t xb, __m128i* top,
                              __m128i* bottom)
{
    *top = _mm_unpacklo_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s0 + xa)),
                              _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s0 + xb)));
    *bottom = _mm_unpacklo_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s1 + xa)),
                                 _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s1 + xb)));
}

struct RowPointers {
    const uint32_t* s0;
    const uint32_t* s1;
    uint32_t* d;
    int32_t fy;
};
static RowPointers row_pointers(const ScaleJob& job, int32_t i)
{
    int32_t y = job.y_table[i] >> 16;
    int32_t y1 = y >= job.src_height - 1 ? y : y + 1;
    return {job.src + static_cast<int64_t>(y) * job.src_stride, job.src + static_cast<int64_t>(y1) * job.src_stride,
            job.dst + static_cast<int64_t>(i) * job.dst_stride, job.y_table[i] & 0xFFFF};
}

int32_t bilinear_row_sse2(const ScaleJob& job, int32_t i, int32_t to)
{
    RowPointers r = row_pointers(job, i);
    const __m128i zero = _mm_setzero_si128();
    const __m128i fy = _mm_set1_epi16(static_cast<int16_t>(r.fy));
    const __m128i fyneg = _mm_srai_epi16(fy, 15);
    const int32_t* X = job.x_table;
    int32_t j = 0;
    for (; j + 2 <= to; j += 2) {
        __m128i t, b;
        load_pairs(r.s0, r.s1, X[j] >> 16, X[j + 1] >> 16, &t, &b);
        // The low halves of X[j] and X[j + 1], each spread over its pixel's four channels.
        __m128i fx =
            _mm_shufflelo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(X + j)), _MM_SHUFFLE(2, 2, 0, 0));
        fx = _mm_unpacklo_epi32(fx, fx);
        __m128i fxneg = _mm_srai_epi16(fx, 15);
        __m128i top = lerp_epi16(_mm_unpacklo_epi8(t, zero), _mm_unpackhi_epi8(t, zero), fx, fxneg);
        __m128i bottom = lerp_epi16(_mm_unpacklo_epi8(b, zero), _mm_unpackhi_epi8(b, zero), fx, fxneg);
        __m128i v = lerp_epi16(top, bottom, fy, fyneg);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(r.d + j), _mm_packus_epi16(v, v));
    }
    return j;
}

GEOM_AVX2 int32_t bilinear_row_avx2(const ScaleJob& job, int32_t i, int32_t to)
{
    RowPointers r = row_pointers(job, i);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i fy = _mm256_set1_epi16(static_cast<int16_t>(r.fy));
    const __m256i fyneg = _mm256_srai_epi16(fy, 15);
    const __m256i spread = _mm256_setr_epi8(0, 1, 0, 1, 0, 1, 0, 1, 4, 5, 4, 5, 4, 5, 4, 5, 8, 9, 8, 9, 8, 9, 8, 9, 12,
                                            13, 12, 13, 12, 13, 12, 13);
    const int32_t* X = job.x_table;
    int32_t j = 0;
    for (; j + 4 <= to; j += 4) {
        __m128i t0, b0, t1, b1;
        load_pairs(r.s0, r.s1, X[j] >> 16, X[j + 1] >> 16, &t0, &b0);
        load_pairs(r.s0, r.s1, X[j + 2] >> 16, X[j + 3] >> 16, &t1, &b1);
        __m256i t = _mm256_set_m128i(t1, t0), b = _mm256_set_m128i(b1, b0);
        // The low halves of X[j .. j + 3], each spread over its pixel's four channels.
        __m256i fx = _mm256_shuffle_epi8(
            _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(X + j))), spread);
        __m256i fxneg = _mm256_srai_epi16(fx, 15);
        __m256i top = lerp_epi16_avx2(_mm256_unpacklo_epi8(t, zero), _mm256_unpackhi_epi8(t, zero), fx, fxneg);
        __m256i bottom = lerp_epi16_avx2(_mm256_unpacklo_epi8(b, zero), _mm256_unpackhi_epi8(b, zero), fx, fxneg);
        __m256i v = _mm256_packus_epi16(lerp_epi16_avx2(top, bottom, fy, fyneg), zero);
        // Each 128-bit lane holds two finished pixels in its low half.
        __m256i packed = _mm256_permute4x64_epi64(v, 0x08);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(r.d + j), _mm256_castsi256_si128(packed));
    }
    return j;
}

// ---- Quarter turns ----------------------------------------------------------------

// Destination rows [i0, i1) and columns [j0, j1) of a turn, pixel by pixel.
static void rotate_rect_scalar(const RotateJob& job, int32_t i0, int32_t i1, int32_t j0, int32_t j1)
{
    for (int32_t i = i0; i < i1; i++) {
        uint32_t* d = job.dst + static_cast<int64_t>(i) * job.dst_stride;
        for (int32_t j = j0; j < j1; j++) {
            int32_t sx = job.direction == ROTATE_CCW ? job.src_width - 1 - i : i;
            int32_t sy = job.direction == ROTATE_CCW ? j : job.src_height - 1 - j;
            d[j] = job.src[static_cast<int64_t>(sy) * job.src_stride + sx];
        }
    }
}

// Blocks of N x N: N source rows, transposed, are N destination rows. Destination
// column j + k reads source row `row0 + k * step` (downwards for a counter-clockwise
// turn, upwards for a clockwise one); for a counter-clockwise turn the transposed rows
// land on the destination rows in reverse order.
struct RotateBlocks {
    const uint32_t* src;
    int64_t src_stride;
    uint32_t* dst;
    int64_t dst_stride;
    int32_t src_width, src_height;
    bool ccw;
    bool stream;  // non-temporal stores: large, aligned destinations
    const uint32_t* row0(int32_t j) const
    {
        return src + (ccw ? int64_t{j} : int64_t{src_height} - 1 - j) * src_stride;
    }
    int64_t step() const { return ccw ? src_stride : -src_stride; }
};

static inline void rotate_block4(const RotateBlocks& b, int32_t i, int32_t j)
{
    const uint32_t* s = b.row0(j) + (b.ccw ? b.src_width - 4 - i : i);
    const int64_t st = b.step();
    __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + st));
    __m128i r2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 2 * st));
    __m128i r3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 3 * st));
    __m128i t0 = _mm_unpacklo_epi32(r0, r1), t1 = _mm_unpacklo_epi32(r2, r3);
    __m128i t2 = _mm_unpackhi_epi32(r0, r1), t3 = _mm_unpackhi_epi32(r2, r3);
    // c[k]: source column k of the block's four rows.
    __m128i c[4] = {_mm_unpacklo_epi64(t0, t1), _mm_unpackhi_epi64(t0, t1), _mm_unpacklo_epi64(t2, t3),
                    _mm_unpackhi_epi64(t2, t3)};
    for (int k = 0; k < 4; k++) {
        __m128i* d = reinterpret_cast<__m128i*>(b.dst + (b.ccw ? i + 3 - k : i + k) * b.dst_stride + j);
        if (b.stream) {
            _mm_stream_si128(d, c[k]);
        } else {
            _mm_storeu_si128(d, c[k]);
        }
    }
}

GEOM_AVX2 static inline void rotate_block8(const RotateBlocks& b, int32_t i, int32_t j)
{
    const uint32_t* s = b.row0(j) + (b.ccw ? b.src_width - 8 - i : i);
    const int64_t st = b.step();
    __m256i r[8], t[8], u[8];
    for (int k = 0; k < 8; k++) r[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + k * st));
    for (int k = 0; k < 4; k++) {
        t[2 * k] = _mm256_unpacklo_epi32(r[2 * k], r[2 * k + 1]);
        t[2 * k + 1] = _mm256_unpackhi_epi32(r[2 * k], r[2 * k + 1]);
    }
    for (int k = 0; k < 2; k++) {
        u[4 * k] = _mm256_unpacklo_epi64(t[4 * k], t[4 * k + 2]);
        u[4 * k + 1] = _mm256_unpackhi_epi64(t[4 * k], t[4 * k + 2]);
        u[4 * k + 2] = _mm256_unpacklo_epi64(t[4 * k + 1], t[4 * k + 3]);
        u[4 * k + 3] = _mm256_unpackhi_epi64(t[4 * k + 1], t[4 * k + 3]);
    }
    // u[q] holds columns q and q + 4 of rows 0-3 (in its two halves), u[4 + q] those of
    // rows 4-7.
    for (int k = 0; k < 8; k++) {
        int q = k & 3;
        __m256i col =
            k < 4 ? _mm256_permute2x128_si256(u[q], u[4 + q], 0x20) : _mm256_permute2x128_si256(u[q], u[4 + q], 0x31);
        __m256i* d = reinterpret_cast<__m256i*>(b.dst + (b.ccw ? i + 7 - k : i + k) * b.dst_stride + j);
        if (b.stream) {
            _mm256_stream_si256(d, col);
        } else {
            _mm256_storeu_si256(d, col);
        }
    }
}

// Destinations of 2 MB and more go past the caches anyway: when every block row is
// aligned for it, they are written with non-temporal stores.
static RotateBlocks rotate_blocks(const RotateJob& job, int32_t align)
{
    int64_t bytes = int64_t{job.dst_height} * job.dst_stride * 4;
    bool aligned = reinterpret_cast<uintptr_t>(job.dst) % align == 0 && (int64_t{job.dst_stride} * 4) % align == 0;
    return {job.src,
            job.src_stride,
            job.dst,
            job.dst_stride,
            job.src_width,
            job.src_height,
            job.direction == ROTATE_CCW,
            aligned && bytes >= (int64_t{2} << 20)};
}

// Tiles of 64 x 64 destination pixels, walked along the destination rows: a tile's
// source rows stay in cache between its blocks, and the destination fills row band by
// row band.
#define GEOM_ROTATE_TILES(N, BLOCK)                                          \
    const int32_t tile = 64;                                                 \
    int32_t hn = job.dst_height / (N) * (N), wn = job.dst_width / (N) * (N); \
    for (int32_t i0 = 0; i0 < hn; i0 += tile) {                              \
        int32_t i1 = std::min(hn, i0 + tile);                                \
        for (int32_t j0 = 0; j0 < wn; j0 += tile) {                          \
            int32_t j1 = std::min(wn, j0 + tile);                            \
            for (int32_t i = i0; i < i1; i += (N)) {                         \
                for (int32_t j = j0; j < j1; j += (N)) BLOCK(b, i, j);       \
            }                                                                \
        }                                                                    \
    }                                                                        \
    if (b.stream) _mm_sfence();                                              \
    rotate_rect_scalar(job, 0, hn, wn, job.dst_width);                       \
    rotate_rect_scalar(job, hn, job.dst_height, 0, job.dst_width)

void rotate32_blocked_sse2(const RotateJob& job)
{
    const RotateBlocks b = rotate_blocks(job, 16);
    GEOM_ROTATE_TILES(4, rotate_block4);
}

GEOM_AVX2 void rotate32_blocked_avx2(const RotateJob& job)
{
    const RotateBlocks b = rotate_blocks(job, 32);
    GEOM_ROTATE_TILES(8, rotate_block8);
}

#undef GEOM_ROTATE_TILES

// ---- Affine -----------------------------------------------------------------------

// Rows without a source mask (the common case) blend a pixel's four channels at once:
// each lane runs the scalar form's double expression in the same order, so the bytes
// are equal. Alpha and the destination mask follow the scalar rules.
static inline bool affine_vector_pixels(const AffineJob& m)
{
    return m.bilinear && !m.src_mask && m.src && m.dst && m.bytes_per_pixel == 4;
}

static inline void affine_planes(const AffineJob& m, const AffineTaps& t, int32_t j, int32_t i)
{
    if (m.src_alpha) {
        if (m.dst_alpha) {
            const uint8_t* a0 = m.src_alpha + static_cast<int64_t>(t.y0) * m.src_alpha_stride;
            const uint8_t* a1 = m.src_alpha + static_cast<int64_t>(t.y1) * m.src_alpha_stride;
            m.dst_alpha[static_cast<int64_t>(i) * m.dst_alpha_stride + j] =
                static_cast<uint8_t>(affine_mix(a0[t.x0], a0[t.x1], a1[t.x0], a1[t.x1], t.fx, t.fy));
        }
    } else if (m.dst_mask) {
        mask_set(m.dst_mask + static_cast<int64_t>(i) * m.dst_mask_stride, j);
    }
}

static inline __m128i widen_lo_sse2(uint32_t p)
{
    const __m128i zero = _mm_setzero_si128();
    return _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(p)), zero), zero);
}

static void affine_bilinear_sse2(const AffineJob& m, int32_t j, int32_t i, double sx, double sy)
{
    AffineTaps t = affine_taps(m, sx, sy);
    const uint32_t* r0 = m.src + static_cast<int64_t>(t.y0) * m.src_stride;
    const uint32_t* r1 = m.src + static_cast<int64_t>(t.y1) * m.src_stride;
    const __m128d fx = _mm_set1_pd(t.fx), gx = _mm_set1_pd(1 - t.fx);
    const __m128d fy = _mm_set1_pd(t.fy), gy = _mm_set1_pd(1 - t.fy), half = _mm_set1_pd(0.5);
    __m128i q[2];
    __m128i w00 = widen_lo_sse2(r0[t.x0]), w10 = widen_lo_sse2(r0[t.x1]);
    __m128i w01 = widen_lo_sse2(r1[t.x0]), w11 = widen_lo_sse2(r1[t.x1]);
    for (int h = 0; h < 2; h++) {
        __m128d c00 = _mm_cvtepi32_pd(w00), c10 = _mm_cvtepi32_pd(w10);
        __m128d c01 = _mm_cvtepi32_pd(w01), c11 = _mm_cvtepi32_pd(w11);
        __m128d top = _mm_add_pd(_mm_mul_pd(c00, gx), _mm_mul_pd(c10, fx));
        __m128d bottom = _mm_add_pd(_mm_mul_pd(c01, gx), _mm_mul_pd(c11, fx));
        q[h] = _mm_cvttpd_epi32(_mm_add_pd(_mm_add_pd(_mm_mul_pd(top, gy), _mm_mul_pd(bottom, fy)), half));
        w00 = _mm_srli_si128(w00, 8), w10 = _mm_srli_si128(w10, 8);
        w01 = _mm_srli_si128(w01, 8), w11 = _mm_srli_si128(w11, 8);
    }
    __m128i v = _mm_packs_epi32(_mm_unpacklo_epi64(q[0], q[1]), _mm_setzero_si128());
    uint32_t out = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(v, v)));
    m.dst[static_cast<int64_t>(i) * m.dst_stride + j] = out & colour_bytes(m.format);
    affine_planes(m, t, j, i);
}

// Pixels j .. j + n - 1 of row i from their source positions.
static void affine_pixels(const AffineJob& m, int32_t j, int32_t i, const double* xs, const double* ys, int n,
                          bool fast)
{
    for (int k = 0; k < n; k++) {
        if (fast) {
            affine_bilinear_sse2(m, j + k, i, xs[k], ys[k]);
        } else {
            affine_pixel(m, j + k, i, xs[k], ys[k]);
        }
    }
}

// The pixels from j to last that do not fill a whole vector.
static void affine_row_tail(const AffineJob& m, double det, int32_t i, int32_t j, int32_t last)
{
    for (; j <= last; j++) {
        double sx, sy;
        affine_inverse(m, det, j, i, &sx, &sy);
        affine_pixel(m, j, i, sx, sy);
    }
}

// The inverse mapping of two (four) pixels at once; the divisions and subtractions are
// those of affine_inverse, so the positions are the same doubles.
void affine_row_sse2(const AffineJob& m, double det, int32_t i, int32_t first, int32_t last)
{
    const bool fast = affine_vector_pixels(m);
    const double Y = i;
    const __m128d yy = _mm_set1_pd(m.yy), yx = _mm_set1_pd(m.yx), x0 = _mm_set1_pd(m.x0), dv = _mm_set1_pd(det);
    const __m128d bx = _mm_set1_pd(m.xy * (Y - m.y0)), by = _mm_set1_pd(m.xx * (Y - m.y0));
    int32_t j = first;
    for (; j + 2 <= last + 1; j += 2) {
        __m128d X = _mm_sub_pd(_mm_set_pd(j + 1, j), x0);
        double xs[2], ys[2];
        _mm_storeu_pd(xs, _mm_div_pd(_mm_sub_pd(_mm_mul_pd(yy, X), bx), dv));
        _mm_storeu_pd(ys, _mm_div_pd(_mm_sub_pd(by, _mm_mul_pd(yx, X)), dv));
        affine_pixels(m, j, i, xs, ys, 2, fast);
    }
    affine_row_tail(m, det, i, j, last);
}

// Four pixels at once, one lane per pixel: the taps come from the same truncations and
// clamps as affine_taps (x + 1 is formed as min(x, w - 2) + 1, which cannot overflow),
// the four source pixels are gathered, and each colour channel runs the scalar double
// expression in its lane. The free byte, which the scalar form masks off, is skipped.
GEOM_AVX2 static void affine_bilinear4_avx2(const AffineJob& m, int32_t j, int32_t i, __m256d sx, __m256d sy)
{
    const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi32(1);
    const __m128i wm1 = _mm_set1_epi32(m.src_width - 1), wm2 = _mm_set1_epi32(m.src_width - 2);
    const __m128i hm1 = _mm_set1_epi32(m.src_height - 1), hm2 = _mm_set1_epi32(m.src_height - 2);
    const __m256d fx = _mm256_sub_pd(sx, _mm256_floor_pd(sx)), fy = _mm256_sub_pd(sy, _mm256_floor_pd(sy));
    const __m256d ones = _mm256_set1_pd(1), half = _mm256_set1_pd(0.5);
    const __m256d gx = _mm256_sub_pd(ones, fx), gy = _mm256_sub_pd(ones, fy);
    __m128i ix = _mm256_cvttpd_epi32(sx), iy = _mm256_cvttpd_epi32(sy);
    __m128i x0 = _mm_max_epi32(_mm_min_epi32(ix, wm1), zero);
    __m128i x1 = _mm_max_epi32(_mm_add_epi32(_mm_min_epi32(ix, wm2), one), zero);
    __m128i y0 = _mm_max_epi32(_mm_min_epi32(iy, hm1), zero);
    __m128i y1 = _mm_max_epi32(_mm_add_epi32(_mm_min_epi32(iy, hm2), one), zero);
    const __m128i stride = _mm_set1_epi32(m.src_stride);
    __m128i r0 = _mm_mullo_epi32(y0, stride), r1 = _mm_mullo_epi32(y1, stride);
    const int* base = reinterpret_cast<const int*>(m.src);
    __m128i g00 = _mm_i32gather_epi32(base, _mm_add_epi32(r0, x0), 4);
    __m128i g10 = _mm_i32gather_epi32(base, _mm_add_epi32(r0, x1), 4);
    __m128i g01 = _mm_i32gather_epi32(base, _mm_add_epi32(r1, x0), 4);
    __m128i g11 = _mm_i32gather_epi32(base, _mm_add_epi32(r1, x1), 4);
    const __m128i byte = _mm_set1_epi32(255);
    const int skip = free_byte_index(m.format);
    __m128i out = zero;
    for (int ch = 0; ch < 4; ch++) {
        if (ch == skip) continue;
        const __m128i sh = _mm_cvtsi32_si128(8 * ch);
        __m256d c00 = _mm256_cvtepi32_pd(_mm_and_si128(_mm_srl_epi32(g00, sh), byte));
        __m256d c10 = _mm256_cvtepi32_pd(_mm_and_si128(_mm_srl_epi32(g10, sh), byte));
        __m256d c01 = _mm256_cvtepi32_pd(_mm_and_si128(_mm_srl_epi32(g01, sh), byte));
        __m256d c11 = _mm256_cvtepi32_pd(_mm_and_si128(_mm_srl_epi32(g11, sh), byte));
        __m256d top = _mm256_add_pd(_mm256_mul_pd(c00, gx), _mm256_mul_pd(c10, fx));
        __m256d bottom = _mm256_add_pd(_mm256_mul_pd(c01, gx), _mm256_mul_pd(c11, fx));
        __m256d v = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(top, gy), _mm256_mul_pd(bottom, fy)), half);
        out = _mm_or_si128(out, _mm_sll_epi32(_mm256_cvttpd_epi32(v), sh));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(m.dst + static_cast<int64_t>(i) * m.dst_stride + j), out);
    if (m.src_alpha || m.dst_mask) {
        double xs[4], ys[4];
        _mm256_storeu_pd(xs, sx);
        _mm256_storeu_pd(ys, sy);
        for (int k = 0; k < 4; k++) affine_planes(m, affine_taps(m, xs[k], ys[k]), j + k, i);
    }
}

GEOM_AVX2 void affine_row_avx2(const AffineJob& m, double det, int32_t i, int32_t first, int32_t last)
{
    const bool fast = affine_vector_pixels(m);
    // Gathers take 32-bit element indices.
    const bool gather = fast && int64_t{m.src_height} * m.src_stride < (int64_t{1} << 31);
    const double Y = i;
    const __m256d yy = _mm256_set1_pd(m.yy), yx = _mm256_set1_pd(m.yx), x0 = _mm256_set1_pd(m.x0);
    const __m256d dv = _mm256_set1_pd(det);
    const __m256d bx = _mm256_set1_pd(m.xy * (Y - m.y0)), by = _mm256_set1_pd(m.xx * (Y - m.y0));
    int32_t j = first;
    for (; j + 4 <= last + 1; j += 4) {
        __m256d X = _mm256_sub_pd(_mm256_set_pd(j + 3, j + 2, j + 1, j), x0);
        __m256d sx = _mm256_div_pd(_mm256_sub_pd(_mm256_mul_pd(yy, X), bx), dv);
        __m256d sy = _mm256_div_pd(_mm256_sub_pd(by, _mm256_mul_pd(yx, X)), dv);
        if (gather) {
            affine_bilinear4_avx2(m, j, i, sx, sy);
            continue;
        }
        double xs[4], ys[4];
        _mm256_storeu_pd(xs, sx);
        _mm256_storeu_pd(ys, sy);
        affine_pixels(m, j, i, xs, ys, 4, fast);
    }
    affine_row_tail(m, det, i, j, last);
}

}  // namespace geom_detail
