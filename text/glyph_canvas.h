// The one place where the font kinds write glyph pixels into a render target (a 1-bit
// plane, an 8-bit plane, a palette bitmap or a colour bitmap). A canvas locks the target
// for its lifetime and clips every write to the clip rectangle and the target; the kinds
// hand it rows of glyph bits or coverage with the glyph's position.
//
// Pen -1 writes what the glyph holds: bits are OR-ed into a 1-bit plane (an 8-bit
// target gets 255 there), coverage replaces an 8-bit plane's byte where it is non-zero,
// or combines with it (d = s + d (255 - s) / 255) when glyphs may overlap; colour-image
// pixels (palette indexes) other than 0 are copied. Another pen is written where a bit
// is set or through the coverage: a 0xRRGGBB colour into a colour bitmap (blended by
// the coverage), a pen into a palette bitmap or a 1-bit plane (coverage of at least
// half), a level into an 8-bit plane (scaled by the coverage, combined as above).
//
// Threads: script thread only.
#pragma once

#include <cstdint>

#include "graphics/bitmap.h"
#include "text/font.h"

class GlyphCanvas {
public:
    GlyphCanvas(const FontTarget* target, const FontClip* clip);
    ~GlyphCanvas();
    GlyphCanvas(const GlyphCanvas&) = delete;
    GlyphCanvas& operator=(const GlyphCanvas&) = delete;

    // False when the target could not be locked (the caller reports ERR_LOCKBMAP).
    bool ok() const { return locked_; }

    // A glyph of `width` x `rows` 1-bit pixels, row r starting at bits + r * pitch with
    // pixel `bit_offset` + c in bit 0x80 >> ((bit_offset + c) & 7), drawn with its top-left
    // at (x, y).
    void mono(const uint8_t* bits, int32_t pitch, int32_t bit_offset, int32_t width, int32_t rows, int32_t x, int32_t y,
              int32_t pen);
    // 8-bit coverage rows; `combine` blends with what is there instead of replacing it.
    void coverage(const uint8_t* cover, int32_t pitch, int32_t width, int32_t rows, int32_t x, int32_t y, int32_t pen,
                  bool combine);
    // Palette-index rows of a colour glyph (index 0 is left out): a colour bitmap gets the
    // colours of `palette`, a palette bitmap or 8-bit plane the indexes, a 1-bit plane a
    // set bit.
    void indexed(const uint8_t* index, int32_t pitch, int32_t width, int32_t rows, int32_t x, int32_t y,
                 const uint32_t* palette);

private:
    template <typename Row>
    void each_row(int32_t width, int32_t rows, int32_t x, int32_t y, Row&& row);
    template <typename Pixel>
    void each(int32_t width, int32_t rows, int32_t x, int32_t y, Pixel&& pixel);
    void put(int32_t x, int32_t y, uint32_t value, int32_t pen, bool is_coverage, bool combine);

    Bitmap* bitmap_ = nullptr;
    bool locked_ = false;
    bool plane_ = false;  // a plane locked with bitmap_lock_pixels
    void* plane_lock_ = nullptr;
    BitmapLock lock_{};
    uint8_t* pixels_ = nullptr;
    int32_t stride_ = 0;  // bytes per row
    int32_t kind_ = 0;
    int32_t bpp_ = 0;
    PixelFormat format_ = 0;
    int32_t x0_ = 0, y0_ = 0, x1_ = 0, y1_ = 0;  // clip, x1/y1 exclusive
};
