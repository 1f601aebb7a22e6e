// Asynchronous drawing objects: the list, the group stepping and the three script
// commands that step, finish and cancel them.
#include "display/async_draw.h"
#include "core/number_conv.h"

#include <new>

#include "base/error_codes.h"
#include "display/dirty_rects.h"
#include "display/display.h"
#include "display/graphics_cmds.h"
#include "display/layer.h"
#include "display/layer_move.h"
#include "pictures/bgpic.h"
#include "runtime/errors.h"
#include "runtime/object_library.h"
#include "runtime/object_types.h"

// Linked through header.next in creation order. Group members are entries of their own, so each
// must be unlinked before its record is deleted.
ObjectHeader* g_async_draw_objects = nullptr;

namespace {

// Valid because header is the first member of AsyncDrawObject.
AsyncDrawObject* as_object(ObjectHeader* h) { return reinterpret_cast<AsyncDrawObject*>(h); }

void append(AsyncDrawObject* o) {
    // slot addresses the link to change, so an empty list needs no separate case.
    ObjectHeader** slot = &g_async_draw_objects;
    while (*slot) slot = &(*slot)->next;
    *slot = &o->header;
    o->header.next = nullptr;
}

void unlink(AsyncDrawObject* o) {
    for (ObjectHeader** slot = &g_async_draw_objects; *slot; slot = &(*slot)->next) {
        if (*slot == &o->header) {
            *slot = o->header.next;
            o->header.next = nullptr;
            return;
        }
    }
}

// Releases the owner state and frees the record (already unlinked).
void destroy(VMState* vm, AsyncDrawObject* o, int flag) {
    // The record goes last because it holds the state pointer and the user data that are released
    // before it.
    if (o->release) o->release(o->state, flag);
    if (vm) objdata_free_all(vm, &o->header.user_data);
    delete o;
}

// Ends the object and every member behind it in its group, in order: with finishing,
// finish(done) where there is a finish function and release(done); else release(0).
void end_group(VMState* vm, AsyncDrawObject* o, bool finishing) {
    while (o) {
        // Read now, because destroy deletes the record that holds the link.
        AsyncDrawObject* next = o->group_next;
        // Each member passes its own done value, so one that has not reached its last frame gets 0
        // even when finishing.
        const int flag = finishing ? o->done : 0;
        if (finishing && o->finish) o->finish(o->state, flag);
        unlink(o);
        destroy(vm, o, flag);
        o = next;
    }
}

intptr_t ask(AsyncDrawObject* o, int32_t message, void* argument) {
    // An object without a message function answers 0 to everything, so its frame total and current
    // frame both read as 0.
    return o->message ? o->message(message, argument, o->state) : 0;
}

Layer* layer_of(AsyncDrawObject* o) {
    Layer* layer = nullptr;
    ask(o, ADMSG_GET_LAYER, &layer);
    return layer;
}

LayerBox current_bounds(Layer* layer) {
    if (!layer) return LayerBox{0, 0, 0, 0};
    return layer_bounds(layer, layer->displayed_state, 0);
}

int32_t current_output_kind() {
    Display* d = display_current();
    return d ? d->output.kind : OUTPUT_DISPLAY;
}

// One unfinished member keeps the whole group alive; members already done are skipped by the
// stepping until the rest catch up.
bool group_done(const AsyncDrawObject* first) {
    for (const AsyncDrawObject* o = first; o; o = o->group_next)
        if (!o->done) return false;
    return true;
}

}  // namespace

int gfx_add_async_object(int32_t kind, AsyncStepFn step, AsyncFinishFn finish, AsyncReleaseFn release,
                         AsyncMessageFn message, void* state, AsyncDrawObject** out) {
    // The braces zero group_next and done, so a new object is a running group of one until its
    // creator links it.
    auto* o = new (std::nothrow) AsyncDrawObject{};
    if (!o) return ERR_MEM;
    o->header.type = OBJTYPE_ASYNCDRAW;
    o->header.id = ObjectId{0, o};
    o->display = display_current();
    o->kind = kind;
    o->step = step;
    o->finish = finish;
    o->release = release;
    o->message = message;
    o->state = state;
    append(o);
    if (out) *out = o;
    return 0;
}

