// Copy on write for objects that layers show, and the queries over all layers.
#include "display/object_refs.h"

#include "pictures/bgpic.h"
#include "display/layer.h"
#include "runtime/object_types.h"

namespace {

// The relation runs one way: a search for BRUSH also accepts BRUSHPART layers, but a search for
// BRUSHPART does not accept BRUSH layers.
int32_t related_type(int32_t type) { return type == OBJTYPE_BRUSH ? int32_t{OBJTYPE_BRUSHPART} : int32_t{LAYER_NOOBJECT}; }

// A visitor that returns true ends both loops at once, and that becomes the result. Visitors that
// must reach every layer therefore return false even after a change.
template <typename Fn>
bool each_layer(Fn fn) {
    for (ObjectHeader* h = g_bgpics; h; h = h->next) {
        // The list links ObjectHeader records, so this cast relies on the header being at the very
        // start of BGPic.
        BGPic* p = reinterpret_cast<BGPic*>(h);
        for (Layer* l = p->layers.first; l; l = l->next)
            if (fn(p, l)) return true;
    }
    return false;
}

}  // namespace

int layer_matches(const Layer* layer, int32_t type, const ObjectId& id) {
    return (layer->type == type || layer->type == related_type(type)) && object_id_equal(layer->id, id);
}

int layers_detach_object(VMState* vm, int32_t type, const ObjectId& id, ObjectCopyRoutine copy, void* object,
                         void** out_copy) {
    if (!copy) return 0;
    if (!layers_find_object(type, id, nullptr, nullptr, nullptr)) return 0;
    // The request is read back after a successful copy: its pointer is then the address given to
    // the layers and to the caller.
    ObjectId request{0, reinterpret_cast<void*>(1)};
    if (int e = copy(vm, object, &request)) return e;
    // The layers now carry number 0 and the copy's address, so they no longer match the old
    // identifier. A second call for the same object finds no layer and makes no further copy.
    layers_replace_object(type, id, request.pointer);
    *out_copy = request.pointer;
    return 0;
}

int layers_set_object_id(int32_t type, const ObjectId& id, const ObjectId& new_id) {
    // The identifier is copied first: it may be a layer's own field, which changes below.
    const ObjectId old = id;
    int replaced = 0;
    each_layer([&](BGPic*, Layer* l) {
        if (layer_matches(l, type, old)) {
            l->id = new_id;
            replaced = 1;
        }
        return false;
    });
    return replaced;
}

int layers_replace_object(int32_t type, const ObjectId& id, void* address) {
    return layers_set_object_id(type, id, ObjectId{0, address});
}

int layers_find_object(int32_t type, const ObjectId& id, const Layer* except, BGPic** out_picture,
                       Layer** out_layer) {
    BGPic* found_picture = nullptr;
    Layer* found = nullptr;
    each_layer([&](BGPic* p, Layer* l) {
        // The clip region search ignores except and looks at the base state only. A null
        // id.pointer must not match, or each layer without a clip region would count as a hit.
        bool hit = type == OBJTYPE_CLIPREGION ? id.pointer && l->base_state && l->base_state->clip == id.pointer
                                               : l != except && layer_matches(l, type, id);
        if (hit) {
            found_picture = p;
            found = l;
        }
        return hit;
    });
    // The out parameters are written only on a hit, so after a 0 the caller's variables hold their
    // former values.
    if (!found) return 0;
    if (out_picture) *out_picture = found_picture;
    if (out_layer) *out_layer = found;
    return 1;
}

BGPic* layers_find_bgpic(const Layer* layer) {
    BGPic* owner = nullptr;
    each_layer([&](BGPic* p, Layer* l) {
        if (l == layer) owner = p;
        return l == layer;
    });
    return owner;
}

void layers_forget_clip_region(const ClipRegion* region) {
    // Without this return a null region would compare equal to the empty clip field of states that
    // have none.
    if (!region) return;
    each_layer([&](BGPic*, Layer* l) {
        LayerFrameState* states[3];
        int n = 0;
        // The search in layers_find_object reads base_state alone, but a region can be referenced
        // from the other states too, so each state reported here is checked.
        layer_distinct_states(l, states, &n);
        for (int i = 0; i < n; ++i)
            if (states[i]->clip == region) states[i]->clip = nullptr;
        return false;
    });
}
