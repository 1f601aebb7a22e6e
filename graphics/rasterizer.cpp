// The scanline rasterizer: coverage buffers, polygon edges and the even-odd span fill,
// line clipping, aliased and anti-aliased lines.
#include "graphics/rasterizer.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "graphics/raster_strokes.h"

namespace {

// Callers read this through raster_status after a call. The code here tests it with `< 0`, so
// failure codes are negative. raster_fill_polygons does not clear it and stops after the first
// path if it is already negative, which is why raster_add_polygon sets RASTER_OK before calling
// it.
int32_t g_status = RASTER_OK;

// The edge list of one fill, kept between fills so that a fill allocates nothing once it
// has grown to the largest shape seen.
struct EdgeList {
    // `active` and `order` hold addresses of elements in here, so nothing may be appended once
    // order_edges has run.
    std::vector<RasterEdge> edges;
    std::vector<RasterEdge*> active;
    std::vector<RasterEdge*> order;     // edges by top row
    std::vector<int32_t> row_start;     // counting sort of the top rows
    std::vector<RasterPoint> points;  // converted points of raster_add_polygon
    // x bounds are in 16.16, row bounds in whole rows. raster_fill_polygons sets all four to 0
    // before collecting, so the ranges include 0 whatever the shape.
    int32_t min_x = 0, max_x = 0, min_top = 0, max_bottom = 0;
};

// One list serves all fills, so a second fill must not start while another is still using it.
EdgeList& edge_list()
{
    static EdgeList list;
    return list;
}

// Whole-pixel coverage of the anti-aliased line: the slope weight by the top five bits of
// the slope, the centre and near weights by the sub-pixel position across the line.
constexpr uint8_t kSlope[32] = {181, 181, 181, 182, 182, 183, 184, 185, 187, 188, 190, 192, 194, 196, 198, 201,
                                203, 206, 209, 211, 214, 218, 221, 224, 227, 231, 235, 238, 242, 246, 250, 254};
constexpr uint8_t kCentre[32] = {168, 177, 185, 194, 202, 210, 218, 224, 231, 236, 241, 246, 249, 252, 254, 254,
                                 254, 254, 252, 249, 246, 241, 236, 231, 224, 218, 210, 202, 194, 185, 177, 168};
constexpr uint8_t kNear[32] = {158, 149, 140, 131, 122, 114, 105, 97, 89, 82, 75, 68, 62, 56, 50, 45,
                               40,  36,  32,  28,  25,  22,  19,  16, 14, 12, 11, 9,  8,  7,  5,  5};

// One bit per side of the target, so the AND of two codes is nonzero exactly when both ends lie
// beyond the same side.
constexpr int kLeft = 1, kRight = 2, kTop = 4, kBottom = 8;

// `xmax` and `ymax` are the last positions inside, not the size.
int outcode(int64_t x, int64_t y, int64_t xmax, int64_t ymax)
{
    return (x < 0 ? kLeft : 0) | (x > xmax ? kRight : 0) | (y < 0 ? kTop : 0) | (y > ymax ? kBottom : 0);
}

int horizontal_code(int64_t x, int64_t xmax)
{
    return (x < 0 ? kLeft : 0) | (x > xmax ? kRight : 0);
}

// Appends the edges of one closed path and draws its outline.
void add_path_edges(const RasterTarget& target, const RasterPoint* path, int32_t count, EdgeList& list,
                    uint8_t colour, int32_t sub_samples, int32_t fraction_bits)
{
    const int32_t f = fraction_bits;
    // Adding half before the shift rounds y to the nearest row: with 16 fraction bits, y = 2.5 is
    // 163840, plus 32768 and shifted gives row 3. With no fraction bits half is 0, because a shift
    // by -1 would be undefined.
    const int32_t half = f ? 1 << (f - 1) : 0;
    const int32_t shift = 16 - f;
    for (int32_t i = 0; i < count; ++i) {
        // Point 0 is paired with the last point, which closes the path without the caller
        // repeating its first point.
        const RasterPoint a = path[i == 0 ? count - 1 : i - 1];
        const RasterPoint b = path[i];
        int32_t r1 = (a.y + half) >> f, r2 = (b.y + half) >> f;
        // x keeps its fraction, unlike y. The shift goes through unsigned so that negative
        // coordinates shift with wraparound.
        int32_t X1 = int32_t(uint32_t(a.x) << shift), X2 = int32_t(uint32_t(b.x) << shift);
        // The outline is drawn as the edges are collected, before the interior is filled. The
        // anti-aliased line takes no colour, so `colour` matters only for aliased outlines.
        if (sub_samples >= 16)
            raster_line_aa(target, {X1, int32_t(uint32_t(r1) << 16)}, {X2, int32_t(uint32_t(r2) << 16)});
        else
            raster_line(target, {(X1 + 32768) >> 16, r1}, {(X2 + 32768) >> 16, r2}, colour, 8);
        // A line drawn on a target without rows or columns fails in raster_clip_line and ends the
        // path here.
        if (g_status < 0) return;
        // A horizontal edge crosses no row and would divide by zero below; the outline has already
        // drawn it.
        if (r1 == r2) continue;
        // Edges run downward whatever the direction of the path, so its winding has no effect on
        // the fill.
        if (r2 < r1) {
            std::swap(r1, r2);
            std::swap(X1, X2);
        }
        RasterEdge& e = list.edges.emplace_back();
        e.x = X1;
        // The x step per row in 16.16: from x = 0 to x = 10 over 4 rows it is 655360 / 4 = 163840,
        // or 2.5 pixels.
        e.dx = int32_t((int64_t(X2) - X1) / (r2 - r1));
        e.top = r1;
        e.link = 0;
        // The bottom row is exclusive: an edge from row 2 to row 5 is active on rows 2, 3 and 4.
        // Two edges meeting at a vertex therefore do not both count on its row when the path
        // continues downward.
        e.bottom = r2;
        e.pad = 0;
        list.min_x = std::min({list.min_x, X1, X2});
        list.max_x = std::max({list.max_x, X1, X2});
        list.min_top = std::min(list.min_top, r1);
        list.max_bottom = std::max(list.max_bottom, r2);
    }
}

// The edges in the order they enter the fill. Only their top rows matter: entering
// edges are merged into the active list by x and that list is kept in x order, so the
// spans of a row depend only on the x values of its active edges. Short row ranges are
// sorted by counting, others with raster_array_sort.
void order_edges(EdgeList& list)
{
    // Needs at least one edge, since edges[0] seeds the range; fill_edges has returned before this
    // for fewer than two.
    std::vector<RasterEdge>& edges = list.edges;
    const size_t n = edges.size();
    std::vector<RasterEdge*>& order = list.order;
    order.resize(n);
    int32_t top = edges[0].top, bottom = edges[0].top;
    for (const RasterEdge& e : edges) {
        top = std::min(top, e.top);
        bottom = std::max(bottom, e.top);
    }
    const int64_t rows = int64_t(bottom) - top + 1;
    // The limit ties the size of the counting table to the number of edges: 4 edges are counted
    // over up to 272 rows, and a wider range is sorted by comparison.
    if (rows > int64_t(4 * n + 256)) {
        // This moves the edges themselves, so their addresses are taken only afterwards.
        raster_array_sort(edges.data(), n, raster_edge_compare);
        for (size_t i = 0; i < n; ++i) order[i] = &edges[i];
        return;
    }
    std::vector<int32_t>& start = list.row_start;
    start.assign(size_t(rows) + 1, 0);
    // Counts go one slot up, so that the running sum leaves in slot r the first position for row
    // r. Tops 5, 3, 5 give counts 0, 1, 0, 2 and sums 0, 1, 1, 3: the edge of row 3 goes to
    // position 0, those of row 5 to 1 and 2.
    for (const RasterEdge& e : edges) ++start[size_t(e.top - top) + 1];
    for (size_t r = 1; r < start.size(); ++r) start[r] += start[r - 1];
    for (RasterEdge& e : edges) order[size_t(start[size_t(e.top - top)]++)] = &e;
}

// The even-odd span fill of the collected edges.
void fill_edges(const RasterTarget& target, EdgeList& list)
{
    std::vector<RasterEdge>& edges = list.edges;
    if (edges.size() < 2 || list.max_bottom < 0 || list.max_x < 0) return;
    order_edges(list);
    RasterEdge* const* order = list.order.data();
    const int32_t last = std::min(target.rows, list.max_bottom);
    // The active edges by address; `count` of them, in x order after each row.
    list.active.resize(edges.size());
    // The array has room for all edges at once, so entering edges never make it grow and this
    // pointer stays valid through the loop.
    RasterEdge** active = list.active.data();
    size_t count = 0;
    size_t next = 0;
    const size_t n = edges.size();
    // The smallest bottom row among the active edges: no edge leaves before it.
    int32_t leave = INT32_MAX;
    const int32_t columns = target.columns;
    // Starts at the smallest top even when that is negative, because the x of an edge is right on
    // row 0 only after it has been stepped through the rows above.
    for (int32_t row = order[0]->top; row < last; ++row) {
        // Edges ending here leave; edges starting here enter in x order.
        if (row >= leave) {
            // Compacts in place and keeps the x order of the edges that stay, while finding the
            // next row on which one leaves.
            size_t keep = 0;
            leave = INT32_MAX;
            for (size_t i = 0; i < count; ++i)
                if (active[i]->bottom != row) {
                    active[keep++] = active[i];
                    leave = std::min(leave, active[i]->bottom);
                }
            count = keep;
        }
        while (next < n && order[next]->top == row) {
            RasterEdge* entering = order[next];
            const int32_t x = entering->x;
            // Finds the first active edge with an x not smaller, then moves the rest up by one
            // place. The list is in x order before the insertion and after it.
            size_t at = 0;
            while (at < count && active[at]->x < x) ++at;
            for (size_t i = count; i > at; --i) active[i] = active[i - 1];
            active[at] = entering;
            ++count;
            leave = std::min(leave, entering->bottom);
            ++next;
        }
        // Edges whose top lies above the first row never enter (they cannot: the rows
        // start at the smallest top), so `next` only moves forward here.
        uint8_t* pixels = target.pixels + int64_t(row) * target.bytes_per_row;
        // Neighbours in x order bound the spans that are inside. A closed path crosses a row an
        // even number of times, so no edge is left without a partner.
        for (size_t i = 0; i + 1 < count; i += 2) {
            RasterEdge& a = *active[i];
            RasterEdge& b = *active[i + 1];
            if (row >= 0) {
                const int32_t left = std::min(a.x, b.x), right = std::max(a.x, b.x);
                // The left end rounds up and the right end below rounds down, so only whole x
                // positions within the span are filled: 2.25 to 5.75 gives pixels 3 to 5.
                const int32_t first = int32_t((int64_t(left) + 65535) >> 16);
                if (first < columns && right >= 0) {
                    const int32_t x0 = std::max(first, 0);
                    const int32_t x1 = std::min(right >> 16, columns - 1);
                    if (x1 >= x0) raster_fill_run(pixels, x0, x1);
                }
            }
            // Stepped outside the row test, so edges above the target move along without drawing.
            a.x += a.dx;
            b.x += b.dx;
        }
        // Re-sort the active list by x with neighbour swaps.
        for (bool swapped = true; swapped;) {
            // Ends after a pass without a swap. The comparison must stay strict: swapping equal x
            // values would repeat forever. Order changes only where edges cross, so few passes are
            // needed.
            swapped = false;
            for (size_t i = 0; i + 1 < count; ++i)
                if (active[i]->x > active[i + 1]->x) {
                    std::swap(active[i], active[i + 1]);
                    swapped = true;
                }
        }
    }
}

}  // namespace

