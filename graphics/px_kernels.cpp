// Pixel kernels for 32-bit images, in the order of px_kernels.h. The kernels with SIMD code
// pick their variant here (px_kernels_ref.h); the others are plain loops.
#include "graphics/px_kernels.h"

#include <string.h>

#include <algorithm>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

#include "graphics/px_kernels_ref.h"

namespace {

// The variant table, chosen once: AVX2 when the processor has it, else SSE2 (the x86-64
// baseline). Other architectures run the reference.
struct KernelTable {
    void (*fill_rect32)(uint32_t*, int, int, int, int, int, uint32_t);
    void (*blit_masked32)(const PxBlitParams&);
    void (*blit_alpha32)(const PxPlaneBlitParams&);
    void (*blit_alpha_over32)(const PxPlaneBlitParams&);
    void (*tint)(const PxTintParams&);
    void (*mix)(const PxMixParams&);
};

const KernelTable& kernels()
{
#if defined(__x86_64__)
    static const KernelTable table =
        px_cpu_has_avx2() ? KernelTable{px_avx2::fill_rect32,       px_avx2::blit_masked32, px_avx2::blit_alpha32,
                                        px_avx2::blit_alpha_over32, px_avx2::tint,          px_avx2::mix}
                          : KernelTable{px_sse2::fill_rect32,       px_sse2::blit_masked32, px_sse2::blit_alpha32,
                                        px_sse2::blit_alpha_over32, px_sse2::tint,          px_sse2::mix};
#else
    static const KernelTable table{px_ref::fill_rect32,       px_ref::blit_masked32, px_ref::blit_alpha32,
                                   px_ref::blit_alpha_over32, px_ref::tint,          px_ref::mix};
#endif
    return table;
}

inline uint32_t channel_of(uint32_t c, int shift) { return c >> shift & 0xFF; }


// Eight pixels whose coverage bytes (eight, lowest first) are each 0 or 255: the full
// ones take their source word (the ARGB round trip of the format) or the solid colour.
template <int Format, bool PerPixel>
inline void store_where_full(uint64_t eight, const uint32_t* src, uint32_t solid, uint32_t* d)
{
#if defined(__x86_64__)
    if (Format == PIXFMT_ARGB32 || Format == -1 || !PerPixel) {
        const __m128i c8 = _mm_cvtsi64_si128(int64_t(eight));
        const __m128i c16 = _mm_unpacklo_epi8(c8, c8);
        const __m128i m0 = _mm_unpacklo_epi16(c16, c16), m1 = _mm_unpackhi_epi16(c16, c16);
        const __m128i* from = reinterpret_cast<const __m128i*>(src);
        const __m128i s0 = PerPixel ? _mm_loadu_si128(from) : _mm_set1_epi32(int(solid));
        const __m128i s1 = PerPixel ? _mm_loadu_si128(from + 1) : s0;
        __m128i* out = reinterpret_cast<__m128i*>(d);
        const __m128i d0 = _mm_loadu_si128(out), d1 = _mm_loadu_si128(out + 1);
        _mm_storeu_si128(out, _mm_or_si128(_mm_and_si128(m0, s0), _mm_andnot_si128(m0, d0)));
        _mm_storeu_si128(out + 1, _mm_or_si128(_mm_and_si128(m1, s1), _mm_andnot_si128(m1, d1)));
        return;
    }
#endif
    for (int k = 0; k < 8; ++k) {
        if (!(eight >> (8 * k) & 0xFF)) continue;
        d[k] = PerPixel ? px_from_argb(Format, px_to_argb(Format, src[k])) : solid;
    }
}

#if defined(__x86_64__)
// Four ARGB32 pixels of mode 1 with their coverage words c32 (0..255 each): 0 keeps
// the pixel, 255 stores the source word, others the channel blend with a zero top byte,
// d + ((s - d) c >> 8), computed as (d (256 - c) + s c) >> 8, which never leaves 16 bits.
inline __m128i blend4(__m128i d, __m128i s, __m128i c32)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i c16 = _mm_packs_epi32(c32, c32);  // c0 c1 c2 c3 (twice)
    const __m128i c2 = _mm_unpacklo_epi16(c16, c16);  // c0 c0 c1 c1 c2 c2 c3 c3
    const __m128i clo = _mm_unpacklo_epi32(c2, c2), chi = _mm_unpackhi_epi32(c2, c2);
    const __m128i k256 = _mm_set1_epi16(256);
    auto half = [&](__m128i dd, __m128i ss, __m128i cc) {
        return _mm_srli_epi16(
            _mm_add_epi16(_mm_mullo_epi16(dd, _mm_sub_epi16(k256, cc)), _mm_mullo_epi16(ss, cc)), 8);
    };
    const __m128i lo = half(_mm_unpacklo_epi8(d, zero), _mm_unpacklo_epi8(s, zero), clo);
    const __m128i hi = half(_mm_unpackhi_epi8(d, zero), _mm_unpackhi_epi8(s, zero), chi);
    __m128i r = _mm_and_si128(_mm_packus_epi16(lo, hi), _mm_set1_epi32(0x00FFFFFF));
    const __m128i full = _mm_cmpeq_epi32(c32, _mm_set1_epi32(255)), none = _mm_cmpeq_epi32(c32, zero);
    r = _mm_or_si128(_mm_and_si128(full, s), _mm_andnot_si128(full, r));
    return _mm_or_si128(_mm_and_si128(none, d), _mm_andnot_si128(none, r));
}

