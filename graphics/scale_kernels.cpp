// The geometric kernels' scalar forms, which define every result, and the entry points
// that pick a vector form at run time. The vector forms live in scale_kernels_x86.cpp
// and replace whole rows only where they give the same bytes.
#include "graphics/scale_kernels.h"

#include <math.h>
#include <string.h>

#include <algorithm>

#include "graphics/px_kernels_ref.h"
#include "graphics/scale_kernels_internal.h"

using namespace geom_detail;

// Resizes 32-bit images by nearest or bilinear sampling, turns them by 90 degrees and draws them
// through an affine matrix, carrying the mask and alpha planes along. Each operation first checks
// its sizes and returns without writing when they do not fit, then derives a step, a pair of
// position tables or a row range, and walks the destination row by row. Only the pixel work of
// scaling and turning branches to a vector form; their planes run through the scalar code here on
// every path. In the bilinear case the tables must be filled before any row is drawn, and a row's
// pixels must be written before its planes. The kernels share no state beyond the job, but the
// bilinear tables are caller memory, so jobs running at once need separate ones.
GeomPath geom_best_path() { return px_cpu_has_avx2() ? GeomPath::Avx2 : GeomPath::Sse2; }

// ---- Nearest scaling --------------------------------------------------------------

void geom_detail::nearest_planes_row(const ScaleJob& job, int32_t src_row, int32_t dst_row, int64_t step)
{
    // A plane is handled only when both its source and destination exist, which lets
    // scale_planes_nearest switch one off by nulling its source pointer.
    if (job.src_alpha && job.dst_alpha) {
        const uint8_t* s = job.src_alpha + static_cast<int64_t>(src_row) * job.src_alpha_stride;
        uint8_t* d = job.dst_alpha + static_cast<int64_t>(dst_row) * job.dst_alpha_stride;
        // The 16.16 position is 64-bit because a column of 32768 or more would overflow 32 bits
        // once shifted. With a step of 32768 the columns read are 0, 0, 1, 1, 2, 2 and so on; the
        // clamp holds any position past the edge on the last source column.
        int64_t acc = 0;
        for (int32_t k = 0; k < job.dst_width; k++, acc += step)
            d[k] = s[std::min<int64_t>(acc >> 16, job.src_width - 1)];
    }
    if (job.src_mask && job.dst_mask) {
        const uint8_t* s = job.src_mask + static_cast<int64_t>(src_row) * job.src_mask_stride;
        uint8_t* d = job.dst_mask + static_cast<int64_t>(dst_row) * job.dst_mask_stride;
        int64_t acc = 0;
        for (int32_t k = 0; k < job.dst_width; k++, acc += step) {
            int32_t col = static_cast<int32_t>(std::min<int64_t>(acc >> 16, job.src_width - 1));
            // Bits are only set here, so a destination bit that was already set would survive over
            // a hidden source pixel.
            if (mask_bit(s, job.mask_bit_offset + col)) mask_set(d, k);
        }
    }
}

// Empty sizes must stop here: with a source width of 0 the clamp to src_width - 1 would read
// column -1.
static bool scale_sizes_ok(const ScaleJob& job)
{
    return job.src_width > 0 && job.src_height > 0 && job.dst_width > 0 && job.dst_height > 0;
}

// Planes only: `which` 1 the alpha plane, 2 the mask.
static void scale_planes_nearest(const ScaleJob& job, int which)
{
    if (!scale_sizes_ok(job)) return;
    // Works on a copy of the job so that the unwanted plane can be dropped without changing the
    // caller's.
    ScaleJob planes = job;
    if (which != 1) planes.src_alpha = nullptr;
    if (which != 2) planes.src_mask = nullptr;
    int64_t step = nearest_step(job.src_width, job.dst_width);
    NearestRows rows(job.src_height, job.dst_height);
    for (int32_t i = 0; i < job.dst_height; i++) nearest_planes_row(planes, rows.next(), i, step);
}

void px_scale_plane_nearest(const ScaleJob& job) { scale_planes_nearest(job, 1); }
void px_scale_mask_nearest(const ScaleJob& job) { scale_planes_nearest(job, 2); }

