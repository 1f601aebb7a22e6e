// Colour quantizer: exact conversion, median cut over a 5-6-5 histogram, and the plain and
// Floyd-Steinberg mappings through a lazily filled inverse colour map.
#include "graphics/quantize.h"

#include <string.h>

#include <algorithm>
#include <memory>

#include "core/memory.h"
#include "graphics/pixel_format.h"

namespace {

constexpr uint32_t kNone = 0xFFFFFFFFu;

// Histogram geometry: 32 red planes of 64 green x 32 blue cells, one 16-bit count each.
constexpr int kRedCells = 32, kGreenCells = 64, kBlueCells = 32;
constexpr int kPlaneCells = kGreenCells * kBlueCells;
constexpr uint32_t kCountMax = 65535;

struct Rgb {
    int r, g, b;
};

inline Rgb split(uint32_t color) { return {int(color >> 16 & 255), int(color >> 8 & 255), int(color & 255)}; }
inline uint32_t join(int r, int g, int b) { return uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b); }
inline int clamp255(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// Raw pixel value as its bytes hold it: 16-bit and 32-bit pixels as native words, 24-bit
// pixels most significant byte first.
inline uint32_t read_raw(const uint8_t* p, int bytes_per_pixel)
{
    switch (bytes_per_pixel) {
    case 1: return p[0];
    case 2: {
        uint16_t w;
        memcpy(&w, p, 2);
        return w;
    }
    case 3: return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    default: {
        uint32_t w;
        memcpy(&w, p, 4);
        return w;
    }
    }
}

// The job's rectangle: row pointers of the source, its planes and the destination, with
// rows and columns counted from the rectangle's origin.
struct Area {
    const QuantizeJob& job;
    int bpp;
    int width, height;  // 0 x 0 for an empty rectangle

    const uint8_t* source_row(int y) const
    {
        ptrdiff_t row = ptrdiff_t(job.source_y) + y;
        ptrdiff_t px = row * job.source_row_length + job.source_x;
        return static_cast<const uint8_t*>(job.source) + px * bpp;
    }
    uint8_t* dest_row(int y) const { return job.dest + (ptrdiff_t(job.dest_y) + y) * job.dest_row_length + job.dest_x; }
    const uint8_t* alpha_row(int y) const
    {
        return job.alpha + (ptrdiff_t(job.source_y) + y) * job.alpha_row_bytes + job.source_x;
    }
    // Whether mask bit (x, y) of the rectangle is set (visible).
    bool mask_bit(int x, int y) const
    {
        const uint8_t* row = job.mask + (ptrdiff_t(job.source_y) + y) * job.mask_row_bytes;
        int mx = job.source_x + x;
        return row[mx >> 3] & (0x80 >> (mx & 7));
    }
    // 0xRRGGBB of a raw value of this source.
    uint32_t color(uint32_t raw) const
    {
        if (bpp == 1) return job.source_palette ? job.source_palette[raw] & 0xFFFFFF : 0;
        return gfx_pixel_to_color(raw, job.source_format, 0);
    }
};

// ---- Exact path -------------------------------------------------------------------------

// Distinct pixel keys in order of first appearance, found through an open-addressed table
// twice the size of the largest palette, so a probe run stays short and no memory is taken.
class KeyIndex {
public:
    explicit KeyIndex(int limit) : limit_(limit) { std::fill(std::begin(slot_), std::end(slot_), int16_t(-1)); }

    // Index of `key`, adding it when new; -1 when it would be key number limit + 1.
    int find_or_add(uint32_t key)
    {
        unsigned h = (key * 0x9E3779B1u) >> (32 - kBits);
        for (;; h = (h + 1) & (kSlots - 1)) {
            int16_t s = slot_[h];
            if (s < 0) break;
            if (keys_[s] == key) return s;
        }
        if (count_ >= limit_) return -1;
        keys_[count_] = key;
        slot_[h] = int16_t(count_);
        return count_++;
    }
    int count() const { return count_; }
    uint32_t key(int i) const { return keys_[i]; }

private:
    static constexpr int kBits = 9;
    static constexpr int kSlots = 1 << kBits;  // > 2 x 256 keys
    int16_t slot_[kSlots];
    uint32_t keys_[256];
    int limit_;
    int count_ = 0;
};

// The key that identifies a pixel's colour: the raw value without the free byte of 32-bit
// formats, or the palette colour of an 8-bit source.
inline uint32_t exact_key(const Area& a, uint32_t raw)
{
    switch (a.bpp) {
    case 1: return a.job.source_palette ? a.job.source_palette[raw] : 0;
    case 4:
        switch (a.job.source_format) {
        case 10:
        case 13: return raw & 0xFFFFFF;
        case 11:
        case 12: return raw & 0xFFFFFF00;
        default: return raw;
        }
    default: return raw;
    }
}

// Converts the rectangle exactly when it has at most `limit` colours; false when it has more.
bool quantize_exact(QuantizeJob& job, const Area& a, int limit, bool has_transparency_source)
{
    KeyIndex keys(limit);
    for (int y = 0; y < a.height; ++y) {
        const uint8_t* s = a.source_row(y);
        uint32_t last_raw = 0;
        int last = -1;
        for (int x = 0; x < a.width; ++x, s += a.bpp) {
            uint32_t raw = read_raw(s, a.bpp);
            if (last >= 0 && raw == last_raw) continue;
            last = keys.find_or_add(exact_key(a, raw));
            if (last < 0) return false;
            last_raw = raw;
        }
    }
    int n = keys.count();
    for (int y = 0; y < a.height; ++y) {
        const uint8_t* s = a.source_row(y);
        const uint8_t* al = job.alpha ? a.alpha_row(y) : nullptr;
        uint8_t* d = a.dest_row(y);
        for (int x = 0; x < a.width; ++x, s += a.bpp) {
            uint32_t raw = read_raw(s, a.bpp);
            bool transparent = (al && al[x] != 255) || (job.mask && !a.mask_bit(x, y)) ||
                               (job.source_pen != kNone && a.bpp == 1 && raw == job.source_pen);
            d[x] = uint8_t(transparent ? n : keys.find_or_add(exact_key(a, raw)));
        }
    }
    for (int i = 0; i < n; ++i) {
        uint32_t key = keys.key(i);
        uint32_t color = a.bpp == 1 ? key & 0xFFFFFF : gfx_pixel_to_color(key, job.source_format, 0);
        job.palette[i] = color;
        if (!has_transparency_source && job.transparent_color != kNone && color == job.transparent_color) {
            job.transparent_index = i;
        }
    }
    int count = n;
    if (has_transparency_source || job.reserve) {
        // The entry after the colours stands for transparent pixels.
        if (n < 256) job.palette[n] = job.transparent_color != kNone ? job.transparent_color & 0xFFFFFF : 0;
        count = n + 1;
        if (has_transparency_source && !job.reserve) job.transparent_index = n;
    }
    *job.color_count = count;
    job.result = 1;
    return true;
}

// ---- Histogram and median cut -----------------------------------------------------------

// The 32 histogram planes; after the palette is made they hold the inverse colour map:
// 0 = not known yet, else palette index + 1.
struct Histogram {
    uint16_t cell[kRedCells][kPlaneCells];

    uint16_t& at(int r, int g, int b) { return cell[r][g * kBlueCells + b]; }
    void clear() { memset(cell, 0, sizeof cell); }
};

struct Box {
    int rmin, rmax, gmin, gmax, bmin, bmax;
    int volume;
    int filled;  // non-empty cells inside
};

void quant_histogram(Histogram& h, const QuantizeJob& job, const Area& a)
{
    for (int y = 0; y < a.height; ++y) {
        const uint8_t* s = a.source_row(y);
        const uint8_t* al = job.alpha ? a.alpha_row(y) : nullptr;
        for (int x = 0; x < a.width; ++x, s += a.bpp) {
            if (al) {
                if (al[x] != 255) continue;
            } else if (job.mask) {
                if (!a.mask_bit(x, y)) continue;
            }
            uint32_t c = a.color(read_raw(s, a.bpp));
            if (!al && !job.mask && job.transparent_color != kNone && c == job.transparent_color) continue;
            uint16_t& n = h.at(int(c >> 19 & 31), int(c >> 10 & 63), int(c >> 3 & 31));
            if (n < kCountMax) ++n;
        }
    }
}

bool box_has_cell(Histogram& h, int r0, int r1, int g0, int g1, int b0, int b1)
{
    for (int r = r0; r <= r1; ++r)
        for (int g = g0; g <= g1; ++g)
            for (int bl = b0; bl <= b1; ++bl)
                if (h.at(r, g, bl)) return true;
    return false;
}

// Shrinks the box to the non-empty cells inside it, then computes its volume and fill.
void quant_box_update(Histogram& h, Box& b)
{
    if (b.rmin < b.rmax) {
        for (int r = b.rmin; r <= b.rmax; ++r)
            if (box_has_cell(h, r, r, b.gmin, b.gmax, b.bmin, b.bmax)) {
                b.rmin = r;
                break;
            }
    }
    if (b.rmin < b.rmax) {
        for (int r = b.rmax; r >= b.rmin; --r)
            if (box_has_cell(h, r, r, b.gmin, b.gmax, b.bmin, b.bmax)) {
                b.rmax = r;
                break;
            }
    }
    if (b.gmin < b.gmax) {
        for (int g = b.gmin; g <= b.gmax; ++g)
            if (box_has_cell(h, b.rmin, b.rmax, g, g, b.bmin, b.bmax)) {
                b.gmin = g;
                break;
            }
    }
    if (b.gmin < b.gmax) {
        for (int g = b.gmax; g >= b.gmin; --g)
            if (box_has_cell(h, b.rmin, b.rmax, g, g, b.bmin, b.bmax)) {
                b.gmax = g;
                break;
            }
    }
    if (b.bmin < b.bmax) {
        for (int bl = b.bmin; bl <= b.bmax; ++bl)
            if (box_has_cell(h, b.rmin, b.rmax, b.gmin, b.gmax, bl, bl)) {
                b.bmin = bl;
                break;
            }
    }
    if (b.bmin < b.bmax) {
        for (int bl = b.bmax; bl >= b.bmin; --bl)
            if (box_has_cell(h, b.rmin, b.rmax, b.gmin, b.gmax, bl, bl)) {
                b.bmax = bl;
                break;
            }
    }
    int dr = 16 * (b.rmax - b.rmin), dg = 12 * (b.gmax - b.gmin), db = 8 * (b.bmax - b.bmin);
    b.volume = dr * dr + dg * dg + db * db;
    int filled = 0;
    for (int r = b.rmin; r <= b.rmax; ++r)
        for (int g = b.gmin; g <= b.gmax; ++g)
            for (int bl = b.bmin; bl <= b.bmax; ++bl) filled += h.at(r, g, bl) != 0;
    b.filled = filled;
}

// Splits boxes until `wanted` exist or none can be split; returns the number of boxes.
int quant_median_cut(Histogram& h, Box* boxes, int count, int wanted)
{
    while (count < wanted) {
        // Early on the most populated box is split, later the largest one.
        Box* chosen = nullptr;
        int best = 0;
        bool by_volume = wanted < 2 * count;
        for (int i = 0; i < count; ++i) {
            int value = by_volume ? boxes[i].volume : (boxes[i].volume > 0 ? boxes[i].filled : 0);
            if (value > best) {
                best = value;
                chosen = &boxes[i];
            }
        }
        if (!chosen) break;
        Box& nb = boxes[count++];
        nb = *chosen;
        int er = 16 * (chosen->rmax - chosen->rmin), eg = 12 * (chosen->gmax - chosen->gmin);
        int eb = 8 * (chosen->bmax - chosen->bmin);
        if (eb > er && eb > eg) {
            int mid = (chosen->bmin + chosen->bmax) / 2;
            chosen->bmax = mid;
            nb.bmin = mid + 1;
        } else if (er > eg) {
            int mid = (chosen->rmin + chosen->rmax) / 2;
            chosen->rmax = mid;
            nb.rmin = mid + 1;
        } else {
            int mid = (chosen->gmin + chosen->gmax) / 2;
            chosen->gmax = mid;
            nb.gmin = mid + 1;
        }
        quant_box_update(h, *chosen);
        quant_box_update(h, nb);
    }
    return count;
}

// Weighted mean of the centres of the box's cells; white for an empty box.
Rgb quant_box_color(Histogram& h, const Box& b)
{
    int64_t total = 0, sr = 0, sg = 0, sb = 0;
    for (int r = b.rmin; r <= b.rmax; ++r)
        for (int g = b.gmin; g <= b.gmax; ++g)
            for (int bl = b.bmin; bl <= b.bmax; ++bl) {
                int64_t n = h.at(r, g, bl);
                if (!n) continue;
                total += n;
                sr += n * (8 * r + 4);
                sg += n * (4 * g + 2);
                sb += n * (8 * bl + 4);
            }
    if (total == 0) return {255, 255, 255};
    return {int((sr + total / 2) / total), int((sg + total / 2) / total), int((sb + total / 2) / total)};
}

// ---- Mapping ----------------------------------------------------------------------------

// The palette the mapping chooses from, and which indexes it wrote.
struct PaletteState {
    int count;
    int r[257], g[257], b[257];
    uint8_t used[256];
};

// Fills the inverse map for the 4 x 8 x 4 block of cells containing cell (r, g, b) with the
// nearest palette colour of each cell (distance weights 2, 3, 1 for red, green, blue).
void quant_fill_cell(Histogram& h, const PaletteState& ps, int r, int g, int b)
{
    const int lo[3] = {32 * (r >> 2) + 4, 32 * (g >> 3) + 2, 32 * (b >> 2) + 4};
    const int hi[3] = {lo[0] + 24, lo[1] + 28, lo[2] + 24};
    static constexpr int kScale[3] = {2, 3, 1};

    // Candidates: colours whose nearest possible distance to the block does not exceed the
    // smallest farthest distance of any colour.
    int mindist[256];
    int best_max = 0x7FFFFFFF;
    for (int i = 0; i < ps.count; ++i) {
        const int c[3] = {ps.r[i], ps.g[i], ps.b[i]};
        int mn = 0, mx = 0;
        for (int k = 0; k < 3; ++k) {
            int s = kScale[k];
            if (c[k] < lo[k]) {
                mn += (s * (c[k] - lo[k])) * (s * (c[k] - lo[k]));
                mx += (s * (c[k] - hi[k])) * (s * (c[k] - hi[k]));
            } else if (c[k] > hi[k]) {
                mn += (s * (c[k] - hi[k])) * (s * (c[k] - hi[k]));
                mx += (s * (c[k] - lo[k])) * (s * (c[k] - lo[k]));
            } else {
                int far = c[k] <= (lo[k] + hi[k]) / 2 ? hi[k] : lo[k];
                mx += (s * (c[k] - far)) * (s * (c[k] - far));
            }
        }
        mindist[i] = mn;
        best_max = std::min(best_max, mx);
    }

    int best[4][8][4];
    int dist[4][8][4];
    for (auto& p : dist)
        for (auto& row : p)
            for (int& d : row) d = 0x7FFFFFFF;
    for (int i = 0; i < ps.count; ++i) {
        if (mindist[i] > best_max) continue;
        for (int ri = 0; ri < 4; ++ri) {
            int dr = 2 * (lo[0] + 8 * ri - ps.r[i]);
            for (int gi = 0; gi < 8; ++gi) {
                int dg = 3 * (lo[1] + 4 * gi - ps.g[i]);
                for (int bi = 0; bi < 4; ++bi) {
                    int db = lo[2] + 8 * bi - ps.b[i];
                    int d = dr * dr + dg * dg + db * db;
                    if (d < dist[ri][gi][bi]) {
                        dist[ri][gi][bi] = d;
                        best[ri][gi][bi] = i;
                    }
                }
            }
        }
    }
    int r0 = r & ~3, g0 = g & ~7, b0 = b & ~3;
    for (int ri = 0; ri < 4; ++ri)
        for (int gi = 0; gi < 8; ++gi)
            for (int bi = 0; bi < 4; ++bi) h.at(r0 + ri, g0 + gi, b0 + bi) = uint16_t(best[ri][gi][bi] + 1);
}

// Palette index of a colour through the inverse map.
inline int map_color(Histogram& h, const PaletteState& ps, int r, int g, int b)
{
    uint16_t& cell = h.at(r >> 3, g >> 2, b >> 3);
    if (!cell) quant_fill_cell(h, ps, r >> 3, g >> 2, b >> 3);
    return cell - 1;
}

// Error-limit table addressed -255..255: small errors pass, larger ones are damped.
struct ErrorLimit {
    int entry[511];
    int operator[](int i) const { return entry[255 + std::clamp(i, -255, 255)]; }
};

void quant_error_limit_init(ErrorLimit& t)
{
    for (int i = 0; i <= 255; ++i) {
        int v = i < 16 ? i : i < 48 ? 16 + (i - 16) / 2 : 32;
        t.entry[255 + i] = v;
        t.entry[255 - i] = -v;
    }
}

// One source pixel prepared for mapping: its colour after blending, or transparent.
struct MapPixel {
    Rgb c;
    bool transparent;
};

// Reads pixel x of row y and applies transparency and blending with the destination.
inline MapPixel prepare_pixel(const QuantizeJob& job, const Area& a, const uint8_t* s, const uint8_t* al,
                              const uint8_t* d, int x, int y)
{
    uint32_t raw = read_raw(s, a.bpp);
    int level = job.level;
    Rgb c;
    bool tinted = job.source_format == 14 && job.tint_color != kNone;
    if (tinted) {
        c = split(job.tint_color);
        level = (level < 0 ? 255 : level) * int(raw) / 255;
    } else {
        c = split(a.color(raw));
    }
    auto dest_color = [&] { return split(job.palette[d[x]]); };

    if (job.source_format == 14 && !tinted) {
        if (raw == job.source_pen || (job.mask && !a.mask_bit(x, y))) return {c, true};
    } else if (al && job.blend_alpha) {
        int av = al[x];
        if (av == 0) return {c, true};
        if (av != 255) {
            if (level == -1) {
                Rgb dc = dest_color();
                c = {dc.r + (av * (c.r - dc.r) >> 8), dc.g + (av * (c.g - dc.g) >> 8), dc.b + (av * (c.b - dc.b) >> 8)};
            } else {
                level = (level * av / 255) & 255;
            }
        }
    } else if (al) {
        if (al[x] <= job.alpha_threshold) return {c, true};
    } else if (job.mask) {
        if (!a.mask_bit(x, y)) return {c, true};
    } else if (job.transparent_color != kNone && join(c.r, c.g, c.b) == job.transparent_color) {
        return {c, true};
    }
    if (level != -1 && level != 255) {
        Rgb dc = dest_color();
        c = {dc.r + (level * (c.r - dc.r) >> 8), dc.g + (level * (c.g - dc.g) >> 8),
             dc.b + (level * (c.b - dc.b) >> 8)};
    }
    return {c, false};
}

void quant_map_plain(Histogram& h, PaletteState& ps, const QuantizeJob& job, const Area& a)
{
    for (int y = 0; y < a.height; ++y) {
        const uint8_t* s = a.source_row(y);
        const uint8_t* al = job.alpha ? a.alpha_row(y) : nullptr;
        uint8_t* d = a.dest_row(y);
        for (int x = 0; x < a.width; ++x, s += a.bpp) {
            MapPixel p = prepare_pixel(job, a, s, al, d, x, y);
            if (p.transparent) {
                if (!job.blend_alpha) d[x] = uint8_t(ps.count);
                continue;
            }
            int index = map_color(h, ps, p.c.r, p.c.g, p.c.b);
            d[x] = uint8_t(index);
            ps.used[index] = 1;
        }
    }
}

// Floyd-Steinberg: 7/16 of a pixel's error goes right, 3/16 below-left, 5/16 below and
// 1/16 below-right. `row` holds width + 2 entries per channel; entry x + 1 belongs to
// column x and carries the error sum the previous row left for it.
void quant_map_dither(Histogram& h, PaletteState& ps, const QuantizeJob& job, const Area& a, const ErrorLimit& limit,
                      int16_t (*row)[3])
{
    for (int y = 0; y < a.height; ++y) {
        const uint8_t* s = a.source_row(y);
        const uint8_t* al = job.alpha ? a.alpha_row(y) : nullptr;
        uint8_t* d = a.dest_row(y);
        int carried[3] = {0, 0, 0}, below_left[3] = {0, 0, 0}, below[3] = {0, 0, 0};
        for (int x = 0; x < a.width; ++x, s += a.bpp) {
            MapPixel p = prepare_pixel(job, a, s, al, d, x, y);
            if (p.transparent) {
                if (!job.blend_alpha) d[x] = uint8_t(ps.count);
                row[x + 1][0] = row[x + 1][1] = row[x + 1][2] = 0;
                continue;
            }
            int v[3] = {p.c.r, p.c.g, p.c.b};
            for (int k = 0; k < 3; ++k) v[k] = clamp255(v[k] + limit[(carried[k] + row[x + 1][k] + 8) >> 4]);
            int index = map_color(h, ps, v[0], v[1], v[2]);
            d[x] = uint8_t(index);
            ps.used[index] = 1;
            const int chosen[3] = {ps.r[index], ps.g[index], ps.b[index]};
            for (int k = 0; k < 3; ++k) {
                int e = v[k] - chosen[k];
                row[x][k] = int16_t(below_left[k] + 3 * e);
                below_left[k] = below[k] + 5 * e;
                below[k] = e;
                carried[k] = 7 * e;
            }
        }
        for (int k = 0; k < 3; ++k) row[a.width][k] = int16_t(below_left[k]);
    }
}

// Weighted colour distance used to merge the two closest palette entries.
int merge_distance(const PaletteState& ps, int a, int b)
{
    int m = (ps.r[a] + ps.r[b]) / 2;
    int dr = ps.r[a] - ps.r[b], dg = ps.g[a] - ps.g[b], db = ps.b[a] - ps.b[b];
    int64_t sum = ((int64_t(m + 512) * dr * dr) >> 8) + ((int64_t(767 - m) * db * db) >> 8) + 4 * int64_t(dg) * dg;
    int root = 0;
    while (int64_t(root + 1) * (root + 1) <= sum) ++root;
    return root;
}

// A fixed palette with a source pen: find an index for transparent pixels, freeing one by
// merging the two closest colours when the mapping used every entry.
void free_slot_search(PaletteState& ps, QuantizeJob& job, const Area& a)
{
    int index = -1;
    for (int i = 0; i < ps.count && index < 0; ++i)
        if (!ps.used[i]) index = i;
    if (index < 0 && ps.count == 2) index = 0;
    if (index < 0) {
        int best = 100000, from = -1, to = -1;
        for (int i = 0; i < ps.count; ++i)
            for (int j = 0; j < ps.count; ++j) {
                if (i == j) continue;
                int dist = merge_distance(ps, i, j);
                if (dist < best) {
                    best = dist;
                    from = i;
                    to = j;
                }
            }
        if (from >= 0) {
            for (int y = 0; y < a.height; ++y) {
                uint8_t* d = a.dest_row(y);
                for (int x = 0; x < a.width; ++x)
                    if (d[x] == from) d[x] = uint8_t(to);
            }
            index = from;
        }
    }
    job.transparent_index = index;
    if (index < 0) return;
    for (int y = 0; y < a.height; ++y) {
        const uint8_t* s = a.source_row(y);
        uint8_t* d = a.dest_row(y);
        for (int x = 0; x < a.width; ++x, s += a.bpp)
            if (read_raw(s, a.bpp) == job.source_pen) d[x] = uint8_t(index);
    }
}

template <typename T>
struct SysFree {
    void operator()(T* p) const { sys_free(p); }
};
template <typename T>
using SysPtr = std::unique_ptr<T, SysFree<T>>;

template <typename T>
SysPtr<T> sys_new(size_t count)
{
    return SysPtr<T>(static_cast<T*>(sys_alloc(sizeof(T) * count, 1)));
}

}  // namespace

