/*
 * Answers attribute queries about one layer of the current display's picture. Argument 2 is
 * resolved to a layer first, so a bad layer reference is reported before the attribute is looked
 * at. A switch then answers simple fields directly and leaves geometry, frame and depth questions
 * to helpers that choose among the layer's states and images. Questions about a video go through a
 * hook that may be unset.
 */
#include "display/layer_attr_get.h"

#include "base/error_codes.h"
#include "pictures/bgpic.h"
#include "pictures/brush.h"
#include "display/display.h"
#include "display/layer.h"
#include "display/layer_anim.h"
#include "display/layer_lookup.h"
#include "display/layer_media.h"
#include "display/object_attr_get.h"
#include "runtime/errors.h"
#include "runtime/handler_helpers.h"
#include "runtime/object_attrs.h"
#include "vm/vm_api.h"

namespace {

// ID answers for the layers that show an object of their own.
bool shows_object(int32_t type) {
    switch (type) {
    case OBJTYPE_BRUSH:
    case OBJTYPE_ANIM:
    case OBJTYPE_TEXTOBJECT:
    case OBJTYPE_BRUSHPART:
    case OBJTYPE_BGPICPART:
    case OBJTYPE_VECTORPATH:
    case OBJTYPE_VIDEO: return true;
    default: return false;
    }
}

// The frame attributes: anims keep their frames in the tail; a text-out layer is one
// frame; every other kind has none.
int frame_attribute(VMState* vm, const Layer* l, int attribute) {
    // An anim without a base state falls through to the type error, because its frame count and
    // position live in that state's tail.
    const LayerFrameState* s = l->base_state;
    if (l->type == OBJTYPE_ANIM && s) {
        if (attribute == ATTR_NUMFRAMES) return attr_push_number(vm, s->tail.anim.frame_count);
        // The stored frame counts from 0 and the answer from 1, so a stored 0 is reported as frame
        // 1.
        return attr_push_number(vm, s->tail.anim.frame + 1);
    }
    if (l->type == OBJTYPE_TEXTOUT) return attr_push_number(vm, 1);
    return ERR_BADLAYERTYPE;
}

// The depth of the image the layer shows: its rendered image's, else the shown brush's,
// else what its base images are.
int32_t layer_depth(VMState* vm, const Layer* l) {
    // A depth of 0 means none is recorded on the layer, and the steps below work one out.
    if (l->depth) return l->depth;
    if (l->type == OBJTYPE_BRUSH || l->type == OBJTYPE_BRUSHPART) {
        Brush* b = nullptr;
        // A failed lookup is not an error here; the base images decide instead.
        if (find_brush(vm, l->id, &b, FINDBRUSH_PENDING) == 0) return b->depth;
    }
    const LayerFrameState* s = l->base_state;
    // A palette image counts as 8 bits only when there is no RGB image beside it.
    if (s && s->base_palimage && !s->base_image) return 8;
    if (s && (s->base_mask || s->base_alpha)) return 32;
    return 24;
}

// The plain attributes read the transformed state, or the base state without one. The RAW ones
// read the displayed state and fall back to the same choice, so both sets agree when the layer has
// no displayed state.
int geometry_attribute(VMState* vm, const Layer* l, int attribute) {
    const LayerFrameState* own = l->transformed_state ? l->transformed_state : l->base_state;
    const LayerFrameState* shown = l->displayed_state ? l->displayed_state : own;
    if (!own) return attr_push_number(vm, 0);
    switch (attribute) {
    case ATTR_XPOS: return attr_push_number(vm, own->x);
    case ATTR_YPOS: return attr_push_number(vm, own->y);
    case ATTR_WIDTH: return attr_push_number(vm, own->width);
    case ATTR_HEIGHT: return attr_push_number(vm, own->height);
    case ATTR_RAWXPOS: return attr_push_number(vm, shown->x);
    case ATTR_RAWYPOS: return attr_push_number(vm, shown->y);
    case ATTR_RAWWIDTH: return attr_push_number(vm, shown->width);
    // Only ATTR_RAWHEIGHT gets here, since the caller passes just the eight geometry attributes.
    default: return attr_push_number(vm, shown->height);
    }
}

}  // namespace