// Reads without a clamp, so the caller must limit width to the columns whose position stays inside
// the source, as nearest_safe_width works out.
static void nearest_row32_scalar(const uint32_t* src, uint32_t* dst, int32_t width, int64_t step)
{
    int64_t acc = 0;
    for (int32_t k = 0; k < width; k++, acc += step) dst[k] = src[acc >> 16];
}

// Columns past the source edge (reachable only through float rounding of the ratio)
// are read from the last source column; everything before goes through `row_fn`.
static int32_t nearest_safe_width(const ScaleJob& job, int64_t step)
{
    // Walks back from the last column, since positions grow with the column and the offending ones
    // can only be at the end. The bound on w stops the walk at 0.
    int32_t w = job.dst_width;
    while (w > 0 && ((static_cast<int64_t>(w - 1) * step) >> 16) > job.src_width - 1) w--;
    return w;
}

// Fills a row in two parts, the safe columns through the chosen row function and the remainder
// from the last source column, then scales the planes for the same row. All three row functions
// take the same arguments, so the choice is made once before the loop.
void px_scale_nearest32(const ScaleJob& job, GeomPath path)
{
    if (!scale_sizes_ok(job) || job.bytes_per_pixel != 4 || !job.src || !job.dst) return;
    auto row_fn = nearest_row32_scalar;
    if (path == GeomPath::Sse2) row_fn = nearest_row32_sse2;
    if (path == GeomPath::Avx2) row_fn = nearest_row32_avx2;
    int64_t step = nearest_step(job.src_width, job.dst_width);
    int32_t safe = nearest_safe_width(job, step);
    NearestRows rows(job.src_height, job.dst_height);
    // No source row is -1, so the first destination row can never take the copy branch, which
    // would read the row before the buffer.
    int32_t prev = -1;
    for (int32_t i = 0; i < job.dst_height; i++) {
        int32_t r = rows.next();
        uint32_t* d = job.dst + static_cast<int64_t>(i) * job.dst_stride;
        // The scalar path computes repeated rows afresh. The copy spans the full destination
        // width, so it includes the clamped columns at the end.
        if (path != GeomPath::Scalar && r == prev) {
            // A row that repeats the source row of the one above is that row again.
            memcpy(d, d - job.dst_stride, static_cast<size_t>(job.dst_width) * 4);
        } else {
            const uint32_t* s = job.src + static_cast<int64_t>(r) * job.src_stride;
            row_fn(s, d, safe, step);
            for (int32_t k = safe; k < job.dst_width; k++) d[k] = s[job.src_width - 1];
        }
        prev = r;
        // Runs for copied rows too, because only the pixels are duplicated by the copy; the planes
        // are sampled for every destination row.
        nearest_planes_row(job, r, i, step);
    }
}

// ---- Bilinear scaling -------------------------------------------------------------

static void fill_positions(int32_t* table, int32_t src_size, int32_t dst_size)
{
    // Positions run from the first source pixel to the last, unlike nearest scaling, which steps
    // by the size ratio. For 3 source and 5 destination pixels the step is 2 * 65536 / 4 = 32768,
    // giving 0, 0.5, 1, 1.5 and 2.
    table[0] = 0;
    // A single destination pixel samples source position 0 and would otherwise divide by zero
    // below. Both table entries are still filled.
    if (dst_size == 1) {
        table[1] = 0;
        return;
    }
    // The largest position whose whole part is still src_size - 1. At the permitted maximum of
    // 32767 it is 2147418111, which still fits the 32-bit table.
    int64_t limit = (static_cast<int64_t>(src_size) << 16) - 1;
    // The step is truncated, so the last pixel may land just short of the source edge: 4 pixels to
    // 8 gives 28086, and the seventh step reaches 196602, which is column 2 with fraction 65530
    // rather than column 3.
    int64_t step = trunc_i32((src_size - 1) * 65536.0 / (dst_size - 1));
    for (int32_t k = 1; k <= dst_size; k++) table[k] = static_cast<int32_t>(std::min(limit, table[k - 1] + step));
}

// On false the tables are not filled, and scale_bilinear then leaves the destination untouched.
bool geom_detail::bilinear_tables(const ScaleJob& job)
{
    if (job.src_width > 32767 || job.src_height > 32767 || !job.x_table || !job.y_table) return false;
    fill_positions(job.x_table, job.src_width, job.dst_width);
    fill_positions(job.y_table, job.src_height, job.dst_height);
    return true;
}