int gfx_async_find(const ObjectId& id, AsyncDrawObject** out) {
    for (ObjectHeader* h = g_async_draw_objects; h; h = h->next) {
        if (object_id_equal(h->id, id)) {
            *out = as_object(h);
            return 0;
        }
    }
    if (id.pointer) return ERR_FINDARRAY;
    set_error_arg_number(id.number);
    return ERR_FINDASYNCDRAW;
}

int gfx_async_remove(VMState* vm, const ObjectId& id, int flag) {
    AsyncDrawObject* o = nullptr;
    if (int e = gfx_async_find(id, &o)) return e;
    unlink(o);
    destroy(vm, o, flag);
    return 0;
}

void async_node_list_free(VMState* vm, AsyncDrawObject* first) { end_group(vm, first, false); }

void gfx_async_free_all(VMState* vm) {
    ObjectHeader* h = g_async_draw_objects;
    // The head is cleared first, so a release callback that searches the list finds it empty, and
    // no record needs unlinking.
    g_async_draw_objects = nullptr;
    while (h) {
        ObjectHeader* next = h->next;
        destroy(vm, as_object(h), 0);
        h = next;
    }
}

int gfx_async_uses_display(const Display* display) {
    for (ObjectHeader* h = g_async_draw_objects; h; h = h->next)
        if (as_object(h)->display == display) return 1;
    return 0;
}

BGPic* gfx_async_query_bgpic() {
    for (ObjectHeader* h = g_async_draw_objects; h; h = h->next) {
        AsyncDrawObject* o = as_object(h);
        if (o->kind != ADF_FX || !o->message) continue;
        BGPic* picture = nullptr;
        o->message(ADMSG_GET_BGPIC, &picture, o->state);
        // An effect that leaves the pointer null is passed over and the search goes on.
        if (picture) return picture;
    }
    return nullptr;
}

int gfx_async_notify(int32_t event, Layer* layer) {
    for (ObjectHeader* h = g_async_draw_objects; h; h = h->next) {
        AsyncDrawObject* o = as_object(h);
        // The object is only marked and stays listed; a later gfx_async_next_frame ends it once
        // its whole group is done.
        if (o->message && o->message(event, layer, o->state) == ADMSG_ANSWER_DONE) o->done = 1;
    }
    return 0;
}

int gfx_async_is_object(const Layer* layer) {
    for (ObjectHeader* h = g_async_draw_objects; h; h = h->next) {
        AsyncDrawObject* o = as_object(h);
        // Without the message test, an object lacking that function would yield a null layer and
        // match a null argument.
        if (o->message && layer_of(o) == layer) return 1;
    }
    return 0;
}

int gfx_async_uses_layers_of(const BGPic* picture) {
    if (!picture) return 0;
    for (const Layer* l = picture->layers.first; l; l = l->next)
        if (gfx_async_is_object(l)) return 1;
    return 0;
}

int gfx_async_draw_frame(VMState* vm, AsyncDrawObject* first, int finished) {
    const int32_t kind = current_output_kind();
    RectList* collect = nullptr;
    // Only a real group that is being stepped outside a picture collects its areas here. The list
    // is shared, so its old entries are dropped first.
    if (first->group_next && !finished && kind != OUTPUT_BGPIC) {
        collect = &g_layer_refresh_list;
        collect->count = 0;
    }
    // Tracking also applies to a single object drawing into a picture; its area then goes to the
    // display's pending list. Otherwise the step refreshes by itself.
    const bool track = kind == OUTPUT_BGPIC || collect;
    for (AsyncDrawObject* o = first; o;) {
        AsyncDrawObject* next = o->group_next;
        if (finished) {
            if (o->finish) o->finish(o->state, 1);
            unlink(o);
            destroy(vm, o, 1);
        } else if (!o->done) {
            Layer* layer = nullptr;
            LayerBox before{};
            if (track) {
                ask(o, ADMSG_COLLECT, reinterpret_cast<void*>(intptr_t(1)));
                layer = layer_of(o);
                before = current_bounds(layer);
            }
            if (int e = o->step(o->state, &o->done)) return e;
            if (track) {
                LayerBox after = current_bounds(layer);
                // Both the old and the new place need repainting: a 50 wide box moved from x 10 to
                // x 20 gives x 10, width 60.
                union_rect(&after.x, &after.y, &after.width, &after.height, before.x, before.y, before.width,
                           before.height);
                RectList* list = collect;
                if (!list) {
                    Display* d = display_current();
                    list = d ? &d->pending_rects : nullptr;
                }
                if (list && after.width > 0 && after.height > 0)
                    rect_list_add(list, after.x, after.y, after.width, after.height, 1);
                ask(o, ADMSG_COLLECT, nullptr);
            }
        }
        o = next;
    }
    // One refresh after every member has stepped, so the group's changes appear together.
    if (collect) layer_refresh_rect_list(collect);
    return 0;
}

