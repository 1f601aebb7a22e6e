// SSE2 variants of the hot pixel kernels (the x86-64 baseline), four pixels a step.
//
// Blends use the exact identity d + ((s - d) * L >> 8) == (d * (256 - L) + s * L) >> 8 (the
// arithmetic shift of a negative difference rounds down like the division of the right
// side), whose terms stay below 65536 and so fit unsigned 16-bit lanes. All four bytes of a
// word are blended and the byte no colour channel uses is cleared afterwards, which equals
// converting to ARGB and back. Alpha over takes T, N and W in integer lanes (dividing by 255
// with an exact multiply and shift) and the channels in float lanes: every product and sum
// is an integer below 2^24, so exact, and a correctly rounded quotient of such integers
// truncates to the integer quotient. Pixels left at a row's end take the reference's
// per-pixel steps.
#include "graphics/px_kernels_ref.h"

#if defined(__x86_64__)

#include <emmintrin.h>
#include <string.h>

namespace {

inline __m128i load4(const void* p) { return _mm_loadu_si128((const __m128i*)p); }
inline void store4(void* p, __m128i v) { _mm_storeu_si128((__m128i*)p, v); }
inline uint32_t load_bytes4(const uint8_t* p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}
// Lanes of `a` where `m` is set, else lanes of `b`.
inline __m128i select(__m128i m, __m128i a, __m128i b)
{
    return _mm_or_si128(_mm_and_si128(m, a), _mm_andnot_si128(m, b));
}

// Four plane bytes -> each byte repeated over its pixel's four bytes.
inline __m128i spread_bytes(uint32_t bytes)
{
    __m128i v = _mm_cvtsi32_si128((int)bytes);
    v = _mm_unpacklo_epi8(v, v);
    return _mm_unpacklo_epi16(v, v);
}

// (d * (256 - a) + s * a) >> 8 per byte; `a` holds one weight per byte.
inline __m128i blend_bytes(__m128i d, __m128i s, __m128i a)
{
    const __m128i zero = _mm_setzero_si128(), k256 = _mm_set1_epi16(256);
    __m128i alo = _mm_unpacklo_epi8(a, zero), ahi = _mm_unpackhi_epi8(a, zero);
    __m128i lo = _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(d, zero), _mm_sub_epi16(k256, alo)),
                               _mm_mullo_epi16(_mm_unpacklo_epi8(s, zero), alo));
    __m128i hi = _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(d, zero), _mm_sub_epi16(k256, ahi)),
                               _mm_mullo_epi16(_mm_unpackhi_epi8(s, zero), ahi));
    return _mm_packus_epi16(_mm_srli_epi16(lo, 8), _mm_srli_epi16(hi, 8));
}

// x / 255 for x in 0..65535 held in 32-bit lanes: (x * 0x8081) >> 23, exactly.
inline __m128i div255(__m128i x) { return _mm_srli_epi32(_mm_mulhi_epu16(x, _mm_set1_epi32(0x8081)), 7); }

// Alpha over of four pixels whose weights f (1..254) and destination alphas a are in
// 32-bit lanes; returns the words (free byte 0) and the new alphas in 32-bit lanes. T and
// both sums stay below 65536, so 16-bit products and the division by 255 above serve.
inline __m128i alpha_over4(__m128i d, __m128i s, __m128i f, __m128i a, uint32_t keep, __m128i* alpha_out)
{
    const __m128 k255 = _mm_set1_ps(255.0f), k127 = _mm_set1_ps(127.0f), one = _mm_set1_ps(1.0f);
    const __m128i bytemask = _mm_set1_epi32(0xFF), i127 = _mm_set1_epi32(127), i255 = _mm_set1_epi32(255);
    __m128i t = _mm_mullo_epi16(_mm_sub_epi32(i255, f), a);
    __m128i ni = _mm_min_epi16(div255(_mm_add_epi32(_mm_add_epi32(t, _mm_mullo_epi16(f, i255)), i127)), i255);
    __m128 ff = _mm_cvtepi32_ps(f), n = _mm_cvtepi32_ps(ni);
    __m128 w = _mm_cvtepi32_ps(div255(_mm_add_epi32(t, i127)));
    __m128 div = _mm_max_ps(n, one);
    __m128i out = _mm_setzero_si128();
    for (int shift = 0; shift < 32; shift += 8) {
        if (!(keep >> shift & 0xFF)) continue;
        __m128i cnt = _mm_cvtsi32_si128(shift);
        __m128 sc = _mm_cvtepi32_ps(_mm_and_si128(_mm_srl_epi32(s, cnt), bytemask));
        __m128 dc = _mm_cvtepi32_ps(_mm_and_si128(_mm_srl_epi32(d, cnt), bytemask));
        __m128 c = _mm_add_ps(_mm_add_ps(_mm_mul_ps(ff, sc), _mm_mul_ps(w, dc)), k127);
        c = _mm_min_ps(k255, _mm_div_ps(c, div));
        out = _mm_or_si128(out, _mm_sll_epi32(_mm_cvttps_epi32(c), cnt));
    }
    *alpha_out = ni;
    return out;
}

}  // namespace

