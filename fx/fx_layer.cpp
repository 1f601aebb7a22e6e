#include "fx/fx_layer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "base/error_codes.h"
#include "display/async_draw.h"
#include "display/clip_region.h"
#include "display/dirty_rects.h"
#include "display/display.h"
#include "display/graphics_cmds.h"
#include "display/layer.h"
#include "display/layer_compose.h"
#include "display/layer_move.h"
#include "display/layer_ops.h"
#include "display/layer_render.h"
#include "events/event_dispatch.h"
#include "fx/fx_draw.h"
#include "fx/fx_driver.h"
#include "fx/fx_effects.h"
#include "graphics/bitmap.h"
#include "graphics/bitmap_prims.h"
#include "graphics/blit_core.h"
#include "graphics/image_effects.h"
#include "graphics/image_ops.h"
#include "core/memory.h"
#include "pictures/bgpic.h"
#include "runtime/handler_helpers.h"
#include "runtime/object_types.h"
#include "screen/display_blit.h"

namespace {

// The layer's rectangle on the picture: its bounds with border and shadow, cut to the
// picture. Empty when it lies wholly outside.
LayerBox fxl_rectangle(Layer* l, const BGPic* p) {
    LayerBox b = l->displayed_state ? layer_bounds(l, l->displayed_state, 0) : LayerBox{0, 0, 0, 0};
    const int64_t x0 = std::max<int64_t>(b.x, 0), y0 = std::max<int64_t>(b.y, 0);
    const int64_t x1 = std::min<int64_t>(int64_t(b.x) + b.width, p->current_width);
    const int64_t y1 = std::min<int64_t>(int64_t(b.y) + b.height, p->current_height);
    if (x1 <= x0 || y1 <= y0) return LayerBox{0, 0, 0, 0};
    return LayerBox{int32_t(x0), int32_t(y0), int32_t(x1 - x0), int32_t(y1 - y0)};
}

// The rectangle of a text layer cut to its visible pixels, keeping the reach of its border
// and shadow around them: the effect spreads over the text, not over its line boxes.
LayerBox fxl_trimmed(VMState* vm, Layer* l, const BGPic* p, const LayerBox& whole) {
    LayerFrameState* s = l->displayed_state;
    LayerImages images{};
    if (!s || render_layer(vm, l, s, -1, RENDER_FILTERED | RENDER_TRANSFORMED, &images)) return whole;
    Bitmap* plane = images.alpha ? images.alpha : images.palette_image;
    const int32_t pen = images.alpha ? 0 : images.transparent_pen;
    int32_t tx = 0, ty = 0, tw = images.width, th = images.height;
    if (!images.mask && !plane) return whole;
    if (!image_trim_bounds(images.mask, images.mask ? nullptr : plane, images.width, images.height, pen, &tx, &ty, &tw,
                           &th))
        return whole;
    const LayerBox b = layer_bounds(l, s, 0);
    const int32_t left = s->x - b.x, top = s->y - b.y;
    const int32_t right = b.x + b.width - (s->x + s->width), bottom = b.y + b.height - (s->y + s->height);
    const int64_t x0 = std::max<int64_t>(int64_t(s->x) + tx - left, 0), y0 = std::max<int64_t>(int64_t(s->y) + ty - top, 0);
    const int64_t x1 = std::min<int64_t>(int64_t(s->x) + tx + tw + right, p->current_width);
    const int64_t y1 = std::min<int64_t>(int64_t(s->y) + ty + th + bottom, p->current_height);
    if (x1 <= x0 || y1 <= y0) return whole;
    return LayerBox{int32_t(x0), int32_t(y0), int32_t(x1 - x0), int32_t(y1 - y0)};
}

// The run's rectangle: the layer's, for a trimmed text layer cut to its text.
LayerBox fxl_box(const FxRequest* r, Layer* l, const BGPic* p) {
    const LayerBox whole = fxl_rectangle(l, p);
    if (!r->trim || whole.width <= 0 || whole.height <= 0) return whole;
    return fxl_trimmed(r->vm, l, p, whole);
}

// 1 when a layer above `l`, hidden or not, overlaps the rectangle (inclusive corners).
bool fxl_covered(Layer* l, const LayerBox& r) {
    for (Layer* a = l->next; a; a = a->next) {
        if (a->type == LAYER_NOOBJECT || !a->displayed_state) continue;
        const LayerBox b = layer_bounds(a, a->displayed_state, 0);
        if (b.width <= 0 || b.height <= 0) continue;
        if (rects_overlap(r.x, r.y, r.x + r.width - 1, r.y + r.height - 1, b.x, b.y, b.x + b.width - 1,
                          b.y + b.height - 1))
            return true;
    }
    return false;
}

// What a layer of the stack looked like before a composition that changed it.
struct FxlSaved {
    Layer* layer;
    int32_t hidden, pending_reveal;
    LayerFxFrame* frame;
};

// The rectangle composed with the layers below `l` only, or with `l` (visible, from its
// own images) on top of them: a new opaque picture of the rectangle's size, or null.
Bitmap* fxl_compose(Display* d, BGPic* p, Layer* l, const LayerBox& r, bool with_layer, bool no_border = false) {
    Bitmap* out = bitmap_new(r.width, r.height, 0, nullptr);
    if (!out) return nullptr;
    bitmap_fill_rect(out, 0, 0, r.width, r.height, 0);
    int32_t count = 0;
    for (Layer* a = l; a; a = a->next) ++count;
    auto* saved = new (std::nothrow) FxlSaved[size_t(count)];
    if (!saved) {
        bitmap_free(out);
        return nullptr;
    }
    int32_t n = 0;
    for (Layer* a = l; a; a = a->next) {
        saved[n++] = FxlSaved{a, a->hidden, a->pending_reveal, a->fx_frame};
        const bool shown = with_layer && a == l;
        a->hidden = shown ? 0 : 1;
        if (shown) a->pending_reveal = 0;
        a->fx_frame = nullptr;
    }
    // In the display's own form: a palette picture's pens through its palette.
    ComposeTarget t{out, nullptr, nullptr, p->palette, p->depth, r.x, r.y, r.width, r.height};
    const int32_t border = l->border;
    if (no_border) l->border = 0;
    layer_compose_rect(d, p, &t, r.x, r.y, r.width, r.height, COMPOSE_NO_OVERLAYS | COMPOSE_TARGET_GEOMETRY);
    l->border = border;
    for (int32_t i = 0; i < n; ++i) {
        saved[i].layer->hidden = saved[i].hidden;
        saved[i].layer->pending_reveal = saved[i].pending_reveal;
        saved[i].layer->fx_frame = saved[i].frame;
    }
    delete[] saved;
    return out;
}

// With "bgpicemu" the named picture stands for the layer's image: what it shows (its
// background and layers) from its top-left corner goes over the layer's image area of
// the rectangle's picture. 0, or ERR_BITMAP (the picture unchanged).
int fxl_emulate(Display* d, FxRequest* r, const LayerBox& box, Bitmap* picture) {
    BGPic* emu = nullptr;
    const LayerFrameState* s = r->layer ? r->layer->displayed_state : nullptr;
    if (!s || bgpic_find(r->vm, r->emu_bgpic, 0, &emu) || !emu) return 0;
    const int32_t w = std::min(s->width, emu->current_width), h = std::min(s->height, emu->current_height);
    if (w <= 0 || h <= 0) return 0;
    Bitmap* area = bitmap_new(w, h, 0, nullptr);
    if (!area) return ERR_BITMAP;
    bitmap_fill_rect(area, 0, 0, w, h, 0);
    ComposeTarget t{area, nullptr, nullptr, nullptr, 32, 0, 0, w, h};
    BGPic* shown = g_current_bgpic;
    g_current_bgpic = emu;  // its layers measure and render against it
    layer_compose_rect(d, emu, &t, 0, 0, w, h, COMPOSE_NO_OVERLAYS | COMPOSE_TARGET_GEOMETRY);
    g_current_bgpic = shown;
    fx_blit_clipped(area, 0, 0, picture, s->x - box.x, s->y - box.y, w, h);
    bitmap_free(area);
    return 0;
}

// The old and new pictures of the request's rectangle, and the working picture as the
// old one. 0 or ERR_BITMAP (nothing changed then).
int fxl_build_pictures(Display* d, FxRequest* r, const LayerBox& box) {
    BGPic* p = d->picture;
    const bool show = r->target_kind == FXTARGET_SHOWLAYER;
    Bitmap* below = fxl_compose(d, p, r->layer, box, false);
    Bitmap* with = fxl_compose(d, p, r->layer, box, true, r->border_follows != 0);
    Bitmap* work = bitmap_new(box.width, box.height, 0, nullptr);
    Bitmap* drawn = r->border_follows ? bitmap_new(box.width, box.height, 0, nullptr) : nullptr;
    if (!below || !with || !work || (r->border_follows && !drawn) || (r->bgpicemu && fxl_emulate(d, r, box, with))) {
        bitmap_free(below);
        bitmap_free(with);
        bitmap_free(work);
        bitmap_free(drawn);
        return ERR_BITMAP;
    }
    Bitmap* old_picture = show ? below : with;
    bitmap_blit(old_picture, 0, 0, work, 0, 0, box.width, box.height);
    if (drawn) bitmap_blit(old_picture, 0, 0, drawn, 0, 0, box.width, box.height);
    bitmap_free(r->drawn);
    r->drawn = drawn;
    fx_free_work_buffers(r);
    bitmap_free(r->frame.image);
    r->new_image = show ? with : below;
    r->owns_image = 1;
    r->old_image = old_picture;
    r->owns_old = 1;
    r->new_mask = r->new_alpha = r->new_palimage = nullptr;
    r->new_palette = nullptr;
    r->transparent_pen = -1;
    r->depth = 32;
    r->frame = LayerFxFrame{work, box.x, box.y};
    r->layer_x = box.x;
    r->layer_y = box.y;
    r->width = box.width;
    r->height = box.height;
    return 0;
}

// Detaches the working picture from the layer and frees it.
void fxl_drop_frame(FxRequest* r) {
    if (r->layer && r->layer->fx_frame == &r->frame) r->layer->fx_frame = nullptr;
    bitmap_free(r->frame.image);
    bitmap_free(r->drawn);
    r->frame.image = r->drawn = nullptr;
}

// Whether a bordered layer's border follows the part of it shown so far ("borderfx"):
// as asked, else when the layer's picture has a shape of its own (a mask, an alpha plane
// or a transparent pen) and the effect does not fade; shapes keep theirs.
bool fxl_border_follows(const FxRequest* r, Layer* l) {
    if (!l->border || l->bordersize <= 0 || is_shape_type(l->type) || l->type == OBJTYPE_VECTORPATH) return false;
    if (r->borderfx_given) return r->borderfx != 0;
    const int32_t e = r->effect;
    if ((e >= 115 && e <= 117) || (e >= 134 && e <= 138)) return false;
    LayerImages images{};
    if (!l->displayed_state ||
        render_layer(r->vm, l, l->displayed_state, -1, RENDER_FILTERED | RENDER_TRANSFORMED, &images))
        return false;
    return images.mask || images.alpha || (images.palette_image && images.transparent_pen >= 0);
}

// The frame of a step with the border following the layer: the drawn picture, and the
// layer's border colour around the pixels where the layer shows (where the drawn
// picture holds the layer's picture and that differs from what lies below it).
void fxl_follow_border(FxRequest* r) {
    Layer* l = r->layer;
    Bitmap* layer_picture = r->backward ? r->old_image : r->new_image;
    Bitmap* under = r->backward ? r->new_image : r->old_image;
    if (!l || !r->drawn || !r->frame.image || !layer_picture || !under) return;
    const int32_t w = r->width, h = r->height, size = l->bordersize;
    bitmap_blit(r->drawn, 0, 0, r->frame.image, 0, 0, w, h);
    Bitmap* shape = plane_new(w, h, 1, nullptr, 0);
    if (!shape) return;
    BitmapLock ld{}, ll{}, lu{}, lf{};
    const bool locked = bitmap_lock(r->drawn, LOCK_READ_ONLY, &ld) && bitmap_lock(layer_picture, LOCK_READ_ONLY, &ll) &&
                        bitmap_lock(under, LOCK_READ_ONLY, &lu) && bitmap_lock(r->frame.image, 0, &lf);
    uint8_t* plane = nullptr;
    int32_t plane_row = 0;
    void* plane_lock = locked ? bitmap_lock_pixels(shape, &plane, &plane_row, 1) : nullptr;
    auto px = [](const BitmapLock& k, int32_t x, int32_t y) {
        return reinterpret_cast<uint32_t*>(k.pixels) + size_t(y) * size_t(k.row_length) + size_t(x);
    };
    if (plane_lock && ld.bytes_per_pixel == 4 && ll.bytes_per_pixel == 4 && lu.bytes_per_pixel == 4 &&
        lf.bytes_per_pixel == 4) {
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                const uint32_t shown = *px(ld, x, y), mine = *px(ll, x, y);
                plane[size_t(y) * plane_row + x] = shown == mine && mine != *px(lu, x, y) ? 255 : 0;
            }
        bitmap_unlock_pixels(plane_lock);
        plane_lock = nullptr;
        const int32_t opacity = 255 - int32_t(l->bordercolor >> 24);
        Bitmap* border = shadow_border_new(shape, nullptr, nullptr, -1, 0, 0, w, h, size, size / 3.0, opacity, 1, size > 3);
        uint8_t* cover = nullptr;
        int32_t cover_row = 0;
        void* cover_lock = border ? bitmap_lock_pixels(border, &cover, &cover_row, 0) : nullptr;
        if (cover_lock && bitmap_lock_pixels(shape, &plane, &plane_row, 0)) {
            const uint32_t colour = l->bordercolor & 0xFFFFFFu;
            const int32_t strength = 255 - l->transparency;
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x) {
                    if (plane[size_t(y) * plane_row + x]) continue;  // the layer lies over its border
                    const int32_t c = cover[size_t(y + size) * cover_row + x + size] * strength / 255;
                    if (!c) continue;
                    uint32_t* p = px(lf, x, y);
                    uint32_t out = *p & 0xFF000000u;
                    for (int shift = 0; shift < 24; shift += 8) {
                        const int32_t a = int32_t(*p >> shift & 0xFF), b = int32_t(colour >> shift & 0xFF);
                        out |= uint32_t(a + (b - a) * c / 255) << shift;
                    }
                    *p = out;
                }
        }
        if (cover_lock) bitmap_unlock_pixels(cover_lock);
        bitmap_free(border);
    }
    if (plane_lock) bitmap_unlock_pixels(plane_lock);
    if (lf.handle) bitmap_unlock(&lf);
    if (lu.handle) bitmap_unlock(&lu);
    if (ll.handle) bitmap_unlock(&ll);
    if (ld.handle) bitmap_unlock(&ld);
    bitmap_free(shape);
}

