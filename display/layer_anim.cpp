// Anim layers: changing the frame an ANIM layer shows, changing its anim's frames and
// giving a layer an anim of its own (see layer_anim.h).
#include "display/layer_anim.h"

#include <optional>

#include "base/error_codes.h"
#include "core/memory.h"
#include "display/dirty_rects.h"
#include "display/display.h"
#include "display/layer.h"
#include "display/layer_move.h"
#include "display/layer_ops.h"
#include "display/layer_render.h"
#include "display/object_refs.h"
#include "graphics/bitmap.h"
#include "pictures/bgpic.h"
#include "runtime/object_types.h"

// Changes the frame an ANIM layer shows, or the anim behind it, through the hook table. Requests
// are checked first; then the new frame goes into the tail of each distinct state, the caches are
// dropped and the layer is rendered again. Images in a base state come from a decoded disk frame
// and belong to the layer, while in-memory frames stay with their anim and are not stored.
AnimLayerHooks g_anim_layer_hooks;

namespace {

// The delay hook is optional: without it the delay is 0 and the command still works.
int32_t anim_layer_delay_of(const ObjectId& id, int32_t frame) {
    return g_anim_layer_hooks.frame_delay ? g_anim_layer_hooks.frame_delay(id, frame) : 0;
}

// Every distinct state of the layer shows frame `frame` of `count`.
void set_tail(Layer* l, int32_t frame, int32_t count) {
    LayerFrameState* states[3];
    int n = 0;
    // The three state pointers may share records, so the walk goes over the distinct ones.
    layer_distinct_states(l, states, &n);
    const int32_t delay = anim_layer_delay_of(l->id, frame);
    for (int i = 0; i < n; ++i) {
        states[i]->tail.anim.frame = frame;
        states[i]->tail.anim.frame_count = count;
        states[i]->tail.anim.delay = delay;
    }
}

// A disk anim's frames are decoded into the base state; in-memory frames are read from
// the anim whenever the layer is drawn.
int load_frame_images(VMState* vm, Layer* l, int32_t frame) {
    LayerFrameState* base = l->base_state;
    // No picture, palette image or alpha in the base state means the frame is read from the anim
    // at drawing, so nothing is loaded.
    if (!base->base_image && !base->base_palimage && !base->base_alpha) return 0;
    LayerImages im{};
    int owned = 0;
    // Fetched before the old images are freed, so a failed decode leaves the layer with the frame
    // it had.
    if (int e = g_anim_layer_hooks.frame_images(vm, l->id, frame, &im, &owned)) return e;
    // Images the anim keeps must not enter the state, which would free them as its own.
    if (!owned) return 0;
    frame_state_free_images(base);
    base->base_image = im.image;
    base->base_mask = im.mask;
    base->base_alpha = im.alpha;
    base->base_palimage = im.palette_image;
    base->base_palette = const_cast<uint32_t*>(im.palette);
    return 0;
}

// The area the layer covers now goes to the list (or is refreshed).
void queue_area(Layer* l, RectList* list) {
    // A layer that is hidden or waits for its reveal is not on the display, so it has no area to
    // refresh.
    if (l->hidden || l->pending_reveal || !l->displayed_state) return;
    layer_queue_refresh(list, l, l->displayed_state);
}

// Drops what was made from the old images and makes the transformed images again.
int refresh_caches(VMState* vm, Layer* l) {
    layer_free_caches(l, LAYER_CACHE_SHADOW | LAYER_CACHE_BORDER | LAYER_CACHE_FILTERED);
    return layer_rerender(vm, l);
}

// Only for images handed out with owned set; the others still belong to the anim.
void free_images(const LayerImages& im) {
    bitmap_free(im.image);
    plane_free(im.mask);
    plane_free(im.alpha);
    plane_free(im.palette_image);
    sys_free(const_cast<uint32_t*>(im.palette));
}

// Covers the hooks called here without a test of their own; frame_slots and frame_delay are tested
// where they are used.
bool hooks_ready() {
    const AnimLayerHooks& h = g_anim_layer_hooks;
    return h.info && h.frame_images && h.modify_frames && h.private_copy;
}

}  // namespace

int32_t anim_layer_frame_delay(const Layer* l) {
    return l->type == OBJTYPE_ANIM && l->base_state ? l->base_state->tail.anim.delay : 0;
}

