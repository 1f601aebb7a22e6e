// GetAttribute for anims: the hook anim_lib_init registers. #ATTRFRAMEDELAY takes the
// frame number (from 1) as argument 4.
#include "base/error_codes.h"
#include "core/number_conv.h"
#include "display/object_attr_get.h"
#include "media/anim.h"
#include "media/anim_lib.h"
#include "runtime/handler_helpers.h"
#include "runtime/object_attrs.h"
#include "vm/vm_api.h"
#include "vm/vm_aux.h"

// Answers one attribute query for the anim named by argument 2; when the lookup fails, its error
// is returned before any value is pushed. Mask, alpha, depth and pen are read from the first frame
// alone, and the null-checked pointer to it lets an anim without frames answer too. An attribute
// with no case here returns OBJATTR_PASS.
int anim_attribute(VMState* vm, int attribute) {
    ObjectId id{};
    get_object_id_arg(&id, vm, 2);
    Anim* a = nullptr;
    if (int e = anim_find(id, 0, &a)) return e;
    const AnimFrame* first = a->frames.empty() ? nullptr : &a->frames[0];
    switch (attribute) {
    case ATTR_WIDTH: return attr_push_number(vm, a->width);
    case ATTR_HEIGHT: return attr_push_number(vm, a->height);
    case ATTR_NUMFRAMES: return attr_push_number(vm, double(a->frames.size()));
    case ATTR_FRAMEDELAY: {
        // With 5 frames, argument 4 may be 1 to 5, and 5 reads index 4.
        const int32_t frame = vm_check_int32(vm, 4);
        if (frame < 1 || frame > int32_t(a->frames.size())) return ERR_ANIMFRAME;
        return attr_push_number(vm, anim_frame_delay_ms(a, frame - 1));
    }
    case ATTR_HASMASK: return attr_push_number(vm, first && first->mask ? 1 : 0);
    case ATTR_HASALPHA: return attr_push_number(vm, (first && first->alpha) || a->load_alpha ? 1 : 0);
    case ATTR_FORMAT: vm_push_string(vm, a->format.c_str()); return 1;
    // An anim without frames reports depth 24 and, for the transparency attributes below, pen -1.
    case ATTR_DEPTH: return attr_push_number(vm, first ? first->depth : 24);
    case ATTR_TRANSPARENTCOLOR:
    case ATTR_TRANSPARENTPEN:
        return attr_push_transparent(vm, attribute, first ? first->depth : 24, first ? first->pen : -1);
    case ATTR_LOADER: return attr_push_loader(vm, a->loader);
    case ATTR_ADAPTER: vm_push_string(vm, a->adapter.c_str()); return 1;
    default: return OBJATTR_PASS;
    }
}