void fxl_refresh_rectangle(const FxRequest* r) {
    if (r->width > 0 && r->height > 0 && display_current()) layer_request_refresh(r->layer_x, r->layer_y, r->width, r->height);
}

// Sets the renderer up again from the speed: 0 or its error.
int fxl_setup_again(FxRequest* r) {
    if (r->cleanup && r->priv) r->cleanup(r, 0);
    sys_free(r->priv);
    r->priv = nullptr;
    r->step_size = r->speed;
    r->state = FXSTATE_SETUP;
    r->step = r->steps = 0;
    const int e = r->renderer(r, nullptr);
    r->state = FXSTATE_STEP;
    return e;
}

// What the pictures of a layer run depend on: where the layer lies, which images it
// shows and how it is styled.
FxRequest::Look fxl_look(Layer* l, const BGPic* p) {
    FxRequest::Look k{};
    k.box = fxl_rectangle(l, p);
    if (const LayerFrameState* s = l->displayed_state) {
        k.state = s;
        k.images[0] = s->base_image, k.images[1] = s->base_alpha, k.images[2] = s->base_palimage;
        k.images[3] = s->xf_image ? static_cast<const void*>(s->xf_image) : s->xf_palimage;
        k.images[4] = s->flt_image ? static_cast<const void*>(s->flt_image) : s->flt_palimage;
    }
    const int32_t style[8] = {l->transparency, l->shadow,  l->shadowsize, int32_t(l->shadowcolor),
                              l->border,       l->bordersize, int32_t(l->bordercolor), layer_effects_any(l->filters)};
    std::copy(style, style + 8, k.style);
    return k;
}

