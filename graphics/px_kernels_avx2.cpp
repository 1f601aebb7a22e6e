// AVX2 variants of the hot pixel kernels, eight pixels a step; called only when
// px_cpu_has_avx2(). The arithmetic is that of the SSE2 variants (px_kernels_sse2.cpp says
// why it is exact); the byte unpacking works within each 128-bit half, and since the
// pixels, their weights and the packing all use the same halves, the lanes line up.
#include "graphics/px_kernels_ref.h"

#if defined(__x86_64__)

#include <immintrin.h>
#include <string.h>

// The attribute turns on AVX2 code generation for one function at a time, so the rest of the file
// can be built for plain x86-64. The vector helpers carry it too, since they use the same
// intrinsics and are inlined into the kernels.
#define PX_AVX2 __attribute__((target("avx2")))

int px_cpu_has_avx2()
{
    // The explicit init makes the answer right even when the first caller runs inside a
    // static constructor, before the runtime has probed the processor.
    static const int has = (__builtin_cpu_init(), __builtin_cpu_supports("avx2")) ? 1 : 0;
    // The probe runs once, on the first call; later calls return the stored answer.
    return has;
}

namespace {

// Unaligned forms, because a row may start at any pixel and so has no 32-byte alignment to rely
// on.
PX_AVX2 inline __m256i load8(const void* p) { return _mm256_loadu_si256((const __m256i*)p); }
PX_AVX2 inline void store8(void* p, __m256i v) { _mm256_storeu_si256((__m256i*)p, v); }
inline uint64_t load_bytes8(const uint8_t* p)
{
    // memcpy reads the plane at any byte address without alignment or aliasing trouble. It always
    // reads 8 bytes, so callers must have 8 pixels left in the row.
    uint64_t v;
    memcpy(&v, p, 8);
    return v;
}

// Eight plane bytes -> one per 32-bit lane.
PX_AVX2 inline __m256i widen_bytes(uint64_t bytes) { return _mm256_cvtepu8_epi32(_mm_cvtsi64_si128((long long)bytes)); }

// (d * (256 - a) + s * a) >> 8 per byte; `a` holds one weight per byte.
PX_AVX2 inline __m256i blend_bytes(__m256i d, __m256i s, __m256i a)
{
    // Same value as d + ((s - d) * a >> 8), with no negative terms: d = 200, s = 100, a = 65 gives
    // (38200 + 6500) >> 8 = 174, and the signed form gives 200 - 26 = 174. The two weights add up
    // to 256, so a sum is at most 255 * 256 = 65280 and fits an unsigned 16-bit lane.
    const __m256i zero = _mm256_setzero_si256(), k256 = _mm256_set1_epi16(256);
    __m256i alo = _mm256_unpacklo_epi8(a, zero), ahi = _mm256_unpackhi_epi8(a, zero);
    __m256i lo = _mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpacklo_epi8(d, zero), _mm256_sub_epi16(k256, alo)),
                                  _mm256_mullo_epi16(_mm256_unpacklo_epi8(s, zero), alo));
    __m256i hi = _mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpackhi_epi8(d, zero), _mm256_sub_epi16(k256, ahi)),
                                  _mm256_mullo_epi16(_mm256_unpackhi_epi8(s, zero), ahi));
    return _mm256_packus_epi16(_mm256_srli_epi16(lo, 8), _mm256_srli_epi16(hi, 8));
}

// x / 255 for x in 0..65535 held in 32-bit lanes: (x * 0x8081) >> 23, exactly.
PX_AVX2 inline __m256i div255(__m256i x)
{
    // The 16-bit high multiply supplies the first 16 bits of the shift and leaves the upper half
    // of each lane 0, as both factors are 0 there. For x = 65535 it gives 32896, and 32896 >> 7 =
    // 257.
    return _mm256_srli_epi32(_mm256_mulhi_epu16(x, _mm256_set1_epi32(0x8081)), 7);
}