// Eight pixels of mode 1 in a format whose words are ARGB colours.
template <bool PerPixel>
inline void blend8(uint64_t eight, const uint32_t* src, uint32_t solid, uint32_t* d)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i c16 = _mm_unpacklo_epi8(_mm_cvtsi64_si128(int64_t(eight)), zero);
    const __m128i c0 = _mm_unpacklo_epi16(c16, zero), c1 = _mm_unpackhi_epi16(c16, zero);
    const __m128i* from = reinterpret_cast<const __m128i*>(src);
    const __m128i s0 = PerPixel ? _mm_loadu_si128(from) : _mm_set1_epi32(int(solid));
    const __m128i s1 = PerPixel ? _mm_loadu_si128(from + 1) : s0;
    __m128i* out = reinterpret_cast<__m128i*>(d);
    _mm_storeu_si128(out, blend4(_mm_loadu_si128(out), s0, c0));
    _mm_storeu_si128(out + 1, blend4(_mm_loadu_si128(out + 1), s1, c1));
}
#endif

// Mode 1 through an 8-bit coverage plane, with one colour or a colour per pixel (src
// non-null, addressed like the coverage): the same bytes as the general loop, with the
// format fixed for the whole rectangle. Shapes and text leave much of their rectangle
// empty and much of the rest wholly covered: eight such coverage bytes go at once.
// From this width on the wholly covered runs of a row are copied in one go.
constexpr int kLongRows = 128;

template <int Format, bool PerPixel>
void coverage_mode1(const uint8_t* cov, int cov_stride, const uint32_t* src, int src_stride, uint32_t* d,
                    int dst_stride, int width, int height, uint32_t color)
{
    const uint32_t solid = px_from_argb(Format, color);
    // Whether the source words and the destination's lie apart: runs are then copied at
    // once (a source within the destination is copied eight words at a time). Rows of
    // small shapes hold short runs, which the copies of eight words do faster.
    bool apart = false;
    if (PerPixel && height > 0 && width >= kLongRows) {
        const uintptr_t s0 = uintptr_t(src), d0 = uintptr_t(d);
        const uintptr_t s1 = uintptr_t(src + (int64_t)(height - 1) * src_stride + width);
        const uintptr_t d1 = uintptr_t(d + (int64_t)(height - 1) * dst_stride + width);
        apart = src_stride > 0 && dst_stride > 0 && (s1 <= d0 || d1 <= s0);
    }
    for (int j = 0; j < height; ++j) {
        int i = 0;
        while (i < width) {
            // A row's last pixels short of eight go as the row's last eight, with the bytes
            // already done taken as empty (an empty byte keeps its pixel on every path).
            if (width >= 8) {
                const int from = i;
                i = std::min(i, width - 8);
                uint64_t eight;
                memcpy(&eight, cov + i, 8);
                eight &= ~uint64_t{0} << (8 * (from - i));
                if (eight == 0) {
                    i += 8;
                    continue;
                }
                // Wholly covered: the words are stored as they are (the formats whose round
                // trip is the word itself) or the solid colour.
                if (eight == ~uint64_t{0} && (Format == PIXFMT_ARGB32 || Format == -1 || !PerPixel)) {
                    if (PerPixel && apart) {
                        // The words of a run of wholly covered groups go in one copy.
                        int end = i + 8;
                        while (end + 8 <= width) {
                            memcpy(&eight, cov + end, 8);
                            if (eight != ~uint64_t{0}) break;
                            end += 8;
                        }
                        memcpy(d + i, src + i, size_t(end - i) * sizeof *d);
                        i = end;
                        continue;
                    }
                    if (PerPixel) {
                        memcpy(d + i, src + i, 8 * sizeof *d);
                    } else {
                        for (int k = 0; k < 8; ++k) d[i + k] = solid;
                    }
                    i += 8;
                    continue;
                }
                // Only empty and full bytes (wholly covered runs, the edges of shapes drawn
                // without anti-aliasing): each of the eight pixels is kept or stored.
                if (((eight ^ eight >> 1) & 0x7F7F7F7F7F7F7F7Full) == 0) {
                    store_where_full<Format, PerPixel>(eight, PerPixel ? src + i : nullptr, solid, d + i);
                    i += 8;
                    continue;
                }
#if defined(__x86_64__)
                if (Format == PIXFMT_ARGB32 || Format == -1) {
                    blend8<PerPixel>(eight, PerPixel ? src + i : nullptr, solid, d + i);
                    i += 8;
                    continue;
                }
#endif
                i = from;  // partial coverage in a format without the eight-pixel blend
            }
            const int c = cov[i];
            if (c != 0) {
                if (PerPixel) {
                    const uint32_t s = px_to_argb(Format, src[i]);
                    d[i] = px_from_argb(Format, c == 255 ? s : px_blend_argb(px_to_argb(Format, d[i]), s, c));
                } else {
                    d[i] = c == 255 ? solid : px_from_argb(Format, px_blend_argb(px_to_argb(Format, d[i]), color, c));
                }
            }
            ++i;
        }
        cov += cov_stride;
        if (PerPixel) src += src_stride;
        d += dst_stride;
    }
}
}  // namespace

