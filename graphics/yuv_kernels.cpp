// YUV 4:2:0 and palette conversion kernels (see yuv_kernels.h for the contracts).
//
// The fast 4:2:0 path computes the same integers as the equations without 32-bit
// divisions. R and B simplify exactly: 1904000 / 1635200 and 952000 / 817600 are
// both 85 / 73, so with integer Y
//   R = floor((85 Y + tR(V)) / 73),   tR(V) = floor((2609823 V - 363703744) / 22400)
//   B = floor((85 Y + tB(U)) / 73),   tB(U) = floor((1649289 U - 225932192) / 11200)
// (floor((a + x) / m) = floor((a + floor(x)) / m) for integers a and m). For G,
// 73 * 3827562 = 85 * 3287200 + 26, so with Tg the chroma part of the numerator
//   G = floor((85 Y + floor((73 Tg + 26 Y) / 3287200)) / 73)
// and, writing 73 Tg = 3287200 tG + l (0 <= l < 3287200), the inner floor is tG plus
// one exactly when 26 Y >= 3287200 - l. 26 Y never exceeds 6630, so that threshold is
// kept clamped to 6631 and fits 16 bits like everything else. Floors and truncation
// differ only below zero, where the result clamps to 0 either way. The division by
// 73 of a value 0..32767 is (n * 57457) >> 22 exactly. Per chroma sample the four
// terms come from two 256-entry tables, per pixel the work is 16-bit SIMD.
#include "graphics/yuv_kernels.h"

#include "graphics/pixel_format.h"
#include "graphics/plane_kernels.h"
#include "graphics/px_kernels.h"

#include <emmintrin.h>

#include <array>
#include <cstring>