// ---- Sorting ----------------------------------------------------------------------------

namespace {

using EdgeCompare = int (*)(const RasterEdge&, const RasterEdge&);

// Returns the address of the middle one of three without moving any: for 3, 1, 2 the first test
// fails, 1 is not above 2, 3 is not below 2, so the result is c.
RasterEdge* median3(RasterEdge* a, RasterEdge* b, RasterEdge* c, EdgeCompare cmp)
{
    return cmp(*a, *b) < 0 ? (cmp(*b, *c) < 0 ? b : cmp(*a, *c) < 0 ? c : a)
                           : (cmp(*b, *c) > 0 ? b : cmp(*a, *c) < 0 ? a : c);
}

void swap_range(RasterEdge* a, RasterEdge* b, size_t n)
{
    for (size_t i = 0; i < n; ++i) std::swap(a[i], b[i]);
}

}  // namespace

// Orders by top row, then x, then slope. Differences are taken in 64 bits, since two far apart
// 32-bit values would overflow.
int raster_edge_compare(const RasterEdge& a, const RasterEdge& b)
{
    auto sign = [](int64_t d) { return d < 0 ? -1 : d > 0 ? 1 : 0; };
    if (a.top != b.top) return sign(int64_t(a.top) - b.top);
    if (a.x != b.x) return sign(int64_t(a.x) - b.x);
    return sign(int64_t(a.dx) - b.dx);
}

