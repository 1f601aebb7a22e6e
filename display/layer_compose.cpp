// The layer compositor: background, layers with shadows and borders, transparency.
#include "display/layer_compose.h"
#include "display/sprite.h"
#include "pictures/overlay.h"

#include <algorithm>
#include <cmath>

#include "base/error_codes.h"
#include "core/number_conv.h"
#include "pictures/bgpic.h"
#include "display/clip_region.h"
#include "display/dirty_rects.h"
#include "display/display.h"
#include "screen/display_blit.h"
#include "display/layer.h"
#include "display/layer_render.h"
#include "graphics/bitmap.h"
#include "graphics/bitmap_prims.h"
#include "graphics/coords.h"
#include "graphics/image_effects.h"
#include "graphics/image_ops.h"
#include "runtime/object_types.h"

namespace {

struct Target {
    Bitmap* image;
    Bitmap* alpha;
    Bitmap* palette_image;
    const uint32_t* palette;
    int32_t depth;
    int32_t ox, oy;  // picture position of the target's origin
    int32_t width, height;
};

bool is_part_type(int32_t type) {
    return type == OBJTYPE_BRUSHPART || type == OBJTYPE_BGPICPART || type == OBJTYPE_VIDEO;
}

bool is_outline_shape(int32_t type) { return is_shape_type(type) || type == LAYER_LINE; }

VMState* compose_vm() { return display_vm(); }

// Meets (x, y, w, h) with the element rectangle; false when they do not meet.
bool meet(int32_t x, int32_t y, int32_t w, int32_t h, int32_t ex, int32_t ey, int32_t ew, int32_t eh, int32_t* ix,
          int32_t* iy, int32_t* iw, int32_t* ih) {
    rect_intersection(x, y, w, h, ex, ey, ew, eh, ix, iy, iw, ih);
    return *iw > 0 && *ih > 0;
}

// The display's composition buffer at the picture's display-sized size.
Bitmap* composition_buffer(Display* d, const BGPic* p) {
    if (!d) return nullptr;
    const int32_t w = p->current_width, h = p->current_height;
    if (d->composition && (d->composition->width != w || d->composition->height != h)) {
        bitmap_free(d->composition);
        d->composition = nullptr;
    }
    if (!d->composition && w > 0 && h > 0) d->composition = bitmap_new(w, h, 0, nullptr);
    return d->composition;
}

// Points a blit at a target picture: its images, the position and size there.
void aim(BlitRequest& r, OutputTarget& out, Bitmap* image, Bitmap* alpha, Bitmap* palette_image,
         const uint32_t* palette, int32_t depth, int32_t dx, int32_t dy, int32_t width, int32_t height,
         int32_t target_width, int32_t target_height) {
    r.dest = image;
    r.dest_palette_bitmap = palette_image;
    r.dest_palette = palette;
    r.dest_depth = depth;
    r.dx = dx, r.dy = dy, r.width = width, r.height = height;
    r.dest_width = target_width, r.dest_height = target_height;
    out.kind = OUTPUT_BGPIC;
    out.bitmap = image;
    out.alpha = alpha;
    out.palette_image = palette_image;
    out.palette = palette;
    out.depth = depth;
    r.target = &out;
}

// A plain 1:1 copy of a background rectangle into the target.
void copy_background(Bitmap* source, Bitmap* source_palette, const uint32_t* palette, const Target& t, int32_t sx,
                     int32_t sy, int32_t w, int32_t h) {
    if (!source && !source_palette) return;
    BlitRequest r;
    r.source = source;
    r.source_palette_bitmap = source ? nullptr : source_palette;
    r.source_palette = palette;
    r.sx = sx, r.sy = sy;
    OutputTarget out;
    aim(r, out, t.image, nullptr, t.palette_image, t.palette, t.depth, sx - t.ox, sy - t.oy, w, h, t.width, t.height);
    r.source_width = source ? source->width : source_palette->width;
    r.source_height = source ? source->height : source_palette->height;
    r.flags = BLIT_NO_CLIP_REGION | BLIT_NO_OVERLAYS | BLIT_GIVEN_TARGET;
    r.palette_mode = PALETTEMODE_PEN;
    r.draw_pen = 0;
    r.dither_mode = DITHERMODE_NONE;
    blit_bitmap(compose_vm(), r);
}

ComposeBlend blend_into(const Target& t) {
    ComposeBlend b{};
    b.target = t.image;
    b.target_alpha = t.alpha;
    b.target_palette_image = t.palette_image;
    b.target_palette = t.palette;
    b.target_depth = t.depth;
    b.target_width = t.width;
    b.target_height = t.height;
    b.clip_ox = t.ox, b.clip_oy = t.oy;
    b.pen = -1;
    b.palette_mode = PALETTEMODE_REMAP;
    return b;
}

// A display scaling its layers draws them over its picture built at the scale, not over
// its back buffer of the logical size.
bool background_outscaled(const Display* d) {
    const BGPic* shown = d->picture;
    return shown && d->background &&
           (d->background->width != shown->current_width || d->background->height != shown->current_height);
}

double display_factor(const Display* d, bool x, uint32_t flags) {
    if (!d || (flags & COMPOSE_UNSCALED)) return 1.0;
    return x ? d->x_factor : d->y_factor;
}

// The border rectangle of a state.
void border_rect(const LayerFrameState* s, int32_t* x, int32_t* y, int32_t* w, int32_t* h) {
    *x = num_i64_to_i32(int64_t{s->x} - s->border_dx), *y = num_i64_to_i32(int64_t{s->y} - s->border_dy);
    *w = s->border_width, *h = s->border_height;
}

// Whether the state's effects are made at the display's scale: a shape drawn anew at the
// display's factors has its shadow and border grown by them as the shape is.
bool effects_at_scale(const Display* d, const LayerFrameState* s) { return d && s->scaled_width > 0; }

// The shadow's blur radius and sigma for the state.
double shadow_radius(const Display* d, const Layer* l, const LayerFrameState* s) {
    return effects_at_scale(d, s) ? l->shadowradius * std::sqrt(d->x_factor * d->y_factor) : l->shadowradius;
}
double shadow_sigma(const Display* d, const Layer* l, const LayerFrameState* s) {
    return effects_at_scale(d, s) ? l->shadowsigma * std::sqrt(d->x_factor * d->y_factor) : l->shadowsigma;
}

constexpr double kShadowGrowMax = 1 << 24;  // also the border's largest size

// The shadow's grow amount: the blur radius, none for a palette-image shadow.
int32_t shadow_grow(const Display* d, const Layer* l, const LayerFrameState* s) {
    const bool pen_shadow = l->palettemode == PALETTEMODE_PEN && s->shadow_plane && d &&
                            d->output.palette_image && layer_is_single_color(l, 1);
    // Far beyond any picture, and small enough for the boxes grown by it.
    return pen_shadow ? 0 : int32_t(num_clamp(shadow_radius(d, l, s), 0.0, kShadowGrowMax));
}

// Builds the state's shadow cache when missing.
void ensure_shadow(Display* d, BGPic* p, Layer* l, LayerFrameState* s, uint32_t flags) {
    if (s->shadow_alpha || s->shadow_plane) return;
    int32_t opacity = l->palettemode == PALETTEMODE_PEN && p->palette ? 255 : 255 - int32_t(l->shadowcolor >> 24);
    if (l->fx_shadow_level && !(flags & COMPOSE_OPAQUE))
        opacity = int32_t(double(l->fx_shadow_level - 1) / 255.0 * opacity);
    const double radius = shadow_radius(d, l, s), sigma = shadow_sigma(d, l, s);
    if (l->border && (s->border_alpha || s->border_palimage)) {
        s->shadow_alpha = shadow_border_new(s->border_alpha, nullptr, s->border_palimage, 0, 0, 0, s->border_width,
                                            s->border_height, radius, sigma, opacity, 0, 0);
        return;
    }
    LayerImages r;
    if (render_layer(compose_vm(), l, s, -1, RENDER_FILTERED | RENDER_TRANSFORMED, &r)) return;
    int32_t px = 0, py = 0;
    if (is_part_type(l->type) && r.set != LAYER_SET_FILTERED) px = s->tail.image.part_x, py = s->tail.image.part_y;
    const int32_t pen = r.palette_image ? r.transparent_pen : -1;
    s->shadow_alpha = shadow_border_new(r.alpha, r.mask, r.palette_image, pen, px, py, s->width, s->height, radius,
                                        sigma, opacity, 0, 0);
}

// Blends one coverage plane filled with a colour.
void blend_plane(const Target& t, Bitmap* plane, int32_t ex, int32_t ey, int32_t x, int32_t y, int32_t w,
                 int32_t h, uint32_t colour, int32_t transparency) {
    int32_t ix, iy, iw, ih;
    if (!plane || !meet(x, y, w, h, ex, ey, plane->width, plane->height, &ix, &iy, &iw, &ih)) return;
    ComposeBlend b = blend_into(t);
    b.sx = ix - ex, b.sy = iy - ey;
    b.tx = ix - t.ox, b.ty = iy - t.oy;
    b.width = iw, b.height = ih;
    b.source_width = plane->width, b.source_height = plane->height;
    b.alpha = plane;
    b.pen = int32_t(colour & 0xFFFFFF);
    b.transparency = transparency;
    layer_compose_blend(compose_vm(), b);
}

// Whether the layer's own image is left to its border: an unfilled shape whose border has
// its colour.
bool image_left_to_border(const Layer* l, const LayerFrameState* base) {
    if (!base) return false;
    int32_t filled = 0;
    uint32_t colour = 0;
    if (is_outline_shape(l->type)) {
        filled = base->tail.shape.filled, colour = base->tail.shape.color;
    } else if (l->type == OBJTYPE_VECTORPATH) {
        filled = base->tail.path.filled, colour = base->tail.path.color;
    } else {
        return false;
    }
    if (filled) return false;
    return base->base_palimage ? l->drawpen == l->borderpen : colour == l->bordercolor;
}

void compose_layer(Display* d, BGPic* p, Layer* l, const Target& t, int32_t x, int32_t y, int32_t w, int32_t h,
                   uint32_t flags) {
    LayerFrameState* s = (flags & COMPOSE_UNSCALED) ? l->transformed_state : l->displayed_state;
    if (!s) return;
    // A clip region confines everything the layer draws.
    if (const ClipRegion* clip = s->clip) {
        int32_t ix, iy, iw, ih;
        if (!meet(x, y, w, h, clip->x, clip->y, clip->width, clip->height, &ix, &iy, &iw, &ih)) return;
        x = ix, y = iy, w = iw, h = ih;
    }
    VMState* vm = compose_vm();
    if (layer_effects_any(l->filters) && !(flags & COMPOSE_NO_FILTERS)) layer_render_if_filtered(vm, l, s, 1);
    const bool opaque = (flags & COMPOSE_OPAQUE) != 0;

    if (l->shadow && !(flags & COMPOSE_NO_SHADOWS)) {
        if (l->border) layer_ensure_border(d, p, l, s, flags);
        ensure_shadow(d, p, l, s, flags);
        int32_t sx, sy, sw, sh;
        layer_shadow_rect(d, p, l, s, flags, &sx, &sy, &sw, &sh);
        const int32_t level = l->globaltransparency && !l->fx_shadow_level && !opaque ? 255 - l->transparency : 255;
        uint32_t colour = l->shadowcolor;
        if (l->palettemode == PALETTEMODE_PEN && t.palette_image && p->palette && l->shadowpen >= 0 &&
            l->shadowpen < 256)
            colour = p->palette[l->shadowpen];
        blend_plane(t, s->shadow_alpha, sx, sy, x, y, w, h, colour, 255 - level);
    }

    if (l->border && !(flags & COMPOSE_NO_BORDERS)) {
        layer_ensure_border(d, p, l, s, flags);
        int32_t bx, by, bw, bh;
        border_rect(s, &bx, &by, &bw, &bh);
        int32_t strength = 255 - l->transparency;
        if (l->fx_border_level) strength = (l->fx_border_level - 1) * strength / 255;
        if (opaque) strength = 255;
        if (s->border_alpha && s->border_color >= 0)
            blend_plane(t, s->border_alpha, bx, by, x, y, w, h, uint32_t(s->border_color), 255 - strength);
        if (image_left_to_border(l, l->base_state)) return;
    }

    int32_t ix, iy, iw, ih;
    if (!meet(x, y, w, h, s->x, s->y, s->width, s->height, &ix, &iy, &iw, &ih)) return;
    const uint32_t rflags = ((flags & COMPOSE_NO_FILTERS) ? 0 : RENDER_FILTERED) |
                            ((flags & COMPOSE_NO_TRANSFORM) ? 0 : RENDER_TRANSFORMED);
    LayerImages r;
    if (render_layer(vm, l, s, -1, rflags, &r)) return;
    int32_t px = 0, py = 0;
    if (is_part_type(l->type) && r.set != LAYER_SET_FILTERED) px = s->tail.image.part_x, py = s->tail.image.part_y;
    ComposeBlend b = blend_into(t);
    b.source = r.image;
    b.sx = ix - s->x + px, b.sy = iy - s->y + py;
    b.tx = ix - t.ox, b.ty = iy - t.oy;
    b.width = iw, b.height = ih;
    const Bitmap* any = r.image ? r.image : r.palette_image ? r.palette_image : r.alpha;
    if (!any) return;
    b.source_width = any->width, b.source_height = any->height;
    b.mask = r.mask, b.alpha = r.alpha, b.palette_image = r.palette_image, b.palette = r.palette;
    b.pen = r.transparent_pen;
    b.transparency = opaque ? 0 : l->transparency;
    b.palette_mode = l->fx_remap ? PALETTEMODE_REMAP : l->palettemode;
    b.draw_pen = l->drawpen;
    b.dither_mode = l->dithermode;
    b.clip = s->clip;
    layer_compose_blend(vm, b);
}

// A layer under a running transition: its working picture, opaque.
void compose_fx_frame(const LayerFxFrame& f, const Target& t, int32_t x, int32_t y, int32_t w, int32_t h) {
    int32_t ix, iy, iw, ih;
    if (!f.image || !meet(x, y, w, h, f.x, f.y, f.image->width, f.image->height, &ix, &iy, &iw, &ih)) return;
    ComposeBlend b = blend_into(t);
    b.source = f.image;
    b.sx = ix - f.x, b.sy = iy - f.y;
    b.tx = ix - t.ox, b.ty = iy - t.oy;
    b.width = iw, b.height = ih;
    b.source_width = f.image->width, b.source_height = f.image->height;
    layer_compose_blend(compose_vm(), b);
}

// The sprite entries of the picture's overlay list that meet the rectangle, in list
// order, each with the palette settings and the clip region it was shown under.
void compose_overlays(BGPic* p, const Target& t, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t flags) {
    VMState* vm = compose_vm();
    for (const OverlayEntry* e = p->overlays; e; e = e->next) {
        if (!e->sprite || e->mark == -1) continue;
        if ((flags & COMPOSE_MARKED_OVERLAYS) && e->mark == 0) continue;
        // Most entries lie elsewhere: the cheap test first.
        if (int64_t(e->x) >= int64_t(x) + w || int64_t(e->x) + e->width <= x || int64_t(e->y) >= int64_t(y) + h ||
            int64_t(e->y) + e->height <= y)
            continue;
        int32_t ix, iy, iw, ih;
        if (!meet(x, y, w, h, e->x, e->y, e->width, e->height, &ix, &iy, &iw, &ih)) continue;
        const SpriteFrame* f = sprite_frame(e->sprite, e->frame - 1);
        if (!f) continue;
        const Bitmap* any = f->bitmap ? f->bitmap : f->palette_image;
        if (!any) continue;
        ComposeBlend b = blend_into(t);
        b.source = f->bitmap;
        b.sx = ix - e->x, b.sy = iy - e->y;
        b.tx = ix - t.ox, b.ty = iy - t.oy;
        b.width = iw, b.height = ih;
        b.source_width = any->width, b.source_height = any->height;
        b.mask = f->mask, b.alpha = f->alpha, b.palette_image = f->palette_image, b.palette = f->palette;
        b.pen = f->palette_image ? f->pen : -1;
        b.transparency = 0;
        b.palette_mode = e->palette_mode;
        b.draw_pen = e->draw_pen;
        b.dither_mode = e->dither_mode;
        b.clip = e->clip;
        layer_compose_blend(vm, b);
    }
}

}  // namespace

