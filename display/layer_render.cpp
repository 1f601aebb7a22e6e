// Layer rendering: choosing a layer's image set, and its filters.
#include "display/layer_render.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/error_codes.h"
#include "core/memory.h"
#include "display/display.h"
#include "pictures/bgpic.h"
#include "pictures/brush.h"
#include "display/async_draw.h"
#include "display/clip_region.h"
#include "display/layer.h"
#include "display/layer_anim.h"
#include "display/layer_style.h"
#include "graphics/bitmap.h"
#include "graphics/coords.h"
#include "graphics/color_reduce.h"
#include "graphics/image_effects.h"
#include "graphics/image_ops.h"
#include "runtime/object_types.h"

LayerSourceHooks g_layer_source_hooks;

namespace {

// The convolution modes of the image filters (graphics/filters.h names them; that header's
// names collide with the filter slots').
constexpr int32_t kConvBlur = 'b', kConvEmboss = 'e', kConvEdge = 'g', kConvSharpen = 's';

bool render_is_part_type(int32_t type) {
    return type == OBJTYPE_BRUSHPART || type == OBJTYPE_BGPICPART || type == OBJTYPE_VIDEO;
}

bool has_filtered(const LayerFrameState* s) { return s->flt_image || s->flt_alpha || s->flt_palimage; }

// Fills the images of the object the layer shows.
int source_images(VMState* vm, Layer* layer, LayerFrameState* state, int32_t frame, LayerImages* out) {
    switch (layer->type) {
        case OBJTYPE_BRUSH:
        case OBJTYPE_BRUSHPART: {
            Brush* b = nullptr;
            if (int e = find_brush(vm, layer->id, &b, FINDBRUSH_PENDING)) return e;
            out->image = b->bitmap, out->mask = b->mask, out->alpha = b->alpha;
            out->palette_image = b->palette_image, out->palette = b->palette;
            out->source = b->image_source;
            out->width = b->width, out->height = b->height;
            out->depth = b->palette_image ? b->depth : 0;
            out->transparent_pen = b->palette_image ? b->transparent_colour : -1;
            out->vector = b->brush_type == BRUSHTYPE_VECTOR || (!b->bitmap && !b->palette_image && b->image_source);
            return 0;
        }
        case OBJTYPE_TEXTOBJECT:
            if (!g_layer_source_hooks.text_object_images) return ERR_UNIMPLCMD;
            return g_layer_source_hooks.text_object_images(vm, layer->id, out);
        case OBJTYPE_ANIM:
            if (!g_anim_layer_hooks.frame_images) return ERR_UNIMPLCMD;
            return g_anim_layer_hooks.frame_images(vm, layer->id, frame < 0 ? state->tail.anim.frame : frame, out,
                                                   nullptr);
        case OBJTYPE_BGPICPART: {
            BGPic* p = nullptr;
            if (int e = bgpic_find(vm, layer->id, BGPIC_FIND_TEMPORARY, &p)) return e;
            out->image = p->working.bitmap, out->mask = p->working.mask, out->alpha = p->working.alpha;
            out->palette_image = p->working.palette_image, out->palette = p->palette;
            out->width = p->working_width, out->height = p->working_height;
            out->depth = p->palette ? p->depth : 0;
            out->transparent_pen = p->palette ? p->transparent_color : -1;
            return 0;
        }
        default: return ERR_WRONGUSAGE;
    }
}

// A 256 x 1 true-colour bitmap over a palette's memory.
Bitmap* palette_as_bitmap(uint32_t* palette) { return palette ? bitmap_new(256, 1, BITMAP_BORROWED, palette) : nullptr; }

void apply_one(int slot, const FilterSlot& f, Bitmap* image, Bitmap* mask, Bitmap* alpha, Bitmap* palimage,
               Bitmap* colour, int32_t w, int32_t h) {
    const int32_t* i = f.ints;
    const float* r = f.reals;
    // Geometric filters move the picture and its planes; colour filters change `colour`
    // (the image, or the palette of a palette image).
    Bitmap* geo = image ? image : palimage;
    const int32_t cw = colour && colour != image ? 256 : w;
    const int32_t ch = colour && colour != image ? 1 : h;
    const bool on_palette = palimage && !image;
    switch (slot) {
        case FILTER_PIXELATE: image_pixelate(geo, mask, alpha, w, h, i[0]); return;
        case FILTER_SWIRL: image_swirl(geo, mask, alpha, w, h, i[0]); return;
        case FILTER_WATERRIPPLE: image_water_ripple(geo, mask, alpha, w, h, i[0], i[1], i[2], r[0], r[1]); return;
        case FILTER_XFLIP: image_flip(geo, mask, alpha, w, h, FLIP_HORIZONTAL); return;
        case FILTER_YFLIP: image_flip(geo, mask, alpha, w, h, FLIP_VERTICAL); return;
        default: break;
    }
    if (!colour) return;
    switch (slot) {
        case FILTER_BLUR:
        case FILTER_CHARCOAL:
        case FILTER_EDGE:
        case FILTER_EMBOSS:
        case FILTER_MONOCHROME:
        case FILTER_OILPAINT:
        case FILTER_SEPIATONE:
        case FILTER_SHARPEN:
        case FILTER_QUANTIZE:
            if (on_palette) return;  // these need neighbours or a histogram of real pixels
            break;
        default: break;
    }
    switch (slot) {
        case FILTER_BLUR: image_convolve(kConvBlur, colour, alpha, cw, ch, r[0], r[0] / 3.0, nullptr); break;
        case FILTER_CHARCOAL: image_charcoal(colour, alpha, cw, ch, r[0], 1.0); break;
        case FILTER_CONTRAST: image_contrast(colour, cw, ch, i[0], i[1], nullptr); break;
        case FILTER_EDGE: image_convolve(kConvEdge, colour, nullptr, cw, ch, r[0], 0.0, nullptr); break;
        case FILTER_EMBOSS: image_convolve(kConvEmboss, colour, nullptr, cw, ch, r[0], 1.0, nullptr); break;
        case FILTER_GAMMA: image_gamma(colour, cw, ch, r[0], r[1], r[2]); break;
        case FILTER_GRAYSCALE: image_to_gray(colour, cw, ch, 0, nullptr); break;
        case FILTER_INVERT: image_invert(colour, cw, ch, nullptr); break;
        case FILTER_MODULATE: image_modulate(colour, cw, ch, r[0], r[1], r[2]); break;
        case FILTER_MONOCHROME: image_monochrome(colour, cw, ch, i[0]); break;
        case FILTER_OILPAINT: image_oil_paint(colour, cw, ch, r[0]); break;
        case FILTER_SEPIATONE: image_sepia(colour, cw, ch, i[0]); break;
        case FILTER_SHARPEN: image_convolve(kConvSharpen, colour, nullptr, cw, ch, r[0], 1.0, nullptr); break;
        case FILTER_SOLARIZE: image_solarize(colour, cw, ch, i[0]); break;
        case FILTER_TINT: image_fill_rect_blend(colour, 0, 0, cw, ch, uint32_t(i[0]), i[1]); break;
        case FILTER_QUANTIZE: {
            int32_t count = i[0];
            image_quantize(colour, nullptr, nullptr, -1, nullptr, 0, cw, ch, &count, i[1], 0, nullptr, -1, nullptr,
                           nullptr, 0, 0, nullptr, nullptr, nullptr, 0);
            break;
        }
        default: break;
    }
}

}  // namespace

