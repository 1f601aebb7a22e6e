// Pixel steps of the transition effects, in the order of fx_steps.h.
#include "graphics/fx_steps.h"

#include <cmath>
#include <cstring>

#include "graphics/fx_math.h"
#include "graphics/px_kernels.h"

namespace {

// Bits run from the most significant end: x = 10 is mask 0x20 of byte 1. There is no range check,
// so x must be non-negative and inside the row.
inline bool bit_of(const uint8_t* row, int32_t x) { return (row[x >> 3] & (0x80 >> (x & 7))) != 0; }
inline void set_bit(uint8_t* row, int32_t x, bool on)
{
    const uint8_t m = uint8_t(0x80 >> (x & 7));
    if (on)
        row[x >> 3] |= m;
    else
        row[x >> 3] &= uint8_t(~m);
}

// Needs n of at least 1, because n = 0 would give -1. The ripple and swirl loops return early on
// empty sizes before they get here.
inline int32_t clamp_to(int32_t v, int32_t n) { return v < 0 ? 0 : v >= n ? n - 1 : v; }

// The palette in the pixel format, made once per call.
struct FormatPalette {
    uint32_t words[256];
    FormatPalette(const uint32_t* palette, int32_t format)
    {
        // Without a palette the index itself becomes the pixel word.
        for (int i = 0; i < 256; ++i) words[i] = palette ? px_from_argb(format, palette[i]) : uint32_t(i);
    }
};

// Pixel (x, y) of a 32-bit or 8-bit picture as a word of the format.
inline uint32_t pixel_word(const void* src, int32_t bytes, int32_t stride, const FormatPalette& pal, int32_t x,
                           int32_t y)
{
    // The row offset is widened to 64 bits before the multiplication, so a large picture cannot
    // overflow it.
    if (bytes == 1) return pal.words[static_cast<const uint8_t*>(src)[int64_t{y} * stride + x]];
    return static_cast<const uint32_t*>(src)[int64_t{y} * stride + x];
}

}  // namespace

// ---- Pixelation ---------------------------------------------------------------------------

void px_pixelate(const PixelateJob& job)
{
    // A block size of zero or less must stop here, since the loops below advance by it and would
    // never end.
    if (job.width <= 0 || job.height <= 0 || job.block <= 0) return;
    const FormatPalette pal(job.palette, job.format);
    const bool indexed = job.src_bytes == 1;
    for (int32_t by = 0; by < job.height; by += job.block) {
        // Blocks at the bottom and right edges are cut to the picture: with height 10 and block 4
        // the last block starts at 8 and is 2 rows high.
        const int32_t bh = job.height - by < job.block ? job.height - by : job.block;
        for (int32_t bx = 0; bx < job.width; bx += job.block) {
            const int32_t bw = job.width - bx < job.block ? job.width - bx : job.block;
            // The top-left pixel speaks for the whole block, for visibility as well as colour.
            // Only one source of transparency counts: the mask first, then the alpha plane, then
            // the pen index of an 8-bit picture. With none of them the block is opaque at alpha
            // 255.
            bool opaque = true;
            uint8_t alpha = 255;
            if (job.src_mask) {
                opaque = bit_of(job.src_mask + int64_t{by} * job.src_mask_stride, bx);
            } else if (job.src_alpha) {
                alpha = job.src_alpha[int64_t{by} * job.src_alpha_stride + bx];
                opaque = alpha != 0;
            } else if (indexed && job.src) {
                const int32_t index = static_cast<const uint8_t*>(job.src)[int64_t{by} * job.src_stride + bx];
                opaque = index != job.pen;
            }
            // Either picture pointer may be null; the mask and alpha planes are still written
            // then. A transparent block leaves the destination colours alone but clears its part
            // of both planes.
            const bool colour = opaque && job.src && job.dst;
            const uint32_t word = colour ? pixel_word(job.src, job.src_bytes, job.src_stride, pal, bx, by) : 0;
            for (int32_t y = by; y < by + bh; ++y) {
                if (colour) {
                    uint32_t* row = static_cast<uint32_t*>(job.dst) + int64_t{y} * job.dst_stride;
                    for (int32_t x = bx; x < bx + bw; ++x) row[x] = word;
                }
                if (job.dst_mask) {
                    uint8_t* row = job.dst_mask + int64_t{y} * job.dst_mask_stride;
                    // Bits are set one at a time because a block may begin or end inside a byte
                    // whose other bits belong to its neighbours.
                    for (int32_t x = bx; x < bx + bw; ++x) set_bit(row, x, opaque);
                }
                if (job.dst_alpha)
                    std::memset(job.dst_alpha + int64_t{y} * job.dst_alpha_stride + bx, opaque ? alpha : 0, size_t(bw));
            }
        }
    }
}

