// Raster drawing kernels: plotter, anti-aliased and thick lines, coverage plotting, the
// boundary and seed flood fills and the even-odd polygon mask filler.
#include "graphics/flood_lines.h"

#include <math.h>
#include <stddef.h>
#include <string.h>

#include <algorithm>
#include <type_traits>

#include "base/error_codes.h"
#include "core/memory.h"
#include "graphics/px_kernels.h"

namespace {

inline bool bit_set(const uint8_t* plane, ptrdiff_t stride, int x, int y)
{
    return plane[y * stride + (x >> 3)] & (0x80 >> (x & 7));
}

// A stack of plain records that doubles its storage as it fills. A failed growth is
// reported to the caller instead of dropping the record.
template <typename T>
class GrowStack {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    GrowStack() = default;
    GrowStack(const GrowStack&) = delete;
    GrowStack& operator=(const GrowStack&) = delete;
    ~GrowStack() { sys_free(items_); }

    // False when the storage could not grow; the stack is unchanged then.
    bool push(const T& item)
    {
        if (size_ == capacity_ && !grow()) return false;
        items_[size_++] = item;
        return true;
    }
    bool empty() const { return size_ == 0; }
    T& top() { return items_[size_ - 1]; }
    T pop() { return items_[--size_]; }

private:
    bool grow()
    {
        size_t capacity = capacity_ ? capacity_ * 2 : 256;
        T* items = static_cast<T*>(sys_alloc(capacity * sizeof(T), 0));
        if (!items) return false;
        if (size_) memcpy(items, items_, size_ * sizeof(T));
        sys_free(items_);
        items_ = items;
        capacity_ = capacity;
        return true;
    }

    T* items_ = nullptr;
    size_t size_ = 0, capacity_ = 0;
};

// The fill colour as it reads back from a pixel of the target's width.
inline uint32_t stored_fill(const FloodTarget& t)
{
    return t.bytes_per_pixel >= 4 ? t.fill_color : t.fill_color & ((1u << (8 * t.bytes_per_pixel)) - 1);
}

inline bool in_region(const FloodTarget& t, int x, int y)
{
    return x >= t.x0 && y >= t.y0 && int64_t(x) < int64_t(t.x0) + t.width && int64_t(y) < int64_t(t.y0) + t.height;
}

}  // namespace

// ---- Plotter and lines ------------------------------------------------------------------

void px_plot(PlotTarget& t, int x, int y)
{
    if (t.clip) {
        if (x < t.clip_x || y < t.clip_y || x >= int64_t(t.clip_x) + t.clip_width ||
            y >= int64_t(t.clip_y) + t.clip_height)
            return;
        if (t.clip_mask && !bit_set(t.clip_mask, t.clip_mask_stride, x - t.clip_x, y - t.clip_y)) return;
    }
    if (t.bytes_per_pixel == 4) {
        uint32_t value = t.color;
        if (t.texture) {
            value = t.texture[ptrdiff_t(y) * t.texture_stride + x];
            if (t.level != 255 && !t.alpha) {
                uint32_t c = px_to_argb(t.format, value);
                t.red = int32_t(c >> 16 & 255), t.green = int32_t(c >> 8 & 255), t.blue = int32_t(c & 255);
            }
        }
        uint32_t& dest = t.pixels[ptrdiff_t(y) * t.stride + x];
        if (t.level == 255 || t.alpha) {
            dest = value;
        } else {
            uint32_t color = uint32_t(t.red & 255) << 16 | uint32_t(t.green & 255) << 8 | uint32_t(t.blue & 255);
            dest = px_from_argb(t.format, px_blend_argb(px_to_argb(t.format, dest), color, t.level));
        }
    }
    if (t.mask) {
        uint8_t& byte = t.mask[ptrdiff_t(y) * t.mask_stride + (x >> 3)];
        uint8_t bit = uint8_t(0x80 >> (x & 7));
        switch (t.mask_mode) {
        case 1: byte &= uint8_t(~bit); break;
        case 3: byte ^= bit; break;
        case 4: break;
        default: byte |= bit; break;
        }
    }
    if (t.alpha) {
        t.alpha[ptrdiff_t(y) * t.alpha_stride + x] =
            t.alpha_source ? t.alpha_source[ptrdiff_t(y) * t.alpha_source_stride + x] : uint8_t(t.level);
    }
}

