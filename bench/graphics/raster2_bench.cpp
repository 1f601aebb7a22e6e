// Distortion and the coverage rasterizer. A 1024 x 1024 perspective distortion with EWA and
// with nearest sampling; the rasterizer on 10,000 random 6- to 20-gons in 512 x 512, one
// 1080p polygon, 10,000 anti-aliased lines and width-8 polylines. The rasterizer's peer is
// FreeType's smooth rasterizer (FT_Outline_Render with direct spans into a byte buffer of
// the same size) on the same outlines: the lines as one-pixel-wide quadrilaterals, the
// polylines stroked by FreeType's stroker with round joins and caps. Each case reports
// "covered_px", the pixels its shapes cover (each shape counted alone), so that times
// compare per covered pixel.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "graphics/distort.h"
#include "graphics/raster_strokes.h"
#include "graphics/rasterizer.h"

#ifdef GX_BENCH_FREETYPE
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_STROKER_H
#endif

namespace {

// ---- Distortion ------------------------------------------------------------------------

void bench_distort(benchmark::State& st, int ewa)
{
    const int32_t n = 1024;
    std::vector<uint32_t> src(size_t(n) * n);
    std::mt19937 rng(7);
    // Red and green are ramps over x and y: x = 512 gives 512 * 255 / 1024 = 127. The low byte is
    // a checkerboard of 16-pixel squares with noise in its low bits, so it reads 0 to 15 in one
    // kind of square and 200 to 207 in the other. The fixed seed repeats the picture on each run.
    for (int32_t y = 0; y < n; ++y)
        for (int32_t x = 0; x < n; ++x)
            src[size_t(y) * n + x] = uint32_t((x * 255 / n) << 16 | (y * 255 / n) << 8 | (((x / 16 + y / 16) & 1) * 200) | (rng() & 15));
    const DistortImage s{n, n, 0, 0, src.data(), n};
    // Four groups of four numbers. The first pair of each group is a corner of the n x n square,
    // the second pair that corner moved: (0, 0) with (150, 40), (n, 0) with (n - 120, 0), (n, n)
    // unmoved and (0, n) with (0, n - 60).
    const double args[16] = {0, 0, 150, 40, double(n), 0, n - 120.0, 0, double(n), double(n), double(n), double(n),
                             0, double(n), 0, n - 60.0};
    DistortJob job{};
    job.method = DISTORT_PERSPECTIVE;
    job.argument_count = 16;
    job.arguments = args;
    job.source = &s;
    job.resample = ewa;
    job.bytes_per_pixel = 4;
    job.pixel_format = PIXFMT_ARGB32;
    distort_setup(job);
    if (job.error) {
        st.SkipWithError("setup failed");
        return;
    }
    // Kept so that each timed pass can start from the coefficients as setup left them, whatever
    // the resampler does to the job's own vector.
    const std::vector<double> coefficients = job.coefficients;
    // The output size is read from the job after setup, so the destination and its alpha plane can
    // only be allocated here.
    std::vector<uint32_t> out(size_t(job.output_width) * job.output_height);
    std::vector<uint8_t> alpha(out.size());
    DistortImage d{job.output_width, job.output_height, job.output_x, job.output_y, out.data(), job.output_width};
    job.destination = &d;
    job.destination_alpha = alpha.data();
    job.destination_alpha_stride = job.output_width;
    for (auto _ : st) {
        job.coefficients = coefficients;
        distort_resample(job);
        // Makes the compiler treat the written pixels as observed, so it can't drop the stores.
        benchmark::ClobberMemory();
    }
    // For the distortion this is the whole output rectangle, not a count of non-zero pixels as in
    // the shape cases.
    st.counters["covered_px"] = double(out.size());
    st.SetItemsProcessed(int64_t(st.iterations()) * int64_t(out.size()));
}

// ---- Shapes ----------------------------------------------------------------------------

struct Shape {
    // x and y alternate, so point k is at xy[2k] and xy[2k + 1], with y growing downwards.
    std::vector<double> xy;  // pixels
};

// Star-shaped polygons: vertices at sorted random angles around a random centre.
std::vector<Shape> random_polygons(int count, double area, double rmin, double rmax, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> unit(0, 1);
    std::vector<Shape> out;
    for (int i = 0; i < count; ++i) {
        // 6 + (0 to 14) gives 6 to 20 sides.
        const int sides = 6 + int(rng() % 15);
        const double r = rmin + (rmax - rmin) * unit(rng);
        // The centre stays at least r from each edge and no vertex is farther than r from it, so
        // the polygon lies inside the area. With area 512 and r = 40 the centre falls between 40
        // and 472. This needs 2 * r <= area.
        const double cx = r + (area - 2 * r) * unit(rng), cy = r + (area - 2 * r) * unit(rng);
        std::vector<double> angles(static_cast<size_t>(sides), 0.0);
        for (double& a : angles) a = unit(rng) * 2 * M_PI;
        // In sorted order the outline goes once around the centre; in random order its edges would
        // jump back and forth across it.
        std::sort(angles.begin(), angles.end());
        Shape s;
        for (double a : angles) {
            // Between half and the full radius, which makes the outline jagged.
            const double rr = r * (0.5 + 0.5 * unit(rng));
            s.xy.push_back(cx + rr * cos(a));
            s.xy.push_back(cy + rr * sin(a));
        }
        out.push_back(std::move(s));
    }
    return out;
}

// Each shape is one line stored as x1, y1, x2, y2. All four are whole numbers, since draw_ours
// casts them to integers and must lose nothing.
std::vector<Shape> random_lines(int count, double area, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<Shape> out;
    for (int i = 0; i < count; ++i) {
        const double x = double(rng() % 512), y = double(rng() % 512);
        // The angle comes in steps of a tenth of a degree, the length is 10 to 99 pixels.
        const double a = (rng() % 3600) * M_PI / 1800, len = 10 + rng() % 90;
        // Rounding comes before clamping, so the end is a whole pixel inside the area: 500 + 50
        // becomes 511 in a 512 area. Clamping can shorten a line down to a single point, which
        // ft_outline has to cope with.
        const double x2 = std::clamp(std::round(x + len * cos(a)), 0.0, area - 1), y2 = std::clamp(std::round(y + len * sin(a)), 0.0, area - 1);
        out.push_back({{x, y, x2, y2}});
    }
    return out;
}

// A random walk: each step goes 20 to 60 pixels in any direction, so sharp turns and
// self-crossings occur. Points are clamped to 8 pixels from the edges, which leaves room for the
// 4-pixel half width of the stroke.
std::vector<Shape> random_polylines(int count, int points, double area, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> unit(0, 1);
    std::vector<Shape> out;
    for (int i = 0; i < count; ++i) {
        Shape s;
        double x = 20 + (area - 40) * unit(rng), y = 20 + (area - 40) * unit(rng);
        for (int p = 0; p < points; ++p) {
            s.xy.push_back(x);
            s.xy.push_back(y);
            const double a = unit(rng) * 2 * M_PI, len = 20 + 40 * unit(rng);
            x = std::clamp(x + len * cos(a), 8.0, area - 8);
            y = std::clamp(y + len * sin(a), 8.0, area - 8);
        }
        out.push_back(std::move(s));
    }
    return out;
}

// Tells how xy is read: a closed outline, two end points, or an open path to be stroked.
enum class Kind { Fill, Line, Polyline };

struct Case {
    Kind kind;
    int32_t w, h;
    std::vector<Shape> shapes;
};

const Case& polygons_case()
{
    // Built on the first call and kept until the program ends, so the benchmarks can hold a
    // pointer to it and both rasterizers draw the same shapes.
    static const Case c{Kind::Fill, 512, 512, random_polygons(10000, 512, 6, 40, 11)};
    return c;
}
const Case& big_case()
{
    static const Case c = [] {
        Case k{Kind::Fill, 1920, 1080, random_polygons(1, 1080, 520, 539, 5)};
        // The polygon is made in a 1080 x 1080 square, then widened around its middle: x = 0 goes
        // to (0 - 540) * 1.75 + 960 = 15 and x = 1080 to 1905, still inside the 1920 width.
        for (size_t i = 0; i < k.shapes[0].xy.size(); i += 2) k.shapes[0].xy[i] = (k.shapes[0].xy[i] - 540) * 1.75 + 960;
        return k;
    }();
    return c;
}
const Case& lines_case()
{
    static const Case c{Kind::Line, 512, 512, random_lines(10000, 512, 3)};
    return c;
}
const Case& polylines_case()
{
    static const Case c{Kind::Polyline, 512, 512, random_polylines(1000, 10, 512, 9)};
    return c;
}

// Ours: every shape added to one buffer.
void draw_ours(const Case& c, RasterBuffer* r, size_t first, size_t last)
{
    // Declared outside the loop so that their storage is reused from shape to shape.
    std::vector<double> fx;
    std::vector<RasterPoint> pts;
    for (size_t i = first; i < last; ++i) {
        const Shape& s = c.shapes[i];
        switch (c.kind) {
        case Kind::Fill:
            fx.resize(s.xy.size());
            // Scaled by 65536 but kept as doubles: 1.5 becomes 98304.0.
            for (size_t k = 0; k < s.xy.size(); ++k) fx[k] = s.xy[k] * 65536.0;
            raster_add_polygon(r, fx.data(), int32_t(s.xy.size() / 2), 1, 0);
            break;
        case Kind::Line:
            raster_add_line(r, int32_t(s.xy[0]), int32_t(s.xy[1]), int32_t(s.xy[2]), int32_t(s.xy[3]), 1, 1);
            break;
        case Kind::Polyline: {
            pts.clear();
            for (size_t k = 0; k < s.xy.size(); k += 2)
                pts.push_back({int32_t(s.xy[k] * 65536.0), int32_t(s.xy[k + 1] * 65536.0)});
            const RasterPoint* path = pts.data();
            const int32_t n = int32_t(pts.size());
            raster_stroke_polygons(r, &path, &n, 1, 0, 8, 16, 16);
            break;
        }
        }
    }
}

// A pixel counts as one however faint its coverage. Rows are stepped by row and only w pixels of
// each are read, so padding at the row ends isn't counted.
int64_t count_nonzero(const uint8_t* px, int32_t row, int32_t w, int32_t h)
{
    int64_t n = 0;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) n += px[int64_t(y) * row + x] != 0;
    return n;
}