namespace {

constexpr int32_t kGDivisor = 3287200;
constexpr int32_t kGThresholdCap = 6631;  // above 26 * 255

int32_t clamp_channel(int32_t v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// Floor division for a positive divisor.
constexpr int64_t floor_div(int64_t n, int64_t d) { return n >= 0 ? n / d : -((-n + d - 1) / d); }

// Chroma terms of one V (red and the V share of green) and one U (blue and the U
// share of green). The green shares are 73 * Tg split into quotient and remainder.
struct ChromaTerm {
    int16_t t;       // tR or tB
    int16_t g_quot;  // floor(73 * share / 3287200)
    int32_t g_rem;   // 73 * share - 3287200 * g_quot, 0 .. 3287199
};

constexpr ChromaTerm make_term(int64_t t, int64_t g_share)
{
    int64_t q = floor_div(73 * g_share, kGDivisor);
    return ChromaTerm{int16_t(t), int16_t(q), int32_t(73 * g_share - q * kGDivisor)};
}

constexpr std::array<ChromaTerm, 256> make_v_terms()
{
    std::array<ChromaTerm, 256> a{};
    for (int v = 0; v < 256; ++v)
        a[v] = make_term(floor_div(2609823LL * v - 363703744LL, 22400), -2672387LL * v + 447306710LL);
    return a;
}

constexpr std::array<ChromaTerm, 256> make_u_terms()
{
    std::array<ChromaTerm, 256> a{};
    for (int u = 0; u < 256; ++u) a[u] = make_term(floor_div(1649289LL * u - 225932192LL, 11200), -1287801LL * u);
    return a;
}

constexpr std::array<ChromaTerm, 256> kVTerms = make_v_terms();
constexpr std::array<ChromaTerm, 256> kUTerms = make_u_terms();

// Stores 0x00RRGGBB as gfx_color_to_pixel converts it without alpha. Returns the
// pixel size in bytes, 0 for an unknown format (nothing written).
inline int store_pixel(uint8_t* out, uint32_t c, int32_t format)
{
    if (format >= PIXFMT_ARGB32 && format <= PIXFMT_ABGR32) {
        const uint32_t w = px_from_argb(format, c);
        std::memcpy(out, &w, 4);
        return 4;
    }
    const int32_t size = format <= PIXFMT_ABGR32 ? gfx_format_bytes(format) : 0;
    const uint32_t p = gfx_color_to_pixel(c, format, 0);
    switch (size) {
    case 2: {
        uint16_t w = uint16_t(p);
        std::memcpy(out, &w, 2);
        break;
    }
    case 3: out[0] = uint8_t(p >> 16), out[1] = uint8_t(p >> 8), out[2] = uint8_t(p); break;
    case 4: std::memcpy(out, &p, 4); break;
    default: return 0;
    }
    return size;
}

bool is_32bit_dest(int32_t format, int32_t bytes_per_pixel)
{
    return bytes_per_pixel == 4 && format >= 10 && format <= 13;
}

// ---- SSE2 path ----------------------------------------------------------------------

// The four 16-bit terms of one chroma pair, in this order: tR, tB, tG and the largest
// luma without the green carry (ceil(threshold / 26) - 1; 255 when there is none).
struct PairTerms {
    int16_t t[4];
};

inline PairTerms pair_terms(int u, int v)
{
    const ChromaTerm& tv = kVTerms[v];
    const ChromaTerm& tu = kUTerms[u];
    int32_t rem = tv.g_rem + tu.g_rem;
    int32_t carry = rem >= kGDivisor;
    rem -= carry * kGDivisor;
    int32_t threshold = kGDivisor - rem;
    if (threshold > kGThresholdCap) threshold = kGThresholdCap;
    // 26 Y >= threshold exactly when Y > ceil(threshold / 26) - 1.
    return PairTerms{{tv.t, tu.t, int16_t(tv.g_quot + tu.g_quot + carry), int16_t((threshold + 25) / 26 - 1)}};
}

// Every pair's terms, indexed by V << 8 | U, built on first use (512 KiB): one load
// per chroma sample instead of combining the two tables, which halves the time of a
// frame.
struct ChromaTable {
    PairTerms terms[65536];
    ChromaTable()
    {
        for (int v = 0; v < 256; ++v)
            for (int u = 0; u < 256; ++u) terms[v << 8 | u] = pair_terms(u, v);
    }
};

const ChromaTable& chroma_table()
{
    static const ChromaTable table;
    return table;
}

// One pixel through the chroma terms: the same value as px_yuv_pixel.
inline uint32_t table_pixel(const ChromaTable& table, int y, int u, int v)
{
    const int16_t* t = table.terms[v << 8 | u].t;
    auto channel = [y](int32_t n) {
        n += 85 * y;
        return n <= 0 ? 0u : n >= 256 * 73 ? 255u : uint32_t(n / 73);
    };
    return channel(t[0]) << 16 | channel(t[2] + (y > t[3])) << 8 | channel(t[1]);
}

// Chroma samples per block: the terms of up to this many samples are gathered for a
// row pair before its pixels are converted.
constexpr int kChromaBlock = 256;

inline __m128i div73(__m128i n)
{
    return _mm_srli_epi16(_mm_mulhi_epu16(_mm_max_epi16(n, _mm_setzero_si128()), _mm_set1_epi16(int16_t(57457))), 6);
}

// The chroma terms of eight samples, one vector each, every sample spread over the two
// pixels that use it (lo: pixels 0-7, hi: pixels 8-15).
struct ChromaTerms16 {
    __m128i r_lo, r_hi, b_lo, b_hi, g_lo, g_hi, t_lo, t_hi;
};

__attribute__((always_inline)) inline ChromaTerms16 load_terms(const PairTerms* block)
{
    auto* p = reinterpret_cast<const __m128i*>(block);
    __m128i a0 = _mm_load_si128(p), a1 = _mm_load_si128(p + 1), a2 = _mm_load_si128(p + 2), a3 = _mm_load_si128(p + 3);
    // Transpose {r, b, g, t} x 8 into one vector per term.
    __m128i s0 = _mm_unpacklo_epi16(a0, a1), s1 = _mm_unpackhi_epi16(a0, a1);
    __m128i s2 = _mm_unpacklo_epi16(a2, a3), s3 = _mm_unpackhi_epi16(a2, a3);
    __m128i u0 = _mm_unpacklo_epi16(s0, s1), u1 = _mm_unpackhi_epi16(s0, s1);
    __m128i u2 = _mm_unpacklo_epi16(s2, s3), u3 = _mm_unpackhi_epi16(s2, s3);
    __m128i r = _mm_unpacklo_epi64(u0, u2), b = _mm_unpackhi_epi64(u0, u2);
    __m128i g = _mm_unpacklo_epi64(u1, u3), t = _mm_unpackhi_epi64(u1, u3);
    return ChromaTerms16{_mm_unpacklo_epi16(r, r), _mm_unpackhi_epi16(r, r), _mm_unpacklo_epi16(b, b),
                         _mm_unpackhi_epi16(b, b), _mm_unpacklo_epi16(g, g), _mm_unpackhi_epi16(g, g),
                         _mm_unpacklo_epi16(t, t), _mm_unpackhi_epi16(t, t)};
}

// Eight pixels: luma y (8 x 16 bit) with the chroma terms spread to pixels; `limit`
// is the largest luma without the green carry.
__attribute__((always_inline)) inline void channels8(__m128i y, __m128i tr, __m128i tb, __m128i tg, __m128i limit,
                                                     __m128i& r, __m128i& g, __m128i& b)
{
    __m128i y85 = _mm_mullo_epi16(y, _mm_set1_epi16(85));
    __m128i carry = _mm_cmpgt_epi16(y, limit);  // -1 where 26 Y >= threshold
    r = div73(_mm_adds_epi16(y85, tr));
    b = div73(_mm_adds_epi16(y85, tb));
    g = div73(_mm_sub_epi16(_mm_adds_epi16(y85, tg), carry));
}

inline void store4(uint32_t* out, __m128i b0, __m128i b1, __m128i b2, __m128i b3)
{
    __m128i lo01 = _mm_unpacklo_epi8(b0, b1), hi01 = _mm_unpackhi_epi8(b0, b1);
    __m128i lo23 = _mm_unpacklo_epi8(b2, b3), hi23 = _mm_unpackhi_epi8(b2, b3);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi16(lo01, lo23));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4), _mm_unpackhi_epi16(lo01, lo23));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), _mm_unpacklo_epi16(hi01, hi23));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 12), _mm_unpackhi_epi16(hi01, hi23));
}

