// Shape layers drawn again from their description (see shape_layer.h).
#include "draw/shape_layer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/error_codes.h"
#include "core/memory.h"
#include "display/layer.h"
#include "display/layer_render.h"
#include "display/layer_style.h"
#include "draw/shape_border.h"
#include "draw/shape_draw.h"
#include "draw/vector_layer.h"
#include "graphics/bitmap.h"
#include "graphics/image_ops.h"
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
    d.outline_width = j.outline_width;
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
    j->outline_width = d.outline_width;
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

namespace {

// The texture of a textured job at the factors: the brush's pixels scaled to its size
// times the factors (smoothly with `smooth`, never for pens) and its start offsets
// scaled, so that the texture grows with the shape as the rest of the display's picture
// does. false when the brush is gone or memory runs out.
bool shape_layer_scaled_texture(VMState* vm, ShapeJob* job, bool pens, double fx, double fy, int smooth,
                                std::vector<uint32_t>* out) {
    std::vector<uint32_t> pixels;
    int32_t w = 0, h = 0;
    if (shape_texture_pixels(vm, job->style.texture_brush, pens, &pixels, &w, &h)) return false;
    const int32_t sw = std::max(1, int32_t(std::lround(w * fx))), sh = std::max(1, int32_t(std::lround(h * fy)));
    void* scaled = raw_image_scale(pixels.data(), 0, 0, w, h, nullptr, 0, 0, sw, sh, w, sw, PIXFMT_ARGB32,
                                   smooth && !pens ? 1 : 0);
    if (!scaled) return false;
    const auto* words = static_cast<const uint32_t*>(scaled);
    out->assign(words, words + size_t(sw) * size_t(sh));
    sys_free(scaled);
    job->texture = out->data();
    job->texture_width = sw;
    job->texture_height = sh;
    job->style.texture_x = int32_t(std::lround(job->style.texture_x * fx));
    job->style.texture_y = int32_t(std::lround(job->style.texture_y * fy));
    return true;
}

}  // namespace

int shape_layer_scaled(VMState* vm, const Layer* layer, double fx, double fy, int smooth, LayerFrameState* state,
                       LayerScaledImages* out) {
    *out = LayerScaledImages{};
    const LayerFrameState* base = layer->base_state;
    ShapeJob job;
    int32_t req_x = 0, req_y = 0;
    // A vector path's description is not a shape's: its image is scaled.
    if (!shape_layer_desc_job(base->desc, base->desc_size, &job, &req_x, &req_y)) return 0;
    if (!(fx > 0) || !(fy > 0)) return 0;
    // Drawn with pens into a palette picture: the description holds pen words.
    const bool pens = base->base_palimage != nullptr;
    const auto scaled = [](int32_t v, double f) { return int32_t(std::lround(v * f)); };
    const auto stroke = [&](int32_t v) { return layer_scaled_length(v, fx, fy); };
    // The box's edges are scaled, so that a box of w pixels becomes one of w x f.
    const int32_t right = scaled(job.x + job.width, fx), bottom = scaled(job.y + job.height, fy);
    job.x = scaled(job.x, fx), job.y = scaled(job.y, fy);
    job.width = std::max(1, right - job.x), job.height = std::max(1, bottom - job.y);
    job.rx = scaled(job.rx, fx);
    job.ry = scaled(job.ry, fy);
    if (job.kind == 15 && fx != fy) job.kind = 16;  // a circle under unequal factors is an ellipse
    // Circles, ellipses and arcs span their radii: 2 r + 1 pixels.
    if (job.kind == 15 || job.kind == 16 || job.kind == 31) job.width = 2 * job.rx + 1, job.height = 2 * job.ry + 1;
    for (DrawPoint& p : job.points) p.x *= fx, p.y *= fy;
    job.line[0] = scaled(job.line[0], fx), job.line[1] = scaled(job.line[1], fy);
    job.line[2] = scaled(job.line[2], fx), job.line[3] = scaled(job.line[3], fy);
    job.thickness = stroke(job.thickness);
    job.outline_width = stroke(job.outline_width);
    job.style.border_size = stroke(job.style.border_size);
    job.style.shadow_size = stroke(job.style.shadow_size);
    // An unfilled shape under the layer's border keeps its one-pixel outline: the border
    // (a thick outline becomes such a border) is the outline's width, grown at the scale.
    const bool outlined = job.kind != 17 && job.style.fill_style == FILLNONE && layer->border;
    if (!(outlined && job.style.line_width == 1)) job.style.line_width = stroke(job.style.line_width);
    // The shape's own matrix acts in the scaled box: D M D^-1.
    job.matrix[1] *= fy / fx;
    job.matrix[2] *= fx / fy;
    std::vector<uint32_t> texture;
    if (job.style.fill_style == FILLTEXTURE && !shape_layer_scaled_texture(vm, &job, pens, fx, fy, smooth, &texture))
        return 0;
    ShapeImage im;
    const int32_t big = 1 << 14;
    if (int e = shape_render(job, -big, -big, 2 * big, 2 * big, &im)) return e;
    job.texture = nullptr;
    if (im.width < 1 || im.height < 1) return 0;
    if (int e = shape_tail_geometry(job, im, &state->tail.shape)) return e;
    if (pens) {
        // The pens of the layer's image: the same transparent pen as when it was drawn.
        out->transparent_pen = shape_pen_transparent(job);
        out->palette_image = shape_pen_image(im, out->transparent_pen);
        if (!out->palette_image) return ERR_ALLOCCHUNKY;
        out->palette = static_cast<uint32_t*>(sys_alloc(256 * sizeof(uint32_t), 1));
        if (!out->palette) {
            bitmap_free(out->palette_image);
            out->palette_image = nullptr;
            return ERR_MEM;
        }
        if (base->base_palette) std::memcpy(out->palette, base->base_palette, 256 * sizeof(uint32_t));
    } else if (!shape_image_bitmaps(im, &out->image, &out->alpha)) {
        return ERR_BITMAP;
    }
    out->x = im.x, out->y = im.y, out->width = im.width, out->height = im.height;
    return 0;
}