bool fxl_same_look(const FxRequest::Look& a, const FxRequest::Look& b) {
    return a.box.x == b.box.x && a.box.y == b.box.y && a.box.width == b.box.width && a.box.height == b.box.height &&
           a.state == b.state && std::equal(a.images, a.images + 5, b.images) && std::equal(a.style, a.style + 8, b.style);
}

// Builds the pictures of the run again from the layer's look of now and brings the
// working picture to the step it had: a new rectangle size sets the renderer up again at
// the same share of the run. The rectangle the layer left is refreshed with the new one.
int fxl_rebuild(FxRequest* r) {
    Display* d = display_current();
    if (!d || !d->picture || !r->layer) return 0;
    const LayerBox left{r->layer_x, r->layer_y, r->width, r->height};
    const LayerBox box = fxl_box(r, r->layer, d->picture);
    if (box.width <= 0 || box.height <= 0) return ADMSG_ANSWER_DONE;
    const bool resized = box.width != r->width || box.height != r->height;
    const double share = r->steps > 0 ? double(r->step) / r->steps : 0.0;
    r->layer->fx_frame = nullptr;
    if (int e = fxl_build_pictures(d, r, box)) return e;
    r->look = fxl_look(r->layer, d->picture);
    r->stale = 0;
    r->layer->fx_frame = &r->frame;
    fx_layer_aim(r);
    if (resized) {
        if (int e = fxl_setup_again(r)) return e;
        if (share > 0) {
            // The nearest whole step, a half to the even one.
            const int32_t at = int32_t(std::nearbyint(share * r->steps));
            r->step = std::clamp(at, 1, std::max(r->steps, 1));
        }
    }
    if (int e = fx_redraw_step(r, r->step)) return e;
    fx_layer_present(r);
    if (!r->collecting && left.width > 0 && (left.x != box.x || left.y != box.y || resized))
        layer_request_refresh(left.x, left.y, left.width, left.height);
    return 0;
}