// a + ((b - a) * f >> 16) with an arithmetic shift; stays within [a, b].
static inline int lerp16(int a, int b, int f) { return a + (((b - a) * f) >> 16); }

// Blends along x first and then along y, dropping the fraction each time. Since the scalar form
// defines the result, changing the order or adding rounding would change bytes the vector forms
// must match. With 10, 20 over 30, 40 and both fractions 32768, the rows give 15 and 35 and the
// result is 25.
static inline int bilerp(int a, int b, int c, int d, int fx, int fy)
{
    int top = lerp16(a, b, fx), bottom = lerp16(c, d, fx);
    return lerp16(top, bottom, fy);
}

// Source rows and the vertical fraction of destination row i.
struct BilinearRow {
    // y1 is the row below y0, or y0 itself on the last source row, so the row after the image is
    // never read. fy is 0 to 65535, the weight of y1.
    int32_t y0, y1, fy;
};
static BilinearRow bilinear_row(const ScaleJob& job, int32_t i)
{
    int32_t y = job.y_table[i] >> 16;
    return {y, y >= job.src_height - 1 ? y : y + 1, job.y_table[i] & 0xFFFF};
}

// Draws columns from to to - 1, which lets scale_bilinear use it either for a whole row or to
// finish one that a vector form began. It relies on the tables being filled and does not check its
// pointers.
void geom_detail::bilinear_span_scalar(const ScaleJob& job, int32_t i, int32_t from, int32_t to)
{
    BilinearRow r = bilinear_row(job, i);
    const uint32_t* s0 = job.src + static_cast<int64_t>(r.y0) * job.src_stride;
    const uint32_t* s1 = job.src + static_cast<int64_t>(r.y1) * job.src_stride;
    uint32_t* d = job.dst + static_cast<int64_t>(i) * job.dst_stride;
    for (int32_t j = from; j < to; j++) {
        int32_t x = job.x_table[j] >> 16, fx = job.x_table[j] & 0xFFFF;
        int32_t x1 = x >= job.src_width - 1 ? x : x + 1;
        uint32_t a = s0[x], b = s0[x1], c = s1[x], e = s1[x1];
        uint32_t out = 0;
        // All four bytes are blended alike, including the one that holds no colour;
        // bilinear_planes_row overwrites that byte afterwards when there is a source alpha plane.
        for (int sh = 0; sh < 32; sh += 8) {
            int v = bilerp((a >> sh) & 255, (b >> sh) & 255, (c >> sh) & 255, (e >> sh) & 255, fx, r.fy);
            out |= static_cast<uint32_t>(v) << sh;
        }
        d[j] = out;
    }
}

// Handles one plane at most: with a source alpha plane present the mask is not looked at.
void geom_detail::bilinear_planes_row(const ScaleJob& job, int32_t i)
{
    BilinearRow r = bilinear_row(job, i);
    if (job.src_alpha) {
        const uint8_t* a0 = job.src_alpha + static_cast<int64_t>(r.y0) * job.src_alpha_stride;
        const uint8_t* a1 = job.src_alpha + static_cast<int64_t>(r.y1) * job.src_alpha_stride;
        uint8_t* da = job.dst_alpha ? job.dst_alpha + static_cast<int64_t>(i) * job.dst_alpha_stride : nullptr;
        // The blended alpha also goes into the free byte of each destination pixel, even when
        // there is no destination alpha plane.
        bool pixels = job.src && job.dst && job.bytes_per_pixel == 4 && is_32bit_format(job.format);
        uint32_t* d = pixels ? job.dst + static_cast<int64_t>(i) * job.dst_stride : nullptr;
        int shift = free_byte_index(job.format) * 8;
        // Clears just the free byte: if its index is 3 the shift is 24 and keep is 0x00FFFFFF. The
        // colour must already be in place, as the pixel span writes whole words and would erase
        // the alpha.
        uint32_t keep = ~(0xFFu << shift);
        for (int32_t j = 0; j < job.dst_width; j++) {
            int32_t x = job.x_table[j] >> 16, fx = job.x_table[j] & 0xFFFF;
            int32_t x1 = x >= job.src_width - 1 ? x : x + 1;
            int v = bilerp(a0[x], a0[x1], a1[x], a1[x1], fx, r.fy);
            if (da) da[j] = static_cast<uint8_t>(v);
            if (d) d[j] = (d[j] & keep) | (static_cast<uint32_t>(v) << shift);
        }
    } else if (job.src_mask && job.dst_mask) {
        // A mask bit cannot be blended, so it is taken from the pixel at the whole part of the
        // position, and the row y1 plays no part.
        const uint8_t* m = job.src_mask + static_cast<int64_t>(r.y0) * job.src_mask_stride;
        uint8_t* dm = job.dst_mask + static_cast<int64_t>(i) * job.dst_mask_stride;
        for (int32_t j = 0; j < job.dst_width; j++) {
            mask_put(dm, j, mask_bit(m, job.mask_bit_offset + (job.x_table[j] >> 16)));
        }
    }
}

