// Moving layers and redrawing what a change touched.
#include "display/layer_move.h"

#include "display/async_draw.h"

#include <algorithm>
#include <cstdlib>

#include "base/error_codes.h"
#include "core/number_conv.h"
#include "pictures/bgpic.h"
#include "display/dirty_rects.h"
#include "display/display.h"
#include "display/layer.h"
#include "display/layer_compose.h"
#include "graphics/coords.h"

namespace {

// Rounds toward zero, so 5 and -5 times 0.5 give 2 and -2.
int32_t trunc_mul(int32_t v, double f) { return static_cast<int32_t>(v * f); }

void grow(LayerBox* box, int32_t x, int32_t y, int32_t w, int32_t h) {
    union_rect(&box->x, &box->y, &box->width, &box->height, x, y, w, h);
}

// The display whose picture the layers of the current picture belong to.
Display* current_display() { return display_current(); }

// Refreshes a rectangle as the current output wants it: at once on the display, noted
// in the pending list for a selected picture, nothing for other targets.
void request(const LayerBox& b) {
    if (b.width > 0 && b.height > 0) layer_request_refresh(b.x, b.y, b.width, b.height);
}

// Carries the base position over to another state (transformed or displayed).
void carry_position(const Layer* layer, const LayerFrameState* base, LayerFrameState* s, bool displayed,
                    int32_t x, int32_t y, uint32_t flags) {
    if (flags & LAYERMOVE_ANCHORED) {
        // The displayed state of a layer-scaled display stands at the scaled position.
        const Display* d = displayed ? current_display() : nullptr;
        // The transformed state takes factors of 1, and so does the displayed one without a
        // display.
        const double fx = d ? d->x_factor : 1.0, fy = d ? d->y_factor : 1.0;
        const int32_t bw = static_cast<int32_t>(base->req_width * fx), bh = static_cast<int32_t>(base->req_height * fy);
        x = static_cast<int32_t>(x * fx);
        y = static_cast<int32_t>(y * fy);
        // Shifts the position by the difference between the anchor shares of this state and of the
        // base. With factor 1, x 200, anchorx 0.5, a base 100 wide and a state 50 wide, it is 25 +
        // 200 - 50 = 175.
        s->req_x = s->box_x = trunc_mul(s->width, layer->anchorx) + x - trunc_mul(bw, layer->anchorx);
        s->req_y = s->box_y = y + trunc_mul(s->height, layer->anchory) - trunc_mul(bh, layer->anchory);
    } else {
        s->req_x = base->req_x;
        s->req_y = base->req_y;
        s->box_x = base->box_x;
        s->box_y = base->box_y;
        s->x = base->x;
        s->y = base->y;
        if (displayed) {
            const Display* d = current_display();
            if (d) layer_scale_position(layer, base, s, d->x_factor, d->y_factor);
        }
    }
    if (layer->type != LAYER_LINE) {
        // Replaces the corner copied from the base, because this state's own size decides its
        // anchor share: req_x 200, req_width 80 and anchorx 0.5 give 160 when line_dx is 0.
        s->x = s->req_x - s->line_dx - trunc_mul(s->req_width, layer->anchorx);
        s->y = s->req_y - s->line_dy - trunc_mul(s->req_height, layer->anchory);
    } else if (!displayed) {
        s->x = s->req_x - s->line_dx;
        s->y = s->req_y - s->line_dy;
    }
}

}  // namespace

int32_t layer_resolve_x(int32_t x, int32_t size, double anchor) {
    // Sizes come from the current picture, not the display; without a picture the reference is 0.
    const int32_t reference = g_current_bgpic ? g_current_bgpic->current_width : 0;
    return gfx_resolve_x(x, size, reference, anchor);
}

int32_t layer_resolve_y(int32_t y, int32_t size, double anchor) {
    const int32_t reference = g_current_bgpic ? g_current_bgpic->current_height : 0;
    return gfx_resolve_y(y, size, reference, anchor);
}

// Starts from the state's own box and widens it by the border and shadow unless flags leave them
// out. The state must not be null. This is more than a query: it may have the border built on the
// way.
LayerBox layer_bounds(Layer* layer, LayerFrameState* state, uint32_t flags) {
    LayerBox b{state->x, state->y, state->width, state->height};
    Display* d = current_display();
    BGPic* p = g_current_bgpic;
    if (layer->border && !(flags & COMPOSE_NO_BORDERS)) {
        // The border's size and offset are read from the state just below, so a border with
        // neither plane yet is built first.
        if (!state->border_alpha && !state->border_palimage && d && p) layer_ensure_border(d, p, layer, state, flags);
        if (state->border_width > 0 && state->border_height > 0)
            grow(&b, state->x - state->border_dx, state->y - state->border_dy, state->border_width,
                 state->border_height);
    }
    if (layer->shadow && !(flags & COMPOSE_NO_SHADOWS) && d && p) {
        int32_t x = 0, y = 0, w = 0, h = 0;
        layer_shadow_rect(d, p, layer, state, flags, &x, &y, &w, &h);
        if (w > 0 && h > 0) grow(&b, x, y, w, h);
    }
    return b;
}

