// Pixel format codes and colour conversions, pixel reads of locked bitmaps, the adapter
// colour form.
#include "graphics/pixel_format.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/error_codes.h"
#include "graphics/bitmap.h"
#include "graphics/bitmap_adapter.h"

namespace {

// Converts colours to pixel values and back with shifts on channel fields. The 16-bit formats
// share the pack helpers: a BGR format swaps the red and blue arguments, and a big-endian format
// swaps the bytes of the finished word. Decoding runs the other way round, undoing the byte swap
// before it cuts out the fields. lock_read_pixel fetches a pixel from memory and sends 16- and
// 32-bit words through gfx_pixel_to_color, while 24-bit pixels are put together byte by byte.
uint32_t swap16(uint32_t v) { return ((v & 0xFF) << 8) | ((v >> 8) & 0xFF); }

// 15- and 16-bit words from three channel fields, most significant first.
uint32_t pack555(uint32_t hi, uint32_t mid, uint32_t lo) { return (hi >> 3) << 10 | (mid >> 3) << 5 | (lo >> 3); }
// The middle channel keeps six bits, the outer two five: 0xFF, 0x80, 0x40 give 31, 32 and 8,
// packed as 0xFC08.
uint32_t pack565(uint32_t hi, uint32_t mid, uint32_t lo) { return (hi >> 3) << 11 | (mid >> 2) << 5 | (lo >> 3); }

// A colour from channels in their top bits.
uint32_t pf_rgb(uint32_t r, uint32_t g, uint32_t b) { return (r & 0xFF) << 16 | (g & 0xFF) << 8 | (b & 0xFF); }

}  // namespace

// The tests rely on the format codes being grouped by size, so a new code must not be put inside a
// range. PIXFMT_MASK1 gives 0.
int32_t gfx_format_bits(PixelFormat format)
{
    if (format >= 0 && format <= 3) return 15;
    if (format >= 4 && format <= 7) return 16;
    if (format == 8 || format == 9) return 24;
    if (format >= 10 && format <= 13) return 32;
    return format == PIXFMT_PLANE8 ? 8 : 0;
}

// The 15-bit formats also take two bytes, so the size in bytes cannot be had by dividing
// gfx_format_bits by 8.
int32_t gfx_format_bytes(PixelFormat format)
{
    if (format >= 0 && format <= 7) return 2;
    if (format == 8 || format == 9) return 3;
    if (format >= 10 && format <= 13) return 4;
    return format == PIXFMT_PLANE8 ? 1 : 0;
}

uint32_t gfx_color_to_pixel(uint32_t colour, PixelFormat format, int with_alpha)
{
    // Without with_alpha the alpha field of a 32-bit value is 0, not 255.
    const uint32_t a = with_alpha ? colour >> 24 : 0;
    const uint32_t r = (colour >> 16) & 0xFF, g = (colour >> 8) & 0xFF, b = colour & 0xFF;
    switch (format) {
    case PIXFMT_RGB15: return pack555(r, g, b);
    case PIXFMT_BGR15: return pack555(b, g, r);
    case PIXFMT_RGB15BE: return swap16(pack555(r, g, b));
    case PIXFMT_BGR15BE: return swap16(pack555(b, g, r));
    case PIXFMT_RGB16: return pack565(r, g, b);
    case PIXFMT_BGR16: return pack565(b, g, r);
    case PIXFMT_RGB16BE: return swap16(pack565(r, g, b));
    case PIXFMT_BGR16BE: return swap16(pack565(b, g, r));
    case PIXFMT_RGB24: return r << 16 | g << 8 | b;
    case PIXFMT_BGR24: return b << 16 | g << 8 | r;
    case PIXFMT_ARGB32: return a << 24 | r << 16 | g << 8 | b;
    case PIXFMT_BGRA32: return b << 24 | g << 16 | r << 8 | a;
    case PIXFMT_RGBA32: return r << 24 | g << 16 | b << 8 | a;
    case PIXFMT_ABGR32: return a << 24 | b << 16 | g << 8 | r;
    default: return 0;
    }
}