// Sixteen pixels of one luma row.
__attribute__((always_inline)) inline void convert16(const uint8_t* luma, const ChromaTerms16& c, uint32_t* out,
                                                     int32_t format)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i ybytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(luma));
    __m128i r0, g0, b0, r1, g1, b1;
    channels8(_mm_unpacklo_epi8(ybytes, zero), c.r_lo, c.b_lo, c.g_lo, c.t_lo, r0, g0, b0);
    channels8(_mm_unpackhi_epi8(ybytes, zero), c.r_hi, c.b_hi, c.g_hi, c.t_hi, r1, g1, b1);
    __m128i r = _mm_packus_epi16(r0, r1), g = _mm_packus_epi16(g0, g1), b = _mm_packus_epi16(b0, b1);
    switch (format) {
    case 10: store4(out, b, g, r, zero); break;  // bytes B, G, R, 0
    case 11: store4(out, zero, r, g, b); break;  // bytes 0, R, G, B
    case 12: store4(out, zero, b, g, r); break;  // bytes 0, B, G, R
    default: store4(out, r, g, b, zero); break;  // 13: bytes R, G, B, 0
    }
}

// Converts `count` pixels (a multiple of 16) of one or two luma rows (luma1 null for
// one) that share the chroma block, whose sample 0 belongs to pixel 0.
void convert_rows_sse2(const uint8_t* luma0, const uint8_t* luma1, const PairTerms* block, uint32_t* out0,
                       uint32_t* out1, int count, int32_t format)
{
    for (int x = 0; x < count; x += 16) {
        ChromaTerms16 c = load_terms(block + (x >> 1));
        convert16(luma0 + x, c, out0 + x, format);
        if (luma1) convert16(luma1 + x, c, out1 + x, format);
    }
}

}  // namespace

