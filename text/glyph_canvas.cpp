/*
 * Turns rows of glyph bits, coverage or palette indexes into pixels of a locked bitmap. The
 * constructor takes the lock and computes the clip, the destructor releases it, and the drawing
 * methods do nothing unless locked_ is set. They cut the glyph to the clip through each_row(),
 * directly or by way of each(). Pixels then go through put(), which picks the write rule from
 * bitmap kind and pen, except where coverage() and indexed() write them directly.
 */
#include "text/glyph_canvas.h"

#include <algorithm>
#include <cstring>

#include "graphics/pixel_format.h"

GlyphCanvas::GlyphCanvas(const FontTarget* target, const FontClip* clip)
{
    bitmap_ = target ? target->bitmap : nullptr;
    if (!bitmap_) return;
    kind_ = bitmap_->kind;
    if (kind_ == BITMAP_RGB) {
        if (!bitmap_lock(bitmap_, 0, &lock_)) return;
        pixels_ = lock_.pixels;
        bpp_ = lock_.bytes_per_pixel;
        stride_ = lock_.row_length * bpp_;
        format_ = lock_.pixel_format;
        if (bpp_ < 2 || bpp_ > 4) {
            // Unlocks here because locked_ is still false, so the destructor would leave the lock
            // held.
            bitmap_unlock(&lock_);
            return;
        }
    } else {
        plane_lock_ = bitmap_lock_pixels(bitmap_, &pixels_, &stride_, 1);
        if (!plane_lock_ || !pixels_) return;
        plane_ = true;
    }
    locked_ = true;
    x0_ = 0;
    y0_ = 0;
    x1_ = bitmap_->width;
    y1_ = bitmap_->height;
    if (clip) {
        x0_ = std::max(x0_, clip->x);
        y0_ = std::max(y0_, clip->y);
        // The sum is taken in 64 bits because x + width can pass the int32 range, and a negative
        // width counts as 0. A clip at x 10 with width 20 on a bitmap 25 wide gives x1_ 25, not
        // 30.
        x1_ = static_cast<int32_t>(std::min<int64_t>(x1_, int64_t{clip->x} + std::max(clip->width, 0)));
        y1_ = static_cast<int32_t>(std::min<int64_t>(y1_, int64_t{clip->y} + std::max(clip->height, 0)));
    }
}

GlyphCanvas::~GlyphCanvas()
{
    if (!locked_) return;
    if (plane_)
        bitmap_unlock_pixels(plane_lock_);
    else
        bitmap_unlock(&lock_);
}

// value: 1 for a set bit, the coverage, or a palette index (pen -1 with a colour glyph).
void GlyphCanvas::put(int32_t x, int32_t y, uint32_t value, int32_t pen, bool is_coverage, bool combine)
{
    // No bounds are checked here: callers pass only positions that each() has cut to the clip.
    uint8_t* row = pixels_ + int64_t{y} * stride_;
    const uint32_t cover = is_coverage ? value : 255;
    if (kind_ == BITMAP_MASK) {
        const bool set = pen == -1 ? cover >= 128 || (!is_coverage && value) : (pen != 0 && cover >= 128);
        if (set) row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
        return;
    }
    if (kind_ == BITMAP_ALPHA || kind_ == BITMAP_PALETTE) {
        uint8_t& d = row[x];
        if (kind_ == BITMAP_PALETTE && pen != -1) {
            if (cover >= 128) d = static_cast<uint8_t>(pen);
            return;
        }
        // Pen 200 at coverage 128 gives level 200 * 128 / 255 = 100; combined over a byte of 100
        // it becomes 100 + 100 * 155 / 255 = 160. The combined sum cannot pass 255, so the cast
        // loses nothing.
        const uint32_t level = pen == -1 ? (is_coverage ? cover
                                            : value     ? 255
                                                        : 0)
                                         : (uint32_t(pen) & 255) * cover / 255;
        if (level == 0) return;
        d = combine ? static_cast<uint8_t>(level + d * (255 - level) / 255) : static_cast<uint8_t>(level);
        return;
    }
    // Colour bitmap: the pen is a colour, blended by the coverage.
    if (pen == -1) return;
    uint8_t* p = row + int64_t{x} * bpp_;
    uint32_t word = 0;
    std::memcpy(&word, p, static_cast<size_t>(bpp_));
    const uint32_t colour = static_cast<uint32_t>(pen) & 0xFFFFFF;
    uint32_t out = colour;
    if (cover < 255) {
        const uint32_t old = gfx_pixel_to_color(word, format_, 0) & 0xFFFFFF;
        out = 0;
        for (int shift = 0; shift < 24; shift += 8) {
            const uint32_t s = (colour >> shift) & 255, o = (old >> shift) & 255;
            // Adding 127 rounds to nearest: 200 over 0 at coverage 127 gives (25400 + 127) / 255 =
            // 100, where plain division gives 99.
            out |= ((s * cover + o * (255 - cover) + 127) / 255) << shift;
        }
    }
    // out holds only 24 colour bits, so the old alpha byte of an ARGB32 pixel is OR-ed back in.
    const uint32_t alpha = word & (format_ == PIXFMT_ARGB32 ? 0xFF000000u : 0u);
    const uint32_t pixel = gfx_color_to_pixel(out, format_, 0) | alpha;
    std::memcpy(p, &pixel, static_cast<size_t>(bpp_));
}

