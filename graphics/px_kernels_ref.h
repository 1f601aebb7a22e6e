// The variants of the pixel kernels that have SIMD code: the plain scalar reference (the
// formulas written out pixel by pixel), the SSE2 code (x86-64 baseline) and the AVX2 code
// (only called when px_cpu_has_avx2()). The public px_* functions of px_kernels.h pick one;
// the tests call each variant directly and compare their bytes with the reference.
//
// Every variant has the contract of its px_* function; the SIMD ones handle the pixels
// left over at a row's end with the reference's per-pixel functions below, so a row of any
// width and any origin reads and writes exactly the reference's bytes.
#pragma once

#include <stdint.h>

#include "graphics/px_kernels.h"

// ---- Per-pixel steps shared by the reference and the SIMD tails ----------------------

// Mode 0 of the plane blit for one pixel with plane byte a (1..254).
inline uint32_t px_alpha_pixel(int format, uint32_t d, uint32_t s, int a)
{
    return px_from_argb(format, px_blend_argb(px_to_argb(format, d), px_to_argb(format, s), a));
}

// Mode 2 for one pixel with plane byte f (1..254); updates *alpha.
inline uint32_t px_alpha_over_pixel(int format, uint32_t d, uint32_t s, int f, uint8_t* alpha)
{
    return px_from_argb(format, px_alpha_over(px_to_argb(format, d), px_to_argb(format, s), f, alpha));
}

// The mask bit of pixel x of a mask row.
inline int px_mask_bit(const uint8_t* row, int x) { return row[x >> 3] & (0x80 >> (x & 7)); }

// The mask bits of pixels x to x + 7 of a mask row, pixel x in bit 7. All eight pixels
// must lie inside the row, so with an unaligned x the second byte is the row's too.
inline unsigned px_mask_bits8(const uint8_t* row, int x)
{
    const uint8_t* b = row + (x >> 3);
    int shift = x & 7;
    return shift ? (unsigned)((b[0] << 8 | b[1]) << shift >> 8) & 0xFF : b[0];
}

// The byte of a pixel word that no colour channel uses (bit shift 24 or 0): blended and
// composited words get 0 there.
inline uint32_t px_channel_mask(int format)
{
    return format == PIXFMT_BGRA32 || format == PIXFMT_RGBA32 ? 0xFFFFFF00u : 0x00FFFFFFu;
}

// What a pixel of a 4-byte source becomes when px_mix stores it whole (level 255): the word
// converted to ARGB and back, which keeps all 32 bits in format 10 and in unknown formats.
inline uint32_t px_store_mask(int format)
{
    return format >= PIXFMT_BGRA32 && format <= PIXFMT_ABGR32 ? px_channel_mask(format) : 0xFFFFFFFFu;
}

// px_mix's SIMD variants speed up 4-byte sources drawn without alpha planes (with or
// without a mask) and hand every other case to the reference.
inline bool px_mix_is_plain(const PxMixParams& p) { return p.src && p.src_bytes == 4 && !p.src_alpha && !p.dst_alpha; }

// One pixel of px_mix's plain case (see px_mix_is_plain) at level h.
inline uint32_t px_mix_word(int format, uint32_t d, uint32_t s, int h)
{
    uint32_t c = px_to_argb(format, s);
    return px_from_argb(format, h == 255 ? c : px_blend_argb(px_to_argb(format, d), c, h));
}

// ---- Variants ------------------------------------------------------------------------

int px_cpu_has_avx2();

#define PX_KERNEL_VARIANTS                                                                               \
    void fill_rect32(uint32_t* pixels, int stride, int x, int y, int width, int height, uint32_t value); \
    void blit_masked32(const PxBlitParams& p);                                                           \
    void blit_alpha32(const PxPlaneBlitParams& p);                                                       \
    void blit_alpha_over32(const PxPlaneBlitParams& p);                                                  \
    void tint(const PxTintParams& p);                                                                    \
    void mix(const PxMixParams& p);

namespace px_ref {
PX_KERNEL_VARIANTS
}  // namespace px_ref

namespace px_sse2 {
PX_KERNEL_VARIANTS
}  // namespace px_sse2

namespace px_avx2 {
PX_KERNEL_VARIANTS
}  // namespace px_avx2

#undef PX_KERNEL_VARIANTS