// A layer event for the request's layer: the layer was replaced by the one before it
// (0) or its content, size, place or style changed (1). A replacement is followed at
// once and its pictures are built when the layer code has finished the new layer (its
// next change event or the next step); a change builds them now.
intptr_t fxl_layer_event(FxRequest* r, int32_t message, Layer* layer) {
    if (!r->layer || layer != r->layer || r->completed) return 0;
    if (r->moves_layer) {
        // The run moves the layer itself: a replacement is followed, changes need nothing.
        if (message == ADMSG_LAYER_REPLACED) {
            if (!r->layer->prev) return ADMSG_ANSWER_DONE;
            r->layer = r->layer->prev;
        }
        return 0;
    }
    if (message == ADMSG_LAYER_REPLACED) {
        Layer* replacement = r->layer->prev;
        if (!replacement) return ADMSG_ANSWER_DONE;
        if (r->layer->fx_frame == &r->frame) r->layer->fx_frame = nullptr;
        r->layer = replacement;
        replacement->fx_frame = &r->frame;
        r->stale = 1;
        return 0;
    }
    return fxl_rebuild(r);
}

// 1 when two true-colour pictures of one size hold the same pixels.
bool fxl_same_pixels(Bitmap* a, Bitmap* b) {
    if (a->width != b->width || a->height != b->height) return false;
    BitmapLock la{}, lb{};
    if (!bitmap_lock(a, LOCK_READ_ONLY, &la)) return false;
    if (!bitmap_lock(b, LOCK_READ_ONLY, &lb)) {
        bitmap_unlock(&la);
        return false;
    }
    bool same = la.bytes_per_pixel == lb.bytes_per_pixel && la.pixel_format == lb.pixel_format;
    const size_t row = size_t(a->width) * size_t(la.bytes_per_pixel);
    for (int32_t y = 0; same && y < a->height; ++y)
        same = std::memcmp(la.pixels + size_t(y) * la.row_length * la.bytes_per_pixel,
                           lb.pixels + size_t(y) * lb.row_length * lb.bytes_per_pixel, row) == 0;
    bitmap_unlock(&lb);
    bitmap_unlock(&la);
    return same;
}

