// Anim playback, synchronous and through the asynchronous drawing objects.
#include "media/anim_play.h"

#include <algorithm>
#include <chrono>

#include "base/error_codes.h"
#include "display/async_draw.h"
#include "display/display.h"
#include "display/graphics_cmds.h"
#include "display/output_select.h"
#include "display/layer.h"
#include "display/layer_anim.h"
#include "display/layer_lookup.h"
#include "display/layer_move.h"
#include "display/object_display.h"
#include "graphics/bitmap.h"
#include "graphics/bitmap_prims.h"
#include "graphics/blit_core.h"
#include "events/event_dispatch.h"
#include "graphics/coords.h"
#include "media/anim.h"
#include "pictures/bgpic.h"
#include "runtime/handler_helpers.h"
#include "runtime/object_types.h"
#include "screen/backend.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Playback {
    VMState* vm = nullptr;
    ObjectId id{};
    int32_t x = 0, y = 0;
    int32_t ms = 0;  // per frame, or -4
    int32_t times = 1;
    int32_t frame = 1, run = 1;
    int async = 0;
    Clock::time_point due{};
    Anim* anim = nullptr;
    // With layers on: the playback's layer (its list position for synchronous runs) and
    // whether the async-draw caller collects the refresh itself.
    Layer* layer = nullptr;
    int32_t layer_index = 0;
    int collect = 0;
    // Without layers: what the display showed under the anim when the playback began
    // (the anim's rectangle clipped to the picture), composed under transparent frames.
    Bitmap* backing = nullptr;
    int32_t backing_x = 0, backing_y = 0;      // the clipped rectangle on the picture
    int32_t backing_dx = 0, backing_dy = 0;    // where the frame lies inside it
    int32_t picture_w = 0, picture_h = 0;      // the picture's size when it was taken
    ~Playback() { bitmap_free(backing); }
};

// Takes what the display shows under the anim at x, y (special coordinates resolved as
// the display pipeline resolves them). No backing when there is nothing to take: a
// palette picture, no back buffer, or a rectangle off the picture.
void take_backing(Playback& p) {
    bitmap_free(p.backing);
    p.backing = nullptr;
    Display* d = display_current();
    if (!d || d->layers_on || d->palette || !d->background) return;
    p.picture_w = d->picture_width;
    p.picture_h = d->picture_height;
    const int32_t w = p.anim->width, h = p.anim->height;
    int32_t x = gfx_resolve_x(p.x, w, 0, 0), y = gfx_resolve_y(p.y, h, 0, 0);
    int32_t x1 = std::min(int64_t(x) + w, int64_t(d->picture_width)), y1 = std::min(int64_t(y) + h, int64_t(d->picture_height));
    p.backing_dx = x < 0 ? x : 0;
    p.backing_dy = y < 0 ? y : 0;
    x = std::max(x, 0), y = std::max(y, 0);
    if (x1 <= x || y1 <= y) return;
    p.backing = bitmap_new(x1 - x, y1 - y, 0, nullptr);
    if (!p.backing) return;
    copy_rect_any(d->background, nullptr, x, y, p.backing, nullptr, 0, 0, x1 - x, y1 - y);
    p.backing_x = x;
    p.backing_y = y;
}

// A frame with transparency drawn over the background taken at the start, in one blit;
// false when it is not such a frame (or nothing was taken) and the pipeline draws it.
bool draw_over_backing(Playback& p, int* error) {
    *error = 0;
    Display* d = display_current();
    if (!d || d->layers_on) return false;
    if (d->picture_width != p.picture_w || d->picture_height != p.picture_h) take_backing(p);
    if (!p.backing) return false;
    AnimFrame scratch;
    const AnimFrame* f = nullptr;
    if ((*error = anim_frame_get(p.anim, p.frame - 1, 0, &scratch, &f))) return true;
    const bool transparent = f->mask || f->alpha || (f->palette_image && f->pen >= 0);
    int e = 0;
    if (transparent) {
        const int32_t w = p.backing->width, h = p.backing->height;
        Bitmap* work = bitmap_new(w, h, 0, nullptr);
        if (!work) {
            e = ERR_BITMAP;
        } else {
            copy_rect_any(p.backing, nullptr, 0, 0, work, nullptr, 0, 0, w, h);
            bitmap_blit_clipped_to_rect(f->bitmap, 0, 0, work, p.backing_dx, p.backing_dy, p.anim->width,
                                        p.anim->height, p.anim->width, p.anim->height, w, h, f->mask, f->alpha,
                                        f->palette_image, f->palette, f->palette_image ? f->pen : -1, 0, nullptr);
            BlitRequest r;
            r.source = work;
            r.dx = p.backing_x;
            r.dy = p.backing_y;
            r.width = r.source_width = w;
            r.height = r.source_height = h;
            blit_bitmap(p.vm, r);
            bitmap_free(work);
        }
    }
    if (f == &scratch) anim_frame_free(&scratch);
    *error = e;
    return transparent;
}

// The playback's layer while it is still in the current picture's list.
Layer* playback_layer(Playback& p) {
    BGPic* pic = g_current_bgpic;
    if (!pic) return nullptr;
    if (!p.async) {
        Layer* l = get_layer_by_index(pic, p.layer_index);
        return l && l->type == OBJTYPE_ANIM ? l : nullptr;
    }
    return layer_index_of(pic, p.layer) > 0 && p.layer->type == OBJTYPE_ANIM ? p.layer : nullptr;
}

