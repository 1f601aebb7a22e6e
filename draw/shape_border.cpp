// Shape layer border images (see shape_border.h).
#include "draw/shape_border.h"

#include <algorithm>
#include <cstring>

#include "base/error_codes.h"
#include "core/memory.h"
#include "display/layer.h"
#include "display/layer_compose.h"
#include "draw/shape_layer.h"
#include "draw/shape_render.h"
#include "graphics/bitmap.h"
#include "graphics/bitmap_prims.h"
#include "graphics/plane_prims.h"

// Keeps the geometry of a drawn shape in its layer's frame state and draws the layer's border from
// it later. shape_tail_describe and shape_tail_geometry fill the shape tail from the job and its
// rendered image, and shape_tail_job turns the tail back into a job at origin 0, 0.
// shape_layer_border grows that job by the border size, renders it and copies its coverage into a
// plane around the layer's image. The compositor reaches it through the hook that
// shape_border_install sets, so that has to run first.
int shape_tail_describe(const ShapeJob& j, const ShapeImage& im, LayerFrameState* state) {
    FrameTailShape& t = state->tail.shape;
    const DrawState& s = j.style;
    t.filled = j.kind != 17 && s.fill_style != FILLNONE;
    t.color = j.colour;
    t.pen = s.draw_pen;
    if (int e = shape_tail_geometry(j, im, &t)) return e;
    return shape_layer_describe(j, im, state);
}

int shape_tail_geometry(const ShapeJob& j, const ShapeImage& im, FrameTailShape* tail) {
    FrameTailShape& t = *tail;
    const DrawState& s = j.style;
    t.width = j.width;
    t.height = j.height;
    t.start = j.start;
    t.end = j.end;
    t.round = j.corners[0];
    t.thickness = j.thickness;
    std::memcpy(t.corners, j.corners, sizeof t.corners);
    t.rx = j.rx;
    t.ry = j.ry;
    t.clockwise = j.clockwise;
    std::memcpy(t.line, j.line, sizeof t.line);
    t.arrowhead = j.arrowhead;
    t.antialias = (s.form_style & FORM_ANTIALIAS) != 0;
    t.line_width = s.line_width;
    t.outline_width = j.outline_width;
    // The image's offset from the job's position, which shape_layer_border needs to line its plane
    // up: a job at x = 100 whose image starts at 97 gives -3.
    t.image_dx = im.x - j.x;
    t.image_dy = im.y - j.y;
    // The tail owns its vertex copy, so an older one is freed first. Pointer and count are cleared
    // before the allocation, so a failure leaves no dangling pointer behind.
    sys_free(t.vertices);
    t.vertices = nullptr;
    t.vertex_count = 0;
    if (!j.points.empty()) {
        const size_t n = j.points.size();
        // Coordinates are stored in pairs: point i has x at 2 * i and y at 2 * i + 1.
        t.vertices = static_cast<double*>(sys_alloc(n * 2 * sizeof(double), 0));
        if (!t.vertices) return ERR_MEM;
        for (size_t i = 0; i < n; ++i) {
            t.vertices[2 * i] = j.points[i].x;
            t.vertices[2 * i + 1] = j.points[i].y;
        }
        t.vertex_count = int32_t(n);
    }
    // Set last, after the only step that can fail.
    t.described = 1;
    return 0;
}