int filter_is_geometric(int slot) {
    return slot == FILTER_PIXELATE || slot == FILTER_SWIRL || slot == FILTER_WATERRIPPLE || slot == FILTER_XFLIP ||
           slot == FILTER_YFLIP;
}

int layer_effects_any(const FilterSlot* slots) {
    for (int i = 0; i < FILTER_COUNT; ++i)
        if (slots[i].enabled) return 1;
    return 0;
}

int layer_effects_need_render(const FilterSlot* slots) {
    for (int i = 0; i < FILTER_COUNT; ++i)
        if (slots[i].enabled && !filter_is_geometric(i)) return 1;
    return 0;
}

int filter_run_order(const FilterSlot* slots, int geometric_only, int order[FILTER_COUNT]) {
    bool done[FILTER_COUNT] = {};
    int n = 0;
    for (int level = 255; level >= 0; --level) {
        for (int i = 0; i < FILTER_COUNT; ++i) {
            if (done[i] || !slots[i].enabled || slots[i].priority < level) continue;
            if (geometric_only && !filter_is_geometric(i)) continue;
            done[i] = true;
            order[n++] = i;
        }
    }
    return n;
}

void image_apply_filters(const FilterSlot* slots, Bitmap* image, Bitmap* mask, Bitmap* alpha, Bitmap* palette_image,
                         uint32_t* palette, int32_t width, int32_t height, int geometric_only) {
    int order[FILTER_COUNT];
    const int n = filter_run_order(slots, geometric_only, order);
    if (n == 0) return;
    Bitmap* colour = image;
    Bitmap* palette_bitmap = nullptr;
    if (palette_image && !image) colour = palette_bitmap = palette_as_bitmap(palette);
    for (int k = 0; k < n; ++k)
        apply_one(order[k], slots[order[k]], image, mask, alpha, palette_image, colour, width, height);
    bitmap_free(palette_bitmap);
}

