// Large outlines rendered in strips of rows (see vector_strips.h).
#include "draw/vector_strips.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

namespace {

// Below this many points an outline goes to FreeType whole: walking it again for each
// of FreeType's bands costs less than cutting it into strips.
constexpr int32_t kStripMinPoints = 256;
constexpr size_t kStripMaxPoints = std::numeric_limits<short>::max();

// One segment of a contour: from point `from` through `count` more points (a line 1, a
// conic 2, a cubic 3), the last of which is its end.
struct StripSegment {
    int32_t from;
    int32_t to[3];
    int32_t count, contour;
    int32_t first_strip, last_strip;  // set when the strips are counted
};

struct StripScratch {
    std::vector<StripSegment> segments;
    std::vector<int32_t> starts;  // per strip, into order; one more at the end
    std::vector<int32_t> order;   // segment numbers strip by strip, in outline order
    std::vector<int32_t> next;    // per strip, where its next segment number goes
    std::vector<FT_Vector> points;
    std::vector<char> tags;
    std::vector<short> ends;
};

thread_local StripScratch t_strip_scratch;

// The outline's segments as FreeType's outline walk makes them: a contour's last curve
// may end at its first point, and a contour not ending there is closed by a line. false
// when the outline has forms the strips do not take (a contour starting off the curve,
// consecutive conic controls).
bool strip_segments(const FT_Outline& o, std::vector<StripSegment>* out, size_t* count) {
    // Every segment takes at least one point, and each contour one closing line more.
    if (out->size() < size_t(o.n_points) + size_t(o.n_contours)) out->resize(size_t(o.n_points) + size_t(o.n_contours));
    StripSegment* w = out->data();
    size_t n = 0;
    int32_t first = 0;
    for (int32_t c = 0; c < o.n_contours; ++c) {
        const int32_t last = o.contours[c];
        if (last < first || last >= o.n_points) return false;
        if (FT_CURVE_TAG(o.tags[first]) != FT_CURVE_TAG_ON) return false;
        // The point after i in the contour: past the last comes the first.
        auto after = [&](int32_t i) { return i + 1 <= last ? i + 1 : first; };
        bool closed = false;
        for (int32_t i = first + 1; i <= last && !closed;) {
            const int tag = FT_CURVE_TAG(o.tags[i]);
            StripSegment& g = w[n++];
            g.from = i - 1;
            g.to[0] = i;
            g.count = 1;
            g.contour = c;
            if (tag == FT_CURVE_TAG_CONIC) {
                g.to[1] = after(i);
                g.count = 2;
                if (g.to[1] != first && FT_CURVE_TAG(o.tags[g.to[1]]) != FT_CURVE_TAG_ON) return false;
            } else if (tag == FT_CURVE_TAG_CUBIC) {
                if (i + 1 > last || FT_CURVE_TAG(o.tags[i + 1]) != FT_CURVE_TAG_CUBIC) return false;
                g.to[1] = i + 1;
                g.to[2] = after(i + 1);
                g.count = 3;
                // FreeType takes the point after two cubic controls as the end, whatever
                // its tag.
            } else if (tag != FT_CURVE_TAG_ON) {
                return false;
            }
            const int32_t end = g.to[g.count - 1];
            closed = end == first && g.count > 1;
            i = closed ? last + 1 : end + 1;
        }
        if (!closed) {
            StripSegment& g = w[n++];
            g.from = last;
            g.to[0] = first;
            g.count = 1;
            g.contour = c;
        }
        first = last + 1;
    }
    *count = n;
    return true;
}

void clear_rows(uint8_t* mask, int32_t bytes_per_row, int32_t width, int32_t row0, int32_t row1) {
    if (bytes_per_row == width) {
        std::memset(mask + size_t(row0) * size_t(width), 0, size_t(row1 - row0) * size_t(width));
        return;
    }
    for (int32_t y = row0; y < row1; ++y) std::memset(mask + size_t(y) * size_t(bytes_per_row), 0, size_t(width));
}

bool render_rows(FT_Library library, FT_Outline* outline, uint8_t* mask, int32_t bytes_per_row, int32_t width,
                 int32_t row0, int32_t row1) {
    FT_Bitmap bm{};
    bm.rows = unsigned(row1 - row0);
    bm.width = unsigned(width);
    bm.pitch = -bytes_per_row;
    bm.buffer = mask + size_t(row0) * size_t(bytes_per_row);
    bm.num_grays = 256;
    bm.pixel_mode = FT_PIXEL_MODE_GRAY;
    return FT_Outline_Get_Bitmap(library, outline, &bm) == 0;
}

}  // namespace

bool outline_render_gray_whole(FT_Library library, const FT_Outline& outline, uint8_t* mask, int32_t bytes_per_row,
                               int32_t width, int32_t height) {
    clear_rows(mask, bytes_per_row, width, 0, height);
    FT_Outline o = outline;
    return render_rows(library, &o, mask, bytes_per_row, width, 0, height);
}

