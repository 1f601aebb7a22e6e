// Drawing into a 640 x 480 ARGB picture: 10,000 anti-aliased circles of radius 20, 10,000
// rounded boxes (40 x 30, corners at level 50) and one closed path of 1,000 cubic Bézier
// segments along a Lissajous figure, filled and stroked with width 3; and the draw
// library's shape renderer on 10,000 filled polygons of 20 vertices without
// anti-aliasing, 10,000 lines 5 pixels thick and 1,000 rounded 200 x 100 boxes with a
// shadow and a border, composed.
//
// Implementations, each one benchmark "<case>/640x480/<implementation>":
//   ours       the shape masks (vector_render_shape: measuring pass, then the mask) or the
//              built-in engine (extents, then the mask), composited with the colour
//              through px_blit_plane_masked, as the draw library does;
//   ours_mask  the same without compositing: the outline-to-mask step alone;
//   cairo      the same shapes as cairo paths filled or stroked into an image surface,
//              default antialiasing;
//   freetype   FT_Outline_Get_Bitmap alone on the finished outline (built once, outside
//              the timing) into a mask of the shape's size: the floor of the mask step.
// and for the polygons, lines and effect boxes:
//   ours       shape_render (the draw library's renderer: outline, coverage planes and the
//              composed image) and the image blended into the picture;
//   cairo, cairo_aa_none
//              the same shapes filled or stroked by cairo with its default antialiasing
//              and with CAIRO_ANTIALIAS_NONE (lines with round caps, as ours; the effect
//              boxes: shadow, border and box as three fills);
//   pixman     pixman's rasteriser alone: the shapes as triangles composited with a solid
//              colour through an a1 mask (polygons and lines, these without caps).
// Each iteration draws the whole set; the counter "shapes" says how many shapes that is.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "draw/shape_mask.h"
#include "draw/shape_render.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_BBOX_H
#include FT_OUTLINE_H
#include "draw/vector_engine.h"
#include "draw/vector_outline.h"
#include "draw/vector_path.h"
#include "graphics/pixel_format.h"
#include "graphics/px_kernels.h"
#include "text/truetype.h"

#ifdef GX_BENCH_CAIRO
#include <cairo.h>
#endif
#ifdef GX_BENCH_PIXMAN
#include <pixman.h>
#endif