// Alpha over of eight pixels (weights f 1..254 and alphas a in 32-bit lanes).
PX_AVX2 inline __m256i alpha_over8(__m256i d, __m256i s, __m256i f, __m256i a, uint32_t keep, __m256i* alpha_out)
{
    // Worked lane: f = 128 and a = 128 give t = 127 * 128 = 16256, ni = 49023 / 255 = 192 and w =
    // 16383 / 255 = 64. A channel with s = 200 and d = 100 becomes (25600 + 6400 + 127) / 192 =
    // 167.
    const __m256 k255 = _mm256_set1_ps(255.0f), k127 = _mm256_set1_ps(127.0f), one = _mm256_set1_ps(1.0f);
    const __m256i bytemask = _mm256_set1_epi32(0xFF), i127 = _mm256_set1_epi32(127), i255 = _mm256_set1_epi32(255);
    // Both factors are at most 255, so the product fits the low 16 bits and the lane stays a valid
    // 32-bit number. Adding 255 f + 127 below gives at most 65152, still inside the range of
    // div255.
    __m256i t = _mm256_mullo_epi16(_mm256_sub_epi32(i255, f), a);
    __m256i ni =
        _mm256_min_epi32(div255(_mm256_add_epi32(_mm256_add_epi32(t, _mm256_mullo_epi16(f, i255)), i127)), i255);
    __m256 ff = _mm256_cvtepi32_ps(f), n = _mm256_cvtepi32_ps(ni);
    __m256 w = _mm256_cvtepi32_ps(div255(_mm256_add_epi32(t, i127)));
    // A lane with weight 0 over alpha 0 gets n = 0. The caller discards that lane, but the divisor
    // of 1 keeps the division finite.
    __m256 div = _mm256_max_ps(n, one);
    __m256i out = _mm256_setzero_si256();
    for (int shift = 0; shift < 32; shift += 8) {
        // A byte outside the channel mask is never computed, so the free byte of the result stays
        // 0.
        if (!(keep >> shift & 0xFF)) continue;
        __m128i cnt = _mm_cvtsi32_si128(shift);
        __m256 sc = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srl_epi32(s, cnt), bytemask));
        __m256 dc = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srl_epi32(d, cnt), bytemask));
        // The sum is a whole number of at most 130177, which a float holds exactly. A quotient
        // that is not whole lies at least 1/255 below the next integer, too far for float rounding
        // to reach it, so truncation gives the integer division.
        __m256 c = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(ff, sc), _mm256_mul_ps(w, dc)), k127);
        c = _mm256_min_ps(k255, _mm256_div_ps(c, div));
        out = _mm256_or_si256(out, _mm256_sll_epi32(_mm256_cvttps_epi32(c), cnt));
    }
    *alpha_out = ni;
    return out;
}

}  // namespace

namespace px_avx2 {

PX_AVX2 void fill_rect32(uint32_t* pixels, int stride, int x, int y, int width, int height, uint32_t value)
{
    if (width <= 0 || height <= 0) return;
    const __m256i v = _mm256_set1_epi32((int)value);
    // Widening y before the multiplication keeps the row offset from overflowing int in large
    // buffers.
    uint32_t* row = pixels + (int64_t)y * stride + x;
    for (int j = 0; j < height; ++j, row += stride) {
        int i = 0;
        for (; i + 16 <= width; i += 16) {
            store8(row + i, v);
            store8(row + i + 8, v);
        }
        // At most 15 pixels remain here; one step of 8 leaves at most 7 for the scalar loop. A
        // width of 29 runs as 16 + 8 + 5.
        if (i + 8 <= width) {
            store8(row + i, v);
            i += 8;
        }
        for (; i < width; ++i) row[i] = value;
    }
}

PX_AVX2 void blit_masked32(const PxBlitParams& p)
{
    if (p.width <= 0 || p.height <= 0) return;
    // One bit per lane, leftmost pixel first, to match the mask's bit order.
    const __m256i bits = _mm256_setr_epi32(0x80, 0x40, 0x20, 0x10, 8, 4, 2, 1);
    const uint32_t* s = p.src + (int64_t)p.src_y * p.src_stride + p.src_x;
    uint32_t* d = p.dst + (int64_t)p.dst_y * p.dst_stride + p.dst_x;
    // Only the row is applied here; the x position is added at each lookup, because a pixel may
    // start in the middle of a mask byte.
    const uint8_t* m = p.mask + (int64_t)p.src_y * p.mask_stride;
    for (int j = 0; j < p.height; ++j, s += p.src_stride, d += p.dst_stride, m += p.mask_stride) {
        int i = 0;
        for (; i + 8 <= p.width; i += 8) {
            unsigned b8 = px_mask_bits8(m, p.src_x + i);
            if (b8 == 0) continue;
            if (b8 == 0xFF) {
                store8(d + i, load8(s + i));
                continue;
            }
            // Turns each mask bit into a full lane of ones or zeros: b8 = 0xA0 selects lanes 0 and
            // 2.
            __m256i mv = _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_set1_epi32((int)b8), bits), bits);
            // Hidden pixels are written back with the value just read, so nothing else may write
            // to them during the blit.
            store8(d + i, _mm256_blendv_epi8(load8(d + i), load8(s + i), mv));
        }
        for (; i < p.width; ++i) {
            if (px_mask_bit(m, p.src_x + i)) d[i] = s[i];
        }
    }
}

