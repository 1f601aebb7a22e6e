// Adding, inserting, updating and removing layers.
#include "display/layer_ops.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/error_codes.h"
#include "core/memory.h"
#include "pictures/bgpic.h"
#include "pictures/brush.h"
#include "display/async_draw.h"
#include "display/clip_region.h"
#include "display/dirty_rects.h"
#include "display/display.h"
#include "screen/display_blit.h"
#include "display/layer_compose.h"
#include "display/draw_options.h"
#include "display/layer.h"
#include "display/layer_anim.h"
#include "display/layer_lookup.h"
#include "display/layer_media.h"
#include "display/object_display.h"
#include "graphics/bitmap.h"
#include "graphics/bitmap_prims.h"
#include "graphics/blit_core.h"
#include "graphics/coords.h"
#include "display/layer_render.h"
#include "runtime/object_types.h"

namespace {

constexpr int ERR_MERGEDCOPY = 1673;    // "This functionality isn't supported for merged layers!"
constexpr int ERR_MERGEDMEMBER = 1674;  // "Cannot remove layer that is part of a merged layer!"

// The comparison is exact, so a scale of 1.001 already counts as a transform and sends layer_add
// through layer_rerender.
bool is_identity(const Matrix2x2& m) { return m.sx == 1 && m.rx == 0 && m.ry == 0 && m.sy == 1; }

// The palette is a plain sys_alloc array, not a Bitmap, so it goes back through sys_free.
void free_images(Bitmap* image, Bitmap* mask, Bitmap* alpha, Bitmap* palette_image, uint32_t* palette) {
    bitmap_free(image);
    bitmap_free(mask);
    bitmap_free(alpha);
    bitmap_free(palette_image);
    sys_free(palette);
}

// Shadow and border come as blocks but lie flat in the layer. layer_add calls this with the
// caller's attributes or, without them, with the defaults.
void copy_shadow_border(Layer* l, const ShadowBlock& s, const BorderBlock& b) {
    l->shadow = s.on;
    l->shadowcolor = s.color;
    l->shadowpen = s.pen;
    l->shadowsize = s.size;
    l->shadowdir = s.direction;
    l->shadowradius = s.radius;
    l->shadowsigma = s.sigma;
    l->border = b.on;
    l->bordercolor = b.color;
    l->bordersize = b.size;
    l->borderpen = b.pen;
}

// Purges what waited for the removed layer's kind of object.
uint32_t purge_flags_of(int32_t type) {
    // The bits are the ones free_pending_objects tests, so a change here must be made there too.
    // Callers work the value out before they free the layer, because the type is read from it. A
    // type with no bit gives 0, which still purges the clip regions.
    switch (type) {
    case OBJTYPE_BRUSH:
    case OBJTYPE_BRUSHPART: return 0x01;
    case OBJTYPE_ANIM: return 0x02;
    case OBJTYPE_TEXTOBJECT: return 0x04;
    case OBJTYPE_BGPICPART: return 0x08;
    case OBJTYPE_VIDEO: return 0x10;
    default: return 0;
    }
}

// Unlinks (when linked) and frees a layer whose creation failed.
void discard(BGPic* p, Layer* l, bool linked) {
    // linked must tell the truth: layer_add passes false until layer_link_after has run and true
    // from then on. Otherwise the picture's list would keep a pointer to freed memory, or a layer
    // outside the list would be unlinked.
    if (linked) layer_unlink(p, l);
    layer_free_states(l);
    sys_free(l->name);
    sys_free(l);
}

}  // namespace

