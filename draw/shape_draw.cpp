// Drawing shapes, pixels and clears into the current output (see shape_draw.h).
#include "draw/shape_draw.h"

#include <algorithm>
#include <cstring>

#include "base/error_codes.h"
#include "core/memory.h"
#include "draw/box_direct.h"
#include "draw/draw_box.h"
#include "draw/draw_picture.h"
#include "draw/shape_border.h"
#include "draw/shape_effects.h"
#include "draw/vector_layer.h"
#include "display/sprite.h"
#include "display/async_draw.h"
#include "display/display.h"
#include "display/display_open.h"
#include "display/draw_options.h"
#include "display/layer.h"
#include "display/layer_compose.h"
#include "display/layer_move.h"
#include "display/layer_ops.h"
#include "display/object_display.h"
#include "display/output_select.h"
#include "graphics/bitmap.h"
#include "graphics/bitmap_prims.h"
#include "graphics/blit_core.h"
#include "graphics/palette_std.h"
#include "graphics/plane_prims.h"
#include "pictures/brush.h"

namespace {

// With pens the shape is rendered in pen words: a colour whose pen is its low byte.
constexpr uint32_t kPenWord = 0x100;

}  // namespace

// Reads the texture brush as one 32-bit word per pixel: a pen word when pens are wanted and the
// brush has a palette image, otherwise its colour. The find_brush error, ERR_WRONGUSAGE or ERR_MEM
// is returned when there is nothing to read.
int shape_texture_pixels(VMState* vm, const ObjectId& id, bool pens, std::vector<uint32_t>* out, int32_t* w,
                         int32_t* h) {
    Brush* b = nullptr;
    if (int e = find_brush(vm, id, &b, 0)) return e;
    // A brush without a palette image has no pens to give, so its colours are read instead.
    if (pens && !b->palette_image) pens = false;
    *w = b->width;
    *h = b->height;
    if (b->width < 1 || b->height < 1) return ERR_WRONGUSAGE;
    const size_t n = size_t(b->width) * size_t(b->height);
    // The true colour bitmap is preferred; the palette image is used for pens or when there is no
    // such bitmap.
    if (b->bitmap && !pens) {
        uint32_t* argb = bitmap_read_argb(b->bitmap, 0, 0, b->width, b->height, 0);
        if (!argb) return ERR_MEM;
        out->assign(argb, argb + n);
        // The array read from the bitmap is a separate allocation, copied into out and released
        // here.
        sys_free(argb);
        return 0;
    }
    if (!b->palette_image || !b->palette) return ERR_WRONGUSAGE;
    uint8_t* px = nullptr;
    int32_t bpr = 0;
    void* lock = bitmap_lock_pixels(b->palette_image, &px, &bpr, 0);
    if (!lock) return ERR_MEM;
    out->resize(n);
    for (int32_t y = 0; y < b->height; ++y)
        for (int32_t x = 0; x < b->width; ++x) {
            // Rows are stepped by the locked bitmap's bytes per row, which may be more than the
            // width, while out is packed without gaps.
            const uint8_t pen = px[size_t(y) * size_t(bpr) + size_t(x)];
            (*out)[size_t(y) * size_t(b->width) + size_t(x)] = pens ? kPenWord | pen : b->palette[pen] & 0xFFFFFF;
        }
    bitmap_unlock_pixels(lock);
    return 0;
}

namespace {

void blit_image(VMState* vm, Bitmap* rgb, Bitmap* alpha, int32_t x, int32_t y, int32_t w, int32_t h) {
    BlitRequest r;
    r.source = rgb;
    r.alpha = alpha;
    r.dx = x;
    r.dy = y;
    r.width = r.source_width = w;
    r.height = r.source_height = h;
    output_blit(vm, r);
}

// The drawable area of the output.
void output_area(const DrawTarget& out, int32_t* w, int32_t* h) {
    *w = out.width;
    *h = out.height;
    // A display target that gives no size of its own takes that of the display's picture.
    if (out.kind == OUTPUT_DISPLAY && out.display && (*w < 1 || *h < 1)) {
        *w = out.display->picture_width;
        *h = out.display->picture_height;
    }
}

}  // namespace

