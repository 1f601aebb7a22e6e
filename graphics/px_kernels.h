// Pixel kernels for 32-bit images: the innermost loops of every blit, fill and image
// operation on 32-bit pixel buffers.
//
// Contract, shared by every kernel here:
// - Kernels work on raw memory that the caller has already locked and clipped. They never
//   allocate, lock, clip or fail; every rectangle must lie inside each buffer it touches.
// - A 32-bit buffer is a base pointer and a row stride counted in pixels: pixel (x, y) is
//   word y * stride + x. An 8-bit plane (alpha, palette indices, coverage) is a base pointer
//   and a stride in bytes. A 1-bit mask is a base pointer and a stride in bytes; pixel x of a
//   row is bit 0x80 >> (x & 7) of byte x >> 3, a set bit meaning visible.
// - Rectangle kernels take an origin in each buffer, one width and one height, walk rows top
//   to bottom and pixels left to right, and advance each buffer by its own stride per row.
//   A mask or plane "addressed with the source origin" uses the source's x and y.
// - A width or height of 0 or less does nothing.
// - Pixel formats are the 32-bit codes 10 to 13 (PIXFMT_ARGB32 to PIXFMT_ABGR32 of
//   pixel_format.h): the three colour bytes sit in different places of the word, 10 as
//   0xAARRGGBB, 11 as 0xBBGGRR00, 12 as 0xRRGGBB00, 13 as 0x00BBGGRR. Alpha normally lives in a separate 8-bit plane,
//   so kernels that compute colours write 0 into the free byte, also in format 10; where a kernel keeps the free byte
//   its comment says so. Other format codes leave words unchanged wherever a kernel converts.
// - Colours called ARGB are 0xAARRGGBB values.
// - Threads: the kernels keep no state; any thread may call them on buffers it owns.
//
// The hot kernels (px_fill_rect32, px_blit_masked32, px_blit_alpha32, px_blit_alpha_over32,
// px_tint, and px_mix for 4-byte sources without alpha planes) run SSE2 code, or AVX2 code
// when the processor has it; each gives the same bytes as the plain scalar code in
// px_kernels_ref.h. px_blit32 copies rows with memcpy.
#pragma once

#include <stdint.h>

#include "graphics/pixel_format.h"

// ---- Formats and colour conversion ---------------------------------------------------

// ARGB colour -> pixel word of `format`. Format 10 keeps all 32 bits; 11 to 13 write the
// free byte as 0 (alpha lost); other codes return the colour unchanged.
inline uint32_t px_from_argb(int format, uint32_t c)
{
    switch (format) {
    case PIXFMT_BGRA32: return (c & 0xFF) << 24 | (c & 0xFF00) << 8 | (c & 0xFF0000) >> 8;
    case PIXFMT_RGBA32: return c << 8;
    case PIXFMT_ABGR32: return (c & 0xFF) << 16 | (c & 0xFF00) | (c >> 16 & 0xFF);
    default: return c;
    }
}

// Pixel word of `format` -> ARGB colour. Format 10 keeps all 32 bits; 11 to 13 give a zero
// top byte; other codes return the word unchanged.
inline uint32_t px_to_argb(int format, uint32_t p)
{
    switch (format) {
    case PIXFMT_BGRA32: return (p >> 8 & 0xFF) << 16 | (p >> 16 & 0xFF) << 8 | p >> 24;
    case PIXFMT_RGBA32: return p >> 8;
    case PIXFMT_ABGR32: return (p & 0xFF) << 16 | (p & 0xFF00) | (p >> 16 & 0xFF);
    default: return p;
    }
}

// The channel blend of one channel: d + ((s - d) * level >> 8) with an arithmetic shift, so
// negative differences round towards minus infinity. Level 255 gives 255/256 of the way, not
// the source: kernels treat 255 as a copy.
inline int px_blend_channel(int d, int s, int level) { return d + ((s - d) * level >> 8); }

// The channel blend of R, G and B of two ARGB colours; the result is 0x00RRGGBB.
inline uint32_t px_blend_argb(uint32_t d, uint32_t s, int level)
{
    uint32_t r = px_blend_channel(d >> 16 & 0xFF, s >> 16 & 0xFF, level);
    uint32_t g = px_blend_channel(d >> 8 & 0xFF, s >> 8 & 0xFF, level);
    uint32_t b = px_blend_channel(d & 0xFF, s & 0xFF, level);
    return r << 16 | g << 8 | b;
}