// ---- Colour arithmetic ---------------------------------------------------------------

uint32_t px_alpha_over(uint32_t d, uint32_t s, int f, uint8_t* alpha)
{
    int t = (255 - f) * *alpha;
    int n = (t + f * 255 + 127) / 255;
    if (n > 255) n = 255;
    // n >= 1 whenever f >= 1; the guard only keeps a caller's f = 0 with alpha 0 from
    // dividing by zero.
    if (n < 1) n = 1;
    int w = (t + 127) / 255;
    uint32_t out = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        int c = (f * (int)channel_of(s, shift) + w * (int)channel_of(d, shift) + 127) / n;
        out |= (uint32_t)(c > 255 ? 255 : c) << shift;
    }
    *alpha = (uint8_t)n;
    return out;
}

// ---- Conversions and whole-pixel operations ------------------------------------------

void px_argb_to_format_rows(const uint32_t* src, int src_stride, int src_x, int src_y, uint32_t* dst, int dst_stride,
                            int dst_x, int dst_y, int width, int height, int format)
{
    if (width <= 0 || height <= 0) return;
    if (format < PIXFMT_ARGB32 || format > PIXFMT_ABGR32) return;
    const uint32_t* s = src + (int64_t)src_y * src_stride + src_x;
    uint32_t* d = dst + (int64_t)dst_y * dst_stride + dst_x;
    for (int j = 0; j < height; ++j, s += src_stride, d += dst_stride) {
        for (int i = 0; i < width; ++i) d[i] = px_from_argb(format, s[i]);
    }
}

void px_read_rows_argb(const uint32_t* src, int src_stride, int format, int x, int y, int width, int height,
                       uint32_t* dst)
{
    if (width <= 0 || height <= 0) return;
    const uint32_t* s = src + (int64_t)y * src_stride + x;
    for (int j = 0; j < height; ++j, s += src_stride, dst += width) {
        for (int i = 0; i < width; ++i) {
            uint32_t w = s[i];
            switch (format) {
            case PIXFMT_BGRA32: w = __builtin_bswap32(w); break;
            case PIXFMT_RGBA32: w >>= 8; break;
            case PIXFMT_ABGR32: w = px_to_argb(PIXFMT_ABGR32, w); break;
            default: break;
            }
            dst[i] = w;
        }
    }
}

void px_extract_alpha(const uint32_t* src, int width, int height, int src_stride, uint8_t* dst, int dst_stride)
{
    if (width <= 0 || height <= 0) return;
    for (int j = 0; j < height; ++j, src += src_stride, dst += dst_stride) {
        for (int i = 0; i < width; ++i) dst[i] = (uint8_t)(src[i] >> 24);
    }
}