// Splits the image into a colour bitmap and an alpha plane of the same size. On true the caller
// owns both; on false it has nothing to free. The argb and alpha vectors must each hold width *
// height entries, as they are copied without a check.
bool shape_image_bitmaps(const ShapeImage& im, Bitmap** rgb, Bitmap** alpha) {
    *rgb = *alpha = nullptr;
    uint32_t* pixels = bitmap_pixels_alloc(im.width, im.height, 0);
    if (!pixels) return false;
    std::memcpy(pixels, im.argb.data(), im.argb.size() * sizeof(uint32_t));
    *rgb = bitmap_adopt_argb(pixels, im.width, im.height);
    if (!*rgb) {
        // When the pixel array is not adopted it is still owned here, so it is freed and an
        // ordinary bitmap is filled pixel by pixel instead.
        sys_free(pixels);
        *rgb = bitmap_new(im.width, im.height, 0, nullptr);
        if (!*rgb) return false;
        for (int32_t y = 0; y < im.height; ++y)
            for (int32_t x = 0; x < im.width; ++x)
                bitmap_write_pixel(*rgb, x, y, im.argb[size_t(y) * size_t(im.width) + size_t(x)], 0);
    }
    *alpha = plane_new(im.width, im.height, 0, nullptr, 0);
    uint8_t* px = nullptr;
    int32_t bpr = 0;
    void* lock = *alpha ? bitmap_lock_pixels(*alpha, &px, &bpr, 1) : nullptr;
    // Covers both a plane that could not be made and one that could not be locked.
    if (!lock) {
        bitmap_free_set(rgb, alpha, nullptr, nullptr, nullptr);
        return false;
    }
    // Copied row by row, because the plane's rows may be longer than the image's.
    for (int32_t y = 0; y < im.height; ++y)
        std::memcpy(px + size_t(y) * size_t(bpr), im.alpha.data() + size_t(y) * size_t(im.width), size_t(im.width));
    bitmap_unlock_pixels(lock);
    return true;
}