int layer_render_filters(VMState* vm, Layer* layer, LayerFrameState* state, int from_transformed) {
    LayerImages r{};
    if (int e = render_layer(vm, layer, state, -1, from_transformed ? RENDER_TRANSFORMED : 0, &r)) return e;
    int32_t px = 0, py = 0;
    if (render_is_part_type(layer->type)) px = state->tail.image.part_x, py = state->tail.image.part_y;
    if (state->width <= 0 || state->height <= 0) return 0;
    frame_state_free_saved(state);
    if (int e = image_copy_region(r.image, r.mask, r.alpha, r.palette_image, r.palette, px, py, state->width,
                                  state->height, 0, 0, nullptr, nullptr, &state->flt_image, &state->flt_mask,
                                  &state->flt_alpha, &state->flt_palimage, &state->flt_palette))
        return e;
    image_apply_filters(layer->filters, state->flt_image, state->flt_mask, state->flt_alpha, state->flt_palimage,
                        state->flt_palette, state->width, state->height, 0);
    return 0;
}

int layer_render_if_filtered(VMState* vm, Layer* layer, LayerFrameState* state, int from_transformed) {
    if (!layer_effects_any(layer->filters) || has_filtered(state)) return 0;
    return layer_render_filters(vm, layer, state, from_transformed);
}

int render_layer(VMState* vm, Layer* layer, LayerFrameState* state, int32_t frame, uint32_t flags,
                 LayerImages* out) {
    *out = LayerImages{};
    out->transparent_pen = -1;
    if (layer->type == LAYER_NOOBJECT || !state) return ERR_WRONGUSAGE;
    if ((flags & RENDER_FILTERED) && layer_effects_any(layer->filters) && !has_filtered(state)) {
        if (int e = layer_render_filters(vm, layer, state, (flags & RENDER_TRANSFORMED) != 0)) return e;
    }
    out->width = state->width;
    out->height = state->height;
    const bool has_xf = state->xf_image || state->xf_palimage;
    if ((flags & RENDER_FILTERED) && has_filtered(state) &&
        (!has_xf || !(flags & RENDER_TRANSFORMED) || layer->has_geometric_filter)) {
        out->image = state->flt_image, out->mask = state->flt_mask, out->alpha = state->flt_alpha;
        out->palette_image = state->flt_palimage, out->palette = state->flt_palette;
        out->set = LAYER_SET_FILTERED;
    } else if ((flags & RENDER_TRANSFORMED) && has_xf) {
        out->image = state->xf_image, out->mask = state->xf_mask, out->alpha = state->xf_alpha;
        out->palette_image = state->xf_palimage, out->palette = state->xf_palette;
        out->set = LAYER_SET_TRANSFORMED;
    } else {
        out->image = state->base_image, out->mask = state->base_mask, out->alpha = state->base_alpha;
        out->palette_image = state->base_palimage, out->palette = state->base_palette;
        out->source = state->image_source;
        out->set = LAYER_SET_BASE;
    }
    if (out->set == LAYER_SET_BASE) {
        const bool empty = !out->image && !out->palette_image && !out->alpha;
        const bool own_planes = out->palette_image || (out->alpha && !out->image);
        if (empty || own_planes) {
            LayerImages src{};
            src.transparent_pen = -1;
            int e = 0;
            if (layer->type == OBJTYPE_VIDEO) {
                e = ERR_WRONGUSAGE;
            } else if (layer->type == OBJTYPE_BRUSH || layer->type == OBJTYPE_BRUSHPART ||
                       layer->type == OBJTYPE_ANIM || layer->type == OBJTYPE_TEXTOBJECT ||
                       layer->type == OBJTYPE_BGPICPART) {
                e = source_images(vm, layer, state, frame, &src);
            } else if (!own_planes) {
                e = ERR_WRONGUSAGE;
            } else {
                src.transparent_pen = layer->transparentpen;
                src.depth = layer->depth;
            }
            if (e) return e;
            if (empty) {
                const int32_t w = out->width, h = out->height;
                *out = src;
                out->set = LAYER_SET_BASE;
                // A whole brush shows at its own size; part layers keep the state's.
                out->width = w > 0 ? w : src.width;
                out->height = h > 0 ? h : src.height;
            } else {
                out->transparent_pen = src.transparent_pen;
                out->depth = src.depth;
            }
        }
    } else if (out->palette_image) {
        // A transformed or filtered palette image keeps the transparent pen and depth of
        // the images it was made from (its corners outside the turned picture hold that
        // pen too).
        LayerImages src{};
        src.transparent_pen = -1;
        if (layer->type == OBJTYPE_BRUSH || layer->type == OBJTYPE_BRUSHPART || layer->type == OBJTYPE_ANIM ||
            layer->type == OBJTYPE_TEXTOBJECT || layer->type == OBJTYPE_BGPICPART) {
            if (source_images(vm, layer, state, frame, &src)) {
                src = LayerImages{};
                src.transparent_pen = -1;
            }
        } else if (layer->type != OBJTYPE_VIDEO) {
            src.transparent_pen = layer->transparentpen;
            src.depth = layer->depth;
        }
        out->transparent_pen = src.transparent_pen;
        out->depth = src.depth;
    }
    if (out->set != LAYER_SET_FILTERED && layer->palette) {
        out->palette = layer->palette;
        out->transparent_pen = layer->transparentpen;
        out->depth = layer->depth;
    }
    return 0;
}