PX_AVX2 void blit_alpha32(const PxPlaneBlitParams& p)
{
    if (p.width <= 0 || p.height <= 0) return;
    const __m256i keep = _mm256_set1_epi32((int)px_channel_mask(p.format)), zero = _mm256_setzero_si256();
    const __m256i k255 = _mm256_set1_epi32(255), spread = _mm256_set1_epi32(0x01010101);
    const uint32_t* s = p.src + (int64_t)p.src_y * p.src_stride + p.src_x;
    uint32_t* d = p.dst + (int64_t)p.dst_y * p.dst_stride + p.dst_x;
    const uint8_t* a = p.plane + (int64_t)p.src_y * p.plane_stride + p.src_x;
    for (int j = 0; j < p.height; ++j, s += p.src_stride, d += p.dst_stride, a += p.plane_stride) {
        int i = 0;
        for (; i + 8 <= p.width; i += 8) {
            uint64_t a8 = load_bytes8(a + i);
            if (a8 == 0) continue;
            __m256i sv = load8(s + i);
            if (a8 == ~(uint64_t)0) {
                store8(d + i, sv);
                continue;
            }
            __m256i dv = load8(d + i), a32 = widen_bytes(a8);
            // Multiplying by 0x01010101 copies the weight into all four bytes of its lane: 0x40
            // becomes 0x40404040.
            __m256i r = _mm256_and_si256(blend_bytes(dv, sv, _mm256_mullo_epi32(a32, spread)), keep);
            // At weight 255 the blend stops short of the source (d = 0, s = 255 gives 254) and the
            // mask has cleared the free byte, so these lanes take the whole source word instead.
            r = _mm256_blendv_epi8(r, sv, _mm256_cmpeq_epi32(a32, k255));
            // Weight 0 leaves the colour bytes alone, but the mask has cleared the free byte;
            // taking dv keeps the pixel untouched.
            store8(d + i, _mm256_blendv_epi8(r, dv, _mm256_cmpeq_epi32(a32, zero)));
        }
        for (; i < p.width; ++i) {
            if (a[i] == 0) continue;
            d[i] = a[i] == 255 ? s[i] : px_alpha_pixel(p.format, d[i], s[i], a[i]);
        }
    }
}

PX_AVX2 void blit_alpha_over32(const PxPlaneBlitParams& p)
{
    if (p.width <= 0 || p.height <= 0) return;
    const uint32_t keep = px_channel_mask(p.format);
    const __m256i zero = _mm256_setzero_si256(), k255 = _mm256_set1_epi32(255);
    const __m256i color = _mm256_set1_epi32((int)p.color);
    const uint32_t* s = p.src ? p.src + (int64_t)p.src_y * p.src_stride + p.src_x : nullptr;
    uint32_t* d = p.dst + (int64_t)p.dst_y * p.dst_stride + p.dst_x;
    const uint8_t* f = p.plane + (int64_t)p.src_y * p.plane_stride + p.src_x;
    uint8_t* al = p.dst_alpha + (int64_t)p.dst_y * p.dst_alpha_stride + p.dst_x;
    for (int j = 0; j < p.height; ++j, d += p.dst_stride, f += p.plane_stride, al += p.dst_alpha_stride) {
        int i = 0;
        for (; i + 8 <= p.width; i += 8) {
            uint64_t f8 = load_bytes8(f + i);
            if (f8 == 0) continue;
            __m256i v = s ? load8(s + i) : color;
            if (f8 == ~(uint64_t)0) {
                store8(d + i, v);
                // All eight weights are 255, which is also the new alpha, so the same bytes serve
                // as the alpha row.
                memcpy(al + i, &f8, 8);
                continue;
            }
            __m256i fv = widen_bytes(f8), av = widen_bytes(load_bytes8(al + i));
            __m256i dv = load8(d + i), na;
            __m256i r = alpha_over8(dv, v, fv, av, keep, &na);
            __m256i full = _mm256_cmpeq_epi32(fv, k255), none = _mm256_cmpeq_epi32(fv, zero);
            // alpha_over8 is meant for weights 1 to 254, yet a mixed group can also hold 0 and
            // 255. Those lanes are replaced here, and their alphas in the next statement.
            r = _mm256_blendv_epi8(_mm256_blendv_epi8(r, v, full), dv, none);
            na = _mm256_blendv_epi8(_mm256_blendv_epi8(na, k255, full), av, none);
            store8(d + i, r);
            // 32-bit lanes -> bytes: pack within each half, then take the two halves' words.
            __m256i packed = _mm256_packus_epi16(_mm256_packs_epi32(na, zero), zero);
            // Element 0 holds the alphas of pixels 0 to 3 and element 4 those of pixels 4 to 7;
            // the zeros packed between them are dropped.
            uint32_t lo = (uint32_t)_mm256_extract_epi32(packed, 0), hi = (uint32_t)_mm256_extract_epi32(packed, 4);
            uint64_t a_out = (uint64_t)hi << 32 | lo;
            memcpy(al + i, &a_out, 8);
        }
        for (; i < p.width; ++i) {
            if (f[i] == 0) continue;
            uint32_t val = s ? s[i] : p.color;
            if (f[i] == 255) {
                d[i] = val;
                al[i] = 255;
            } else {
                d[i] = px_alpha_over_pixel(p.format, d[i], val, f[i], &al[i]);
            }
        }
        // A null source has to stay null, because every row tests it again to choose the constant
        // colour.
        if (s) s += p.src_stride;
    }
}