// The 8-bit form of the pixelation: indices are copied unconverted and the pen index alone decides
// transparency. Both picture pointers are used without a null test, and the destination stride
// counts bytes.
void px_pixelzoom_step(const PixelateJob& job)
{
    if (job.width <= 0 || job.height <= 0 || job.block <= 0) return;
    const auto* src = static_cast<const uint8_t*>(job.src);
    auto* dst = static_cast<uint8_t*>(job.dst);
    for (int32_t by = 0; by < job.height; by += job.block) {
        const int32_t bh = job.height - by < job.block ? job.height - by : job.block;
        for (int32_t bx = 0; bx < job.width; bx += job.block) {
            const int32_t bw = job.width - bx < job.block ? job.width - bx : job.block;
            // The index is read before the block is written, and a block writes only its own area,
            // so a later block's top-left pixel is still unchanged even when source and
            // destination are the same picture.
            const int32_t index = src[int64_t{by} * job.src_stride + bx];
            const bool opaque = index != job.pen;
            for (int32_t y = by; y < by + bh; ++y) {
                if (opaque) std::memset(dst + int64_t{y} * job.dst_stride + bx, index, size_t(bw));
                if (job.dst_mask) {
                    uint8_t* row = job.dst_mask + int64_t{y} * job.dst_mask_stride;
                    for (int32_t x = bx; x < bx + bw; ++x) set_bit(row, x, opaque);
                }
            }
        }
    }
}

// ---- Dissolve -----------------------------------------------------------------------------

void px_dissolve_step(const DissolveJob& job, int32_t threshold)
{
    // The ranks are read as one packed run of width * height bytes with no row padding, so the
    // pointer must advance for every pixel, shown or not.
    const uint8_t* rank = job.ranks;
    for (int32_t y = 0; y < job.height; ++y) {
        const uint8_t* src = job.src ? job.src + int64_t{y} * job.src_stride : nullptr;
        uint8_t* dst = job.dst + int64_t{y} * job.dst_stride;
        for (int32_t x = 0; x < job.width; ++x) {
            const int32_t r = *rank++;
            // Ranks are bytes, so threshold 0 shows nothing and 256 shows everything; rank 100
            // first appears at threshold 101. The inverse mode shows exactly the complementary
            // pixels, so the same ranks can drive a picture out while another comes in.
            const bool shows = job.inverse ? r >= threshold : r < threshold;
            if (job.plane_mode)
                dst[x] = shows && src ? src[x] : 0;
            else
                set_bit(dst, x, shows && (!src || bit_of(src, x)));
        }
    }
}

// ---- Roll -----------------------------------------------------------------------------------

int px_wave_strip8(const RollJob& job, int32_t sx, int32_t sy, int32_t width, int32_t height, int32_t dx, int32_t dy)
{
    // Returns 0 for an empty strip and 1 once it has been copied, which px_roll_step uses for its
    // count. Nothing is clipped, so both rectangles must lie inside their pictures.
    if (width <= 0 || height <= 0) return 0;
    const auto* src = static_cast<const uint8_t*>(job.src);
    auto* dst = static_cast<uint8_t*>(job.dst);
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* s = src + int64_t{sy + y} * job.src_stride + sx;
        uint8_t* d = dst + int64_t{dy + y} * job.dst_stride + dx;
        uint8_t* m = job.dst_mask ? job.dst_mask + int64_t{dy + y} * job.dst_mask_stride : nullptr;
        for (int32_t x = 0; x < width; ++x) {
            // A pen pixel keeps what the destination already shows but still clears its mask bit,
            // so the mask describes this strip alone.
            const bool visible = s[x] != job.pen;
            if (visible) d[x] = s[x];
            if (m) set_bit(m, dx + x, visible);
        }
    }
    return 1;
}

