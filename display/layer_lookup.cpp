// Layer arguments, names, positions and the layers switch of a display.
#include "display/layer_lookup.h"

#include <cstring>

#include "base/error_codes.h"
#include "core/memory.h"
#include "core/text_encoding.h"
#include "pictures/bgpic.h"
#include "display/async_draw.h"
#include "display/display.h"
#include "display/layer.h"
#include "display/layer_compose.h"
#include "display/layer_media.h"
#include "display/output_select.h"
#include "runtime/errors.h"
#include "runtime/handler_helpers.h"
#include "runtime/object_types.h"

int layer_command_check(VMState*) {
    Display* d = display_current();
    if (!d) return ERR_NOLAYERS;
    switch (d->output.kind) {
    case OUTPUT_BRUSH:
        return d->targets.selected_type == OBJTYPE_ANIM ? ERR_SELECTANIM : ERR_SELECTBRUSH;
    case OUTPUT_MASK:
        return ERR_SELECTMASK;
    case OUTPUT_ALPHA:
        return ERR_SELECTALPHACHANNEL;
    default:
        break;
    }
    return d->layers_on ? 0 : ERR_NOLAYERS;
}

int32_t number_to_layer_position(double d) {
    if (!(d == d)) return 0;
    if (d >= 2147483647.0) return INT32_MAX;
    if (d <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(d);  // the fraction is dropped
}

int layer_find_ref(BGPic* picture, const LayerRef& ref, Layer** out, int32_t* cursor, int* is_group) {
    *out = nullptr;
    if (is_group) *is_group = 0;
    if (!picture) picture = g_current_bgpic;
    if (ref.wrong_type) {
        set_error_arg_number(ref.arg);
        return ERR_STRORNUM;
    }
    int32_t position = ref.position;
    if (!ref.name) {
        *cursor = -1;
    } else {
        const char* name = ref.name;
        position = picture ? find_layer_index_by_name(picture, name) : 0;
        if (position > 0) {
            *cursor = -1;
        } else {
            // A group: the member numbered *cursor among the members, bottom first.
            int32_t count = 0;
            Layer* found = nullptr;
            for (Layer* l = picture ? picture->layers.first : nullptr; l; l = l->next) {
                if (!l->group[0] || text_casecmp(l->group, name) != 0) continue;
                if (found) {  // a further member exists above the result
                    *cursor = count;
                    if (is_group) *is_group = 1;
                    *out = found;
                    return 0;
                }
                if (count == *cursor) found = l;
                ++count;
            }
            if (!found || *cursor < 0) {
                set_error_arg_string(name);
                return ERR_FINDLAYER;
            }
            if (is_group) *is_group = count > 1;
            *cursor = -1;
            *out = found;
            return 0;
        }
    }
    Layer* l = picture ? get_layer_by_index(picture, position) : nullptr;
    if (!l) return ERR_LAYERRANGE;
    *out = l;
    return 0;
}

int layer_index_of(const BGPic* picture, const Layer* layer) {
    if (!picture) picture = g_current_bgpic;
    if (!picture) return -1;
    int n = 1;
    for (const Layer* l = picture->layers.first; l; l = l->next, ++n)
        if (l == layer) return n;
    return -1;
}

int layer_set_list_position(Layer* layer, int32_t z) {
    BGPic* p = g_current_bgpic;
    if (!p) return 0;
    const int32_t count = count_layers(p);
    const int old = layer_index_of(p, layer);
    if (old < 0) return 0;
    if (z < 0 || z > count) z = 0;
    if (z == 1) {
        if (old == 1) return 0;
        layer_unlink(p, layer);
        layer_link_after(p, layer, nullptr);
        return 1;
    }
    if (z == 0) {
        if (old == count) return 0;
        layer_unlink(p, layer);
        layer_link_after(p, layer, p->layers.last);
        return 1;
    }
    if (z == old) return 0;
    // Counted in the list as it was: a layer coming down goes before the layer now at z,
    // one going up after it, so that it ends at z either way.
    Layer* at = get_layer_by_index(p, z);
    layer_unlink(p, layer);
    layer_link_after(p, layer, old >= z ? at->prev : at);
    return 1;
}

namespace {

// 1 while an asynchronous drawing object draws on the display.
bool async_draw_active(const Display* d) { return gfx_async_uses_display(d) != 0; }

// Layers count as on while a selection has set them aside for its own drawing.
bool layers_switched_on(const Display* d) {
    return d->layers_on || (d->targets.region_saved && d->targets.saved_region.layers_on);
}

}  // namespace

int layers_enable_check(VMState*, Display* d) {
    if (!d) return ERR_NOLAYERS;
    if (layers_switched_on(d)) return 0;
    if (async_draw_active(d)) return ERR_LAYERSWITCH;
    if (d->targets.double_buffered || d->targets.suspended) return ERR_ENDDOUBLEBUFFER;
    if (d->output.kind != OUTPUT_DISPLAY) return ERR_LAYERSON;
    if (d->picture && d->picture->overlays) return ERR_NOSPRITES;
    d->layers_on = 1;
    // The composition buffer starts as the plain picture, so drawing that goes straight
    // into it meets the right background.
    if (d->picture) layer_compose_rect(d, d->picture, nullptr, 0, 0, d->picture->current_width,
                                       d->picture->current_height, COMPOSE_NO_OVERLAYS);
    return 0;
}

int layers_disable(VMState* vm) {
    Display* d = display_current();
    if (!d) return 0;
    if (async_draw_active(d)) return ERR_LAYERSWITCH;
    if (d->output.kind != OUTPUT_DISPLAY) return ERR_LAYERSON;
    if (d->layer_scale) return ERR_NODISLAYERS;
    // The videos playing in layers stop; the layers keep their last frames.
    if (BGPic* p = g_current_bgpic)
        for (Layer* l = p->layers.first; l; l = l->next) layer_video_release(vm, l);
    d->layers_on = 0;
    return 0;
}

int layer_rename(Layer* layer, const char* name) {
    // The old name goes first: it may be given again in another case, and a refused
    // name leaves the layer without one.
    sys_free(layer->name);
    layer->name = nullptr;
    if (!name || !name[0]) return 0;
    return layer_set_name(layer, name);
}

int rects_intersect_xywh(int32_t x1, int32_t y1, uint32_t w1, uint32_t h1, int32_t x2, int32_t y2, uint32_t w2,
                         uint32_t h2) {
    // A zero size still counts its first row and column.
    const int64_t ax2 = int64_t(x1) + (w1 ? int64_t(w1) - 1 : 0), ay2 = int64_t(y1) + (h1 ? int64_t(h1) - 1 : 0);
    const int64_t bx2 = int64_t(x2) + (w2 ? int64_t(w2) - 1 : 0), by2 = int64_t(y2) + (h2 ? int64_t(h2) - 1 : 0);
    return ay2 >= y2 && by2 >= y1 && ax2 >= x2 && bx2 >= x1;
}

int32_t layer_at_point(const BGPic* picture, int32_t x, int32_t y, const char** name) {
    *name = "";
    int32_t position = count_layers(picture);
    for (const Layer* l = picture->layers.last; l; l = l->prev, --position) {
        const LayerFrameState* s = l->displayed_state;
        if (!s || x < s->x || y < s->y || x > s->x + s->width - 1 || y > s->y + s->height - 1) continue;
        *name = l->name ? l->name : "";
        return position;
    }
    return 0;
}

namespace {

const char* layer_type_name(int32_t type) {
    switch (type) {
    case OBJTYPE_BRUSH: return "BRUSH";
    case OBJTYPE_ANIM: return "ANIM";
    case LAYER_NOOBJECT: return "NOOBJECT";
    case OBJTYPE_TEXTOBJECT: return "TEXTOBJECT";
    case OBJTYPE_TEXTOUT: return "TEXTOUT";
    case OBJTYPE_PRINT: return "PRINT";
    case OBJTYPE_BRUSHPART: return "BRUSHPART";
    case OBJTYPE_BGPICPART: return "BGPICPART";
    case LAYER_BOX: return "BOX";
    case LAYER_CIRCLE: return "CIRCLE";
    case LAYER_ELLIPSE: return "ELLIPSE";
    case LAYER_LINE: return "LINE";
    case LAYER_POLYGON: return "POLYGON";
    case LAYER_ARC: return "ARC";
    case OBJTYPE_VECTORPATH: return "VECTORPATH";
    case OBJTYPE_VIDEO: return "VIDEO";
    case LAYER_MERGED: return "MERGED";
    default: return "UNKNOWN";
    }
}

}  // namespace

void layers_dump(const BGPic* p, int32_t which) {
    console_printf("LAYER SYSTEM INFO - BGPIC: %d (%p)\nsizeof(gxLayer): %d\nLayers: %d\n", p->header.id.number,
                   p->header.id.pointer, static_cast<int>(sizeof(Layer)), count_layers(p));
    int position = 1;
    for (const Layer* l = p->layers.first; l; l = l->next, ++position) {
        const LayerFrameState* s = which == 1 ? l->transformed_state : which == 2 ? l->displayed_state : l->base_state;
        if (!s) continue;
        console_printf("(%d) %s #%d (%p / \"%s\") - X: %d (%d) - Y: %d (%d) - Width: %d (%d) - Height: %d (%d) - "
                       "Visible: %d\n",
                       position, layer_type_name(l->type), l->id.number, l->id.pointer, l->name ? l->name : "",
                       s->req_x, s->x, s->req_y, s->y, s->req_width, s->width, s->req_height, s->height, !l->hidden);
    }
}