// A quicksort with split-end partitioning: elements equal to the pivot gather at both ends
// and are swapped into the middle, so runs of equal keys cost nothing more.
void raster_array_sort(RasterEdge* a, size_t n, int (*compare)(const RasterEdge&, const RasterEdge&))
{
    for (;;) {
        if (n <= 7) {
            if (n < 2) return;  // also the empty array, which may have no address
            for (RasterEdge* pm = a + 1; pm < a + n; ++pm)
                for (RasterEdge* pl = pm; pl > a && compare(pl[-1], *pl) > 0; --pl) std::swap(pl[-1], *pl);
            return;
        }
        RasterEdge* pm = a + n / 2;
        RasterEdge* pl = a;
        RasterEdge* pn = a + n - 1;
        // Above 40 elements the pivot is a median of three medians spread over the array; from 8
        // to 40 it is the median of first, middle and last.
        if (n > 40) {
            const size_t d = n / 8;
            pl = median3(pl, pl + d, pl + 2 * d, compare);
            pm = median3(pm - d, pm, pm + d, compare);
            pn = median3(pn - 2 * d, pn - d, pn, compare);
        }
        pm = median3(pl, pm, pn, compare);
        // The pivot waits in a[0], outside the range the scans swap, so `*a` stays the same value
        // throughout the partitioning.
        std::swap(*a, *pm);
        // During the scan a to pa holds elements equal to the pivot, pa to pb smaller ones, after
        // pc to pd larger ones, and after pd equal ones again. What lies from pb to pc is not yet
        // compared.
        RasterEdge* pa = a + 1;
        RasterEdge* pb = a + 1;
        RasterEdge* pc = a + n - 1;
        RasterEdge* pd = a + n - 1;
        for (;;) {
            int r;
            while (pb <= pc && (r = compare(*pb, *a)) <= 0) {
                if (r == 0) std::swap(*pa++, *pb);
                ++pb;
            }
            while (pb <= pc && (r = compare(*pc, *a)) >= 0) {
                if (r == 0) std::swap(*pc, *pd--);
                --pc;
            }
            if (pb > pc) break;
            // Both scans have stopped: pb is on a larger element and pc on a smaller one, so one
            // swap puts both on their sides.
            std::swap(*pb++, *pc--);
        }
        RasterEdge* end = a + n;
        // Moving only as many elements as the shorter of the two blocks holds is enough and keeps
        // the ranges apart: with 2 equal and 5 smaller elements, 2 are swapped.
        size_t s = size_t(std::min(pa - a, pb - pa));
        swap_range(a, pb - s, s);
        s = size_t(std::min(pd - pc, end - pd - 1));
        swap_range(pb, end - s, s);
        const size_t left = size_t(pb - pa), right = size_t(pd - pc);
        // Recurse into the smaller side, loop on the larger.
        if (left < right) {
            // Since the recursion takes the smaller side, its depth grows only with the logarithm
            // of n.
            if (left > 1) raster_array_sort(a, left, compare);
            a = end - right;
            n = right;
        } else {
            if (right > 1) raster_array_sort(end - right, right, compare);
            n = left;
        }
        if (n <= 1) return;
    }
}