int px_wave_strip32(const RollJob& job, int32_t sx, int32_t sy, int32_t width, int32_t height, int32_t dx, int32_t dy)
{
    if (width <= 0 || height <= 0) return 0;
    const bool indexed = job.src_bytes == 1;
    // The table is rebuilt on every call, that is, once for each strip of a roll. For 32-bit
    // sources it is filled with plain indices and never consulted.
    const FormatPalette pal(indexed ? job.palette : nullptr, job.format);
    auto* dst = static_cast<uint32_t*>(job.dst);
    for (int32_t y = 0; y < height; ++y) {
        uint32_t* d = dst + int64_t{dy + y} * job.dst_stride + dx;
        uint8_t* m = job.dst_mask ? job.dst_mask + int64_t{dy + y} * job.dst_mask_stride : nullptr;
        uint8_t* a = job.dst_alpha ? job.dst_alpha + int64_t{dy + y} * job.dst_alpha_stride + dx : nullptr;
        for (int32_t x = 0; x < width; ++x) {
            const int32_t px = sx + x, py = sy + y;
            const uint32_t word = pixel_word(job.src, job.src_bytes, job.src_stride, pal, px, py);
            // The first transparency source present decides, and it also selects the plane that is
            // updated: a source mask or the pen writes the destination mask, a source alpha plane
            // writes the destination alpha. An opaque 32-bit source touches neither plane.
            if (job.src_mask) {
                const bool visible = bit_of(job.src_mask + int64_t{py} * job.src_mask_stride, px);
                if (visible) d[x] = word;
                if (m) set_bit(m, dx + x, visible);
            } else if (job.src_alpha) {
                const uint8_t alpha = job.src_alpha[int64_t{py} * job.src_alpha_stride + px];
                if (alpha) d[x] = word;
                // Alpha is copied even when it is 0, so that a pixel whose colour was skipped also
                // becomes transparent in the destination.
                if (a) a[x] = alpha;
            } else if (indexed) {
                const bool visible = static_cast<const uint8_t*>(job.src)[int64_t{py} * job.src_stride + px] != job.pen;
                if (visible) d[x] = word;
                if (m) set_bit(m, dx + x, visible);
            } else {
                d[x] = word;
            }
        }
    }
    return 1;
}

// Redraws the strips behind the moving front, each taken from a source line shifted by its phase.
// The results in job are reset before the early return, so a caller sees no values left from an
// earlier step.
void px_roll_step(RollJob& job)
{
    const int32_t n = job.strip_count, p = job.front, length = job.across;
    job.drawn = 0;
    job.drawn_front = p;
    job.first_index = FX_ROLL_NONE;
    if (n <= 0) return;
    const double step = FX_TWO_PI / n;
    const bool bytes = job.src_bytes == 1 && job.dst_bytes == 1;
    for (int32_t j = 0; j < n; ++j) {
        // The n strips end at the front: with front 10 and n = 4 they land on 7, 8, 9 and 10.
        // Those beyond either end of the picture are skipped, which lets the front start before it
        // and run past it.
        const int64_t i = int64_t{p} - n + 1 + j;
        if (i < 0 || i >= length) continue;
        const double offset = job.phase[j] / step;
        // Written as a negated comparison so that not-a-number is rejected too; converting such a
        // value or a huge one to an integer would be undefined.
        if (!(std::fabs(offset) < 1e9)) continue;
        const int64_t b = int64_t{p} + int64_t(offset);
        if (b < 0 || b >= length) continue;
        const int32_t si = int32_t(b), di = int32_t(i);
        int copied;
        if (job.columns)
            copied = bytes ? px_wave_strip8(job, si, 0, 1, job.along, di, 0)
                           : px_wave_strip32(job, si, 0, 1, job.along, di, 0);
        else
            copied = bytes ? px_wave_strip8(job, 0, si, job.along, 1, 0, di)
                           : px_wave_strip32(job, 0, si, job.along, 1, 0, di);
        if (!copied) continue;
        // Destinations rise with j, so the first strip copied has the lowest index. Skipped strips
        // can leave gaps, so first_index and drawn need not describe an unbroken range.
        if (job.first_index == FX_ROLL_NONE) job.first_index = di;
        ++job.drawn;
    }
}