int layer_compose_rect(Display* d, BGPic* p, const ComposeTarget* given, int32_t x, int32_t y, int32_t width,
                       int32_t height, uint32_t flags) {
    if (width <= 0 || height <= 0 || !p) return 0;
    Target t{};
    const bool unscaled = (flags & COMPOSE_UNSCALED) != 0;
    if (given) {
        t.image = given->image, t.alpha = given->alpha, t.palette_image = given->palette_image;
        t.palette = given->palette, t.depth = given->depth;
    } else {
        t.image = composition_buffer(d, p);
        t.palette = p->palette, t.depth = p->depth;
        if (!t.image) return 0;
    }
    if ((x < 0 || y < 0) && !t.alpha) return 0;
    if (given && (flags & COMPOSE_TARGET_GEOMETRY)) {
        t.ox = given->x, t.oy = given->y, t.width = given->width, t.height = given->height;
    } else {
        t.width = unscaled ? p->working_width : p->current_width;
        t.height = unscaled ? p->working_height : p->current_height;
    }
    // The rectangle ends inside the target.
    width = int32_t(std::min<int64_t>(width, int64_t(t.ox) + t.width - x));
    height = int32_t(std::min<int64_t>(height, int64_t(t.oy) + t.height - y));
    if (width <= 0 || height <= 0) return 0;

    const bool overlays_only = (flags & (COMPOSE_OVERLAYS_ONLY | COMPOSE_MARKED_OVERLAYS)) != 0;
    const bool marked = (flags & COMPOSE_MARKED_LAYERS) != 0;
    if (!marked && !overlays_only) {
        if (unscaled) copy_background(p->working.bitmap, p->working.palette_image, p->palette, t, x, y, width, height);
        else if (d && (d->picture == p || (flags & COMPOSE_BG_FROM_DISPLAY)) && d->background &&
                 !background_outscaled(d))
            copy_background(d->background, nullptr, p->palette, t, x, y, width, height);
        else
            copy_background(p->current.bitmap, p->current.palette_image, p->palette, t, x, y, width, height);
        if (flags & COMPOSE_BACKGROUND_ONLY) return 0;
    }
    if (marked || !overlays_only) {
        for (Layer* l = p->layers.first; l; l = l->next) {
            if (marked && !l->render_mark) continue;
            if (l->type == LAYER_NOOBJECT) continue;
            if (l->fx_frame && !marked) {
                compose_fx_frame(*l->fx_frame, t, x, y, width, height);
                continue;
            }
            if ((l->hidden || l->pending_reveal) && !(marked && l->render_mark)) continue;
            compose_layer(d, p, l, t, x, y, width, height, flags);
        }
    }
    // The overlays (on-screen sprites; video areas draw themselves) come last.
    if (!(flags & COMPOSE_NO_OVERLAYS) && !marked) compose_overlays(p, t, x, y, width, height, flags);
    return 0;
}