void quantize_colors(QuantizeJob& job)
{
    job.result = 0;
    job.transparent_index = -1;
    int bpp = job.bytes_per_pixel;
    if (!job.source || !job.dest || !job.palette || !job.color_count || bpp < 1 || bpp > 4) return;
    if (bpp == 1 && !job.source_palette && !(job.source_format == 14 && job.tint_color != kNone)) return;
    bool empty = job.width <= 0 || job.height <= 0;
    Area a{job, bpp, empty ? 0 : job.width, empty ? 0 : job.height};
    int wanted = std::clamp(*job.color_count, 1, 256);

    // Transparency sources, and how many colours the exact conversion may keep.
    bool has_transparency_source = job.mask || job.alpha || job.source_pen != kNone;
    bool free_slot = job.fixed_palette && job.source_pen != kNone && !job.pen_moved && !job.blend_alpha;
    int exact_limit = wanted;
    if ((job.reserve || has_transparency_source) && !job.blend_alpha) --exact_limit;

    // Few enough colours: an exact conversion.
    if (!job.fixed_palette && exact_limit > 0 && quantize_exact(job, a, exact_limit, has_transparency_source)) return;

    // The reduced path's working memory.
    auto ps = sys_new<PaletteState>(1);
    auto hist = sys_new<Histogram>(1);
    auto limit = sys_new<ErrorLimit>(1);
    auto row = sys_new<int16_t[3]>(size_t(a.width) + 2);
    if (!ps || !hist || !limit || !row) return;
    if ((job.transparent_color != kNone || job.reserve) && !free_slot) wanted = std::max(1, wanted - 1);
    quant_error_limit_init(*limit);

    // The palette: given, or by median cut.
    if (job.fixed_palette) {
        ps->count = wanted;
        for (int i = 0; i < wanted; ++i) {
            Rgb c = split(job.palette[i]);
            ps->r[i] = c.r, ps->g[i] = c.g, ps->b[i] = c.b;
        }
    } else {
        quant_histogram(*hist, job, a);
        auto box_store = sys_new<Box>(256);
        if (!box_store) return;
        Box* boxes = box_store.get();
        boxes[0] = {0, kRedCells - 1, 0, kGreenCells - 1, 0, kBlueCells - 1, 0, 0};
        quant_box_update(*hist, boxes[0]);
        ps->count = quant_median_cut(*hist, boxes, 1, wanted);
        for (int i = 0; i < ps->count; ++i) {
            Rgb c = quant_box_color(*hist, boxes[i]);
            ps->r[i] = c.r, ps->g[i] = c.g, ps->b[i] = c.b;
        }
        hist->clear();
    }

    // The transparent colour takes the entry after the colours (the mapping skips it).
    if (job.transparent_color != kNone && !free_slot) {
        Rgb c = split(job.transparent_color);
        ps->r[ps->count] = c.r, ps->g[ps->count] = c.g, ps->b[ps->count] = c.b;
    }

    // Mapping, then the palette as 0xRRGGBB.
    if (job.dither)
        quant_map_dither(*hist, *ps, job, a, *limit, row.get());
    else
        quant_map_plain(*hist, *ps, job, a);
    if (!free_slot) {
        if (job.transparent_color != kNone || job.reserve) ++ps->count;
        if (job.transparent_color != kNone) job.transparent_index = ps->count - 1;
    }
    for (int i = 0; i < ps->count; ++i) job.palette[i] = join(ps->r[i], ps->g[i], ps->b[i]);

    // A fixed palette with a source pen needs a free index for the pen.
    if (free_slot) free_slot_search(*ps, job, a);

    *job.color_count = ps->count;
    job.result = 1;
}
