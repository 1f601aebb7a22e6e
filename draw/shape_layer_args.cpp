// The style keys of shape layers: what SetLayerStyle changes in a shape layer's
// description before the layer is drawn again (see shape_layer.h).
#include <algorithm>
#include <cmath>
#include <string>

#include "base/error_codes.h"
#include "core/number_conv.h"
#include "display/layer.h"
#include "display/layer_render.h"
#include "display/layer_style.h"
#include "draw/draw_state.h"
#include "draw/shape_layer.h"
#include "draw/vector_layer.h"
#include "graphics/gradient.h"
#include "pictures/gradient_spec.h"
#include "pictures/bgpic.h"
#include "runtime/errors.h"
#include "runtime/handler_helpers.h"
#include "runtime/object_types.h"
#include "text/text_layer.h"
#include "vm/vm_api.h"
#include "vm/vm_aux.h"

namespace {

constexpr double kShapeLayerCoordLimit = double(1 << 28);

// "vertices": a flat list x0, y0, x1, y1 ... (2 to 999 vertices) from the shape's
// position; the job's box becomes their bounds.
int read_shape_vertices(VMState* vm, int t, ShapeJob* j, bool* given) {
    vm_push_string(vm, "vertices");
    vm_raw_get(vm, t);
    *given = !vm_is_nil(vm, -1);
    if (!*given) {
        vm_pop(vm, 1);
        return 0;
    }
    if (!vm_is_table(vm, -1)) {
        vm_pop(vm, 1);
        set_error_arg_string("vertices");
        return ERR_TABEXPECTED2;
    }
    const int list = vm_get_top(vm);
    std::vector<DrawPoint> points;
    for (int i = 0;; i += 2) {
        double v[2];
        bool end = false;
        for (int k = 0; k < 2; ++k) {
            vm_raw_get_index(vm, list, i + k);
            if (vm_is_nil(vm, -1)) end = true;
            else if (!vm_is_number(vm, -1)) {
                vm_pop(vm, 2);
                set_error_arg_string("vertices");
                return ERR_NUMTABLEARG;
            } else {
                v[k] = std::clamp(std::trunc(vm_to_number(vm, -1)), -kShapeLayerCoordLimit, kShapeLayerCoordLimit);
            }
            vm_pop(vm, 1);
        }
        if (end) break;
        points.push_back(DrawPoint{v[0], v[1]});
    }
    vm_pop(vm, 1);
    if (points.size() < 2 || points.size() > 999) return ERR_WRONGUSAGE;
    double minx = points[0].x, miny = points[0].y, maxx = minx, maxy = miny;
    for (const DrawPoint& p : points) {
        minx = std::min(minx, p.x), miny = std::min(miny, p.y);
        maxx = std::max(maxx, p.x), maxy = std::max(maxy, p.y);
    }
    for (DrawPoint& p : points) p.x -= minx, p.y -= miny;
    // The vertices count from the shape's position, as Polygon's count from its x, y.
    j->points = points;
    j->x += int32_t(minx);
    j->y += int32_t(miny);
    j->width = int32_t(maxx - minx) + 1;
    j->height = int32_t(maxy - miny) + 1;
    return 0;
}

}  // namespace

int shape_layer_read_fill(VMState* vm, int t, ShapeJob* j) {
    DrawState& s = j->style;
    int32_t v = 0;
    if (get_field_int(vm, t, "formstyle", &v, nullptr)) {
        if (v & FORM_NORMAL) s.form_style = FORM_NORMAL;
        else s.form_style = (s.form_style & ~FORM_NORMAL) | v;
    }
    if (get_field_int(vm, t, "formstyleclear", &v, nullptr)) {
        s.form_style &= ~(v & ~FORM_NORMAL);
        if (!s.form_style) s.form_style = FORM_NORMAL;
    }
    if (get_field_int(vm, t, "fillstyle", &v, nullptr)) {
        if (v < FILLNONE || v > FILLTEXTURE) return ERR_WRONGUSAGE;
        s.fill_style = v;
    }
    if (get_field_int(vm, t, "gradientstyle", &v, nullptr)) {
        if (v != GRADIENT_LINEAR && v != GRADIENT_RADIAL && v != GRADIENT_CONICAL) return ERR_WRONGUSAGE;
        s.gradient.type = v;
    }
    get_field_int(vm, t, "gradientangle", &s.gradient.angle, nullptr);
    int colours = 0;
    get_field_uint(vm, t, "gradientstartcolor", &s.gradient.start_color, &colours);
    get_field_uint(vm, t, "gradientendcolor", &s.gradient.end_color, &colours);
    if (colours) s.gradient.stop_count = 0;
    // The centre, balance, border and colour stops of a gradient fill.
    if (s.fill_style == FILLGRADIENT) {
        if (int e = gradient_spec_parse(vm, t, &s.gradient, "gradientcenterx", "gradientcentery", "gradientbalance",
                                        "gradientborder", "gradientcolors", nullptr))
            return e;
    }
    get_field_object_id(vm, t, "texturebrush", &s.texture_brush, nullptr);
    get_field_int(vm, t, "texturex", &s.texture_x, nullptr);
    get_field_int(vm, t, "texturey", &s.texture_y, nullptr);
    return 0;
}

