// Vector path drawing (see path_draw.h).
#include "draw/path_draw.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <initializer_list>
#include <span>
#include <vector>

#include "base/error_codes.h"
#include "draw/shape_draw.h"
#include "draw/shape_geometry.h"
#include "draw/vector_path.h"
#include "draw/vector_layer.h"

namespace {

// Turns vector paths into composed images and sends them to the output. path_draw hands
// draw_into_output a callback around path_render, which gets coverage masks from the engine, cuts
// them to the visible window and lets shape_compose colour them. The masks and planes are a
// per-thread set reused between renders. vector_draw_shape sends an ordinary shape down the same
// route as a temporary path, while paths_compose calls path_render directly and lays several
// results over each other.
constexpr int64_t kMaxPixels = int64_t{1} << 26;

// One coverage mask of the path and where it lies in path coordinates.
struct PathMask {
    int32_t x0 = 0, y0 = 0, width = 1, height = 1;
    std::vector<uint8_t> plane;
};

// Asks the engine for the path's extents, rounds them outward to whole pixels and has the path
// drawn into a plane of that size. A side without extent becomes 1 pixel and the plane stays zero,
// so callers can place the mask like any other.
int render_mask(const PathDrawJob& j, int32_t fill, int32_t line_width, bool antialias, PathMask* m) {
    PathExtentsRequest e{j.buffer, &j.style, fill, line_width, 0, 0, 0, 0, 0, 0, j.matrix};
    vector_call_get_path_extents(j.engine, &e);
    // Paths far outside any picture are kept within +-2^28 (and then too large to draw).
    auto whole = [](double v, bool up) {
        // Corners held to +-2^28 differ by at most 2^29, so the width and height below fit an
        // int32_t.
        const double limit = double(1 << 28);
        return int32_t(std::clamp(up ? std::ceil(v) : std::floor(v), -limit, limit));
    };
    // Must come before whole() is used: clamp lets a NaN through, and casting that to an integer
    // is undefined.
    if (!(std::isfinite(e.x1) && std::isfinite(e.y1) && std::isfinite(e.x2) && std::isfinite(e.y2))) return ERR_DRAWPATH;
    // The near corner goes down and the far one up: extents 2.3 to 7.1 give x0 = 2 and a width of
    // 8 - 2 = 6.
    m->x0 = whole(e.x1, false);
    m->y0 = whole(e.y1, false);
    m->width = whole(e.x2, true) - m->x0;
    m->height = whole(e.y2, true) - m->y0;
    const bool draw = m->width > 0 && m->height > 0;
    m->width = std::max(m->width, 1);
    m->height = std::max(m->height, 1);
    // Multiplied in 64 bits, as two sides of up to 2^29 would overflow 32. The limit itself still
    // passes, for example 8192 x 8192.
    if (int64_t(m->width) * m->height > kMaxPixels) return ERR_MEM;
    // The vector is reused from earlier draws, so every byte has to be zeroed here or old coverage
    // would show through.
    m->plane.assign(size_t(m->width) * size_t(m->height), 0);
    if (!draw) return 0;
    // The engine renders coverage; without anti-aliasing a pixel is set when at least
    // half of it is covered.
    VectorEngineStyle style = j.style;
    // Set on a copy, so the job's own style stays as the caller gave it.
    style.antialias = 1;
    DrawPathRequest r{j.buffer, &style, fill, line_width, 0, m->plane.data(), m->width, m->width, m->height,
                      0, 0, 0, 0, j.matrix};
    if (!vector_call_draw_path(j.engine, &r)) return ERR_DRAWPATH;
    if (!antialias)
        for (uint8_t& v : m->plane) v = v > 128 ? 255 : 0;
    return 0;
}

// Copies the mask into an image plane whose top-left is (x, y) in path coordinates,
// keeping the larger coverage.
void place(const PathMask& m, int32_t x, int32_t y, int32_t w, int32_t h, std::vector<uint8_t>* plane) {
    // The rows and columns of the mask that land inside the plane.
    const int64_t row0 = std::max<int64_t>(0, int64_t(y) - m.y0), row1 = std::min<int64_t>(m.height, int64_t(y) + h - m.y0);
    // A mask at x0 = 10 and 20 wide, placed into a plane at x = 15 and 8 wide, gives col0 = 5 and
    // col1 = 13: mask columns 5 to 12 fill plane columns 0 to 7.
    const int64_t col0 = std::max<int64_t>(0, int64_t(x) - m.x0), col1 = std::min<int64_t>(m.width, int64_t(x) + w - m.x0);
    // Without an overlap the plane is left as it was.
    if (row1 <= row0 || col1 <= col0) return;
    for (int64_t row = row0; row < row1; ++row) {
        const uint8_t* src = m.plane.data() + size_t(row) * size_t(m.width) + size_t(col0);
        uint8_t* dst = plane->data() + size_t(m.y0 + row - y) * size_t(w) + size_t(m.x0 + col0 - x);
        // The maximum makes a union of masks placed one after the other; a sum could wrap past 255
        // where they overlap.
        for (int64_t i = 0, n = col1 - col0; i < n; ++i) dst[i] = std::max(dst[i], src[i]);
    }
}

// The masks and coverage planes of a render, kept from draw to draw: fresh memory for
// every draw costs the system a page fault for every page of it. Planes that grew
// beyond kKeptPlaneBytes are given back after the draw.
struct PathPlanes {
    PathMask shape, border;
    std::vector<uint8_t> cov, shadow_cov, border_cov;
};
// One set per thread needs no lock, but a render nested inside another on the same thread would
// overwrite the outer one's masks.
thread_local PathPlanes t_path_planes;
constexpr size_t kKeptPlaneBytes = size_t{8} << 20;

void release_large(PathPlanes* p) {
    // Swapping with an empty vector gives the memory back; clear() would keep the capacity.
    for (std::vector<uint8_t>* v : {&p->shape.plane, &p->border.plane, &p->cov, &p->shadow_cov, &p->border_cov})
        if (v->capacity() > kKeptPlaneBytes) std::vector<uint8_t>().swap(*v);
}

int render_planes(const PathDrawJob& j, int32_t wx0, int32_t wy0, int32_t ww, int32_t wh, PathPlanes& pl,
                  ShapeImage* out);

}  // namespace