int32_t elapsed_ms(Clock::time_point since) {
    return int32_t(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

int draw(Playback& p) {
    Display* d = display_current();
    if (d && d->layers_on && p.layer_index) {
        // Later frames change the frame of the playback's layer.
        Layer* l = playback_layer(p);
        if (!l) return ERR_LAYERRANGE;
        return anim_layer_set_frame(p.vm, l, LAYER_KEEP, LAYER_KEEP, p.frame, p.collect, nullptr);
    }
    int error = 0;
    if (draw_over_backing(p, &error)) return error;
    ObjectDisplayRequest r;
    r.type = OBJTYPE_ANIM;
    r.id = p.id;
    r.x = p.x;
    r.y = p.y;
    r.frame = p.frame - 1;
    if (int e = object_display(p.vm, &r)) return e;
    if (d && d->layers_on && g_current_bgpic) {
        p.layer_index = count_layers(g_current_bgpic);
        p.layer = g_current_bgpic->layers.last;
    }
    return 0;
}

// One frame; done after the last frame of the last run.
int step(Playback& p, int32_t* done) {
    *done = 0;
    if (p.async && Clock::now() < p.due) return 0;
    if (p.async) p.due = Clock::now();
    if (int e = draw(p)) return e;
    // At the anim's own speed an anim layer waits the delay it keeps for its frame.
    int32_t delay = p.ms;
    if (delay == -4) {
        const Display* d = display_current();
        Layer* l = d && d->layers_on && p.layer_index ? playback_layer(p) : nullptr;
        delay = l ? anim_layer_frame_delay(l) : anim_frame_delay_ms(p.anim, p.frame - 1);
    }
    if (p.async) {
        p.due += std::chrono::milliseconds(delay);
    } else if (delay > 0) {
        const int32_t wait = delay - elapsed_ms(p.due);
        if (wait > 0)
            if (int e = wait_with_events(p.vm, wait)) return e;
        p.due = Clock::now();
    }
    if (++p.frame > int32_t(p.anim->frames.size())) {
        if (p.run == p.times) {
            *done = 1;
        } else {
            p.frame = 1;
            ++p.run;
        }
    }
    return 0;
}

int async_step(void* state, int32_t* done) { return step(*static_cast<Playback*>(state), done); }

void release(void* state, int) {
    auto* p = static_cast<Playback*>(state);
    --p->anim->in_use;
    delete p;
}

intptr_t message(int32_t msg, void* argument, void* state) {
    auto* p = static_cast<Playback*>(state);
    if (msg == ADMSG_TOTAL_FRAMES) return intptr_t(p->anim->frames.size());
    if (msg == ADMSG_CURRENT_FRAME) return p->frame - 1;
    if (msg == ADMSG_GET_LAYER && argument) *static_cast<Layer**>(argument) = p->layer;
    if (msg == ADMSG_LAYER_REPLACED && argument && argument == p->layer) p->layer = p->layer->prev;
    if (msg == ADMSG_COLLECT) p->collect = argument ? 1 : 0;
    return 0;
}

}  // namespace

int32_t anim_speed_ms(int32_t speed) {
    if (speed > 0) return speed > 100000000 ? 2000000000 : speed * 20;
    switch (speed) {
    case -1: return 60;
    case -3: return 160;
    case -4: return -4;
    default: return 0;
    }
}

namespace {

// The refusals a playback starts with, by where the current display draws: 0 or the code.
// This anim selected for drawing is let go of first, so that it can be played.
int anim_play_refusal(VMState* vm, const AnimPlayRequest& r) {
    Display* d = display_current();
    if (!d) return 0;
    const int32_t kind = d->output.kind;
    if ((kind == OUTPUT_BRUSH || kind == OUTPUT_MASK || kind == OUTPUT_ALPHA) &&
        d->targets.selected_type == OBJTYPE_ANIM && object_id_equal(d->targets.selected_id, r.id))
        if (int e = output_end_select(vm, d, 0)) return e;
    if (int e = gfx_output_redirect_error(d, 1)) return e;
    if (!r.async && events_modal_forbidden()) return ERR_FORBIDMODAL;
    if (d->refresh_batching) return ERR_BEGINREFRESH;
    return 0;
}

}  // namespace

int anim_play(VMState* vm, const AnimPlayRequest& r) {
    if (int e = anim_play_refusal(vm, r)) return e;
    Anim* a = nullptr;
    if (int e = anim_find(r.id, 0, &a)) return e;
    if (Display* d = display_current(); d && !d->layers_on) {
        // Without layers the frames are drawn over what the display shows: an anim wholly
        // off the left or top edge has nothing to draw on.
        const int32_t x = gfx_resolve_x(r.x, a->width, 0, 0), y = gfx_resolve_y(r.y, a->height, 0, 0);
        if (int64_t(x) + a->width <= 0 || int64_t(y) + a->height <= 0) return ERR_WRONGUSAGE;
    }
    auto* p = new Playback;
    p->vm = vm;
    p->id = a->header.id;
    p->anim = a;
    p->x = r.x;
    p->y = r.y;
    p->ms = anim_speed_ms(r.speed);
    p->times = r.times;
    p->async = r.async;
    p->due = Clock::now();
    ++a->in_use;
    take_backing(*p);
    if (r.async) {
        AsyncDrawObject* o = nullptr;
        if (int e = gfx_add_async_object(ADF_ANIM, async_step, nullptr, release, message, p, &o)) {
            release(p, 0);
            return e;
        }
        push_object_id(vm, o->header.id);
        return 1;
    }
    int err = 0;
    for (int32_t done = 0; !done && !err;) err = step(*p, &done);
    release(p, 1);
    return err;
}

void anim_play_free_all(VMState* vm) {
    // Asynchronous playbacks hold their anims: they end before the anims go.
    gfx_async_free_all(vm);
}