namespace {

// The geometry keys of the shape's kind.
int read_shape_geometry(VMState* vm, int t, ShapeJob* j) {
    int32_t v = 0;
    switch (j->kind) {
        case LAYER_BOX: {
            get_field_int(vm, t, "sizex", &j->width, nullptr);
            get_field_int(vm, t, "sizey", &j->height, nullptr);
            if (j->width < 1 || j->height < 1) return ERR_WRONGUSAGE;
            if (get_field_int(vm, t, "roundlevel", &v, nullptr))
                for (int32_t& c : j->corners) c = v;
            static const char* const kCorners[4] = {"cornera", "cornerb", "cornerc", "cornerd"};
            for (int i = 0; i < 4; ++i) get_field_int(vm, t, kCorners[i], &j->corners[i], nullptr);
            for (int32_t& c : j->corners) c = std::clamp(c, 0, 100);
            return 0;
        }
        case LAYER_CIRCLE:
        case LAYER_ELLIPSE:
        case LAYER_ARC: {
            int32_t rx = j->rx, ry = j->ry;
            if (j->kind == LAYER_CIRCLE && get_field_int(vm, t, "radius", &v, nullptr)) rx = ry = v;
            if (j->kind != LAYER_CIRCLE) {
                get_field_int(vm, t, "radiusa", &rx, nullptr);
                get_field_int(vm, t, "radiusb", &ry, nullptr);
            }
            if (rx < 1 || ry < 1) return ERR_WRONGUSAGE;
            rx = std::min(rx, int32_t(kShapeLayerCoordLimit));
            ry = std::min(ry, int32_t(kShapeLayerCoordLimit));
            j->rx = rx;
            j->ry = ry;
            j->width = 2 * rx + 1;
            j->height = 2 * ry + 1;
            if (j->kind == LAYER_ARC) {
                get_field_int(vm, t, "startangle", &j->start, nullptr);
                get_field_int(vm, t, "endangle", &j->end, nullptr);
                get_field_int(vm, t, "clockwise", &j->clockwise, nullptr);
            }
            return 0;
        }
        case LAYER_LINE: {
            int32_t p[4] = {j->x + j->line[0], j->y + j->line[1], j->x + j->line[2], j->y + j->line[3]};
            static const char* const kEnds[4] = {"x1", "y1", "x2", "y2"};
            int ends = 0;
            for (int i = 0; i < 4; ++i) get_field_int(vm, t, kEnds[i], &p[i], &ends);
            if (ends) {
                j->x = std::min(p[0], p[2]);
                j->y = std::min(p[1], p[3]);
                j->width = std::abs(p[2] - p[0]) + 1;
                j->height = std::abs(p[3] - p[1]) + 1;
                j->line[0] = p[0] - j->x;
                j->line[1] = p[1] - j->y;
                j->line[2] = p[2] - j->x;
                j->line[3] = p[3] - j->y;
            }
            if (get_field_int(vm, t, "thickness", &v, nullptr)) j->thickness = std::clamp(v, 1, 64);
            if (get_field_int(vm, t, "arrowhead", &v, nullptr)) {
                if (v < 0 || v > 2) return ERR_WRONGUSAGE;
                j->arrowhead = v;
            }
            return 0;
        }
        case LAYER_POLYGON: {
            bool given = false;
            return read_shape_vertices(vm, t, j, &given);
        }
        default: return ERR_BADLAYERTYPE;
    }
}

// The keys a shape of kind `to` cannot do without when it is made from a layer of kind
// `from`: a circle its radius and an ellipse or arc its radii unless the old shape had
// them, an arc its angles, a polygon its vertices and a line its end points.
bool shape_defining_keys_present(VMState* vm, int t, int32_t from, int32_t to) {
    const auto has = [&](const char* key) { return table_has_key(vm, t, key); };
    switch (to) {
        case LAYER_CIRCLE: return from == LAYER_ELLIPSE || from == LAYER_ARC || has("radius");
        case LAYER_ELLIPSE: return from == LAYER_CIRCLE || from == LAYER_ARC || (has("radiusa") && has("radiusb"));
        case LAYER_ARC:
            return (from == LAYER_CIRCLE || (has("radiusa") && has("radiusb"))) && has("startangle") && has("endangle");
        case LAYER_POLYGON: return has("vertices");
        case LAYER_LINE: return has("x1") && has("y1") && has("x2") && has("y2");
        default: return true;
    }
}

}  // namespace