int layer_compose_blend(VMState* vm, const ComposeBlend& b) {
    if (b.width <= 0 || b.height <= 0) return 0;
    const bool clipped = b.clip != nullptr;
    // The region's rectangle in target coordinates, and its mask.
    GfxRect cr{};
    Bitmap* clip_mask = nullptr;
    if (clipped) cr = GfxRect{b.clip->x - b.clip_ox, b.clip->y - b.clip_oy, b.clip->width, b.clip->height}, clip_mask = b.clip->mask;
    if (b.transparency) {
        ImageMixArgs m{};
        m.target = b.target;
        m.target_alpha = b.target_alpha;
        m.target_palette_image = b.target_palette_image;
        m.target_palette = const_cast<uint32_t*>(b.target_palette);
        m.target_depth = b.target_depth;
        m.source = b.source;
        m.source_mask = b.mask;
        m.source_alpha = b.alpha;
        m.source_palette_image = b.palette_image;
        m.source_palette = b.palette;
        m.pen = uint32_t(b.pen);
        m.tx = b.tx, m.ty = b.ty, m.sx = b.sx, m.sy = b.sy, m.width = b.width, m.height = b.height;
        m.level = 255 - b.transparency;
        m.own_palette = b.palette != nullptr;
        m.dither = b.dither_mode == DITHERMODE_FLOYDSTEINBERG;
        if (!clipped || !clip_mask || b.target_alpha) {
            if (clipped) {
                // The region's rectangle still bounds the mix.
                int32_t ix, iy, iw, ih;
                if (!meet(b.tx, b.ty, b.width, b.height, cr.x, cr.y, cr.width, cr.height, &ix, &iy, &iw, &ih))
                    return 0;
                m.sx += ix - b.tx, m.sy += iy - b.ty, m.tx = ix, m.ty = iy, m.width = iw, m.height = ih;
            }
            return image_mix(m);
        }
        // A masked region on a target without alpha: mix into a copy of the target
        // rectangle, then put the copy back through the region.
        Bitmap* rgb = nullptr;
        Bitmap* pal = nullptr;
        if (int e = bitmap_new_rgb_or_palette(b.width, b.height, b.target_palette_image != nullptr, &rgb, &pal))
            return e;
        copy_rect_any(b.target, b.target_palette_image, b.tx, b.ty, rgb, pal, 0, 0, b.width, b.height);
        m.target = rgb, m.target_palette_image = pal, m.target_alpha = nullptr, m.tx = 0, m.ty = 0;
        int e = image_mix(m);
        if (!e) {
            BlitRequest r;
            r.source = rgb;
            r.source_palette_bitmap = rgb ? nullptr : pal;
            r.source_palette = b.target_palette;
            OutputTarget out;
            aim(r, out, b.target, nullptr, b.target_palette_image, b.target_palette, b.target_depth, b.tx, b.ty,
                b.width, b.height, b.target_width, b.target_height);
            r.source_width = b.width, r.source_height = b.height;
            r.flags = BLIT_NO_OVERLAYS | BLIT_GIVEN_TARGET;
            r.clip_region = &cr;
            r.clip_mask = clip_mask;
            blit_bitmap(vm, r);
        }
        bitmap_free(rgb);
        plane_free(pal);
        return e;
    }
    BlitRequest r;
    r.source = b.source;
    r.sx = b.sx, r.sy = b.sy;
    OutputTarget out;
    aim(r, out, b.target, b.target_alpha, b.target_palette_image, b.target_palette, b.target_depth, b.tx, b.ty,
        b.width, b.height, b.target_width, b.target_height);
    r.source_width = b.source_width, r.source_height = b.source_height;
    r.flags = BLIT_NO_OVERLAYS | BLIT_GIVEN_TARGET | (clipped ? 0u : BLIT_NO_CLIP_REGION);
    r.mask = b.mask;
    r.alpha = b.alpha;
    r.source_palette_bitmap = b.palette_image;
    r.source_palette = b.palette;
    r.source_pen = b.pen;
    r.palette_mode = b.palette_mode;
    r.draw_pen = b.draw_pen;
    r.dither_mode = b.dither_mode;
    if (clipped) r.clip_region = &cr, r.clip_mask = clip_mask;
    return blit_bitmap(vm, r);
}