bool outline_render_gray(FT_Library library, const FT_Outline& outline, uint8_t* mask, int32_t bytes_per_row,
                         int32_t width, int32_t height) {
    const int32_t rows = kOutlineStripRows;
    StripScratch& s = t_strip_scratch;
    size_t segments = 0;
    if (height <= 2 * rows || outline.n_points < kStripMinPoints || !strip_segments(outline, &s.segments, &segments))
        return outline_render_gray_whole(library, outline, mask, bytes_per_row, width, height);
    StripSegment* const seg = s.segments.data();
    const FT_Vector* pt = outline.points;
    // The strips each segment reaches: its points' rows, one more on either side. A
    // segment left out of a strip lies wholly above its first row less one or wholly
    // below its last row plus one.
    const int32_t strips = (height + rows - 1) / rows;
    s.starts.assign(size_t(strips) + 1, 0);
    for (size_t i = 0; i < segments; ++i) {
        StripSegment& g = seg[i];
        g.first_strip = 0;
        g.last_strip = -1;
        FT_Pos lo = pt[g.from].y, hi = lo;
        for (int32_t k = 0; k < g.count; ++k) {
            lo = std::min(lo, pt[g.to[k]].y);
            hi = std::max(hi, pt[g.to[k]].y);
        }
        const FT_Pos r0 = (lo >> 6) - 1, r1 = (hi >> 6) + 1;
        if (r1 < 0 || r0 >= height) continue;
        g.first_strip = int32_t(std::max<FT_Pos>(r0, 0) / rows);
        g.last_strip = int32_t(std::min<FT_Pos>(r1, height - 1) / rows);
        for (int32_t k = g.first_strip; k <= g.last_strip; ++k) ++s.starts[size_t(k) + 1];
    }
    for (int32_t k = 0; k < strips; ++k) s.starts[size_t(k) + 1] += s.starts[size_t(k)];
    s.order.resize(size_t(s.starts[size_t(strips)]));
    s.next.assign(s.starts.begin(), s.starts.end() - 1);
    for (size_t i = 0; i < segments; ++i) {
        const StripSegment& g = seg[i];
        for (int32_t k = g.first_strip; k <= g.last_strip; ++k) s.order[size_t(s.next[size_t(k)]++)] = int32_t(i);
    }
    for (int32_t k = 0; k < strips; ++k) {
        const int32_t row0 = k * rows, row1 = std::min(height, row0 + rows);
        clear_rows(mask, bytes_per_row, width, row0, row1);
        const int32_t from = s.starts[size_t(k)], to = s.starts[size_t(k) + 1];
        if (from == to) continue;
        // The strip's contours: its segments in order, a straight line across each gap
        // of segments left out, in coordinates whose row 0 is the strip's first.
        // At most one gap line per segment, and no more contours than segments.
        const size_t room = size_t(to - from) * 4;
        if (s.points.size() < room) {
            s.points.resize(room);
            s.tags.resize(room);
            s.ends.resize(size_t(to - from));
        }
        FT_Vector* points = s.points.data();
        char* tags = s.tags.data();
        short* ends = s.ends.data();
        size_t n_points = 0, n_ends = 0;
        const FT_Pos oy = FT_Pos(row0) * 64;
        auto add = [&](int32_t i, char tag) {
            points[n_points] = FT_Vector{pt[i].x, pt[i].y - oy};
            tags[n_points++] = tag;
        };
        static const char kTags[3][3] = {{FT_CURVE_TAG_ON},
                                         {FT_CURVE_TAG_CONIC, FT_CURVE_TAG_ON},
                                         {FT_CURVE_TAG_CUBIC, FT_CURVE_TAG_CUBIC, FT_CURVE_TAG_ON}};
        int32_t contour = -1, at = -1;
        for (int32_t n = from; n < to; ++n) {
            const StripSegment& g = seg[s.order[size_t(n)]];
            if (g.contour != contour) {
                if (contour >= 0) ends[n_ends++] = short(n_points - 1);
                contour = g.contour;
                add(g.from, FT_CURVE_TAG_ON);
            } else if (g.from != at) {
                add(g.from, FT_CURVE_TAG_ON);
            }
            for (int32_t j = 0; j < g.count; ++j) add(g.to[j], kTags[g.count - 1][j]);
            at = g.to[g.count - 1];
        }
        if (n_points > kStripMaxPoints)
            return outline_render_gray_whole(library, outline, mask, bytes_per_row, width, height);
        ends[n_ends++] = short(n_points - 1);
        FT_Outline o{};
        o.n_contours = short(n_ends);
        o.n_points = short(n_points);
        o.points = points;
        o.tags = tags;
        o.contours = ends;
        o.flags = outline.flags;
        if (!render_rows(library, &o, mask, bytes_per_row, width, row0, row1)) return false;
    }
    return true;
}