void bench_ours(benchmark::State& st, const Case* c)
{
    RasterBuffer* r = nullptr;
    raster_new(c->w, c->h, &r, nullptr, nullptr);
    int64_t covered = 0;
    // Untimed pass: each shape is drawn alone into a cleared buffer and counted. Pixels shared by
    // several shapes count once for each, so the sum can exceed the size of the buffer.
    for (size_t i = 0; i < c->shapes.size(); ++i) {
        memset(r->pixels, 0, size_t(r->buffer_size));
        draw_ours(*c, r, i, i + 1);
        covered += count_nonzero(r->pixels, r->bytes_per_row, r->width, r->height);
    }
    for (auto _ : st) {
        // Clearing is part of the timed work, here as in bench_ft. Without it coverage from the
        // previous pass would remain in the buffer.
        memset(r->pixels, 0, size_t(r->buffer_size));
        draw_ours(*c, r, 0, c->shapes.size());
        benchmark::ClobberMemory();
    }
    raster_free(r);
    st.counters["covered_px"] = double(covered);
    st.SetItemsProcessed(int64_t(st.iterations()) * covered);
}

#ifdef GX_BENCH_FREETYPE

// One byte per pixel, top row first, with rows exactly w bytes long.
struct FtTarget {
    uint8_t* px;
    int32_t w, h;
};

