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
        int16_t f0 = static_cast<int16_t>(X[j] & 0xFFFF), f1 = static_cast<int16_t>(X[j + 1] & 0xFFFF);
        __m128i fx = _mm_set_epi16(f1, f1, f1, f1, f0, f0, f0, f0);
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
    const int32_t* X = job.x_table;
    int32_t j = 0;
    for (; j + 4 <= to; j += 4) {
        __m128i t0, b0, t1, b1;
        load_pairs(r.s0, r.s1, X[j] >> 16, X[j + 1] >> 16, &t0, &b0);
        load_pairs(r.s0, r.s1, X[j + 2] >> 16, X[j + 3] >> 16, &t1, &b1);
        __m256i t = _mm256_set_m128i(t1, t0), b = _mm256_set_m128i(b1, b0);
        int16_t f0 = static_cast<int16_t>(X[j] & 0xFFFF), f1 = static_cast<int16_t>(X[j + 1] & 0xFFFF);
        int16_t f2 = static_cast<int16_t>(X[j + 2] & 0xFFFF), f3 = static_cast<int16_t>(X[j + 3] & 0xFFFF);
        __m256i fx = _mm256_set_epi16(f3, f3, f3, f3, f2, f2, f2, f2, f1, f1, f1, f1, f0, f0, f0, f0);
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

// Source rows feeding destination columns j .. j + 3, in destination column order.
static inline const uint32_t* rotate_src_row(const RotateJob& job, int32_t j)
{
    int32_t sy = job.direction == ROTATE_CCW ? j : job.src_height - 1 - j;
    return job.src + static_cast<int64_t>(sy) * job.src_stride;
}

// 4 x 4 blocks: four source rows, transposed, are four destination rows. For a
// clockwise turn the source rows are taken bottom up and the columns run forward; for a
// counter-clockwise turn the rows run top down and destination rows backward.
static void rotate_block4(const RotateJob& job, int32_t i, int32_t j)
{
    int32_t sx = job.direction == ROTATE_CCW ? job.src_width - 4 - i : i;
    __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rotate_src_row(job, j) + sx));
    __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rotate_src_row(job, j + 1) + sx));
    __m128i r2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rotate_src_row(job, j + 2) + sx));
    __m128i r3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rotate_src_row(job, j + 3) + sx));
    __m128i t0 = _mm_unpacklo_epi32(r0, r1), t1 = _mm_unpacklo_epi32(r2, r3);
    __m128i t2 = _mm_unpackhi_epi32(r0, r1), t3 = _mm_unpackhi_epi32(r2, r3);
    // c[k]: source column sx + k of the four rows.
    __m128i c[4] = {_mm_unpacklo_epi64(t0, t1), _mm_unpackhi_epi64(t0, t1), _mm_unpacklo_epi64(t2, t3),
                    _mm_unpackhi_epi64(t2, t3)};
    for (int k = 0; k < 4; k++) {
        int32_t row = job.direction == ROTATE_CCW ? i + 3 - k : i + k;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(job.dst + static_cast<int64_t>(row) * job.dst_stride + j), c[k]);
    }
}

// Tiles of 32 x 32 destination pixels keep the source rows of a tile in cache.
template <int N, class Block>
static void rotate_tiled(const RotateJob& job, Block block)
{
    const int32_t tile = 32;
    int32_t h4 = job.dst_height / N * N, w4 = job.dst_width / N * N;
    for (int32_t i0 = 0; i0 < h4; i0 += tile) {
        int32_t i1 = std::min(h4, i0 + tile);
        for (int32_t j0 = 0; j0 < w4; j0 += tile) {
            int32_t j1 = std::min(w4, j0 + tile);
            for (int32_t i = i0; i < i1; i += N) {
                for (int32_t j = j0; j < j1; j += N) block(job, i, j);
            }
        }
    }
    rotate_rect_scalar(job, 0, h4, w4, job.dst_width);
    rotate_rect_scalar(job, h4, job.dst_height, 0, job.dst_width);
}

void rotate32_blocked_sse2(const RotateJob& job) { rotate_tiled<4>(job, rotate_block4); }

