// The layer compositor.
#include "display/layer_compose.h"

#include "display/bgpic.h"
#include "display/display.h"
#include "display/layer.h"

int layer_compose_rect(Display*, BGPic*, const ComposeTarget*, int32_t, int32_t, int32_t, int32_t, uint32_t) {
    return 0;
}
int layer_compose_blend(VMState*, const ComposeBlend&) { return 0; }
void layer_shadow_rect(Display*, BGPic*, Layer*, LayerFrameState* s, uint32_t, int32_t* x, int32_t* y, int32_t* w,
                       int32_t* h) {
    *x = s->x, *y = s->y, *w = s->width, *h = s->height;
}
int layer_ensure_border(Display*, BGPic*, Layer*, LayerFrameState*, uint32_t) { return 0; }
void layer_state_bounds(Display*, BGPic*, Layer*, LayerFrameState* s, int32_t* x, int32_t* y, int32_t* w,
                        int32_t* h) {
    *x = s->x, *y = s->y, *w = s->width, *h = s->height;
}
int layer_is_single_color(const Layer*, int) { return 0; }