void ft_spans(int y, int count, const FT_Span* spans, void* user)
{
    auto* t = static_cast<FtTarget*>(user);
    // FreeType counts rows from the bottom, the buffer from the top: with h = 512, y = 0 lands in
    // row 511. Nothing is checked here; draw_ft's clip box has to keep the spans inside.
    uint8_t* row = t->px + int64_t(t->h - 1 - y) * t->w;
    for (int i = 0; i < count; ++i) memset(row + spans[i].x, spans[i].coverage, spans[i].len);
}

// One outline of FreeType points (26.6, y up) per shape, made once.
struct FtOutline {
    std::vector<FT_Vector> points;
    std::vector<char> tags;
    std::vector<short> contours;
    // The result only borrows the vectors, so it is valid while this object lives and its vectors
    // aren't resized. The casts drop const because FT_Outline has plain pointers.
    FT_Outline outline() const
    {
        FT_Outline o{};
        o.n_points = short(points.size());
        o.points = const_cast<FT_Vector*>(points.data());
        o.tags = const_cast<char*>(tags.data());
        o.n_contours = short(contours.size());
        o.contours = const_cast<short*>(contours.data());
        o.flags = FT_OUTLINE_EVEN_ODD_FILL;
        return o;
    }
};

FT_Vector ft_point(double x, double y, int32_t h)
{
    // 64 units per pixel, with y turned over: for h = 512 the point (1.5, 1.5) becomes (96,
    // 32672). ft_spans turns the rows back.
    return {FT_Pos(std::lround(x * 64)), FT_Pos(std::lround((h - y) * 64))};
}

