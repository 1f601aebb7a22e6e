#include "display/layer_movelist.h"

#include <array>
#include <memory>
#include <new>
#include <vector>

#include "base/error_codes.h"
#include "display/dirty_rects.h"
#include "display/display.h"
#include "display/layer.h"
#include "display/layer_anim.h"
#include "display/layer_lookup.h"
#include "display/layer_move.h"
#include "display/layer_ops.h"
#include "display/object_display.h"
#include "pictures/bgpic.h"
#include "runtime/errors.h"
#include "runtime/object_types.h"

namespace {

struct MoveList {
    ObjectId id;
    std::vector<MoveEntry> entries;
};

std::vector<std::unique_ptr<MoveList>> g_lists;

MoveList* find_list(const ObjectId& id) {
    for (auto& m : g_lists)
        if (id.pointer ? m->id.pointer == id.pointer : (!m->id.pointer && m->id.number == id.number)) return m.get();
    return nullptr;
}

int list_not_found(const ObjectId& id) {
    if (id.pointer) return ERR_FINDARRAY;
    set_error_arg_number(id.number);
    return ERR_FINDMOVE;
}

// One run of a list: the picture, the refresh list and the entries done so far.
struct MoveRun {
    VMState* vm;
    BGPic* picture;
    RectList* list;
    const std::vector<MoveEntry>& entries;
    std::array<char, MOVELIST_MAX_ENTRIES> done{};

    void queue(Layer* l) {
        if (l->displayed_state) layer_queue_refresh(list, l, l->displayed_state);
    }
    // Moves the layer to the entry's position without refreshing; the old area and, when
    // shown, the new one are queued. use_extra: extra 1 hides, 0 shows; else it shows.
    void place(Layer* l, const MoveEntry& e, bool use_extra) {
        queue(l);
        layer_move_anchored(vm, l, e.x, e.y, 1, 1, LAYERMOVE_POSITIONS_ONLY, 1);
        if (!use_extra || e.extra == 0) l->hidden = 0;
        else if (e.extra == 1) l->hidden = 1;
        if (!l->hidden) queue(l);
    }
    int layer_at(const MoveEntry& e, Layer** out) {
        *out = get_layer_by_index(picture, e.object.number);
        return *out ? 0 : ERR_LAYERRANGE;
    }
    int direct(size_t i);
    int match(Layer* l);
    int fallback(size_t i);
    int add_anim(const MoveEntry& e);
    int add_on_top(const MoveEntry& e, int32_t type, int32_t frame);
};

// The entries that name their layer (or remove one); the others wait for the matching.
int MoveRun::direct(size_t i) {
    const MoveEntry& e = entries[i];
    Layer* l = nullptr;
    done[i] = 1;
    switch (e.op) {
    case OBJTYPE_UNDO: {
        LayerBox box{0, 0, 0, 0};
        if (int err = layer_undo_find_remove(vm, e.x, e.object, e.y ? e.y : 1, 1, &box)) return err;
        if (box.width > 0 && box.height > 0) rect_list_add(list, box.x, box.y, box.width, box.height, 1);
        return 0;
    }
    case OBJTYPE_LAYER:
        if (int err = layer_at(e, &l)) return err;
        place(l, e, true);
        return 0;
    case OBJTYPE_INSERTBRUSH:
        if (int err = layer_insert(vm, e.extra, OBJTYPE_BRUSH, e.object, e.x, e.y, 1, 0, 0, &l)) return err;
        queue(l);
        return 0;
    case OBJTYPE_HIDELAYER:
        if (int err = layer_at(e, &l)) return err;
        queue(l);
        l->hidden = 1;
        return 0;
    case OBJTYPE_REMOVELAYER:
        if (int err = layer_at(e, &l)) return err;
        if (layer_in_merged(picture, l)) return 1674;  // part of a merged layer
        layer_remove(vm, l, 0, nullptr, list, 1);
        return 0;
    case OBJTYPE_NEXTFRAME2:
        if (int err = layer_at(e, &l)) return err;
        if (l->type != OBJTYPE_ANIM && l->type != OBJTYPE_TEXTOUT) return ERR_WRONGUSAGE;
        if (int err = anim_layer_set_frame(vm, l, LAYER_KEEP, LAYER_KEEP, e.extra, 1, nullptr)) return err;
        place(l, e, false);
        return 0;
    default:
        done[i] = 0;
        return 0;
    }
}

// The lowest layer made from an entry's object takes the entry.
int MoveRun::match(Layer* l) {
    for (size_t i = 0; i < entries.size(); ++i) {
        const MoveEntry& e = entries[i];
        if (done[i] || l->created_id.number != e.object.number || l->created_id.pointer != e.object.pointer) continue;
        if ((e.op == OBJTYPE_BRUSH || e.op == OBJTYPE_TEXTOBJECT) && l->type == e.op) {
            place(l, e, false);
            done[i] = 1;
        } else if (e.op == OBJTYPE_HIDEBRUSH && l->type == OBJTYPE_BRUSH) {
            queue(l);
            l->hidden = 1;
            done[i] = 1;
        } else if (e.op == OBJTYPE_NEXTFRAME && l->type == OBJTYPE_ANIM) {
            done[i] = 1;
            if (int err = anim_layer_set_frame(vm, l, LAYER_KEEP, LAYER_KEEP, e.extra, 1, nullptr)) return err;
            place(l, e, false);
        }
    }
    return 0;
}

// An anim entry no layer took: the frame as a new layer on top.
int MoveRun::add_anim(const MoveEntry& e) {
    if (!g_anim_layer_hooks.info) return ERR_UNIMPLCMD;
    AnimLayerInfo info;
    if (int err = g_anim_layer_hooks.info(e.object, &info)) return err;
    int32_t frame = e.extra;
    if (frame == -1) frame = info.frames;
    else if (frame == 0) frame = info.frames != 1 ? 2 : 1;
    else if (frame < 1 || frame > info.frames) return ERR_ANIMFRAME;
    return add_on_top(e, OBJTYPE_ANIM, frame - 1);
}

// The object of an entry no layer took, shown as a new layer on top by the object
// display pipeline (which its own library serves); its area is queued.
int MoveRun::add_on_top(const MoveEntry& e, int32_t type, int32_t frame) {
    ObjectDisplayRequest r;
    r.type = type;
    r.id = e.object;
    r.frame = frame;
    r.x = e.x;
    r.y = e.y;
    r.flags = OBJDISP_NO_DIRECT;
    if (int err = object_display(vm, &r)) return err;
    if (picture->layers.last) queue(picture->layers.last);
    return 0;
}

// An entry no layer took: a brush is added on top; the others cannot be carried out.
int MoveRun::fallback(size_t i) {
    const MoveEntry& e = entries[i];
    if (e.op == OBJTYPE_BRUSH) {
        Layer* l = nullptr;
        if (int err = layer_insert(vm, 0, OBJTYPE_BRUSH, e.object, e.x, e.y, 1, 0, 0, &l)) return err;
        queue(l);
        return 0;
    }
    if (e.op == OBJTYPE_NEXTFRAME) return add_anim(e);
    if (e.op == OBJTYPE_TEXTOBJECT) return add_on_top(e, OBJTYPE_TEXTOBJECT, 0);
    return ERR_WRONGUSAGE;
}

}  // namespace

