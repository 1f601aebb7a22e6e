// A brush's pixels and pens as flat arrays in row order, and the one-pixel conversions
// between ARGB numbers and the pixel formats.
#include "pictures/pixel_arrays.h"

#include <cstring>
#include <vector>

#include "base/error_codes.h"
#include "pictures/brush.h"
#include "graphics/plane_ops_locks.h"
#include "graphics/bitmap.h"

namespace {

// The bytes 7C 00 give $7C00 when big is set and $007C otherwise.
uint32_t load16(const uint8_t* p, bool big) { return big ? (p[0] << 8 | p[1]) : (p[1] << 8 | p[0]); }

void store16(uint8_t* p, uint32_t v, bool big) {
    if (big) {
        p[0] = static_cast<uint8_t>(v >> 8);
        p[1] = static_cast<uint8_t>(v);
    } else {
        p[0] = static_cast<uint8_t>(v);
        p[1] = static_cast<uint8_t>(v >> 8);
    }
}

// Copying bytes allows any alignment; the word is in the machine's own byte order, as in store32.
uint32_t load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

void store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// Little-endian words for formats 0, 1, 4, 5; big-endian for 2, 3, 6, 7.
bool big_word(PixelFormat f) { return f == 2 || f == 3 || f == 6 || f == 7; }

// Bit of pixel x in a mask row.
bool mask_visible(const uint8_t* row, int32_t x) { return (row[x >> 3] >> (7 - (x & 7))) & 1; }

// Holds a bitmap lock for a scope: the destructor unlocks on every return path, but only if the
// lock succeeded. Do not copy it, since each copy would unlock.
struct RgbLock {
    BitmapLock lock{};
    bool locked = false;
    bool open(Bitmap* bitmap, uint32_t flags) {
        locked = bitmap_lock(bitmap, flags, &lock) != 0;
        return locked;
    }
    ~RgbLock() {
        if (locked) bitmap_unlock(&lock);
    }
    uint8_t* at(int32_t x, int32_t y) const {
        // row_length counts pixels, not bytes, so the scaling comes last: x = 5, y = 2 with
        // row_length 100 and 4 bytes per pixel gives (200 + 5) * 4 = 820.
        return lock.pixels + (static_cast<int64_t>(y) * lock.row_length + x) * lock.bytes_per_pixel;
    }
};

}  // namespace

void pixels_to_rgb_array(const uint8_t* p, PixelFormat format, int* red, int* green, int* blue) {
    uint32_t v = 0;
    int r = 0, g = 0, b = 0;
    switch (format) {
        case 0:
        case 2:
            v = load16(p, big_word(format));
            // A full 5-bit component gives 31 * 8 = 248 and a full 6-bit one 63 * 4 = 252, so
            // white written as 255 reads back darker.
            r = ((v >> 10) & 31) * 8, g = ((v >> 5) & 31) * 8, b = (v & 31) * 8;
            break;
        case 1:
        case 3:
            v = load16(p, big_word(format));
            b = ((v >> 10) & 31) * 8, g = ((v >> 5) & 31) * 8, r = (v & 31) * 8;
            break;
        case 4:
        case 6:
            v = load16(p, big_word(format));
            r = ((v >> 11) & 31) * 8, g = ((v >> 5) & 63) * 4, b = (v & 31) * 8;
            break;
        case 5:
        case 7:
            v = load16(p, big_word(format));
            b = ((v >> 11) & 31) * 8, g = ((v >> 5) & 63) * 4, r = (v & 31) * 8;
            break;
        case 8: r = p[0], g = p[1], b = p[2]; break;
        case 9: b = p[0], g = p[1], r = p[2]; break;
        case 10:
            // Built byte by byte, lowest first, so format 10 reads the same on any machine, unlike
            // the load32 formats below.
            v = static_cast<uint32_t>(p[0]) | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
            r = (v >> 16) & 255, g = (v >> 8) & 255, b = v & 255;
            break;
        case 11:
            v = load32(p);
            b = (v >> 24) & 255, g = (v >> 16) & 255, r = (v >> 8) & 255;
            break;
        case 12:
            v = load32(p);
            r = (v >> 24) & 255, g = (v >> 16) & 255, b = (v >> 8) & 255;
            break;
        case 13:
            v = load32(p);
            b = (v >> 16) & 255, g = (v >> 8) & 255, r = v & 255;
            break;
        default: break;
    }
    *red = r, *green = g, *blue = b;
}