// The frame is resolved before anything is touched, so a refused number leaves layer and display
// alone.
int anim_layer_set_frame(VMState* vm, Layer* l, int32_t x, int32_t y, int32_t frame, int no_refresh,
                         RectList* list) {
    if (l->type != OBJTYPE_ANIM && l->type != OBJTYPE_TEXTOUT) return ERR_NOANMLAYER;
    if (!l->base_state) return ERR_WRONGUSAGE;
    int32_t index = 0, count = 1;
    if (l->type == OBJTYPE_ANIM) {
        if (!hooks_ready()) return ERR_UNIMPLCMD;
        AnimLayerInfo info;
        if (int e = g_anim_layer_hooks.info(l->id, &info)) return e;
        count = info.frames;
        const int32_t current = l->base_state->tail.anim.frame;
        // With 5 frames, index 2 goes on to 3 and index 4 wraps to 0; a script's frame 5 becomes
        // index 4.
        if (frame == 0) index = current + 1 < count ? current + 1 : 0;
        else if (frame == -1) index = count - 1;
        else if (frame >= 1 && frame <= count) index = frame - 1;
        else return ERR_ANIMFRAME;
    } else if (frame != 0 && frame != -1 && frame != 1) {
        // A text layer has a single frame, which 0, -1 and 1 all name.
        return ERR_ANIMFRAME;
    }
    // Opened only when the caller gave no list, wants a refresh and a display exists; its list
    // then serves as the caller's would.
    std::optional<LayerRefreshScope> scope;
    Display* d = display_current();
    if (!list && !no_refresh && d) {
        scope.emplace(d);
        list = scope->list;
    }
    // Queued before the change, because afterwards the displayed state tells only the new place.
    if (list) queue_area(l, list);
    int err = 0;
    if (l->type == OBJTYPE_ANIM) {
        // On failure the tail keeps the old frame and the move is skipped, but the refresh below
        // is still completed.
        err = load_frame_images(vm, l, index);
        if (!err) {
            set_tail(l, index, count);
            err = refresh_caches(vm, l);
        }
    }
    if (!err && !(x == LAYER_KEEP && y == LAYER_KEEP))
        layer_move_anchored(vm, l, x, y, 1, 1, LAYERMOVE_POSITIONS_ONLY, 1);
    if (list) queue_area(l, list);
    if (scope) scope->finish();
    return err;
}

namespace {

// The layer gets an anim of its own unless it alone owns the one it shows.
int make_private(VMState* vm, Layer* l) {
    if (l->type != OBJTYPE_ANIM) return ERR_NOANMLAYER;
    if (!hooks_ready()) return ERR_UNIMPLCMD;
    AnimLayerInfo info;
    if (int e = g_anim_layer_hooks.info(l->id, &info)) return e;
    // An anim not made for layers is copied even when no other layer shows it.
    if (info.layer_owned && !layers_find_object(OBJTYPE_ANIM, l->id, l, nullptr, nullptr)) return 0;
    ObjectId copy{};
    // The layer's id changes only once the copy exists, so an error leaves it on its old anim.
    if (int e = g_anim_layer_hooks.private_copy(vm, l->id, &copy)) return e;
    l->id = copy;
    return 0;
}

}  // namespace

int anim_layer_make_private(VMState* vm, Layer* l) {
    if (l->type != OBJTYPE_ANIM) return ERR_NOANMLAYER;
    if (!hooks_ready()) return ERR_UNIMPLCMD;
    AnimLayerInfo info;
    if (int e = g_anim_layer_hooks.info(l->id, &info)) return e;
    // Tested before make_private, so a refused layer is not moved to a copy.
    if (info.disk) return ERR_ANIMDISK;
    if (info.vector) return ERR_VECTORANIM;
    if (int e = make_private(vm, l)) return e;
    layer_free_effect_cache(l);
    return 0;
}