namespace {

// Drawing with pens: into an output with a palette while the palette mode is
// PALETTEMODE_PEN, a shape is rendered in pen words (no anti-aliasing, no
// transparency) and drawn as a palette image whose pens are the output's own.
struct PenDrawing {
    bool on = false;
    int32_t depth = 8;
    // Fills the pixels the shape does not cover; it must differ from each pen the shape uses, or
    // parts of the shape would vanish.
    int32_t transparent_pen = 0;
    int32_t draw_pen = 0;
    uint32_t colour = 0;  // the shape's colour before it became a pen word
    uint32_t palette[256] = {};
};

// The pens the job's drawing takes: its draw pen, and its shadow and border pens while
// its style draws them (-1 for those it does not).
void pen_drawing_used(const ShapeJob& job, int32_t used[3]) {
    const DrawState& s = job.style;
    const bool filled = job.kind != 17 && s.fill_style != FILLNONE;
    const bool shadow = (s.form_style & FORM_SHADOW) && s.shadow_size > 0;
    const bool border = filled && (s.form_style & FORM_BORDER) && s.border_size > 0;
    used[0] = s.draw_pen;
    // The -1 keeps the pen of an unused effect out of the range check and leaves it available as
    // the transparent pen.
    used[1] = shadow ? s.shadow_pen : -1;
    used[2] = border ? s.border_pen : -1;
}

// The lowest pen below pens_in_depth that none of `used` takes; -1 when none is left.
int32_t pen_drawing_free(const int32_t used[3], int32_t pens_in_depth) {
    // With pens 0 and 1 used and no border the result is 2. At depth 1 only pens 0 and 1 exist, so
    // the same shape leaves none and gives -1.
    for (int32_t pen = 0; pen < pens_in_depth; ++pen)
        if (pen != used[0] && pen != used[1] && pen != used[2]) return pen;
    return -1;
}

// Decides whether the job is drawn with pens and, when it is, turns its colours into
// pen words. ERR_PENRANGE when a pen lies outside the output's depth or no pen is left
// for the transparent one.
int pen_drawing_setup(VMState* vm, const DrawTarget& out, ShapeJob* job, PenDrawing* pens) {
    pens->on = false;
    // A return of 0 with pens->on still false means the shape is drawn in true colours; that is
    // not an error.
    if (g_blit_settings.palette_mode != PALETTEMODE_PEN) return 0;
    int32_t depth = 0;
    if (!draw_current_palette_depth(&depth) || depth < 1 || depth > 8) return 0;
    // The target's own palette comes first, then that of the current background picture.
    const uint32_t* palette = out.palette ? out.palette : (g_current_bgpic ? g_current_bgpic->palette : nullptr);
    if (!palette) return 0;
    DrawState& s = job->style;
    // A gradient needs blended colours, which pen numbers cannot express, so it is drawn in true
    // colours.
    if (s.fill_style == FILLGRADIENT) return 0;
    if (s.fill_style == FILLTEXTURE) {
        Brush* b = nullptr;
        if (int e = find_brush(vm, s.texture_brush, &b, 0)) return e;
        // Without a palette image the texture has no pens to copy.
        if (!b->palette_image) return 0;
    }
    const bool line = job->kind == 17;
    const bool filled = !line && s.fill_style != FILLNONE;
    const bool shadow = (s.form_style & FORM_SHADOW) && s.shadow_size > 0;
    const bool border = filled && (s.form_style & FORM_BORDER) && s.border_size > 0;
    const int32_t pens_in_depth = 1 << depth;
    int32_t used[3];
    pen_drawing_used(*job, used);
    // At depth 4 there are 16 pens, so 0 to 15 pass and 16 is ERR_PENRANGE; -1 marks an effect
    // that is off.
    for (int32_t pen : used)
        if (pen != -1 && (pen < 0 || pen >= pens_in_depth)) return ERR_PENRANGE;
    const int32_t transparent = pen_drawing_free(used, pens_in_depth);
    if (transparent < 0) return ERR_PENRANGE;
    // All checks are done by now. The job is changed only below this point, so the earlier returns
    // leave its colours and style alone.
    pens->on = true;
    pens->depth = depth;
    pens->transparent_pen = transparent;
    pens->draw_pen = s.draw_pen;
    // Copies all 256 entries whatever the depth, so the output's palette has to be that long.
    std::memcpy(pens->palette, palette, sizeof pens->palette);
    // Anti-aliasing would mix pen words, and the low byte of a mix would be some unrelated pen.
    s.form_style &= ~FORM_ANTIALIAS;
    // Saved before it is overwritten: a layer's description needs the real colour and not the pen
    // word.
    pens->colour = job->colour;
    // Pen 5 becomes 0x105, and shape_pen_image takes the 5 back out of the low byte.
    job->colour = kPenWord | uint32_t(s.draw_pen);
    if (shadow) s.shadow_color = kPenWord | uint32_t(s.shadow_pen);
    if (border) s.border_color = kPenWord | uint32_t(s.border_pen);
    return 0;
}

}  // namespace

// At most three of the 256 pens are taken, so a free one is always found and the result lies in
// 0..3.
int32_t shape_pen_transparent(const ShapeJob& job) {
    int32_t used[3];
    pen_drawing_used(job, used);
    return pen_drawing_free(used, 256);
}

// Turns a shape rendered in pen words into a palette image. A pixel with alpha of 128 or more
// takes the low byte of its word and the others the transparent pen: 0x105 at alpha 255 gives pen
// 5. The caller frees the result, which is null if it cannot be created or locked.
Bitmap* shape_pen_image(const ShapeImage& im, int32_t transparent_pen) {
    Bitmap* b = bitmap_new_palette(im.width, im.height, 0);
    uint8_t* px = nullptr;
    int32_t bpr = 0;
    void* lock = b ? bitmap_lock_pixels(b, &px, &bpr, 1) : nullptr;
    if (!lock) {
        bitmap_free(b);
        return nullptr;
    }
    for (int32_t y = 0; y < im.height; ++y) {
        uint8_t* row = px + size_t(y) * size_t(bpr);
        const size_t at = size_t(y) * size_t(im.width);
        for (int32_t x = 0; x < im.width; ++x)
            row[x] = im.alpha[at + size_t(x)] >= 128 ? uint8_t(im.argb[at + size_t(x)]) : uint8_t(transparent_pen);
    }
    bitmap_unlock_pixels(lock);
    return b;
}