void px_draw_line_core(PlotTarget& t, int x0, int y0, int x1, int y1)
{
    auto at_opacity = [&](int level) { return t.opacity != 255 ? level * t.opacity / 255 : level; };
    if (x0 == x1 && y0 == y1) {
        t.level = t.opacity * 255 / 255;
        px_plot(t, x0, y0);
        return;
    }
    // Each step plots the pixel at the position's integer part with the inverted fraction
    // and its neighbour with the fraction. 64-bit sums keep long lines from overflowing.
    bool x_major = std::abs(x1 - x0) > std::abs(y1 - y0);
    if (x_major ? x1 < x0 : y1 < y0) {
        std::swap(x0, x1);
        std::swap(y0, y1);
    }
    int64_t major0 = x_major ? x0 : y0, major1 = x_major ? x1 : y1;
    int64_t minor0 = x_major ? y0 : x0, minor1 = x_major ? y1 : x1;
    int64_t slope = ((minor1 - minor0) * 65536) / (major1 - major0);
    int64_t pos = minor0 * 65536;
    for (int64_t m = major0; m <= major1; ++m, pos += slope) {
        int whole = int(pos >> 16);
        t.level = at_opacity(int(~pos >> 8 & 255));
        if (x_major)
            px_plot(t, int(m), whole);
        else
            px_plot(t, whole, int(m));
        t.level = at_opacity(int(pos >> 8 & 255));
        if (x_major)
            px_plot(t, int(m), whole + 1);
        else
            px_plot(t, whole + 1, int(m));
    }
}

void px_draw_line(PlotTarget& t, int x0, int y0, int x1, int y1)
{
    int dx = x1 - x0, dy = y1 - y0, b = std::abs(dx), c = std::abs(dy);
    bool y_major = b < c;
    // Span length across the line: the thickness measured along the minor axis.
    double across = y_major ? t.thickness / sin(atan2(c, b)) : t.thickness / cos(atan2(c, b));
    int w = int(std::clamp(across, 1.0, 65536.0));
    if (b == 0 && c == 0) w = 1;
    // The major axis runs forwards; the minor one follows the line's direction.
    int major = y_major ? y0 : x0, minor = y_major ? x0 : y0, end = y_major ? y1 : x1;
    int step = (y_major ? dx : dy) >= 0 ? 1 : -1;
    if (end < major) {
        major = y_major ? y1 : x1;
        minor = y_major ? x1 : y1;
        end = y_major ? y0 : x0;
        step = -step;
    }
    int longer = y_major ? c : b, shorter = y_major ? b : c;
    auto span = [&](int at) {
        int from = minor - w / 2;
        for (int k = from; k < from + w; ++k) {
            if (y_major)
                px_plot(t, k, at);
            else
                px_plot(t, at, k);
        }
    };
    span(major);
    int err = 2 * shorter - longer;
    for (int m = major + 1; m <= end; ++m) {
        if (err >= 0) {
            minor += step;
            err += 2 * shorter - 2 * longer;
        } else {
            err += 2 * shorter;
        }
        span(m);
    }
}

void px_draw_mask(const uint8_t* coverage, int x, int y, PlotTarget& t, int width, int height, int coverage_stride,
                  int solid)
{
    for (int i = 0; i < height; ++i) {
        const uint8_t* row = coverage + ptrdiff_t(i) * coverage_stride;
        for (int j = 0; j < width; ++j) {
            int a = row[j];
            if (!a) continue;
            if (!solid) {
                int level = a;
                if (t.alpha_aware && t.alpha && a != 255) {
                    int dest_alpha = t.alpha[ptrdiff_t(y + i) * t.alpha_stride + x + j];
                    level = std::min(255, (dest_alpha * (255 - a) + a * 255 + 127) / 255);
                }
                if (t.opacity != 255) level = level * t.opacity / 255;
                t.level = level;
            }
            px_plot(t, x + j, y + i);
        }
    }
}

// ---- Flood fills --------------------------------------------------------------------------

uint32_t flood_get_pixel(const FloodTarget& t, int x, int y)
{
    if (!in_region(t, x, y)) return 0;
    const uint8_t* p =
        static_cast<const uint8_t*>(t.pixels) + (ptrdiff_t(y) * t.stride + x) * ptrdiff_t(t.bytes_per_pixel);
    switch (t.bytes_per_pixel) {
    case 1: return p[0];
    case 2: {
        uint16_t v;
        memcpy(&v, p, 2);
        return v;
    }
    case 3: return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    default: {
        uint32_t v;
        memcpy(&v, p, 4);
        return v;
    }
    }
}