int anim_layer_insert(VMState* vm, const ObjectId& id, int32_t x, int32_t y, int32_t position, uint32_t flags) {
    if (!hooks_ready()) return ERR_UNIMPLCMD;
    AnimLayerInfo info;
    if (int e = g_anim_layer_hooks.info(id, &info)) return e;
    LayerImages im{};
    int owned = 0;
    // Passing owned lets a disk anim decode its first frame instead of answering ERR_ANIMDISK.
    if (int e = g_anim_layer_hooks.frame_images(vm, id, 0, &im, &owned)) return e;
    // Cleared so that the layer is added without images of its own.
    if (!owned) im = LayerImages{};  // in-memory frames are read from the anim
    LayerFrameState* s = layer_new_frame_state(OBJTYPE_ANIM, nullptr, 1, 0);
    if (!s) {
        if (owned) free_images(im);
        return ERR_MEM;
    }
    // Special coordinates are resolved first, so the state and layer_add get the same plain
    // position.
    x = layer_resolve_x(x, info.width, 0.0);
    y = layer_resolve_y(y, info.height, 0.0);
    s->req_x = x;
    s->req_y = y;
    s->req_width = info.width;
    s->req_height = info.height;
    s->tail.anim.frame = 0;
    s->tail.anim.frame_count = info.frames;
    s->tail.anim.delay = anim_layer_delay_of(id, 0);
    return layer_add(vm, OBJTYPE_ANIM, &id, x, y, info.width, info.height, nullptr, nullptr, im.image, im.mask,
                     im.alpha, im.palette_image, const_cast<uint32_t*>(im.palette), s, position, flags, 0, -1,
                     nullptr);
}

int anim_layer_frame_slots(VMState* vm, BGPic* picture, int32_t position, int32_t frame, int modify,
                           AnimFrameSlots* out) {
    Layer* l = picture ? get_layer_by_index(picture, position) : nullptr;
    if (!l) return ERR_LAYERRANGE;
    // Without a frame number an ANIM layer gives ERR_MISSINGPARAMTR and other types
    // ERR_WRONGUSAGE.
    if (l->type != OBJTYPE_ANIM) return frame ? ERR_NOANMLAYER : ERR_WRONGUSAGE;
    if (!frame) return ERR_MISSINGPARAMTR;
    if (!g_anim_layer_hooks.frame_slots || !hooks_ready()) return ERR_UNIMPLCMD;
    AnimLayerInfo info;
    if (int e = g_anim_layer_hooks.info(l->id, &info)) return e;
    if (info.disk) return ERR_ANIMDISK;
    if (info.vector) return ERR_VECTORANIM;
    if (frame < 1 || frame > info.frames) return ERR_ANIMFRAME;
    // Only the set-up call may switch the layer to a copy; a later call with modify set works on
    // the anim chosen then.
    if (!modify)
        if (int e = make_private(vm, l)) return e;
    return g_anim_layer_hooks.frame_slots(vm, l->id, frame - 1, modify, 0, out);
}

int anim_layer_modify_frames(VMState* vm, Layer* l, int32_t count, int32_t position) {
    if (l->type != OBJTYPE_ANIM) return ERR_NOANMLAYER;
    // Comes before the shown images are read: their addresses must be those of the anim that is
    // changed, or no frame would match below.
    if (int e = make_private(vm, l)) return e;
    // The images shown now, to find their frame again afterwards.
    LayerImages shown{};
    // A disk anim hands out no images here; shown then stays empty and matches nothing.
    if (int e = g_anim_layer_hooks.frame_images(vm, l->id, l->base_state->tail.anim.frame, &shown, nullptr))
        if (e != ERR_ANIMDISK) return e;
    if (int e = g_anim_layer_hooks.modify_frames(vm, l->id, count, position)) return e;
    AnimLayerInfo info;
    if (int e = g_anim_layer_hooks.info(l->id, &info)) return e;
    int32_t index = -1;
    // Frames are matched by image address, without reading the images, as the shown frame may be
    // gone. If two frames come in before index 3, its images are found at index 5.
    for (int32_t i = 0; i < info.frames && index < 0; ++i) {
        LayerImages im{};
        if (g_anim_layer_hooks.frame_images(vm, l->id, i, &im, nullptr)) break;
        if ((shown.image && im.image == shown.image) || (shown.palette_image && im.palette_image == shown.palette_image))
            index = i;
    }
    // Needed even when the frame was found, since its index and the frame count may differ now.
    set_tail(l, index < 0 ? 0 : index, info.frames);
    if (index < 0) {
        // The frame shown went: the first one is shown instead.
        if (int e = refresh_caches(vm, l)) return e;
        if (!l->hidden && !l->pending_reveal) layer_redraw_after_change(vm, l, 0);
    }
    return 0;
}

// A hidden layer is rendered again too, only its redraw is left out; a position without a layer
// does nothing.
void anim_layer_changed(VMState* vm, BGPic* picture, int32_t position) {
    Layer* l = picture ? get_layer_by_index(picture, position) : nullptr;
    if (!l) return;
    refresh_caches(vm, l);
    if (!l->hidden && !l->pending_reveal) layer_redraw_after_change(vm, l, 1);
}