// Reading does not reset the status.
int32_t raster_status()
{
    return g_status;
}

void raster_set_status(int32_t status)
{
    g_status = status;
}

// Success leaves the status as it was, so an earlier failure stays visible. On failure `target` is
// not written.
bool raster_target_of(const RasterBuffer* raster, RasterTarget* target)
{
    if (!raster) {
        g_status = RASTER_ERR_NOOBJECT;
        return false;
    }
    if (raster->tag != RASTER_BUFFER_TAG || raster->channels != 1 || raster->bits != 8) {
        g_status = RASTER_ERR_FORMAT;
        return false;
    }
    if (raster->bytes_per_row < raster->width) {
        g_status = RASTER_ERR_STRIDE;
        return false;
    }
    target->tag = RASTER_TARGET_TAG | (raster->bytes_per_row == raster->width ? RASTER_TARGET_PACKED : 0);
    target->bytes_per_row = raster->bytes_per_row;
    target->pixels = raster->pixels;
    // A buffer without pixels becomes a target of 0 by 0, so the bounds tests stop any access
    // through the null address.
    target->rows = raster->pixels ? raster->height : 0;
    target->columns = raster->pixels ? raster->width : 0;
    return true;
}

void raster_new(int32_t width, int32_t height, RasterBuffer** out, uint8_t** out_pixels, int32_t* out_bytes_per_row)
{
    g_status = RASTER_OK;
    if (!out) {
        g_status = RASTER_ERR_NULL;
        return;
    }
    *out = nullptr;
    if (width < 0 || height < 0) {
        g_status = RASTER_ERR_NEGSIZE;
        return;
    }
    // Rounds the row up to a multiple of 4: a width of 5 gives 8 bytes.
    const int32_t row = int32_t(((uint32_t(width) & 0x1FFFFFFFu) + 3) & ~3u);
    // Multiplied in 64 bits so that a size too large is caught by the test and does not wrap.
    const int64_t size = int64_t(row) * height;
    if (size > INT32_MAX) {
        g_status = RASTER_ERR_RANGE;
        return;
    }
    auto* r = static_cast<RasterBuffer*>(calloc(1, sizeof(RasterBuffer)));
    // Rows padded to whole words; the block padded to 32 bytes so that it is 32-byte
    // aligned and never empty.
    void* block = aligned_alloc(32, size_t((size + 31) & ~int64_t{31}) + 32);
    // Either allocation may have succeeded; free accepts null, so both can be released without
    // telling which failed.
    if (!r || !block) {
        free(r);
        free(block);
        g_status = RASTER_ERR_NOMEM;
        return;
    }
    memset(block, 0, size_t(size));
    r->tag = RASTER_BUFFER_TAG;
    r->channels = 1;
    r->bits = 8;
    r->width = width;
    r->height = height;
    r->buffer_size = int32_t(size);
    r->pixels = static_cast<uint8_t*>(block);
    r->bytes_per_row = row;
    // raster_free releases the block through `owner`, not through `pixels`.
    r->owner = block;
    *out = r;
    if (out_pixels) *out_pixels = r->pixels;
    if (out_bytes_per_row) *out_bytes_per_row = row;
}