namespace {

// The frame state of a new layer of the shape: with the job's description in the shape
// tail when the layer has the job's type (colour: the colour the shape was drawn in).
// The finished image stands where it was drawn: transforms and the display's scale start
// from there. Null when memory runs out.
LayerFrameState* shape_layer_state(int32_t layer_type, const ShapeJob& job, const ShapeImage& im, uint32_t colour) {
    LayerFrameState* s = layer_new_frame_state(layer_type, nullptr, 1, 0);
    // The types differ for a path drawn through draw_into_output, whose look may carry another
    // kind; a VECTORPATH layer gets its description further down instead.
    if (s && layer_type == job.kind) {
        if (shape_tail_describe(job, im, s)) {
            frame_state_free(layer_type, s);
            return nullptr;
        }
        // Replaces what shape_tail_describe took from the job, which is a pen word when drawing
        // with pens.
        s->tail.shape.color = colour;
    }
    if (!s) return nullptr;
    s->req_x = im.x;
    s->req_y = im.y;
    s->req_width = im.width;
    s->req_height = im.height;
    if (layer_type == OBJTYPE_VECTORPATH && vector_layer_describe_current(s, im.x, im.y)) {
        frame_state_free(layer_type, s);
        return nullptr;
    }
    return s;
}

// Nothing draws a shape layer directly: its area is composed and shown once it is added
// (a layer still waiting for the end of a layers selection is shown then).
void shape_draw_show_layer(VMState* vm, int added_error, Layer* added) {
    if (!added_error && added && !added->hidden && !added->pending_reveal) layer_redraw_after_change(vm, added, 0);
}

// Draws a shape rendered in pen words as a palette image, either as a new layer or straight into
// the output. For a layer the image, the palette copy and the state are handed to layer_add and
// not freed here; the direct blit only borrows the first two, so they are freed after it.
int draw_pens_into_output(VMState* vm, const ShapeJob& job, const ShapeImage& im, const PenDrawing& pens, bool layers,
                          int32_t layer_type, const DrawAttrs* attrs) {
    Bitmap* image = shape_pen_image(im, pens.transparent_pen);
    if (!image) return ERR_ALLOCCHUNKY;
    // The palette is copied to the heap because a layer needs it for longer than the caller's
    // PenDrawing exists.
    auto* table = static_cast<uint32_t*>(sys_alloc(sizeof pens.palette, 0));
    if (!table) {
        bitmap_free(image);
        return ERR_MEM;
    }
    std::memcpy(table, pens.palette, sizeof pens.palette);
    if (layers) {
        LayerFrameState* s = shape_layer_state(layer_type, job, im, pens.colour);
        if (!s) {
            bitmap_free(image);
            sys_free(table);
            return ERR_MEM;
        }
        Layer* added = nullptr;
        const int e = layer_add(vm, layer_type, nullptr, im.x, im.y, im.width, im.height, nullptr, attrs, nullptr,
                                nullptr, nullptr, image, table, s, -1, 0, pens.depth, pens.transparent_pen, &added);
        shape_draw_show_layer(vm, e, added);
        return e;
    }
    BlitRequest r;
    r.source_palette_bitmap = image;
    r.source_palette = table;
    // Pixels in this pen are the uncovered ones that shape_pen_image marked.
    r.source_pen = pens.transparent_pen;
    r.palette_mode = PALETTEMODE_PEN;
    r.draw_pen = pens.draw_pen;
    r.dx = im.x;
    r.dy = im.y;
    r.width = r.source_width = im.width;
    r.height = r.source_height = im.height;
    output_blit(vm, r);
    bitmap_free(image);
    sys_free(table);
    return 0;
}

}  // namespace

// Passing false keeps a custom renderer away from the box shortcuts. A box drawn as a vector path
// also has kind 14 and would otherwise be drawn as a plain rectangle.
int draw_into_output(VMState* vm, ShapeJob& job, int32_t layer_type, const DrawAttrs* attrs,
                     const ShapeRenderFn& render) {
    return draw_job_into_output(vm, job, layer_type, attrs, render, false);
}

