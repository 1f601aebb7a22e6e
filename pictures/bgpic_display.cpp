// A display's picture at the display's scaled size, the deferred pictures of the
// start-up resources, and the display's back buffers.
#include "pictures/bgpic_display.h"

#include <initializer_list>

#include "base/error_codes.h"
#include "pictures/bgpic.h"
#include "graphics/bitmap.h"
#include "graphics/bitmap_prims.h"
#include "graphics/color_reduce.h"
#include "graphics/image_ops.h"
#include "graphics/image_source.h"

namespace {

// Fits pictures to a display's scaled size, makes the bitmaps of deferred pictures and allocates
// back buffers. bgpic_ensure_display_size picks the route: layer scaling replaces the picture's
// current set, autoscaling leaves the picture alone and keeps a scaled mask and alpha in the
// display state, and otherwise the factors are 1. Back buffers take their size and kind from the
// current set, so it must have its final size before they are allocated.
void set_factors(DisplayScaleState* s, const BGPic* p) {
    // The factor is relative to the working size, not the base size: a working width of 640 shown
    // at 1280 gives 2.0. A zero working width gives 1.0 instead of a division by zero.
    s->scale_x = p->working_width > 0 ? static_cast<double>(s->scaled_width) / p->working_width : 1.0;
    s->scale_y = p->working_height > 0 ? static_cast<double>(s->scaled_height) / p->working_height : 1.0;
}

bool scaled(const DisplayScaleState* s) { return s->scaled_width > 0 && s->scaled_height > 0; }

}  // namespace

int bgpic_fit_to_display(VMState* vm, void* display, DisplayScaleState* s, BGPic* p, DisplayBackBuffers* buffers) {
    BitmapSet fresh{};
    // Built before anything is freed, so a failure leaves the old current set in place.
    if (int e = bgpic_bitmaps_build(vm, p, s->scaled_width, s->scaled_height, s->smooth, &fresh)) return e;
    // Bitmaps shared with the base or working set survive; only those belonging to the current set
    // alone are freed.
    bgpic_free_set(&p->current, &p->base, &p->working);
    p->current = fresh;
    p->current_width = s->scaled_width;
    p->current_height = s->scaled_height;
    set_factors(s, p);
    // An error here comes after the picture has already taken its new size; the picture is not
    // rolled back.
    if (buffers)
        if (int e = display_alloc_back_buffers(display, s, buffers, p)) return e;
    return 0;
}

int bgpic_scale_to_display(BGPic* p, DisplayScaleState* s) {
    if (!bgpic_has_transparency(p)) return 0;
    Bitmap* mask = p->base.mask;
    Bitmap* made_mask = nullptr;
    // A palette picture may hold its transparency only as a pen. Remapping it yields a mask that
    // can be scaled; the colour bitmap made along with it is not needed.
    if (!mask && p->base.palette_image && p->transparent_color != -1) {
        Bitmap* colours = nullptr;
        Bitmap* unused = nullptr;
        if (int e = image_remap(p->base.palette_image, 0, 0, p->base_width, p->base_height, p->transparent_color, 1,
                                p->palette, &colours, &made_mask, &unused))
            return e;
        bitmap_free(colours);
        mask = made_mask;
    }
    Bitmap* new_mask = nullptr;
    Bitmap* new_alpha = nullptr;
    int e = 0;
    if (mask)
        e = image_scale(nullptr, mask, nullptr, nullptr, 0, 0, nullptr, nullptr, p->base_width, p->base_height,
                        s->scaled_width, s->scaled_height, s->smooth, nullptr, nullptr, &new_mask, nullptr, nullptr);
    // Mask and alpha are scaled by separate calls, and the second is skipped once the first has
    // failed.
    if (!e && p->base.alpha)
        e = image_scale(nullptr, nullptr, p->base.alpha, nullptr, 0, 0, nullptr, nullptr, p->base_width,
                        p->base_height, s->scaled_width, s->scaled_height, s->smooth, nullptr, nullptr, nullptr,
                        &new_alpha, nullptr);
    // Only the mask derived here is freed; a mask taken from the base set still belongs to the
    // picture.
    plane_free(made_mask);
    if (e) {
        plane_free(new_mask);
        plane_free(new_alpha);
        return e;
    }
    // The old planes go only after both scalings have succeeded, so an error leaves the display's
    // previous pair intact. A plane the picture lacks becomes null.
    plane_free(s->scaled_mask);
    plane_free(s->scaled_alpha);
    s->scaled_mask = new_mask;
    s->scaled_alpha = new_alpha;
    return 0;
}

int bgpic_ensure_display_size(VMState* vm, void* display, DisplayScaleState* s, BGPic* p) {
    // Layer scaling is tested first and wins when both modes are on.
    if (s->layer_scale && scaled(s)) {
        // The bitmaps are rebuilt only when the size differs; otherwise just the factors are
        // refreshed, since the working size may have changed.
        if (p->current_width != s->scaled_width || p->current_height != s->scaled_height)
            return bgpic_fit_to_display(vm, display, s, p, nullptr);
        set_factors(s, p);
        return 0;
    }
    if (s->autoscale && scaled(s)) {
        set_factors(s, p);
        return bgpic_scale_to_display(p, s);
    }
    s->scale_x = s->scale_y = 1.0;
    return 0;
}

