// The layer scaling engine (see display_layer_scale.h).
#include "display/display_layer_scale.h"

#include "display/display.h"
#include "display/layer_render.h"
#include "pictures/bgpic.h"

// Compares the wanted size with the one the current set was last built at, so the bitmaps are
// rebuilt only when the two differ.
int display_apply_layer_scale(VMState* vm, Display* d) {
    BGPic* p = d->picture;
    if (!p) return 0;
    const bool on = d->layer_scale && d->scale_width > 0 && d->scale_height > 0 &&
                    (d->scale_width != p->working_width || d->scale_height != p->working_height);
    const int32_t w = on ? d->scale_width : p->working_width, h = on ? d->scale_height : p->working_height;
    const bool resized = p->current_width != w || p->current_height != h;
    if (resized) {
        if (on) {
            BitmapSet fresh{};
            // The new set is built before the old one is freed, so a failed build leaves the
            // current set and its recorded size as they were.
            if (int e = bgpic_bitmaps_build(vm, p, w, h, d->smooth_scale, &fresh)) return e;
            bgpic_free_set(&p->current, &p->base, &p->working);
            p->current = fresh;
        } else {
            bgpic_free_set(&p->current, &p->base, &p->working);
            p->current = p->working;
        }
        p->current_width = w;
        p->current_height = h;
    }
    // videos played straight on the display follow its scale
    if (g_display_video_hooks.rescale) g_display_video_hooks.rescale(d);
    // With scaling on, the layers are drawn again at every call; with it off, only on the call
    // that went back to the working size.
    if ((!on && !resized) || !p->layers.first) return 0;
    // The layers are rendered for this display and its picture.
    Display* before = display_current();
    BGPic* before_picture = g_current_bgpic;
    display_set_current(d);
    const int e = layers_rerender_all(vm, p);
    // Both selections are put back before the result is looked at, so an error leaves them
    // restored too.
    display_set_current(before);
    g_current_bgpic = before_picture;
    return e;
}