// ---- The transform pass --------------------------------------------------------------

namespace {

// The layer types whose transformed states the passes below build: every drawn type but
// merged layers (their members are transformed, never the merged image). A video layer's
// frames are put into its base state and transformed like any image.
bool is_transformable_layer(int32_t type) {
    return type != LAYER_NOOBJECT && type != LAYER_MERGED;
}

bool render_is_identity(const Matrix2x2& m) { return m.sx == 1 && m.rx == 0 && m.ry == 0 && m.sy == 1; }

// Where the layer's anchor point lies in the base state: its requested position, and for
// text layers the offset from there to the drawn text.
void render_anchor_point(const Layer* layer, const LayerFrameState* base, int32_t* x, int32_t* y) {
    *x = base->req_x, *y = base->req_y;
    if (layer->type == OBJTYPE_TEXTOUT || layer->type == OBJTYPE_PRINT) *x += base->text_dx, *y += base->text_dy;
}

int place_made_state(Layer* layer, const LayerFrameState* base, LayerFrameState* s, int32_t x, int32_t y,
                     const Matrix2x2& m, bool display, double fx, double fy);

// Fills the new state s from the base state: the base images under the matrix, drawn
// with the anchor point at (x, y), as the same images land when drawn without layers.
// The offset of the drawn corner from the anchored box corner at (req_x, req_y) is kept
// in line_dx and line_dy, so that a move of the base position carries the state along
// (layer_move). display: the state is the display-scaled one (its requested position is
// the scaled one, and the clip region is scaled with the display).
int transform_base(VMState* vm, Layer* layer, const LayerFrameState* base, LayerFrameState* s, const Matrix2x2& m,
                   int smooth, bool display) {
    LayerImages r{};
    if (int e = render_layer(vm, layer, const_cast<LayerFrameState*>(base), -1, 0, &r)) return e;
    const Display* d = display_current();
    const double fx = display && d ? d->x_factor : 1.0, fy = display && d ? d->y_factor : 1.0;
    int32_t ax = 0, ay = 0;
    render_anchor_point(layer, base, &ax, &ay);
    TransformImageIn in{};
    in.mode = r.vector ? 1 : 0;
    in.source = r.source;
    in.bitmap = r.image;
    in.mask = r.mask;
    in.alpha = r.alpha;
    in.palette_image = r.palette_image;
    if (render_is_part_type(layer->type)) in.source_x = base->tail.image.part_x, in.source_y = base->tail.image.part_y;
    in.x = static_cast<int32_t>(ax * fx);
    in.y = static_cast<int32_t>(ay * fy);
    in.width = r.width;
    in.height = r.height;
    in.anchor_x = layer->anchorx;
    in.anchor_y = layer->anchory;
    in.matrix = m;
    in.smoothscale = smooth;
    in.fill_pen = r.transparent_pen;
    TransformImageOut out{};
    if (int e = transform_image(vm, in, &out)) return e;
    s->xf_image = out.bitmap, s->xf_mask = out.mask, s->xf_alpha = out.alpha, s->xf_palimage = out.palette_image;
    if (!out.bitmap && !out.palette_image && !out.alpha) return ERR_BITMAP;
    if (out.palette_image && r.palette) {
        s->xf_palette = static_cast<uint32_t*>(sys_alloc(256 * sizeof(uint32_t), 0));
        if (!s->xf_palette) return ERR_MEM;
        std::memcpy(s->xf_palette, r.palette, 256 * sizeof(uint32_t));
    }
    s->width = out.width;
    s->height = out.height;
    return place_made_state(layer, base, s, out.x, out.y, m, display, fx, fy);
}

// The place of a new state whose images (drawn with the anchor point where the layer's
// anchor puts it) stand at (x, y): its requested position (scaled for the display), its
// corner offsets and its clip region transformed with the layer.
int place_made_state(Layer* layer, const LayerFrameState* base, LayerFrameState* s, int32_t x, int32_t y,
                     const Matrix2x2& m, bool display, double fx, double fy) {
    const int32_t out_x = x, out_y = y;
    if (display) layer_scale_position(layer, base, s, fx, fy);
    const int32_t corner_x = s->req_x - static_cast<int32_t>(base->req_width * layer->anchorx);
    const int32_t corner_y = s->req_y - static_cast<int32_t>(base->req_height * layer->anchory);
    s->x = out_x - static_cast<int32_t>(base->req_width * layer->anchorx);
    s->y = out_y - static_cast<int32_t>(base->req_height * layer->anchory);
    if (layer->type == LAYER_LINE) {
        s->line_dx = base->line_dx, s->line_dy = base->line_dy;
    } else {
        s->line_dx = corner_x - s->x;
        s->line_dy = corner_y - s->y;
    }
    // The region clips the drawn image where it lands, as it does without layers.
    if (ClipRegion* c = base->clip) {
        if (display) s->clip = clip_region_transform(c, 0, 0, m, m, 0, 1);
        else s->clip = c->mask ? clip_region_copy(c) : c;
        if (!s->clip) return ERR_MEM;
    }
    return 0;
}

// Frees a state none of the layer's three pointers holds any more.
void free_if_unreferenced(Layer* layer, LayerFrameState* state) {
    if (state && state != layer->base_state && state != layer->transformed_state && state != layer->displayed_state)
        frame_state_free(layer->type, state);
}

// A state made from the base state under the matrix; null with *error set on failure.
LayerFrameState* render_made_state(VMState* vm, Layer* layer, const Matrix2x2& m, int smooth, bool display, int* error) {
    LayerFrameState* made = layer_new_frame_state(layer->type, layer->base_state, 1, 0);
    if (!made) {
        *error = ERR_MEM;
        return nullptr;
    }
    if (int e = transform_base(vm, layer, layer->base_state, made, m, smooth, display)) {
        frame_state_free(layer->type, made);
        *error = e;
        return nullptr;
    }
    return made;
}

void free_scaled_images(LayerScaledImages* im) {
    bitmap_free_set(&im->image, &im->mask, &im->alpha, &im->palette_image, nullptr);
    sys_free(im->palette);
    im->palette = nullptr;
}

// A text or shape layer's images drawn anew at the display's factors from the description
// its base state keeps, so that its edges stay sharp. out->width 0 (and 0) when the layer
// is not drawn so: its colour was filled in since the description was made, it has an
// anchor and a transform, or (text) its font does not scale or the factors differ, or
// (shape) its texture brush is gone. Its images are scaled instead. A shape's shadow
// and border are made at the scale from the drawing (`made`, the state the images go
// to, is marked so and its tail describes the scaled shape).
int draw_at_scale(VMState* vm, Layer* layer, const Display* d, LayerFrameState* made, LayerScaledImages* out) {
    *out = LayerScaledImages{};
    const LayerFrameState* base = layer->base_state;
    const bool anchored = layer->anchorx != 0 || layer->anchory != 0;
    if (!base->desc || layer->recoloured || (anchored && !render_is_identity(layer->transform.matrix))) return 0;
    if (layer_style_is_text_type(layer->type)) {
        auto* draw = g_layer_redraw_hooks.text_scaled;
        if (!draw) return 0;
        return draw(vm, layer->type, base->desc, base->desc_size, base->req_x, base->req_y, d->x_factor, d->y_factor,
                    out);
    }
    auto* draw = g_layer_redraw_hooks.shape_scaled;
    const bool shape = is_shape_type(layer->type) || layer->type == LAYER_LINE;
    if (!draw || !shape || (!base->base_image && !base->base_palimage)) return 0;
    if (int e = draw(vm, layer, d->x_factor, d->y_factor, d->smooth_scale, made, out)) return e;
    if (!out->image && !out->palette_image) out->width = 0;
    if (out->width > 0) made->scaled_width = out->width, made->scaled_height = out->height;
    return 0;
}

// The layer's displayed state drawn anew at the display's factors (see draw_at_scale),
// under the layer's transform when it has one: the images drawn at the scale turn with
// the matrix D M D^-1 (D the display's factors), which gives the display pass's D M.
// Null with *error 0 when the layer is not drawn so.
LayerFrameState* drawn_at_scale(VMState* vm, Layer* layer, const Display* d, int* error) {
    const LayerFrameState* base = layer->base_state;
    const double fx = d->x_factor, fy = d->y_factor;
    LayerFrameState* made = layer_new_frame_state(layer->type, base, 1, 0);
    if (!made) {
        *error = ERR_MEM;
        return nullptr;
    }
    LayerScaledImages im;
    if ((*error = draw_at_scale(vm, layer, d, made, &im)) || im.width <= 0) {
        free_scaled_images(&im);
        frame_state_free(layer->type, made);
        return nullptr;
    }
    const Matrix2x2& m = layer->transform.matrix;
    Matrix2x2 placed{fx, 0, 0, fy};
    if (render_is_identity(m)) {
        made->xf_image = im.image, made->xf_mask = im.mask, made->xf_alpha = im.alpha;
        made->xf_palimage = im.palette_image, made->xf_palette = im.palette;
        made->width = im.width, made->height = im.height;
        // The anchor point of the images drawn at the scale is the one of their size.
        im.x += static_cast<int32_t>(base->req_width * layer->anchorx) - static_cast<int32_t>(im.width * layer->anchorx);
        im.y += static_cast<int32_t>(base->req_height * layer->anchory) -
                static_cast<int32_t>(im.height * layer->anchory);
        im.image = im.mask = im.alpha = im.palette_image = nullptr;
        im.palette = nullptr;
    } else {
        TransformImageIn in{};
        in.bitmap = im.image, in.mask = im.mask, in.alpha = im.alpha, in.palette_image = im.palette_image;
        in.x = im.x, in.y = im.y, in.width = im.width, in.height = im.height;
        in.matrix = Matrix2x2{m.sx, m.rx * fy / fx, m.ry * fx / fy, m.sy};
        in.smoothscale = layer->transform.smoothscale;
        in.fill_pen = im.transparent_pen;
        TransformImageOut out{};
        *error = transform_image(vm, in, &out);
        if (!*error && !out.bitmap && !out.palette_image && !out.alpha) *error = ERR_BITMAP;
        if (*error) {
            free_scaled_images(&im);
            frame_state_free(layer->type, made);
            return nullptr;
        }
        made->xf_image = out.bitmap, made->xf_mask = out.mask, made->xf_alpha = out.alpha;
        made->xf_palimage = out.palette_image, made->xf_palette = im.palette;
        im.palette = nullptr;
        made->width = out.width, made->height = out.height;
        im.x = out.x, im.y = out.y;
        placed = Matrix2x2{m.sx * fx, m.rx * fy, m.ry * fx, m.sy * fy};
        free_scaled_images(&im);
    }
    if ((*error = place_made_state(layer, base, made, im.x, im.y, placed, true, fx, fy))) {
        frame_state_free(layer->type, made);
        return nullptr;
    }
    return made;
}

}  // namespace