int bgpics_rebuild(VMState* vm) {
    for (ObjectHeader* h = g_bgpics; h; h = h->next) {
        BGPic* p = reinterpret_cast<BGPic*>(h);
        // Pictures that already have bitmaps are passed over, so a call after an error carries on
        // with those still waiting.
        if (!p->source || p->base.bitmap || p->base.palette_image) continue;
        const auto* pixels = static_cast<const uint32_t*>(imgsrc_pixels(p->source));
        void* rendered = nullptr;
        int32_t row_length = p->source_row_length;
        if (!pixels) {
            // A deferred source gives its pixels when rendered at the base size.
            int32_t sw = 0, sh = 0;
            imgsrc_size(p->source, &sw, &sh);
            if (sw <= 0 || sh <= 0) continue;
            // A purely scaling matrix from source to base size: a source 200 wide for a base width
            // of 100 gives 0.5.
            const double m[4] = {double(p->base_width) / sw, 0, 0, double(p->base_height) / sh};
            if (int e = imgsrc_render(vm, p->source, m, 0, 0, p->base_width, p->base_height, nullptr, &rendered,
                                      nullptr, nullptr, nullptr, nullptr, &row_length))
                return e;
            pixels = static_cast<const uint32_t*>(rendered);
        }
        BitmapSet s{};
        s.alpha = p->base.alpha;
        // A vector source other than plain ARGB data is kept for rendering at other sizes later;
        // any other source is released once the bitmaps exist.
        const bool keep_source = p->type == IMAGETYPE_VECTOR && p->source->kind != IMGSRC_ARGB;
        // A decoded picture the source gives up becomes the bitmap itself.
        uint32_t* block = !keep_source && !rendered && row_length == p->base_width
                              ? imgsrc_take_bitmap_block(p->source)
                              : nullptr;
        if (int e = block ? bgpic_bitmaps_taking_pixels(vm, block, &p->fill, p->transparent_color, p->base_width,
                                                        p->base_height, &s.bitmap, &s.mask, &s.alpha)
                          : bgpic_bitmaps_from_pixels(vm, pixels, &p->fill, p->transparent_color, p->base_width,
                                                      p->base_height, row_length, &s.bitmap, &s.mask, &s.alpha,
                                                      &s.palette_image))
            return e;
        // The old alpha channel went into the new set, or into the flat bitmap of a fill.
        Bitmap* const old_alpha = p->base.alpha;
        // All three sets may point to this plane. It has to be cleared from each before the sets
        // are freed, or the plane now in the new set would be freed with them.
        for (BitmapSet* set : {&p->base, &p->working, &p->current})
            if (set->alpha == old_alpha) set->alpha = nullptr;
        if (!keep_source) {
            imgsrc_release(p->source);
            p->source = nullptr;
        }
        // Freed from current to base, each time sparing what the remaining sets still hold, so a
        // shared bitmap is freed once.
        bgpic_free_set(&p->current, &p->base, &p->working);
        bgpic_free_set(&p->working, &p->base, nullptr);
        bgpic_free_set(&p->base, nullptr, nullptr);
        // All three sets share the new bitmaps, so the working and current sizes must return to
        // the base size as well.
        p->base = p->working = p->current = s;
        p->working_width = p->current_width = p->base_width;
        p->working_height = p->current_height = p->base_height;
        p->depth = s.mask || s.alpha ? 32 : 24;
        if (!s.mask) p->transparent_color = -1;
        p->selection = BGPicSelection{};
    }
    return 0;
}

// Leaves both sets empty, so it can be called again at no cost, as the allocation below does
// before it starts and when it fails.
void display_free_back_buffers(DisplayBackBuffers* b) {
    BackBufferSet* sets[] = {&b->set1, &b->set2};
    for (BackBufferSet* s : sets) {
        bitmap_free(s->bitmap);
        plane_free(s->palette_image);
        *s = BackBufferSet{};
    }
}

int display_alloc_back_buffers(void*, const DisplayScaleState* scale, DisplayBackBuffers* b, BGPic* p) {
    display_free_back_buffers(b);
    const int palette = p->current.palette_image != nullptr;
    const int32_t w = p->current_width, h = p->current_height;
    const bool both = scale->autoscale && scaled(scale);
    BackBufferSet* sets[] = {&b->set1, &b->set2};
    for (BackBufferSet* s : sets) {
        // If the second set fails, the first is freed too, so the display has both sets or
        // neither.
        if (int e = bitmap_new_rgb_or_palette(w, h, palette, &s->bitmap, &s->palette_image)) {
            display_free_back_buffers(b);
            return e;
        }
        // The first set always starts with the picture's contents; the second gets them only when
        // autoscaling to a valid scaled size.
        if (s == &b->set1 || both)
            copy_rect_any(p->current.bitmap, p->current.palette_image, 0, 0, s->bitmap, s->palette_image, 0, 0, w,
                          h);
    }
    return 0;
}