// Builds a layer around state, links it into the current picture and, when asked, lets it take
// over from the layer at its position. State, images and palette belong to this call from the
// start, also when it fails, so a caller that gets an error must not free them.
int layer_add(VMState* vm, int32_t type, const ObjectId* id, int32_t x, int32_t y, int32_t width, int32_t height,
              const TransformSpec* transform, const DrawAttrs* attrs, Bitmap* image, Bitmap* mask, Bitmap* alpha,
              Bitmap* palette_image, uint32_t* palette, LayerFrameState* state, int32_t insert_pos, uint32_t flags,
              int32_t depth, int32_t transparent_pen, Layer** out) {
    if (out) *out = nullptr;
    BGPic* p = g_current_bgpic;
    // A null l stands for three cases: no picture, which gives ERR_NOLAYERS, and no state or a
    // failed allocation, which both give ERR_MEM.
    auto* l = p && state ? static_cast<Layer*>(sys_alloc(sizeof(Layer), 1)) : nullptr;
    if (!l) {
        // The images are not attached to the state yet, so they have to be freed separately on
        // this path.
        if (state) frame_state_free(type, state);
        free_images(image, mask, alpha, palette_image, palette);
        return p ? ERR_MEM : ERR_NOLAYERS;
    }
    layer_init_defaults(l);
    l->depth = depth;
    l->transparentpen = transparent_pen;
    state->base_image = image;
    state->base_mask = mask;
    state->base_alpha = alpha;
    state->base_palimage = palette_image;
    state->base_palette = palette;
    // However far it was asked to stand, a layer keeps within the layer range.
    x = layer_coord_clamp(x);
    y = layer_coord_clamp(y);
    // The caller filled in the requested position before the call, so it needs its own clamp:
    // 20000000 becomes 16777216. It must come before box_x and box_y are copied from it below.
    state->req_x = layer_coord_clamp(state->req_x);
    state->req_y = layer_coord_clamp(state->req_y);
    state->x = x;
    state->y = y;
    state->width = width;
    state->height = height;
    state->box_x = state->req_x;
    state->box_y = state->req_y;
    l->type = type;
    // All three roles start out as the same object, so what is written through state further down
    // shows in each of them.
    l->base_state = l->transformed_state = l->displayed_state = state;
    // A layer drawn again from its description takes the place of the one it replaces.
    if (attrs && attrs->replace && attrs->insertpos > 0 && attrs->insertpos <= count_layers(p))
        flags |= LAYERADD_REPLACE | LAYERADD_NO_REDRAW;
    // A replacing layer skips this, because it takes over the clip of the old layer's base state
    // further down.
    if (!(flags & LAYERADD_REPLACE) && p->clip_region) {
        // The picture's active region: shared while it has no mask, else the state's own copy.
        ClipRegion* r = p->clip_region;
        const bool masked = r->mask != nullptr;
        state->clip = masked ? clip_region_copy(r) : r;
        if (masked && !state->clip) {
            discard(p, l, false);
            return ERR_MEM;
        }
    }

    // Counted before the new layer is linked, so count + 1 is the place just above the present
    // top.
    const int32_t count = count_layers(p);
    if (attrs) {
        l->transparency = attrs->transparency;
        l->globaltransparency = attrs->globaltransparency;
        copy_shadow_border(l, attrs->shadow, attrs->border);
        std::memcpy(l->filters, attrs->filters, sizeof(l->filters));
        // This flag is derived from the filter array and has to be worked out again whenever the
        // array is written. A disabled geometric filter does not set it.
        l->has_geometric_filter = 0;
        for (int i = 0; i < FILTER_COUNT; ++i) {
            if (!l->filters[i].enabled) continue;
            if (filter_is_geometric(i)) l->has_geometric_filter = 1;
        }
        if (attrs->hidden) flags |= LAYERADD_HIDDEN;
        int e = 0;
        if (attrs->name[0]) e = layer_set_name(l, attrs->name);
        if (!e && attrs->group[0]) {
            e = layer_group_name_check(attrs->group);
            if (!e) std::snprintf(l->group, sizeof(l->group), "%s", attrs->group);
        }
        if (e) {
            discard(p, l, false);
            return e;
        }
        // A positive insertpos in the attributes overrides the parameter. With three layers, 9 is
        // cut to 4; in an empty picture the number stays, and the linking below finds no neighbour
        // and appends.
        if (attrs->insertpos > 0) insert_pos = count && attrs->insertpos > count + 1 ? count + 1 : attrs->insertpos;
    } else {
        // Only shadow and border are taken from the default attributes here; transparency and
        // filters stay as layer_init_defaults left them.
        DrawAttrs d{};
        draw_attrs_copy_default(&d);
        copy_shadow_border(l, d.shadow, d.border);
    }

    Display* disp = display_current();
    l->hidden = (flags & LAYERADD_HIDDEN) ? 1 : 0;
    // Set for a visible layer added to the display's own picture while a picture is selected as
    // output. layer_update requests no refresh as long as it is set.
    l->pending_reveal = !l->hidden && disp && disp->output.kind == OUTPUT_BGPIC && p == disp->picture;
    l->palettemode = g_blit_settings.palette_mode;
    // Pen mode needs a palette in the picture; without one the layer falls back to remapping.
    if (l->palettemode == PALETTEMODE_PEN && !p->palette) l->palettemode = PALETTEMODE_REMAP;
    l->drawpen = g_blit_settings.draw_pen;
    l->dithermode = layer_global_dither_mode();

    if (transform) {
        l->transform = *transform;
        l->anchorx = transform->anchorx;
        l->anchory = transform->anchory;
    } else {
        transform_copy_default(&l->transform);
        l->anchorx = l->anchory = 0;
    }
    layer_apply_anchor(l, state, x, y);
    if (id) l->id = l->created_id = *id;

    // Link: -1 top, 1 bottom, n before the layer now at n (past the end: top).
    const bool replace = (flags & LAYERADD_REPLACE) && insert_pos != -1;
    bool redraw_needed = false;
    Layer* below = nullptr;
    bool append = true;
    if (insert_pos == 1) {
        append = false;
    } else if (insert_pos > 1) {
        below = get_layer_by_index(p, insert_pos - 1);
        // A neighbour without a successor is the top layer, so this is an append as well. With
        // three layers, position 4 finds the third and appends, while position 3 finds the second
        // and inserts.
        append = !below || !below->next;
    }
    if (append) {
        layer_link_after(p, l, p->layers.last);
    } else {
        layer_link_after(p, l, below);
        // A layer put beneath others can't simply be drawn over them; its area has to be composed
        // again.
        redraw_needed = !replace;
    }

    Layer* old = replace ? l->next : nullptr;
    if (old) {
        // The filters first: a failure there leaves the old layer as it was.
        if (flags & LAYERADD_KEEP_FILTERS) {
            std::memcpy(l->filters, old->filters, sizeof(l->filters));
            l->has_geometric_filter = old->has_geometric_filter;
            if (int e = layer_render_if_filtered(vm, l, state, 0)) {
                discard(p, l, true);
                return e;
            }
        }
        // Merged layers keep a null-terminated array of member pointers. Each pointer to the old
        // layer is turned to the new one, since the old one is freed below.
        for (Layer* m = p->layers.first; m; m = m->next) {
            if (m->type != LAYER_MERGED || !m->base_state) continue;
            for (Layer** member = m->base_state->tail.merged.members; *member; ++member)
                if (*member == old) *member = l;
        }
        if (old->base_state) {
            state->clip = old->base_state->clip;  // moves to the new layer
            old->base_state->clip = nullptr;
        }
        l->nocliptransform = old->nocliptransform;
        l->button = old->button;
        l->user_data = old->user_data;
        // The new layer now owns these two, so they are cleared before free_layer_data runs on the
        // old one.
        old->button = nullptr;
        old->user_data = nullptr;
        l->palettemode = old->palettemode;
        l->dithermode = old->dithermode;
        l->drawpen = old->drawpen;
        flags |= LAYERADD_REPLACING;
        // What draws on the old layer follows the new one (just before it).
        gfx_async_notify(ADMSG_LAYER_REPLACED, old);
        layer_unlink(p, old);
        // The order matters: read the type, free the layer, then purge, so that objects kept only
        // for this layer are no longer in use when the purge looks at them.
        const uint32_t purge = purge_flags_of(old->type);
        free_layer_data(vm, old);
        sys_free(old);
        free_pending_objects(vm, purge);
    }
    if (!is_identity(l->transform.matrix) || layer_display_scaled(disp)) {
        // The layer shows its transformed image, or is drawn at the display's scale (and
        // nothing drew it directly).
        if (int e = layer_rerender(vm, l)) {
            discard(p, l, true);
            return e;
        }
        // LAYERADD_REPLACING comes from the replacement above or from layer_insert, which does its
        // own redraw at the end.
        if (!(flags & LAYERADD_REPLACING)) redraw_needed = true;
    }

    // A plain, untransformed layer appended on top passes without a redraw. Effects, transparency,
    // shadow and border need the composed picture beneath them.
    if (redraw_needed || layer_effects_any(l->filters) || l->transparency || l->shadow || l->border) {
        if (!(flags & (LAYERADD_REPLACE | LAYERADD_NO_REDRAW)) && !l->hidden) layer_redraw_after_change(vm, l, 0);
    }
    if (out) *out = l;
    return 0;
}