int layer_display_scaled(const Display* d) {
    return d && d->layer_scale && d->scale_width > 0 && d->scale_height > 0 && d->picture &&
                   g_current_bgpic == d->picture && (d->x_factor != 1.0 || d->y_factor != 1.0)
               ? 1
               : 0;
}

int layer_rerender_display(VMState* vm, Layer* layer) {
    if (!layer->base_state || layer->type == LAYER_NOOBJECT) return 0;
    const Display* d = display_current();
    LayerFrameState* made = nullptr;
    if (layer_display_scaled(d)) {
        int e = 0;
        made = drawn_at_scale(vm, layer, d, &e);
        if (e) return e;
        if (!made) {
            TransformSpec t = layer->transform;
            scale_rect_to_display(&t, d);
            made = render_made_state(vm, layer, t.matrix, d->smooth_scale || t.smoothscale, true, &e);
        }
        if (!made) return e;
    }
    LayerFrameState* old = layer->displayed_state;
    layer->displayed_state = made ? made : layer->transformed_state;
    free_if_unreferenced(layer, old);
    return 0;
}

int layer_rerender(VMState* vm, Layer* layer) {
    LayerFrameState* base = layer->base_state;
    if (!base) return ERR_WRONGUSAGE;
    if (layer->type == LAYER_MERGED) return layer_rerender_display(vm, layer);
    if (!is_transformable_layer(layer->type)) return 0;
    const Matrix2x2& m = layer->transform.matrix;
    LayerFrameState* made = nullptr;
    if (!render_is_identity(m)) {
        int e = 0;
        made = render_made_state(vm, layer, m, layer->transform.smoothscale, false, &e);
        if (!made) return e;
    }
    LayerFrameState* old_transformed = layer->transformed_state;
    LayerFrameState* old_displayed = layer->displayed_state;
    // The displayed state follows the transformed one until the display pass makes its own.
    layer->transformed_state = made ? made : base;
    layer->displayed_state = layer->transformed_state;
    free_if_unreferenced(layer, old_transformed);
    if (old_displayed != old_transformed) free_if_unreferenced(layer, old_displayed);
    const int e = layer_display_scaled(display_current()) ? layer_rerender_display(vm, layer) : 0;
    if (!e && gfx_async_is_object(layer)) gfx_async_notify(ADMSG_LAYER_REBUILT, layer);
    return e;
}