// Calls row(source row, first column, end column, target row start) for every glyph row
// inside the clip, with the columns already cut to it.
template <typename Row>
void GlyphCanvas::each_row(int32_t width, int32_t rows, int32_t x, int32_t y, Row&& row)
{
    // In 64 bits: positions and clip edges may lie far apart.
    const int64_t c0 = std::max<int64_t>(0, int64_t{x0_} - x), c1 = std::min<int64_t>(width, int64_t{x1_} - x);
    const int64_t r0 = std::max<int64_t>(0, int64_t{y0_} - y), r1 = std::min<int64_t>(rows, int64_t{y1_} - y);
    // A glyph 10 wide at x -3 with a clip from 0 to 5 gives c0 3 and c1 8, so columns 3 to 7 land
    // on 0 to 4.
    if (c0 >= c1) return;
    // The pointer passed on is the start of the whole target row, so callers add x themselves.
    for (int64_t r = r0; r < r1; ++r) row(r, c0, c1, pixels_ + (y + r) * int64_t{stride_});
}

// Calls pixel(source row, column, target x, target y) for every glyph pixel inside the
// clip.
template <typename Pixel>
void GlyphCanvas::each(int32_t width, int32_t rows, int32_t x, int32_t y, Pixel&& pixel)
{
    each_row(width, rows, x, y, [&](int64_t r, int64_t c0, int64_t c1, uint8_t*) {
        for (int64_t c = c0; c < c1; ++c)
            pixel(static_cast<int32_t>(r), static_cast<int32_t>(c), static_cast<int32_t>(x + c),
                  static_cast<int32_t>(y + r));
    });
}

void GlyphCanvas::mono(const uint8_t* bits, int32_t pitch, int32_t bit_offset, int32_t width, int32_t rows, int32_t x,
                       int32_t y, int32_t pen)
{
    if (!locked_ || !bits) return;
    each(width, rows, x, y, [&](int32_t r, int32_t c, int32_t tx, int32_t ty) {
        // With bit_offset 5, column 4 is bit 9: byte 1, mask 0x40.
        const int32_t b = bit_offset + c;
        if (bits[int64_t{r} * pitch + (b >> 3)] & (0x80 >> (b & 7))) put(tx, ty, 1, pen, false, false);
    });
}