uint32_t shape_layer_colour_of(const Layer* layer) {
    const LayerFrameState* base = layer->base_state;
    if (layer->type == OBJTYPE_VECTORPATH) return base->tail.path.color;
    if (is_shape_type(layer->type) || layer->type == LAYER_LINE) return base->tail.shape.color;
    if (layer_style_is_text_type(layer->type)) {
        uint32_t plane_colour = 0;
        if (layer_plane_text_colour(layer, base, &plane_colour)) return plane_colour;
        TextLayerDesc head{};
        std::string text;
        if (text_layer_desc_read(base->desc, base->desc_size, &head, &text)) return head.params.style.colour & 0xFFFFFF;
    }
    return 0xFFFFFF;
}

namespace {

// The job of a shape of kind `type` made from the layer: a shape layer's own job with the
// settings of its old kind that the new one does not use reset; any other layer's place
// and size with the draw library's current style, in its colour.
bool shape_job_for_kind(const Layer* layer, int32_t type, ShapeJob* job, int32_t* req_x, int32_t* req_y) {
    const LayerFrameState* base = layer->base_state;
    if (shape_layer_desc_job(base->desc, base->desc_size, job, req_x, req_y) && job->kind == layer->type) {
        job->colour = base->tail.shape.color;
        if (type != LAYER_BOX) std::fill(std::begin(job->corners), std::end(job->corners), 0);
        if (type != LAYER_POLYGON) job->points.clear();
        if (type != LAYER_ARC) job->start = 0, job->end = 360, job->clockwise = 1;
        if (type == LAYER_CIRCLE) job->ry = job->rx;
        if (job->kind == LAYER_LINE && type != LAYER_LINE) job->thickness = 1, job->arrowhead = 0;
    } else if (layer->type != LAYER_MERGED) {
        *job = ShapeJob{};
        job->x = *req_x = base->req_x;
        job->y = *req_y = base->req_y;
        job->width = std::max(1, base->req_width);
        job->height = std::max(1, base->req_height);
        job->style = *draw_state_get();
        job->colour = shape_layer_colour_of(layer);
    } else {
        return false;
    }
    job->kind = type;
    return true;
}

}  // namespace

int shape_layer_style_read(VMState* vm, int t, const Layer* layer, int32_t type, LayerDescBuffer* out) {
    const LayerFrameState* base = layer->base_state;
    ShapeJob job;
    int32_t req_x = 0, req_y = 0;
    if (!base) return ERR_BADLAYERTYPE;
    if (type == OBJTYPE_VECTORPATH) {
        if (layer->type == type) return vector_layer_style_read(vm, t, layer, out);
        ShapeJob look;
        // The fill settings of a shape layer go over to the path.
        const bool shape = shape_layer_desc_job(base->desc, base->desc_size, &look, &req_x, &req_y) &&
                           look.kind == layer->type;
        return vector_layer_style_retype(vm, t, layer, shape ? &look.style : draw_state_get(),
                                         shape_layer_colour_of(layer), out);
    }
    if (!is_shape_type(type) && type != LAYER_LINE) return ERR_BADLAYERTYPE;
    if (type != layer->type) {
        if (!shape_defining_keys_present(vm, t, layer->type, type)) return ERR_MISSINGPARAMTR;
        if (!shape_job_for_kind(layer, type, &job, &req_x, &req_y)) return ERR_BADLAYERTYPE;
    } else if (!shape_layer_desc_job(base->desc, base->desc_size, &job, &req_x, &req_y) || job.kind != layer->type) {
        return ERR_BADLAYERTYPE;
    } else {
        // The colour the layer shows now (a colour changed in place included), where it
        // stands now: end points and vertices count from there.
        job.colour = base->tail.shape.color;
        job.x += base->req_x - req_x;
        job.y += base->req_y - req_y;
        req_x = base->req_x;
        req_y = base->req_y;
    }
    uint32_t colour = 0;
    if (get_field_uint(vm, t, "color", &colour, nullptr)) job.colour = colour;
    if (int e = shape_layer_read_fill(vm, t, &job)) return e;
    const int32_t box_x = job.x, box_y = job.y;
    if (int e = read_shape_geometry(vm, t, &job)) return e;
    // New end points place a line anew where they say: drawn at the layer's own
    // position, it moves by nothing more.
    if (job.kind == LAYER_LINE && (job.x != box_x || job.y != box_y)) {
        req_x = base->req_x;
        req_y = base->req_y;
    }
    return shape_layer_desc_write(job, req_x, req_y, out);
}