// With "bgpicemu": the named picture composed again; when it shows something else now
// (its layers changed), the new picture takes it and the current step is built again.
int fxl_emulated_changed(FxRequest* r) {
    Display* d = display_current();
    if (!d || !r->new_image || !r->frame.image || r->backward) return 0;
    const LayerBox box{r->layer_x, r->layer_y, r->width, r->height};
    Bitmap* now = bitmap_new(r->width, r->height, 0, nullptr);
    if (!now) return ERR_BITMAP;
    bitmap_blit(r->new_image, 0, 0, now, 0, 0, r->width, r->height);
    if (int e = fxl_emulate(d, r, box, now)) {
        bitmap_free(now);
        return e;
    }
    if (fxl_same_pixels(now, r->new_image)) {
        bitmap_free(now);
        return 0;
    }
    if (r->owns_image) bitmap_free(r->new_image);
    r->new_image = now;
    r->owns_image = 1;
    if (int e = fx_redraw_step(r, r->step)) return e;
    fx_layer_present(r);
    return 0;
}

// ---- The asynchronous object's functions ----

int fxl_async_step(void* state, int32_t* done) {
    auto* r = static_cast<FxRequest*>(state);
    if (r->completed) {
        *done = 1;
        return 0;
    }
    // The script may have moved, restyled or replaced the layer since the last frame.
    if (const Display* d = display_current(); d && d->picture && r->layer && !r->moves_layer &&
                                              (r->stale || !fxl_same_look(r->look, fxl_look(r->layer, d->picture)))) {
        const int e = fxl_rebuild(r);
        if (e == ADMSG_ANSWER_DONE) {
            *done = 1;
            return 0;
        }
        if (e) return e;
    }
    if (r->bgpicemu)
        if (int e = fxl_emulated_changed(r)) return e;
    int d = 0;
    const int e = r->renderer(r, &d);
    if (d) *done = 1;
    return e;
}