int path_render(const PathDrawJob& j, int32_t wx0, int32_t wy0, int32_t ww, int32_t wh, ShapeImage* out) {
    PathPlanes& planes = t_path_planes;
    const int e = render_planes(j, wx0, wy0, ww, wh, planes, out);
    // Runs after a failed render as well, since that may have grown the masks before it stopped.
    release_large(&planes);
    return e;
}

namespace {

// Renders the masks first, because the size of the image follows from them, then clips that image
// to the window, places the masks into planes of the clipped size and composes. When nothing falls
// inside the window it returns 0 and leaves out in its default state.
int render_planes(const PathDrawJob& j, int32_t wx0, int32_t wy0, int32_t ww, int32_t wh, PathPlanes& pl,
                  ShapeImage* out) {
    *out = ShapeImage{};
    if (!j.buffer) return ERR_EMPTYPATH;
    const DrawState& s = j.look.style;
    const bool antialias = (s.form_style & FORM_ANTIALIAS) != 0;
    const bool filled = s.fill_style != FILLNONE;
    const bool border_on = filled && (s.form_style & FORM_BORDER) && s.border_size > 0;
    const bool shadow_on = (s.form_style & FORM_SHADOW) && s.shadow_size > 0;
    PathMask& shape = pl.shape;
    PathMask& border = pl.border;
    // A stroke is at least 1 wide, even when the style's line width is 0.
    if (int e = render_mask(j, filled ? 1 : 0, filled ? 1 : std::max(1, s.line_width), antialias, &shape)) return e;
    int32_t fx0 = shape.x0, fy0 = shape.y0, fx1 = shape.x0 + shape.width, fy1 = shape.y0 + shape.height;
    if (border_on) {
        // A stroke is centred on the outline, so half of it lies outside: a border of 3 needs a
        // stroke of 6.
        if (int e = render_mask(j, 0, 2 * s.border_size, antialias, &border)) return e;
        fx0 = std::min(fx0, border.x0), fy0 = std::min(fy0, border.y0);
        fx1 = std::max(fx1, border.x0 + border.width), fy1 = std::max(fy1, border.y0 + border.height);
    }
    int32_t west = 0, north = 0, east = 0, south = 0;
    if (shadow_on) shadow_offsets(s.shadow_size, s.shadow_dir, &west, &north, &east, &south);
    // The image in path coordinates (the shadow's offsets added), then in the output.
    const int32_t ix = fx0 - west, iy = fy0 - north;
    const int32_t iw = fx1 - fx0 + west + east, ih = fy1 - fy0 + north + south;
    // Summed in 64 bits, since the job's position plus a path coordinate may not fit 32.
    const int64_t ox0 = std::max<int64_t>(int64_t(j.look.x) + ix, wx0), oy0 = std::max<int64_t>(int64_t(j.look.y) + iy, wy0);
    const int64_t ox1 = std::min<int64_t>(int64_t(j.look.x) + ix + iw, int64_t(wx0) + ww);
    const int64_t oy1 = std::min<int64_t>(int64_t(j.look.y) + iy + ih, int64_t(wy0) + wh);
    if (ox1 <= ox0 || oy1 <= oy0) return 0;
    const int32_t w = int32_t(ox1 - ox0), h = int32_t(oy1 - oy0);
    // Path coordinates of the visible image's top-left.
    const int32_t px = int32_t(ox0 - j.look.x), py = int32_t(oy0 - j.look.y);
    const size_t n = size_t(w) * size_t(h);
    out->x = int32_t(ox0);
    out->y = int32_t(oy0);
    out->width = w;
    out->height = h;
    out->argb.assign(n, 0);
    out->alpha.assign(n, 0);
    std::vector<uint8_t>& shadow_cov = pl.shadow_cov;
    std::vector<uint8_t>& border_cov = pl.border_cov;
    std::vector<uint8_t>& cov = pl.cov;
    cov.assign(n, 0);
    // The shadow is the silhouette moved by (east - west, south - north). Reading from px - 5 for
    // a shift of 5 makes the mask pixel at path column px land in plane column 5.
    const int32_t sx = px - (east - west), sy = py - (south - north);
    if (shadow_on) {
        shadow_cov.assign(n, 0);
        place(shape, sx, sy, w, h, &shadow_cov);
        // The shadow is cast by the shape together with its border, so both masks go into its
        // plane.
        if (border_on) place(border, sx, sy, w, h, &shadow_cov);
    }
    if (border_on) {
        border_cov.assign(n, 0);
        place(border, px, py, w, h, &border_cov);
        // The border plane holds the shape too, so it is one solid grown silhouette and not just a
        // ring.
        place(shape, px, py, w, h, &border_cov);
    }
    place(shape, px, py, w, h, &cov);
    ComposePlanes planes;
    // With an effect off its plane may still hold an earlier draw's coverage, perhaps of another
    // size, so it must be passed as null.
    planes.shadow = shadow_on ? &shadow_cov : nullptr;
    planes.border = border_on ? &border_cov : nullptr;
    planes.shape = &cov;
    // The fill box is that of the whole shape, relative to the visible image, and is negative
    // where the left or top is cut off: shape.x0 = 0 with px = 30 gives -30.
    planes.fill_x = shape.x0 - px;
    planes.fill_y = shape.y0 - py;
    planes.fill_width = shape.width;
    planes.fill_height = shape.height;
    shape_compose(j.look, filled, planes, out);
    return 0;
}

}  // namespace