FtOutline ft_outline(const Case& c, const Shape& s)
{
    FtOutline o;
    if (c.kind == Kind::Line) {
        // The line as a quadrilateral one pixel wide, through the pixel centres.
        const double x1 = s.xy[0] + 0.5, y1 = s.xy[1] + 0.5, x2 = s.xy[2] + 0.5, y2 = s.xy[3] + 0.5;
        double dx = x2 - x1, dy = y2 - y1;
        // The lower bound avoids dividing by zero when both ends are the same pixel; the offsets
        // are then 0 and the quadrilateral has no area.
        const double len = std::max(std::hypot(dx, dy), 1e-9);
        // Half a pixel at right angles to the line. From (10, 20) to (30, 20) the offset is (0,
        // 0.5), so the quadrilateral spans y = 20 to 21.
        const double nx = -dy / len * 0.5, ny = dx / len * 0.5;
        o.points = {ft_point(x1 + nx, y1 + ny, c.h), ft_point(x2 + nx, y2 + ny, c.h), ft_point(x2 - nx, y2 - ny, c.h),
                    ft_point(x1 - nx, y1 - ny, c.h)};
    } else {
        for (size_t k = 0; k < s.xy.size(); k += 2) o.points.push_back(ft_point(s.xy[k], s.xy[k + 1], c.h));
    }
    o.tags.assign(o.points.size(), FT_CURVE_TAG_ON);
    // A contour is given by the index of its last point, not by a count: 3 for a quadrilateral.
    o.contours = {short(o.points.size() - 1)};
    return o;
}

struct FtPeer {
    FT_Library lib = nullptr;
    FT_Stroker stroker = nullptr;
    FtPeer()
    {
        FT_Init_FreeType(&lib);
        FT_Stroker_New(lib, &stroker);
        // FreeType takes the radius, not the width: 4 pixels in 26.6 units make a stroke 8 wide.
        FT_Stroker_Set(stroker, 4 * 64, FT_STROKER_LINECAP_ROUND, FT_STROKER_LINEJOIN_ROUND, 0);
    }
    ~FtPeer()
    {
        // The stroker belongs to the library, so it goes first.
        FT_Stroker_Done(stroker);
        FT_Done_FreeType(lib);
    }
};

FtPeer& ft_peer()
{
    // Created by the first draw_ft call, which bench_ft makes in its untimed counting pass, so
    // starting FreeType isn't timed.
    static FtPeer peer;
    return peer;
}