void raster_free(RasterBuffer* raster)
{
    g_status = RASTER_OK;
    if (!raster) return;
    free(raster->owner);
    free(raster);
}

// Coordinates are x, y pairs already scaled to 16.16: a value of 98304.7 is cut to 98304, which is
// 1.5 pixels. Width 0 fills the polygon, other widths outline it as a closed path. A count of 0
// succeeds even without points.
void raster_add_polygon(RasterBuffer* raster, const double* points, int32_t count, int32_t anti_alias,
                        int32_t line_width)
{
    g_status = RASTER_OK;
    if (count == 0) return;
    if (!points) {
        g_status = RASTER_ERR_NULL;
        return;
    }
    if (count < 0) {
        g_status = RASTER_ERR_RANGE;
        return;
    }
    // Shares the static list with the fill, which uses its other members and leaves these points
    // alone.
    std::vector<RasterPoint>& pts = edge_list().points;
    pts.resize(size_t(count));
    for (int32_t i = 0; i < count; ++i) {
        // Truncation toward zero, saturated so that out-of-range input cannot overflow.
        auto to_int = [](double v) -> int32_t {
            // Written as a negated comparison so that NaN lands here too and becomes 0.
            if (!(v > -2147483648.0)) return v != v ? 0 : INT32_MIN;
            if (v >= 2147483647.0) return INT32_MAX;
            return int32_t(v);
        };
        pts[size_t(i)] = {to_int(points[2 * i]), to_int(points[2 * i + 1])};
    }
    const RasterPoint* path = pts.data();
    const int32_t sub_samples = anti_alias ? 16 : 8;
    if (line_width == 0)
        raster_fill_polygons(raster, &path, &count, 1, sub_samples, 16);
    else
        raster_stroke_polygons(raster, &path, &count, 1, 1, line_width, sub_samples, 16);
}