// ---- Ripple and swirl ----------------------------------------------------------------------

namespace {

// The pictures of one frame with the copies that let every read see the unchanged
// picture; ok() is false when a copy could not be made.
class FrameSources {
public:
    // Copies are sized 0 when not needed. An array of size 0 reports not ok, so ok() is tested
    // only where a copy was really wanted. With a source alpha plane no copies are made at all.
    FrameSources(const FxPictures& p, int32_t width, int32_t height)
        : p_(p),
          pal_(p.src_palette, p.format),
          second_pal_(p.second_palette, p.format),
          pixel_copy_(!p.src_alpha && !p.src && p.dst ? int64_t{width} * height : 0),
          mask_copy_(!p.src_alpha && p.dst_mask && !p.src_mask ? int64_t{p.dst_mask_stride} * height : 0),
          alpha_copy_(!p.src_alpha && p.dst_alpha ? int64_t{p.dst_alpha_stride} * height : 0)
    {
        alpha_mode_ = p.src_alpha != nullptr;
        if (alpha_mode_) return;
        if (!p.src && p.dst) {
            if (!pixel_copy_.ok()) {
                ok_ = false;
                return;
            }
            for (int32_t y = 0; y < height; ++y)
                std::memcpy(pixel_copy_.get() + int64_t{y} * width, p.dst + int64_t{y} * p.dst_stride,
                            size_t(width) * 4);
            // From here reads go to the packed copy, so its stride is the width and its pixels are
            // 32-bit, whatever the caller's source fields held.
            p_.src = pixel_copy_.get();
            p_.src_bytes = 4;
            p_.src_stride = width;
        }
        if (p.dst_mask && !p.src_mask) {
            if (!mask_copy_.ok()) {
                ok_ = false;
                return;
            }
            // The whole plane is copied, row padding included, so the copy keeps the destination's
            // stride.
            std::memcpy(mask_copy_.get(), p.dst_mask, size_t(p.dst_mask_stride) * size_t(height));
            p_.src_mask = mask_copy_.get();
            p_.src_mask_stride = p.dst_mask_stride;
        }
        if (p.dst_alpha) {
            if (!alpha_copy_.ok()) {
                ok_ = false;
                return;
            }
            std::memcpy(alpha_copy_.get(), p.dst_alpha, size_t(p.dst_alpha_stride) * size_t(height));
            plane_src_ = alpha_copy_.get();
        }
    }
    bool ok() const { return ok_; }