static void scale_bilinear(const ScaleJob& job, GeomPath path)
{
    if (!scale_sizes_ok(job) || !bilinear_tables(job)) return;
    // The source pointer needs no test because px_scale_interpolated comes here only when there
    // are source pixels.
    bool pixels = job.dst && job.bytes_per_pixel == 4 && is_32bit_format(job.format);
    // Pixels whose right neighbour is the pixel itself form the end of every row.
    int32_t inner = job.dst_width;
    while (inner > 0 && (job.x_table[inner - 1] >> 16) >= job.src_width - 1) inner--;
    for (int32_t i = 0; i < job.dst_height; i++) {
        if (pixels) {
            // The vector forms return the first column they did not write, and the scalar span
            // completes the row from there. They are given inner as their limit, since up to there
            // the right neighbour is always x + 1.
            int32_t from = 0;
            if (path == GeomPath::Sse2) from = bilinear_row_sse2(job, i, inner);
            if (path == GeomPath::Avx2) from = bilinear_row_avx2(job, i, inner);
            bilinear_span_scalar(job, i, from, job.dst_width);
        }
        bilinear_planes_row(job, i);
    }
}

void px_scale_interpolated(const ScaleJob& job, GeomPath path)
{
    // Without source pixels the planes are scaled by nearest sampling even when interpolation is
    // asked for. The alpha call is unconditional because a missing plane is skipped further down.
    if (!job.src) {
        if (job.src_mask) px_scale_mask_nearest(job);
        px_scale_plane_nearest(job);
    } else if (job.interpolate) {
        scale_bilinear(job, path);
    } else if (job.bytes_per_pixel == 4) {
        px_scale_nearest32(job, path);
    }
}

// Nearest rows default to SSE2 even where AVX2 exists: four plain loads per store
// measured faster than an eight-lane gather.
void px_scale_interpolated(const ScaleJob& job)
{
    px_scale_interpolated(job, job.interpolate ? geom_best_path() : GeomPath::Sse2);
}

// ---- Quarter turns ----------------------------------------------------------------

// Source (column, row) of destination pixel (j, i).
static inline void rotate_source(const RotateJob& job, int32_t j, int32_t i, int32_t* sx, int32_t* sy)
{
    // For a source 3 wide and 2 high, destination (0, 0) reads source (2, 0), the top right
    // corner, when turning counter-clockwise, and (0, 1), the bottom left corner, when turning
    // clockwise.
    if (job.direction == ROTATE_CCW) {
        *sx = job.src_width - 1 - i;
        *sy = j;
    } else {
        *sx = i;
        *sy = job.src_height - 1 - j;
    }
}

// The destination must be exactly the source with its sides swapped; any larger and rotate_source
// would name pixels outside the source.
static bool rotate_sizes_ok(const RotateJob& job)
{
    return job.src_width > 0 && job.src_height > 0 && job.dst_width == job.src_height &&
           job.dst_height == job.src_width;
}

void geom_detail::rotate_mask(const RotateJob& job)
{
    for (int32_t i = 0; i < job.dst_height; i++) {
        uint8_t* d = job.dst_mask + static_cast<int64_t>(i) * job.dst_mask_stride;
        for (int32_t j = 0; j < job.dst_width; j++) {
            int32_t sx, sy;
            rotate_source(job, j, i, &sx, &sy);
            if (mask_bit(job.src_mask + static_cast<int64_t>(sy) * job.src_mask_stride, job.mask_bit_offset + sx)) {
                mask_set(d, j);
            }
        }
    }
}

