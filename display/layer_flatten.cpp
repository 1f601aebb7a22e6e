// Turning drawn layers into brush layers.
#include "display/layer_flatten.h"

#include "base/error_codes.h"
#include "core/memory.h"
#include "display/async_draw.h"
#include "display/layer.h"
#include "display/layer_anim.h"
#include "display/layer_render.h"
#include "display/object_refs.h"
#include "graphics/bitmap.h"
#include "graphics/image_ops.h"
#include "pictures/bgpic.h"
#include "pictures/brush.h"
#include "pictures/brush_convert.h"
#include "runtime/object_types.h"

namespace {

// Selects the types that layer_get_rendered_image renders and turns into a brush. Layers with a
// source object (brush, brush part, picture part, anim) are missing here because it hands them to
// layer_own_pixels first.
bool is_drawn_type(int32_t type) {
    return type == OBJTYPE_TEXTOUT || type == OBJTYPE_PRINT || type == OBJTYPE_TEXTOBJECT || is_shape_type(type) ||
           type == LAYER_LINE || type == LAYER_MERGED;
}

}  // namespace

// Renders the layer's base state, wraps the result in a new brush and makes the layer a brush
// layer showing it. Until the old states are freed, an error leaves the layer's type, id and
// states as they were; an error from the closing layer_rerender comes after the conversion, which
// then stands.
int layer_get_rendered_image(VMState* vm, Layer* l, int32_t frame) {
    if (gfx_async_is_object(l)) return ERR_RENDERADLAYER;
    if (l->type == OBJTYPE_VIDEO) return ERR_VIDEOLAYER;
    // Images of a source object: a copy of it when others show it too.
    if (l->type == OBJTYPE_BRUSH || l->type == OBJTYPE_BRUSHPART || l->type == OBJTYPE_BGPICPART ||
        l->type == OBJTYPE_ANIM)
        return layer_own_pixels(vm, l);
    if (!is_drawn_type(l->type) || !l->base_state) return ERR_WRONGUSAGE;
    LayerImages im{};
    if (int e = render_layer(vm, l, l->base_state, frame, 0, &im)) return e;
    const int32_t w = im.width, h = im.height;
    if (w <= 0 || h <= 0) return ERR_WRONGUSAGE;
    if (im.palette_image && !im.image) return ERR_WRONGUSAGE;  // palette images stay as they are
    if (!im.image && !im.alpha) return ERR_WRONGUSAGE;
    BrushSourceFrame f;
    f.bitmap = im.image;
    f.mask = im.image ? im.mask : nullptr;
    f.alpha = im.alpha;
    f.width = w;
    f.height = h;
    // A mask or alpha plane gives 32, a plain image 24. A coverage plane without an image arrives
    // as alpha alone, so it gives 32 too.
    f.depth = f.mask || f.alpha ? 32 : 24;
    f.fill = static_cast<uint32_t>(l->transparentpen);  // the colour of a coverage plane alone
    // Allocated before the brush so that running out of memory leaves no brush behind. The layer
    // doesn't hold this state yet, so the error paths below must free it themselves.
    LayerFrameState* s = layer_new_frame_state(OBJTYPE_BRUSH, nullptr, 1, 0);
    if (!s) return ERR_MEM;
    ObjectId id{0, s};  // a pointer asks for the automatic identifier
    Brush* brush = nullptr;
    if (int e = brush_from_frame(f, 0, 0, &id)) {
        frame_state_free(OBJTYPE_BRUSH, s);
        return e;
    }
    if (find_brush(vm, id, &brush, FINDBRUSH_PENDING | FINDBRUSH_HARDWARE_OK)) {
        frame_state_free(OBJTYPE_BRUSH, s);
        return ERR_INTERNAL;
    }
    const bool masked = brush->mask || brush->alpha;
    brush->pending_deletion = 1;  // it goes with the layer
    const LayerFrameState* old = l->base_state;
    s->req_width = w;
    s->req_height = h;
    // The requested position is that of the anchor point: with old->x 30, a width of 200 and
    // anchorx 0.5 it becomes 130. The cast drops any fraction.
    s->req_x = old->x + static_cast<int32_t>(w * l->anchorx);
    s->req_y = old->y + static_cast<int32_t>(h * l->anchory);
    s->clip = old->clip;
    // The clip region has moved to the new state. Without this, layer_free_states would still find
    // it in the old one. Nothing may be read through old after that call.
    l->base_state->clip = nullptr;
    layer_free_states(l);
    s->width = w;
    s->height = h;
    // All three pointers share the one new state, since the old ones were just freed.
    l->base_state = l->transformed_state = l->displayed_state = s;
    l->type = OBJTYPE_BRUSH;
    l->id = id;
    // The pen has already served as the fill colour above; the brush carries its own transparency
    // from here on.
    l->transparentpen = -1;
    l->depth = masked ? 32 : 24;
    layer_apply_anchor(l, s, s->req_x, s->req_y);
    layer_free_effect_cache(l);
    return layer_rerender(vm, l);
}