    // Destination pixel (x, y) from the source position (sx, sy) at the level.
    void produce(int32_t x, int32_t y, int32_t sx, int32_t sy, int level) const
    {
        const FxPictures& p = p_;
        if (alpha_mode_) {
            const uint8_t a = p.src_alpha[int64_t{sy} * p.src_alpha_stride + sx];
            uint8_t* da = p.dst_alpha ? p.dst_alpha + int64_t{y} * p.dst_alpha_stride + x : nullptr;
            // Where the source alpha is 0 the colour stays as it was and only the destination
            // alpha is cleared.
            if (a) {
                if (p.dst && p.src)
                    p.dst[int64_t{y} * p.dst_stride + x] = pixel_word(p.src, p.src_bytes, p.src_stride, pal_, sx, sy);
                // The level scales the source alpha: at level 51, alpha 200 becomes 40, or 160
                // when fading out.
                if (da) *da = uint8_t((p.fade_out ? 255 - level : level) * a / 255);
            } else if (da) {
                *da = 0;
            }
            return;
        }
        if (p.dst && p.src) {
            const uint32_t word = pixel_word(p.src, p.src_bytes, p.src_stride, pal_, sx, sy);
            uint32_t& d = p.dst[int64_t{y} * p.dst_stride + x];
            // Both pictures are sampled at the same displaced position, so they move together
            // while they mix. This path returns before the planes, leaving mask and alpha
            // unchanged.
            if (p.second) {
                const uint32_t under =
                    px_to_argb(p.format, pixel_word(p.second, p.second_bytes, p.second_stride, second_pal_, sx, sy));
                d = px_from_argb(p.format, px_blend_argb(under, px_to_argb(p.format, word), level));
                return;
            }
            d = word;
        } else if (p.second) {
            return;
        }
        if (p.dst_mask && p.src_mask)
            set_bit(p.dst_mask + int64_t{y} * p.dst_mask_stride, x,
                    bit_of(p.src_mask + int64_t{sy} * p.src_mask_stride, sx));
        if (p.dst_alpha && plane_src_)
            p.dst_alpha[int64_t{y} * p.dst_alpha_stride + x] = plane_src_[int64_t{sy} * p.dst_alpha_stride + sx];
    }

private:
    // A private copy of the description, because the constructor redirects its source pointers to
    // the arrays below; the caller's own structure stays untouched.
    FxPictures p_;
    FormatPalette pal_, second_pal_;
    FxArray<uint32_t> pixel_copy_;
    FxArray<uint8_t> mask_copy_, alpha_copy_;
    const uint8_t* plane_src_ = nullptr;
    bool alpha_mode_ = false;
    bool ok_ = true;
};

inline int clamp_level(int64_t level) { return level < 0 ? 0 : level > 255 ? 255 : int(level); }

constexpr double RIPPLE_TWO_PI = 6.28318530717959;

}  // namespace

// Must run before the first frame, and again when the size or centre changes, since the distances
// are stored row by row for exactly that geometry.
void px_ripple_init(RippleState& s)
{
    fx_fill_sine_tables(s.sine, nullptr);
    int64_t i = 0;
    for (int32_t y = 0; y < s.height; ++y)
        for (int32_t x = 0; x < s.width; ++x) {
            const int64_t dx = int64_t{x} - s.centre_x, dy = int64_t{y} - s.centre_y;
            const int64_t sq = dx * dx + dy * dy;
            // Squares are summed in 64 bits and capped to the root's input range, so distances
            // beyond 46340 are stored as 46340.
            s.distance[i++] = px_isqrt(sq > INT32_MAX ? INT32_MAX : int32_t(sq));
        }
}

void px_ripple_displace(double phase, int32_t x, int32_t y, RippleState& s)
{
    // The pixel's distance is taken by a running cursor, not by x and y. Calls must therefore come
    // once per pixel in row order, with next_distance set to 0 before the first.
    const int32_t d = s.distance[s.next_distance++];
    double a = double(d) / s.wavelength * RIPPLE_TWO_PI - phase;
    // Far-out angles are first brought near the range in one step; the last turns are
    // taken off one at a time.
    if (std::fabs(a) > 64.0 * RIPPLE_TWO_PI) a = std::fmod(a, RIPPLE_TWO_PI);
    while (a > RIPPLE_TWO_PI) a -= RIPPLE_TWO_PI;
    while (a < 0.0) a += RIPPLE_TWO_PI;
    const double index = a / 0.001;
    // A full turn reaches index 6283, inside the 6300 entries; the test is for angles that are not
    // numbers.
    const int32_t k = index >= 0.0 && index < double(FX_SINE_TABLE_SIZE) ? int32_t(index) : 0;
    // The last factor is 1 at the centre and 0 at the radius, so the wave dies out towards the
    // rim. The radius must not be 0.
    double o = s.sine[k] * s.amplitude * ((s.radius - d) / s.radius);
    if (d != 0) o *= s.wavelength / d;
    // The offset from the centre is scaled, so a pixel reads from a point on its own ray: 20
    // pixels right of the centre with o = 0.1, it reads 2 pixels further out.
    const double nx = (x - s.centre_x) * o + x, ny = (y - s.centre_y) * o + y;
    // The range is tested before the conversion to an integer; a position that fails the test
    // falls back to the pixel's own coordinate.
    s.pos_x = std::isfinite(nx) && std::fabs(nx) < 1e9 ? clamp_to(int32_t(nx), s.width) : x;
    s.pos_y = std::isfinite(ny) && std::fabs(ny) < 1e9 ? clamp_to(int32_t(ny), s.height) : y;
}