// With in_place 0 the whole bounds are redrawn, effects included and even for a hidden layer, so
// this path also serves a layer that has just been hidden.
void layer_redraw_after_change(VMState*, Layer* layer, int in_place) {
    LayerFrameState* s = layer->displayed_state;
    if (!s) return;
    if (!in_place) {
        request(layer_bounds(layer, s, 0));
        return;
    }
    if (layer->hidden) return;
    // Only the image changed: its own rectangle, cut to the picture, is composed again.
    LayerBox b{s->x, s->y, s->width, s->height};
    if (BGPic* p = g_current_bgpic)
        clip_rect_to_bounds(0, 0, p->current_width, p->current_height, &b.x, &b.y, &b.width, &b.height);
    request(b);
}

// Works out the new base position, carries it to the transformed and displayed states, then hands
// the union of old and new areas to exactly one taker: out, else list, else an immediate request.
// A layer lacking its base or displayed state is left alone and still returns 0.
int layer_move(VMState*, Layer* layer, LayerBox* out, int32_t x, int32_t y, uint32_t flags, RectList* list) {
    LayerFrameState* base = layer->base_state;
    LayerFrameState* shown = layer->displayed_state;
    if (!base || !shown) return 0;
    const bool effects = layer->shadow || layer->border;
    LayerBox old_bounds{};
    // Has to be measured before any position changes; afterwards the place the old shadow or
    // border covered could no longer be found.
    if (effects) old_bounds = layer_bounds(layer, shown, 0);

    // With both coordinates LAYER_KEEP nothing moves and this box stands, so the call merely
    // refreshes the layer.
    LayerBox u{shown->x, shown->y, shown->width, shown->height};
    if (!(x == LAYER_KEEP && y == LAYER_KEEP)) {
        const int32_t old_x = shown->x, old_y = shown->y;
        // The coordinates are taken as they are and the base stays put, so a later relative move
        // still counts from the base position.
        if (flags & LAYERMOVE_DISPLAYED_ONLY) {
            shown->x = x;
            shown->y = y;
        } else {
            // The flag makes x an offset; otherwise a value layer_coord_relative accepts is an
            // offset counted from LAYER_KEEP, so LAYER_KEEP + 5 with req_x 100 gives 105. Sums are
            // made in 64 bits and then clamped, so they cannot wrap.
            if (flags & LAYERMOVE_X_RELATIVE) x = layer_coord_clamp(int64_t{x} + base->req_x);
            else if (layer_coord_relative(x)) x = layer_coord_clamp(int64_t{x} + base->req_x - LAYER_KEEP);
            else x = layer_coord_clamp(x);
            if (flags & LAYERMOVE_Y_RELATIVE) y = layer_coord_clamp(int64_t{y} + base->req_y);
            else if (layer_coord_relative(y)) y = layer_coord_clamp(int64_t{y} + base->req_y - LAYER_KEEP);
            else y = layer_coord_clamp(y);
            base->req_x = x;
            base->req_y = y;
            if (layer->type == LAYER_LINE) {
                base->box_x = x;
                base->box_y = y;
                base->x = x - base->line_dx;
                base->y = y - base->line_dy;
            } else {
                layer_apply_anchor(layer, base, x + base->text_dx, y + base->text_dy);
            }
            LayerFrameState* xf = layer->transformed_state;
            // States may share one record; the pointer tests keep the base from being overwritten
            // and a shared transformed state from being carried twice.
            if (xf && xf != base) carry_position(layer, base, xf, false, x, y, flags);
            if (shown != xf && shown != base) carry_position(layer, base, shown, true, x, y, flags);
        }
        // Spans both places by adding the distance to the size: a layer 50 wide going from x 10 to
        // 30 gives x 10 and width 70, ending at 80.
        u = LayerBox{std::min(old_x, shown->x), std::min(old_y, shown->y),
                     num_i64_to_i32(shown->width + std::abs(int64_t{shown->x} - old_x)),
                     num_i64_to_i32(shown->height + std::abs(int64_t{shown->y} - old_y))};
    }
    // An asynchronous transition on the layer builds its pictures at the new place.
    if (!(x == LAYER_KEEP && y == LAYER_KEEP) && gfx_async_is_object(layer))
        gfx_async_notify(ADMSG_LAYER_REBUILT, layer);
    // Leaves after the transition was told but before any refresh, so redrawing is up to the
    // caller.
    if (flags & LAYERMOVE_POSITIONS_ONLY) return 0;
    if (effects) {
        const LayerBox now = layer_bounds(layer, shown, 0);
        grow(&u, old_bounds.x, old_bounds.y, old_bounds.width, old_bounds.height);
        grow(&u, now.x, now.y, now.width, now.height);
    }
    if (out) {
        // A box that already has a size is grown, which lets one box gather several moves; it has
        // to start out empty.
        if (out->width > 0 && out->height > 0) grow(out, u.x, u.y, u.width, u.height);
        else *out = u;
    } else if (list) {
        rect_list_add(list, u.x, u.y, u.width, u.height, 1);
    } else {
        request(u);
    }
    return 0;
}