// Wraps an object's images in a new frame state and hands everything to layer_add. The bitmaps are
// taken over even on failure, but the palette is copied, so the caller keeps its own 256 entries.
int layer_object_create(VMState* vm, const LayerObjectArgs& a) {
    LayerFrameState* s = layer_new_frame_state(a.type, nullptr, 1, 0);
    uint32_t* palette = nullptr;
    if (s && a.palette) {
        palette = static_cast<uint32_t*>(sys_alloc(256 * sizeof(uint32_t), 0));
        if (palette) std::memcpy(palette, a.palette, 256 * sizeof(uint32_t));
    }
    // The second test tells a failed palette copy from a call that gave no palette.
    if (!s || (a.palette && !palette)) {
        if (s) frame_state_free(a.type, s);
        free_images(a.bitmap, a.mask, a.alpha, a.palette_image, palette);
        return ERR_MEM;
    }
    s->req_x = a.x;
    s->req_y = a.y;
    s->req_width = a.width;
    s->req_height = a.height;
    s->tail.image.part_x = a.part_x;
    s->tail.image.part_y = a.part_y;
    // The video player hands in where the new VIDEO layer goes, to post its frames there.
    Layer** out = a.type == OBJTYPE_VIDEO ? static_cast<Layer**>(a.extra) : nullptr;
    return layer_add(vm, a.type, &a.id, a.x, a.y, a.width, a.height, a.transform, a.attrs, a.bitmap, a.mask, a.alpha,
                     a.palette_image, palette, s, a.insert_position, a.flags, 0, -1, out);
}