void px_ripple_frame(RippleState& s, int32_t frame)
{
    if (s.width <= 0 || s.height <= 0) return;
    const int32_t half = s.half > 0 ? s.half : 1;
    double phase = s.phase;
    if (frame >= 0) {
        // The amplitude climbs to the middle frame and falls again: with half = 10 the factor is
        // 10 at frame 10, 5 at frame 15 and 0 at frame 20. A negative frame keeps the amplitude
        // and phase already in the state.
        s.amplitude = s.amplitude_per_frame * double(frame < half ? frame : 2 * half - frame);
        phase = double(frame);
    }
    const int level = clamp_level(int64_t{frame} * 255 / (2 * int64_t{half}));
    // The copies must be taken before the first pixel is written, because displaced reads would
    // otherwise meet pixels of this same frame. If one fails, the picture is left as it was.
    const FrameSources src(s.pics, s.width, s.height);
    if (!src.ok()) return;
    s.next_distance = 0;
    for (int32_t y = 0; y < s.height; ++y)
        for (int32_t x = 0; x < s.width; ++x) {
            px_ripple_displace(phase, x, y, s);
            src.produce(x, y, s.pos_x, s.pos_y, level);
        }
}

// Must run before px_swirl, which reads both tables.
void px_build_sincos_table(SwirlState& s) { fx_fill_sine_tables(s.sine, s.cosine); }

void px_swirl(SwirlState& s, int32_t angle)
{
    if (s.width <= 0 || s.height <= 0) return;
    // The twist winds up to 360 degrees and then unwinds: angle 540 gives 180, and 720 gives 0
    // again.
    const int32_t g = angle < 360 ? angle : 720 - angle;
    const double theta_max = g * 0.017453292519943295;
    const int level = clamp_level(int64_t{angle} * 255 / 720);
    const double half_w = s.width / 2.0, half_h = s.height / 2.0;
    const double radius = half_w > half_h ? half_w : half_h;
    double ax = 1.0, ay = 1.0;
    // The shorter axis is stretched so that the ellipse touching all four sides becomes a circle.
    // For 200 x 100, ax is 2 and v reaches 100, the same as the radius.
    if (s.height < s.width)
        ax = double(s.width) / s.height;
    else
        ay = double(s.height) / s.width;
    const FrameSources src(s.pics, s.width, s.height);
    if (!src.ok()) return;
    for (int32_t y = 0; y < s.height; ++y)
        for (int32_t x = 0; x < s.width; ++x) {
            const double u = (x - half_w) * ay, v = (y - half_h) * ax;
            const double r2 = u * u + v * v;
            int32_t sx = x, sy = y;
            // Pixels outside the ellipse, such as the corners, are taken from their own position.
            if (radius * radius > r2) {
                const double r = px_isqrt(int32_t(r2));
                const double t = 1.0 - r / radius;
                // The turn is full at the centre and fades with the square of the distance to the
                // rim: halfway out, t is 0.5 and theta a quarter of the maximum.
                const double theta = t * t * theta_max;
                double sn, cs;
                // The tables hold no negative angles, so those are computed directly.
                if (g < 0) {
                    sn = std::sin(theta);
                    cs = std::cos(theta);
                } else {
                    int32_t k = int32_t(theta / 0.001);
                    k = k < 0 ? 0 : k >= FX_SINE_TABLE_SIZE ? FX_SINE_TABLE_SIZE - 1 : k;
                    sn = s.sine[k];
                    cs = s.cosine[k];
                }
                // After the rotation the stretch is divided out again and the centre added back.
                // Fractions are dropped and the clamp keeps the read inside the picture.
                sy = clamp_to(int32_t((sn * u + cs * v) / ax + half_h), s.height);
                sx = clamp_to(int32_t((cs * u - sn * v) / ay + half_w), s.width);
            }
            src.produce(x, y, sx, sy, level);
        }
}
