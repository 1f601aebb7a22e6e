// Image effect operations, in the order of image_effects.h.
#include "graphics/image_effects.h"

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "base/error_codes.h"
#include "graphics/bitmap_prims.h"
#include "graphics/color_reduce.h"
#include "graphics/distort.h"
#include "graphics/filters.h"
#include "graphics/fx_math.h"
#include "graphics/fx_steps.h"
#include "graphics/image_ops.h"
#include "graphics/image_ops_internal.h"
#include "graphics/plane_kernels.h"
#include "graphics/plane_ops.h"
#include "graphics/plane_prims.h"
#include "graphics/px_kernels.h"
#include "graphics/quantize.h"

using imgops::PlaneAccess;

namespace {

inline int32_t min32(int32_t a, int32_t b) { return a < b ? a : b; }

// The colour bitmap of an effect: the caller's lock, or one taken for the scope (for
// writing). The rectangle is cut to the lock.
class EffectLock {
public:
    // A held lock takes precedence over bitmap and is copied without being owned, so the
    // destructor leaves unlocking to the caller. With neither given, ok() stays false;
    // image_convolve relies on that for work on a plane alone.
    EffectLock(Bitmap* bitmap, const BitmapLock* held)
    {
        if (held) {
            lock_ = *held;
            ok_ = lock_.pixels != nullptr;
        } else if (bitmap) {
            ok_ = bitmap_lock(bitmap, 0, &lock_) != 0;
            owned_ = ok_;
        }
    }
    ~EffectLock()
    {
        if (owned_) bitmap_unlock(&lock_);
    }
    // A copy would carry owned_ along and unlock the same bitmap twice.
    EffectLock(const EffectLock&) = delete;
    EffectLock& operator=(const EffectLock&) = delete;