void fxl_async_finish(void* state, int flag) { fx_complete(static_cast<FxRequest*>(state), flag); }

void fxl_async_release(void* state, int flag) {
    auto* r = static_cast<FxRequest*>(state);
    fx_finish(r, flag);
    delete r;
}

intptr_t fxl_async_message(int32_t message, void* argument, void* state) {
    auto* r = static_cast<FxRequest*>(state);
    switch (message) {
        case ADMSG_LAYER_REPLACED:
        case ADMSG_LAYER_REBUILT: return fxl_layer_event(r, message, static_cast<Layer*>(argument));
        case ADMSG_TOTAL_FRAMES: return r->steps;
        case ADMSG_CURRENT_FRAME: return r->step;
        case ADMSG_SEEK: {
            const int32_t step = std::clamp(*static_cast<int32_t*>(argument), 0, std::max(r->steps, 0));
            return fx_redraw_step(r, step);
        }
        case ADMSG_REDRAW: {
            const int32_t keep = r->collecting;
            r->collecting = 0;
            fx_layer_present(r);
            r->collecting = keep;
            return 0;
        }
        case ADMSG_GET_LAYER: *static_cast<Layer**>(argument) = r->completed ? nullptr : r->layer; return 0;
        case ADMSG_GET_BGPIC: {
            BGPic* emu = nullptr;
            if (r->bgpicemu && !r->completed && !bgpic_find(r->vm, r->emu_bgpic, 0, &emu))
                *static_cast<BGPic**>(argument) = emu;
            return 0;
        }
        case ADMSG_COLLECT: r->collecting = argument != nullptr; return 0;
        default: return 0;
    }
}