void raster_add_line(RasterBuffer* raster, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t anti_alias,
                     int32_t line_width)
{
    g_status = RASTER_OK;
    // No fraction bits: the ends are given in whole pixels.
    raster_stroke_segment(raster, {x1, y1}, {x2, y2}, line_width, anti_alias ? 16 : 8, 0);
}

void raster_fill_polygons(RasterBuffer* raster, const RasterPoint* const* paths, const int32_t* counts,
                          int32_t path_count, int32_t sub_samples, int32_t fraction_bits)
{
    RasterTarget target{};
    if (!raster_target_of(raster, &target)) return;
    if (path_count <= 0) {
        g_status = RASTER_ERR_WRONG;
        return;
    }
    if (!paths || !counts) {
        g_status = RASTER_ERR_NULL;
        return;
    }
    if (fraction_bits < 0 || fraction_bits > 16) {
        g_status = RASTER_ERR_RANGE;
        return;
    }
    EdgeList& list = edge_list();
    // Clearing keeps the memory for the next fill.
    list.edges.clear();
    list.min_x = list.max_x = list.min_top = list.max_bottom = 0;
    // All paths go into one list before the fill, so a path inside another cuts a hole whatever
    // its direction. When a later path is refused, the outlines of the earlier ones are already
    // drawn, but nothing is filled.
    for (int32_t p = 0; p < path_count; ++p) {
        if (counts[p] < 0) {
            g_status = RASTER_ERR_RANGE;
            return;
        }
        if (!paths[p]) {
            g_status = RASTER_ERR_NULL;
            return;
        }
        add_path_edges(target, paths[p], counts[p], list, 255, sub_samples, fraction_bits);
        if (g_status < 0) return;
    }
    fill_edges(target, list);
}

// False with an unchanged status means that no part of the line is visible; only an empty area
// sets an error. The points are changed only when a clipped line is returned.
bool raster_clip_line(int32_t width, int32_t height, RasterPoint* p1, RasterPoint* p2)
{
    if (width < 1 || height < 1) {
        g_status = RASTER_ERR_RANGE;
        return false;
    }
    const int64_t xmax = int64_t(width) - 1, ymax = int64_t(height) - 1;
    int64_t x1 = p1->x, y1 = p1->y, x2 = p2->x, y2 = p2->y;
    int c1 = outcode(x1, y1, xmax, ymax), c2 = outcode(x2, y2, xmax, ymax);
    if (c1 & c2) return false;
    if (!(c1 | c2)) return true;
    if (c1 & (kTop | kBottom)) {
        const int64_t ny = (c1 & kTop) ? 0 : ymax;
        // y1 and y2 differ here, because two ends beyond the same side were rejected above. With
        // (0, -5) to (10, 5), x1 becomes 0 + 10 * 5 / 10 = 5 and the line starts at (5, 0).
        x1 += (x2 - x1) * (ny - y1) / (y2 - y1);
        y1 = ny;
        c1 = horizontal_code(x1, xmax);
    }
    if (c2 & (kTop | kBottom)) {
        const int64_t ny = (c2 & kTop) ? 0 : ymax;
        x2 += (x1 - x2) * (ny - y2) / (y1 - y2);
        y2 = ny;
        c2 = horizontal_code(x2, xmax);
    }
    // A line that passes a corner diagonally can show only now, with both ends moved to the top or
    // bottom, that it lies wholly to one side.
    if (c1 & c2) return false;
    if (c1 | c2) {
        if (c1) {
            const int64_t nx = (c1 & kLeft) ? 0 : xmax;
            if (x2 != x1) y1 += (y2 - y1) * (nx - x1) / (x2 - x1);
            x1 = nx;
        }
        if (c2) {
            const int64_t nx = (c2 & kLeft) ? 0 : xmax;
            if (x1 != x2) y2 += (y1 - y2) * (nx - x2) / (x1 - x2);
            x2 = nx;
        }
    }
    *p1 = {int32_t(x1), int32_t(y1)};
    *p2 = {int32_t(x2), int32_t(y2)};
    return true;
}