void rgb_array_to_pixels(uint8_t* p, PixelFormat format, int red, int green, int blue) {
    // Only the low 8 bits count: 256 becomes 0, it is not clamped to 255.
    uint32_t r = static_cast<uint32_t>(red) & 255, g = static_cast<uint32_t>(green) & 255,
             b = static_cast<uint32_t>(blue) & 255;
    switch (format) {
        case 0:
        // Low bits are cut off, not rounded: red 255, green 128, blue 8 give 31 << 10 | 16 << 5 |
        // 1 = $7E01.
        case 2: store16(p, (r >> 3) << 10 | (g >> 3) << 5 | b >> 3, big_word(format)); break;
        case 1:
        case 3: store16(p, (b >> 3) << 10 | (g >> 3) << 5 | r >> 3, big_word(format)); break;
        case 4:
        case 6: store16(p, (r >> 3) << 11 | (g >> 2) << 5 | b >> 3, big_word(format)); break;
        case 5:
        case 7: store16(p, (b >> 3) << 11 | (g >> 2) << 5 | r >> 3, big_word(format)); break;
        case 8: p[0] = static_cast<uint8_t>(r), p[1] = static_cast<uint8_t>(g), p[2] = static_cast<uint8_t>(b); break;
        case 9: p[0] = static_cast<uint8_t>(b), p[1] = static_cast<uint8_t>(g), p[2] = static_cast<uint8_t>(r); break;
        case 10: {
            uint32_t v = r << 16 | g << 8 | b;
            p[0] = static_cast<uint8_t>(v), p[1] = static_cast<uint8_t>(v >> 8), p[2] = static_cast<uint8_t>(v >> 16);
            p[3] = 0;
            break;
        }
        case 11: store32(p, b << 24 | g << 16 | r << 8); break;
        case 12: store32(p, r << 24 | g << 16 | b << 8); break;
        case 13: store32(p, b << 16 | g << 8 | r); break;
        default: break;
    }
}

// A count of 5 gives 3, since 4 pens are too few and 8 suffice. Counts of 2 or less give 1, and
// counts above 256 still give 8, so the caller must limit them.
int32_t pal_depth_for_colors(int32_t count) {
    int32_t depth = 1;
    while (depth < 8 && (1 << depth) < count) ++depth;
    return depth;
}

// A palette image takes precedence over the bitmap, and an alpha plane over a mask. The locks end
// with their scope, so the early returns need no clean-up.
int brush_read_argb(const Brush* brush, int transparency, std::vector<uint32_t>* out) {
    // Multiplied in 64 bits so that an oversized brush is caught here instead of wrapping to a
    // small count.
    const int64_t count = static_cast<int64_t>(brush->width) * brush->height;
    if (count > INT32_MAX) return ERR_MEM;
    // The top byte of a fully shown and a fully hidden pixel.
    const uint32_t shown = transparency ? 0 : 255;
    const uint32_t hidden = 255 - shown;
    if (brush->palette_image) {
        PlaneLock pens;
        if (!pens.open(brush->palette_image, 0)) return ERR_LOCKBMAP;
        out->resize(static_cast<size_t>(count));
        for (int32_t y = 0; y < brush->height; ++y) {
            const uint8_t* row = pens.line(y);
            for (int32_t x = 0; x < brush->width; ++x) {
                uint32_t pen = row[x];
                // The palette entry's own top byte is dropped, as the opacity goes there; without
                // a palette each pen reads as black.
                uint32_t rgb = brush->palette ? brush->palette[pen] & 0xFFFFFF : 0;
                // Compared as signed numbers, so a negative transparent_colour matches no pen and
                // the whole image is shown.
                uint32_t top = static_cast<int32_t>(pen) == brush->transparent_colour ? hidden : shown;
                (*out)[static_cast<size_t>(y) * brush->width + x] = top << 24 | rgb;
            }
        }
        return 0;
    }
    if (!brush->bitmap) return ERR_LOCKBMAP;
    RgbLock rgb;
    if (!rgb.open(brush->bitmap, LOCK_READ_ONLY)) return ERR_LOCKBMAP;
    PlaneLock mask, alpha;
    // Only one plane is locked, so the pixel loop must test alpha and mask in this same order.
    if (brush->alpha) {
        if (!alpha.open(brush->alpha, 0)) return ERR_LOCKBMAP;
    } else if (brush->mask) {
        if (!mask.open(brush->mask, 0)) return ERR_LOCKBMAP;
    }
    // Sized only after every lock has succeeded, so a failed lock leaves *out untouched.
    out->resize(static_cast<size_t>(count));
    for (int32_t y = 0; y < brush->height; ++y) {
        for (int32_t x = 0; x < brush->width; ++x) {
            int r, g, b;
            pixels_to_rgb_array(rgb.at(x, y), rgb.lock.pixel_format, &r, &g, &b);
            uint32_t top = shown;
            if (brush->alpha) {
                top = alpha.line(y)[x];
                // The plane stores opacity, so a stored 200 is returned as transparency 55.
                if (transparency) top = 255 - top;
            } else if (brush->mask) {
                top = mask_visible(mask.line(y), x) ? shown : hidden;
            }
            (*out)[static_cast<size_t>(y) * brush->width + x] =
                top << 24 | static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 | static_cast<uint32_t>(b);
        }
    }
    return 0;
}