PX_AVX2 void tint(const PxTintParams& p)
{
    if (p.width <= 0 || p.height <= 0) return;
    const __m256i zero = _mm256_setzero_si256(), keep = _mm256_set1_epi32((int)px_channel_mask(p.format));
    // The colour is converted once to the pixel format, so the loop can blend bytes in place
    // without unpacking each pixel to ARGB.
    __m256i c16 = _mm256_unpacklo_epi8(_mm256_set1_epi32((int)px_from_argb(p.format, p.color)), zero);
    // The colour's share is the same for every pixel, so one product serves both the low and high
    // halves. With level 128, colour 200 over 40 gives (40 * 128 + 25600) >> 8 = 120.
    const __m256i cl = _mm256_mullo_epi16(c16, _mm256_set1_epi16((short)p.level));
    const __m256i inv = _mm256_set1_epi16((short)(256 - p.level));
    uint32_t* row = p.pixels + (int64_t)p.y * p.stride + p.x;
    for (int j = 0; j < p.height; ++j, row += p.stride) {
        int i = 0;
        for (; i + 8 <= p.width; i += 8) {
            __m256i dv = load8(row + i);
            __m256i lo =
                _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpacklo_epi8(dv, zero), inv), cl), 8);
            __m256i hi =
                _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpackhi_epi8(dv, zero), inv), cl), 8);
            store8(row + i, _mm256_and_si256(_mm256_packus_epi16(lo, hi), keep));
        }
        for (; i < p.width; ++i) {
            row[i] = px_from_argb(p.format, px_blend_argb(px_to_argb(p.format, row[i]), p.color, p.level));
        }
    }
}

PX_AVX2 void mix(const PxMixParams& p)
{
    // The loop below handles only the plain case; everything else, such as palette sources or
    // alpha planes, goes to the scalar version. This test must come first, since the code after it
    // takes src as 32-bit words.
    if (!px_mix_is_plain(p)) return px_ref::mix(p);
    if (p.width <= 0 || p.height <= 0) return;
    const int h = p.level;
    // Level 255 stores the source instead of blending it, so it uses the store mask rather than
    // the channel mask.
    const __m256i keep = _mm256_set1_epi32((int)(h == 255 ? px_store_mask(p.format) : px_channel_mask(p.format)));
    // Levels above 127 turn negative as a char, but blend_bytes widens the bytes with zeros and
    // reads the original 0 to 255 value again.
    const __m256i weight = _mm256_set1_epi8((char)h);
    const __m256i bits = _mm256_setr_epi32(0x80, 0x40, 0x20, 0x10, 8, 4, 2, 1);
    const uint32_t* s = (const uint32_t*)p.src + (int64_t)p.src_y * p.src_stride + p.src_x;
    uint32_t* d = p.dst + (int64_t)p.dst_y * p.dst_stride + p.dst_x;
    const uint8_t* m = p.mask ? p.mask + (int64_t)p.src_y * p.mask_stride : nullptr;
    for (int j = 0; j < p.height; ++j, s += p.src_stride, d += p.dst_stride) {
        int i = 0;
        for (; i + 8 <= p.width; i += 8) {
            // Without a mask all eight pixels count as visible, which also skips the selection
            // step below.
            unsigned b8 = m ? px_mask_bits8(m, p.src_x + i) : 0xFF;
            if (b8 == 0) continue;
            __m256i dv = load8(d + i), sv = load8(s + i);
            __m256i r = _mm256_and_si256(h == 255 ? sv : blend_bytes(dv, sv, weight), keep);
            if (b8 != 0xFF) {
                __m256i mv = _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_set1_epi32((int)b8), bits), bits);
                r = _mm256_blendv_epi8(dv, r, mv);
            }
            store8(d + i, r);
        }
        for (; i < p.width; ++i) {
            if (m && !px_mask_bit(m, p.src_x + i)) continue;
            d[i] = px_mix_word(p.format, d[i], s[i], h);
        }
        if (m) m += p.mask_stride;
    }
}

}  // namespace px_avx2

#else

// On other processors the query still exists and answers 0; this branch defines no px_avx2
// kernels, so none may be called there.
int px_cpu_has_avx2() { return 0; }

#endif