// The steps depend on each other: effects move to the layer first, so that pens are counted only
// for what the shape still draws itself; the pens decide how the texture is read; and only then is
// the shape rendered and added as a layer or blitted. The job is changed along the way, so it
// should not be reused as if it were untouched.
int draw_job_into_output(VMState* vm, ShapeJob& job, int32_t layer_type, const DrawAttrs* attrs,
                         const ShapeRenderFn& render, bool render_is_shape_render) {
    DrawTarget out;
    // Without a current output the call does nothing and reports success.
    if (!output_current(&out)) return 0;
    if (int e = output_prepare(vm)) return e;
    const bool layers = out.display && out.display->layers_on && out.kind == OUTPUT_DISPLAY;
    // Plain boxes of the shape renderer go straight into the output's pixels when it allows.
    const bool box = !layers && job.kind == 14 && render_is_shape_render;
    if (box) {
        // BOX_DIRECT_DRAWN ends the call, 0 means the box has to take the normal route below, and
        // anything else is an error.
        const int direct = draw_box_direct(vm, job, out, attrs);
        if (direct == BOX_DIRECT_DRAWN) return 0;
        if (direct) return direct;
    }
    // With layers on the shape's effects become the layer's (the layer code draws them).
    DrawAttrs layer_attrs;
    // Only a shape whose kind is the layer type hands its effects over; a path layer keeps them in
    // its rendered image. The attributes are copied first, so the caller's stay unchanged.
    if (layers && job.kind == layer_type) {
        if (attrs) layer_attrs = *attrs;
        else draw_attrs_copy_default(&layer_attrs);
        int32_t depth = 0;
        const bool pens = g_blit_settings.palette_mode == PALETTEMODE_PEN && draw_current_palette_depth(&depth) &&
                          depth >= 1 && depth <= 8;
        if (int e = shape_effects_to_layer(&job, pens, depth, &layer_attrs)) return e;
        attrs = &layer_attrs;
    }
    PenDrawing pens;
    if (int e = pen_drawing_setup(vm, out, &job, &pens)) return e;
    std::vector<uint32_t> texture;
    if (job.style.fill_style == FILLTEXTURE) {
        if (int e = shape_texture_pixels(vm, job.style.texture_brush, pens.on, &texture, &job.texture_width,
                                         &job.texture_height))
            return e;
        // Points into the local vector above, which stays alive until the shape has been rendered.
        job.texture = texture.data();
    }
    // Other plain boxes (effects, gradients, textures, masks and alpha channels as
    // outputs) are composed from their rectangles, where the output allows direct drawing.
    const bool rects = box && !pens.on && box_rects_fit(job) && draw_box_direct_allowed(out, attrs);
    // Both branches yield a temporary here, and binding it to a const reference keeps it alive to
    // the end of the function.
    const ShapeRenderFn& draw = rects ? ShapeRenderFn(box_rects_render) : render;
    int32_t aw = 0, ah = 0;
    output_area(out, &aw, &ah);
    ShapeImage im;
    // A layer keeps the whole shape; direct drawing renders only what the output shows.
    const int32_t big = 1 << 14;
    // The layer window runs from -16384 to 16384 in both directions, so a shape is cut only beyond
    // that.
    if (int e = layers ? draw(job, -big, -big, 2 * big, 2 * big, &im) : draw(job, 0, 0, aw, ah, &im)) return e;
    job.texture = nullptr;
    // Nothing is visible, so no layer is added and the call still succeeds.
    if (im.width < 1 || im.height < 1) return 0;
    if (pens.on) return draw_pens_into_output(vm, job, im, pens, layers, layer_type, attrs);
    Bitmap *rgb = nullptr, *alpha = nullptr;
    if (!shape_image_bitmaps(im, &rgb, &alpha)) return ERR_BITMAP;
    if (layers) {
        LayerFrameState* s = shape_layer_state(layer_type, job, im, job.colour);
        if (!s) {
            bitmap_free_set(&rgb, &alpha, nullptr, nullptr, nullptr);
            return ERR_MEM;
        }
        Layer* added = nullptr;
        // The 32 and -1 stand where the pen route passes its palette depth and transparent pen.
        const int e = layer_add(vm, layer_type, nullptr, im.x, im.y, im.width, im.height, nullptr, attrs, rgb, nullptr,
                                alpha, nullptr, nullptr, s, -1, 0, 32, -1, &added);
        shape_draw_show_layer(vm, e, added);
        return e;
    }
    // Drawn directly: the options' filters and transparency apply to the image.
    Bitmap* mask = nullptr;
    if (attrs) {
        // The bitmaps are passed by address, so the call may replace them or add a mask. What the
        // pointers hold afterwards is what gets drawn and freed.
        if (int e = apply_filters_and_transparency(attrs, &rgb, &mask, &alpha, nullptr, nullptr, im.width, im.height)) {
            bitmap_free_set(&rgb, &mask, &alpha, nullptr, nullptr);
            return e;
        }
    }
    blit_image(vm, rgb, alpha, im.x, im.y, im.width, im.height);
    bitmap_free_set(&rgb, &mask, &alpha, nullptr, nullptr);
    return 0;
}