int path_draw(VMState* vm, PathDrawJob& job, const DrawAttrs* attrs) {
    if (!job.buffer) return ERR_EMPTYPATH;
    // The fallback is stored in the caller's job, and the callback's copy below takes it from
    // there.
    if (!job.engine) job.engine = &g_builtin_vector_engine;
    const VectorLayerDrawing describing(job);  // a layer made of the path keeps its description
    return draw_into_output(vm, job.look, 49, attrs,
                            [&job](const ShapeJob& look, int32_t x, int32_t y, int32_t w, int32_t h, ShapeImage* im) {
                                // The look passed in holds what the draw code has prepared by
                                // then, such as the loaded texture or the pen words, so the copy
                                // renders with that one.
                                PathDrawJob j = job;
                                j.look = look;
                                return path_render(j, x, y, w, h, im);
                            });
}

int32_t g_force_path_use = 0;

VectorEngineStyle vector_engine_style(const VectorStyle& s, int antialias) {
    return VectorEngineStyle{s.join, s.cap, s.fill_rule, antialias, s.dash_offset, s.dashes, s.dash_count,
                             s.miter_limit};
}

namespace {

// Writes the shape as path commands in box coordinates; its position is left to the job's look.
// The first failing command stops the rest, and command 6 ends the path only when the others
// succeeded.
int shape_entries(const ObjectId& id, const ShapeJob& j) {
    // The list's backing array lives until the call to add ends, so the span stays valid while the
    // command is appended.
    auto add = [&id](int32_t code, std::initializer_list<PathItem> items) {
        return path_append_command(id, code, std::span<const PathItem>(items.begin(), items.size()));
    };
    int e = 0;
    switch (j.kind) {
        case 14:
            e = add(8, {path_double(0), path_double(0), path_double(j.width), path_double(j.height),
                        path_int(j.corners[0]), path_int(j.corners[1]), path_int(j.corners[2]),
                        path_int(j.corners[3])});
            break;
        case 15:
        case 16:
            // The same pair serves as centre and radii: rx = 40 and ry = 20 span 0 to 80 by 0 to
            // 40, which starts at the box's corner.
            e = add(7, {path_double(j.rx), path_double(j.ry), path_double(j.rx), path_double(j.ry), path_double(0),
                        path_double(360), path_int(1)});
            break;
        case 31:
            e = add(1, {path_int(0), path_double(j.rx), path_double(j.ry)});
            if (!e)
                e = add(7, {path_double(j.rx), path_double(j.ry), path_double(j.rx), path_double(j.ry),
                            path_double(j.start), path_double(j.end), path_int(j.clockwise)});
            break;
        default:
            // The first point takes command 1 and the later ones command 2; with no points only
            // the closing command is written.
            for (size_t i = 0; i < j.points.size() && !e; ++i)
                e = add(i ? 2 : 1, {path_int(0), path_double(j.points[i].x), path_double(j.points[i].y)});
            break;
    }
    return e ? e : add(6, {});
}

}  // namespace