namespace {

constexpr int kWidth = 640, kHeight = 480;
constexpr int kShapes = 10000;
constexpr int kSegments = 1000;
constexpr int kRadius = 20;
constexpr int kBoxW = 40, kBoxH = 30, kBoxLevel = 50;
constexpr double kLineWidth = 3;
constexpr uint32_t kColor = 0xFF3080C0;

struct Point {
    int x, y;
};

// Top-left corners of shapes of w x h lying wholly inside the picture.
const std::vector<Point>& places(int w, int h, uint32_t seed)
{
    // The lists are made on first use and kept. The seed alone picks the list, so a seed must
    // always come with the same w and h: 1 with the circles' size, 2 with the boxes'. mt19937
    // gives the same sequence for a seed everywhere, so every implementation draws at the same
    // places.
    static std::vector<Point> circles, boxes;
    std::vector<Point>& v = seed == 1 ? circles : boxes;
    if (v.empty()) {
        std::mt19937 rng(seed);
        for (int i = 0; i < kShapes; ++i)
            v.push_back({int(rng() % unsigned(kWidth - w)), int(rng() % unsigned(kHeight - h))});
    }
    return v;
}
const std::vector<Point>& circle_places() { return places(2 * kRadius, 2 * kRadius, 1); }
const std::vector<Point>& box_places() { return places(kBoxW, kBoxH, 2); }

// The path: a start point and kSegments cubics (three points each) along a closed
// Lissajous figure (3:4, so it crosses itself many times), the controls on the curve's
// tangents. The picture holds it and its stroke whole.
const std::vector<double>& path_points()
{
    // Built once as a flat list of 2 + 6 * 1000 = 6002 doubles: the start point, then six numbers
    // per segment. Segment i therefore begins at index 2 + 6 * i, which the users of the list rely
    // on.
    static const std::vector<double> v = [] {
        // Gives the point at t and its derivative: 900 is 300 * 3 and 880 is 220 * 4. The point
        // stays within 20..620 by 20..460, which leaves room for the stroke's half width of 1.5.
        auto at = [](double t, double* x, double* y, double* dx, double* dy) {
            *x = kWidth / 2.0 + 300 * std::sin(3 * t + 0.5);
            *y = kHeight / 2.0 + 220 * std::sin(4 * t);
            *dx = 900 * std::cos(3 * t + 0.5);
            *dy = 880 * std::cos(4 * t);
        };
        const double step = 2 * M_PI / kSegments;
        std::vector<double> out;
        double x, y, dx, dy;
        at(0, &x, &y, &dx, &dy);
        out.push_back(x);
        out.push_back(y);
        for (int i = 0; i < kSegments; ++i) {
            double x1, y1, dx1, dy1;
            at(step * (i + 1), &x1, &y1, &dx1, &dy1);
            // A cubic matches position and tangent at both ends when its controls lie a third of
            // the parameter step along the derivatives. At t = 0 the derivative is about (790,
            // 880) and step / 3 is 0.0021, so the first control is about (1.65, 1.84) from the
            // start point.
            const double c[6] = {x + dx * step / 3, y + dy * step / 3, x1 - dx1 * step / 3, y1 - dy1 * step / 3, x1, y1};
            out.insert(out.end(), c, c + 6);
            // The end of this segment becomes the start of the next with the same values, so
            // neighbouring segments meet exactly and share their tangent.
            x = x1;
            y = y1;
            dx = dx1;
            dy = dy1;
        }
        return out;
    }();
    return v;
}

// Appends the raw bytes in the machine's own order. The old size is taken before the resize, as
// the resize may move the storage; memcpy avoids any demand on the alignment of the target.
void put_i32(std::vector<uint8_t>& b, int32_t v)
{
    const size_t at = b.size();
    b.resize(at + 4);
    std::memcpy(&b[at], &v, 4);
}
void put_f64(std::vector<uint8_t>& b, double v)
{
    const size_t at = b.size();
    b.resize(at + 8);
    std::memcpy(&b[at], &v, 8);
}

// The path's command buffer as the "vectorgraphics" library records it: MoveTo, the
// CurveTo entries, ClosePath and the terminating 0.
const std::vector<uint8_t>& path_buffer()
{
    static const std::vector<uint8_t> b = [] {
        const std::vector<double>& p = path_points();
        std::vector<uint8_t> out;
        // Each command with coordinates is followed by an int32 of 0, so that the doubles start at
        // a multiple of 8: the MoveTo entry takes 4 + 4 + 16 = 24 bytes and each CurveTo 4 + 4 +
        // 48 = 56. With the two bare commands at the end the buffer has 24 + 56000 + 8 = 56032
        // bytes.
        put_i32(out, PATHCMD_MOVETO);
        put_i32(out, 0);
        put_f64(out, p[0]);
        put_f64(out, p[1]);
        for (int i = 0; i < kSegments; ++i) {
            put_i32(out, PATHCMD_CURVETO);
            put_i32(out, 0);
            for (int k = 0; k < 6; ++k) put_f64(out, p[size_t(2 + 6 * i + k)]);
        }
        put_i32(out, PATHCMD_CLOSEPATH);
        put_i32(out, PATHCMD_END);
        return out;
    }();
    return b;
}

// Starts the library only when there is no handle yet, so the benchmarks share one. A failure
// marks the state but does not leave the calling function: the caller's setup still runs, and its
// timed loop then gets no iterations.
void init_freetype(benchmark::State& st)
{
    if (!ttf_library() && ttf_library_init() != 0) st.SkipWithError("FreeType did not start");
}

// ---- ours ------------------------------------------------------------------------------

struct Picture {
    // Starts as opaque black. The benchmarks never clear it between iterations, so later rounds
    // blend over the results of earlier ones.
    std::vector<uint32_t> px = std::vector<uint32_t>(size_t(kWidth) * kHeight, 0xFF000000);
};

// Draws the colour (or, with colours, the colour of each pixel) through a mask at (x, y),
// clipped to the picture.
void composite(Picture& pic, const uint8_t* mask, int stride, int x, int y, int w, int h,
               const uint32_t* colours = nullptr)
{
    // Clips the mask's rectangle to the picture and carries the cut over to the mask. At x = -5
    // and w = 40, x0 is 0, cov_x is 5 and the width is 35; at x = 630, x1 is 640 and ten columns
    // remain.
    const int x0 = std::max(x, 0), y0 = std::max(y, 0);
    const int x1 = std::min(x + w, kWidth), y1 = std::min(y + h, kHeight);
    // Shapes wholly outside, and empty masks, end here, so the kernel gets a positive width and
    // height.
    if (x1 <= x0 || y1 <= y0) return;
    PxCoverageParams p{};
    p.coverage = mask;
    p.cov_x = x0 - x;
    p.cov_y = y0 - y;
    p.cov_stride = stride;
    if (colours) {
        // The coverage pointer stays at the mask's origin and is paired with cov_x and cov_y,
        // while the colour pointer is itself moved to the first visible pixel. Both must name the
        // same pixel. The one stride serves both planes, so they must have equal row lengths, in
        // bytes for the mask and in pixels for the colours.
        p.color_src = colours + size_t(p.cov_y) * size_t(stride) + size_t(p.cov_x);
        p.color_src_stride = stride;
    }
    p.dst = pic.px.data();
    p.dst_x = x0;
    p.dst_y = y0;
    p.dst_stride = kWidth;
    p.width = x1 - x0;
    p.height = y1 - y0;
    p.format = PIXFMT_ARGB32;
    p.color = kColor;
    p.mode = 1;
    px_blit_plane_masked(p);
}

ShapeMaskRequest shape_request(int32_t kind)
{
    // Static because the request keeps only a pointer to the array and is returned to the caller;
    // a local array would be gone by then.
    static const int32_t corners[4] = {kBoxLevel, kBoxLevel, kBoxLevel, kBoxLevel};
    ShapeMaskRequest r{};
    r.kind = kind;
    // Radii and box size are both filled in whatever the kind, so one function serves circles and
    // boxes.
    r.rx = r.ry = kRadius;
    r.width = kBoxW;
    r.height = kBoxH;
    r.end = 360;
    r.clockwise = 1;
    r.corners = corners;
    r.filled = 1;
    r.line_width = 1;
    return r;
}

// Renders every shape of the set once per iteration. With draw false the same two rendering calls
// run and only the blending is left out, so the difference between the two benchmarks is the cost
// of compositing.
void bench_shape_ours(benchmark::State& st, int32_t kind, bool draw)
{
    init_freetype(st);
    const std::vector<Point>& at = kind == SHAPE_BOX ? box_places() : circle_places();
    Picture pic;
    std::vector<uint8_t> mask;
    for (auto _ : st) {
        for (const Point& p : at) {
            ShapeMaskRequest r = shape_request(kind);
            // The first call has a null mask and only yields out_width and out_height; the second
            // one, with the mask and its row length set, writes the coverage. The same request
            // goes through both, and it is built anew for each shape so that no mask pointer is
            // left over in the measuring call.
            vector_render_shape(&r);
            if (r.out_width <= 0 || r.out_height <= 0) continue;
            const size_t bytes = size_t(r.out_width) * size_t(r.out_height);
            // The buffer only grows, so after the largest shape has been seen the loop allocates
            // nothing more. Rows are packed at the current shape's width, whatever the buffer's
            // size.
            if (mask.size() < bytes) mask.resize(bytes);
            r.mask = mask.data();
            r.bytes_per_row = r.out_width;
            vector_render_shape(&r);
            if (draw) composite(pic, mask.data(), r.out_width, p.x, p.y, r.out_width, r.out_height);
        }
        // The mask's address is made visible and memory declared as touched, so the compiler can't
        // drop writes that nothing reads, above all in the mask-only runs.
        benchmark::DoNotOptimize(mask.data());
        benchmark::ClobberMemory();
    }
    st.counters["shapes"] = kShapes;
}

// These settings must stay in step with the stroke call in bench_path_freetype, which passes butt
// caps, miter joins and limit 10, and with cairo's defaults, which are the same and also use the
// winding rule. Otherwise the implementations would draw different shapes.
VectorEngineStyle path_style()
{
    VectorEngineStyle s{};
    s.join = JOIN_MITER;
    s.cap = CAP_BUTT;
    s.fill_rule = FILLRULE_WINDING;
    s.antialias = 1;
    s.miter_limit = 10;
    return s;
}

// The engine's two calls of a draw: the extents give the mask's size and place, then
// the mask.
void bench_path_ours(benchmark::State& st, int fill, bool draw)
{
    init_freetype(st);
    const VectorEngineStyle style = path_style();
    Picture pic;
    std::vector<uint8_t> mask;
    // A trial call outside the timing, to report an engine that yields nothing instead of timing
    // it. The comparison is written negated so that extents that are not numbers fail it too.
    PathExtentsRequest probe{};
    probe.buffer = path_buffer().data();
    probe.style = &style;
    probe.fill = fill;
    probe.line_width = int32_t(kLineWidth);
    builtin_get_path_extents(&probe);
    if (!(probe.x2 > probe.x1)) {
        st.SkipWithError("the engine made no outline");
        return;
    }
    for (auto _ : st) {
        PathExtentsRequest e{};
        e.buffer = path_buffer().data();
        e.style = &style;
        e.fill = fill;
        e.line_width = int32_t(kLineWidth);
        builtin_get_path_extents(&e);
        // Rounds outwards to whole pixels so that partly covered edge pixels get a place in the
        // mask: extents from 18.5 to 621.5 give x = 18 and w = 622 - 18 = 604. The difference is
        // taken after rounding; rounding the width alone could lose a column.
        const int x = int(std::floor(e.x1)), y = int(std::floor(e.y1));
        const int w = int(std::ceil(e.x2)) - x, h = int(std::ceil(e.y2)) - y;
        if (mask.size() < size_t(w) * size_t(h)) mask.resize(size_t(w) * size_t(h));
        DrawPathRequest d{};
        d.buffer = e.buffer;
        // The draw call must repeat the style, fill flag and line width of the extents call, since
        // the mask has been sized for exactly that outline.
        d.style = &style;
        d.fill = fill;
        d.line_width = e.line_width;
        d.mask = mask.data();
        d.bytes_per_row = w;
        d.width = w;
        d.height = h;
        builtin_draw_path(&d);
        if (draw) composite(pic, mask.data(), w, x, y, w, h);
        benchmark::DoNotOptimize(mask.data());
        benchmark::ClobberMemory();
    }
    st.counters["shapes"] = 1;
}

// ---- FreeType alone ----------------------------------------------------------------------

// A finished outline moved to the origin, and the mask size it needs.
struct FinishedOutline {
    // The view is made from this builder, so the builder has to be complete before finish() and
    // stay unchanged afterwards.
    OutlineBuilder b;
    FT_Outline view{};
    int w = 0, h = 0;
    bool ok = false;
    // Call it once the builder's outline has been ended. If the view or the bounding box can't be
    // had, ok stays false, and bench_freetype reports that instead of rendering.
    void finish()
    {
        FT_BBox box;
        if (!b.view(&view, false) || FT_Outline_Get_BBox(&view, &box)) return;
        FT_Outline_Translate(&view, -box.xMin, -box.yMin);
        // Outline units are 1/64 pixel and the size is rounded up: 2560 units give 40 pixels, 2561
        // give 41. The translation before it has put the smallest coordinates at 0, so the mask
        // needs no offset.
        w = int((box.xMax - box.xMin + 63) / 64);
        h = int((box.yMax - box.yMin + 63) / 64);
        ok = w > 0 && h > 0;
    }
};

// Renders one outline repeat times per iteration, always to the same place. That equals the work
// of repeat separate shapes, because the position of a shape plays no part in the mask step.
void bench_freetype(benchmark::State& st, FinishedOutline& o, int repeat)
{
    init_freetype(st);
    if (!o.ok) {
        st.SkipWithError("no outline");
        return;
    }
    std::vector<uint8_t> mask(size_t(o.w) * size_t(o.h));
    FT_Bitmap bm{};
    bm.rows = unsigned(o.h);
    bm.width = unsigned(o.w);
    // A negative pitch tells FreeType that the rows run upwards in its coordinates, so the
    // buffer's first row is the one at y = 0. The outline's y thus grows with the row number, as
    // in the picture.
    bm.pitch = -o.w;
    bm.buffer = mask.data();
    bm.num_grays = 256;
    bm.pixel_mode = FT_PIXEL_MODE_GRAY;
    FT_Library lib = ttf_library();
    for (auto _ : st) {
        for (int i = 0; i < repeat; ++i) FT_Outline_Get_Bitmap(lib, &o.view, &bm);
        benchmark::DoNotOptimize(mask.data());
        benchmark::ClobberMemory();
    }
    st.counters["shapes"] = repeat;
}

void bench_shape_freetype(benchmark::State& st, int32_t kind)
{
    // The benchmark library may call this function several times while it looks for an iteration
    // count. The static outlines, circle at 0 and box at 1, are built in the first call and reused
    // in the later ones.
    static FinishedOutline shapes[2];
    FinishedOutline& o = shapes[kind == SHAPE_BOX];
    if (!o.ok) {
        double sx, sy, ex, ey;
        if (kind == SHAPE_BOX) {
            const int32_t corners[4] = {kBoxLevel, kBoxLevel, kBoxLevel, kBoxLevel};
            path_add_rounded_box(&o.b, 0, 0, kBoxW, kBoxH, corners, &sx, &sy);
        } else {
            path_add_arc(&o.b, kRadius, kRadius, kRadius, kRadius, 0, 360, true, true, true, false, &sx, &sy, &ex,
                         &ey);
        }
        // Ending the outline has to come before finish(), which takes the view and measures it.
        o.b.end(true);
        o.finish();
    }
    bench_freetype(st, o, kShapes);
}

void bench_path_freetype(benchmark::State& st, int fill)
{
    static FinishedOutline paths[2];
    FinishedOutline& o = paths[fill != 0];
    if (!o.ok) {
        // The library has to be up before the stroker below is given its handle; the same call in
        // bench_freetype would come too late for that.
        init_freetype(st);
        const std::vector<double>& p = path_points();
        OutlineBuilder path;
        path.begin(p[0], p[1]);
        for (int i = 0; i < kSegments; ++i) {
            const double* c = &p[size_t(2 + 6 * i)];
            path.cubic_to(c[0], c[1], c[2], c[3], c[4], c[5]);
        }
        path.end(true);
        // For a fill the path itself is the finished outline. For a stroke a second outline is
        // made around it, with half the line width, 1.5, on either side, and the path is dropped.
        if (fill)
            o.b = std::move(path);
        else if (!path.stroke(ttf_library(), kLineWidth / 2, CAP_BUTT, JOIN_MITER, 10, &o.b))
            return;
        o.finish();
    }
    bench_freetype(st, o, 1);
}

// ---- cairo -------------------------------------------------------------------------------

#ifdef GX_BENCH_CAIRO
struct CairoPicture {
    // The surface must be declared before the context: members are initialised in the order of
    // declaration, and cairo_create needs the finished surface.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
    cairo_t* cr = cairo_create(surface);
    CairoPicture()
    {
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_paint(cr);
        // Set after the black paint, so this is the colour that shapes get unless they choose
        // another. The channels are scaled to 0..1: 0x80 becomes 128 / 255 = 0.502.
        cairo_set_source_rgb(cr, (kColor >> 16 & 255) / 255.0, (kColor >> 8 & 255) / 255.0, (kColor & 255) / 255.0);
    }
    ~CairoPicture()
    {
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
};

// Leaves the path in the context for the caller to fill. Angles grow clockwise here because y
// points down, so the arcs run top right, bottom right, bottom left, top left. cairo_arc joins
// each to the one before with a straight side, and closing the path adds the top side.
void cairo_rounded_box(cairo_t* cr, double x0, double y0, double x1, double y1, double r)
{
    // Without a new sub-path, the first arc would be joined by a line to any point the context
    // still holds.
    cairo_new_sub_path(cr);
    cairo_arc(cr, x1 - r, y0 + r, r, -M_PI / 2, 0);
    cairo_arc(cr, x1 - r, y1 - r, r, 0, M_PI / 2);
    cairo_arc(cr, x0 + r, y1 - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, x0 + r, y0 + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

void bench_shape_cairo(benchmark::State& st, int32_t kind)
{
    CairoPicture pic;
    cairo_t* cr = pic.cr;
    const std::vector<Point>& at = kind == SHAPE_BOX ? box_places() : circle_places();
    // The corner radius the rounded box builder gives: level / 100 of half the shorter side.
    const double r = kBoxLevel / 100.0 * std::min(kBoxW, kBoxH) / 2;
    for (auto _ : st) {
        for (const Point& p : at) {
            if (kind == SHAPE_BOX) {
                cairo_rounded_box(cr, p.x, p.y, p.x + kBoxW, p.y + kBoxH, r);
            } else {
                // No new sub-path is needed here: cairo_fill has cleared the path, so the arc
                // starts without a current point.
                cairo_arc(cr, p.x + kRadius, p.y + kRadius, kRadius, 0, 2 * M_PI);
            }
            cairo_fill(cr);
        }
        // Finishes any drawing cairo may have put off, so that it counts in this iteration's time.
        cairo_surface_flush(pic.surface);
        benchmark::ClobberMemory();
    }
    st.counters["shapes"] = kShapes;
}

void bench_path_cairo(benchmark::State& st, int fill)
{
    CairoPicture pic;
    cairo_t* cr = pic.cr;
    cairo_set_line_width(cr, kLineWidth);
    const std::vector<double>& p = path_points();
    for (auto _ : st) {
        // Filling and stroking both consume the path, so it is built again in each iteration and
        // its construction is part of the measured time.
        cairo_move_to(cr, p[0], p[1]);
        for (int i = 0; i < kSegments; ++i) {
            const double* c = &p[size_t(2 + 6 * i)];
            cairo_curve_to(cr, c[0], c[1], c[2], c[3], c[4], c[5]);
        }
        // Closing gives the stroke a join where the ends meet, where an open path would get two
        // caps.
        cairo_close_path(cr);
        if (fill)
            cairo_fill(cr);
        else
            cairo_stroke(cr);
        cairo_surface_flush(pic.surface);
        benchmark::ClobberMemory();
    }
    st.counters["shapes"] = 1;
}
#endif


// ---- the shape renderer: polygons, thick lines, boxes with effects -------------------

constexpr int kPolygonVertices = 20;
// This is the outer radius; the star therefore spans 0..30 in both directions.
constexpr int kPolygonRadius = 15;
constexpr int kThickness = 5;
constexpr int kLineLength = 50;
constexpr int kEffectShapes = 1000;
constexpr int kEffectW = 200, kEffectH = 100;
constexpr int kEffectShadow = 8, kEffectBorder = 4, kEffectLevel = 20;
// The shadow's top byte 0x80 makes it half transparent black, and the border is yellow. The cairo
// version writes the same colours as 0, 0, 0, 0.5 and 1, 1, 0, so a change here has to be made
// there too.
constexpr uint32_t kShadowColor = 0x80000000, kBorderColor = 0xFFFF00;

// The values index the three lists in work_places and are added to its seed, so a new kind needs a
// larger array there, and reordering the kinds changes the random places.
enum class Work { polygon, thick_line, effect_box };

int work_count(Work w) { return w == Work::effect_box ? kEffectShapes : kShapes; }

// A star of 20 vertices (radii 15 and 8 by turns) in its 30 x 30 box.
const std::vector<DrawPoint>& star()
{
    // Even vertices lie on the outer radius and odd ones on radius 8, 18 degrees apart: vertex 0
    // is (30, 15) and vertex 1 about (22.6, 17.5).
    static const std::vector<DrawPoint> v = [] {
        std::vector<DrawPoint> out;
        for (int i = 0; i < kPolygonVertices; ++i) {
            const double a = 2 * M_PI * i / kPolygonVertices, r = (i & 1) ? 8 : kPolygonRadius;
            out.push_back({kPolygonRadius + r * std::cos(a), kPolygonRadius + r * std::sin(a)});
        }
        return out;
    }();
    return v;
}

// Where each shape goes: polygons and effect boxes by their top-left corner, lines by
// their start (the end is kLineLength away in the direction of the angle).
struct Placed {
    int x, y;
    double angle;
};
const std::vector<Placed>& work_places(Work w)
{
    // Filled on first use with a seed of its own per kind, so all implementations work on
    // identical places, also when only some of the benchmarks are run.
    static std::vector<Placed> lists[3];
    std::vector<Placed>& v = lists[int(w)];
    if (v.empty()) {
        std::mt19937 rng(10 + unsigned(w));
        const int n = work_count(w);
        // Lines start 50 pixels or more from each edge, at x = 50..589, so their ends stay within
        // 0..639 in any direction. Boxes start at x = 0..419; at most the right side reaches 619,
        // and border and shadow add 12. At the left and top a border may pass the edge and be
        // clipped.
        const int span_w = w == Work::effect_box ? kWidth - kEffectW - 20 : kWidth - 2 * kLineLength;
        const int span_h = w == Work::effect_box ? kHeight - kEffectH - 20 : kHeight - 2 * kLineLength;
        for (int i = 0; i < n; ++i) {
            const int x = int(rng() % unsigned(span_w)) + (w == Work::thick_line ? kLineLength : 0);
            const int y = int(rng() % unsigned(span_h)) + (w == Work::thick_line ? kLineLength : 0);
            // The angle is a whole number of tenths of a degree, turned into radians. Polygons and
            // boxes draw it as well, though they don't use it.
            v.push_back({x, y, 2 * M_PI * double(rng() % 3600) / 3600.0});
        }
    }
    return v;
}

// Turns a place into the renderer's job. The cairo and pixman benchmarks also call it for lines,
// so that they get the same rounded end points.
ShapeJob work_job(Work w, const Placed& p)
{
    ShapeJob j;
    j.style.fill_style = 1;  // FILLCOLOR
    j.style.form_style = FORM_NORMAL;
    j.style.line_width = 1;
    j.colour = kColor & 0xFFFFFF;
    j.x = p.x;
    j.y = p.y;
    switch (w) {
        case Work::polygon:
            j.kind = 27;
            // One more than the diameter, 31, because the star's coordinates run from 0 to 30
            // inclusive.
            j.width = j.height = 2 * kPolygonRadius + 1;
            j.points = star();
            break;
        case Work::thick_line: {
            const int dx = int(std::lround(kLineLength * std::cos(p.angle)));
            const int dy = int(std::lround(kLineLength * std::sin(p.angle)));
            j.kind = 17;
            j.thickness = kThickness;
            // The job wants a box with a top-left corner and the line relative to it, whichever
            // way the line points. From (100, 100) at 180 degrees, dx is -50 and dy is 0: the box
            // is at (50, 100), 51 x 1, and the line runs from (50, 0) to (0, 0). The 1 added to
            // each size counts both end pixels.
            j.x = std::min(p.x, p.x + dx);
            j.y = std::min(p.y, p.y + dy);
            j.width = std::abs(dx) + 1;
            j.height = std::abs(dy) + 1;
            j.line[0] = p.x - j.x;
            j.line[1] = p.y - j.y;
            j.line[2] = p.x + dx - j.x;
            j.line[3] = p.y + dy - j.y;
            break;
        }
        case Work::effect_box:
            j.kind = 14;
            j.width = kEffectW;
            j.height = kEffectH;
            for (int32_t& c : j.corners) c = kEffectLevel;
            j.style.form_style = FORM_ANTIALIAS | FORM_SHADOW | FORM_BORDER;
            j.style.shadow_size = kEffectShadow;
            j.style.shadow_dir = 3;  // south-east
            j.style.shadow_color = kShadowColor;
            j.style.border_size = kEffectBorder;
            j.style.border_color = kBorderColor;
            break;
    }
    return j;
}

// The rendered image blended into the picture through its alpha plane.
void composite_image(Picture& pic, const ShapeImage& im)
{
    // The alpha plane serves as mask and the image's own pixels as colours, both with im.width as
    // row length. The place comes from the image and not from the job, since a shadow or border
    // may reach beyond the shape's box.
    composite(pic, im.alpha.data(), im.width, im.x, im.y, im.width, im.height, im.argb.data());
}

void bench_work_ours(benchmark::State& st, Work w)
{
    init_freetype(st);
    Picture pic;
    const std::vector<Placed>& at = work_places(w);
    std::vector<ShapeJob> jobs;
    // The jobs are prepared ahead of the timing, so the loop measures rendering and blending only.
    for (const Placed& p : at) jobs.push_back(work_job(w, p));
    ShapeImage im;
    for (auto _ : st) {
        for (const ShapeJob& j : jobs) {
            // A result of 0 means success; an image without width has nothing to blend. One image
            // object is handed to all the calls, so its contents are valid only until the next
            // one.
            if (shape_render(j, 0, 0, kWidth, kHeight, &im) == 0 && im.width > 0) composite_image(pic, im);
        }
        benchmark::ClobberMemory();
    }
    st.counters["shapes"] = work_count(w);
}

#ifdef GX_BENCH_CAIRO
void bench_work_cairo(benchmark::State& st, Work w, cairo_antialias_t aa)
{
    CairoPicture pic;
    cairo_t* cr = pic.cr;
    cairo_set_antialias(cr, aa);
    cairo_set_line_width(cr, kThickness);
    // Our thick lines end in round caps: cairo's lines get them too.
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    const std::vector<Placed>& at = work_places(w);
    const std::vector<DrawPoint>& poly = star();
    // The same rule as for the plain rounded box: 0.2 * 100 / 2 = 10.
    const double r = kEffectLevel / 100.0 * std::min(kEffectW, kEffectH) / 2;
    for (auto _ : st) {
        for (const Placed& p : at) {
            switch (w) {
                case Work::polygon:
                    cairo_move_to(cr, p.x + poly[0].x, p.y + poly[0].y);
                    for (size_t i = 1; i < poly.size(); ++i) cairo_line_to(cr, p.x + poly[i].x, p.y + poly[i].y);
                    cairo_close_path(cr);
                    cairo_fill(cr);
                    break;
                case Work::thick_line: {
                    const ShapeJob j = work_job(w, p);
                    // Half a pixel is added because the job names pixels while cairo's whole
                    // coordinates lie on the edges between them; the centre of pixel 100 is at
                    // 100.5.
                    cairo_move_to(cr, j.x + j.line[0] + 0.5, j.y + j.line[1] + 0.5);
                    cairo_line_to(cr, j.x + j.line[2] + 0.5, j.y + j.line[3] + 0.5);
                    cairo_stroke(cr);
                    break;
                }
                case Work::effect_box: {
                    // The three fills cover each other, so the order is shadow, border, box. With
                    // p.x = 100 the box spans 100..300, the border's shape 96..304 and the shadow
                    // 104..312. The outer two have radius 10 + 4 = 14, which keeps the border
                    // equally wide around the corners.
                    const double b = kEffectBorder, s = kEffectShadow;
                    cairo_set_source_rgba(cr, 0, 0, 0, 0.5);
                    cairo_rounded_box(cr, p.x - b + s, p.y - b + s, p.x + kEffectW + b + s, p.y + kEffectH + b + s, r + b);
                    cairo_fill(cr);
                    cairo_set_source_rgb(cr, 1, 1, 0);
                    cairo_rounded_box(cr, p.x - b, p.y - b, p.x + kEffectW + b, p.y + kEffectH + b, r + b);
                    cairo_fill(cr);
                    // The shape colour has to be set again for each box, as the shadow and the
                    // border have replaced the source.
                    cairo_set_source_rgb(cr, (kColor >> 16 & 255) / 255.0, (kColor >> 8 & 255) / 255.0,
                                         (kColor & 255) / 255.0);
                    cairo_rounded_box(cr, p.x, p.y, p.x + kEffectW, p.y + kEffectH, r);
                    cairo_fill(cr);
                    break;
                }
            }
        }
        cairo_surface_flush(pic.surface);
        benchmark::ClobberMemory();
    }
    st.counters["shapes"] = work_count(w);
}
#endif

#ifdef GX_BENCH_PIXMAN
pixman_fixed_t pixman_at(double v) { return pixman_double_to_fixed(v); }

// Handles polygons and lines only: any other kind would be taken for a line, which is why
// register_all leaves the effect boxes out.
void bench_work_pixman(benchmark::State& st, Work w)
{
    std::vector<uint32_t> px(size_t(kWidth) * kHeight, 0xFF000000);
    pixman_image_t* dst = pixman_image_create_bits(PIXMAN_a8r8g8b8, kWidth, kHeight, px.data(), kWidth * 4);
    // Multiplying by 257 repeats the byte in both halves of the 16-bit channel: 0x30 becomes
    // 0x3030, and 0xFF would become 0xFFFF.
    const pixman_color_t c{uint16_t((kColor >> 16 & 255) * 257), uint16_t((kColor >> 8 & 255) * 257),
                           uint16_t((kColor & 255) * 257), 0xFFFF};
    pixman_image_t* src = pixman_image_create_solid_fill(&c);
    const std::vector<Placed>& at = work_places(w);
    const std::vector<DrawPoint>& poly = star();
    // The triangles of every shape, made outside the timing.
    std::vector<std::vector<pixman_triangle_t>> shapes;
    for (const Placed& p : at) {
        std::vector<pixman_triangle_t> t;
        if (w == Work::polygon) {
            // A fan about the centre: the star is star-shaped around it.
            const double cx = p.x + kPolygonRadius, cy = p.y + kPolygonRadius;
            for (size_t i = 0; i < poly.size(); ++i) {
                const DrawPoint& a = poly[i];
                // The remainder joins the last vertex to the first, so 20 vertices give 20
                // triangles and the fan is closed.
                const DrawPoint& b = poly[(i + 1) % poly.size()];
                t.push_back({{pixman_at(cx), pixman_at(cy)},
                             {pixman_at(p.x + a.x), pixman_at(p.y + a.y)},
                             {pixman_at(p.x + b.x), pixman_at(p.y + b.y)}});
            }
        } else {
            const ShapeJob j = work_job(w, p);
            const double x1 = j.x + j.line[0] + 0.5, y1 = j.y + j.line[1] + 0.5;
            const double x2 = j.x + j.line[2] + 0.5, y2 = j.y + j.line[3] + 0.5;
            const double len = std::hypot(x2 - x1, y2 - y1);
            // The line's normal, scaled to half the thickness: a horizontal line to the right
            // gives (0, 2.5). The division is sound because the ends are about 50 pixels apart
            // even after rounding.
            const double nx = -(y2 - y1) / len * kThickness / 2, ny = (x2 - x1) / len * kThickness / 2;
            const pixman_point_fixed_t q[4] = {{pixman_at(x1 + nx), pixman_at(y1 + ny)},
                                               {pixman_at(x2 + nx), pixman_at(y2 + ny)},
                                               {pixman_at(x2 - nx), pixman_at(y2 - ny)},
                                               {pixman_at(x1 - nx), pixman_at(y1 - ny)}};
            // The corners go around the rectangle, so the diagonal from q[0] to q[2] splits it
            // into two triangles that don't overlap.
            t.push_back({q[0], q[1], q[2]});
            t.push_back({q[0], q[2], q[3]});
        }
        shapes.push_back(std::move(t));
    }
    for (auto _ : st) {
        // The triangles already have their places in the picture, so all the offsets are 0.
        for (const auto& t : shapes)
            pixman_composite_triangles(PIXMAN_OP_OVER, src, dst, PIXMAN_a1, 0, 0, 0, 0, int(t.size()), t.data());
        benchmark::ClobberMemory();
    }
    // The images are released before px, whose memory dst draws into, goes out of scope.
    pixman_image_unref(src);
    pixman_image_unref(dst);
    st.counters["shapes"] = work_count(w);
}
#endif

const char* const kSize = "/640x480/";

// Only registers names and functions. Places, paths and outlines are made when a benchmark first
// asks for them, so a filtered run doesn't pay for the rest. The return value exists only so that
// a variable can be initialised with the call.
int register_all()
{
    const struct {
        const char* name;
        int32_t kind;
    } shapes[] = {{"circle", SHAPE_CIRCLE}, {"rounded_box", SHAPE_BOX}};
    for (const auto& s : shapes) {
        const std::string n = std::string(s.name) + kSize;
        // The lambdas run long after this loop has ended, so they capture a copy of the value and
        // not the table entry.
        const int32_t kind = s.kind;
        benchmark::RegisterBenchmark((n + "ours").c_str(), [kind](benchmark::State& st) { bench_shape_ours(st, kind, true); })
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((n + "ours_mask").c_str(),
                                     [kind](benchmark::State& st) { bench_shape_ours(st, kind, false); })
            ->Unit(benchmark::kMillisecond);
#ifdef GX_BENCH_CAIRO
        benchmark::RegisterBenchmark((n + "cairo").c_str(), [kind](benchmark::State& st) { bench_shape_cairo(st, kind); })
            ->Unit(benchmark::kMillisecond);
#endif
        benchmark::RegisterBenchmark((n + "freetype").c_str(),
                                     [kind](benchmark::State& st) { bench_shape_freetype(st, kind); })
            ->Unit(benchmark::kMillisecond);
    }
    const struct {
        const char* name;
        int fill;
    } paths[] = {{"path_fill", 1}, {"path_stroke", 0}};
    for (const auto& s : paths) {
        const std::string n = std::string(s.name) + kSize;
        const int fill = s.fill;
        benchmark::RegisterBenchmark((n + "ours").c_str(), [fill](benchmark::State& st) { bench_path_ours(st, fill, true); });
        benchmark::RegisterBenchmark((n + "ours_mask").c_str(),
                                     [fill](benchmark::State& st) { bench_path_ours(st, fill, false); });
#ifdef GX_BENCH_CAIRO
        benchmark::RegisterBenchmark((n + "cairo").c_str(), [fill](benchmark::State& st) { bench_path_cairo(st, fill); });
#endif
        benchmark::RegisterBenchmark((n + "freetype").c_str(), [fill](benchmark::State& st) { bench_path_freetype(st, fill); });
    }
    const struct {
        const char* name;
        Work work;
    } works[] = {{"polygon20", Work::polygon}, {"thick_line", Work::thick_line}, {"shadow_border_box", Work::effect_box}};
    for (const auto& s : works) {
        const std::string n = std::string(s.name) + kSize;
        const Work w = s.work;
        benchmark::RegisterBenchmark((n + "ours").c_str(), [w](benchmark::State& st) { bench_work_ours(st, w); })
            ->Unit(benchmark::kMillisecond);
#ifdef GX_BENCH_CAIRO
        benchmark::RegisterBenchmark((n + "cairo").c_str(),
                                     [w](benchmark::State& st) { bench_work_cairo(st, w, CAIRO_ANTIALIAS_DEFAULT); })
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((n + "cairo_aa_none").c_str(),
                                     [w](benchmark::State& st) { bench_work_cairo(st, w, CAIRO_ANTIALIAS_NONE); })
            ->Unit(benchmark::kMillisecond);
#endif
#ifdef GX_BENCH_PIXMAN
        // pixman_composite_triangles gets one solid source per call, and the shadowed box needs
        // three colours and rounded corners, so this kind has no pixman variant.
        if (w != Work::effect_box)
            benchmark::RegisterBenchmark((n + "pixman").c_str(), [w](benchmark::State& st) { bench_work_pixman(st, w); })
                ->Unit(benchmark::kMillisecond);
#endif
    }
    return 0;
}

// Initialising this variable runs the registration before main starts, so the benchmarks are in
// the library's list by the time it is asked to run them.
const int registered = register_all();

}  // namespace