int layers_rerender_all(VMState* vm, BGPic* picture) {
    if (!picture) return 0;
    BGPic* before = g_current_bgpic;
    g_current_bgpic = picture;
    int e = 0;
    for (int merged = 0; merged < 2 && !e; ++merged)
        for (Layer* l = picture->layers.first; l && !e; l = l->next)
            if ((l->type == LAYER_MERGED) == (merged == 1)) e = layer_rerender(vm, l);
    g_current_bgpic = before;
    return e;
}

int is_shape_type(int32_t type) {
    return type == LAYER_BOX || type == LAYER_CIRCLE || type == LAYER_ELLIPSE || type == LAYER_POLYGON ||
           type == LAYER_ARC || type == OBJTYPE_VECTORPATH;
}

int32_t layer_scaled_length(int32_t length, double fx, double fy) {
    if (length <= 0) return length;
    return std::max<int32_t>(1, int32_t(std::lround(length * std::sqrt(fx * fy))));
}

void scale_rect_by_factors(int32_t* x, int32_t* y, int32_t* width, int32_t* height, double fx, double fy) {
    const int32_t nx = int32_t(std::lround(*x * fx));
    const int32_t ny = int32_t(std::lround(*y * fy));
    *width = int32_t(std::lround((*x + *width - 1) * fx)) - nx + 1;
    *height = int32_t(std::lround((*y + *height - 1) * fy)) - ny + 1;
    *x = nx, *y = ny;
}

