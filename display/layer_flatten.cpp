// Turning drawn layers into brush layers.
#include "display/layer_flatten.h"

#include "base/error_codes.h"
#include "display/layer.h"
#include "display/layer_render.h"
#include "graphics/bitmap.h"
#include "graphics/bitmap_prims.h"
#include "graphics/image_ops.h"
#include "pictures/brush.h"
#include "runtime/object_types.h"

namespace {

bool is_drawn_type(int32_t type) {
    return type == OBJTYPE_TEXTOUT || type == OBJTYPE_PRINT || type == OBJTYPE_TEXTOBJECT || is_shape_type(type) ||
           type == LAYER_LINE || type == LAYER_MERGED;
}

// Copies of the layer's base images as an RGB image with mask or alpha plane. 0 or an
// error (nothing left allocated).
int copy_images(VMState* vm, Layer* l, int32_t frame, Bitmap** rgb, Bitmap** mask, Bitmap** alpha, int32_t* w,
                int32_t* h) {
    LayerImages im{};
    if (int e = render_layer(vm, l, l->base_state, frame, 0, &im)) return e;
    *w = im.width;
    *h = im.height;
    if (im.width <= 0 || im.height <= 0) return ERR_WRONGUSAGE;
    if (im.palette_image && !im.image) return ERR_WRONGUSAGE;  // palette images stay as they are
    if (im.image)
        return image_copy_region(im.image, im.mask, im.alpha, nullptr, nullptr, 0, 0, im.width, im.height, 0, 0,
                                 nullptr, nullptr, rgb, mask, alpha, nullptr, nullptr);
    if (!im.alpha) return ERR_WRONGUSAGE;
    // A coverage plane drawn in one colour: the colour image is filled with it.
    *rgb = bitmap_new(im.width, im.height, 0, nullptr);
    if (!*rgb) return ERR_BITMAP;
    bitmap_fill_rect(*rgb, 0, 0, im.width, im.height, static_cast<uint32_t>(l->transparentpen) & 0xFFFFFF);
    if (int e = image_copy_region(nullptr, nullptr, im.alpha, nullptr, nullptr, 0, 0, im.width, im.height, 0, 0,
                                  nullptr, nullptr, nullptr, nullptr, alpha, nullptr, nullptr)) {
        bitmap_free(*rgb);
        *rgb = nullptr;
        return e;
    }
    return 0;
}

}  // namespace

int layer_get_rendered_image(VMState* vm, Layer* l, int32_t frame) {
    if (l->type == OBJTYPE_VIDEO) return ERR_VIDEOLAYER;
    if (l->type == OBJTYPE_BRUSH || l->type == OBJTYPE_BRUSHPART || l->type == OBJTYPE_BGPICPART ||
        l->type == OBJTYPE_ANIM)
        return 0;  // their images are the source object's already
    if (!is_drawn_type(l->type) || !l->base_state) return ERR_WRONGUSAGE;
    Bitmap *rgb = nullptr, *mask = nullptr, *alpha = nullptr;
    int32_t w = 0, h = 0;
    if (int e = copy_images(vm, l, frame, &rgb, &mask, &alpha, &w, &h)) return e;
    LayerFrameState* s = layer_new_frame_state(OBJTYPE_BRUSH, nullptr, 1, 0);
    ObjectId id{0, s};  // a pointer asks for the automatic identifier
    Brush* brush = nullptr;
    if (!s || brush_add(&id, BRUSHTYPE_BITMAP, w, h, w, 0, nullptr, rgb, -1, mask, alpha, nullptr,
                        mask || alpha ? 32 : 24, nullptr, nullptr, nullptr, 0, "", &brush)) {
        if (s) frame_state_free(OBJTYPE_BRUSH, s);
        bitmap_free_set(&rgb, &mask, &alpha, nullptr, nullptr);
        return ERR_MEM;
    }
    brush->pending_deletion = 1;  // it goes with the layer
    const LayerFrameState* old = l->base_state;
    s->req_width = w;
    s->req_height = h;
    s->req_x = old->x + static_cast<int32_t>(w * l->anchorx);
    s->req_y = old->y + static_cast<int32_t>(h * l->anchory);
    s->clip = old->clip;
    l->base_state->clip = nullptr;
    layer_free_states(l);
    s->width = w;
    s->height = h;
    l->base_state = l->transformed_state = l->displayed_state = s;
    l->type = OBJTYPE_BRUSH;
    l->id = id;
    l->transparentpen = -1;
    l->depth = mask || alpha ? 32 : 24;
    layer_apply_anchor(l, s, s->req_x, s->req_y);
    layer_free_effect_cache(l);
    return layer_rerender(vm, l);
}

int layer_own_brush(VMState* vm, Layer* l) {
    if (l->type != OBJTYPE_BRUSH && l->type != OBJTYPE_BRUSHPART) return ERR_WRONGUSAGE;
    Brush* b = nullptr;
    if (int e = find_brush(vm, l->id, &b, FINDBRUSH_PENDING | FINDBRUSH_HARDWARE_OK)) return e;
    if (b->pending_deletion && b->header.id.pointer == b) return 0;  // made for a layer already
    ObjectId id{0, b};  // a pointer asks for the automatic identifier
    Brush* copy = nullptr;
    if (int e = brush_copy(vm, b, &id, 0, 0, nullptr, &copy)) return e;
    copy->pending_deletion = 1;  // it goes with the layer
    l->id = copy->header.id;
    layer_free_effect_cache(l);
    return 0;
}
