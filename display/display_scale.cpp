// Display scaling arithmetic (see display_scale.h).
#include "display/display_scale.h"

#include <cmath>

#include "pictures/bgpic.h"
#include "display/display.h"
#include "platform/os_display.h"
#include "screen/window_dispatch.h"

// The height is tried first from the full box width, and only if that overflows is the width
// derived from the box height. A 320 x 200 picture in an 800 x 600 box gives 800 x 500; in an 800
// x 400 box the height 500 is too much, so the result is 640 x 400. The products are formed in
// double, so large sizes cannot overflow 32 bits.
void display_fit_aspect(int32_t box_width, int32_t box_height, int32_t width, int32_t height, int32_t* out_width,
                        int32_t* out_height) {
    // A picture without a size has no aspect ratio, and dividing by it would fail, so the whole
    // box is the answer.
    if (width <= 0 || height <= 0) {
        *out_width = box_width;
        *out_height = box_height;
        return;
    }
    int32_t w = box_width;
    int32_t h = static_cast<int32_t>(static_cast<double>(box_width) * height / width);
    if (h > box_height) {
        w = static_cast<int32_t>(static_cast<double>(width) / height * box_height);
        h = box_height;
    }
    *out_width = w;
    *out_height = h;
}

ScaleBorders display_borders_for(int32_t window_width, int32_t window_height, int32_t picture_width,
                                 int32_t picture_height) {
    ScaleBorders b{};
    b.left = (window_width - picture_width) / 2;
    // The far border is the remainder, not a second halving, so both borders and the picture add
    // up to the window exactly: 801 wide with a 640 wide picture gives 80 and 81.
    b.right = window_width - b.left - picture_width;
    b.top = (window_height - picture_height) / 2;
    b.bottom = window_height - b.top - picture_height;
    return b;
}

void display_set_borders(Display* d, int32_t window_width, int32_t window_height, int32_t picture_width,
                         int32_t picture_height) {
    const ScaleBorders b = display_borders_for(window_width, window_height, picture_width, picture_height);
    d->border_l = b.left;
    d->border_t = b.top;
    d->border_r = b.right;
    d->border_b = b.bottom;
}

void display_keep_proportions(Display* d, const BGPic* picture, int32_t width, int32_t height) {
    if (!picture) picture = d->picture;
    const bool transparent = picture && bgpic_has_transparency(picture);
    // In these cases the picture is stretched over the window. The borders must be zeroed here, or
    // those of an earlier fit would survive.
    if (!(d->flags & DFLAG_KEEPPROPORTIONS) || transparent || d->picture_width <= 0 || d->picture_height <= 0) {
        d->scale_width = width;
        d->scale_height = height;
        d->border_l = d->border_t = d->border_r = d->border_b = 0;
        return;
    }
    int32_t pw = d->picture_width, ph = d->picture_height;
    // A given picture's own size decides the aspect ratio; the display's recorded size is only the
    // fallback when there is no picture.
    if (picture) bgpic_get_size(picture, &pw, &ph);
    display_fit_aspect(width, height, pw, ph, &d->scale_width, &d->scale_height);
    display_set_borders(d, width, height, d->scale_width, d->scale_height);
}

int display_has_borders(const Display* d) {
    return d->border_l || d->border_t || d->border_r || d->border_b ? 1 : 0;
}

// The last pixel inside the region is scaled, not the width. With x 10, width 5 and factor 1.5 the
// edges become 15 and 21, so the new width is 7. Both edges are worked out before the first write
// to out, so in and out may be the same region.
void display_scale_region(double fx, double fy, const DisplayRegion& in, DisplayRegion* out) {
    // nearbyint rounds to nearest with ties to even in the default rounding mode
    const int32_t x = static_cast<int32_t>(std::nearbyint(in.x * fx));
    const int32_t y = static_cast<int32_t>(std::nearbyint(in.y * fy));
    const int32_t right = static_cast<int32_t>(std::nearbyint((double(in.x) + in.width - 1) * fx));
    const int32_t bottom = static_cast<int32_t>(std::nearbyint((double(in.y) + in.height - 1) * fy));
    out->type = in.type;
    out->x = x;
    out->y = y;
    out->width = right - x + 1;
    out->height = bottom - y + 1;
}

void display_scale_regions(const Display* d, const DisplayRegion* unscaled, DisplayRegion* regions, int count) {
    for (int i = 0; i < count; ++i) display_scale_region(d->x_factor, d->y_factor, unscaled[i], &regions[i]);
}

void display_scale_to_window(Display* d, int32_t width, int32_t height) {
    d->width = width;
    d->height = height;
    // This has to come before the factors, which divide the scale size it stores.
    display_keep_proportions(d, nullptr, width, height);
    if (d->picture_width > 0 && d->picture_height > 0) {
        d->x_factor = double(d->scale_width) / d->picture_width;
        d->y_factor = double(d->scale_height) / d->picture_height;
    }
}

void display_complete_scale_size(Display* d, const Display* reference, bool scale_mode_given) {
    if (!reference) reference = d;
    const bool w = d->scale_width > 0, h = d->scale_height > 0;
    // Without any scale size there is nothing to complete, and auto scaling must not be turned on.
    if (!w && !h) return;
    if (!h) d->scale_height = reference->height;
    if (!w) d->scale_width = reference->width;
    if (!scale_mode_given && !(d->flags & (DFLAG_AUTOSCALE | DFLAG_LAYERSCALE))) {
        d->flags |= DFLAG_AUTOSCALE;
        d->auto_scale = 1;
    }
}

void display_minimum_size(int32_t* width, int32_t* height) { screen_minimum_size(width, height); }