int brush_write_argb(Brush* brush, const uint32_t* values, int64_t count, int transparency) {
    RgbLock rgb;
    if (!rgb.open(brush->bitmap, 0)) return ERR_LOCKBMAP;
    PlaneLock plane;
    // The same precedence as in brush_read_argb: with an alpha plane present, the mask is not
    // written.
    Bitmap* target = brush->alpha ? brush->alpha : brush->mask;
    if (target && !plane.open(target, 1)) return ERR_LOCKBMAP;
    for (int32_t y = 0; y < brush->height; ++y) {
        for (int32_t x = 0; x < brush->width; ++x) {
            const int64_t i = static_cast<int64_t>(y) * brush->width + x;
            // Indices only grow, so the first one past the input ends the whole job; the remaining
            // pixels keep their cleared state.
            if (i >= count) return 0;
            uint32_t v = values[i];
            rgb_array_to_pixels(rgb.at(x, y), rgb.lock.pixel_format, (v >> 16) & 255, (v >> 8) & 255, v & 255);
            uint32_t top = v >> 24;
            // Turns a transparency back into the opacity that the plane stores.
            if (transparency) top = 255 - top;
            if (brush->alpha) {
                plane.line(y)[x] = static_cast<uint8_t>(top);
            } else if (brush->mask && top != 0) {
                // Bits are only set, which is why the mask must start cleared. Any opacity above 0
                // counts as visible. Pixel 10 sets $80 >> 2 = $20 in byte 1.
                plane.line(y)[x >> 3] |= static_cast<uint8_t>(0x80u >> (x & 7));
            }
        }
    }
    return 0;
}

int brush_read_pens(const Brush* brush, std::vector<uint8_t>* out) {
    if (!brush->palette_image) return ERR_NEEDPALETTEIMAGE;
    PlaneLock pens;
    if (!pens.open(brush->palette_image, 0)) return ERR_LOCKBMAP;
    out->resize(static_cast<size_t>(brush->width) * static_cast<size_t>(brush->height));
    for (int32_t y = 0; y < brush->height; ++y) {
        const uint8_t* row = pens.line(y);
        // Copied row by row, since the image's rows may be spaced wider than the brush while the
        // output is packed.
        std::memcpy(out->data() + static_cast<size_t>(y) * brush->width, row, static_cast<size_t>(brush->width));
    }
    return 0;
}

// Values are checked as they are written, so after ERR_PENRANGE the pens before the bad one are
// already in the image.
int brush_write_pens(Brush* brush, const double* values, int64_t count, int32_t max_pens, int32_t* largest) {
    PlaneLock pens;
    if (!pens.open(brush->palette_image, 1)) return ERR_LOCKBMAP;
    *largest = 0;
    for (int32_t y = 0; y < brush->height; ++y) {
        uint8_t* row = pens.line(y);
        for (int32_t x = 0; x < brush->width; ++x) {
            const int64_t i = static_cast<int64_t>(y) * brush->width + x;
            if (i >= count) return 0;
            const double d = values[i];
            // The negated form also refuses NaN, and the test must precede the cast, which is
            // undefined for values an int32_t cannot hold. 254.9 becomes pen 254, while 255.5 is
            // refused.
            if (!(d >= 0 && d <= 255)) return ERR_PENRANGE;
            auto pen = static_cast<int32_t>(d);
            // With max_pens 16, pen 15 passes and 16 fails; 0 switches this limit off.
            if (max_pens && pen >= max_pens) return ERR_PENRANGE;
            if (pen > *largest) *largest = pen;
            row[x] = static_cast<uint8_t>(pen);
        }
    }
    return 0;
}
