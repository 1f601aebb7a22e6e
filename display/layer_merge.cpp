// Composing layers into a merged layer, and composing it again.
#include "display/layer_merge.h"

#include <algorithm>
#include <unordered_map>

#include "base/error_codes.h"
#include "display/dirty_rects.h"
#include "display/display.h"
#include "display/draw_options.h"
#include "display/layer.h"
#include "display/layer_compose.h"
#include "display/layer_move.h"
#include "display/layer_ops.h"
#include "graphics/bitmap.h"
#include "pictures/bgpic.h"

namespace {

// The compose flags of each merged layer's state, kept until a merge makes a state at
// the same address again.
std::unordered_map<const LayerFrameState*, uint32_t>& merge_flags() {
    static std::unordered_map<const LayerFrameState*, uint32_t> flags;
    return flags;
}

struct Composed {
    Bitmap* image = nullptr;
    Bitmap* alpha = nullptr;
    int32_t x = 0, y = 0, width = 0, height = 0;
};

// The members composed alone (no background, no overlays) over the union of their boxes.
int compose_members(Layer* const* members, int32_t count, uint32_t flags, Composed* out) {
    BGPic* p = g_current_bgpic;
    // Marks choose what is composed below, so any left on other layers have to go first.
    for (Layer* l = p->layers.first; l; l = l->next) l->render_mark = 0;
    int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    bool any = false;
    for (int32_t i = 0; i < count; ++i) {
        Layer* m = members[i];
        m->render_mark = 1;
        // Measured with the same flags the composition uses, so a border or shadow that is left
        // out takes no room in the image.
        const LayerBox b = layer_bounds(m, m->transformed_state, flags);
        if (b.width <= 0 || b.height <= 0) continue;
        // The first box with a size seeds the union; growing it from 0,0 would stretch the image
        // to the picture's corner. Boxes 10,10 sized 20x20 and 25,5 sized 10x10 give x 10 to 35
        // and y 5 to 30: an image of 25x25 at 10,5.
        if (!any) x1 = b.x, y1 = b.y, x2 = b.x + b.width, y2 = b.y + b.height;
        x1 = std::min(x1, b.x), y1 = std::min(y1, b.y);
        x2 = std::max(x2, b.x + b.width), y2 = std::max(y2, b.y + b.height);
        any = true;
    }
    // With no visible area at all the result is one pixel at 0,0, so the bitmaps are never made
    // with a zero size.
    if (!any) x2 = x1 + 1, y2 = y1 + 1;
    out->x = x1, out->y = y1, out->width = x2 - x1, out->height = y2 - y1;
    out->image = bitmap_new(out->width, out->height, 0, nullptr);
    if (!out->image) return ERR_BITMAP;
    out->alpha = plane_new(out->width, out->height, 1, nullptr, 0);
    if (!out->alpha) {
        // On failure the caller gets neither plane and has nothing to free.
        bitmap_free(out->image);
        out->image = nullptr;
        return ERR_ALLOCALPHA;
    }
    ComposeTarget target{out->image, out->alpha, nullptr, nullptr, 0, out->x, out->y, out->width, out->height};
    layer_compose_rect(display_current(), p, &target, out->x, out->y, out->width, out->height,
                       flags | COMPOSE_TARGET_GEOMETRY | COMPOSE_MARKED_LAYERS | COMPOSE_UNSCALED);
    for (int32_t i = 0; i < count; ++i) members[i]->render_mark = 0;
    return 0;
}

}  // namespace

int layers_merge(VMState* vm, const LayerMergeSpec& spec, Layer** out) {
    if (out) *out = nullptr;
    if (spec.count < 1 || spec.count > LAYER_MERGED_MAX) return ERR_WRONGUSAGE;
    Composed c;
    // From here the image and alpha belong to this function, so a failed state allocation has to
    // free both.
    if (int e = compose_members(spec.members, spec.count, spec.compose_flags, &c)) return e;
    LayerFrameState* s = layer_new_frame_state(LAYER_MERGED, nullptr, 1, 0);
    if (!s) {
        bitmap_free(c.image);
        plane_free(c.alpha);
        return ERR_MEM;
    }
    for (int32_t i = 0; i < spec.count; ++i) s->tail.merged.members[i] = spec.members[i];
    // The null ends the member list; layers_merge_refresh counts up to it, or to LAYER_MERGED_MAX.
    s->tail.merged.members[spec.count] = nullptr;
    // layers_merge_refresh looks the flags up by this address, so that it leaves out the same
    // effects as the first composition.
    merge_flags()[s] = spec.compose_flags;
    s->req_x = c.x;
    s->req_y = c.y;
    s->req_width = c.width;
    s->req_height = c.height;
    TransformSpec identity{};
    transform_copy_default(&identity);
    // With a zero anchor c.x and c.y are the top left corner, which puts the merged image exactly
    // over its members.
    identity.anchorx = identity.anchory = 0;
    Layer* merged = nullptr;
    // When the members get hidden, the redraw waits for the scope below, so that hiding them and
    // showing the merged layer are refreshed together.
    const uint32_t flags = LAYERADD_SCALED | (spec.autohide ? uint32_t(LAYERADD_NO_REDRAW) : 0u);
    if (int e = layer_add(vm, LAYER_MERGED, nullptr, c.x, c.y, c.width, c.height, &identity, spec.attrs, c.image,
                          nullptr, c.alpha, nullptr, nullptr, s, -1, flags, 0, -1, &merged))
        return e;
    if (spec.autohide) {
        LayerRefreshScope scope(display_current());
        for (int32_t i = 0; i < spec.count; ++i) {
            Layer* m = spec.members[i];
            m->hidden = 1;
            layer_queue_refresh(scope.list, m, m->displayed_state);
        }
        if (!merged->hidden) layer_queue_refresh(scope.list, merged, merged->displayed_state);
        scope.finish();
    } else if (!merged->hidden) {
        layer_redraw_after_change(vm, merged, 0);
    }
    if (out) *out = merged;
    return 0;
}

int layers_merge_refresh(VMState*, Layer* merged, RectList* list) {
    LayerFrameState* s = merged->base_state;
    if (!s || merged->type != LAYER_MERGED) return ERR_WRONGUSAGE;
    int32_t count = 0;
    while (count < LAYER_MERGED_MAX && s->tail.merged.members[count]) ++count;
    if (!count) return ERR_WRONGUSAGE;
    Composed c;
    // Composed before anything of the old image is touched, so an error can return with the layer
    // intact. A state without recorded flags composes with 0, the value the map inserts for a
    // missing key.
    if (int e = compose_members(s->tail.merged.members, count, merge_flags()[s], &c)) return e;
    // The old area has to be queued before the geometry changes; the second call at the end queues
    // the new one.
    layer_queue_refresh(list, merged, merged->displayed_state);
    bitmap_free_set(&s->base_image, &s->base_mask, &s->base_alpha, &s->base_palimage, nullptr);
    // What was derived from the old image goes with it, shadow planes included, since the new
    // image may differ in shape and size.
    frame_state_free_saved(s);
    frame_state_free_render(s);
    bitmap_free_set(nullptr, &s->shadow_alpha, &s->shadow_plane, nullptr, nullptr);
    s->base_image = c.image;
    s->base_alpha = c.alpha;
    s->req_x = c.x;
    s->req_y = c.y;
    s->req_width = c.width;
    s->req_height = c.height;
    s->width = c.width;
    s->height = c.height;
    layer_apply_anchor(merged, s, c.x, c.y);
    layer_queue_refresh(list, merged, merged->displayed_state);
    return 0;
}