void px_gray(uint32_t* pixels, int width, int height, int format, int stride, int threshold)
{
    if (width <= 0 || height <= 0) return;
    for (int j = 0; j < height; ++j, pixels += stride) {
        for (int i = 0; i < width; ++i) {
            uint32_t c = px_to_argb(format, pixels[i]);
            // The order of the sum is part of the result: (128, 128, 128) gives 127.
            int y = (int)(0.587 * channel_of(c, 8) + 0.299 * channel_of(c, 16) + 0.114 * channel_of(c, 0));
            if (threshold) y = y > 128 ? 255 : 0;
            pixels[i] = px_from_argb(format, (uint32_t)y * 0x010101u);
        }
    }
}

void px_invert(uint32_t* pixels, int width, int height, int stride)
{
    if (width <= 0 || height <= 0) return;
    for (int j = 0; j < height; ++j, pixels += stride) {
        for (int i = 0; i < width; ++i) pixels[i] = ~pixels[i];
    }
}

void px_replace_colors(int width, int height, const PxColorPair* pairs, uint32_t* pixels, int stride, uint32_t key_mask)
{
    if (width <= 0 || height <= 0 || pairs[0].from == PX_PAIRS_END) return;
    for (int j = 0; j < height; ++j, pixels += stride) {
        for (int i = 0; i < width; ++i) {
            uint32_t v = pixels[i];
            for (const PxColorPair* q = pairs; q->from != PX_PAIRS_END; ++q) {
                if ((v & key_mask) == q->from) v = q->to;
            }
            pixels[i] = v;
        }
    }
}

void px_replace_colors8(int width, int height, const PxColorPair* pairs, uint8_t* bytes, int stride)
{
    if (width <= 0 || height <= 0 || pairs[0].from == PX_PAIRS_END) return;
    for (int j = 0; j < height; ++j, bytes += stride) {
        for (int i = 0; i < width; ++i) {
            uint8_t v = bytes[i];
            for (const PxColorPair* q = pairs; q->from != PX_PAIRS_END; ++q) {
                if (v == (uint8_t)q->from) v = (uint8_t)q->to;
            }
            bytes[i] = v;
        }
    }
}

void px_fill_rect32(uint32_t* pixels, int stride, int x, int y, int width, int height, uint32_t value)
{
    kernels().fill_rect32(pixels, stride, x, y, width, height, value);
}

void px_tint(const PxTintParams& p) { kernels().tint(p); }

// ---- Copies --------------------------------------------------------------------------

void px_blit32(const PxBlitParams& p)
{
    if (p.width <= 0 || p.height <= 0) return;
    const uint32_t* s = p.src + (int64_t)p.src_y * p.src_stride + p.src_x;
    uint32_t* d = p.dst + (int64_t)p.dst_y * p.dst_stride + p.dst_x;
    size_t bytes = (size_t)p.width * 4;
    // Overlapping rectangles (one buffer) are copied row by row with memmove, bottom row
    // first when the destination starts later, so no source row is overwritten before it
    // is read and a row that overlaps itself is moved whole.
    uintptr_t s_first = (uintptr_t)s, d_first = (uintptr_t)d;
    uintptr_t s_end = (uintptr_t)(s + (int64_t)(p.height - 1) * p.src_stride + p.width);
    uintptr_t d_end = (uintptr_t)(d + (int64_t)(p.height - 1) * p.dst_stride + p.width);
    bool overlap = d_first < s_end && s_first < d_end;
    if (!overlap) {
        for (int j = 0; j < p.height; ++j, s += p.src_stride, d += p.dst_stride) memcpy(d, s, bytes);
        return;
    }
    if (d_first <= s_first) {
        for (int j = 0; j < p.height; ++j, s += p.src_stride, d += p.dst_stride) memmove(d, s, bytes);
        return;
    }
    s += (int64_t)(p.height - 1) * p.src_stride;
    d += (int64_t)(p.height - 1) * p.dst_stride;
    for (int j = 0; j < p.height; ++j, s -= p.src_stride, d -= p.dst_stride) memmove(d, s, bytes);
}

void px_blit_masked32(const PxBlitParams& p) { kernels().blit_masked32(p); }

// ---- Blits through an 8-bit plane ----------------------------------------------------

void px_blit_alpha32(const PxPlaneBlitParams& p) { kernels().blit_alpha32(p); }

