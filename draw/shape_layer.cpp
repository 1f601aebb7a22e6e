// Shape layers drawn again from their description (see shape_layer.h).
#include "draw/shape_layer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/error_codes.h"
#include "core/memory.h"
#include "display/layer.h"
#include "display/layer_style.h"
#include "draw/shape_draw.h"
#include "draw/vector_layer.h"
#include "pictures/bgpic.h"
#include "runtime/object_types.h"

namespace {

uint8_t* shape_desc_pack(const ShapeJob& j, int32_t req_x, int32_t req_y, uint32_t* size) {
    ShapeLayerDesc d{};
    d.kind = j.kind;
    d.x = j.x;
    d.y = j.y;
    d.width = j.width;
    d.height = j.height;
    d.rx = j.rx;
    d.ry = j.ry;
    d.start = j.start;
    d.end = j.end;
    d.clockwise = j.clockwise;
    std::memcpy(d.corners, j.corners, sizeof d.corners);
    std::memcpy(d.line, j.line, sizeof d.line);
    d.thickness = j.thickness;
    d.arrowhead = j.arrowhead;
    d.colour = j.colour;
    std::memcpy(d.matrix, j.matrix, sizeof d.matrix);
    d.anchor_x = j.anchor_x;
    d.anchor_y = j.anchor_y;
    d.style = j.style;
    d.stroke_centred = j.stroke_centred ? 1 : 0;
    d.req_x = req_x;
    d.req_y = req_y;
    d.point_count = int32_t(j.points.size());
    const size_t bytes = sizeof d + j.points.size() * sizeof(DrawPoint);
    auto* buffer = static_cast<uint8_t*>(sys_alloc(bytes, 1));
    if (!buffer) return nullptr;
    std::memcpy(buffer, &d, sizeof d);
    if (!j.points.empty()) std::memcpy(buffer + sizeof d, j.points.data(), j.points.size() * sizeof(DrawPoint));
    *size = uint32_t(bytes);
    return buffer;
}

}  // namespace

int shape_layer_describe(const ShapeJob& job, const ShapeImage& image, LayerFrameState* state) {
    uint32_t size = 0;
    uint8_t* buffer = shape_desc_pack(job, image.x, image.y, &size);
    if (!buffer) return ERR_MEM;
    const int e = frame_state_set_desc(state, buffer, size);
    sys_free(buffer);
    // The finished image stands where it was drawn.
    state->req_x = image.x;
    state->req_y = image.y;
    state->req_width = image.width;
    state->req_height = image.height;
    return e;
}

bool shape_layer_desc_job(const uint8_t* desc, uint32_t size, ShapeJob* j, int32_t* req_x, int32_t* req_y) {
    ShapeLayerDesc d{};
    if (!desc || size < sizeof d) return false;
    std::memcpy(&d, desc, sizeof d);
    if (d.point_count < 0 || size_t(size) != sizeof d + size_t(d.point_count) * sizeof(DrawPoint)) return false;
    *j = ShapeJob{};
    j->kind = d.kind;
    j->x = d.x;
    j->y = d.y;
    j->width = d.width;
    j->height = d.height;
    j->rx = d.rx;
    j->ry = d.ry;
    j->start = d.start;
    j->end = d.end;
    j->clockwise = d.clockwise;
    std::memcpy(j->corners, d.corners, sizeof d.corners);
    std::memcpy(j->line, d.line, sizeof d.line);
    j->thickness = d.thickness;
    j->arrowhead = d.arrowhead;
    j->colour = d.colour;
    std::memcpy(j->matrix, d.matrix, sizeof d.matrix);
    j->anchor_x = d.anchor_x;
    j->anchor_y = d.anchor_y;
    j->style = d.style;
    j->stroke_centred = d.stroke_centred != 0;
    j->points.resize(size_t(d.point_count));
    if (d.point_count) std::memcpy(j->points.data(), desc + sizeof d, size_t(d.point_count) * sizeof(DrawPoint));
    *req_x = d.req_x;
    *req_y = d.req_y;
    return true;
}

