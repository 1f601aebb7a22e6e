// The plain scalar reference of the kernels that have SIMD code: each formula written out
// pixel by pixel, converting through ARGB exactly as the kernel's contract says. The SIMD
// variants must give the same bytes.
#include "graphics/px_kernels_ref.h"

namespace px_ref {

void fill_rect32(uint32_t* pixels, int stride, int x, int y, int width, int height, uint32_t value)
{
    if (width <= 0 || height <= 0) return;
    // stride counts pixels, not bytes. The cast widens y before the multiplication, so a large y *
    // stride can't overflow a 32-bit int.
    uint32_t* row = pixels + (int64_t)y * stride + x;
    for (int j = 0; j < height; ++j, row += stride) {
        for (int i = 0; i < width; ++i) row[i] = value;
    }
}

// Copies whole words without going through ARGB, so a drawn pixel keeps all 32 source bits.
void blit_masked32(const PxBlitParams& p)
{
    if (p.width <= 0 || p.height <= 0) return;
    const uint32_t* s = p.src + (int64_t)p.src_y * p.src_stride + p.src_x;
    uint32_t* d = p.dst + (int64_t)p.dst_y * p.dst_stride + p.dst_x;
    // Only the row is applied here, because a mask pixel is one bit and src_x may fall inside a
    // byte. With src_x = 5 and i = 4, px_mask_bit tests pixel 9: byte 1, bit 0x40.
    const uint8_t* m = p.mask + (int64_t)p.src_y * p.mask_stride;
    for (int j = 0; j < p.height; ++j, s += p.src_stride, d += p.dst_stride, m += p.mask_stride) {
        for (int i = 0; i < p.width; ++i) {
            if (px_mask_bit(m, p.src_x + i)) d[i] = s[i];
        }
    }
}

void blit_alpha32(const PxPlaneBlitParams& p)
{
    if (p.width <= 0 || p.height <= 0) return;
    const uint32_t* s = p.src + (int64_t)p.src_y * p.src_stride + p.src_x;
    uint32_t* d = p.dst + (int64_t)p.dst_y * p.dst_stride + p.dst_x;
    // The plane is addressed with source coordinates, one byte per pixel, but has its own stride.
    const uint8_t* a = p.plane + (int64_t)p.src_y * p.plane_stride + p.src_x;
    for (int j = 0; j < p.height; ++j, s += p.src_stride, d += p.dst_stride, a += p.plane_stride) {
        for (int i = 0; i < p.width; ++i) {
            if (a[i] == 0) continue;
            // 255 needs its own case because blending weighs by a / 256: a channel of 255 over 0
            // would come out as 255 * 255 >> 8 = 254. The copy also keeps the byte no channel
            // uses, which a blend clears.
            d[i] = a[i] == 255 ? s[i] : px_alpha_pixel(p.format, d[i], s[i], a[i]);
        }
    }
}

void blit_alpha_over32(const PxPlaneBlitParams& p)
{
    if (p.width <= 0 || p.height <= 0) return;
    const uint32_t* s = p.src ? p.src + (int64_t)p.src_y * p.src_stride + p.src_x : nullptr;
    uint32_t* d = p.dst + (int64_t)p.dst_y * p.dst_stride + p.dst_x;
    const uint8_t* f = p.plane + (int64_t)p.src_y * p.plane_stride + p.src_x;
    // Destination alpha follows dst_x and dst_y, unlike the plane, which follows the source
    // origin.
    uint8_t* al = p.dst_alpha + (int64_t)p.dst_y * p.dst_alpha_stride + p.dst_x;
    for (int j = 0; j < p.height; ++j, d += p.dst_stride, f += p.plane_stride, al += p.dst_alpha_stride) {
        for (int i = 0; i < p.width; ++i) {
            if (f[i] == 0) continue;
            // Without a source, p.color is a word in the pixel format, not ARGB: it is stored as
            // it stands or converted together with d.
            uint32_t v = s ? s[i] : p.color;
            if (f[i] == 255) {
                d[i] = v;
                al[i] = 255;
            } else {
                // al[i] is both input and output: the old alpha weighs d, then the new one
                // replaces it.
                d[i] = px_alpha_over_pixel(p.format, d[i], v, f[i], &al[i]);
            }
        }
        if (s) s += p.src_stride;
    }
}

void tint(const PxTintParams& p)
{
    if (p.width <= 0 || p.height <= 0) return;
    uint32_t* row = p.pixels + (int64_t)p.y * p.stride + p.x;
    for (int j = 0; j < p.height; ++j, row += p.stride) {
        for (int i = 0; i < p.width; ++i) {
            // p.color is already ARGB, so only the pixel is converted. Level 255 gets no shortcut
            // and still blends.
            row[i] = px_from_argb(p.format, px_blend_argb(px_to_argb(p.format, row[i]), p.color, p.level));
        }
    }
}

// The source is palette indexes, 32-bit pixels or, when src is null, one constant colour. Each
// pixel's colour is brought to ARGB first, then its weight h decides between store, alpha over and
// blend.
void mix(const PxMixParams& p)
{
    if (p.width <= 0 || p.height <= 0) return;
    const uint8_t* s8 = nullptr;
    const uint32_t* s32 = nullptr;
    if (p.src && p.src_bytes == 1) s8 = (const uint8_t*)p.src + (int64_t)p.src_y * p.src_stride + p.src_x;
    if (p.src && p.src_bytes != 1) s32 = (const uint32_t*)p.src + (int64_t)p.src_y * p.src_stride + p.src_x;
    uint32_t* d = p.dst + (int64_t)p.dst_y * p.dst_stride + p.dst_x;
    const uint8_t* sa = p.src_alpha ? p.src_alpha + (int64_t)p.src_y * p.src_alpha_stride + p.src_x : nullptr;
    const uint8_t* m = p.mask ? p.mask + (int64_t)p.src_y * p.mask_stride : nullptr;
    uint8_t* da = p.dst_alpha ? p.dst_alpha + (int64_t)p.dst_y * p.dst_alpha_stride + p.dst_x : nullptr;
    for (int j = 0; j < p.height; ++j) {
        for (int i = 0; i < p.width; ++i) {
            uint32_t color;
            if (s8) {
                // For indexed sources the key is the transparent index; a key outside 0..255
                // matches no pixel.
                if (s8[i] == p.key) continue;
                color = p.palette[s8[i]];
            } else {
                // With no source, the same key field holds the ARGB fill colour.
                color = s32 ? px_to_argb(p.format, s32[i]) : p.key;
            }
            int h = p.level;
            // A source alpha plane takes precedence: the mask is not consulted when both are
            // given.
            if (sa) {
                if (sa[i] == 0) continue;
                // Level 128 with alpha 128 gives 16384 / 255 = 64. Small products truncate to 0,
                // which is why h is tested again below.
                h = p.level * sa[i] / 255;
            } else if (m && !px_mask_bit(m, p.src_x + i)) {
                continue;
            }
            if (h == 255) {
                d[i] = px_from_argb(p.format, color);
                if (da) da[i] = 255;
            } else if (da) {
                // A zero weight draws nothing; alpha over with F = 0 would brighten a
                // nearly transparent destination and divide by zero on a clear one.
                if (h == 0) continue;
                d[i] = px_from_argb(p.format, px_alpha_over(px_to_argb(p.format, d[i]), color, h, &da[i]));
            } else {
                d[i] = px_from_argb(p.format, px_blend_argb(px_to_argb(p.format, d[i]), color, h));
            }
        }
        if (s8) s8 += p.src_stride;
        if (s32) s32 += p.src_stride;
        if (sa) sa += p.src_alpha_stride;
        if (m) m += p.mask_stride;
        if (da) da += p.dst_alpha_stride;
        d += p.dst_stride;
    }
}

}  // namespace px_ref