uint32_t px_yuv_pixel(int y, int u, int v)
{
    int32_t r = (1904000 * y + 2609823 * v - 363703744) / 1635200;
    int32_t g = (3827562 * y - 2672387 * v - 1287801 * u + 447306710) / 3287200;
    int32_t b = (952000 * y + 1649289 * u - 225932192) / 817600;
    return uint32_t(clamp_channel(r)) << 16 | uint32_t(clamp_channel(g)) << 8 | uint32_t(clamp_channel(b));
}

void px_yuv_to_rgb_ref(const YuvPlanes& planes, void* dest, int32_t width, int32_t height, int32_t dest_stride,
                       int32_t format, int32_t bytes_per_pixel)
{
    if (!is_32bit_dest(format, bytes_per_pixel) || width <= 0 || height <= 0) return;
    auto* out = static_cast<uint32_t*>(dest);
    const uint8_t* ly = planes.y;
    const uint8_t* lu = planes.u;
    const uint8_t* lv = planes.v;
    for (int32_t i = 0; i < height; ++i) {
        for (int32_t j = 0; j < width; ++j)
            store_pixel(reinterpret_cast<uint8_t*>(out + j), px_yuv_pixel(ly[j], lu[j >> 1], lv[j >> 1]), format);
        ly += planes.y_stride;
        if (i & 1) lu += planes.u_stride, lv += planes.v_stride;
        out += dest_stride;
    }
}

void px_yuv_to_rgb(const YuvPlanes& planes, void* dest, int32_t width, int32_t height, int32_t dest_stride,
                   int32_t format, int32_t bytes_per_pixel)
{
    if (!is_32bit_dest(format, bytes_per_pixel) || width <= 0 || height <= 0) return;
    auto* out = static_cast<uint32_t*>(dest);
    const ChromaTable& table = chroma_table();
    alignas(16) PairTerms block[kChromaBlock];
    for (int32_t i = 0; i < height; i += 2) {
        const uint8_t* lu = planes.u + int64_t(i >> 1) * planes.u_stride;
        const uint8_t* lv = planes.v + int64_t(i >> 1) * planes.v_stride;
        const bool pair = height - i >= 2;
        for (int32_t x0 = 0; x0 < width; x0 += 2 * kChromaBlock) {
            const int count = width - x0 < 2 * kChromaBlock ? width - x0 : 2 * kChromaBlock;
            const int simd = count & ~15;
            const uint8_t* bu = lu + (x0 >> 1);
            const uint8_t* bv = lv + (x0 >> 1);
            for (int k = 0; k < simd >> 1; ++k) block[k] = table.terms[bv[k] << 8 | bu[k]];
            const uint8_t* ly0 = planes.y + int64_t(i) * planes.y_stride + x0;
            const uint8_t* ly1 = pair ? ly0 + planes.y_stride : nullptr;
            uint32_t* row0 = out + int64_t(i) * dest_stride + x0;
            uint32_t* row1 = pair ? row0 + dest_stride : nullptr;
            convert_rows_sse2(ly0, ly1, block, row0, row1, simd, format);
            for (int k = 0; k < (pair ? 2 : 1); ++k) {
                const uint8_t* ly = k ? ly1 : ly0;
                uint32_t* row = k ? row1 : row0;
                for (int j = simd; j < count; ++j)
                    store_pixel(reinterpret_cast<uint8_t*>(row + j), px_yuv_pixel(ly[j], bu[j >> 1], bv[j >> 1]),
                                format);
            }
        }
    }
}

