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
int store_pixel(uint8_t* out, uint32_t c, int32_t format)
{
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

// Chroma samples per block: the four terms of up to this many samples are computed
// for a row pair before its pixels.
constexpr int kChromaBlock = 256;

struct ChromaBlock {
    alignas(16) int16_t r[kChromaBlock];
    alignas(16) int16_t b[kChromaBlock];
    alignas(16) int16_t g[kChromaBlock];
    alignas(16) int16_t g_threshold[kChromaBlock];
};

void fill_chroma_block(ChromaBlock& cb, const uint8_t* u, const uint8_t* v, int count)
{
    for (int i = 0; i < count; ++i) {
        const ChromaTerm& tv = kVTerms[v[i]];
        const ChromaTerm& tu = kUTerms[u[i]];
        int32_t rem = tv.g_rem + tu.g_rem;
        int32_t carry = rem >= kGDivisor;
        rem -= carry * kGDivisor;
        int32_t threshold = kGDivisor - rem;
        cb.r[i] = tv.t;
        cb.b[i] = tu.t;
        cb.g[i] = int16_t(tv.g_quot + tu.g_quot + carry);
        cb.g_threshold[i] = int16_t(threshold < kGThresholdCap ? threshold : kGThresholdCap);
    }
}

inline __m128i div73(__m128i n)
{
    return _mm_srli_epi16(_mm_mulhi_epu16(_mm_max_epi16(n, _mm_setzero_si128()), _mm_set1_epi16(int16_t(57457))), 6);
}

// Eight pixels: luma y (8 x 16 bit) with the chroma terms already spread to pixels.
inline void channels8(__m128i y, __m128i tr, __m128i tb, __m128i tg, __m128i thr, __m128i& r, __m128i& g, __m128i& b)
{
    __m128i y85 = _mm_mullo_epi16(y, _mm_set1_epi16(85));
    __m128i y26 = _mm_mullo_epi16(y, _mm_set1_epi16(26));
    __m128i carry = _mm_cmpgt_epi16(y26, _mm_sub_epi16(thr, _mm_set1_epi16(1)));  // -1 where 26 Y >= threshold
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

// Converts `count` pixels (a multiple of 16) of one luma row against a chroma block
// whose sample 0 belongs to pixel 0.
void convert_row_sse2(const uint8_t* luma, const ChromaBlock& cb, uint32_t* out, int count, int32_t format)
{
    const __m128i zero = _mm_setzero_si128();
    for (int x = 0; x < count; x += 16) {
        int c = x >> 1;
        __m128i cr = _mm_load_si128(reinterpret_cast<const __m128i*>(cb.r + c));
        __m128i cbv = _mm_load_si128(reinterpret_cast<const __m128i*>(cb.b + c));
        __m128i cg = _mm_load_si128(reinterpret_cast<const __m128i*>(cb.g + c));
        __m128i ct = _mm_load_si128(reinterpret_cast<const __m128i*>(cb.g_threshold + c));
        __m128i ybytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(luma + x));
        __m128i r0, g0, b0, r1, g1, b1;
        channels8(_mm_unpacklo_epi8(ybytes, zero), _mm_unpacklo_epi16(cr, cr), _mm_unpacklo_epi16(cbv, cbv),
                  _mm_unpacklo_epi16(cg, cg), _mm_unpacklo_epi16(ct, ct), r0, g0, b0);
        channels8(_mm_unpackhi_epi8(ybytes, zero), _mm_unpackhi_epi16(cr, cr), _mm_unpackhi_epi16(cbv, cbv),
                  _mm_unpackhi_epi16(cg, cg), _mm_unpackhi_epi16(ct, ct), r1, g1, b1);
        __m128i r = _mm_packus_epi16(r0, r1), g = _mm_packus_epi16(g0, g1), b = _mm_packus_epi16(b0, b1);
        switch (format) {
        case 10: store4(out + x, b, g, r, zero); break;  // bytes B, G, R, 0
        case 11: store4(out + x, zero, r, g, b); break;  // bytes 0, R, G, B
        case 12: store4(out + x, zero, b, g, r); break;  // bytes 0, B, G, R
        default: store4(out + x, r, g, b, zero); break;  // 13: bytes R, G, B, 0
        }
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
    ChromaBlock cb;
    for (int32_t i = 0; i < height; i += 2) {
        const uint8_t* lu = planes.u + int64_t(i >> 1) * planes.u_stride;
        const uint8_t* lv = planes.v + int64_t(i >> 1) * planes.v_stride;
        int rows = height - i < 2 ? 1 : 2;
        for (int32_t x0 = 0; x0 < width; x0 += 2 * kChromaBlock) {
            int count = width - x0 < 2 * kChromaBlock ? width - x0 : 2 * kChromaBlock;
            int simd = count & ~15;
            fill_chroma_block(cb, lu + (x0 >> 1), lv + (x0 >> 1), (simd + 1) >> 1);
            for (int k = 0; k < rows; ++k) {
                const uint8_t* ly = planes.y + int64_t(i + k) * planes.y_stride + x0;
                uint32_t* row = out + int64_t(i + k) * dest_stride + x0;
                convert_row_sse2(ly, cb, row, simd, format);
                for (int j = simd; j < count; ++j) {
                    int c = (x0 + j) >> 1;
                    store_pixel(reinterpret_cast<uint8_t*>(row + j), px_yuv_pixel(ly[j], lu[c], lv[c]), format);
                }
            }
        }
    }
}

void px_yuv_to_rgb_scaled(const YuvPlanes& planes, void* dest, int32_t source_width, int32_t source_height,
                          int32_t dest_width, int32_t dest_height, int32_t dest_stride, int32_t format)
{
    const int32_t size = format <= PIXFMT_ABGR32 ? gfx_format_bytes(format) : 0;
    if (size == 0 || source_width <= 0 || source_height <= 0 || dest_width <= 0 || dest_height <= 0) return;
    const int32_t sx = int32_t(float(source_width) / float(dest_width) * 65536.0f);
    const float step = float(source_height) / float(dest_height);
    auto* out = static_cast<uint8_t*>(dest);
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
        auto one = [&](int32_t k) {
            int64_t pos = int64_t(k) * sx;
            int32_t col = int32_t(pos >> 16);
            if (col >= source_width) col = source_width - 1;
            p += store_pixel(p, px_yuv_pixel(ly[col], lu[col >> 1], lv[col >> 1]), format);
        };
        int32_t k = 0;
        for (; k + 8 <= dest_width; k += 8) {
            one(k), one(k + 1), one(k + 2), one(k + 3), one(k + 4), one(k + 5), one(k + 6), one(k + 7);
        }
        for (; k < dest_width; ++k) one(k);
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