// Alpha bytes in tiles of 64 x 64, so that both planes stay in cache while a tile's
// columns are walked.
void geom_detail::rotate_alpha(const RotateJob& job)
{
    const int32_t tile = 64;
    for (int32_t i0 = 0; i0 < job.dst_height; i0 += tile) {
        // The last tile in each direction may be smaller: a width of 100 is covered by columns 0
        // to 63 and 64 to 99.
        int32_t i1 = std::min(job.dst_height, i0 + tile);
        for (int32_t j0 = 0; j0 < job.dst_width; j0 += tile) {
            int32_t j1 = std::min(job.dst_width, j0 + tile);
            for (int32_t i = i0; i < i1; i++) {
                uint8_t* d = job.dst_alpha + static_cast<int64_t>(i) * job.dst_alpha_stride;
                for (int32_t j = j0; j < j1; j++) {
                    int32_t sx, sy;
                    rotate_source(job, j, i, &sx, &sy);
                    d[j] = job.src_alpha[static_cast<int64_t>(sy) * job.src_alpha_stride + sx];
                }
            }
        }
    }
}

static void rotate32_scalar(const RotateJob& job)
{
    for (int32_t i = 0; i < job.dst_height; i++) {
        uint32_t* d = job.dst + static_cast<int64_t>(i) * job.dst_stride;
        for (int32_t j = 0; j < job.dst_width; j++) {
            int32_t sx, sy;
            rotate_source(job, j, i, &sx, &sy);
            d[j] = job.src[static_cast<int64_t>(sy) * job.src_stride + sx];
        }
    }
}

void px_rotate90(const RotateJob& job, GeomPath path)
{
    if (!rotate_sizes_ok(job)) return;
    // Pixels, mask and alpha are turned independently, so a job lacking one pair, or with another
    // pixel size, still gets the others.
    if (job.src && job.dst && job.bytes_per_pixel == 4) {
        if (path == GeomPath::Avx2) {
            rotate32_blocked_avx2(job);
        } else if (path == GeomPath::Sse2) {
            rotate32_blocked_sse2(job);
        } else {
            rotate32_scalar(job);
        }
    }
    if (job.src_mask && job.dst_mask) rotate_mask(job);
    if (job.src_alpha && job.dst_alpha) rotate_alpha(job);
}

// The 4 x 4 SSE2 turn is the default even where AVX2 exists: the turn is bound by
// memory traffic, and the 8 x 8 blocks, which keep twice as many destination lines
// open at once, measured slower.
void px_rotate90(const RotateJob& job) { px_rotate90(job, GeomPath::Sse2); }

// ---- Affine transform -------------------------------------------------------------

bool geom_detail::affine_setup(const AffineJob& m, AffineSetup* out)
{
    if (m.src_width <= 0 || m.src_height <= 0 || m.dst_width <= 0 || m.dst_height <= 0) return false;
    double det = m.xx * m.yy - m.yx * m.xy;
    // A singular matrix has no inverse to map destination pixels back with.
    if (det == 0.0 || !std::isfinite(det)) return false;
    // The four source corners are mapped forward to find the bounding box of the result. Offset
    // and shear can place any of them at an extreme, so all four are compared.
    double w = m.src_width, h = m.src_height;
    const double cx[4] = {0, w, w, 0}, cy[4] = {0, 0, h, h};
    double left = INFINITY, right = -INFINITY, top = INFINITY, bottom = -INFINITY;
    for (int k = 0; k < 4; k++) {
        double x = m.xx * cx[k] + m.xy * cy[k] + m.x0;
        double y = m.yx * cx[k] + m.yy * cy[k] + m.y0;
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
    }
    top = std::max(top, 0.0);
    bottom = std::min(bottom, static_cast<double>(m.dst_height - 1));
    // Row i is sampled at its centre, i + 0.5, so a top of 2.3 starts at row 2. The last row is a
    // loose bound: an unscaled, unturned source 4 high ends at row 4, whose centre 4.5 lies
    // outside, and narrow_axis later rejects that row.
    double first = ceil(top - 0.5), last = floor(bottom + 0.5);
    // Being negated, the test also fails for NaN. It comes before the conversions because, once it
    // has passed, both values are within the destination rows and fit 32 bits.
    if (!(first <= last)) return false;
    out->det = det;
    out->box_left = left;
    out->box_right = right;
    out->row_first = trunc_i32(first);
    out->row_last = std::min(trunc_i32(last), m.dst_height - 1);
    return out->row_first <= out->row_last;
}

