// Layer arguments, names, positions and the layers switch of a display.
#include "display/layer_lookup.h"

#include "base/error_codes.h"
#include "display/bgpic.h"
#include "display/layer.h"

int layer_command_check(VMState*) { return 0; }

int get_layer_arg_ex(VMState*, int, BGPic*, Layer** out, int32_t* cursor, int* is_group) {
    *out = nullptr;
    if (cursor) *cursor = -1;
    if (is_group) *is_group = 0;
    return ERR_LAYERRANGE;
}

int layer_index_of(const BGPic* picture, const Layer* layer) {
    if (!picture) picture = g_current_bgpic;
    if (!picture) return -1;
    int n = 1;
    for (const Layer* l = picture->layers.first; l; l = l->next, ++n)
        if (l == layer) return n;
    return -1;
}

int layer_set_list_position(Layer*, int32_t) { return 0; }

int layers_enable_check(VMState*, Display*) { return ERR_UNIMPLCMD; }

int layers_disable(VMState*) { return ERR_UNIMPLCMD; }

int layer_rename(Layer*, const char*) { return ERR_UNIMPLCMD; }

int rects_intersect_xywh(int32_t x1, int32_t y1, uint32_t w1, uint32_t h1, int32_t x2, int32_t y2, uint32_t w2,
                         uint32_t h2) {
    const int64_t ax2 = int64_t(x1) + (w1 ? int64_t(w1) - 1 : 0), ay2 = int64_t(y1) + (h1 ? int64_t(h1) - 1 : 0);
    const int64_t bx2 = int64_t(x2) + (w2 ? int64_t(w2) - 1 : 0), by2 = int64_t(y2) + (h2 ? int64_t(h2) - 1 : 0);
    return ay2 >= y2 && by2 >= y1 && ax2 >= x2 && bx2 >= x1;
}