void GlyphCanvas::coverage(const uint8_t* cover, int32_t pitch, int32_t width, int32_t rows, int32_t x, int32_t y,
                           int32_t pen, bool combine)
{
    if (!locked_ || !cover) return;
    // The two common cases a row at a time, with the same results as put(): coverage
    // written into an 8-bit plane, and a colour blended into 32-bit ARGB pixels.
    if (kind_ == BITMAP_ALPHA && pen == -1 && !combine) {
        each_row(width, rows, x, y, [&](int64_t r, int64_t c0, int64_t c1, uint8_t* dst) {
            const uint8_t* src = cover + r * pitch;
            // x may be negative, but c0 is then at least -x, so dst + c stays in the row.
            dst += x;
            int64_t c = c0;
            // Eight pixels at once: each byte of `keep` is 0xFF where the glyph has coverage.
            for (; c + 8 <= c1; c += 8) {
                uint64_t s = 0, d = 0;
                std::memcpy(&s, src + c, 8);
                if (!s) continue;
                std::memcpy(&d, dst + c, 8);
                constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full, kHigh = 0x8080808080808080ull;
                // Adding 0x7F to the low seven bits sets bit 7 for a non-zero value and cannot
                // carry into the next byte; OR-ing s catches 0x80, whose low bits are zero. The
                // shift leaves 1 or 0 per byte, which the multiplication spreads to 0xFF or 0x00.
                const uint64_t keep = (((((s & kLow7) + kLow7) | s) & kHigh) >> 7) * 0xFF;
                d = (s & keep) | (d & ~keep);
                std::memcpy(dst + c, &d, 8);
            }
            for (; c < c1; ++c) {
                const uint8_t v = src[c], below = dst[c];
                dst[c] = v ? v : below;
            }
        });
        return;
    }
    if (kind_ == BITMAP_RGB && bpp_ == 4 && format_ == PIXFMT_ARGB32 && pen != -1) {
        const uint32_t colour = static_cast<uint32_t>(pen) & 0xFFFFFF;
        // Red and blue blend side by side in one word, green in another: each lane's sum
        // stays below 2^16, and (v + 127) / 255 is taken lane by lane without a division.
        const uint32_t src_rb = colour & 0xFF00FFu, src_g = colour & 0xFF00u;
        auto div255_lanes = [](uint32_t v) {
            // A lane of 25400 becomes 25528, adding 25528 >> 8 = 99 makes 25627, and >> 8 gives
            // 100, as (25400 + 127) / 255 does. The largest lane, 65025, reaches 65407, so no
            // carry enters the lane above.
            v += 0x00800080u;
            return ((v + ((v >> 8) & 0x00FF00FFu)) >> 8) & 0x00FF00FFu;
        };
        each_row(width, rows, x, y, [&](int64_t r, int64_t c0, int64_t c1, uint8_t* row) {
            const uint8_t* src = cover + r * pitch;
            uint8_t* dst = row + x * int64_t{4};
            for (int64_t c = c0; c < c1; ++c) {
                const uint32_t v = src[c];
                if (!v) continue;
                uint32_t d;
                std::memcpy(&d, dst + c * 4, 4);
                if (v == 255) {
                    d = (d & 0xFF000000u) | colour;
                } else {
                    const uint32_t inv = 255 - v;
                    const uint32_t rb = div255_lanes(src_rb * v + (d & 0xFF00FFu) * inv);
                    // Green is moved down to the low lane first and shifted back when the pixel is
                    // put together.
                    const uint32_t g = div255_lanes((src_g >> 8) * v + ((d >> 8) & 0xFFu) * inv);
                    d = (d & 0xFF000000u) | rb | g << 8;
                }
                std::memcpy(dst + c * 4, &d, 4);
            }
        });
        return;
    }
    each(width, rows, x, y, [&](int32_t r, int32_t c, int32_t tx, int32_t ty) {
        const uint8_t v = cover[int64_t{r} * pitch + c];
        if (v) put(tx, ty, v, pen, true, combine);
    });
}

void GlyphCanvas::indexed(const uint8_t* index, int32_t pitch, int32_t width, int32_t rows, int32_t x, int32_t y,
                          const uint32_t* palette)
{
    if (!locked_ || !index) return;
    each(width, rows, x, y, [&](int32_t r, int32_t c, int32_t tx, int32_t ty) {
        const uint8_t v = index[int64_t{r} * pitch + c];
        if (v == 0) return;
        if (kind_ == BITMAP_RGB) {
            // The mask keeps a palette entry of 0xFFFFFFFF from becoming pen -1, which put()
            // ignores on a colour bitmap. Without a palette nothing is drawn here.
            if (palette) put(tx, ty, 255, static_cast<int32_t>(palette[v] & 0xFFFFFF), true, false);
        } else if (kind_ == BITMAP_PALETTE || kind_ == BITMAP_ALPHA) {
            pixels_[int64_t{ty} * stride_ + tx] = v;
        } else {
            put(tx, ty, 1, -1, false, false);
        }
    });
}