// Narrows [start, end] to the columns whose centres keep one source coordinate inside
// [0, size): h is that coordinate at column 0 of the row centre, d its change per
// column. False when no column of the row can qualify.
static bool narrow_axis(double h, double d, double size, double* start, double* end)
{
    if (d > 1e-10) {
        *start = std::max(*start, ceil(1e-10 - h / d - 0.5));
        *end = std::min(*end, ceil((size - h) / d - 1e-10 - 0.5));
    } else if (d < -1e-10) {
        *start = std::max(*start, ceil((size - h) / d + 1e-10 - 0.5));
        *end = std::min(*end, ceil(-(h / d) - 1e-10 - 0.5));
    } else if (h < 0 || h >= size) {
        // The coordinate hardly changes along the row, so dividing by d would be meaningless;
        // either the whole row is inside on this axis or none of it is.
        return false;
    }
    return true;
}

int px_affine_span(const AffineJob& m, int32_t row, double box_left, double box_right, double* first, double* last)
{
    // Computed again rather than taken from the setup, because this function can be called on its
    // own.
    double det = m.xx * m.yy - m.yx * m.xy;
    if (det == 0.0 || !std::isfinite(det)) return 0;
    double Y = row + 0.5;
    // hx and hy are the source coordinates at destination x = 0 on the row's centre line, from the
    // inverse matrix. Moving one column right adds yy / det to the first and -yx / det to the
    // second, the slopes passed below.
    double hx = (m.yy * (0.0 - m.x0) - m.xy * (Y - m.y0)) / det;
    double hy = (m.xx * (Y - m.y0) - m.yx * (0.0 - m.x0)) / det;
    double start = box_left, end = box_right;
    if (!narrow_axis(hx, m.yy / det, m.src_width, &start, &end)) return 0;
    if (!narrow_axis(hy, -m.yx / det, m.src_height, &start, &end)) return 0;
    *first = start;
    *last = end;
    // An axis that rejects the row returns before the outputs are written, so they hold meaningful
    // values only when the result is 1.
    return start <= end ? 1 : 0;
}

bool geom_detail::affine_row_columns(const AffineJob& m, const AffineSetup& s, int32_t row, int32_t* first,
                                     int32_t* last)
{
    double start, end;
    if (!px_affine_span(m, row, s.box_left, s.box_right, &start, &end)) return false;
    start = std::max(start, 0.0);
    end = std::min(end, static_cast<double>(m.dst_width - 1));
    // Whole values from narrow_axis pass unchanged, as 3 becomes ceil(2.5) = 3; the rounding
    // matters when a fractional box edge is still the limit.
    double a = ceil(start - 0.5), b = floor(end + 0.5);
    if (!(a <= b)) return false;
    *first = trunc_i32(a);
    *last = std::min(trunc_i32(b), m.dst_width - 1);
    return *first <= *last;
}

// The bilinear sample of (sx, sy); false when all four samples are masked out.
static bool affine_sample_bilinear(const AffineJob& m, double sx, double sy, uint32_t* colour, int* alpha)
{
    // Tap k takes its column from bit 0 and its row from bit 1, so k = 2 is the left pixel of the
    // lower row.
    AffineTaps t = affine_taps(m, sx, sy);
    const int32_t xs[2] = {t.x0, t.x1}, ys[2] = {t.y0, t.y1};
    uint32_t c[4] = {0, 0, 0, 0};
    int a[4] = {0, 0, 0, 0};
    bool have_pixels = m.src && m.bytes_per_pixel == 4;
    for (int k = 0; k < 4; k++) {
        int32_t x = xs[k & 1], y = ys[k >> 1];
        if (have_pixels) c[k] = m.src[static_cast<int64_t>(y) * m.src_stride + x];
        if (m.src_alpha) a[k] = m.src_alpha[static_cast<int64_t>(y) * m.src_alpha_stride + x];
    }
    if (m.src_mask) {
        bool opaque[4];
        int first = -1;
        for (int k = 0; k < 4; k++) {
            const uint8_t* row = m.src_mask + static_cast<int64_t>(ys[k >> 1]) * m.src_mask_stride;
            opaque[k] = mask_bit(row, m.mask_bit_offset + xs[k & 1]) != 0;
            if (opaque[k] && first < 0) first = k;
        }
        // Returns before colour and alpha are written, so the caller must not use them after
        // false.
        if (first < 0) return false;
        for (int k = 0; k < 4; k++) {
            // Hidden taps borrow the colour of the first visible one, which keeps colours behind
            // the mask from bleeding into the edge. With only taps 1 and 3 visible, 0 and 2 take
            // the colour of 1. Alpha values are not replaced.
            if (!opaque[k]) c[k] = c[first];
        }
    }
    uint32_t out = 0;
    for (int sh = 0; sh < 32; sh += 8) {
        int v = affine_mix((c[0] >> sh) & 255, (c[1] >> sh) & 255, (c[2] >> sh) & 255, (c[3] >> sh) & 255, t.fx, t.fy);
        out |= static_cast<uint32_t>(v) << sh;
    }
    *colour = out & colour_bytes(m.format);
    *alpha = affine_mix(a[0], a[1], a[2], a[3], t.fx, t.fy);
    return true;
}

