// Vector brushes made of vector paths (see vector_shapes.h).
#include "draw/vector_shapes.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>

#include "base/error_codes.h"
#include "core/memory.h"
#include "draw/draw_state.h"
#include "draw/shape_draw.h"
#include "draw/vector_path.h"
#include "graphics/bitmap.h"
#include "graphics/coords.h"
#include "graphics/image_source.h"
#include "pictures/brush.h"

namespace {

// "Error allocating image!": the brush's image source could not be made.
constexpr int kVectorShapesImageError = 1675;
// The largest picture a shape list renders into.
constexpr int64_t kVectorShapesMaxPixels = int64_t{1} << 26;

struct VectorShape {
    std::vector<uint8_t> commands;  // the path's entries and the terminating 0
    std::vector<double> dashes;     // the style's dash lengths
    VectorEngineStyle style{};      // dashes point into `dashes` while a render runs
    PluginInfo* engine = nullptr;
    ShapeJob look;                  // colour and draw style; x, y unused
    int32_t x = 0, y = 0;           // where the path's origin lies in the brush
};

struct VectorShapeList {
    int32_t refs = 1;
    std::vector<VectorShape> shapes;
    int32_t width = 0, height = 0;  // natural size of the brush
};

void shape_list_retain(void* list) { ++static_cast<VectorShapeList*>(list)->refs; }

void shape_list_release(void* list) {
    auto* l = static_cast<VectorShapeList*>(list);
    if (--l->refs == 0) delete l;
}

// The shape's path under the matrix about its origin, the image placed relative to that
// origin.
int vector_shape_render_one(VectorShape& s, const double matrix[4], ShapeImage* out) {
    if (int e = path_bind_fonts(s.commands.data(), s.commands.size() - 4, s.engine)) return e;
    PathDrawJob job;
    job.buffer = s.commands.data();
    job.style = s.style;
    job.style.dashes = s.dashes.empty() ? nullptr : s.dashes.data();
    job.engine = s.engine;
    job.look = s.look;
    job.look.x = job.look.y = 0;
    std::copy(matrix, matrix + 4, job.matrix);
    const int32_t big = 1 << 14;
    return path_render(job, -big, -big, 2 * big, 2 * big, out);
}

// The corner of the box of width x height transformed by the matrix about 0, 0, and the
// box's size (whole pixels, at least 1).
void vector_shapes_transformed_box(const double m[4], int32_t width, int32_t height, int32_t* x0, int32_t* y0, int32_t* w,
                     int32_t* h) {
    double lx = 0, ly = 0, hx = 0, hy = 0;
    const double corners[3][2] = {{double(width), 0}, {0, double(height)}, {double(width), double(height)}};
    for (const auto& c : corners) {
        const double tx = m[0] * c[0] + m[2] * c[1], ty = m[1] * c[0] + m[3] * c[1];
        lx = std::min(lx, tx), hx = std::max(hx, tx);
        ly = std::min(ly, ty), hy = std::max(hy, ty);
    }
    auto whole = [](double v) { return std::clamp(v, double(INT32_MIN / 2), double(INT32_MAX / 2)); };
    *x0 = int32_t(std::floor(whole(lx) + 1e-9));
    *y0 = int32_t(std::floor(whole(ly) + 1e-9));
    *w = std::max(1, int32_t(std::ceil(whole(hx) - 1e-9)) - *x0);
    *h = std::max(1, int32_t(std::ceil(whole(hy) - 1e-9)) - *y0);
}

}  // namespace

int render_vector_shapes(void* shape_list, const double matrix[4], Bitmap** bitmap, Bitmap** mask, Bitmap** alpha,
                         Bitmap** palette_image, int32_t* width, int32_t* height) {
    auto* list = static_cast<VectorShapeList*>(shape_list);
    *bitmap = *mask = *alpha = *palette_image = nullptr;
    int32_t x0 = 0, y0 = 0, w = 0, h = 0;
    vector_shapes_transformed_box(matrix, list->width, list->height, &x0, &y0, &w, &h);
    if (*width > 0 && *height > 0) w = *width, h = *height;
    if (int64_t(w) * h > kVectorShapesMaxPixels) return ERR_MEM;
    ShapeImage result;
    result.x = x0;
    result.y = y0;
    result.width = w;
    result.height = h;
    result.argb.assign(size_t(w) * size_t(h), 0);
    result.alpha.assign(result.argb.size(), 0);
    for (VectorShape& s : list->shapes) {
        ShapeImage im;
        if (int e = vector_shape_render_one(s, matrix, &im)) return e;
        if (im.width < 1) continue;
        // The shape's origin moves with the transform; its image follows it.
        im.x += int32_t(std::lround(matrix[0] * s.x + matrix[2] * s.y));
        im.y += int32_t(std::lround(matrix[1] * s.x + matrix[3] * s.y));
        image_over(&result, im);
    }
    if (!shape_image_bitmaps(result, bitmap, alpha)) return ERR_BITMAP;
    *width = w;
    *height = h;
    return 0;
}