void layer_shadow_rect(Display* d, BGPic* p, Layer* l, LayerFrameState* s, uint32_t flags, int32_t* x, int32_t* y,
                       int32_t* width, int32_t* height) {
    if (l->border) {
        layer_ensure_border(d, p, l, s, flags);
        border_rect(s, x, y, width, height);
    } else {
        *x = s->x, *y = s->y, *width = s->width, *height = s->height;
    }
    // The box is worked out in 64 bits: a layer may stand at the ends of the 32-bit range.
    const int64_t grow = shadow_grow(d, l, s);
    int64_t bx = int64_t{*x} - grow, by = int64_t{*y} - grow;
    const int64_t mx = int64_t(num_clamp(l->shadowsize * display_factor(d, true, flags), 0.0, kShadowGrowMax));
    const int64_t my = int64_t(num_clamp(l->shadowsize * display_factor(d, false, flags), 0.0, kShadowGrowMax));
    switch (l->shadowdir) {
        case SHDWNORTH: by -= my; break;
        case SHDWNORTHEAST: by -= my, bx += mx; break;
        case SHDWEAST: bx += mx; break;
        case SHDWSOUTHEAST: by += my, bx += mx; break;
        case SHDWSOUTH: by += my; break;
        case SHDWSOUTHWEST: by += my, bx -= mx; break;
        case SHDWWEST: bx -= mx; break;
        case SHDWNORTHWEST: by -= my, bx -= mx; break;
        default: break;
    }
    *x = num_i64_to_i32(bx), *y = num_i64_to_i32(by);
    *width = num_i64_to_i32(*width + 2 * grow), *height = num_i64_to_i32(*height + 2 * grow);
}