int vector_draw_shape(VMState* vm, const ShapeJob& shape, const DrawAttrs* attrs) {
    ObjectId id{0, nullptr};
    VectorPath* path = nullptr;
    if (int e = path_new(vm, &id, &path)) return e;
    int e = shape_entries(id, shape);
    if (!e) {
        PathDrawJob job;
        job.buffer = path->buffer;
        job.engine = g_vector_engine;
        // The 0 has no effect on the result: render_mask asks the engine for anti-aliased coverage
        // anyway and thresholds it by the look's form style.
        job.style = vector_engine_style(g_vector_style, 0);
        job.look = shape;
        e = path_draw(vm, job, attrs);
    }
    // Reached on success and on failure alike. It has to wait for path_draw, because the job only
    // borrows the path's buffer.
    path_free(vm, id);
    return e;
}

// Works in two passes: all paths are rendered first to learn their common box, then laid over each
// other in order, so later paths end up on top.
int paths_compose(std::vector<PathDrawJob>& jobs, ShapeImage* out) {
    *out = ShapeImage{};
    const int32_t big = 1 << 14;
    std::vector<ShapeImage> images(jobs.size());
    // The box starts inside out, so the first image sets all four sides. If no image is visible,
    // or jobs is empty, it stays so and ERR_EMPTYPATH is returned.
    int64_t x0 = INT32_MAX, y0 = INT32_MAX, x1 = INT32_MIN, y1 = INT32_MIN;
    for (size_t i = 0; i < jobs.size(); ++i) {
        if (int e = path_render(jobs[i], -big, -big, 2 * big, 2 * big, &images[i])) return e;
        const ShapeImage& im = images[i];
        if (im.width < 1) continue;
        x0 = std::min<int64_t>(x0, im.x), y0 = std::min<int64_t>(y0, im.y);
        x1 = std::max<int64_t>(x1, int64_t(im.x) + im.width), y1 = std::max<int64_t>(y1, int64_t(im.y) + im.height);
    }
    if (x1 <= x0 || y1 <= y0) return ERR_EMPTYPATH;
    // Two small paths far apart can still span a huge common box, so the size is checked again
    // here.
    if ((x1 - x0) * (y1 - y0) > kMaxPixels) return ERR_MEM;
    out->x = int32_t(x0);
    out->y = int32_t(y0);
    out->width = int32_t(x1 - x0);
    out->height = int32_t(y1 - y0);
    out->argb.assign(size_t(out->width) * size_t(out->height), 0);
    out->alpha.assign(out->argb.size(), 0);
    for (const ShapeImage& im : images) image_over(out, im);
    return 0;
}