int vector_shapes_brush(const std::vector<VectorShapeItem>& items, ObjectId* id) {
    if (items.empty()) return ERR_EMPTYTABLE;
    auto* list = new (std::nothrow) VectorShapeList;
    if (!list) return ERR_MEM;
    ImageSourceKeep keep{list, shape_list_retain, shape_list_release};
    struct Drop {
        void* l;
        ~Drop() {
            if (l) shape_list_release(l);
        }
    } drop{list};
    const DrawState& look = *draw_state_get();
    try {
        list->shapes.resize(items.size());
    } catch (const std::bad_alloc&) {
        return ERR_MEM;
    }
    // The shapes and their images where the paths' origins lie at 0, 0.
    std::vector<ShapeImage> images(items.size());
    const double identity[4] = {1, 0, 0, 1};
    for (size_t i = 0; i < items.size(); ++i) {
        const VectorPath* p = items[i].path;
        if (!p->buffer) return ERR_EMPTYPATH;
        VectorShape& s = list->shapes[i];
        const VectorStyle& style = p->style ? *p->style : g_vector_style;
        try {
            s.commands.assign(p->buffer, p->buffer + p->write_pos + 4);
            if (style.dash_count > 0 && style.dashes) s.dashes.assign(style.dashes, style.dashes + style.dash_count);
        } catch (const std::bad_alloc&) {
            return ERR_MEM;
        }
        s.style = vector_engine_style(style, 0);
        s.engine = g_vector_engine ? g_vector_engine : &g_builtin_vector_engine;
        s.look.style = look;
        s.look.colour = items[i].colour;
        if (int e = vector_shape_render_one(s, identity, &images[i])) return e;
    }
    // The common box of the plainly placed shapes, then the special coordinates
    // resolved in it; the brush is the box of everything.
    auto special_x = [](int32_t v, int32_t size) { return gfx_resolve_x(v, size, 1000, 0) != v; };
    auto special_y = [](int32_t v, int32_t size) { return gfx_resolve_y(v, size, 1000, 0) != v; };
    int64_t px0 = 0, py0 = 0, px1 = 0, py1 = 0;
    bool any = false;
    bool drawn = false;
    int64_t widest = 0, tallest = 0;
    for (size_t i = 0; i < items.size(); ++i) {
        const ShapeImage& im = images[i];
        if (im.width < 1) continue;
        drawn = true;
        widest = std::max<int64_t>(widest, im.width), tallest = std::max<int64_t>(tallest, im.height);
        if (special_x(items[i].x, im.width) || special_y(items[i].y, im.height)) continue;
        const int64_t l = int64_t(items[i].x) + im.x, t = int64_t(items[i].y) + im.y;
        const int64_t r = l + im.width, b = t + im.height;
        px0 = any ? std::min(px0, l) : l, py0 = any ? std::min(py0, t) : t;
        px1 = any ? std::max(px1, r) : r, py1 = any ? std::max(py1, b) : b;
        any = true;
    }
    if (!drawn) return ERR_EMPTYPATH;
    // Shapes placed only by special coordinates line up in the box of the largest one.
    if (!any) px1 = widest, py1 = tallest;
    int64_t x0 = px0, y0 = py0, x1 = px1, y1 = py1;
    for (size_t i = 0; i < items.size(); ++i) {
        const ShapeImage& im = images[i];
        VectorShape& s = list->shapes[i];
        // A special coordinate places the shape's image in the box; a plain one its origin.
        int64_t x = items[i].x, y = items[i].y;
        if (special_x(items[i].x, im.width))
            x = px0 + gfx_resolve_x(items[i].x, im.width, int32_t(std::min<int64_t>(px1 - px0, INT32_MAX)), 0) - im.x;
        if (special_y(items[i].y, im.height))
            y = py0 + gfx_resolve_y(items[i].y, im.height, int32_t(std::min<int64_t>(py1 - py0, INT32_MAX)), 0) - im.y;
        if (std::llabs(x) > (1 << 28) || std::llabs(y) > (1 << 28)) return ERR_MEM;
        s.x = int32_t(x), s.y = int32_t(y);
        if (im.width < 1) continue;
        x0 = std::min(x0, x + im.x), y0 = std::min(y0, y + im.y);
        x1 = std::max(x1, x + im.x + im.width), y1 = std::max(y1, y + im.y + im.height);
    }
    if ((x1 - x0) * (y1 - y0) > kVectorShapesMaxPixels) return ERR_MEM;
    for (VectorShape& s : list->shapes) s.x -= int32_t(x0), s.y -= int32_t(y0);
    list->width = int32_t(x1 - x0);
    list->height = int32_t(y1 - y0);

    Bitmap *bitmap = nullptr, *mask = nullptr, *alpha = nullptr, *palette_image = nullptr;
    int32_t w = 0, h = 0;
    if (int e = render_vector_shapes(list, identity, &bitmap, &mask, &alpha, &palette_image, &w, &h)) return e;
    ImageSource* source =
        imgsrc_new(IMGSRC_DEFERRED, list, nullptr, nullptr, nullptr, render_vector_shapes, w, h, 0);
    if (!source) {
        bitmap_free_set(&bitmap, &alpha, nullptr, nullptr, nullptr);
        return kVectorShapesImageError;
    }
    imgsrc_set_keep(source, keep);
    drop.l = nullptr;  // the source holds the list now
    Brush* made = nullptr;
    if (int e = brush_add(id, BRUSHTYPE_VECTOR, w, h, w, 0, source, bitmap, -1, nullptr, alpha, nullptr, 32, nullptr,
                          nullptr, nullptr, 0, nullptr, &made)) {
        imgsrc_release(source);
        bitmap_free_set(&bitmap, &alpha, nullptr, nullptr, nullptr);
        return e;
    }
    made->shapes = list;
    return 0;
}
