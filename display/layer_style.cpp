// The style engine: checks a style request against a layer, then applies it in place,
// as a move or new transform, or by making the layer anew from its source.
#include "display/layer_style.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "base/error_codes.h"
#include "core/memory.h"
#include "display/clip_region.h"
#include "display/dirty_rects.h"
#include "display/layer.h"
#include "display/layer_anim.h"
#include "display/layer_compose.h"
#include "display/layer_lookup.h"
#include "display/layer_merge.h"
#include "display/layer_move.h"
#include "display/layer_ops.h"
#include "display/layer_render.h"
#include "display/object_display.h"
#include "graphics/bitmap.h"
#include "graphics/bitmap_prims.h"
#include "graphics/plane_ops_locks.h"
#include "pictures/bgpic.h"
#include "pictures/brush.h"
#include "runtime/object_types.h"

namespace {

constexpr int32_t kKeepAspect = 100000;

bool is_shadow_equal(const Layer* l, const ShadowBlock& s) {
    if (!l->shadow && !s.on) return true;
    return l->shadow == (s.on ? 1 : 0) && l->shadowcolor == s.color && l->shadowpen == s.pen &&
           l->shadowsize == s.size && l->shadowdir == s.direction && l->shadowradius == s.radius &&
           l->shadowsigma == s.sigma;
}

bool is_border_equal(const Layer* l, const BorderBlock& b) {
    if (!l->border && !b.on) return true;
    return l->border == (b.on ? 1 : 0) && l->bordercolor == b.color && l->bordersize == b.size &&
           l->borderpen == b.pen;
}

// The geometry part of a request applied to a copy of the layer's transform. 0 or an
// error; *changed 1 when the transform differs afterwards.
int style_transform(const Layer* l, const LayerStyleSpec& s, TransformSpec* t, int* changed) {
    *changed = 0;
    const LayerFrameState* base = l->base_state;
    const int32_t sw = base ? base->req_width : 0, sh = base ? base->req_height : 0;
    if (s.transform_given) {
        if (s.matrix[0] == 0 || s.matrix[3] == 0) return ERR_WRONGUSAGE;
        for (double m : s.matrix)
            if (!std::isfinite(m)) return ERR_WRONGUSAGE;
        t->given_matrix = Matrix2x2{s.matrix[0], s.matrix[1], s.matrix[2], s.matrix[3]};
        t->matrix = t->given_matrix;
        t->matrix_given = 1;
        t->rotate = 0;
        t->scalex = t->scaley = 1;
        t->width = t->height = 0;
        *changed = 1;
        return 0;
    }
    if ((s.scalex_given && s.scalex == 0) || (s.scaley_given && s.scaley == 0)) return ERR_BADDIMENSIONS;
    // Angles and factors that are no numbers, or infinite, place nothing anywhere.
    if ((s.rotate_given && !std::isfinite(s.rotate)) || (s.scalex_given && !std::isfinite(s.scalex)) ||
        (s.scaley_given && !std::isfinite(s.scaley)))
        return ERR_WRONGUSAGE;
    if ((s.width_given && !s.width_percent && s.width < 0) || (s.height_given && !s.height_percent && s.height < 0))
        return ERR_BADDIMENSIONS;
    if ((s.width_percent && s.width_factor <= 0) || (s.height_percent && s.height_factor <= 0))
        return ERR_BADDIMENSIONS;
    if (s.scalex_given && s.scalex != t->scalex) t->scalex = s.scalex, *changed = 1;
    if (s.scaley_given && s.scaley != t->scaley) t->scaley = s.scaley, *changed = 1;
    int32_t w = s.width, h = s.height;
    // Both sizes in pixels: 100000 in one of them keeps the source's aspect ratio.
    if (s.width_given && s.height_given && !s.width_percent && !s.height_percent && sw > 0 && sh > 0) {
        if (w == kKeepAspect && h != kKeepAspect) w = static_cast<int32_t>(std::lround(double(h) * sw / sh));
        else if (h == kKeepAspect && w != kKeepAspect) h = static_cast<int32_t>(std::lround(double(w) * sh / sw));
    }
    if (s.width_given) {
        t->width = s.width_percent ? 0 : w;
        t->scalex = s.width_percent ? s.width_factor : (w && sw ? double(w) / sw : 1.0);
        *changed = 1;
    }
    if (s.height_given) {
        t->height = s.height_percent ? 0 : h;
        t->scaley = s.height_percent ? s.height_factor : (h && sh ? double(h) / sh : 1.0);
        *changed = 1;
    }
    if (s.rotate_given && s.rotate != t->rotate) t->rotate = std::fmod(s.rotate, 360.0), *changed = 1;
    if (*changed) {
        t->matrix_given = 0;
        if (t->width == sw) t->width = 0;
        if (t->height == sh) t->height = 0;
        t->scaled_and_rotated = (t->scalex != 1 || t->scaley != 1) && t->rotate != 0;
        transform_spec_compute(t, sw, sh);
    }
    return 0;
}

// The appearance part of a request applied to a working copy of the layer's fields.
struct Appearance {
    int32_t hidden, transparency;
    FilterSlot filters[FILTER_COUNT];
    ShadowBlock shadow;
    BorderBlock border;
    int32_t palettemode, drawpen, dithermode;
};

int style_appearance(const Layer* l, const LayerStyleSpec& s, Appearance* a) {
    a->hidden = l->hidden;
    a->transparency = s.transparency_given ? s.transparency : l->transparency;
    std::memcpy(a->filters, s.filters_given ? s.filters : l->filters, sizeof a->filters);
    if (s.tint_given) {
        a->filters[FILTER_TINT].ints[1] = s.tint;
        a->filters[FILTER_TINT].enabled = s.tint != 0;
    }
    if (s.tintcolor_given) a->filters[FILTER_TINT].ints[0] = static_cast<int32_t>(s.tintcolor & 0xFFFFFF);
    if (s.clearfilters)
        for (int i = 0; i < FILTER_COUNT; ++i) filter_slot_defaults(i, &a->filters[i]);
    if (s.visible_given) a->hidden = s.visible ? 0 : 1;
    if (s.hidden_given && s.hidden) a->hidden = 1;
    a->shadow = s.shadow;
    a->border = s.border;
    if (a->shadow.on && (a->shadow.radius < 1.0 || a->shadow.size < 0 || !(a->shadow.sigma > 0.0)))
        return ERR_WRONGUSAGE;
    if (a->border.on && a->border.size <= 0) return ERR_WRONGUSAGE;
    a->palettemode = s.palettemode_given ? s.palettemode : l->palettemode;
    a->drawpen = s.drawpen_given ? s.drawpen : l->drawpen;
    a->dithermode = s.dithermode_given ? s.dithermode : l->dithermode;
    return 0;
}

// Palette settings need an image with a palette.
int style_palette_check(VMState* vm, Layer* l, const LayerStyleSpec& s) {
    if (!s.palettemode_given && !s.drawpen_given && !s.dithermode_given) return 0;
    if (l->type == LAYER_MERGED || !l->base_state) return ERR_NEEDPALETTEIMAGE;
    LayerImages images{};
    if (render_layer(vm, l, l->base_state, -1, 0, &images) || !images.palette_image) return ERR_NEEDPALETTEIMAGE;
    if ((s.palettemode_given && (s.palettemode < 0 || s.palettemode > 1)) ||
        (s.dithermode_given && (s.dithermode < 0 || s.dithermode > 1)))
        return ERR_WRONGUSAGE;
    return 0;
}

void store_appearance(Layer* l, const Appearance& a) {
    l->hidden = a.hidden;
    l->transparency = a.transparency;
    std::memcpy(l->filters, a.filters, sizeof l->filters);
    l->has_geometric_filter = 0;
    for (int i = 0; i < FILTER_COUNT; ++i)
        if (l->filters[i].enabled && filter_is_geometric(i)) l->has_geometric_filter = 1;
    l->shadow = a.shadow.on ? 1 : 0;
    if (a.shadow.on) {
        l->shadowcolor = a.shadow.color;
        l->shadowpen = a.shadow.pen;
        l->shadowsize = a.shadow.size;
        l->shadowdir = a.shadow.direction;
        l->shadowradius = a.shadow.radius;
        l->shadowsigma = a.shadow.sigma;
    }
    l->border = a.border.on ? 1 : 0;
    if (a.border.on) {
        l->bordercolor = a.border.color;
        l->bordersize = a.border.size;
        l->borderpen = a.border.pen;
    }
    l->palettemode = a.palettemode;
    l->drawpen = a.drawpen;
    l->dithermode = a.dithermode;
}

// A new draw pen of a layer drawn with pens: in each palette image of its states the
// pixels of the old pen take the new one, and when the new pen was the transparent one,
// the formerly transparent pixels take the old pen, which becomes the transparent pen.
void swap_pen_pixels(Bitmap* image, int32_t from, int32_t to, int32_t transparent) {
    PlaneLock lock(image, true);
    if (!lock.ok()) return;
    for (int32_t y = 0; y < image->height; ++y) {
        uint8_t* row = lock.line(y);
        for (int32_t x = 0; x < image->width; ++x) {
            if (row[x] == from) row[x] = static_cast<uint8_t>(to);
            else if (to == transparent && row[x] == transparent) row[x] = static_cast<uint8_t>(from);
        }
    }
}

void layer_swap_pens(Layer* l, int32_t from, int32_t to) {
    if (from == to || from < 0 || from > 255 || to < 0 || to > 255) return;
    Bitmap* done[6] = {};
    int n = 0;
    for (LayerFrameState* s : {l->base_state, l->transformed_state, l->displayed_state}) {
        if (!s) continue;
        for (Bitmap* image : {s->base_palimage, s->xf_palimage}) {
            if (!image || std::find(done, done + n, image) != done + n) continue;
            done[n++] = image;
            swap_pen_pixels(image, from, to, l->transparentpen);
        }
    }
    if (to == l->transparentpen) l->transparentpen = from;
    // The description no longer tells the pens of the pixels: the display's scale works
    // on the images.
    l->recoloured = 1;
    layer_free_effect_cache(l);
}

// The fields that move from an old layer record to the one made in its place.
void copy_appearance(Layer* to, const Layer* from) {
    to->hidden = from->hidden;
    to->transparency = from->transparency;
    to->globaltransparency = from->globaltransparency;
    to->shadow = from->shadow;
    to->shadowcolor = from->shadowcolor;
    to->shadowpen = from->shadowpen;
    to->shadowsize = from->shadowsize;
    to->shadowdir = from->shadowdir;
    to->shadowradius = from->shadowradius;
    to->shadowsigma = from->shadowsigma;
    to->border = from->border;
    to->bordercolor = from->bordercolor;
    to->bordersize = from->bordersize;
    to->borderpen = from->borderpen;
    to->palettemode = from->palettemode;
    to->dithermode = from->dithermode;
    to->drawpen = from->drawpen;
    to->has_geometric_filter = from->has_geometric_filter;
    std::memcpy(to->filters, from->filters, sizeof to->filters);
    std::memcpy(to->group, from->group, sizeof to->group);
}

// A text or shape layer whose colour image holds one colour wherever its mask or
// coverage plane shows it (a plain text or a plainly filled shape; not a gradient, a
// texture or a text with colour codes): a new colour can fill the image in place.
bool drawn_in_one_colour(const Layer* l) {
    const LayerFrameState* base = l->base_state;
    const bool described = l->type == OBJTYPE_TEXTOUT || l->type == OBJTYPE_PRINT || is_shape_type(l->type) ||
                           l->type == LAYER_LINE;
    if (!described || !base->base_image || base->base_palimage || (!base->base_alpha && !base->base_mask))
        return false;
    const int32_t w = base->base_image->width, h = base->base_image->height;
    uint32_t* pixels = bitmap_read_argb_masked(base->base_image, base->base_mask, base->base_alpha, w, h);
    if (!pixels) return false;
    bool one = true, seen = false;
    uint32_t first = 0;
    for (int64_t i = 0, n = int64_t(w) * h; one && i < n; ++i) {
        if (!(pixels[i] >> 24)) continue;
        const uint32_t c = pixels[i] & 0xFFFFFF;
        if (!seen) first = c, seen = true;
        else one = c == first;
    }
    sys_free(pixels);
    return one && seen;
}

// Fills the colour images of the layer's states with the colour.
void fill_colour_images(Layer* l, uint32_t color) {
    LayerFrameState* states[3] = {};
    int n = 0;
    layer_distinct_states(l, states, &n);
    for (int i = 0; i < n; ++i)
        for (Bitmap* image : {states[i]->base_image, states[i]->xf_image})
            if (image) bitmap_fill_rect(image, 0, 0, image->width, image->height, color);
}

// What a re-creation needs: the source and its part, kept from the layer where the
// request does not name them.
struct Recreate {
    int32_t type;
    ObjectId id;
    int32_t part_x, part_y, width, height;
    int32_t frame;  // ANIM: from 0
};

// The kinds a layer is made anew as from a source object: pictures, anims, text objects.
bool is_object_type(int32_t type) {
    return layer_style_is_image_type(type) || type == OBJTYPE_ANIM || type == OBJTYPE_TEXTOBJECT;
}

// The frame an ANIM layer made anew shows: a new anim starts at its first frame, the
// layer's own anim stays at the current one; "frame" selects among the anim's frames.
int recreate_anim_frame(const Layer* l, const ObjectId& id, const LayerStyleSpec& s, int32_t* frame) {
    *frame = 0;
    if (!g_anim_layer_hooks.info) return ERR_BADLAYERTYPE;
    AnimLayerInfo info;
    if (int e = g_anim_layer_hooks.info(id, &info)) return e;
    const int32_t current = l->type == OBJTYPE_ANIM && !s.id_given ? l->base_state->tail.anim.frame : 0;
    *frame = std::clamp(current, 0, std::max(0, info.frames - 1));
    return s.frame_given ? layer_frame_select(info.frames, *frame, s.frame, frame) : 0;
}

int recreate_plan(VMState* vm, const Layer* l, const LayerStyleSpec& s, Recreate* r) {
    const LayerFrameState* base = l->base_state;
    r->type = s.type_given ? s.type : l->type;
    if (s.part_given && r->type == OBJTYPE_BRUSH) r->type = OBJTYPE_BRUSHPART;
    if (!is_object_type(r->type) || !base) return ERR_BADLAYERTYPE;
    // A layer of another kind made a picture, anim or text object takes only its place.
    const bool other_kind = r->type != l->type && !(layer_style_is_image_type(r->type) &&
                                                    layer_style_is_image_type(l->type));
    if (s.type_given && s.type != l->type && !s.id_given) return ERR_MISSINGPARAMTR;
    r->id = s.id_given ? s.id : l->id;
    r->frame = 0;
    if (r->type == OBJTYPE_ANIM) return recreate_anim_frame(l, r->id, s, &r->frame);
    if (r->type == OBJTYPE_TEXTOBJECT) return 0;
    r->part_x = s.part_given ? s.part_x : other_kind ? 0 : base->tail.image.part_x;
    r->part_y = s.part_given ? s.part_y : other_kind ? 0 : base->tail.image.part_y;
    r->width = s.part_given ? s.part_width : other_kind ? 0 : base->req_width;
    r->height = s.part_given ? s.part_height : other_kind ? 0 : base->req_height;
    if (r->type == OBJTYPE_BGPICPART) {
        BGPic* picture = nullptr;
        if (int e = bgpic_find(vm, r->id, 0, &picture)) return e;
        // Without a part the whole picture.
        if (other_kind && !s.part_given) r->width = picture->current_width, r->height = picture->current_height;
        return r->width > 0 && r->height > 0 ? 0 : ERR_BADDIMENSIONS;
    }
    Brush* b = nullptr;
    if (int e = find_brush(vm, r->id, &b, FINDBRUSH_PENDING)) return e;
    if (r->type == OBJTYPE_BRUSH || (other_kind && !s.part_given)) {
        r->part_x = r->part_y = 0;
        r->width = b->width;
        r->height = b->height;
    } else if (r->width <= 0 || r->height <= 0 || r->part_x < 0 || r->part_y < 0 || r->part_x + r->width > b->width ||
               r->part_y + r->height > b->height) {
        return ERR_BADDIMENSIONS;
    }
    return 0;
}

// Makes the layer anew in its place with make(position), which puts the new record at
// the layer's list position; its name (whole), group and appearance move over, and both
// areas are queued. 0 or an error (make's leaves the old layer as it was). The old record
// is freed as a removed layer is: a VIDEO layer made another kind stops its video, which
// forgets the layer and drops the frames it posted for it (layer_video_release).
template <typename Make>
int remake_in_place(Layer* l, RectList* list, Layer** out, Make make) {
    BGPic* p = g_current_bgpic;
    Layer* prev = l->prev;
    const std::string name = l->name ? l->name : "";
    Layer keep = *l;  // the fields to copy over; its pointers are not used
    layer_queue_refresh(list, l, l->displayed_state);
    if (int e = make(layer_index_of(p, l))) return e;
    Layer* n = prev ? prev->next : p->layers.first;
    if (!n || n == l) return ERR_BADLAYERTYPE;  // nothing was made in its place
    copy_appearance(n, &keep);
    if (!name.empty() && layer_set_name(n, name.c_str())) return ERR_MEM;
    layer_queue_refresh(list, n, n->displayed_state);
    if (out) *out = n;
    return 0;
}

// Makes the layer anew from its source object: a picture through the layer maker, an
// anim or a text object as its display command shows it.
int recreate(VMState* vm, Layer* l, const Recreate& r, const TransformSpec& t, int32_t x, int32_t y, RectList* list,
             Layer** out) {
    return remake_in_place(l, list, out, [&](int32_t position) {
        if (r.type == OBJTYPE_ANIM || r.type == OBJTYPE_TEXTOBJECT) {
            TransformSpec transform = t;
            DrawAttrs attrs{};
            draw_attrs_copy_default(&attrs);
            attrs.hidden = l->hidden;
            ObjectDisplayRequest request;
            request.type = r.type;
            request.id = r.id;
            request.frame = r.frame;
            request.x = x;
            request.y = y;
            request.transform = &transform;
            request.attrs = &attrs;
            request.insert_position = position;
            request.flags = OBJDISP_REPLACE;
            return object_display(vm, &request);
        }
        LayerObjectArgs a{};
        a.type = r.type;
        a.id = r.id;
        a.part_x = r.part_x;
        a.part_y = r.part_y;
        a.x = x;
        a.y = y;
        a.width = r.width;
        a.height = r.height;
        a.transform = &t;
        a.insert_position = position;
        a.flags = LAYERADD_REPLACE | LAYERADD_KEEP_FILTERS | LAYERADD_SCALED | LAYERADD_NO_REDRAW |
                  (l->hidden ? uint32_t(LAYERADD_HIDDEN) : 0u);
        return layer_object_create(vm, a);
    });
}

// A new value of a coordinate: kept, moved within the relative band, or absolute.
int32_t resolve_coord(int32_t old, int given, int32_t value, int translate_given, int32_t translate) {
    if (translate_given) return layer_coord_clamp(int64_t{old} + translate);
    if (!given || value == LAYER_KEEP) return old;
    if (layer_coord_relative(value)) return layer_coord_clamp(int64_t{old} + value - LAYER_KEEP);
    return layer_coord_clamp(value);
}

// The frame change goes through the anim layer code, which also loads the new frame's
// images; the caller refreshes the layer once with the style's other changes.
int style_frame(VMState* vm, Layer* l, const LayerStyleSpec& s, int* changed) {
    *changed = 0;
    if (!s.frame_given) return 0;
    if (l->type != OBJTYPE_ANIM || !l->base_state) return 0;
    const int32_t before = l->base_state->tail.anim.frame;
    if (int e = anim_layer_set_frame(vm, l, LAYER_KEEP, LAYER_KEEP, s.frame, 1, nullptr)) return e;
    if (l->base_state->tail.anim.frame == before) return 0;
    layer_free_caches(l, LAYER_CACHE_SHADOW | LAYER_CACHE_BORDER | LAYER_CACHE_FILTERED);
    *changed = 1;
    return 0;
}

// "clipregion": the base state takes the region (its own copy of a masked one) or loses
// its region; the other states lose theirs, the re-render makes them anew.
int style_clip(Layer* l, const LayerStyleSpec& s, RectList* list, bool* changed) {
    *changed = false;
    LayerFrameState* base = l->base_state;
    if (!s.clip_given || !base || base->clip == s.clip) return 0;
    ClipRegion* clip = nullptr;
    if (s.clip) {
        clip = s.clip->mask ? clip_region_copy(s.clip) : s.clip;
        if (!clip) return ERR_MEM;
    }
    layer_queue_refresh(list, l, l->displayed_state);
    for (LayerFrameState* st : {l->transformed_state, l->displayed_state})
        if (st && st != base) frame_state_free_clip(st);
    frame_state_free_clip(base);
    base->clip = clip;
    *changed = true;
    return 0;
}

// Draws a text or shape layer again from its new description in its place, as the kind
// the description was read for; the old layer's transform applies to the new images.
int redraw_from_description(VMState* vm, Layer* l, const LayerStyleSpec& s, const TransformSpec& t, int32_t x,
                            int32_t y, RectList* list, Layer** out) {
    const int32_t type = s.redraw_type ? s.redraw_type : l->type;
    auto* draw = layer_style_is_text_type(type) ? g_layer_redraw_hooks.text_draw : g_layer_redraw_hooks.shape_draw;
    if (!draw || !l->base_state) return ERR_BADLAYERTYPE;
    Layer* n = nullptr;
    if (int e = remake_in_place(l, list, &n, [&](int32_t position) {
            DrawAttrs attrs{};
            draw_attrs_copy_default(&attrs);
            attrs.insertpos = position;
            attrs.replace = 1;
            attrs.hidden = l->hidden;
            return draw(vm, type, s.redraw.data, s.redraw.size, x, y, &t, &attrs);
        }))
        return e;
    if (out) *out = n;
    const Matrix2x2& m = t.matrix;
    if (m.sx == 1 && m.rx == 0 && m.ry == 0 && m.sy == 1 && n->transform.smoothscale == t.smoothscale) return 0;
    // Drawn untransformed: the layer's transform applies to the new images.
    layer_queue_refresh(list, n, n->displayed_state);
    n->transform = t;
    n->anchorx = t.anchorx;
    n->anchory = t.anchory;
    if (int e = layer_rerender(vm, n)) return e;
    layer_queue_refresh(list, n, n->displayed_state);
    return 0;
}

bool wants_recreate(const Layer* l, const LayerStyleSpec& s) {
    return s.type_given || s.id_given || (s.part_given && layer_style_is_image_type(l->type));
}

}  // namespace