// ---- Transforms ------------------------------------------------------------------------

void scale_rect_to_display(TransformSpec* t, const Display* d) {
    if (!d) return;
    t->matrix.sx *= d->x_factor;
    t->matrix.ry *= d->x_factor;
    t->matrix.rx *= d->y_factor;
    t->matrix.sy *= d->y_factor;
}

Matrix2x2 transform_spec_matrix(const TransformSpec& t, int32_t width, int32_t height) {
    if (t.matrix_given) return t.given_matrix;
    Matrix2x2 m;
    gfx_make_transform(&m, t.width, t.height, width, height, t.scalex, t.scaley, t.rotate);
    return m;
}

int transform_decompose_matrix(const Matrix2x2& m, double* scalex, double* scaley, double* rotate) {
    const double a = m.sx, b = m.rx, c = m.ry, d = m.sy;
    constexpr double kPi = 3.14159265358979323846;
    // Signs, with what rounding leaves of a zero taken as zero.
    auto sign = [](double x) { return x > 1e-9 ? 1 : x < -1e-9 ? -1 : 0; };
    if (sign(b) == 0 && sign(c) == 0) return 0;  // no rotation or shear
    auto same_sign = [&](double x, double y) { return sign(x) == sign(y); };
    auto agree = [](double x, double y) { return std::fabs(x - y) <= 1e-4; };
    for (int i = 1; i < 364; ++i) {
        const int degrees = i <= 360 ? i : -90 * (i - 360);
        // Exact values at the quarter turns, so that 0 stays 0.
        double s, co;
        switch (((degrees % 360) + 360) % 360) {
            case 0: s = 0, co = 1; break;
            case 90: s = 1, co = 0; break;
            case 180: s = 0, co = -1; break;
            case 270: s = -1, co = 0; break;
            default: s = std::sin(degrees * kPi / 180.0), co = std::cos(degrees * kPi / 180.0);
        }
        if (!same_sign(a, co) || !same_sign(d, co) || s == 0) continue;
        // Where the cosine vanishes the scales come from the sine alone (dividing by the
        // cosine would give no number).
        const double sx = co != 0 ? a / co : b / s;
        const double sy = co != 0 ? d / co : -c / s;
        if (!agree(sx, b / s) || !agree(sy, -c / s)) continue;
        // At a quarter turn the signs of a and d say nothing: the positive scales decide.
        if (co == 0 && (sx <= 0 || sy <= 0)) continue;
        if (sx == 1 && sy == 1) return 0;
        *scalex = sx, *scaley = sy, *rotate = degrees;
        return 1;
    }
    return 0;
}