namespace {

// One destination row of the scaled conversion; Word32 packs the 32-bit formats
// inline, the others go through the general store.
template <bool Word32>
void scaled_row(const ChromaTable& table, const uint8_t* ly, const uint8_t* lu, const uint8_t* lv, uint8_t* p,
                int32_t sx, int32_t source_width, int32_t dest_width, int32_t format)
{
    auto one = [&](int32_t k) __attribute__((always_inline))
    {
        int32_t col = int32_t((int64_t(k) * sx) >> 16);
        if (col >= source_width) col = source_width - 1;
        const uint32_t c = table_pixel(table, ly[col], lu[col >> 1], lv[col >> 1]);
        if constexpr (Word32) {
            const uint32_t w = px_from_argb(format, c);
            std::memcpy(p, &w, 4);
            p += 4;
        } else {
            p += store_pixel(p, c, format);
        }
    };
    int32_t k = 0;
    for (; k + 8 <= dest_width; k += 8) {
        one(k), one(k + 1), one(k + 2), one(k + 3), one(k + 4), one(k + 5), one(k + 6), one(k + 7);
    }
    for (; k < dest_width; ++k) one(k);
}

}  // namespace

void px_yuv_to_rgb_scaled(const YuvPlanes& planes, void* dest, int32_t source_width, int32_t source_height,
                          int32_t dest_width, int32_t dest_height, int32_t dest_stride, int32_t format)
{
    const int32_t size = format <= PIXFMT_ABGR32 ? gfx_format_bytes(format) : 0;
    if (size == 0 || source_width <= 0 || source_height <= 0 || dest_width <= 0 || dest_height <= 0) return;
    const int32_t sx = int32_t(float(source_width) / float(dest_width) * 65536.0f);
    const float step = float(source_height) / float(dest_height);
    auto* out = static_cast<uint8_t*>(dest);
    const ChromaTable& table = chroma_table();
    float acc = 0.0f;
    for (int32_t i = 0; i < dest_height; ++i) {
        // The float accumulator may drift past the last row on tall scales; the row
        // is held inside the frame so the planes are never read past their end.
        int32_t sy = int32_t(acc);
        if (sy >= source_height) sy = source_height - 1;
        const uint8_t* ly = planes.y + int64_t(sy) * planes.y_stride;
        const uint8_t* lu = planes.u + int64_t(sy >> 1) * planes.u_stride;
        const uint8_t* lv = planes.v + int64_t(sy >> 1) * planes.v_stride;
        uint8_t* p = out + int64_t(i) * dest_stride * size;
        if (size == 4) {
            scaled_row<true>(table, ly, lu, lv, p, sx, source_width, dest_width, format);
        } else {
            scaled_row<false>(table, ly, lu, lv, p, sx, source_width, dest_width, format);
        }
        acc += step;
    }
}

// ---- Palette ----------------------------------------------------------------------

void px_palette_to_rgb(const PaletteToRgbParams& p)
{
    if (p.width <= 0 || p.height <= 0) return;
    uint32_t colours[256];
    for (int i = 0; i < 256; ++i) colours[i] = px_from_argb(p.format, p.palette[i]);
    for (int32_t i = 0; i < p.height; ++i) {
        const uint8_t* src = p.source + int64_t(i) * p.source_stride;
        uint32_t* dst = p.dest + int64_t(i) * p.dest_stride;
        if (p.source_mask) {
            const uint8_t* m = p.source_mask + int64_t(i) * p.mask_stride;
            for (int32_t j = 0; j < p.width; ++j) {
                if (mask_bit(m, p.source_mask_bit + j) && src[j] != p.pen) dst[j] = colours[src[j]];
            }
        } else if (p.dest_mask || p.dest_alpha) {
            uint8_t* m = p.dest_mask ? p.dest_mask + int64_t(i) * p.mask_stride : nullptr;
            uint8_t* a = m ? nullptr : p.dest_alpha + int64_t(i) * p.alpha_stride;
            for (int32_t j = 0; j < p.width; ++j) {
                bool opaque = src[j] != p.pen;
                if (opaque || p.copy_all) dst[j] = colours[src[j]];
                if (!opaque) continue;
                int32_t bit = p.dest_bit + j;
                if (m) {
                    mask_set(m, bit);
                } else {
                    a[bit] = p.alpha_value;
                }
            }
        } else {
            for (int32_t j = 0; j < p.width; ++j)
                if (src[j] != p.pen) dst[j] = colours[src[j]];
        }
    }
}