void flood_set_pixel(const FloodTarget& t, int x, int y)
{
    uint8_t* p = static_cast<uint8_t*>(t.pixels) + (ptrdiff_t(y) * t.stride + x) * ptrdiff_t(t.bytes_per_pixel);
    uint32_t v = t.fill_color;
    switch (t.bytes_per_pixel) {
    case 1: p[0] = uint8_t(v); break;
    case 2: {
        uint16_t w = uint16_t(v);
        memcpy(p, &w, 2);
        break;
    }
    case 3: p[0] = uint8_t(v >> 16), p[1] = uint8_t(v >> 8), p[2] = uint8_t(v); break;
    default: memcpy(p, &v, 4); break;
    }
    if (t.companion) t.companion[ptrdiff_t(y) * t.companion_stride + x] = t.companion_byte;
}

namespace {

// One filled run of the boundary fill and how far the scans of the rows above and below
// it have come. The fill works as a depth-first walk: a run scans the row above, then the
// row below, and each stretch of fillable pixels found there becomes a new run that is
// finished before the scan goes on, which is the order of a recursive fill.
struct BoundaryRun {
    int y, left, right;
    int x;       // next column to scan
    int side;    // 0 row above, 1 row below, 2 done
    int inside;  // the scan is within a stretch that already made its run
};

int boundary_fill(const FloodTarget& t, int x, int y, uint32_t key)
{
    // Compare in the bits a pixel holds, so a fill colour with bits outside the key still
    // reads back as filled.
    key &= t.bytes_per_pixel >= 4 ? 0xFFFFFFFFu : (1u << (8 * t.bytes_per_pixel)) - 1;
    uint32_t border = t.border_color & key, fill = t.fill_color & key;
    int64_t xmax = int64_t(t.x0) + t.width - 1, ymax = int64_t(t.y0) + t.height - 1;
    if (!in_region(t, x, y)) return 0;

    // Fills the run through (sx, sy) up to the border or the region's edges.
    auto fill_run = [&](int sx, int sy, BoundaryRun& run) {
        int l = sx;
        for (; l >= t.x0 && (flood_get_pixel(t, l, sy) & key) != border; --l) flood_set_pixel(t, l, sy);
        if (l == sx) return false;
        int r = sx + 1;
        for (; r <= xmax && (flood_get_pixel(t, r, sy) & key) != border; ++r) flood_set_pixel(t, r, sy);
        run = {sy, l + 1, r - 1, l + 1, 0, 0};
        return true;
    };

    GrowStack<BoundaryRun> runs;
    BoundaryRun first;
    if (!fill_run(x, y, first)) return 0;
    if (!runs.push(first)) return ERR_MEM;
    while (!runs.empty()) {
        BoundaryRun& run = runs.top();
        if (run.side == 0 && run.y <= t.y0) run.side = 1;
        if (run.side == 1 && run.y >= ymax) run.side = 2;
        if (run.side == 2) {
            runs.pop();
            continue;
        }
        int row = run.y + (run.side == 0 ? -1 : 1);
        BoundaryRun next;
        bool found = false;
        while (run.x <= run.right && !found) {
            int cx = run.x++;
            uint32_t v = flood_get_pixel(t, cx, row) & key;
            if (v == border || v == fill) {
                run.inside = 0;
            } else if (!run.inside) {
                run.inside = 1;
                found = fill_run(cx, row, next);
            }
        }
        if (found) {
            if (!runs.push(next)) return ERR_MEM;  // `run` may be invalid from here on
            continue;
        }
        run.side++;
        run.x = run.left;
        run.inside = 0;
    }
    return 0;
}

// A stretch [xl, xr] of row y whose neighbours in row y + dy are still to be filled.
struct SeedSegment {
    int y, xl, xr, dy;
};

}  // namespace

int px_flood_fill(const FloodTarget& t, int x, int y, uint32_t key_mask)
{
    if (t.seed_fill) return px_flood_fill_scan(t, x, y);
    return boundary_fill(t, x, y, key_mask);
}

int px_flood_fill8(const FloodTarget& t, int x, int y)
{
    if (t.seed_fill) return px_flood_fill_scan(t, x, y);
    FloodTarget bytes = t;
    bytes.companion = nullptr;
    return boundary_fill(bytes, x, y, 0xFF);
}