int layer_move_anchored(VMState* vm, Layer* layer, int32_t x, int32_t y, int x_given, int y_given, uint32_t flags,
                        int apply_anchor) {
    const LayerFrameState* base = layer->base_state;
    if (!base) return 0;
    if (x_given && !(flags & LAYERMOVE_X_RELATIVE) && !layer_coord_relative(x)) {
        // Resolving with anchor 0 serves as a test: a value it changes is resolved again with the
        // layer's anchor, while an unchanged one is a plain coordinate. With apply_anchor, x 40,
        // req_width 100 and anchorx 0.5 become 90.
        if (layer_resolve_x(x, base->req_width, 0.0) != x) x = layer_resolve_x(x, base->req_width, layer->anchorx);
        else if (apply_anchor) x += trunc_mul(base->req_width, layer->anchorx);
    }
    if (y_given && !(flags & LAYERMOVE_Y_RELATIVE) && !layer_coord_relative(y)) {
        if (layer_resolve_y(y, base->req_height, 0.0) != y) y = layer_resolve_y(y, base->req_height, layer->anchory);
        else if (apply_anchor) y += trunc_mul(base->req_height, layer->anchory);
    }
    return layer_move(vm, layer, nullptr, x, y, apply_anchor ? flags | LAYERMOVE_ANCHORED : flags, nullptr);
}

int layer_swap(VMState*, int32_t n, int32_t m) {
    BGPic* p = g_current_bgpic;
    Layer* a = n > 0 && p ? get_layer_by_index(p, n) : nullptr;
    Layer* b = m > 0 && p ? get_layer_by_index(p, m) : nullptr;
    if (!a || !b) return ERR_LAYERRANGE;
    if (a != b) {
        // Exchange the places of the lower and the higher layer.
        Layer* lo = n < m ? a : b;
        Layer* hi = n < m ? b : a;
        // For neighbours hi->prev is lo itself, so the general path would link lo after itself;
        // moving lo above hi is the whole swap.
        if (hi->prev == lo) {
            layer_unlink(p, lo);
            layer_link_after(p, lo, hi);
        } else {
            // Both lower neighbours are noted before unlinking changes them. Swapping 1 and 4 in A
            // B C D first gives D A B C, then A goes after C: D B C A.
            Layer* lo_prev = lo->prev;
            Layer* hi_prev = hi->prev;
            layer_unlink(p, hi);
            layer_link_after(p, hi, lo_prev);
            layer_unlink(p, lo);
            layer_link_after(p, lo, hi_prev);
        }
    }
    const LayerBox ba = layer_bounds(a, a->displayed_state, 0), bb = layer_bounds(b, b->displayed_state, 0);
    const int32_t w = p->current_width, h = p->current_height;
    auto meets = [&](const LayerBox& r) {
        // Touching edges do not count: a box at x -20 with width 20 ends at 0 and misses the
        // picture.
        return r.width > 0 && r.height > 0 && r.x < w && r.y < h && r.x + r.width > 0 && r.y + r.height > 0;
    };
    if (meets(ba) && meets(bb)) {
        LayerBox u = ba;
        grow(&u, bb.x, bb.y, bb.width, bb.height);
        request(u);
    }
    return 0;
}

LayerRefreshScope::LayerRefreshScope(Display* d) : display(d) {
    if (d->output.kind == OUTPUT_BGPIC) {
        // Not cleared, as this list may hold areas noted earlier for the selected picture.
        list = &d->pending_rects;
    } else {
        // One list is shared by all such scopes and emptied here, so a second scope opened before
        // finish would lose the first one's areas.
        list = &g_layer_refresh_list;
        rect_list_clear(list);
    }
}

void LayerRefreshScope::finish() {
    // For a selected picture the areas simply stay in its pending list.
    if (display->output.kind != OUTPUT_BGPIC) layer_refresh_rect_list(list);
}