// Alpha over: source colour `s` with weight `f` (1..254) onto destination colour `d` whose
// alpha is `*alpha`. Returns the 0x00RRGGBB result and sets *alpha to the new alpha (at
// least 1, so the channel division never sees 0):
//   T = (255 - f) * A, N = min(255, (T + 255 f + 127) / 255), W = (T + 127) / 255,
//   channel = min(255, (f s + W d + 127) / N).
uint32_t px_alpha_over(uint32_t d, uint32_t s, int f, uint8_t* alpha);

// ---- Conversions and whole-pixel operations ------------------------------------------

// Copies a rectangle of ARGB words into a buffer of format 10 to 13 through px_from_argb
// (format 10 copies the word with its top byte). Other format codes write nothing.
void px_argb_to_format_rows(const uint32_t* src, int src_stride, int src_x, int src_y, uint32_t* dst, int dst_stride,
                            int dst_x, int dst_y, int width, int height, int format);

// Reads the rectangle {x, y, width, height} of a 32-bit buffer of `format` into a packed
// ARGB array (rows back to back). Format 10 copies; 11 reverses the four bytes (its free
// low byte lands in the top byte); 12 shifts right by 8; 13 swaps bytes 0 and 2 with a zero
// top byte; other codes copy.
void px_read_rows_argb(const uint32_t* src, int src_stride, int format, int x, int y, int width, int height,
                       uint32_t* dst);

// Copies the top byte of every pixel of a width x height rectangle into an 8-bit plane.
void px_extract_alpha(const uint32_t* src, int width, int height, int src_stride, uint8_t* dst, int dst_stride);

// Grey: Y = (int)(0.587 G + 0.299 R + 0.114 B) in doubles, summed in that order. With
// `threshold` non-zero Y becomes 255 when above 128, else 0. The pixel becomes Y in R, G and
// B with a zero top byte, in `format`.
void px_gray(uint32_t* pixels, int width, int height, int format, int stride, int threshold);

// Replaces every word by its complement, all 32 bits, whatever the format.
void px_invert(uint32_t* pixels, int width, int height, int stride);

// One replacement of px_replace_colors; a list ends at a `from` of 0xFFFFFFFF (-1).
struct PxColorPair {
    uint32_t from;
    uint32_t to;
};
inline constexpr uint32_t PX_PAIRS_END = 0xFFFFFFFFu;

// For every pixel the whole pair list is walked in order; wherever (pixel & key_mask)
// equals `from`, the pixel becomes `to` and the walk goes on with the new value, so
// {A->B, B->C} turns A into C. Pairs are in the pixel format already.
void px_replace_colors(int width, int height, const PxColorPair* pairs, uint32_t* pixels, int stride,
                       uint32_t key_mask);
// The 8-bit form: compares each byte with the low byte of `from` and writes the low byte of
// `to`; the list still ends at a 32-bit 0xFFFFFFFF.
void px_replace_colors8(int width, int height, const PxColorPair* pairs, uint8_t* bytes, int stride);

// Stores `value` into every word of the rectangle.
void px_fill_rect32(uint32_t* pixels, int stride, int x, int y, int width, int height, uint32_t value);

// Tinted fill: every pixel of the rectangle is blended towards `color` (ARGB) channel by
// channel with `level` (0..255); the 0x00RRGGBB result is stored in `format`. Level 0 keeps
// the colour bytes but clears the free byte of format 10. A level of 255 is the caller's
// px_fill_rect32 of the converted colour.
struct PxTintParams {
    uint32_t* pixels;
    int x, y, width, height;
    uint32_t color;
    int level;
    int stride;
    int format;
};
void px_tint(const PxTintParams& p);

// ---- Copies --------------------------------------------------------------------------

// A rectangle copy between two 32-bit buffers. `mask` (1 bit per pixel, addressed with the
// source origin) is read only by px_blit_masked32.
struct PxBlitParams {
    const uint32_t* src;
    uint32_t* dst;
    int src_x, src_y, dst_x, dst_y;
    int width, height;
    int src_stride, dst_stride;
    const uint8_t* mask;
    int mask_stride;
};

// Copies the words unchanged. Source and destination may overlap (scrolling inside one
// buffer): the result is as if the whole source rectangle were read first.
void px_blit32(const PxBlitParams& p);
// Copies a source word only where the mask bit of the source position is set. Source and
// destination must not overlap.
void px_blit_masked32(const PxBlitParams& p);