int px_flood_fill_scan(const FloodTarget& t, int x, int y)
{
    if (!in_region(t, x, y)) return 0;
    // Work in coordinates relative to the region.
    const int w = t.width, h = t.height;
    auto get = [&](int px, int py) { return flood_get_pixel(t, t.x0 + px, t.y0 + py); };
    auto set = [&](int px, int py) { flood_set_pixel(t, t.x0 + px, t.y0 + py); };
    x -= t.x0;
    y -= t.y0;
    const uint32_t old = get(x, y);
    if (old == stored_fill(t)) return 0;

    GrowStack<SeedSegment> stack;
    bool full = false;
    auto push = [&](int sy, int xl, int xr, int dy) {
        if (sy + dy < 0 || sy + dy >= h) return;
        if (!stack.push({sy, xl, xr, dy})) full = true;
    };
    push(y, x, x, 1);
    push(y + 1, x, x, -1);
    while (!stack.empty() && !full) {
        SeedSegment s = stack.pop();
        int row = s.y + s.dy;
        int px = s.xl;
        for (; px >= 0 && get(px, row) == old; --px) set(px, row);
        int l = px + 1;
        bool skip = px >= s.xl;  // nothing to fill at xl: look for the next stretch
        if (!skip) {
            if (l < s.xl) push(row, l, s.xl - 1, -s.dy);  // leaked out to the left
            px = s.xl + 1;
        }
        // Every stretch of old-colour pixels in `row` that touches [xl, xr] is filled; its
        // row beyond is searched next, and the parts that stick out past xr are searched
        // back in the row they came from.
        for (;;) {
            if (!skip) {
                for (; px < w && get(px, row) == old; ++px) set(px, row);
                push(row, l, px - 1, s.dy);
                if (px > s.xr + 1) push(row, s.xr + 1, px - 1, -s.dy);
            }
            skip = false;
            for (++px; px <= s.xr && get(px, row) != old; ++px) {
            }
            l = px;
            if (px > s.xr) break;
        }
    }
    return full ? ERR_MEM : 0;
}

// ---- Polygon masks ------------------------------------------------------------------------

void px_line_bresenham(uint8_t* mask, int mask_stride, int x0, int y0, int x1, int y1)
{
    int dx = std::abs(x1 - x0), dy = std::abs(y1 - y0);
    int err = 2 * dy - dx;
    int y = y0;
    auto set = [&](int x) { mask[ptrdiff_t(y) * mask_stride + (x >> 3)] |= uint8_t(0x80 >> (x & 7)); };
    set(x0);
    for (int x = x0 + 1; x <= x1; ++x) {
        if (err >= 0) {
            --y;
            err -= 2 * dx;
        }
        err += 2 * dy;
        set(x);
    }
}

void px_polygon_fill_mask(uint8_t* mask, int mask_stride, int32_t* work, const PolyPoint* points, int n)
{
    if (n < 1) return;
    int ymin = points[0].y, ymax = points[0].y;
    for (int i = 1; i < n; ++i) ymin = std::min(ymin, points[i].y), ymax = std::max(ymax, points[i].y);
    for (int64_t yy = ymin; yy <= ymax; ++yy) {
        int y = int(yy);
        int k = 0;
        for (int i = 0; i < n; ++i) {
            PolyPoint a = points[i == 0 ? n - 1 : i - 1], b = points[i];
            if (a.y == b.y) continue;
            if (a.y > b.y) std::swap(a, b);
            bool meets = (a.y <= y && y < b.y) || (y == ymax && a.y < y && y <= b.y);
            if (!meets) continue;
            // The quotient in single precision, the sum in double, as the rows have always
            // been rounded.
            float q = float((int64_t(b.x) - a.x) * (int64_t(y) - a.y)) / float(int64_t(b.y) - a.y);
            work[k++] = int32_t(double(q) + 0.5 + a.x);
        }
        for (int i = 1; i < k; ++i) {
            int32_t v = work[i];
            int j = i;
            for (; j > 0 && work[j - 1] > v; --j) work[j] = work[j - 1];
            work[j] = v;
        }
        for (int i = 0; i + 1 < k; i += 2) px_line_bresenham(mask, mask_stride, work[i], y, work[i + 1], y);
    }
}