int layer_attr_target(VMState* vm, Layer** out) {
    const Display* d = display_current();
    if (!d || !d->layers_on || !d->picture) return ERR_NOLAYERS;
    const int32_t kind = d->output.kind;
    // The display may still have layers on while one of these outputs is selected, so the output
    // kind needs its own test.
    if (kind == OUTPUT_BRUSH || kind == OUTPUT_MASK || kind == OUTPUT_ALPHA) return ERR_NOLAYERS;
    int32_t n = 0;
    if (vm_type(vm, 2) == VT_NUMBER) {
        n = number_to_layer_position(vm_to_number(vm, 2));
    } else if (vm_type(vm, 2) == VT_STRING) {
        const char* name = vm_to_string(vm, 2);
        n = find_layer_index_by_name(d->picture, name);
        // Positions found by name start at 1; zero or less means no layer has the name.
        if (n <= 0) {
            set_error_arg_string(name);
            return ERR_FINDLAYER;
        }
    } else {
        set_error_arg_number(2);
        return ERR_STRORNUM;
    }
    *out = get_layer_by_index(d->picture, n);
    // A number is not range-checked before the lookup, so a null result is what tells that it lies
    // outside the stack.
    return *out ? 0 : ERR_LAYERRANGE;
}

int layer_attribute(VMState* vm, int attribute) {
    Layer* l = nullptr;
    if (int e = layer_attr_target(vm, &l)) return e;
    switch (attribute) {
    case ATTR_XPOS:
    case ATTR_YPOS:
    case ATTR_WIDTH:
    case ATTR_HEIGHT:
    case ATTR_RAWXPOS:
    case ATTR_RAWYPOS:
    case ATTR_RAWWIDTH:
    case ATTR_RAWHEIGHT: return geometry_attribute(vm, l, attribute);
    case ATTR_LAYERS: return attr_push_number(vm, bgpics_count_layers());
    case ATTR_TYPE: return attr_push_number(vm, l->type);
    case ATTR_VISIBLE: return attr_push_number(vm, l->hidden ? 0 : 1);
    case ATTR_NUMFRAMES:
    case ATTR_CURFRAME: return frame_attribute(vm, l, attribute);
    case ATTR_LAYERID:
    // The display and its picture were checked by layer_attr_target, so they are used here without
    // another test.
    case ATTR_ZPOS: return attr_push_number(vm, layer_index_of(display_current()->picture, l));
    case ATTR_DURATION:
    case ATTR_POSITION:
    case ATTR_FORMAT:
    case ATTR_CANSEEK:
    case ATTR_PLAYING:
    case ATTR_PAUSED:
        // What the video of a VIDEO layer answers.
        if (l->type != OBJTYPE_VIDEO) return ERR_BADLAYERTYPE;
        return g_layer_video_hooks.attribute ? g_layer_video_hooks.attribute(vm, l, attribute) : ERR_FINDVIDEO;
    case ATTR_FRAMEDELAY:
        return l->type == OBJTYPE_ANIM ? attr_push_number(vm, anim_layer_frame_delay(l)) : ERR_NOANMLAYER;
    case ATTR_GROUP: vm_push_string(vm, l->group); return 1;
    case ATTR_ID:
        if (!shows_object(l->type)) return ERR_BADLAYERTYPE;
        push_object_id(vm, l->id);
        return 1;
    case ATTR_DEPTH: return attr_push_number(vm, layer_depth(vm, l));
    // The depth goes along with the palette, worked out by the same rules as ATTR_DEPTH, so the
    // two answers cannot disagree about the layer's kind of image.
    case ATTR_PALETTE: return attr_push_palette(vm, l->palette, layer_depth(vm, l));
    case ATTR_TRANSPARENTPEN: return attr_push_transparent(vm, attribute, layer_depth(vm, l), l->transparentpen);
    default: return OBJATTR_PASS;
    }
}