// Both ends are drawn, so a line between equal points sets one pixel. Types 1 and 4 move along one
// axis at a time, types 0 and 8 also diagonally.
void raster_line(const RasterTarget& target, RasterPoint p1, RasterPoint p2, uint8_t colour, int32_t line_type)
{
    const bool four = line_type == 1 || line_type == 4;
    if (!four && line_type != 0 && line_type != 8) {
        g_status = RASTER_ERR_WRONG;
        return;
    }
    // Ends inside the target need no clipping.
    const auto inside = [&](const RasterPoint& p) {
        // As unsigned numbers negative coordinates are huge, so one comparison tests both limits.
        return uint32_t(p.x) < uint32_t(target.columns) && uint32_t(p.y) < uint32_t(target.rows);
    };
    if (!(inside(p1) && inside(p2)) && !raster_clip_line(target.columns, target.rows, &p1, &p2)) return;
    int32_t x = p1.x, y = p1.y;
    const int32_t dx = std::abs(p2.x - p1.x), dy = std::abs(p2.y - p1.y);
    const int32_t sx = p2.x >= p1.x ? 1 : -1, sy = p2.y >= p1.y ? 1 : -1;
    const int64_t row = target.bytes_per_row;
    uint8_t* px = target.pixels;
    if (four) {
        // One axis at a time, toward whichever keeps the error smaller:
        // |dx| + |dy| + 1 pixels.
        int64_t err = 0;
        // For dx = 2 and dy = 1 the error runs 0, 1, -1, 0 and the steps are x, y, x: four pixels.
        for (int32_t i = 0; i < dx + dy; ++i) {
            px[y * row + x] = colour;
            if (std::abs(err + dy) < std::abs(err - dx)) {
                x += sx;
                err += dy;
            } else {
                y += sy;
                err -= dx;
            }
        }
        px[y * row + x] = colour;
        return;
    }
    // Steps along the longer axis, one across whenever the error runs out.
    uint8_t* p = px + y * row + x;
    const int64_t step_x = sx, step_y = sy * row;
    const int32_t major = std::max(dx, dy), minor = std::min(dx, dy);
    const int64_t along = dx >= dy ? step_x : step_y, across = dx >= dy ? step_y : step_x;
    // Starting at half centres the steps across: for dx = 4 and dy = 1 the error runs 2, 1, 0,
    // then -1 becomes 3, so pixels 0 to 2 lie on the first row, 3 and 4 on the next.
    int32_t err = major / 2;
    for (int32_t i = 0; i < major; ++i) {
        *p = colour;
        p += along;
        err -= minor;
        if (err < 0) {
            err += major;
            p += across;
        }
    }
    *p = colour;
}