void geom_detail::affine_pixel(const AffineJob& m, int32_t j, int32_t i, double sx, double sy)
{
    // The nearest source pixel, clamped because a coordinate on the border can round to just
    // outside. The mask lookup below uses it in bilinear mode too.
    int32_t col = clamp_index(trunc_i32(sx), m.src_width - 1);
    int32_t row = clamp_index(trunc_i32(sy), m.src_height - 1);
    uint8_t* dmask = m.dst_mask ? m.dst_mask + static_cast<int64_t>(i) * m.dst_mask_stride : nullptr;
    bool pixels = m.src && m.dst && m.bytes_per_pixel == 4;
    if (m.bilinear) {
        uint32_t colour;
        int alpha;
        if (!affine_sample_bilinear(m, sx, sy, &colour, &alpha)) {
            // The pixel is marked hidden, while its colour and alpha keep what the destination
            // held.
            if (dmask) mask_put(dmask, j, 0);
            return;
        }
        if (pixels) m.dst[static_cast<int64_t>(i) * m.dst_stride + j] = colour;
        if (m.src_alpha && m.dst_alpha) m.dst_alpha[static_cast<int64_t>(i) * m.dst_alpha_stride + j] = alpha;
    } else {
        if (pixels)
            m.dst[static_cast<int64_t>(i) * m.dst_stride + j] = m.src[static_cast<int64_t>(row) * m.src_stride + col];
        if (m.src_alpha && m.dst_alpha) {
            m.dst_alpha[static_cast<int64_t>(i) * m.dst_alpha_stride + j] =
                m.src_alpha[static_cast<int64_t>(row) * m.src_alpha_stride + col];
        }
    }
    if (!dmask) return;
    // With a source mask its bit is copied, set or clear. Without one the pixel is marked visible,
    // unless the source has an alpha plane, in which case the destination mask is left as it was.
    if (m.src_mask) {
        mask_put(dmask, j,
                 mask_bit(m.src_mask + static_cast<int64_t>(row) * m.src_mask_stride, m.mask_bit_offset + col));
    } else if (!m.src_alpha) {
        mask_put(dmask, j, 1);
    }
}

void px_affine_transform(const AffineJob& job, GeomPath path)
{
    AffineSetup s;
    if (!affine_setup(job, &s)) return;
    for (int32_t i = s.row_first; i <= s.row_last; i++) {
        int32_t first, last;
        // A row inside the bounding box can still have no columns, for instance when the shape
        // lies wholly to the left or right of the destination there.
        if (!affine_row_columns(job, s, i, &first, &last)) continue;
        if (path == GeomPath::Avx2) {
            affine_row_avx2(job, s.det, i, first, last);
        } else if (path == GeomPath::Sse2) {
            affine_row_sse2(job, s.det, i, first, last);
        } else {
            for (int32_t j = first; j <= last; j++) {
                double sx, sy;
                // Each pixel is mapped from its own row and column instead of by adding up steps,
                // so no rounding error builds up along the row.
                affine_inverse(job, s.det, j, i, &sx, &sy);
                affine_pixel(job, j, i, sx, sy);
            }
        }
    }
}

void px_affine_transform(const AffineJob& job) { px_affine_transform(job, geom_best_path()); }