// 8 x 8 blocks on AVX2: the same transpose with 256-bit rows.
GEOM_AVX2 static void rotate_block8(const RotateJob& job, int32_t i, int32_t j)
{
    int32_t sx = job.direction == ROTATE_CCW ? job.src_width - 8 - i : i;
    __m256i r[8];
    for (int k = 0; k < 8; k++) {
        r[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rotate_src_row(job, j + k) + sx));
    }
    __m256i t[8], u[8];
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
    // u[0..3]: columns (0,1,2,3 | 4,5,6,7) of rows 0-3; u[4..7] the same of rows 4-7.
    for (int k = 0; k < 8; k++) {
        int q = k & 3;
        __m256i col =
            (k < 4) ? _mm256_permute2x128_si256(u[q], u[4 + q], 0x20) : _mm256_permute2x128_si256(u[q], u[4 + q], 0x31);
        int32_t row = job.direction == ROTATE_CCW ? i + 7 - k : i + k;
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(job.dst + static_cast<int64_t>(row) * job.dst_stride + j), col);
    }
}

GEOM_AVX2 void rotate32_blocked_avx2(const RotateJob& job) { rotate_tiled<8>(job, rotate_block8); }

// ---- Affine -----------------------------------------------------------------------

// The inverse mapping of two (four) pixels at once; the divisions and subtractions are
// those of affine_inverse, so the positions are the same doubles.
void affine_row_sse2(const AffineJob& m, double det, int32_t i, int32_t first, int32_t last)
{
    const double Y = i;
    const __m128d yy = _mm_set1_pd(m.yy), yx = _mm_set1_pd(m.yx), x0 = _mm_set1_pd(m.x0), dv = _mm_set1_pd(det);
    const __m128d bx = _mm_set1_pd(m.xy * (Y - m.y0)), by = _mm_set1_pd(m.xx * (Y - m.y0));
    int32_t j = first;
    for (; j + 2 <= last + 1; j += 2) {
        __m128d X = _mm_sub_pd(_mm_set_pd(j + 1, j), x0);
        __m128d sx = _mm_div_pd(_mm_sub_pd(_mm_mul_pd(yy, X), bx), dv);
        __m128d sy = _mm_div_pd(_mm_sub_pd(by, _mm_mul_pd(yx, X)), dv);
        double xs[2], ys[2];
        _mm_storeu_pd(xs, sx);
        _mm_storeu_pd(ys, sy);
        affine_pixel(m, j, i, xs[0], ys[0]);
        affine_pixel(m, j + 1, i, xs[1], ys[1]);
    }
    for (; j <= last; j++) {
        double sx, sy;
        affine_inverse(m, det, j, i, &sx, &sy);
        affine_pixel(m, j, i, sx, sy);
    }
}

GEOM_AVX2 void affine_row_avx2(const AffineJob& m, double det, int32_t i, int32_t first, int32_t last)
{
    const double Y = i;
    const __m256d yy = _mm256_set1_pd(m.yy), yx = _mm256_set1_pd(m.yx), x0 = _mm256_set1_pd(m.x0);
    const __m256d dv = _mm256_set1_pd(det);
    const __m256d bx = _mm256_set1_pd(m.xy * (Y - m.y0)), by = _mm256_set1_pd(m.xx * (Y - m.y0));
    int32_t j = first;
    for (; j + 4 <= last + 1; j += 4) {
        __m256d X = _mm256_sub_pd(_mm256_set_pd(j + 3, j + 2, j + 1, j), x0);
        __m256d sx = _mm256_div_pd(_mm256_sub_pd(_mm256_mul_pd(yy, X), bx), dv);
        __m256d sy = _mm256_div_pd(_mm256_sub_pd(by, _mm256_mul_pd(yx, X)), dv);
        double xs[4], ys[4];
        _mm256_storeu_pd(xs, sx);
        _mm256_storeu_pd(ys, sy);
        for (int k = 0; k < 4; k++) affine_pixel(m, j + k, i, xs[k], ys[k]);
    }
    for (; j <= last; j++) {
        double sx, sy;
        affine_inverse(m, det, j, i, &sx, &sy);
        affine_pixel(m, j, i, sx, sy);
    }
}

}  // namespace geom_detail