// ---- Blits through an 8-bit plane ----------------------------------------------------

// One parameter set for the three plane blits (modes 0, 1 and 2 of the blit dispatcher).
// The plane is addressed with the source origin, the destination alpha plane with the
// destination origin. `src` is required in mode 0; in modes 1 and 2 a null `src` draws the
// constant `color` (already in the destination format). Source and destination must not
// overlap.
struct PxPlaneBlitParams {
    const uint32_t* src;
    int src_x, src_y, src_stride;
    uint32_t* dst;
    int dst_x, dst_y, dst_stride;
    const uint8_t* plane;
    int plane_stride;
    int width, height;
    int format;
    uint32_t color;
    uint8_t* dst_alpha;  // mode 2 only, required there
    int dst_alpha_stride;
};

// Mode 0, plane byte a: 0 keeps the destination, 255 stores the source word unchanged,
// otherwise the channel blend of destination towards source with level a (free byte 0).
void px_blit_alpha32(const PxPlaneBlitParams& p);
// Mode 1: stores the source word (or the colour) wherever the plane byte is non-zero.
void px_blit_bytemask32(const PxPlaneBlitParams& p);
// Mode 2, plane byte F: 0 keeps destination and alpha; 255 stores the value and sets the
// alpha to 255; otherwise alpha over with F as the source weight and the destination alpha
// as A (px_alpha_over).
void px_blit_alpha_over32(const PxPlaneBlitParams& p);

// ---- Drawing one image onto another with a level -------------------------------------

// `src` is null (draw the key value as a colour), 1-byte palette indices (stride in bytes)
// or 4-byte words in the destination format (stride in pixels). The mask and the source
// alpha plane are addressed with the source origin, the destination alpha plane with the
// destination origin.
struct PxMixParams {
    const void* src;
    uint32_t* dst;
    int src_x, src_y, dst_x, dst_y;
    int width, height;
    int src_stride, dst_stride;
    int format;
    int src_bytes;  // 1 or 4
    int level;      // 1..255
    const uint8_t* mask;
    int mask_stride;
    const uint8_t* src_alpha;
    int src_alpha_stride;
    uint8_t* dst_alpha;
    int dst_alpha_stride;
    const uint32_t* palette;  // 256 ARGB entries, for 1-byte sources
    uint32_t key;             // skipped index of a 1-byte source; the colour when src is null
};

// Per pixel: the source colour (palette entry, skipped when the index is the key; converted
// word; or the key colour), the weight h (level * a / 255 with a source alpha plane, a = 0
// skipping; else the level, and a clear mask bit skipping), then h = 255 stores the colour
// (destination alpha 255), a destination alpha plane gives alpha over with F = h (h = 0
// skips there), else the channel blend with level h. Skipped pixels change nothing.
void px_mix(const PxMixParams& p);

// ---- Coverage blits ------------------------------------------------------------------

// Draws a colour through a coverage plane (anti-aliased glyphs and shapes). The coverage
// plane, the 16-bit coverage array (stride in elements) and the per-pixel colour source are
// addressed with the coverage origin; the destination alpha plane with the destination
// origin. `color` is a pixel in the destination format; per-pixel colour words are too.
struct PxCoverageParams {
    const uint8_t* coverage;
    int cov_x, cov_y, cov_stride;
    uint32_t* dst;
    int dst_x, dst_y, dst_stride;
    int width, height;
    int format;
    uint32_t color;
    const uint32_t* color_src;  // optional; modes 1, 2 and 4
    int color_src_stride;
    uint8_t* dst_alpha;  // required in modes 2 and 3
    int dst_alpha_stride;
    const uint16_t* coverage16;  // mode 3
    int coverage16_stride;
    int alpha_level;  // B, 0..255, modes 2 and 3
    int mode;
};

// Modes (coverage c; c = 0 keeps the pixel in every mode):
//   1: c = 255 stores the colour, else the channel blend towards it with level c.
//   4: c in 0..64; 64 (or more) stores the colour, else as mode 1 with 4c.
//   2: destination alpha A = 0 stores the colour with alpha B c / 255; else the blend with
//      level c and alpha B (A + ((c - A) c >> 8)) / 255.
//   3: 16-bit word w, c its low byte; A = 0 stores the constant colour with alpha
//      B w / 255 cut to a byte; else as mode 2 with the constant colour.
//   other: any non-zero coverage stores the constant colour.
void px_blit_plane_masked(const PxCoverageParams& p);