void draw_ft(const Case& c, const std::vector<FtOutline>& outlines, FtTarget& target, size_t first, size_t last)
{
    FtPeer& peer = ft_peer();
    FT_Raster_Params params{};
    // Direct mode hands spans to ft_spans instead of filling a bitmap, and the clip flag makes
    // FreeType obey clip_box.
    params.flags = FT_RASTER_FLAG_AA | FT_RASTER_FLAG_DIRECT | FT_RASTER_FLAG_CLIP;
    params.gray_spans = ft_spans;
    params.user = &target;
    params.clip_box = {0, 0, target.w - 1, target.h - 1};
    for (size_t i = first; i < last; ++i) {
        FT_Outline o = outlines[i].outline();
        if (c.kind == Kind::Polyline) {
            // Stroke the open path, then render what the stroker made.
            FT_Stroker_Rewind(peer.stroker);
            // The last argument marks the path as open, so it gets caps at its ends instead of
            // being joined up.
            FT_Stroker_BeginSubPath(peer.stroker, &o.points[0], 1);
            for (int k = 1; k < o.n_points; ++k) FT_Stroker_LineTo(peer.stroker, &o.points[k]);
            FT_Stroker_EndSubPath(peer.stroker);
            FT_UInt np = 0, nc = 0;
            // The arrays must have room before the export, which writes into them without
            // allocating.
            FT_Stroker_GetCounts(peer.stroker, &np, &nc);
            static std::vector<FT_Vector> pts;
            static std::vector<char> tags;
            static std::vector<short> contours;
            pts.resize(np);
            tags.resize(np);
            contours.resize(nc);
            // Zeroed because the export appends after the points and contours already counted in
            // the outline.
            FT_Outline stroked{};
            stroked.points = pts.data();
            stroked.tags = reinterpret_cast<char*>(tags.data());
            stroked.contours = contours.data();
            FT_Stroker_Export(peer.stroker, &stroked);
            // Selects the non-zero rule. A stroke's outline overlaps itself, and even-odd filling
            // would leave holes there.
            stroked.flags = 0;
            FT_Outline_Render(peer.lib, &stroked, &params);
        } else {
            FT_Outline_Render(peer.lib, &o, &params);
        }
    }
}

void bench_ft(benchmark::State& st, const Case* c)
{
    std::vector<FtOutline> outlines;
    // Converted before timing starts; stroking, in contrast, is done within each timed pass.
    for (const Shape& s : c->shapes) outlines.push_back(ft_outline(*c, s));
    std::vector<uint8_t> px(size_t(c->w) * c->h);
    FtTarget target{px.data(), c->w, c->h};
    int64_t covered = 0;
    // Counted by the same rule as in bench_ours but from FreeType's own pixels, so the two totals
    // may differ slightly.
    for (size_t i = 0; i < c->shapes.size(); ++i) {
        std::fill(px.begin(), px.end(), 0);
        draw_ft(*c, outlines, target, i, i + 1);
        covered += count_nonzero(px.data(), c->w, c->w, c->h);
    }
    for (auto _ : st) {
        std::fill(px.begin(), px.end(), 0);
        draw_ft(*c, outlines, target, 0, c->shapes.size());
        benchmark::ClobberMemory();
    }
    st.counters["covered_px"] = double(covered);
    st.SetItemsProcessed(int64_t(st.iterations()) * covered);
}

#endif

// The initializer runs before main, so the benchmarks are registered by the time the library looks
// for them.
const bool registered = [] {
    auto ms = [](benchmark::internal::Benchmark* b) { b->Unit(benchmark::kMillisecond); };
    ms(benchmark::RegisterBenchmark("distort_perspective_ewa/1024x1024/ours", bench_distort, 1));
    ms(benchmark::RegisterBenchmark("distort_perspective_nearest/1024x1024/ours", bench_distort, 0));
    struct Named {
        const char* name;
        const Case& (*make)();
    } cases[] = {{"raster_polygons/10000_6-20gons_512x512", polygons_case},
                 {"raster_polygon/1920x1080", big_case},
                 {"raster_aa_lines/10000_512x512", lines_case},
                 {"raster_polylines_w8/1000x10_512x512", polylines_case}};
    for (const Named& n : cases) {
        // Calls the maker, so the shapes are generated at start-up. The pointer stays good because
        // each case is a static.
        const Case* c = &n.make();
        ms(benchmark::RegisterBenchmark((std::string(n.name) + "/ours").c_str(), bench_ours, c));
#ifdef GX_BENCH_FREETYPE
        ms(benchmark::RegisterBenchmark((std::string(n.name) + "/freetype").c_str(), bench_ft, c));
#endif
    }
    return true;
}();

}  // namespace