LayerRedrawHooks g_layer_redraw_hooks;

LayerDescBuffer& LayerDescBuffer::operator=(LayerDescBuffer&& other) noexcept {
    if (this != &other) {
        sys_free(data);
        data = other.data;
        size = other.size;
        other.data = nullptr;
        other.size = 0;
    }
    return *this;
}

LayerDescBuffer::~LayerDescBuffer() { sys_free(data); }

int layer_style_is_text_type(int32_t type) { return type == OBJTYPE_TEXTOUT || type == OBJTYPE_PRINT; }

int layer_can_recolor(const Layer* l) {
    const LayerFrameState* base = l->base_state;
    if (!base) return 0;
    if (layer_is_single_color(l, 0) && (base->base_palimage || (base->base_alpha && !base->base_image))) return 1;
    return drawn_in_one_colour(l) ? 1 : 0;
}

namespace {

// The colour fields a redraw and GetLayerStyle take as the colour of a layer whose
// colour was changed in place.
void layer_style_set_tail_colour(int32_t type, LayerFrameState* s, uint32_t color) {
    if (type == OBJTYPE_TEXTOUT || type == OBJTYPE_PRINT) {
        s->tail.text.recoloured = 1;
        s->tail.text.colour = color;
    } else if (type == OBJTYPE_VECTORPATH) {
        s->tail.path.color = color;
    } else if (is_shape_type(type) || type == LAYER_LINE) {
        s->tail.shape.color = color;
    }
}

}  // namespace