void raster_line_aa(const RasterTarget& target, RasterPoint p1, RasterPoint p2)
{
    // Clipping is done in 16.16, so the size is scaled as well and held to what the 32-bit
    // parameters of raster_clip_line can take.
    const int64_t width16 = std::min<int64_t>(int64_t(target.columns) << 16, INT32_MAX);
    const int64_t height16 = std::min<int64_t>(int64_t(target.rows) << 16, INT32_MAX);
    if (!raster_clip_line(int32_t(width16), int32_t(height16), &p1, &p2)) return;
    const int64_t dx = int64_t(p2.x) - p1.x, dy = int64_t(p2.y) - p1.y;
    const bool x_major = std::abs(dx) > std::abs(dy);
    int64_t s_major = x_major ? p1.x : p1.y, s_minor = x_major ? p1.y : p1.x;
    int64_t e_major = x_major ? p2.x : p2.y, e_minor = x_major ? p2.y : p2.x;
    if (e_major < s_major) {
        // The loop below only counts upward along the major axis.
        std::swap(s_major, e_major);
        std::swap(s_minor, e_minor);
    }
    // Reaches one pixel beyond the one holding the end: from 1.25 to 3.5 gives 3, so positions 1
    // to 4 are visited. The end weights share out the coverage.
    const int64_t steps = ((e_major + 65536) >> 16) - (s_major >> 16);
    // The `| 1` keeps the divisor from being zero when both ends coincide.
    const int64_t slope = (e_minor - s_minor) * 65536 / ((e_major - s_major) | 1);
    // Moves the minor position back from the start point to the beginning of its major pixel, then
    // adds half a pixel so that the later shift rounds to the nearest.
    int64_t m = s_minor + (((-(s_major & 65535)) * slope) >> 16) + 32768;

    int32_t k = int32_t((slope >> 11) & 63);
    // Folds negative slopes onto the same table: 0.5 reads entry 16, and -0.5 gives 48, which
    // becomes entry 15.
    if (slope < 0) k ^= 63;
    const int32_t w = (k & 32) ? 256 : kSlope[k];
    // The top four bits of the fraction, times 8: a start at half a pixel gives 64.
    const int32_t o = int32_t((s_major >> 9) & 0x78);
    const int32_t u = int32_t(((e_major + 65536) >> 9) & 0x78);
    int32_t W[9];
    // Indexed by 3 * a + b, where a is the distance from the first position and b that from the
    // last, both capped at 2. With w = 256 and a start at half a pixel, the first position weighs
    // 60, the second 188 and inner ones the full 256.
    W[0] = 0;
    W[1] = W[3] = ((((u - o) & 0x78) | 4) * w >> 8) & 0x1FF;
    W[2] = (((120 - o) | 4) * w >> 8) & 0x1FF;
    W[4] = (((u - o + 128) | 4) * w >> 8) & 0x1FF;
    W[5] = ((((120 - o) | 4) * w + 128 * w) >> 8) & 0x1FF;
    W[6] = (((u | 4) * w) >> 8) & 0x1FF;
    W[7] = (((u | 4) * w + 128 * w) >> 8) & 0x1FF;
    W[8] = w;

    const int32_t major_size = x_major ? target.columns : target.rows;
    const int32_t minor_size = x_major ? target.rows : target.columns;
    const int64_t major_step = x_major ? 1 : target.bytes_per_row;
    const int64_t minor_step = x_major ? target.bytes_per_row : 1;
    int64_t pos = s_major >> 16;
    for (int64_t i = 0; i <= steps; ++i, ++pos, m += slope) {
        // The extra position at the end can lie just past the target.
        if (pos < 0 || pos >= major_size) continue;
        const int64_t r = steps - i;
        const int a = i == 0 ? 0 : i == 1 ? 1 : 2;
        const int b = r >= 2 ? 2 : int(r);
        const uint32_t e = uint32_t(W[3 * a + b]);
        if (e == 0) continue;
        const int64_t c = m >> 16;
        const int32_t f = int32_t((m >> 11) & 31);
        // The two outer pixels read one table from opposite ends, so they mirror each other across
        // the line: for e = 256 and f = 0 the three values are 158, 168 and 5.
        const uint32_t cov[3] = {(e * kNear[f] >> 8) & 255, (e * kCentre[f] >> 8) & 255,
                                 (e * kNear[31 - f] >> 8) & 255};
        uint8_t* base = target.pixels + pos * major_step;
        for (int j = 0; j < 3; ++j) {
            const int64_t across = c - 1 + j;
            // A line along the border still touches a neighbour outside the target, which is
            // skipped.
            if (across < 0 || across >= minor_size) continue;
            uint8_t* d = base + across * minor_step;
            *d = raster_add_coverage(*d, cov[j]);
        }
    }
}