int layer_insert(VMState* vm, int32_t position, int32_t type, const ObjectId& id, int32_t x, int32_t y,
                 int no_redraw, int hidden, int hidden_given, Layer** out) {
    if (out) *out = nullptr;
    if (int e = layer_command_check(vm)) return e;
    BGPic* p = g_current_bgpic;
    if (position < 0) return ERR_INVINSERT;
    const int32_t count = count_layers(p);
    // From here on position is a real place, which the lookup at the end relies on. With three
    // layers, both 0 and 9 become 4.
    if (position == 0 || (count && position > count + 1)) position = count + 1;
    uint32_t flags = LAYERADD_SCALED | LAYERADD_REPLACING;
    if (hidden) flags |= LAYERADD_HIDDEN;
    if (no_redraw) flags |= LAYERADD_NO_REDRAW;
    switch (type) {
    case OBJTYPE_BRUSH: {
        Brush* b = nullptr;
        if (int e = find_brush(vm, id, &b, 0)) return e;
        // Special coordinates depend on the brush's size, so they are resolved here; layer_add
        // only clamps what it gets.
        x = layer_resolve_x(x, b->width, 0.0);
        y = layer_resolve_y(y, b->height, 0.0);
        LayerObjectArgs a{};
        a.type = OBJTYPE_BRUSH;
        // The brush's own identifier becomes the layer's created_id, which layer_undo_find_remove
        // and the move lists compare by number and pointer.
        a.id = b->header.id;
        a.x = x;
        a.y = y;
        a.width = b->width;
        a.height = b->height;
        a.insert_position = position;
        a.flags = flags;
        if (int e = layer_object_create(vm, a)) return e;
        break;
    }
    case OBJTYPE_LAYER: {
        // Looked up before anything is inserted, because a copy placed at or below the source
        // shifts the source's position.
        Layer* source = get_layer_by_index(p, id.number);
        if (!source) return ERR_LAYERRANGE;
        // The copy would not follow what the object does to its layer.
        if (gfx_async_is_object(source)) return ERR_WRONGUSAGE;
        if (source->type == LAYER_MERGED) return ERR_MERGEDCOPY;
        if (source->hidden && !hidden_given) flags |= LAYERADD_HIDDEN;
        LayerFrameState* s = layer_new_frame_state(OBJTYPE_BRUSH, nullptr, 1, 0);
        if (!s) return ERR_MEM;
        Layer* copy = nullptr;
        // A placeholder that layer_copy_record fills.
        if (int e = layer_add(vm, OBJTYPE_BRUSH, nullptr, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                              nullptr, nullptr, s, position, (flags & ~LAYERADD_SCALED) | LAYERADD_NO_REDRAW, 0, -1,
                              &copy))
            return e;
        layer_free_states(copy);
        if (int e = layer_copy_record(vm, source, copy)) {
            layer_unlink(p, copy);
            sys_free(copy);
            return e;
        }
        // Set after the record copy, so that the flags decide and not what was copied from the
        // source.
        copy->hidden = (flags & LAYERADD_HIDDEN) ? 1 : 0;
        if (hidden_given && hidden) copy->hidden = 1;
        break;
    }
    case OBJTYPE_ANIM:
        if (int e = anim_layer_insert(vm, id, x, y, position, flags)) return e;
        break;
    default:
        // Text objects and videos come with their libraries.
        return ERR_WRONGUSAGE;
    }
    // The new layer is found by its position, since layer_object_create hands back a pointer only
    // for videos.
    Layer* l = get_layer_by_index(p, position);
    if (!l) return ERR_LAYERRANGE;
    if (!no_redraw && !l->hidden) layer_redraw_after_change(vm, l, 0);
    if (out) *out = l;
    return 0;
}