LayerBorderHooks g_layer_border_hooks;

namespace {

// A new plane of width x height, locked for writing: its lock (null with the plane freed
// when out of memory), its pixels and row length.
void* plane_new_locked(int32_t width, int32_t height, Bitmap** plane, uint8_t** px, int32_t* row) {
    *plane = plane_new(width, height, 1, nullptr, 0);
    void* lock = *plane ? bitmap_lock_pixels(*plane, px, row, 1) : nullptr;
    if (!lock && *plane) {
        plane_free(*plane);
        *plane = nullptr;
    }
    return lock;
}

// A plane of width x height filled with `level`: the border of an object without any
// transparency, the object's rectangle grown by the border size. Null when out of memory.
Bitmap* compose_border_filled(int32_t width, int32_t height, int32_t level) {
    Bitmap* plane = nullptr;
    uint8_t* px = nullptr;
    int32_t row = 0;
    void* lock = plane_new_locked(width, height, &plane, &px, &row);
    if (!lock) return nullptr;
    for (int32_t y = 0; y < height; ++y) std::fill_n(px + size_t(y) * size_t(row), size_t(width), uint8_t(level));
    bitmap_unlock_pixels(lock);
    return plane;
}

// The border of an opaque box turned by the matrix: the box of drawn_width x drawn_height
// grown by `grow` on every side and transformed as the layer's image is,
// covered at `level` in a plane of the rendered image's size plus `size` on every side.
// Edge pixels get the share of 4 x 4 samples inside. Null when out of memory.
Bitmap* compose_border_box(const Matrix2x2& m, int32_t drawn_width, int32_t drawn_height, int32_t grow,
                           int32_t image_width, int32_t image_height, int32_t size, int32_t level) {
    const int32_t width = image_width + 2 * size, height = image_height + 2 * size;
    const double det = m.sx * m.sy - m.ry * m.rx;
    if (std::abs(det) < 1e-12) return compose_border_filled(width, height, 0);
    Bitmap* plane = nullptr;
    uint8_t* px = nullptr;
    int32_t row = 0;
    void* lock = plane_new_locked(width, height, &plane, &px, &row);
    if (!lock) return nullptr;
    // The image's pixel (i, j) covers the square from (min_x + i, min_y + j) of the turned
    // picture, which the transform kernel samples at its centre.
    double min_x = 0, min_y = 0;
    transform_bounds(m, drawn_width, drawn_height, nullptr, nullptr, &min_x, &min_y, nullptr);
    const double x0 = -grow, y0 = -grow, x1 = double(drawn_width) + grow, y1 = double(drawn_height) + grow;
    for (int32_t v = 0; v < height; ++v)
        for (int32_t u = 0; u < width; ++u) {
            int32_t inside = 0;
            for (int32_t sy = 0; sy < 4; ++sy)
                for (int32_t sx = 0; sx < 4; ++sx) {
                    const double qx = min_x + (u - size) + (sx + 0.5) / 4;
                    const double qy = min_y + (v - size) + (sy + 0.5) / 4;
                    const double bx = (m.sy * qx - m.ry * qy) / det, by = (m.sx * qy - m.rx * qx) / det;
                    if (bx >= x0 && bx < x1 && by >= y0 && by < y1) ++inside;
                }
            px[size_t(v) * size_t(row) + size_t(u)] = uint8_t(inside * level / 16);
        }
    bitmap_unlock_pixels(lock);
    return plane;
}

bool compose_is_image_type(int32_t type) {
    return type == OBJTYPE_BRUSH || type == OBJTYPE_ANIM || type == OBJTYPE_BRUSHPART || type == OBJTYPE_BGPICPART ||
           type == OBJTYPE_VIDEO;
}

bool compose_opaque(const LayerImages& images) {
    return !images.mask && !images.alpha && !(images.palette_image && images.transparent_pen >= 0);
}

// Whether the layer's untransformed picture has no transparency at all.
bool compose_base_opaque(Layer* l, LayerFrameState* base) {
    LayerImages images;
    return !render_layer(compose_vm(), l, base, -1, 0, &images) && compose_opaque(images);
}

}  // namespace

