// What the draw-option parser and the transform arithmetic ask of the current display and
// its background picture, answered from the display and picture records.
#include "display/bgpic.h"
#include "display/display.h"
#include "display/draw_options.h"
#include "display/layer.h"

namespace {

int32_t current_layer_count() { return g_current_bgpic ? count_layers(g_current_bgpic) : 0; }

int current_layers_on() {
    const Display* d = display_current();
    return d ? d->layers_on : 1;  // without a display nothing is drawn
}

// A display that scales its layers, with its scaled size and the shown picture's
// working size.
int current_layer_scale(DrawLayerScale* out) {
    const Display* d = display_current();
    if (!d || !d->layer_scale || d->scale_width <= 0 || d->scale_height <= 0 || !d->picture) return 0;
    *out = DrawLayerScale{d->x_factor, d->y_factor, d->scale_width, d->scale_height, d->picture->working_width,
                          d->picture->working_height};
    return 1;
}

}  // namespace

void draw_options_install_display_hooks() {
    g_draw_options_hooks.layer_count = current_layer_count;
    g_draw_options_hooks.layers_on = current_layers_on;
    g_draw_options_hooks.layer_scale = current_layer_scale;
}