// Low bits lost in packing stay 0, so a round trip can darken a colour: 0xFF8040 becomes 0xFC08 in
// PIXFMT_RGB16 and comes back as 0xF88040.
uint32_t gfx_pixel_to_color(uint32_t pixel, PixelFormat format, int with_alpha)
{
    uint32_t w = pixel & 0xFFFF;
    // The swap must come before the fields are cut out, because the middle field lies across the
    // byte boundary.
    switch (format) {
    case PIXFMT_RGB15BE:
    case PIXFMT_BGR15BE:
    case PIXFMT_RGB16BE:
    case PIXFMT_BGR16BE: w = swap16(w); break;
    default: break;
    }
    // Fields of the 16-bit words, most significant first, each in its channel's top bits.
    const uint32_t h5 = ((w >> 10) & 0x1F) << 3, m5 = ((w >> 5) & 0x1F) << 3, l5 = (w & 0x1F) << 3;
    // The 5-6-5 layout moves the top field up one bit and widens the middle one; the low field is
    // the same in both layouts, so l5 serves both.
    const uint32_t h6 = ((w >> 11) & 0x1F) << 3, m6 = ((w >> 5) & 0x3F) << 2;
    // The 32-bit formats' alpha byte goes to the top byte only when asked for.
    auto with_a = [&](uint32_t a, uint32_t colour) { return (with_alpha ? (a & 0xFF) << 24 : 0) | colour; };
    switch (format) {
    case PIXFMT_RGB15:
    case PIXFMT_RGB15BE: return pf_rgb(h5, m5, l5);
    case PIXFMT_BGR15:
    case PIXFMT_BGR15BE: return pf_rgb(l5, m5, h5);
    case PIXFMT_RGB16:
    case PIXFMT_RGB16BE: return pf_rgb(h6, m6, l5);
    case PIXFMT_BGR16:
    case PIXFMT_BGR16BE: return pf_rgb(l5, m6, h6);
    // The 24-bit values decode as lock_read_pixel reads them.
    case PIXFMT_RGB24: return pixel & 0xFFFFFF;
    case PIXFMT_BGR24: return pf_rgb(pixel, pixel >> 8, pixel >> 16);
    case PIXFMT_ARGB32: return with_a(pixel >> 24, pixel & 0xFFFFFF);
    // pf_rgb and with_a mask their arguments to a byte, so plain shifts are enough: 0x102030FF
    // with alpha gives 0xFF302010.
    case PIXFMT_BGRA32: return with_a(pixel, pf_rgb(pixel >> 8, pixel >> 16, pixel >> 24));
    case PIXFMT_RGBA32: return with_a(pixel, pf_rgb(pixel >> 24, pixel >> 16, pixel >> 8));
    case PIXFMT_ABGR32: return with_a(pixel >> 24, pf_rgb(pixel, pixel >> 8, pixel >> 16));
    default: return 0;
    }
}

uint32_t lock_read_pixel(const BitmapLock* lock, int32_t x, int32_t y)
{
    // row_length counts pixels, not bytes, and the product is formed in 64 bits so that a large
    // bitmap cannot overflow it.
    const uint8_t* p = lock->pixels + (int64_t{y} * lock->row_length + x) * lock->bytes_per_pixel;
    switch (lock->bytes_per_pixel) {
    case 2: {
        uint16_t w;
        // memcpy reads the word without needing p to be aligned.
        std::memcpy(&w, p, 2);
        return gfx_pixel_to_color(w, lock->pixel_format, 0);
    }
    case 3:
        if (lock->pixel_format == PIXFMT_RGB24) return pf_rgb(p[0], p[1], p[2]);
        if (lock->pixel_format == PIXFMT_BGR24) return pf_rgb(p[2], p[1], p[0]);
        return 0;
    case 4: {
        uint32_t w;
        std::memcpy(&w, p, 4);
        return gfx_pixel_to_color(w, lock->pixel_format, 0);
    }
    default: return 0;
    }
}

// With force set the adapter is not asked. Only the top byte changes: 0x40112233 becomes
// 0xBF112233, and converting twice gives the first colour back.
uint32_t color_to_adapter(uint32_t colour, int force)
{
    if (!force && !(adapter_flags() & ADAPTER_INVERTED_ALPHA)) return colour;
    return (colour & 0xFFFFFF) | ((255 - (colour >> 24)) << 24);
}