int layer_ensure_border(Display* d, BGPic* p, Layer* l, LayerFrameState* s, uint32_t flags) {
    if (s->border_alpha || s->border_palimage || l->bordersize <= 0) return 0;
    const bool palette_output = p && p->palette;
    const int32_t opacity = palette_output ? 255 : 255 - int32_t(l->bordercolor >> 24);
    LayerImages r;
    if (int e = render_layer(compose_vm(), l, s, -1, RENDER_FILTERED | RENDER_TRANSFORMED, &r)) return e;
    int32_t px = 0, py = 0;
    if (is_part_type(l->type) && r.set != LAYER_SET_FILTERED) px = s->tail.image.part_x, py = s->tail.image.part_y;
    // As the shadow's: far beyond any picture, small enough for the grown boxes.
    int32_t size = std::min<int32_t>(l->bordersize, int32_t(kShadowGrowMax));
    // Under a transform (and the display's scale) the border reaches as far as the
    // transformed outline of an image grown by the size. A shape drawn anew at the
    // display's scale has its border grown by the scaled size around that drawing, turned
    // with the drawing by D M D^-1 (D the display's factors).
    Matrix2x2 m = l->transform.matrix;
    LayerFrameState* b = l->base_state;
    int32_t drawn_width = b ? b->req_width : 0, drawn_height = b ? b->req_height : 0;
    if (effects_at_scale(d, s)) {
        const double fx = d->x_factor, fy = d->y_factor;
        size = layer_scaled_length(size, fx, fy);
        m.rx *= fy / fx, m.ry *= fx / fy;
        drawn_width = s->scaled_width, drawn_height = s->scaled_height;
    } else if (d && !(flags & COMPOSE_UNSCALED)) {
        m.sx *= d->x_factor, m.ry *= d->x_factor, m.rx *= d->y_factor, m.sy *= d->y_factor;
    }
    const bool transformed = m.sx != 1 || m.rx != 0 || m.ry != 0 || m.sy != 1;
    const int32_t grow = size;
    if (transformed) {
        const int32_t extent = b ? transform_border_extent(m, drawn_width, drawn_height, size) : size;
        if (extent > 0) size = extent;
    }
    const int32_t pen = r.palette_image ? r.transparent_pen : -1;
    const bool text_layer = l->type == OBJTYPE_TEXTOUT || l->type == OBJTYPE_PRINT || l->type == OBJTYPE_TEXTOBJECT;
    if (text_layer && size < 8 && g_layer_border_hooks.text_border) {
        if (int e = g_layer_border_hooks.text_border(compose_vm(), l, s, size, opacity, &s->border_alpha)) {
            s->border_color = -1;
            return e;
        }
    } else if (is_outline_shape(l->type) && !transformed && s->tail.shape.described &&
               g_layer_border_hooks.shape_border) {
        if (int e = g_layer_border_hooks.shape_border(compose_vm(), l, s, size, opacity, &s->border_alpha)) {
            s->border_color = -1;
            return e;
        }
    } else if (compose_is_image_type(l->type) && (l->transform.matrix.rx != 0 || l->transform.matrix.ry != 0) &&
               b && b != s && compose_base_opaque(l, b)) {
        // A turned or sheared opaque picture: the outline of its box, turned with it.
        s->border_alpha = compose_border_box(m, drawn_width, drawn_height, grow, s->width, s->height, size, opacity);
    } else if (compose_opaque(r)) {
        s->border_alpha = compose_border_filled(s->width + 2 * size, s->height + 2 * size, opacity);
    } else {
        s->border_alpha = shadow_border_new(r.alpha, r.mask, r.palette_image, pen, px, py, s->width, s->height, size,
                                            size / 3.0, opacity, 1, size > 3);
    }
    if (!s->border_alpha) {
        s->border_color = -1;
        return ERR_MEM;
    }
    s->border_dx = s->border_dy = size;
    s->border_width = s->border_alpha->width;
    s->border_height = s->border_alpha->height;
    uint32_t colour = l->bordercolor & 0xFFFFFF;
    if (palette_output && l->borderpen >= 0 && l->borderpen < 256) colour = p->palette[l->borderpen] & 0xFFFFFF;
    s->border_color = int32_t(colour);
    return 0;
}