// Names shape_render as the renderer, which opens the direct and rectangle routes for boxes, and
// uses the shape's kind as the layer type.
int shape_draw(VMState* vm, ShapeJob& job, const DrawAttrs* attrs) {
    return draw_job_into_output(vm, job, job.kind, attrs, shape_render, true);
}

// Adds a plain filled box whatever fill and effects are currently set: it works on a copy of the
// draw state with a solid fill and FORM_NORMAL, and with default drawing attributes. Sizes below 1
// are ERR_WRONGUSAGE.
int draw_box_add(VMState* vm, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t colour, int32_t pen) {
    if (width < 1 || height < 1) return ERR_WRONGUSAGE;
    ShapeJob job;
    job.kind = 14;
    job.x = x;
    job.y = y;
    job.width = width;
    job.height = height;
    job.colour = colour;
    job.style = *draw_state_get();
    job.style.fill_style = FILLCOLOR;
    job.style.form_style = FORM_NORMAL;
    job.style.draw_pen = pen;
    TransformSpec t;
    DrawAttrs attrs;
    reset_draw_tags(&t, &attrs, width, height, 0, 0);
    return shape_draw(vm, job, &attrs);
}

// Draws a single pixel as a 1 x 1 image. A position outside the output is ignored without an
// error, whereas a display with layers on refuses the call.
int draw_plot(VMState* vm, int32_t x, int32_t y, uint32_t colour) {
    DrawTarget out;
    if (!output_current(&out)) return 0;
    if (out.display && out.display->layers_on) return ERR_LAYERSUPPORT2;
    if (int e = output_prepare(vm)) return e;
    int32_t aw = 0, ah = 0;
    output_area(out, &aw, &ah);
    if (x < 0 || y < 0 || x >= aw || y >= ah) return 0;
    ShapeImage im;
    im.x = x;
    im.y = y;
    im.width = im.height = 1;
    im.argb.assign(1, colour & 0xFFFFFF);
    // The colour's top byte is transparency, the reverse of alpha: 0x80 gives 255 - 128 = 127, and
    // 0 is opaque.
    im.alpha.assign(1, uint8_t(255 - (colour >> 24)));
    Bitmap *rgb = nullptr, *alpha = nullptr;
    if (!shape_image_bitmaps(im, &rgb, &alpha)) return ERR_BITMAP;
    blit_image(vm, rgb, alpha, x, y, 1, 1);
    bitmap_free_set(&rgb, &alpha, nullptr, nullptr, nullptr);
    return 0;
}