// Inverse of shape_tail_geometry, except that the job starts at 0, 0 and carries no shadow or
// border. Sizes and line width are raised to at least 1.
void shape_tail_job(int32_t type, const LayerFrameState& state, ShapeJob* j) {
    const FrameTailShape& t = state.tail.shape;
    *j = ShapeJob{};
    j->kind = type;
    j->width = std::max(1, t.width);
    j->height = std::max(1, t.height);
    j->rx = t.rx;
    j->ry = t.ry;
    j->start = int32_t(t.start);
    j->end = int32_t(t.end);
    j->clockwise = t.clockwise;
    std::memcpy(j->corners, t.corners, sizeof j->corners);
    std::memcpy(j->line, t.line, sizeof j->line);
    j->thickness = t.thickness;
    j->arrowhead = t.arrowhead;
    j->colour = t.color;
    for (int32_t i = 0; t.vertices && i < t.vertex_count; ++i)
        j->points.push_back(DrawPoint{t.vertices[2 * i], t.vertices[2 * i + 1]});
    // The tail records only whether the shape was filled, so a gradient or texture comes back as a
    // plain colour.
    j->style.fill_style = t.filled ? FILLCOLOR : FILLNONE;
    j->style.form_style = t.antialias ? FORM_ANTIALIAS : 0;
    j->style.line_width = std::max(1, t.line_width);
    j->outline_width = t.outline_width;
    j->style.draw_pen = t.pen;
}

int shape_layer_border(VMState*, Layer* layer, LayerFrameState* state, int32_t size, int32_t level, Bitmap** alpha) {
    *alpha = nullptr;
    const FrameTailShape& t = state->tail.shape;
    ShapeJob j;
    shape_tail_job(layer->type, *state, &j);
    if (j.kind == 15 && j.rx != j.ry) j.kind = 16;  // a circle drawn at unequal display factors
    // Only the alpha of the rendered image is read below, so the colours need no real value.
    j.colour = 0;
    if (t.filled) {
        // The shape with a border of the size: the border outline is the grown shape.
        j.style.form_style |= FORM_BORDER;
        j.style.border_size = size;
        j.style.border_color = 0;
    } else if (j.kind == 17) {
        // The line grows by size on both sides: a thickness of 4 with size 3 becomes 10.
        j.thickness = std::max(1, j.thickness) + 2 * size;
    } else {
        // The outline stroked `size` wider on both sides; an outline of an even width
        // that became this border keeps its width.
        j.style.line_width = t.outline_width == 2 * size ? t.outline_width
                                                         : std::max(2, 2 * size + std::max(1, t.line_width));
    }
    ShapeImage im;
    const int32_t big = 1 << 14;
    if (int e = shape_render(j, -big, -big, 2 * big, 2 * big, &im)) return e;
    // The plane has a margin of size on every side: a state 100 wide with size 5 gives 110.
    const int32_t w = state->width + 2 * size, h = state->height + 2 * size;
    Bitmap* plane = plane_new(w, h, 1, nullptr, 0);
    if (!plane) return ERR_ALLOCALPHA;
    uint8_t* px = nullptr;
    int32_t bpr = 0;
    void* lock = bitmap_lock_pixels(plane, &px, &bpr, 1);
    if (!lock) {
        plane_free(plane);
        return ERR_ALLOCALPHA;
    }
    // The layer's image starts at (image_dx, image_dy) of the box; the plane `size`
    // pixels further up and left.
    const int32_t ox = im.x - t.image_dx + size, oy = im.y - t.image_dy + size;
    // With im.x = -5, image_dx = 0 and size = 5, ox is 0, so the image's first column lands on the
    // plane's left edge.
    for (int32_t y = 0; y < im.height; ++y) {
        const int32_t py = oy + y;
        // The rendered shape and the state's size need not match exactly, so rows and columns
        // outside the plane are skipped instead of written.
        if (py < 0 || py >= h) continue;
        for (int32_t x = 0; x < im.width; ++x) {
            const int32_t qx = ox + x;
            if (qx < 0 || qx >= w) continue;
            const uint32_t a = im.alpha[size_t(y) * size_t(im.width) + size_t(x)];
            // Scales the coverage by level: 128 at level 128 gives 16384 / 255 = 64, and level 255
            // leaves it unchanged.
            px[size_t(py) * size_t(bpr) + size_t(qx)] = uint8_t(a * uint32_t(level) / 255);
        }
    }
    bitmap_unlock_pixels(lock);
    *alpha = plane;
    return 0;
}

void shape_border_install() { g_layer_border_hooks.shape_border = shape_layer_border; }