bool fxl_chain_done(const AsyncDrawObject* first) {
    for (const AsyncDrawObject* o = first; o; o = o->group_next)
        if (!o->done) return false;
    return true;
}

}  // namespace

int fx_layer_target_prepare(Display* d, FxRequest* r) {
    if (!d->layers_on) return ERR_NOLAYERS;
    BGPic* p = d->picture;
    Layer* l = get_layer_by_index(p, r->target_id.number);
    if (!l || l->type == LAYER_NOOBJECT) return ERR_LAYERRANGE;
    if (gfx_async_is_object(l)) return ERR_ALREADYASYNC;
    r->layer = l;
    // Text drawn by TextOut runs on the rectangle of its visible pixels.
    r->trim = l->type == OBJTYPE_TEXTOUT;
    if (r->trim) r->force_realtime = 1;
    const LayerBox box = fxl_box(r, l, p);
    if (box.width <= 0 || box.height <= 0) {
        // Nothing of it shows: the end state at once.
        r->width = r->height = 0;
        fx_complete(r, 1);
        return 1;
    }
    const LayerFrameState* s = l->displayed_state;
    if (fx_is_scroll(r->effect) && !r->bgpicemu) {
        // The layer itself travels, from its bounds' size, to where the layer commands put it.
        const LayerBox bounds = layer_bounds(l, l->displayed_state, 0);
        r->moves_layer = 1;
        r->realtime = 0;
        r->width = bounds.width;
        r->height = bounds.height;
        r->x = r->layer_x = l->base_state ? l->base_state->req_x : s->x;
        r->y = r->layer_y = l->base_state ? l->base_state->req_y : s->y;
        return 0;
    }
    r->realtime = r->force_realtime || r->async || r->run_now || l->transparency || l->shadow || l->border ||
                  layer_effects_any(l->filters) || (s && s->clip) ||
                  (d->auto_scale && d->scale_width > 0 && d->scale_height > 0) ||
                  (r->backward && fx_backward_needs_layer(r->effect)) || fxl_covered(l, box);
    r->border_follows = fxl_border_follows(r, l) ? 1 : 0;
    if (int e = fxl_build_pictures(d, r, box)) return e;
    r->look = fxl_look(l, p);
    l->fx_frame = &r->frame;
    return 0;
}

void fx_layer_aim(FxRequest* r) {
    if (r->moves_layer) return;  // the move goes over the display's picture
    r->dest = r->drawn ? r->drawn : r->frame.image;
    r->x = r->y = 0;
    r->display_width = r->width;
    r->display_height = r->height;
    r->scaled = 0;
    r->refresh_per_step = 0;
    r->blit_flags = BLIT_NO_CLIP_REGION | BLIT_NO_OVERLAYS | BLIT_GIVEN_TARGET;
}

void fx_layer_present(FxRequest* r) {
    if (r->drawn && !r->replaying) fxl_follow_border(r);
    Display* d = display_current();
    if (!d || !r->layer || !r->frame.image || r->replaying || r->collecting || !d->picture) return;
    if (d->output.kind != OUTPUT_DISPLAY) {
        layer_request_refresh(r->layer_x, r->layer_y, r->width, r->height);
    } else if (r->realtime) {
        // The stack over the rectangle again: what lies above stays above.
        layer_refresh_rect(r->layer_x, r->layer_y, r->width, r->height, 0);
    } else {
        // On top and alone: the picture goes to the window as it is.
        if (d->composition)
            fx_blit_clipped(r->frame.image, 0, 0, d->composition, r->layer_x, r->layer_y, r->width, r->height);
        blit_to_display(r->frame.image, 0, 0, d, r->layer_x, r->layer_y, r->width, r->height, nullptr, nullptr, 0);
    }
}