namespace px_sse2 {

void fill_rect32(uint32_t* pixels, int stride, int x, int y, int width, int height, uint32_t value)
{
    if (width <= 0 || height <= 0) return;
    const __m128i v = _mm_set1_epi32((int)value);
    uint32_t* row = pixels + (int64_t)y * stride + x;
    for (int j = 0; j < height; ++j, row += stride) {
        int i = 0;
        for (; i + 8 <= width; i += 8) {
            store4(row + i, v);
            store4(row + i + 4, v);
        }
        if (i + 4 <= width) {
            store4(row + i, v);
            i += 4;
        }
        for (; i < width; ++i) row[i] = value;
    }
}

void blit_masked32(const PxBlitParams& p)
{
    if (p.width <= 0 || p.height <= 0) return;
    const __m128i bits_lo = _mm_setr_epi32(0x80, 0x40, 0x20, 0x10), bits_hi = _mm_setr_epi32(8, 4, 2, 1);
    const uint32_t* s = p.src + (int64_t)p.src_y * p.src_stride + p.src_x;
    uint32_t* d = p.dst + (int64_t)p.dst_y * p.dst_stride + p.dst_x;
    const uint8_t* m = p.mask + (int64_t)p.src_y * p.mask_stride;
    for (int j = 0; j < p.height; ++j, s += p.src_stride, d += p.dst_stride, m += p.mask_stride) {
        int i = 0;
        for (; i + 8 <= p.width; i += 8) {
            unsigned bits = px_mask_bits8(m, p.src_x + i);
            if (bits == 0) continue;
            __m128i s0 = load4(s + i), s1 = load4(s + i + 4);
            if (bits == 0xFF) {
                store4(d + i, s0);
                store4(d + i + 4, s1);
                continue;
            }
            __m128i b = _mm_set1_epi32((int)bits);
            __m128i m0 = _mm_cmpeq_epi32(_mm_and_si128(b, bits_lo), bits_lo);
            __m128i m1 = _mm_cmpeq_epi32(_mm_and_si128(b, bits_hi), bits_hi);
            store4(d + i, select(m0, s0, load4(d + i)));
            store4(d + i + 4, select(m1, s1, load4(d + i + 4)));
        }
        for (; i < p.width; ++i) {
            if (px_mask_bit(m, p.src_x + i)) d[i] = s[i];
        }
    }
}

void blit_alpha32(const PxPlaneBlitParams& p)
{
    if (p.width <= 0 || p.height <= 0) return;
    const __m128i keep = _mm_set1_epi32((int)px_channel_mask(p.format)), zero = _mm_setzero_si128();
    const __m128i ones = _mm_set1_epi32(-1);
    const uint32_t* s = p.src + (int64_t)p.src_y * p.src_stride + p.src_x;
    uint32_t* d = p.dst + (int64_t)p.dst_y * p.dst_stride + p.dst_x;
    const uint8_t* a = p.plane + (int64_t)p.src_y * p.plane_stride + p.src_x;
    for (int j = 0; j < p.height; ++j, s += p.src_stride, d += p.dst_stride, a += p.plane_stride) {
        int i = 0;
        for (; i + 4 <= p.width; i += 4) {
            uint32_t a4 = load_bytes4(a + i);
            if (a4 == 0) continue;
            __m128i sv = load4(s + i);
            if (a4 == 0xFFFFFFFFu) {
                store4(d + i, sv);
                continue;
            }
            __m128i dv = load4(d + i), av = spread_bytes(a4);
            __m128i r = _mm_and_si128(blend_bytes(dv, sv, av), keep);
            r = select(_mm_cmpeq_epi32(av, ones), sv, r);
            store4(d + i, select(_mm_cmpeq_epi32(av, zero), dv, r));
        }
        for (; i < p.width; ++i) {
            if (a[i] == 0) continue;
            d[i] = a[i] == 255 ? s[i] : px_alpha_pixel(p.format, d[i], s[i], a[i]);
        }
    }
}

void blit_alpha_over32(const PxPlaneBlitParams& p)
{
    if (p.width <= 0 || p.height <= 0) return;
    const uint32_t keep = px_channel_mask(p.format);
    const __m128i zero = _mm_setzero_si128(), k255 = _mm_set1_epi32(255), color = _mm_set1_epi32((int)p.color);
    const uint32_t* s = p.src ? p.src + (int64_t)p.src_y * p.src_stride + p.src_x : nullptr;
    uint32_t* d = p.dst + (int64_t)p.dst_y * p.dst_stride + p.dst_x;
    const uint8_t* f = p.plane + (int64_t)p.src_y * p.plane_stride + p.src_x;
    uint8_t* al = p.dst_alpha + (int64_t)p.dst_y * p.dst_alpha_stride + p.dst_x;
    for (int j = 0; j < p.height; ++j, d += p.dst_stride, f += p.plane_stride, al += p.dst_alpha_stride) {
        int i = 0;
        for (; i + 4 <= p.width; i += 4) {
            uint32_t f4 = load_bytes4(f + i);
            if (f4 == 0) continue;
            __m128i v = s ? load4(s + i) : color;
            if (f4 == 0xFFFFFFFFu) {
                store4(d + i, v);
                memcpy(al + i, &f4, 4);
                continue;
            }
            __m128i fv = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128((int)f4), zero), zero);
            __m128i av = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128((int)load_bytes4(al + i)), zero), zero);
            __m128i dv = load4(d + i), na;
            __m128i r = alpha_over4(dv, v, fv, av, keep, &na);
            __m128i full = _mm_cmpeq_epi32(fv, k255), none = _mm_cmpeq_epi32(fv, zero);
            r = select(none, dv, select(full, v, r));
            na = select(none, av, select(full, k255, na));
            store4(d + i, r);
            na = _mm_packus_epi16(_mm_packs_epi32(na, zero), zero);
            uint32_t a_out = (uint32_t)_mm_cvtsi128_si32(na);
            memcpy(al + i, &a_out, 4);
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
        if (s) s += p.src_stride;
    }
}