void layer_set_draw_color(Layer* l, uint32_t color) {
    if (color > 0xFFFFFF) l->transparency = static_cast<int32_t>(color >> 24);
    color &= 0xFFFFFF;
    if (drawn_in_one_colour(l)) {
        fill_colour_images(l, color);
        l->recoloured = 1;
        LayerFrameState* states[3] = {};
        int n = 0;
        layer_distinct_states(l, states, &n);
        for (int i = 0; i < n; ++i) layer_style_set_tail_colour(l->type, states[i], color);
        layer_free_caches(l, LAYER_CACHE_SHADOW | LAYER_CACHE_BORDER | LAYER_CACHE_FILTERED);
        return;
    }
    // A coverage plane is filled with the colour the layer's transparent pen field holds.
    const LayerFrameState* base = l->base_state;
    if (base && base->base_alpha && !base->base_image && !base->base_palimage)
        l->transparentpen = static_cast<int32_t>(color);
    LayerFrameState* states[3] = {};
    int n = 0;
    layer_distinct_states(l, states, &n);
    for (int i = 0; i < n; ++i) {
        LayerFrameState* s = states[i];
        for (uint32_t* palette : {s->base_palette, s->xf_palette})
            if (palette) palette[1] = (palette[1] & 0xFF000000u) | color;
        layer_style_set_tail_colour(l->type, s, color);
    }
    // What was made from the old colour goes.
    layer_free_caches(l, LAYER_CACHE_SHADOW | LAYER_CACHE_BORDER | LAYER_CACHE_FILTERED);
}