// ---- What the commands do ---------------------------------------------------------------

int gfx_async_find_current(const ObjectId& id, AsyncDrawObject** out) {
    // On ERR_ADFWRONGDISP *out is already set to the object found.
    if (int e = gfx_async_find(id, out)) return e;
    const Display* d = display_current();
    if (!d || (*out)->display != d) return ERR_ADFWRONGDISP;
    return 0;
}

int gfx_async_next_frame(VMState* vm, AsyncDrawObject* o, int* done) {
    // Sampled before stepping, so the call that draws the last frame still reports 0. With 10
    // frames the eleventh call ends the group and reports 1, and o is freed by then.
    const int finished = group_done(o) ? 1 : 0;
    if (int e = gfx_async_draw_frame(vm, o, finished)) return e;
    *done = finished;
    return 0;
}

int gfx_async_seek_frame(VMState* vm, AsyncDrawObject* o, double given, int* done) {
    // Needs a current display, which a successful gfx_async_find_current guarantees.
    Display* d = display_current();
    *done = 0;
    if (!d->layers_on) return ERR_NOLAYERS;
    if (o->group_next) return ERR_WRONGUSAGE;
    const int32_t f = given < 1 ? 0 : num_to_i32(given);
    const intptr_t current = ask(o, ADMSG_CURRENT_FRAME, nullptr);
    const intptr_t total = ask(o, ADMSG_TOTAL_FRAMES, nullptr);
    // With 10 frames and the last one drawn, 0 or 11 ends and frees the object, while 4 still
    // seeks back. Before the end, 11 is an error.
    if ((f > total || f == 0) && o->done) {
        if (int e = gfx_async_draw_frame(vm, o, 1)) return e;
        *done = 1;
    } else if (f > total) {
        return ERR_ANIMFRAME;
    } else if (f == current && f != 0) {
        *done = 0;
    } else if (f == current + 1 || f == 0) {
        // 0 asks for the next frame; before the first frame it is not "the frame drawn
        // last", so it steps as well.
        if (int e = gfx_async_draw_frame(vm, o, 0)) return e;
        *done = 0;
    } else {
        // Reached only by a real jump, such as from frame 3 to 7 or back to 2; frame 4 would have
        // been an ordinary step.
        int32_t frame = f;
        if (intptr_t e = ask(o, ADMSG_SEEK, &frame)) return int(e);
        // Drawing into a picture only queues the layer's area; other output is redrawn by the
        // object at once.
        if (d->output.kind == OUTPUT_BGPIC) {
            if (Layer* layer = layer_of(o)) layer_queue_refresh(&d->pending_rects, layer, layer->displayed_state);
        } else {
            ask(o, ADMSG_REDRAW, nullptr);
        }
        // Seeking back from the last frame clears done, so the object can be stepped again. Here
        // *done of 1 means the last frame is showing and the object still exists.
        o->done = f == total ? 1 : 0;
        *done = o->done;
    }
    return 0;
}

int gfx_async_end(VMState* vm, const ObjectId& id, int finish) {
    AsyncDrawObject* o = nullptr;
    if (int e = gfx_async_find(id, &o)) return e;
    // The walk starts at the object found, so the first member's handle ends the whole group.
    end_group(vm, o, finish != 0);
    return 0;
}