void tint(const PxTintParams& p)
{
    if (p.width <= 0 || p.height <= 0) return;
    const __m128i zero = _mm_setzero_si128(), keep = _mm_set1_epi32((int)px_channel_mask(p.format));
    // The colour's bytes in the pixel's places, times the level, and the destination weight.
    __m128i c16 = _mm_unpacklo_epi8(_mm_set1_epi32((int)px_from_argb(p.format, p.color)), zero);
    const __m128i cl = _mm_mullo_epi16(c16, _mm_set1_epi16((short)p.level));
    const __m128i inv = _mm_set1_epi16((short)(256 - p.level));
    uint32_t* row = p.pixels + (int64_t)p.y * p.stride + p.x;
    for (int j = 0; j < p.height; ++j, row += p.stride) {
        int i = 0;
        for (; i + 4 <= p.width; i += 4) {
            __m128i dv = load4(row + i);
            __m128i lo = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(dv, zero), inv), cl), 8);
            __m128i hi = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(dv, zero), inv), cl), 8);
            store4(row + i, _mm_and_si128(_mm_packus_epi16(lo, hi), keep));
        }
        for (; i < p.width; ++i) {
            row[i] = px_from_argb(p.format, px_blend_argb(px_to_argb(p.format, row[i]), p.color, p.level));
        }
    }
}

void mix(const PxMixParams& p)
{
    if (!px_mix_is_plain(p)) return px_ref::mix(p);
    if (p.width <= 0 || p.height <= 0) return;
    const int h = p.level;
    const __m128i keep = _mm_set1_epi32((int)(h == 255 ? px_store_mask(p.format) : px_channel_mask(p.format)));
    const __m128i weight = _mm_set1_epi8((char)h);
    const __m128i bits_lo = _mm_setr_epi32(0x80, 0x40, 0x20, 0x10), bits_hi = _mm_setr_epi32(8, 4, 2, 1);
    const uint32_t* s = (const uint32_t*)p.src + (int64_t)p.src_y * p.src_stride + p.src_x;
    uint32_t* d = p.dst + (int64_t)p.dst_y * p.dst_stride + p.dst_x;
    const uint8_t* m = p.mask ? p.mask + (int64_t)p.src_y * p.mask_stride : nullptr;
    for (int j = 0; j < p.height; ++j, s += p.src_stride, d += p.dst_stride) {
        int i = 0;
        for (; i + 8 <= p.width; i += 8) {
            unsigned bits = m ? px_mask_bits8(m, p.src_x + i) : 0xFF;
            if (bits == 0) continue;
            __m128i d0 = load4(d + i), d1 = load4(d + i + 4), s0 = load4(s + i), s1 = load4(s + i + 4);
            __m128i r0 = h == 255 ? s0 : blend_bytes(d0, s0, weight);
            __m128i r1 = h == 255 ? s1 : blend_bytes(d1, s1, weight);
            r0 = _mm_and_si128(r0, keep);
            r1 = _mm_and_si128(r1, keep);
            if (bits != 0xFF) {
                __m128i b = _mm_set1_epi32((int)bits);
                r0 = select(_mm_cmpeq_epi32(_mm_and_si128(b, bits_lo), bits_lo), r0, d0);
                r1 = select(_mm_cmpeq_epi32(_mm_and_si128(b, bits_hi), bits_hi), r1, d1);
            }
            store4(d + i, r0);
            store4(d + i + 4, r1);
        }
        for (; i < p.width; ++i) {
            if (m && !px_mask_bit(m, p.src_x + i)) continue;
            d[i] = px_mix_word(p.format, d[i], s[i], h);
        }
        if (m) m += p.mask_stride;
    }
}

}  // namespace px_sse2

#endif