void px_blit_bytemask32(const PxPlaneBlitParams& p)
{
    if (p.width <= 0 || p.height <= 0) return;
    const uint32_t* s = p.src ? p.src + (int64_t)p.src_y * p.src_stride + p.src_x : nullptr;
    uint32_t* d = p.dst + (int64_t)p.dst_y * p.dst_stride + p.dst_x;
    const uint8_t* a = p.plane + (int64_t)p.src_y * p.plane_stride + p.src_x;
    for (int j = 0; j < p.height; ++j, d += p.dst_stride, a += p.plane_stride) {
        for (int i = 0; i < p.width; ++i) {
            if (a[i]) d[i] = s ? s[i] : p.color;
        }
        if (s) s += p.src_stride;
    }
}

void px_blit_alpha_over32(const PxPlaneBlitParams& p) { kernels().blit_alpha_over32(p); }

// ---- Drawing one image onto another with a level -------------------------------------

void px_mix(const PxMixParams& p) { kernels().mix(p); }

// ---- Coverage blits ------------------------------------------------------------------

void px_blit_plane_masked(const PxCoverageParams& p)
{
    if (p.width <= 0 || p.height <= 0) return;
    const int fmt = p.format;
    const uint32_t base = px_to_argb(fmt, p.color);
    const bool per_pixel = p.color_src && (p.mode == 1 || p.mode == 2 || p.mode == 4);
    const uint8_t* cov = p.mode == 3 ? nullptr : p.coverage + (int64_t)p.cov_y * p.cov_stride + p.cov_x;
    const uint16_t* cov16 = p.mode == 3 ? p.coverage16 + (int64_t)p.cov_y * p.coverage16_stride + p.cov_x : nullptr;
    const uint32_t* cs = per_pixel ? p.color_src + (int64_t)p.cov_y * p.color_src_stride + p.cov_x : nullptr;
    uint32_t* d = p.dst + (int64_t)p.dst_y * p.dst_stride + p.dst_x;
    uint8_t* da = p.mode == 2 || p.mode == 3 ? p.dst_alpha + (int64_t)p.dst_y * p.dst_alpha_stride + p.dst_x : nullptr;
    const int b = p.alpha_level;
    if (p.mode == 1 && cov) {
        auto run = [&](auto kernel) {
            kernel(cov, p.cov_stride, cs, p.color_src_stride, d, p.dst_stride, p.width, p.height, base);
        };
        if (per_pixel) {
            switch (fmt) {
            case PIXFMT_BGRA32: run(coverage_mode1<PIXFMT_BGRA32, true>); return;
            case PIXFMT_RGBA32: run(coverage_mode1<PIXFMT_RGBA32, true>); return;
            case PIXFMT_ABGR32: run(coverage_mode1<PIXFMT_ABGR32, true>); return;
            case PIXFMT_ARGB32: run(coverage_mode1<PIXFMT_ARGB32, true>); return;
            default: run(coverage_mode1<-1, true>); return;
            }
        }
        switch (fmt) {
        case PIXFMT_BGRA32: run(coverage_mode1<PIXFMT_BGRA32, false>); return;
        case PIXFMT_RGBA32: run(coverage_mode1<PIXFMT_RGBA32, false>); return;
        case PIXFMT_ABGR32: run(coverage_mode1<PIXFMT_ABGR32, false>); return;
        default: run(coverage_mode1<-1, false>); return;
        }
    }
    for (int j = 0; j < p.height; ++j) {
        for (int i = 0; i < p.width; ++i) {
            int w = cov16 ? cov16[i] : cov[i];
            int c = w & 0xFF;
            if (c == 0) continue;
            uint32_t color = cs ? px_to_argb(fmt, cs[i]) : base;
            switch (p.mode) {
            case 1:
            case 4:
                if (p.mode == 4) c = c >= 64 ? 255 : c * 4;
                d[i] = px_from_argb(fmt, c == 255 ? color : px_blend_argb(px_to_argb(fmt, d[i]), color, c));
                break;
            case 2:
            case 3:
                if (da[i] == 0) {
                    d[i] = px_from_argb(fmt, color);
                    da[i] = (uint8_t)(b * (p.mode == 3 ? w : c) / 255);
                } else {
                    int a = da[i];
                    d[i] = px_from_argb(fmt, px_blend_argb(px_to_argb(fmt, d[i]), color, c));
                    da[i] = (uint8_t)(b * (a + ((c - a) * c >> 8)) / 255);
                }
                break;
            default: d[i] = px_from_argb(fmt, base); break;
            }
        }
        if (cov) cov += p.cov_stride;
        if (cov16) cov16 += p.coverage16_stride;
        if (cs) cs += p.color_src_stride;
        if (da) da += p.dst_alpha_stride;
        d += p.dst_stride;
    }
}
