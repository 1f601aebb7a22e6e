// The layer side of a layers selection (see output_select.h).
#include "pictures/bgpic.h"
#include "display/layer.h"
#include "display/output_select.h"

void output_reveal_layers(BGPic* picture) {
    if (!picture) return;
    for (Layer* l = picture->layers.first; l; l = l->next) l->pending_reveal = 0;
}
