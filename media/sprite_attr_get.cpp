// GetAttribute for sprites: the hook sprite_lib_init registers. The frame attributes
// (TRANSPARENTCOLOR, DEPTH, PALETTE, TRANSPARENTPEN) take the frame number (from 1) as
// argument 4; the on-screen ones (XPOS, YPOS, CURFRAME, ZPOS) need the sprite shown on
// the current display.
#include "base/error_codes.h"
#include "core/number_conv.h"
#include "display/object_attr_get.h"
#include "display/sprite.h"
#include "media/sprite_lib.h"
#include "pictures/overlay.h"
#include "runtime/handler_helpers.h"
#include "runtime/object_attrs.h"
#include "vm/vm_api.h"
#include "vm/vm_aux.h"

namespace {

// A missing or nil fourth argument means frame 1. Success guarantees a non-null *out, so the
// caller reads the frame without checking the pointer again.
int frame_arg(VMState* vm, const Sprite* s, const SpriteFrame** out) {
    const int32_t frame = vm_get_top(vm) >= 4 && !vm_is_nil(vm, 4) ? vm_check_int32(vm, 4) : 1;
    // The script counts frames from 1 and sprite_frame from 0: in a sprite of 4 frames, 4 becomes
    // index 3, while 0 and 5 answer ERR_ANIMFRAME.
    if (frame < 1 || frame > s->frame_count) return ERR_ANIMFRAME;
    *out = sprite_frame(s, frame - 1);
    return *out ? 0 : ERR_ANIMFRAME;
}

}  // namespace

// The sprite is looked up before the attribute is examined, so an unknown identifier fails with
// the lookup's error whatever was asked.
int sprite_attribute(VMState* vm, int attribute) {
    ObjectId id{};
    get_object_id_arg(&id, vm, 2);
    Sprite* s = nullptr;
    if (int e = sprite_find(id, 0, &s)) return e;
    const SpriteFrame* first = sprite_frame(s, 0);
    OverlayEntry* entry = nullptr;
    int32_t index = 0;
    switch (attribute) {
    case ATTR_WIDTH: return attr_push_number(vm, s->width);
    case ATTR_HEIGHT: return attr_push_number(vm, s->height);
    case ATTR_NUMFRAMES: return attr_push_number(vm, s->frame_count);
    // Mask and alpha are judged by the first frame alone; without a first frame the answer is 0.
    case ATTR_HASMASK: return attr_push_number(vm, first && first->mask ? 1 : 0);
    case ATTR_HASALPHA: return attr_push_number(vm, first && first->alpha ? 1 : 0);
    // The lookup returns 0 on success, hence the inverted values. A sprite that is not shown gives
    // a plain 0 here, whereas the position attributes below return the error.
    case ATTR_ONSCREEN: return attr_push_number(vm, sprite_find_on_screen(id, &entry, &index) ? 0 : 1);
    case ATTR_XPOS:
    case ATTR_YPOS:
    case ATTR_CURFRAME:
    case ATTR_ZPOS:
        if (int e = sprite_find_on_screen(id, &entry, &index)) return e;
        // The index counts from 0 and the script's z position from 1, so index 0 is reported as 1.
        return attr_push_number(vm, attribute == ATTR_XPOS      ? entry->x
                                    : attribute == ATTR_YPOS    ? entry->y
                                    : attribute == ATTR_CURFRAME ? entry->frame
                                                                 : index + 1);
    case ATTR_TRANSPARENTCOLOR:
    case ATTR_TRANSPARENTPEN:
    case ATTR_DEPTH:
    case ATTR_PALETTE: {
        const SpriteFrame* f = nullptr;
        if (int e = frame_arg(vm, s, &f)) return e;
        if (attribute == ATTR_DEPTH) return attr_push_number(vm, f->depth);
        if (attribute == ATTR_PALETTE) return attr_push_palette(vm, f->palette, f->depth);
        // Colour and pen share this call; the attribute is handed on so that the callee can tell
        // them apart.
        return attr_push_transparent(vm, attribute, f->depth, f->pen);
    }
    default: return OBJATTR_PASS;
    }
}