// Makes sure the layer shows a brush that belongs to it alone. Only the id changes, so a brush
// part stays a brush part, now of the copy. A repeated call finds the copy already marked and
// makes no second one, unless another layer shows it too.
int layer_own_brush(VMState* vm, Layer* l) {
    if (l->type != OBJTYPE_BRUSH && l->type != OBJTYPE_BRUSHPART) return ERR_WRONGUSAGE;
    Brush* b = nullptr;
    if (int e = find_brush(vm, l->id, &b, FINDBRUSH_PENDING | FINDBRUSH_HARDWARE_OK)) return e;
    // made for this layer already, and no other layer shows it
    if (b->pending_deletion && b->header.id.pointer == b && !layers_find_object(l->type, l->id, l, nullptr, nullptr))
        return 0;
    ObjectId id{0, b};  // a pointer asks for the automatic identifier
    Brush* copy = nullptr;
    if (int e = brush_copy(vm, b, &id, 0, 0, nullptr, &copy)) return e;
    copy->pending_deletion = 1;  // it goes with the layer
    l->id = copy->header.id;
    layer_free_effect_cache(l);
    return 0;
}

// A picture part keeps its type and id; its private copy lives in the base state's base_ fields.
// Drawn layers are refused here, as they need layer_get_rendered_image.
int layer_own_pixels(VMState* vm, Layer* l) {
    if (l->type == OBJTYPE_BRUSH || l->type == OBJTYPE_BRUSHPART) return layer_own_brush(vm, l);
    if (l->type == OBJTYPE_ANIM) return anim_layer_make_private(vm, l);
    if (l->type != OBJTYPE_BGPICPART || !l->base_state) return ERR_WRONGUSAGE;
    LayerFrameState* s = l->base_state;
    if (s->base_image || s->base_palimage) return 0;  // its own copy already
    BGPic* p = nullptr;
    if (int e = bgpic_find(vm, l->id, BGPIC_FIND_TEMPORARY, &p)) return e;
    const BitmapSet& w = p->working;
    const int32_t x = s->tail.image.part_x, y = s->tail.image.part_y, width = s->req_width, height = s->req_height;
    // The part must lie wholly inside the picture: at x 100 a width of 50 fits a working width of
    // 150, a width of 51 doesn't.
    if (width <= 0 || height <= 0 || x < 0 || y < 0 || x + width > p->working_width || y + height > p->working_height)
        return ERR_BADDIMENSIONS;
    Bitmap *image = nullptr, *mask = nullptr, *alpha = nullptr, *palette_image = nullptr;
    uint32_t* palette = nullptr;
    if (int e = image_copy_region(w.bitmap, w.mask, w.alpha, w.palette_image, p->palette, x, y, width, height, 0, 0,
                                  nullptr, nullptr, &image, &mask, &alpha, &palette_image, &palette))
        return e;
    s->base_image = image;
    s->base_mask = mask;
    s->base_alpha = alpha;
    s->base_palimage = palette_image;
    // The check above covers only the image and the palette image, so an earlier palette may still
    // be held here.
    sys_free(s->base_palette);
    s->base_palette = palette;
    // The copy begins at the part's own corner. Keeping an offset of, say, 100 would read 100
    // pixels too far into it.
    s->tail.image.part_x = s->tail.image.part_y = 0;
    layer_free_effect_cache(l);
    return layer_rerender(vm, l);
}

// Hands out the addresses of the plane pointers, so a bitmap the caller swaps in lands directly in
// the brush or state. Palette, size and depth are copies of the values at the time of the call.
int layer_image_slots(VMState* vm, BGPic* picture, int32_t position, int32_t frame, int modify,
                      AnimFrameSlots* out) {
    Layer* l = picture ? get_layer_by_index(picture, position) : nullptr;
    if (!l) return ERR_LAYERRANGE;
    if (l->type == OBJTYPE_ANIM) return anim_layer_frame_slots(vm, picture, position, frame, modify, out);
    if (frame) return ERR_NOANMLAYER;
    // The first look gives the layer pixels of its own; preparing to draw finds them again.
    if (!modify)
        if (int e = layer_get_rendered_image(vm, l, 0)) return e;
    // The type is read only now because the call above may have turned a drawn layer into a brush
    // layer.
    if (l->type == OBJTYPE_BRUSH || l->type == OBJTYPE_BRUSHPART) {
        Brush* b = nullptr;
        if (int e = find_brush(vm, l->id, &b, FINDBRUSH_PENDING | FINDBRUSH_HARDWARE_OK)) return e;
        if (b->brush_type == BRUSHTYPE_VECTOR) return ERR_BRUSHTYPE;
        out->bitmap = &b->bitmap;
        out->mask = &b->mask;
        out->alpha = &b->alpha;
        out->palette_image = &b->palette_image;
        out->palette = b->palette;
        out->width = b->width;
        out->height = b->height;
        out->depth = b->depth;
        out->record = b;
        return 0;
    }
    LayerFrameState* s = l->base_state;
    // With modify set nothing is converted, so a drawn layer or a picture part without its own
    // copy ends here: a call without modify has to come first.
    if (l->type != OBJTYPE_BGPICPART || !s || (!s->base_image && !s->base_palimage)) return ERR_WRONGUSAGE;
    out->bitmap = &s->base_image;
    out->mask = &s->base_mask;
    out->alpha = &s->base_alpha;
    out->palette_image = &s->base_palimage;
    out->palette = s->base_palette;
    out->width = s->req_width;
    out->height = s->req_height;
    // A palette image keeps the layer's depth; otherwise the same 32 or 24 rule applies as for a
    // rendered layer.
    out->depth = s->base_palimage ? l->depth : (s->base_mask || s->base_alpha ? 32 : 24);
    out->record = l;
    return 0;
}