// Changes the displayed state in place and requests one refresh that covers both the old and the
// new area.
void layer_update(VMState*, Layer* layer, const LayerRefreshRect* rect, int32_t x, int32_t y, int32_t width,
                  int32_t height, Bitmap* image, Bitmap* mask, Bitmap* alpha, Bitmap* palette_image,
                  uint32_t* palette, int32_t depth, int32_t transparent_pen, uint32_t flags) {
    LayerFrameState* s = layer->displayed_state;
    if (!s) return;
    x = layer_coord_clamp(x);
    y = layer_coord_clamp(y);
    const LayerBox old{s->x, s->y, s->width, s->height};
    layer->depth = depth;
    layer->transparentpen = transparent_pen;
    s->width = width;
    s->height = height;
    if (layer->type != LAYER_LINE) {
        // The anchor is applied to the requested size, not to the new width: with x 300, a
        // requested width of 200 and anchorx 0.5, the layer stands at 200.
        s->x = x - static_cast<int32_t>(s->req_width * layer->anchorx);
        s->y = y - static_cast<int32_t>(s->req_height * layer->anchory);
    } else if (!(flags & 0x80)) {
        s->x = x;
        s->y = y;
    }
    // The five pointers change together, including those passed as null. A mask or palette alone
    // does not trigger this, so a call without images only changes geometry and attributes.
    if (image || palette_image || alpha) {
        s->base_image = image;
        s->base_mask = mask;
        s->base_alpha = alpha;
        s->base_palimage = palette_image;
        s->base_palette = palette;
    }
    // A rect with width -1 stands for the state's own box.
    LayerBox now = rect && rect->width != -1 ? LayerBox{rect->x, rect->y, rect->width, rect->height}
                                              : LayerBox{s->x, s->y, s->width, s->height};
    // Covers both boxes, though it can be larger than their exact union. Moving from x 10, width
    // 50 to x 30, width 40 gives x 10 and width 50 + 20 = 70, where 60 would do.
    LayerBox area{std::min(old.x, now.x), std::min(old.y, now.y), std::max(old.width, now.width) + std::abs(now.x - old.x),
                  std::max(old.height, now.height) + std::abs(now.y - old.y)};
    frame_state_free_saved(s);
    if (gfx_async_is_object(layer)) gfx_async_notify(ADMSG_LAYER_REBUILT, layer);
    // The state is already updated at this point; only the refresh is left out.
    if (layer->hidden || layer->pending_reveal || (rect && rect->no_refresh)) return;
    layer_request_refresh(area.x, area.y, area.width, area.height);
}