int shape_layer_desc_write(const ShapeJob& job, int32_t req_x, int32_t req_y, LayerDescBuffer* out) {
    uint32_t size = 0;
    uint8_t* buffer = shape_desc_pack(job, req_x, req_y, &size);
    if (!buffer) return ERR_MEM;
    LayerDescBuffer fresh;
    fresh.data = buffer;
    fresh.size = size;
    *out = static_cast<LayerDescBuffer&&>(fresh);
    return 0;
}

int shape_layer_draw(VMState* vm, int32_t type, const uint8_t* desc, uint32_t size, int32_t x, int32_t y,
                     const TransformSpec* transform, DrawAttrs* attrs) {
    (void)transform;  // the caller gives the new layer the old one's transform
    if (type == OBJTYPE_VECTORPATH) return vector_layer_draw(vm, desc, size, x, y, attrs);
    ShapeJob job;
    int32_t req_x = 0, req_y = 0;
    if (!shape_layer_desc_job(desc, size, &job, &req_x, &req_y) || job.kind != type) return ERR_BADLAYERTYPE;
    job.x += x - req_x;
    job.y += y - req_y;
    return draw_job_into_output(vm, job, type, attrs, shape_render, false);
}

int shape_layer_scaled(VMState* vm, const uint8_t* desc, uint32_t size, double fx, double fy, Bitmap** rgb,
                       Bitmap** alpha, int32_t* x, int32_t* y, int32_t* width, int32_t* height) {
    (void)vm;
    *rgb = *alpha = nullptr;
    ShapeJob job;
    int32_t req_x = 0, req_y = 0;
    if (!shape_layer_desc_job(desc, size, &job, &req_x, &req_y)) return ERR_BADLAYERTYPE;
    if (job.style.fill_style == FILLTEXTURE || !(fx > 0) || !(fy > 0)) return 0;
    const auto scaled = [](int32_t v, double f) { return int32_t(std::lround(v * f)); };
    // Stroke widths follow the mean of the two factors, at least one pixel.
    const double mean = std::sqrt(fx * fy);
    const auto stroke = [&](int32_t v) { return v > 0 ? std::max(1, scaled(v, mean)) : v; };
    // The box's edges are scaled, so that a box of w pixels becomes one of w x f.
    const int32_t right = scaled(job.x + job.width, fx), bottom = scaled(job.y + job.height, fy);
    job.x = scaled(job.x, fx), job.y = scaled(job.y, fy);
    job.width = std::max(1, right - job.x), job.height = std::max(1, bottom - job.y);
    job.rx = scaled(job.rx, fx);
    job.ry = scaled(job.ry, fy);
    if (job.kind == 15 && fx != fy) job.kind = 16;  // a circle under unequal factors is an ellipse
    for (DrawPoint& p : job.points) p.x *= fx, p.y *= fy;
    job.line[0] = scaled(job.line[0], fx), job.line[1] = scaled(job.line[1], fy);
    job.line[2] = scaled(job.line[2], fx), job.line[3] = scaled(job.line[3], fy);
    job.thickness = stroke(job.thickness);
    job.style.border_size = stroke(job.style.border_size);
    job.style.shadow_size = stroke(job.style.shadow_size);
    job.style.line_width = stroke(job.style.line_width);
    // The shape's own matrix acts in the scaled box: D M D^-1.
    job.matrix[1] *= fy / fx;
    job.matrix[2] *= fx / fy;
    ShapeImage im;
    const int32_t big = 1 << 14;
    if (int e = shape_render(job, -big, -big, 2 * big, 2 * big, &im)) return e;
    if (im.width < 1 || im.height < 1) return 0;
    if (!shape_image_bitmaps(im, rgb, alpha)) return ERR_BITMAP;
    *x = im.x, *y = im.y, *width = im.width, *height = im.height;
    return 0;
}