// Reads from whichever surface the output kind stands for. The result is set to 0 first, so it is
// defined on every return; a position outside the output is ERR_PIXELRANGE, unlike in draw_plot.
int draw_read_pixel(VMState*, int32_t x, int32_t y, uint32_t* result) {
    DrawTarget out;
    *result = 0;
    if (!output_current(&out)) return 0;
    int32_t aw = 0, ah = 0;
    output_area(out, &aw, &ah);
    if (x < 0 || y < 0 || x >= aw || y >= ah) return ERR_PIXELRANGE;
    switch (out.kind) {
        case OUTPUT_DISPLAY: {
            Display* d = out.display;
            // With layers on the pixel is composed first: the composition buffer follows
            // the layers only where the display was refreshed since they changed.
            if (d->layers_on && !out.double_buffered && d->picture)
                layer_compose_rect(d, d->picture, nullptr, x, y, 1, 1, 0);
            // The double buffer's bitmap comes first, then the composition buffer while layers are
            // on, then the background. If the chosen one is null the result stays 0.
            Bitmap* b = out.double_buffered && out.bitmap       ? out.bitmap
                        : d->layers_on && d->composition ? d->composition
                                                         : d->background;
            if (b) *result = bitmap_read_pixel(b, x, y, 0) & 0xFFFFFF;
            return 0;
        }
        case OUTPUT_BGPIC:
            if (Bitmap* b = draw_picture_image(out.picture)) *result = bitmap_read_pixel(b, x, y, 0) & 0xFFFFFF;
            return 0;
        case OUTPUT_BRUSH:
            if (!out.bitmap || out.hardware) return ERR_WRONGUSAGE;
            *result = bitmap_read_pixel(out.bitmap, x, y, 0) & 0xFFFFFF;
            return 0;
        case OUTPUT_MASK:
            // An output without a mask reads as 1 at every position inside it.
            if (out.hardware) return ERR_WRONGUSAGE;
            *result = out.mask ? bitmap_read_pixel(out.mask, x, y, 1) : 1;
            return 0;
        case OUTPUT_ALPHA: {
            if (out.hardware) return ERR_WRONGUSAGE;
            // A missing alpha plane falls back to the palette image; with neither, or when the
            // lock fails, the result is 255.
            Bitmap* plane = out.alpha ? out.alpha : out.palette_image;
            *result = 255;
            if (!plane) return 0;
            uint8_t* px = nullptr;
            int32_t bpr = 0;
            if (void* lock = bitmap_lock_pixels(plane, &px, &bpr, 0)) {
                *result = px[size_t(y) * size_t(bpr) + size_t(x)];
                bitmap_unlock_pixels(lock);
            }
            return 0;
        }
        default: return 0;
    }
}

// Clears the output in a way that suits its kind. Displays and background pictures go back to
// their picture, by freeing its layers or by blitting its image, and ignore the colour; other
// outputs are filled with the colour.
int draw_cls(VMState* vm, uint32_t colour) {
    DrawTarget out;
    if (!output_current(&out)) return 0;
    if (int e = output_prepare(vm)) return e;
    int32_t aw = 0, ah = 0;
    output_area(out, &aw, &ah);
    if (out.kind == OUTPUT_DISPLAY || out.kind == OUTPUT_BGPIC) {
        Display* d = out.display;
        BGPic* picture = out.picture;
        if (d && d->layers_on && picture) {
            // The layers are about to be freed, so this has to be refused while an asynchronous
            // draw still uses them.
            if (gfx_async_uses_layers_of(picture)) return ERR_REMADLAYER;
            bgpic_free_layers(vm, picture, 0);
        } else if (sprites_clear_picture(picture); Bitmap* image = draw_picture_image(picture)) {
            // The sprites are cleared in the if's own init statement, so before this blit and even
            // when the picture has no image.
            BlitRequest r;
            r.source = image;
            r.width = r.source_width = aw;
            r.height = r.source_height = ah;
            output_blit(vm, r);
        }
        if (d && out.kind == OUTPUT_DISPLAY) display_refresh(d);
        return 0;
    }
    ShapeImage im;
    im.width = aw;
    im.height = ah;
    if (aw < 1 || ah < 1) return 0;
    im.argb.assign(size_t(aw) * size_t(ah), colour & 0xFFFFFF);
    // The fill is opaque throughout: the colour's top byte was masked off above and, unlike in
    // draw_plot, does not become alpha.
    im.alpha.assign(im.argb.size(), 255);
    Bitmap *rgb = nullptr, *alpha = nullptr;
    if (!shape_image_bitmaps(im, &rgb, &alpha)) return ERR_BITMAP;
    blit_image(vm, rgb, alpha, 0, 0, aw, ah);
    bitmap_free_set(&rgb, &alpha, nullptr, nullptr, nullptr);
    return 0;
}

// Makes a brush from a rendered image. Once brush_add succeeds the bitmaps belong to the brush; if
// it fails they are still owned here and are freed before its error is returned.
int shape_image_to_brush(const ShapeImage& im, ObjectId* id) {
    Bitmap *rgb = nullptr, *alpha = nullptr;
    if (!shape_image_bitmaps(im, &rgb, &alpha)) return ERR_BITMAP;
    if (int e = brush_add(id, BRUSHTYPE_BITMAP, im.width, im.height, im.width, 0, nullptr, rgb, -1, nullptr, alpha,
                          nullptr, 32, nullptr, nullptr, nullptr, 0, nullptr, nullptr)) {
        bitmap_free_set(&rgb, &alpha, nullptr, nullptr, nullptr);
        return e;
    }
    return 0;
}