// Frees the layer, so the caller's pointer is dead afterwards. With a list its area is only queued
// and the caller refreshes later; without one it is redrawn at once.
void layer_remove(VMState* vm, Layer* layer, int no_refresh, LayerBox* out, RectList* list, int) {
    BGPic* p = g_current_bgpic;
    if (out && layer->displayed_state) *out = layer_bounds(layer, layer->displayed_state, 0);
    if (!no_refresh && layer->displayed_state) {
        const int32_t type = layer->type;
        // Composed without the layer: its area shows what lies beneath.
        const LayerBox b = layer_bounds(layer, layer->displayed_state, 0);
        // The bounds are taken first, with the real type. The type is put back before the purge
        // flags and free_layer_data, which depend on it.
        layer->type = LAYER_NOOBJECT;
        if (list) rect_list_add(list, b.x, b.y, b.width, b.height, 1);
        else layer_redraw_after_change(vm, layer, 0);
        layer->type = type;
    }
    const uint32_t purge = purge_flags_of(layer->type);
    layer_unlink(p, layer);
    free_layer_data(vm, layer);
    sys_free(layer);
    free_pending_objects(vm, purge);
}

// Counts matches from the top down: with matching layers at positions 2, 4 and 6, level 2 removes
// the one at 4. Finding too few is no error: the result is 0 and out stays untouched, so callers
// preset the box and test its size.
int layer_undo_find_remove(VMState* vm, int32_t type, const ObjectId& id, int32_t level, int no_refresh,
                           LayerBox* out) {
    if (int e = layer_command_check(vm)) return e;
    BGPic* p = g_current_bgpic;
    if (level < 1) return 0;
    Layer* target = nullptr;
    int32_t seen = 0;
    for (Layer* l = p->layers.last; l; l = l->prev) {
        if (l->type != type || l->created_id.number != id.number || l->created_id.pointer != id.pointer) continue;
        if (++seen == level) {
            target = l;
            break;
        }
    }
    if (!target) return 0;
    if (gfx_async_is_object(target)) return ERR_REMADLAYER;
    if (layer_in_merged(p, target)) return ERR_MERGEDMEMBER;
    layer_remove(vm, target, no_refresh, out, nullptr, 1);
    return 0;
}

int layer_set_visible(VMState* vm, const LayerRef& ref, int32_t x, int32_t y, int hide) {
    if (int e = layer_command_check(vm)) return e;
    Display* d = display_current();
    BGPic* p = g_current_bgpic;
    RectList* list = nullptr;
    // The module list is emptied for this call, but the pending list is not, as it may hold areas
    // still waiting from earlier changes.
    if (d->output.kind != OUTPUT_BGPIC) {
        list = &g_layer_refresh_list;
        rect_list_clear(list);
    } else {
        list = &d->pending_rects;
    }
    int32_t cursor = 0;
    do {
        Layer* l = nullptr;
        // A reference can match several layers; cursor carries the search on and becomes -1 after
        // the last. If a later lookup fails, the areas of the layers already changed are still
        // refreshed.
        if (int e = layer_find_ref(p, ref, &l, &cursor, nullptr)) {
            if (d->output.kind != OUTPUT_BGPIC) layer_refresh_rect_list(list);
            return e;
        }
        int32_t lx = x, ly = y;
        // Relative values go to layer_move as they are: 100000 keeps the position and 100010 adds
        // 10. Others are resolved for each layer anew, because size and anchor differ between
        // layers.
        if (!hide && l->base_state) {
            if (!layer_coord_relative(lx)) lx = layer_resolve_x(lx, l->base_state->req_width, l->anchorx);
            if (!layer_coord_relative(ly)) ly = layer_resolve_y(ly, l->base_state->req_height, l->anchory);
        }
        // Written before the move, so layer_move already sees the new visibility.
        l->hidden = hide ? 1 : 0;
        layer_move(vm, l, nullptr, lx, ly, 0, list);
    } while (cursor != -1);
    if (d->output.kind != OUTPUT_BGPIC) layer_refresh_rect_list(list);
    return 0;
}

