// What the draw-option parser and the transform arithmetic ask of the current display and
// its background picture, answered from the display and picture records.
#include "pictures/bgpic.h"
#include "display/display.h"
#include "display/draw_options.h"
#include "display/layer.h"
#include "display/layer_render.h"
#include "display/output_select.h"

int32_t draw_current_layer_count() { return g_current_bgpic ? count_layers(g_current_bgpic) : 0; }

// "insertpos" names a layer of the current background picture: its 1-based position, or
// -1 when no layer has that name.
int32_t draw_current_layer_by_name(const char* name) {
    const int32_t position = find_layer_index_by_name(g_current_bgpic, name);
    return position > 0 ? position : -1;
}

int draw_current_layers_on() {
    const Display* d = display_current();
    return d ? d->layers_on : 1;  // without a display nothing is drawn
}

// A display that scales its layers, with its scaled size and the shown picture's
// working size.
int draw_current_layer_scale(DrawLayerScale* out) {
    const Display* d = display_current();
    if (!d || !d->layer_scale || d->scale_width <= 0 || d->scale_height <= 0 || !d->picture) return 0;
    *out = DrawLayerScale{d->x_factor, d->y_factor, d->scale_width, d->scale_height, d->picture->working_width,
                          d->picture->working_height};
    return 1;
}

int draw_current_palette_depth(int32_t* depth) { return display_palette_output_depth(display_current(), depth); }

// The filters of a drawing's options, in priority order, applied to its images in place;
// extra1 and extra2 are the palette image and its 256 entries when the images have them.
int draw_apply_filters(const FilterSlot* slots, Bitmap** bitmap, Bitmap** mask, Bitmap** alpha, void* extra1,
                       void* extra2, int32_t width, int32_t height) {
    image_apply_filters(slots, *bitmap, *mask, *alpha, static_cast<Bitmap*>(extra1), static_cast<uint32_t*>(extra2),
                        width, height, 0);
    return 0;
}

// The current background picture is the display's, or the selection record standing in
// for it.
int display_palette_output_depth(Display* d, int32_t* depth) {
    DrawTarget out;
    if (output_target_of(d, &out) && out.palette_image) {
        *depth = out.depth;
        return 1;
    }
    if (g_current_bgpic && g_current_bgpic->palette) {
        *depth = g_current_bgpic->depth;
        return 1;
    }
    return 0;
}