    bool ok() const { return ok_; }
    bool is32() const { return ok_ && lock_.bytes_per_pixel == 4; }
    // Meaningful for 32-bit locks, where row() counts pixels rather than bytes: contrast_steps
    // steps from row to row by adding y * row() to this pointer.
    uint32_t* pixels() const { return reinterpret_cast<uint32_t*>(lock_.pixels); }
    int32_t row() const { return lock_.row_length; }
    int32_t format() const { return lock_.pixel_format; }
    int32_t bytes() const { return lock_.bytes_per_pixel; }
    // Cuts the right side only, so a zero or negative width passes through unchanged. Callers test
    // ok() before they use the result.
    int32_t cut_w(int32_t w) const { return min32(w, lock_.width); }
    int32_t cut_h(int32_t h) const { return min32(h, lock_.height); }

private:
    BitmapLock lock_{};
    bool ok_ = false;
    bool owned_ = false;
};

// A plane (kind 1 to 3) locked for writing; absent planes are ok() with no pixels.
class EffectPlane {
public:
    // The wish for a plane is remembered apart from the lock's result, so ok() can tell "no plane
    // given" (fine) from "plane given but not locked" (an error).
    EffectPlane(Bitmap* plane) : access_(plane, true), present_(plane != nullptr), plane_(plane) {}
    bool ok() const { return !present_ || access_.ok(); }
    uint8_t* pixels() const { return present_ ? access_.pixels() : nullptr; }
    int32_t row() const { return access_.row(); }
    int32_t cut_w(int32_t w) const { return present_ ? min32(w, plane_->width) : w; }
    int32_t cut_h(int32_t h) const { return present_ ? min32(h, plane_->height) : h; }

private:
    PlaneAccess access_;
    bool present_;
    Bitmap* plane_;
};

// The rectangle of a set: cut to the lock of the bitmap (when given) and to each plane.
struct SetArea {
    int32_t width, height;
};

// Takes the smallest of the asked size and each picture present: 100 wide with an 80 wide lock and
// a 90 wide plane gives 80. A picture that is absent does not limit the area, and negative sizes
// are not raised to zero.
SetArea cut_area(int32_t width, int32_t height, const EffectLock* pixels, const EffectPlane& a, const EffectPlane& b)
{
    SetArea s{width, height};
    // A lock that failed is passed over here without an error, so callers have to test for it
    // themselves.
    if (pixels && pixels->ok()) s.width = pixels->cut_w(s.width), s.height = pixels->cut_h(s.height);
    s.width = b.cut_w(a.cut_w(s.width));
    s.height = b.cut_h(a.cut_h(s.height));
    return s;
}

// Repeated steps end once one changes nothing: the pixels have reached the ends (or the
// middle) and further steps would leave them so, however many were asked.
inline void contrast_steps(const EffectLock& l, int32_t w, int32_t h, int32_t amount, int32_t repeat)
{
    // Also keeps negative sizes out of the size_t products below, where they would turn into huge
    // allocations.
    if (w <= 0 || h <= 0) return;
    std::vector<uint32_t> before;
    // The snapshot costs a whole picture of memory, so a single step, which has nothing to compare
    // for, goes without it. The rows lambda may run only when this buffer exists.
    if (repeat > 1) before.resize(size_t(w) * size_t(h));
    // One walk with two uses: with save it copies the picture into before, without it it compares
    // the picture with that copy and returns true when all rows match.
    const auto rows = [&](bool save) {
        bool same = true;
        for (int32_t y = 0; y < h; ++y) {
            uint32_t* row = l.pixels() + int64_t{y} * l.row();
            uint32_t* kept = before.data() + size_t(y) * size_t(w);
            // Copies w words rather than the row length, since rows of the lock can be longer than
            // the cut area; the snapshot itself is packed.
            if (save) std::memcpy(kept, row, size_t(w) * sizeof(uint32_t));
            else same = same && std::memcmp(kept, row, size_t(w) * sizeof(uint32_t)) == 0;
        }
        return same;
    };
    for (int32_t i = 0; i < repeat; ++i) {
        if (repeat > 1) rows(true);
        px_contrast(l.pixels(), w, h, l.row(), l.format(), amount);
        // Compares with the state saved just before this step. If step 3 of 1000 changes nothing,
        // the loop ends there and the remaining 997 are saved.
        if (repeat > 1 && rows(false)) break;
    }
}

// Normalisation with the two counts on a held lock.
void normalize_locked(const EffectLock& l, int32_t w, int32_t h, uint32_t black, uint32_t white)
{
    // No depth test is made here: the bytes per pixel travel in the job, unlike the other kernels
    // of this file that are called for 32-bit pixels only.
    NormalizeJob job{l.pixels(), w, h, l.row(), black, white, l.format(), l.bytes()};
    px_normalize(job);
}

// The 2 % and 99 % counts of sepia and charcoal.
void normalize_two_percent(const EffectLock& l, int32_t w, int32_t h)
{
    // The product is formed in double, as two int32_t sides can overflow. For 200 x 100 pixels n
    // is 20000, which gives the counts 400 and 19800; fractions are dropped.
    const double n = double(w) * double(h);
    normalize_locked(l, w, h, uint32_t(n * 0.02), uint32_t(n * 0.99));
}

int32_t clamp_byte(int32_t v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

}  // namespace

// Clips the rectangle to the bitmap on all four sides and then fills it. A rectangle wholly
// outside ends with a width or height of zero or less and counts as success.
int image_fill_rect_blend(Bitmap* bitmap, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t colour,
                          int32_t level)
{
    EffectLock l(bitmap, nullptr);
    if (!l.ok()) return ERR_LOCKBMAP;
    // The size has to shrink before x is reset. x = -10 with width 30 becomes x = 0 with width 20;
    // the cut at the right edge below then works with the corrected x.
    if (x < 0) width += x, x = 0;
    if (y < 0) height += y, y = 0;
    // cut_w(INT32_MAX) yields the full width of the lock, so the difference is the room left to
    // the right of x.
    width = min32(width, l.cut_w(INT32_MAX) - x);
    height = min32(height, l.cut_h(INT32_MAX) - y);
    if (width > 0 && height > 0) bitmap_fill_raw(l.pixels(), x, y, width, height, colour, level, l.row(), l.format());
    return 0;
}

// Mode 1 is handed on as 1 and any other value as 0; image_monochrome uses mode 1 when no
// dithering is wanted. A bitmap that is not 32-bit is left unchanged and still returns 0.
int image_to_gray(Bitmap* bitmap, int32_t width, int32_t height, int32_t mode, const BitmapLock* held)
{
    EffectLock l(bitmap, held);
    if (!l.ok()) return ERR_LOCKBMAP;
    if (l.is32()) px_gray(l.pixels(), l.cut_w(width), l.cut_h(height), l.format(), l.row(), mode == 1 ? 1 : 0);
    return 0;
}

int image_invert(Bitmap* bitmap, int32_t width, int32_t height, const BitmapLock* held)
{
    EffectLock l(bitmap, held);
    if (!l.ok()) return ERR_LOCKBMAP;
    if (l.is32()) px_invert(l.pixels(), l.cut_w(width), l.cut_h(height), l.row());
    return 0;
}

// The threshold is limited to 0..255 first, so 300 acts as 255 and -5 as 0.
int image_solarize(Bitmap* bitmap, int32_t width, int32_t height, int32_t threshold)
{
    EffectLock l(bitmap, nullptr);
    if (!l.ok()) return ERR_LOCKBMAP;
    if (l.is32()) px_solarize(l.pixels(), l.cut_w(width), l.cut_h(height), l.row(), l.format(), clamp_byte(threshold));
    return 0;
}

// Only the truth of raise counts: each step has the amount 1 or -1, and strength comes from
// repeat. A repeat of zero or less changes nothing.
int image_contrast(Bitmap* bitmap, int32_t width, int32_t height, int raise, int32_t repeat, const BitmapLock* held)
{
    EffectLock l(bitmap, held);
    if (!l.ok()) return ERR_LOCKBMAP;
    if (l.is32()) contrast_steps(l, l.cut_w(width), l.cut_h(height), raise ? 1 : -1, repeat);
    return 0;
}

// The counts are pixel counts, not percentages, and go on unchanged. The area is cut to the lock,
// so a caller that derives them from a larger size gets a different share of the pixels.
int image_normalize(Bitmap* bitmap, int32_t width, int32_t height, uint32_t black_count, uint32_t white_count,
                    const BitmapLock* held)
{
    EffectLock l(bitmap, held);
    if (!l.ok()) return ERR_LOCKBMAP;
    normalize_locked(l, l.cut_w(width), l.cut_h(height), black_count, white_count);
    return 0;
}

int image_oil_paint(Bitmap* bitmap, int32_t width, int32_t height, double radius)
{
    EffectLock l(bitmap, nullptr);
    if (!l.ok()) return ERR_LOCKBMAP;
    // Written as a negated comparison so that a NaN radius becomes 0 as well as a negative one.
    if (!(radius > 0.0)) radius = 0.0;
    OilPaintJob job{l.pixels(), l.cut_w(width), l.cut_h(height), l.row(), l.format(), radius};
    if (l.is32()) px_oil_paint(job);
    return 0;
}

// Filters the bitmap, the alpha plane or both in place, through one job. With neither bitmap nor
// held the pixel fields are null or zero and just the plane is filtered, as shadow_border_new
// needs.
int image_convolve(int32_t mode, Bitmap* bitmap, Bitmap* alpha, int32_t width, int32_t height, double radius,
                   double sigma, const BitmapLock* held)
{
    if (!(radius > 0.0)) radius = 0.0;
    // With no radius the caller's sigma is replaced by 1.0. This also covers image_charcoal's edge
    // pass, which hands in a sigma of 0.
    if (radius == 0.0) sigma = 1.0;
    EffectLock l(bitmap, held);
    // ok() is false both for a failed lock and for no bitmap at all; only the first is an error.
    if ((bitmap || held) && !l.ok()) return ERR_LOCKBMAP;
    EffectPlane a(alpha);
    if (!a.ok()) return ERR_LOCKBMAP;
    // cut_area expects two planes; this absent one stands in for the second and limits nothing.
    const EffectPlane none(nullptr);
    const SetArea area = cut_area(width, height, l.ok() ? &l : nullptr, a, none);
    FilterJob job{};
    job.pixels = l.ok() ? l.pixels() : nullptr;
    job.width = area.width;
    job.height = area.height;
    job.row_length = l.ok() ? l.row() : 0;
    job.pixel_format = l.ok() ? l.format() : PIXFMT_ARGB32;
    job.bytes_per_pixel = l.ok() ? l.bytes() : 0;
    job.alpha = a.pixels();
    job.alpha_bytes_per_row = a.row();
    job.radius = radius;
    job.sigma = sigma;
    job.mode = mode;
    filter_kernel_dispatch(job);
    return 0;
}

// Fills 256 bytes with 255 * (i / 255) ^ (1 / gamma), rounded to nearest by the added 0.5. With
// gamma 2.0, entry 64 comes to 127.75, so 128 is stored; gamma 1.0 gives each index back.
void gamma_table_build(uint8_t* table, double gamma)
{
    // Zero would divide by zero in the exponent, so it is defined as an all black table.
    // image_gamma turns negative and NaN values into this case.
    if (gamma == 0.0) {
        std::memset(table, 0, 256);
        return;
    }
    for (int i = 0; i < 256; ++i) {
        const double c = std::pow(i / 255.0, 1.0 / gamma);
        const double v = c * 255.0 + 0.5;
        table[i] = uint8_t(v < 0.0 ? 0 : v > 255.0 ? 255 : int(v));
    }
}

// Each channel goes through a lookup table, and channels with the same gamma share one. Three
// gammas of 1.0 return before the bitmap is locked, so that call succeeds whatever the bitmap is.
int image_gamma(Bitmap* bitmap, int32_t width, int32_t height, double red, double green, double blue)
{
    if (!(red > 0.0)) red = 0.0;
    if (!(green > 0.0)) green = 0.0;
    if (!(blue > 0.0)) blue = 0.0;
    // One bit per channel that really changes: 1 for red, 2 for green, 4 for blue. Red 1.0, green
    // 2.0 and blue 2.0 give 6.
    const uint32_t flags = (red != 1.0 ? 1u : 0u) | (green != 1.0 ? 2u : 0u) | (blue != 1.0 ? 4u : 0u);
    if (!flags) return 0;
    uint8_t tables[3][256];
    gamma_table_build(tables[0], red);
    const uint8_t* r = tables[0];
    const uint8_t* g = r;
    if (green != red) {
        gamma_table_build(tables[1], green);
        g = tables[1];
    }
    // The pointer doubles as the marker for whether a third table is needed. With red and green at
    // 1.8 and blue at 2.2, tables 0 and 2 are built and table 1 stays uninitialised and unused.
    const uint8_t* b = blue == red ? r : blue == green ? g : tables[2];
    if (b == tables[2]) gamma_table_build(tables[2], blue);
    EffectLock l(bitmap, nullptr);
    if (!l.ok()) return ERR_LOCKBMAP;
    GammaJob job{l.pixels(), l.cut_w(width), l.cut_h(height), l.row(), l.format(), r, g, b, flags};
    if (l.is32()) px_gamma(job);
    return 0;
}

// The three factors are turned into whole percentages for the kernel. All at 1.0 means no change
// and returns before any lock is taken.
int image_modulate(Bitmap* bitmap, int32_t width, int32_t height, double brightness, double saturation, double hue)
{
    if (brightness == 1.0 && saturation == 1.0 && hue == 1.0) return 0;
    // 1.5 becomes 150; negative values and NaN become 0. The upper test is needed because
    // converting a double beyond the int32_t range is undefined.
    auto percent = [](double v) {
        if (!(v > 0.0)) return int32_t(0);
        const double p = v * 100.0;
        return p >= double(INT32_MAX) ? INT32_MAX : int32_t(p);
    };
    EffectLock l(bitmap, nullptr);
    if (!l.ok()) return ERR_LOCKBMAP;
    ModulateJob job{l.pixels(), l.cut_w(width),      l.cut_h(height),     l.row(),
                    l.format(), percent(brightness), percent(saturation), percent(hue)};
    if (l.is32()) px_modulate(job);
    return 0;
}

// Three passes under one lock: toning, stretching of the range by the 2 % and 99 % counts, then a
// single contrast step. The size is cut once, so all of them cover the same area.
int image_sepia(Bitmap* bitmap, int32_t width, int32_t height, int32_t threshold)
{
    EffectLock l(bitmap, nullptr);
    if (!l.ok()) return ERR_LOCKBMAP;
    const int32_t w = l.cut_w(width), h = l.cut_h(height);
    if (l.is32()) px_sepia(l.pixels(), w, h, l.row(), l.format(), clamp_byte(threshold));
    normalize_two_percent(l, w, h);
    if (l.is32()) contrast_steps(l, w, h, 1, 1);
    return 0;
}

// Runs gray, edge filter, blur, normalisation, inversion and a second gray pass on one lock. The
// alpha plane takes part in the two filter passes only. If a filter fails, the passes already made
// remain in the pixels.
int image_charcoal(Bitmap* bitmap, Bitmap* alpha, int32_t width, int32_t height, double radius, double sigma)
{
    if (!(radius > 0.0)) radius = 0.0;
    EffectLock l(bitmap, nullptr);
    if (!l.ok()) return ERR_LOCKBMAP;
    // Describes the lock already taken, so that image_convolve can work on the same pixels without
    // locking the bitmap again. As a held lock it is not released there; l stays the owner until
    // the return.
    BitmapLock held{};
    const int32_t w = l.cut_w(width), h = l.cut_h(height);
    held.pixels = reinterpret_cast<uint8_t*>(l.pixels());
    held.handle = 1;
    held.pixel_format = l.format();
    held.bytes_per_pixel = l.bytes();
    held.row_length = l.row();
    // The cut size is stored rather than the bitmap's, which keeps the filters inside the area the
    // other passes use.
    held.width = w;
    held.height = h;
    if (l.is32()) px_gray(l.pixels(), w, h, l.format(), l.row(), 0);
    int err = image_convolve(CONVOLVE_EDGE, bitmap, alpha, w, h, radius, 0.0, &held);
    // The blur works on the result of the edge pass, so the order matters. Here the caller's sigma
    // counts, unless the radius is 0.
    if (!err) err = image_convolve(CONVOLVE_BLUR, bitmap, alpha, w, h, radius, sigma, &held);
    if (err) return err;
    normalize_two_percent(l, w, h);
    if (l.is32()) {
        px_invert(l.pixels(), w, h, l.row());
        px_gray(l.pixels(), w, h, l.format(), l.row(), 0);
    }
    return 0;
}

namespace {

// The pictures of an in-place geometric effect: the bitmap (32-bit only; no colour part
// without one), its mask and alpha plane, each locked for writing.
struct GeometricSet {
    // All locks are members, so they last as long as the set. The pointers handed out by
    // pictures() are valid for that time only.
    EffectLock pixels;
    EffectPlane mask, alpha;
    SetArea area;
    GeometricSet(Bitmap* bitmap, Bitmap* m, Bitmap* a, int32_t width, int32_t height)
        : pixels(bitmap, nullptr), mask(m), alpha(a)
    {
        // Worked out in the body, after the three pictures have been locked by the initialisers.
        area = cut_area(width, height, bitmap ? &pixels : nullptr, mask, alpha);
    }
    // Has to be asked before skip(): a bitmap that could not be locked is not is32() either, so
    // skip() alone would turn the failure into a silent success. Pictures that were not given are
    // no error.
    int error(Bitmap* bitmap) const { return (bitmap && !pixels.ok()) || !mask.ok() || !alpha.ok() ? ERR_LOCKBMAP : 0; }
    // True when the bitmap is of another depth: the set is left as it is.
    bool skip(Bitmap* bitmap) const { return bitmap && !pixels.is32(); }
    // Fills just the destination side. An effect that must read unchanged pixels adds its own
    // sources, as image_pixelate does with its copies.
    FxPictures pictures() const
    {
        FxPictures p{};
        p.dst = pixels.ok() ? pixels.pixels() : nullptr;
        p.dst_stride = pixels.ok() ? pixels.row() : 0;
        p.format = pixels.ok() ? pixels.format() : PIXFMT_ARGB32;
        p.dst_mask = mask.pixels();
        p.dst_mask_stride = mask.row();
        p.dst_alpha = alpha.pixels();
        p.dst_alpha_stride = alpha.row();
        return p;
    }
};

}  // namespace

// Both tables are allocated and built before anything is locked, so running out of memory leaves
// the pictures untouched.
int image_swirl(Bitmap* bitmap, Bitmap* mask, Bitmap* alpha, int32_t width, int32_t height, int32_t angle)
{
    FxArray<double> sine(FX_SINE_TABLE_SIZE), cosine(FX_SINE_TABLE_SIZE);
    if (!sine.ok() || !cosine.ok()) return ERR_MEM;
    SwirlState s{};
    s.sine = sine.get();
    s.cosine = cosine.get();
    px_build_sincos_table(s);
    const GeometricSet set(bitmap, mask, alpha, width, height);
    if (int err = set.error(bitmap)) return err;
    if (set.skip(bitmap)) return 0;
    s.pics = set.pictures();
    s.width = set.area.width;
    s.height = set.area.height;
    // The angle is limited, not wrapped: 720 acts as 359 and not as 0.
    px_swirl(s, angle < -359 ? -359 : angle > 359 ? 359 : angle);
    return 0;
}

// Reads from a temporary copy and writes into the originals, so blocks already written do not feed
// into later ones. A block of one pixel or less would change nothing and returns at once.
int image_pixelate(Bitmap* bitmap, Bitmap* mask, Bitmap* alpha, int32_t width, int32_t height, int32_t block)
{
    if (block <= 1) return 0;
    // The region is copied from all pictures alike, so it is first cut to the smallest one given.
    // The job is then sized by the same cut.
    for (Bitmap* b : {bitmap, mask, alpha})
        if (b) width = min32(width, b->width), height = min32(height, b->height);
    if (width <= 0 || height <= 0) return 0;
    Bitmap *copy = nullptr, *copy_mask = nullptr, *copy_alpha = nullptr;
    int err = image_copy_region(bitmap, mask, alpha, nullptr, nullptr, 0, 0, width, height, 0, 0, nullptr, nullptr,
                                &copy, &copy_mask, &copy_alpha, nullptr, nullptr);
    if (err) return err;
    {
        // This scope ends before bitmap_free_set, so the locks on the copies are gone by the time
        // they are freed.
        const GeometricSet set(bitmap, mask, alpha, width, height);
        err = set.error(bitmap);
        imgops::ImagePixelLock src(copy, false);
        PlaneAccess src_mask(copy_mask, false), src_alpha(copy_alpha, false);
        // Tests only the copies that exist, and keeps an earlier error from the set.
        if (!err && ((copy && !src.ok()) || (copy_mask && !src_mask.ok()) || (copy_alpha && !src_alpha.ok())))
            err = ERR_LOCKBMAP;
        if (!err && !set.skip(bitmap)) {
            PixelateJob job{};
            const FxPictures p = set.pictures();
            job.src = src.ok() ? static_cast<const void*>(src.info().pixels) : nullptr;
            job.dst = p.dst;
            job.src_mask = src_mask.pixels();
            job.dst_mask = p.dst_mask;
            job.src_alpha = src_alpha.pixels();
            job.dst_alpha = p.dst_alpha;
            // Holds because skip() has already turned away bitmaps of any other depth; without a
            // bitmap the source pointer is null.
            job.src_bytes = 4;
            job.src_stride = src.ok() ? src.info().row_length : 0;
            job.dst_stride = p.dst_stride;
            job.src_mask_stride = src_mask.row();
            job.dst_mask_stride = p.dst_mask_stride;
            job.src_alpha_stride = src_alpha.row();
            job.dst_alpha_stride = p.dst_alpha_stride;
            job.width = set.area.width;
            job.height = set.area.height;
            // A block is at most as large as the shorter side: 64 on an area of 200 x 50 becomes
            // 50.
            job.block = min32(block, min32(job.width, job.height));
            job.format = p.format;
            job.pen = -1;
            px_pixelate(job);
        }
    }
    // Reached after success, after an error and after a skipped depth, so the copies are freed in
    // each case.
    bitmap_free_set(&copy, &copy_mask, &copy_alpha, nullptr, nullptr);
    return err;
}

// Draws one still ripple frame in place. The centre is given as fractions of the area, and waves
// tells how many wavelengths fit into the radius.
int image_water_ripple(Bitmap* bitmap, Bitmap* mask, Bitmap* alpha, int32_t width, int32_t height, int32_t waves,
                       int32_t amplitude, int32_t phase, double centre_x, double centre_y)
{
    // Limits the centre to 0..1; NaN fails the first comparison and becomes 0.
    auto fraction = [](double f) { return f > 0.0 ? (f < 1.0 ? f : 1.0) : 0.0; };
    // Keeps the division for the wavelength below from dividing by zero.
    if (waves < 1) waves = 1;
    const GeometricSet set(bitmap, mask, alpha, width, height);
    if (int err = set.error(bitmap)) return err;
    if (set.skip(bitmap)) return 0;
    const int32_t w = set.area.width, h = set.area.height;
    if (w <= 0 || h <= 0) return 0;
    // One entry per pixel of the cut area; the count is formed in 64 bits because w * h can exceed
    // int32_t.
    FxArray<int32_t> distance(int64_t{w} * h);
    FxArray<double> sine(FX_SINE_TABLE_SIZE);
    if (!distance.ok() || !sine.ok()) return ERR_MEM;
    RippleState s{};
    s.pics = set.pictures();
    s.distance = distance.get();
    s.sine = sine.get();
    s.width = w;
    s.height = h;
    s.centre_x = int32_t(w * fraction(centre_x));
    s.centre_y = int32_t(h * fraction(centre_y));
    // The larger half side: an area of 200 x 100 has a radius of 100, and 4 waves make the
    // wavelength 25.
    s.radius = double(w / 2 > h / 2 ? w / 2 : h / 2);
    s.wavelength = s.radius / waves;
    s.amplitude = amplitude;
    s.phase = phase;
    s.half = 1;
    // Both calls work on the same state, so the fields above have to be complete and the
    // initialisation has to come before the frame.
    px_ripple_init(s);
    px_ripple_frame(s, -1);
    return 0;
}

int image_distort(Bitmap* bitmap, Bitmap* mask, Bitmap* alpha, Bitmap* palette_image, int32_t width, int32_t height,
                  int32_t method, int32_t count, const double* arguments, int ewa, int32_t fill,
                  ImageDistortResult* out)
{
    *out = ImageDistortResult{};
    // *out has been cleared by now, so each failure from here on leaves the caller with an empty
    // result. A null argument list is accepted when count is 0.
    if (!bitmap || width <= 0 || height <= 0 || count < 0 || (count > 0 && !arguments)) return ERR_WRONGUSAGE;
    for (Bitmap* b : {bitmap, mask, alpha, palette_image})
        if (b && !imgops::area_inside(b, 0, 0, width, height)) return ERR_BADDIMENSIONS;
    imgops::ImagePixelLock src(bitmap, false);
    if (!src.ok()) return ERR_LOCKBMAP;
    const BitmapLock& sl = src.info();
    DistortImage source{width, height, 0, 0, sl.pixels, sl.row_length};
    // One job serves both phases: distort_setup works out the output size and offset from source
    // and arguments, and distort_resample later fills the pictures allocated to that size.
    DistortJob job{};
    job.method = method;
    job.argument_count = count;
    job.arguments = arguments;
    job.source = &source;
    distort_setup(job);
    if (job.error) return job.error;
    const int32_t ow = job.output_width, oh = job.output_height;
    if (ow <= 0 || oh <= 0) return ERR_WRONGUSAGE;

    // Gathers the new pictures while they are still owned here. fail frees what has been made so
    // far and passes the error through; *out receives them only at the very end.
    ImageDistortResult made{nullptr, nullptr, nullptr, nullptr, ow, oh};
    auto fail = [&made](int err) {
        bitmap_free_set(&made.bitmap, &made.mask, &made.alpha, &made.palette_image, nullptr);
        return err;
    };
    made.bitmap = bitmap_new(ow, oh, 0, nullptr);
    if (!made.bitmap) return fail(ERR_BITMAP);
    // The plane kept with the pixels: the palette image's indices take the alpha path,
    // by nearest pixel, since indices cannot be averaged.
    Bitmap* source_plane = palette_image ? palette_image : alpha;
    // Exactly one extra plane is made. A source mask wins over palette image and alpha; with none
    // of the three, a mask is made too unless ewa is set, in which case it is an alpha plane.
    if (mask || (!alpha && !palette_image && !ewa)) {
        made.mask = new_plane_for_bitmap(made.bitmap, ow, oh, 1, nullptr, 0);
        if (!made.mask) return fail(ERR_ALLOCMASK);
        // With a mask in the result, neither alpha nor palette image is carried over.
        source_plane = nullptr;
    } else if (palette_image) {
        made.palette_image = bitmap_new_palette(ow, oh, 0);
        if (!made.palette_image) return fail(ERR_ALLOCCHUNKY);
    } else {
        // A fill of -1 leaves the first contents to plane_new; any other value is written over the
        // whole plane, reduced to its low 8 bits.
        made.alpha = plane_new(ow, oh, fill == -1 ? 1 : 0, nullptr, 0);
        if (!made.alpha) return fail(ERR_ALLOCALPHA);
        if (fill != -1) fill_plane_rect(made.alpha, 0, 0, ow, oh, uint8_t(fill));
    }
    Bitmap* target_plane = made.palette_image ? made.palette_image : made.alpha;
    {
        imgops::ImagePixelLock dst(made.bitmap, true);
        // The source mask is opened only if the result has a mask. It may be missing even then,
        // and the job gets a null source with a real destination.
        PlaneAccess sm(made.mask ? mask : nullptr, false), dm(made.mask, true);
        PlaneAccess sp(source_plane, false), dp(target_plane, true);
        if (!dst.ok() || (made.mask && mask && !sm.ok()) || (made.mask && !dm.ok()) || (source_plane && !sp.ok()) ||
            (target_plane && !dp.ok()))
            return fail(ERR_LOCKBMAP);
        // The job has one bytes_per_pixel for both sides, so source and output must agree.
        if (dst.info().bytes_per_pixel != sl.bytes_per_pixel) return fail(ERR_BITMAP);
        DistortImage destination{ow, oh, job.output_x, job.output_y, dst.info().pixels, dst.info().row_length};
        job.destination = &destination;
        job.resample = palette_image ? 0 : ewa;
        job.source_mask = sm.pixels(), job.source_mask_stride = sm.row();
        job.destination_mask = dm.pixels(), job.destination_mask_stride = dm.row();
        job.source_alpha = sp.pixels(), job.source_alpha_stride = sp.row();
        job.destination_alpha = dp.pixels(), job.destination_alpha_stride = dp.row();
        job.bytes_per_pixel = sl.bytes_per_pixel;
        job.pixel_format = sl.pixel_format;
        distort_resample(job);
    }
    // The resampler reports through the job. The error is read after the output's locks have
    // ended, as fail frees those pictures.
    if (job.error) return fail(job.error);
    *out = made;
    return 0;
}

// Makes an 8-bit plane with the shape of source at the given level; the caller owns it. A key of
// -1 means no shape, and the whole plane gets the level. Null is returned when the plane cannot be
// allocated.
Bitmap* shadow_plane_new(Bitmap* source, int32_t key, int32_t width, int32_t height, int32_t level)
{
    Bitmap* plane = bitmap_new_palette(width, height, 0);
    if (!plane) return nullptr;
    const uint8_t lv = uint8_t(clamp_byte(level));
    if (key == -1) {
        fill_plane_rect(plane, 0, 0, width, height, lv);
        return plane;
    }
    // The background must differ from the level, or the shape could not be told from it. It is 0
    // normally and 1 when the level itself is 0.
    fill_plane_rect(plane, 0, 0, width, height, lv == 0 ? 1 : 0);
    // Key and level share one argument, the key in the low byte: key 5 and level 128 give 0x8005.
    // Without a source the plane stays plain background.
    if (source)
        copy_plane_rect(source, 0, 0, plane, 0, 0, min32(width, source->width), min32(height, source->height),
                        PLANECOPY_SKIP_KEY_HIGH, uint32_t(key & 0xFF) | uint32_t(lv) << 8);
    return plane;
}

// Draws the shape at the given level into a plane with a border as wide as the radius, then blurs
// it. The caller owns the plane; null comes back for an empty or too large size or when allocation
// fails.
Bitmap* shadow_border_new(Bitmap* alpha, Bitmap* mask, Bitmap* palette_image, int32_t key_pen, int32_t sx, int32_t sy,
                          int32_t width, int32_t height, double radius, double sigma, int32_t level, int hard_edge,
                          int second_blur)
{
    // Limited before the conversion, since a huge double does not fit an int; NaN becomes 0. A
    // fraction is dropped, so 5.9 gives a border of 5.
    const int32_t r = radius > 0.0 ? (radius < 1e6 ? int32_t(radius) : 1000000) : 0;
    if (width <= 0 || height <= 0) return nullptr;
    // The border gives the blur room on each side: 100 x 40 with r = 5 makes 110 x 50, the shape
    // starting at (5, 5). The sums are 64-bit so that the range test sees the true size.
    const int64_t pw = int64_t{width} + 2 * r, ph = int64_t{height} + 2 * r;
    if (pw > INT32_MAX || ph > INT32_MAX) return nullptr;
    Bitmap* plane = plane_new(int32_t(pw), int32_t(ph), 1, nullptr, 0);
    if (!plane) return nullptr;
    const uint8_t lv = uint8_t(clamp_byte(level));
    // The source area must lie inside the source plane.
    auto inside = [&](Bitmap* b) { return imgops::area_inside(b, sx, sy, width, height); };
    // The choice of shape: the palette image if there is no mask, else alpha, else the mask, else
    // a plain rectangle. With palette image, mask and alpha all given, alpha is used.
    if (palette_image && !mask) {
        if (inside(palette_image))
            copy_plane_rect(palette_image, sx, sy, plane, r, r, width, height, PLANECOPY_SKIP_KEY_HIGH,
                            uint32_t(key_pen & 0xFF) | uint32_t(lv) << 8);
    } else if (alpha) {
        if (inside(alpha)) copy_plane_rect(alpha, sx, sy, plane, r, r, width, height, PLANECOPY_KEY_VALUE, lv);
    } else if (mask) {
        if (inside(mask)) mask_to_alpha_rect(mask, sx, sy, plane, r, r, width, height, lv);
    } else {
        fill_plane_rect(plane, r, r, width, height, lv);
    }
    // No bitmap and no held lock, so image_convolve filters this plane alone. The whole plane is
    // passed, border included, for the shape to spread into.
    image_convolve(CONVOLVE_BLUR, nullptr, plane, plane->width, plane->height, radius, sigma, nullptr);
    // Each byte the blur left above zero becomes 255, so the shape keeps the blur's spread but
    // loses its soft slope.
    if (hard_edge) {
        // Declared inside the block so that the lock is released before the second blur takes its
        // own.
        PlaneAccess p(plane, true);
        if (p.ok())
            for (int32_t y = 0; y < plane->height; ++y) {
                uint8_t* row = p.at(0, y);
                for (int32_t x = 0; x < plane->width; ++x)
                    if (row[x]) row[x] = 255;
            }
    }
    // Comes after the hard edge step and softens it again. It uses half the radius and a third of
    // that as sigma: a radius of 6 gives 3 and 1.
    if (second_blur && alpha)
        image_convolve(CONVOLVE_BLUR, nullptr, plane, plane->width, plane->height, radius / 2, radius / 2 / 3, nullptr);
    return plane;
}

// Splits by target. A palette image goes through quantize_job_run, which maps the colours to the
// target's palette; a 32-bit bitmap goes through px_mix. An empty area is a success in both cases.
int image_mix(const ImageMixArgs& m)
{
    if (m.width <= 0 || m.height <= 0) return 0;
    const int32_t level = clamp_byte(m.level);
    if (m.target_palette_image) {
        PlaneAccess target(m.target_palette_image, true);
        if (!target.ok()) return ERR_LOCKBMAP;
        if (!imgops::area_inside(m.target_palette_image, m.tx, m.ty, m.width, m.height)) return ERR_BADDIMENSIONS;
        // A depth of 1 to 8 gives its number of colours, 4 giving 16; any other depth counts as 8
        // and gives 256.
        int32_t colours = 1 << (m.target_depth > 0 && m.target_depth <= 8 ? m.target_depth : 8);
        uint32_t flags = QJOB_FIXED | QJOB_BLEND | QJOB_LEVEL | QJOB_RESTORE | (m.dither ? QJOB_DITHER : 0u);
        // True colour pixels come first, then a palette image, then an alpha plane on its own.
        if (m.source) {
            imgops::ImagePixelLock src(m.source, false);
            if (!src.ok()) return ERR_LOCKBMAP;
            if (!imgops::area_inside(m.source, m.sx, m.sy, m.width, m.height)) return ERR_BADDIMENSIONS;
            return quantize_job_run(src.info().pixels, nullptr, -1, src.info().pixel_format, src.info().bytes_per_pixel,
                                    m.sx, m.sy, target.pixels(), m.tx, m.ty, m.width, m.height, src.info().row_length,
                                    target.row(), m.target_palette, -1, m.source_mask, m.source_alpha, &colours,
                                    uint32_t(level), flags, nullptr, 256);
        }
        Bitmap* eight = m.source_palette_image ? m.source_palette_image : m.source_alpha;
        if (!eight) return 0;
        PlaneAccess src(eight, false);
        if (!src.ok()) return ERR_LOCKBMAP;
        if (!imgops::area_inside(eight, m.sx, m.sy, m.width, m.height)) return ERR_BADDIMENSIONS;
        if (m.source_palette_image) {
            // The source's palette is used only if own_palette is set and there is one; otherwise
            // its indices are read as colours of the target's palette.
            const uint32_t* palette = m.own_palette && m.source_palette ? m.source_palette : m.target_palette;
            return quantize_job_run(src.pixels(), palette, int32_t(m.pen), PIXFMT_PLANE8, 1, m.sx, m.sy,
                                    target.pixels(), m.tx, m.ty, m.width, m.height, src.row(), target.row(),
                                    m.target_palette, -1, m.source_mask, m.source_alpha, &colours, uint32_t(level),
                                    flags, nullptr, 256);
        }
        // The alpha plane is now the pixel source, so no alpha is passed beside it. The pen
        // supplies the colour and the level moves to the top byte: pen 0xFF8000 at level 128 gives
        // 0x80FF8000.
        flags |= QJOB_TINT;
        return quantize_job_run(src.pixels(), nullptr, -1, PIXFMT_PLANE8, 1, m.sx, m.sy, target.pixels(), m.tx, m.ty,
                                m.width, m.height, src.row(), target.row(), m.target_palette, -1, m.source_mask,
                                nullptr, &colours, (m.pen & 0x00FFFFFFu) | uint32_t(level) << 24, flags, nullptr, 256);
    }

    EffectLock target(m.target, nullptr);
    if (!target.ok()) return ERR_LOCKBMAP;
    // Comes before the area tests, so a level of 0 or a target of another depth returns 0 even
    // when the rectangles do not fit.
    if (!target.is32() || level == 0) return 0;
    if (!imgops::area_inside(m.target, m.tx, m.ty, m.width, m.height)) return ERR_BADDIMENSIONS;
    imgops::ImagePixelLock src(m.source, false);
    // A palette image counts only when there is no true colour source.
    Bitmap* eight = m.source ? nullptr : m.source_palette_image;
    PlaneAccess src8(eight, false), mask(m.source_mask, false), src_alpha(m.source_alpha, false),
        dst_alpha(m.target_alpha, true);
    if ((m.source && !src.ok()) || (eight && !src8.ok()) || (m.source_mask && !mask.ok()) ||
        (m.source_alpha && !src_alpha.ok()) || (m.target_alpha && !dst_alpha.ok()))
        return ERR_LOCKBMAP;
    // The source pictures share the origin sx, sy, while the target and its alpha plane share tx,
    // ty. Nothing is clipped here: one picture that is too small stops the whole call.
    for (Bitmap* b : {m.source, eight, m.source_mask, m.source_alpha})
        if (b && !imgops::area_inside(b, m.sx, m.sy, m.width, m.height)) return ERR_BADDIMENSIONS;
    if (m.target_alpha && !imgops::area_inside(m.target_alpha, m.tx, m.ty, m.width, m.height)) return ERR_BADDIMENSIONS;
    if (m.source && src.info().bytes_per_pixel != 4) return 0;
    PxMixParams p{};
    // Null when neither colour source is given; px_mix then has the pen, the mask and the alpha
    // plane to work from.
    p.src = m.source ? static_cast<const void*>(src.info().pixels) : eight ? src8.pixels() : nullptr;
    p.dst = target.pixels();
    p.src_x = m.sx, p.src_y = m.sy, p.dst_x = m.tx, p.dst_y = m.ty;
    p.width = m.width, p.height = m.height;
    p.src_stride = m.source ? src.info().row_length : src8.row();
    p.dst_stride = target.row();
    p.format = target.format();
    p.src_bytes = eight ? 1 : 4;
    p.level = level;
    p.mask = mask.pixels(), p.mask_stride = mask.row();
    p.src_alpha = src_alpha.pixels(), p.src_alpha_stride = src_alpha.row();
    p.dst_alpha = dst_alpha.pixels(), p.dst_alpha_stride = dst_alpha.row();
    p.palette = m.own_palette && m.source_palette ? m.source_palette : m.target_palette;
    p.key = m.pen;
    // Indices mean nothing without colours, so the target stays as it is.
    if (eight && !p.palette) return 0;
    px_mix(p);
    return 0;
}

// Without dithering this is image_to_gray in mode 1. With it, the picture is reduced to two
// colours, whose indices are then turned into black or white.
int image_monochrome(Bitmap* bitmap, int32_t width, int32_t height, int dither)
{
    if (!dither) return image_to_gray(bitmap, width, height, 1, nullptr);
    EffectLock l(bitmap, nullptr);
    if (!l.ok()) return ERR_LOCKBMAP;
    const int32_t w = l.cut_w(width), h = l.cut_h(height);
    if (!l.is32() || w <= 0 || h <= 0) return 0;
    // One byte per pixel, packed: dest_row_length is w, so the loop at the end can run over the
    // map without regard to rows.
    FxArray<uint8_t> map(int64_t{w} * h);
    if (!map.ok()) return ERR_MEM;
    uint32_t palette[256] = {};
    // Goes in as the wanted number of colours and is read again after the reduction, when it can
    // be lower.
    int32_t count = 2;
    QuantizeJob job{};
    job.source = l.pixels();
    job.source_pen = 0xFFFFFFFFu;
    job.source_format = l.format();
    job.bytes_per_pixel = 4;
    job.width = w;
    job.height = h;
    job.source_row_length = l.row();
    job.dest_row_length = w;
    job.dest = map.get();
    job.palette = palette;
    job.color_count = &count;
    job.transparent_color = 0xFFFFFFFFu;
    job.dither = 1;
    job.transparent_index = -1;
    job.level = -1;
    job.tint_color = 0xFFFFFFFFu;
    job.alpha_threshold = gfx_transparent_threshold();
    quantize_colors(job);
    // The quantizer wrote into the map, so the bitmap has not been painted over yet when this
    // returns.
    if (!job.result) return ERR_MEM;
    // The lighter of the two colours becomes white, whichever index it got; a single
    // colour is white when it is light.
    auto light = [&](int i) {
        // Weighted brightness with red in bits 16 to 23. Pure green, 0x00FF00, gives 149.7 and so
        // counts as light in the single colour case.
        const uint32_t c = palette[i];
        return (c >> 8 & 0xFF) * 0.587 + (c >> 16 & 0xFF) * 0.299 + (c & 0xFF) * 0.114;
    };
    uint8_t white[2];
    // Both entries get the same value, so the result does not depend on which index the map holds.
    if (count < 2) {
        white[0] = white[1] = light(0) > 128.0 ? 1 : 0;
    } else {
        // Exactly one index becomes white; on equal brightness it is index 1.
        white[1] = light(1) >= light(0) ? 1 : 0;
        white[0] = white[1] ? 0 : 1;
    }
    uint8_t* p = map.get();
    // Rewrites the map in place from colour index to 0 or 1. The mask keeps the lookup within the
    // two entries of white.
    for (int64_t i = 0; i < int64_t{w} * h; ++i) p[i] = white[p[i] & 1];
    px_fill_by_format(l.pixels(), w, h, l.format(), l.row(), p);
    return 0;
}
