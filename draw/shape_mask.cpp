// Shape masks through FreeType outlines.
#include "draw/shape_mask.h"

#include "draw/vector_outline.h"

#include FT_BBOX_H

#include <cmath>
#include <utility>

#include "text/truetype.h"

namespace {

bool shape_build_outline(const ShapeMaskRequest& r, int32_t start, int32_t end, bool clockwise,
                         OutlineBuilder* out) {
    FT_Library library = ttf_library();
    if (!library) return false;
    const double rx = r.rx + r.border, ry = r.ry + r.border;
    OutlineBuilder shape;
    double sx, sy, ex, ey;
    if (r.kind == SHAPE_BOX) {
        static const int32_t kSquare[4] = {0, 0, 0, 0};
        path_add_rounded_box(&shape, 0, 0, r.width + 2.0 * r.border, r.height + 2.0 * r.border,
                             r.corners ? r.corners : kSquare, &sx, &sy);
    } else {
        path_add_arc(&shape, rx, rx, rx, ry, start, end, true, clockwise, true, false, &sx, &sy, &ex, &ey);
    }
    shape.end(true);
    FT_Outline view;
    if (!shape.view(&view, false)) return false;
    if (!matrix_is_identity(r.matrix)) outline_transform(&view, r.matrix);
    if (r.filled) {
        *out = std::move(shape);
        return true;
    }
    return shape.stroke(library, r.line_width / 2.0, 1, 1, 0, out);
}

bool box_of(OutlineBuilder* b, FT_Outline* view, FT_BBox* box) {
    return b->view(view, false) && FT_Outline_Get_BBox(view, box) == 0;
}

// What decides a shape's outline and size (the mask plane and mono flag only decide how
// it is rendered).
struct ShapeMaskKey {
    int32_t kind, rx, ry, start, end, width, height, border, line_width;
    uint32_t clockwise, filled;
    double matrix[4];
    int32_t corners[4];
    bool operator==(const ShapeMaskKey&) const = default;
};

ShapeMaskKey shape_mask_key(const ShapeMaskRequest& r) {
    ShapeMaskKey k{r.kind, r.rx, r.ry, r.start, r.end, r.width, r.height, r.border, r.line_width, r.clockwise, r.filled,
                   {1, 0, 0, 1}, {0, 0, 0, 0}};
    if (!matrix_is_identity(r.matrix))
        for (int i = 0; i < 4; ++i) k.matrix[i] = r.matrix[i];
    if (r.kind == SHAPE_BOX && r.corners)
        for (int i = 0; i < 4; ++i) k.corners[i] = r.corners[i];
    return k;
}

// The last shape built, moved to its mask's origin: the measuring pass and the drawing
// pass of one shape (and a run of equal shapes) build its outline once.
struct ShapeMaskCache {
    bool valid = false;
    ShapeMaskKey key{};
    OutlineBuilder outline;
    int32_t width = 0, height = 0;
};
ShapeMaskCache g_shape_mask_cache;

// Builds the shape's outline at its mask's origin and its size into the cache; false
// when no outline can be built.
bool shape_mask_build(const ShapeMaskRequest* r, ShapeMaskCache* c) {
    int32_t start = r->start, end = r->end;
    bool clockwise = r->clockwise != 0;
    if (r->kind == SHAPE_ARC && ((clockwise && end < start) || (!clockwise && start < end))) {
        std::swap(start, end);
        clockwise = !clockwise;
    }
    if (r->kind == SHAPE_ARC && !clockwise) {
        // Counter-clockwise from start down to end covers what clockwise from end up to
        // start covers; drawing it that way gives the same pixels either way round.
        if (end > start) end = static_cast<int32_t>(end - ((int64_t{end} - start + 359) / 360) * 360);
        std::swap(start, end);
        clockwise = true;
    }
    if (r->kind != SHAPE_BOX && r->kind != SHAPE_ARC) {
        start = 0;
        end = 360;
        clockwise = true;
    }
    const bool partial = r->kind == SHAPE_ARC && !(start == 0 && end == 360);
    FT_BBox frame{};
    FT_Outline view;
    if (partial) {
        OutlineBuilder full;
        if (!shape_build_outline(*r, 0, 360, true, &full) || !box_of(&full, &view, &frame)) return false;
    }
    c->outline.clear();
    if (!shape_build_outline(*r, start, end, clockwise, &c->outline)) return false;
    FT_BBox box;
    if (!box_of(&c->outline, &view, &box)) return false;
    if (!partial) frame = box;
    FT_Outline_Translate(&view, -frame.xMin, -frame.yMin);
    const FT_Pos w = frame.xMax - frame.xMin, h = frame.yMax - frame.yMin;
    c->width = static_cast<int32_t>((w + 63) / 64);
    c->height = static_cast<int32_t>((h + 63) / 64);
    return true;
}

}  // namespace

void vector_render_shape(ShapeMaskRequest* r) {
    ShapeMaskCache& c = g_shape_mask_cache;
    const ShapeMaskKey key = shape_mask_key(*r);
    if (!c.valid || !(c.key == key)) {
        c.valid = false;
        if (!shape_mask_build(r, &c)) return;
        c.key = key;
        c.valid = true;
    }
    if (r->mask) {
        FT_Outline view;
        if (c.outline.view(&view, false))
            outline_render_mask(ttf_library(), &view, r->mask, r->bytes_per_row, r->out_width, r->out_height,
                                r->mono == 0);
        return;
    }
    r->out_width = c.width;
    r->out_height = c.height;
}
