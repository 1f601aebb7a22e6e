// A video frame put into its VIDEO layer in place.
#include "display/layer_video.h"

#include "display/display.h"
#include "display/layer.h"
#include "display/layer_move.h"
#include "display/layer_render.h"
#include "graphics/bitmap.h"
#include "pictures/bgpic.h"
#include "runtime/object_types.h"

int layer_replace_video_frame(VMState* vm, Display* d, Layer* layer, Bitmap* frame) {
    BGPic* picture = d ? d->picture : nullptr;
    Layer* l = picture ? picture->layers.first : nullptr;
    while (l && l != layer) l = l->next;
    LayerFrameState* base = l ? l->base_state : nullptr;
    if (!base || l->type != OBJTYPE_VIDEO || !frame) {
        bitmap_free(frame);
        return 0;
    }
    Bitmap* old = base->base_image;
    base->base_image = frame;
    bitmap_free(old);
    // Everything made from the old picture goes.
    frame_state_free_saved(base);
    layer_free_shadow_cache(l);
    layer_free_border_cache(l);
    layer_free_effect_cache(l);

    // The layer's own display and picture are current while it is drawn again.
    Display* current = display_current();
    BGPic* current_picture = g_current_bgpic;
    display_set_current(d);
    g_current_bgpic = picture;
    int e = 0;
    // Transformed and display-scaled states are made from the new picture.
    if (l->transformed_state != base || l->displayed_state != base || layer_display_scaled(d))
        e = layer_rerender(vm, l);
    if (!e && !l->hidden) layer_redraw_after_change(vm, l, 1);
    display_set_current(current);
    g_current_bgpic = current_picture;
    return e;
}