// Removes the layers of the current picture. With flatten, what they showed stays as the display's
// background; without it, a shown picture is drawn again bare, or marked whole as pending when a
// picture is selected as output.
int layers_free_all(VMState* vm, int flatten) {
    if (int e = layer_command_check(vm)) return e;
    Display* d = display_current();
    BGPic* p = g_current_bgpic;
    if (gfx_async_uses_layers_of(p)) return ERR_REMADLAYER;
    const bool shown = p == d->picture;
    if (flatten && d->output.kind == OUTPUT_BGPIC && !shown) return ERR_WRONGUSAGE;
    const int32_t w = p->current_width, h = p->current_height;
    // Composes the picture without overlays and keeps that as the display's background.
    auto compose_into_background = [&] {
        layer_compose_rect(d, p, nullptr, 0, 0, w, h, COMPOSE_NO_OVERLAYS);
        if (d->composition && d->background) bitmap_blit(d->composition, 0, 0, d->background, 0, 0, w, h);
    };
    // Must run before the layers are freed, so that they are part of the background. The same
    // lambda called after the freeing yields the picture without them.
    if (flatten && shown) compose_into_background();
    bgpic_free_layers(vm, p, 1);
    if (flatten || !shown) return 0;
    if (d->output.kind == OUTPUT_BGPIC) {
        rect_list_mark_whole(&d->pending_rects);
    } else if (d->output.kind == OUTPUT_DISPLAY) {
        compose_into_background();
        if (d->background) blit_to_display(d->background, 0, 0, d, 0, 0, w, h, nullptr, p->palette, TODISPLAY_BUFFER);
    }
    return 0;
}

// Call this after the layer is freed. The hooks are tested because their libraries may not have
// set them; clip regions are purged whatever the flags say.
void free_pending_objects(VMState* vm, uint32_t flags) {
    if (flags & 0x01) brush_free_marked(vm);
    if ((flags & 0x02) && g_anim_layer_hooks.purge) g_anim_layer_hooks.purge(vm);
    if ((flags & 0x04) && g_layer_source_hooks.text_objects_purge) g_layer_source_hooks.text_objects_purge(vm);
    if (flags & 0x08) bgpics_free_temporary(vm);
    if ((flags & 0x10) && g_layer_video_hooks.purge) g_layer_video_hooks.purge(vm);
    purge_clip_regions(vm);
}

int layer_copy(VMState* vm, const LayerCopySpec& spec) {
    if (!get_layer_by_index(g_current_bgpic, spec.source)) return ERR_LAYERRANGE;
    // A bad name is refused before anything is inserted, so no copy has to be undone for it.
    if (spec.name && spec.name[0]) {
        if (int e = layer_name_check(spec.name, nullptr)) return e;
    }
    Layer* copy = nullptr;
    const int hide = spec.hidden_given && spec.hidden;
    if (int e = layer_insert(vm, spec.position, OBJTYPE_LAYER, ObjectId{spec.source, nullptr}, 0, 0, 1, hide, hide,
                             &copy))
        return e;
    if (spec.name && spec.name[0]) {
        if (int e = layer_set_name(copy, spec.name)) {
            // The copy was inserted without a redraw, so it can go without a refresh.
            layer_remove(vm, copy, 1, nullptr, nullptr, 0);
            return e;
        }
    }
    if (!copy->hidden) layer_redraw_after_change(vm, copy, 0);
    return 0;
}