void fx_complete(FxRequest* r, int final) {
    Layer* l = r->layer;
    if (!l || r->completed) return;
    fxl_drop_frame(r);
    r->completed = 1;
    (void)final;
    switch (r->target_kind) {
        case FXTARGET_SHOWLAYER:
            l->hidden = 0;
            l->pending_reveal = 0;
            break;
        case FXTARGET_HIDELAYER: l->hidden = 1; break;
        case FXTARGET_REMOVELAYER:
            l->hidden = 1;
            layer_remove(r->vm, l, 1, nullptr, nullptr, 1);
            r->layer = nullptr;
            break;
        default: break;
    }
    // A moved layer ends where it stood, also when the run was finished early.
    if (r->moves_layer && r->layer) layer_move(r->vm, r->layer, nullptr, r->layer_x, r->layer_y, 0, nullptr);
    fxl_refresh_rectangle(r);
}

void fx_layer_release(FxRequest* r, int normal) {
    if (r->layer && !r->completed) {
        fxl_drop_frame(r);
        if (!normal && r->target_kind == FXTARGET_SHOWLAYER) r->layer->hidden = 1;
        fxl_refresh_rectangle(r);
    }
    bitmap_free(r->frame.image);
    bitmap_free(r->drawn);
    r->frame.image = r->drawn = nullptr;
}

void fx_layer_abort(FxRequest* r) {
    Layer* l = r->layer;
    Display* d = display_current();
    if (!l || r->completed || !d) return;
    fxl_drop_frame(r);
    if (r->converted) {
        // The run that follows makes its own layer.
        layer_remove(r->vm, l, 0, nullptr, nullptr, 1);
        r->layer = nullptr;
        return;
    }
    if (r->moves_layer) layer_move(r->vm, l, nullptr, r->layer_x, r->layer_y, 0, nullptr);
    if (d->layer_scale && d->scale_width > 0 && d->scale_height > 0) {
        l->hidden = r->target_kind == FXTARGET_SHOWLAYER ? 1 : 0;
        if (l->hidden) l->pending_reveal = 0;
        layer_redraw_after_change(r->vm, l, 0);
    }
}

int fx_redraw_step(FxRequest* r, int32_t n) {
    if (!r->frame.image) return 0;
    if (r->old_image) fx_blit_clipped(r->old_image, 0, 0, r->dest, 0, 0, r->width, r->height);
    int done = 0;
    if (fx_can_seek(r->effect)) {
        r->state = FXSTATE_SEEK;
        r->step = n;
        const int e = n > 0 ? r->renderer(r, &done) : 0;
        r->state = FXSTATE_STEP;
        return e;
    }
    r->replaying = 1;
    r->step = 0;
    int e = 0;
    for (int32_t i = 0; i < n && !e; ++i) {
        e = r->renderer(r, &done);
        r->step = i + 1;
    }
    r->replaying = 0;
    r->step = n;
    return e;
}

int fx_async_start(FxRequest* caller, FxRequest* r) {
    VMState* vm = r->vm;
    AsyncDrawObject* o = nullptr;
    if (int e = gfx_add_async_object(ADF_FX, fxl_async_step, fxl_async_finish, fxl_async_release, fxl_async_message,
                                     r, &o)) {
        fx_finish(r, 0);
        delete r;
        return e;
    }
    AsyncDrawObject* head = o;
    if (r->chain_first) {
        r->chain_last->group_next = o;
        head = r->chain_first;
        r->run_now = 1;
    }
    if (!r->run_now) {
        if (r->in_group) {
            caller->out_node = o;
            return 0;
        }
        push_object_id(vm, o->header.id);
        return 1;
    }
    return fx_async_drive(vm, head);
}

int fx_async_drive(VMState* vm, AsyncDrawObject* head) {
    for (;;) {
        int error = 0;
        if (pump_events(vm, PUMP_WAITING, &error)) {
            if (error) async_node_list_free(vm, head);
            return error;
        }
        const bool finished = fxl_chain_done(head);
        if (int e = gfx_async_draw_frame(vm, head, finished ? 1 : 0)) {
            async_node_list_free(vm, head);
            return e;
        }
        if (finished) return 0;
        gfx_vwait_current(vm, 0);
    }
}