int layer_style_is_image_type(int32_t type) {
    return type == OBJTYPE_BRUSH || type == OBJTYPE_BRUSHPART || type == OBJTYPE_BGPICPART;
}

int layer_frame_select(int32_t count, int32_t current, int32_t request, int32_t* out) {
    if (count <= 0) return ERR_ANIMFRAME;
    if (request == 0) *out = current + 1 >= count ? 0 : current + 1;
    else if (request == -1) *out = count - 1;
    else if (request >= 1 && request <= count) *out = request - 1;
    else return ERR_ANIMFRAME;
    return 0;
}

void layer_style_spec_init(LayerStyleSpec* s, const Layer* l) {
    std::memcpy(s->filters, l->filters, sizeof s->filters);
    s->shadow = ShadowBlock{l->shadow, l->shadowcolor, l->shadowpen, l->shadowsize, l->shadowdir, l->shadowradius,
                            l->shadowsigma};
    s->border = BorderBlock{l->border, l->bordercolor, l->bordersize, l->borderpen};
}

int layer_style_apply(VMState* vm, Layer* l, const LayerStyleSpec& s, RectList* list, Layer** out) {
    if (out) *out = l;
    const bool redraw = s.redraw.data != nullptr;
    if (s.redraw_key_given && !redraw) return ERR_BADLAYERTYPE;
    const bool recolor = s.color_given && !s.type_given && !redraw;
    if (recolor && !layer_can_recolor(l)) return ERR_BADLAYERTYPE;
    if (s.type_given && s.type != l->type && (s.type == OBJTYPE_VIDEO || s.type == LAYER_MERGED))
        return ERR_WRONGUSAGE;
    TransformSpec t = l->transform;
    int xf_changed = 0;
    if (int e = style_transform(l, s, &t, &xf_changed)) return e;
    if (s.smooth_given) t.smoothscale = s.smooth;
    if (l->type == LAYER_MERGED && xf_changed) return ERR_MERGEDLAYER;
    // Written so that NaN fails too.
    if ((s.anchorx_given && !(s.anchorx >= 0 && s.anchorx <= 1)) ||
        (s.anchory_given && !(s.anchory >= 0 && s.anchory <= 1)))
        return ERR_WRONGUSAGE;
    Appearance a{};
    if (int e = style_appearance(l, s, &a)) return e;
    if (int e = style_palette_check(vm, l, s)) return e;
    Recreate r{};
    const bool rebuild = wants_recreate(l, s);
    if (rebuild) {
        if (l->type == LAYER_MERGED) return ERR_MERGEDLAYER;
        if (int e = recreate_plan(vm, l, s, &r)) return e;
    }
    // A layer made anew from an anim takes the frame of the new anim.
    if (s.frame_given && l->type == OBJTYPE_ANIM && l->base_state && !rebuild) {
        int32_t f = 0;
        const FrameTailAnim& anim = l->base_state->tail.anim;
        if (int e = layer_frame_select(anim.frame_count, anim.frame, s.frame, &f)) return e;
    }

    // Everything was checked: from here on the layer changes.
    LayerFrameState* base = l->base_state;
    bool in_place = false;
    if (s.z_given && layer_set_list_position(l, s.z)) in_place = true;
    if (s.nocliptransform_given && l->nocliptransform != (s.nocliptransform ? 1 : 0)) {
        l->nocliptransform = s.nocliptransform ? 1 : 0;
        in_place = true;
    }
    bool clip_changed = false;
    if (int e = style_clip(l, s, list, &clip_changed)) return e;
    if (clip_changed) in_place = true;
    if (recolor) {
        layer_queue_refresh(list, l, l->displayed_state);
        layer_set_draw_color(l, s.color);
        if (s.color > 0xFFFFFF && !s.transparency_given) a.transparency = l->transparency;
        in_place = true;
    }
    // A text drawn again in a colour with a transparency byte takes it as the layer's.
    if (redraw && layer_style_is_text_type(s.redraw_type ? s.redraw_type : l->type) && s.color_given &&
        s.color > 0xFFFFFF && !s.transparency_given)
        a.transparency = static_cast<int32_t>(s.color >> 24);
    const bool filters_changed = std::memcmp(a.filters, l->filters, sizeof a.filters) != 0;
    const bool shadow_changed = !is_shadow_equal(l, a.shadow);
    const bool border_changed = !is_border_equal(l, a.border);
    if (filters_changed || shadow_changed || border_changed || a.hidden != l->hidden ||
        a.transparency != l->transparency || a.palettemode != l->palettemode || a.drawpen != l->drawpen ||
        a.dithermode != l->dithermode)
        in_place = true;
    if (in_place) layer_queue_refresh(list, l, l->displayed_state);
    if (filters_changed) layer_free_effect_cache(l);
    if (filters_changed || shadow_changed || border_changed) {
        layer_free_shadow_cache(l);
        layer_free_border_cache(l);
    }
    if (a.drawpen != l->drawpen) layer_swap_pens(l, l->drawpen, a.drawpen);
    store_appearance(l, a);
    if (s.anchorx_given && !s.ignoreanchor) l->anchorx = t.anchorx = s.anchorx;
    if (s.anchory_given && !s.ignoreanchor) l->anchory = t.anchory = s.anchory;
    const bool anchor_changed = (s.anchorx_given || s.anchory_given) && !s.ignoreanchor;

    if (l->type == LAYER_MERGED && s.refresh) {
        if (int e = layers_merge_refresh(vm, l, list)) return e;
        in_place = true;
    }
    int frame_changed = 0;
    if (!rebuild)
        if (int e = style_frame(vm, l, s, &frame_changed)) return e;
    if (frame_changed) in_place = true;

    if (!base) return 0;
    // "x" and "y" name a line's reference position (its end points' corner), which lies
    // that far inside its image.
    const bool line = l->type == LAYER_LINE && base->tail.shape.described;
    const int32_t ref_dx = line ? base->tail.shape.image_dx : 0, ref_dy = line ? base->tail.shape.image_dy : 0;
    const int32_t new_x =
        resolve_coord(base->req_x - ref_dx, s.x_given, s.x, s.translatex_given, s.translatex) + ref_dx;
    const int32_t new_y =
        resolve_coord(base->req_y - ref_dy, s.y_given, s.y, s.translatey_given, s.translatey) + ref_dy;
    if (rebuild) return recreate(vm, l, r, t, new_x, new_y, list, out);
    if (redraw) return redraw_from_description(vm, l, s, t, new_x, new_y, list, out);

    const bool moved = new_x != base->req_x || new_y != base->req_y;
    // A new region of a transformed or display-scaled layer is transformed with it.
    const bool reclip = clip_changed && (l->transformed_state != base || l->displayed_state != base);
    if (!xf_changed && !moved && !anchor_changed && !reclip) {
        l->transform.smoothscale = t.smoothscale;
        if (in_place) layer_queue_refresh(list, l, l->displayed_state);
        return 0;
    }
    layer_queue_refresh(list, l, l->displayed_state);
    const TransformSpec before = l->transform;
    l->transform = t;
    layer_move(vm, l, nullptr, new_x, new_y, LAYERMOVE_POSITIONS_ONLY, nullptr);
    if (xf_changed || anchor_changed || reclip) {
        // A transform whose picture cannot be made (too large to allocate) leaves the
        // layer as it was, so that the next request starts from a picture that exists.
        if (int e = layer_rerender(vm, l)) {
            if (xf_changed) {
                l->transform = before;
                layer_rerender(vm, l);
            }
            return e;
        }
    }
    layer_queue_refresh(list, l, l->displayed_state);
    return 0;
}