int movelist_add(ObjectId* id, int fresh, const MoveEntry& entry) {
    MoveList* m = fresh ? nullptr : find_list(*id);
    // A numbered list is made on first use; an automatic identifier must name a list.
    if (!m && !fresh && id->pointer) return ERR_FINDARRAY;
    if (!m) try {
        auto made = std::make_unique<MoveList>();
        made->entries.reserve(MOVELIST_MAX_ENTRIES);
        made->id = fresh ? ObjectId{0, made.get()} : *id;
        g_lists.push_back(std::move(made));
        m = g_lists.back().get();
        *id = m->id;
    } catch (const std::bad_alloc&) {
        return ERR_MEM;
    }
    if (m->entries.size() >= MOVELIST_MAX_ENTRIES) return ERR_INTERNAL;
    m->entries.push_back(entry);
    return 0;
}

int movelist_clear(const ObjectId& id) {
    for (auto it = g_lists.begin(); it != g_lists.end(); ++it)
        if ((*it).get() == find_list(id)) {
            g_lists.erase(it);
            return 0;
        }
    return list_not_found(id);
}

int movelist_run(VMState* vm, const ObjectId& id) {
    if (int e = layer_command_check(vm)) return e;
    MoveList* m = find_list(id);
    if (!m) return list_not_found(id);
    LayerRefreshScope scope(display_current());
    MoveRun run{vm, g_current_bgpic, scope.list, m->entries, {}};
    int err = 0;
    for (size_t i = 0; i < m->entries.size() && !err; ++i) err = run.direct(i);
    for (Layer* l = g_current_bgpic->layers.first; l && !err; l = l->next) err = run.match(l);
    for (size_t i = 0; i < m->entries.size() && !err; ++i)
        if (!run.done[i]) err = run.fallback(i);
    // What changed so far is shown even when an entry failed.
    scope.finish();
    return err;
}

void movelists_free_all() { g_lists.clear(); }
