// The layer stack of a background picture, as far as object references need it.
#include "display/layer.h"

#include "core/memory.h"
#include "display/bgpic.h"
#include "display/brush.h"

Layer* layer_push(BGPic* picture, int32_t type, const ObjectId& id) {
    auto* layer = static_cast<Layer*>(sys_alloc(sizeof(Layer), 1));
    if (!layer) return nullptr;
    layer->type = type;
    layer->id = id;
    layer->prev = picture->layers.last;
    if (picture->layers.last) picture->layers.last->next = layer;
    else picture->layers.first = layer;
    picture->layers.last = layer;
    return layer;
}

void layer_unlink_free(BGPic* picture, Layer* layer) {
    if (layer->prev) layer->prev->next = layer->next;
    else picture->layers.first = layer->next;
    if (layer->next) layer->next->prev = layer->prev;
    else picture->layers.last = layer->prev;
    sys_free(layer);
}

int count_layers(const BGPic* picture) {
    int n = 0;
    for (const Layer* l = picture->layers.first; l; l = l->next) ++n;
    return n;
}

void bgpic_free_layers(VMState* vm, BGPic* picture, int purge) {
    while (picture->layers.first) layer_unlink_free(picture, picture->layers.first);
    // Objects that waited for their last layer may go now.
    if (!purge) return;
    brush_free_marked(vm);
    bgpics_free_temporary(vm);
}
