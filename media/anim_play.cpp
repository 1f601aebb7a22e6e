// Anim playback, synchronous and through the asynchronous drawing objects.
#include "media/anim_play.h"

#include <chrono>

#include "base/error_codes.h"
#include "display/async_draw.h"
#include "display/display.h"
#include "display/layer.h"
#include "display/layer_anim.h"
#include "display/layer_lookup.h"
#include "display/layer_move.h"
#include "display/object_display.h"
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
};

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
    const int32_t delay = p.ms == -4 ? anim_frame_delay_ms(p.anim, p.frame - 1) : p.ms;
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
    if (msg == ADMSG_LAYER_REPLACED && argument && argument == p->layer) p->layer = p->layer->next;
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

int anim_play(VMState* vm, const AnimPlayRequest& r) {
    Anim* a = nullptr;
    if (int e = anim_find(r.id, 0, &a)) return e;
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