void shape_layer_write_fill(VMState* vm, const ShapeJob& j) {
    const DrawState& s = j.style;
    // The shadow and border bits became the layer's own effects, which have keys of their
    // own; the normal bit is given alone, since with other bits it would clear them.
    const int32_t form = s.form_style & ~int32_t(FORM_NORMAL | FORM_SHADOW | FORM_BORDER);
    set_field_int(vm, "formstyle", form ? form : FORM_NORMAL);
    set_field_int(vm, "fillstyle", s.fill_style);
    gradient_spec_write(vm, "gradient", s.gradient);
    set_field_object_id(vm, "texturebrush", s.texture_brush);
    set_field_int(vm, "texturex", s.texture_x);
    set_field_int(vm, "texturey", s.texture_y);
}

namespace {

// The geometry keys of the shape's kind; (dx, dy): how far the layer was moved since the
// shape was drawn.
void write_shape_geometry(VMState* vm, const ShapeJob& j, int32_t dx, int32_t dy) {
    switch (j.kind) {
        case LAYER_BOX: {
            set_field_int(vm, "sizex", j.width);
            set_field_int(vm, "sizey", j.height);
            const bool same = std::all_of(std::begin(j.corners), std::end(j.corners),
                                          [&j](int32_t c) { return c == j.corners[0]; });
            if (same) {
                set_field_int(vm, "roundlevel", j.corners[0]);
            } else {
                static const char* const kCorners[4] = {"cornera", "cornerb", "cornerc", "cornerd"};
                for (int i = 0; i < 4; ++i) set_field_int(vm, kCorners[i], j.corners[i]);
            }
            break;
        }
        case LAYER_CIRCLE: set_field_int(vm, "radius", j.rx); break;
        case LAYER_ELLIPSE:
        case LAYER_ARC:
            set_field_int(vm, "radiusa", j.rx);
            set_field_int(vm, "radiusb", j.ry);
            if (j.kind == LAYER_ARC) {
                set_field_int(vm, "startangle", j.start);
                set_field_int(vm, "endangle", j.end);
                set_field_int(vm, "clockwise", j.clockwise);
            }
            break;
        case LAYER_LINE:
            // The reference position: the smaller x and y of the end points, not the
            // corner of the image its thickness grows.
            set_field_int(vm, "x", j.x + std::min(j.line[0], j.line[2]) + dx);
            set_field_int(vm, "y", j.y + std::min(j.line[1], j.line[3]) + dy);
            set_field_int(vm, "thickness", j.thickness);
            set_field_int(vm, "x1", j.x + j.line[0] + dx);
            set_field_int(vm, "y1", j.y + j.line[1] + dy);
            set_field_int(vm, "x2", j.x + j.line[2] + dx);
            set_field_int(vm, "y2", j.y + j.line[3] + dy);
            set_field_int(vm, "arrowhead", j.arrowhead);
            break;
        case LAYER_POLYGON: {
            // From the shape's top-left, as "vertices" are read.
            vm_push_string(vm, "vertices");
            vm_new_table(vm);
            int i = 0;
            for (const DrawPoint& p : j.points) {
                vm_push_number(vm, p.x);
                vm_raw_set_index(vm, -2, i++);
                vm_push_number(vm, p.y);
                vm_raw_set_index(vm, -2, i++);
            }
            vm_raw_set(vm, -3);
            set_field_int(vm, "numvertices", int32_t(j.points.size()));
            break;
        }
        default: break;
    }
}

}  // namespace

void shape_layer_style_write(VMState* vm, const Layer* layer) {
    const LayerFrameState* base = layer->base_state;
    if (!base) return;
    if (layer->type == OBJTYPE_VECTORPATH) {
        vector_layer_style_write(vm, layer);
        return;
    }
    ShapeJob job;
    int32_t req_x = 0, req_y = 0;
    if (!shape_layer_desc_job(base->desc, base->desc_size, &job, &req_x, &req_y) || job.kind != layer->type) return;
    // The colour the layer shows now (a colour changed in place included).
    set_field_uint(vm, "color", base->tail.shape.color);
    shape_layer_write_fill(vm, job);
    write_shape_geometry(vm, job, base->req_x - req_x, base->req_y - req_y);
}