void layer_state_bounds(Display* d, BGPic* p, Layer* l, LayerFrameState* s, int32_t* x, int32_t* y, int32_t* width,
                        int32_t* height) {
    *x = s->x, *y = s->y, *width = s->width, *height = s->height;
    if (l->border) {
        layer_ensure_border(d, p, l, s, 0);
        if (s->border_alpha) {
            int32_t bx, by, bw, bh;
            border_rect(s, &bx, &by, &bw, &bh);
            union_rect(x, y, width, height, bx, by, bw, bh);
        }
    }
    if (l->shadow) {
        int32_t sx, sy, sw, sh;
        layer_shadow_rect(d, p, l, s, 0, &sx, &sy, &sw, &sh);
        union_rect(x, y, width, height, sx, sy, sw, sh);
    }
}

int layer_is_single_color(const Layer* l, int ask_text_object) {
    if (is_outline_shape(l->type) || l->type == OBJTYPE_VECTORPATH) return 1;
    if (l->type == OBJTYPE_TEXTOUT || l->type == OBJTYPE_PRINT) return l->depth > 0 && l->depth <= 8;
    if (l->type == OBJTYPE_TEXTOBJECT && ask_text_object) return l->depth > 0 && l->depth <= 8;
    return 0;
}

void layer_compose_port_rect(DisplayPort* port, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t flags) {
    auto* d = static_cast<Display*>(port);
    if (d) layer_compose_rect(d, d->picture, nullptr, x, y, width, height, flags);
}