int32_t transform_border_extent(const Matrix2x2& m, int32_t width, int32_t height, int32_t size) {
    auto left = [&](int32_t w, int32_t h, int32_t ox, int32_t oy) {
        int32_t l = 0;
        gfx_transform_bounds(ox, oy, 0, 0, w, h, w, h, 0.5, 0.5, &m, &l, nullptr, nullptr, nullptr);
        return l;
    };
    return left(width, height, size, size) - left(width + 2 * size, height + 2 * size, 0, 0);
}

int display_rebuild_layer_bitmaps(Display* display, BGPic* p) {
    (void)display;
    if (!p) return 0;
    bgpic_free_set(&p->current, &p->working, &p->base);
    p->current = p->working;
    p->current_width = p->working_width;
    p->current_height = p->working_height;
    for (Layer* l = p->layers.first; l; l = l->next) {
        LayerFrameState* own = l->displayed_state;
        if (!own || own == l->transformed_state || own == l->base_state) continue;
        // Which buffers the display-sized state had: mask, else alpha, else the image.
        const bool had_mask = own->xf_mask, had_alpha = !had_mask && own->xf_alpha;
        const bool had_image = own->xf_image, had_palette = own->xf_palimage;
        frame_state_free(l->type, own);
        LayerFrameState* s = l->displayed_state = l->transformed_state;
        if (!s || !(had_mask || had_alpha || had_image || had_palette)) continue;
        if (gfx_async_is_object(l)) {
            gfx_async_notify(ADMSG_LAYER_REBUILT, l);
            continue;
        }
        if (s->xf_image || s->xf_palimage || s->width <= 0 || s->height <= 0) continue;
        if (had_palette) {
            s->xf_palimage = bitmap_new_palette(s->width, s->height, 1);
            s->xf_palette = static_cast<uint32_t*>(sys_alloc(256 * sizeof(uint32_t), 1));
            if (!s->xf_palimage || !s->xf_palette) return ERR_MEM;
        } else {
            s->xf_image = bitmap_new(s->width, s->height, 0, nullptr);
            if (!s->xf_image) return ERR_MEM;
        }
        if (had_mask) s->xf_mask = new_plane_for_bitmap(s->xf_image, s->width, s->height, 1, nullptr, 0);
        if (had_alpha) s->xf_alpha = plane_new(s->width, s->height, 1, nullptr, 0);
        if ((had_mask && !s->xf_mask) || (had_alpha && !s->xf_alpha)) return ERR_MEM;
    }
    return 0;
}
