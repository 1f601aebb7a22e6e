// The "graphics" library's handlers of its objects: pointers, clip regions and the
// asynchronous drawing objects. Each reads its arguments and calls the object's engine
// (display/pointer.cpp, display/clip_region.cpp, display/async_draw.cpp).
#include "display/graphics_objects_lib.h"

#include "base/error_codes.h"
#include "core/number_conv.h"
#include "display/async_draw.h"
#include "display/clip_region.h"
#include "display/display.h"
#include "display/graphics_cmds.h"
#include "display/pointer.h"
#include "runtime/handler_helpers.h"
#include "runtime/object_types.h"
#include "vm/vm_api.h"
#include "vm/vm_aux.h"

namespace {

int32_t arg_i32(VMState* vm, int index) { return vm_check_int32(vm, index); }

// A hot spot coordinate: nil or missing is -1 (the middle).
int32_t hot_arg(VMState* vm, int index) {
    // The top of the stack is compared first, so an index past the last argument gives -1 without
    // being read.
    if (vm_get_top(vm) < index || vm_is_nil(vm, index)) return -1;
    return arg_i32(vm, index);
}

ObjectId id_arg(VMState* vm, int index) {
    ObjectId id{};
    get_object_id_arg(&id, vm, index);
    return id;
}

}  // namespace

// ---- Pointers ------------------------------------------------------------------------------

int cmd_create_pointer(VMState* vm) {
    check_arg_count(vm, 3, 6, 0, 0);
    const NewObjectId nid = get_new_object_id_arg(vm, 1);
    // The spec gathers the arguments for pointer_create. This handler refuses no type itself: a
    // value outside the three tested below is passed on with source, frame and hot spot as
    // PointerSpec initialises them.
    PointerSpec spec;
    spec.number = nid.number;
    spec.nil = nid.nil;
    spec.type = arg_i32(vm, 2);
    if (spec.type == OBJTYPE_POINTER) {
        spec.standard = arg_i32(vm, 3);
    } else if (spec.type == OBJTYPE_BRUSH || spec.type == OBJTYPE_SPRITE) {
        spec.source = id_arg(vm, 3);
        if (spec.type == OBJTYPE_BRUSH) spec.hot_x = hot_arg(vm, 4), spec.hot_y = hot_arg(vm, 5);
        if (spec.type == OBJTYPE_SPRITE) {
            // For a sprite, argument 4 is the frame, with 1 for nil or missing, so the hot spot
            // moves up to arguments 5 and 6. A brush has no frame and takes its hot spot from 4
            // and 5.
            spec.frame = vm_get_top(vm) >= 4 && !vm_is_nil(vm, 4) ? arg_i32(vm, 4) : 1;
            spec.hot_x = hot_arg(vm, 5), spec.hot_y = hot_arg(vm, 6);
        }
    }
    PointerImage* made = nullptr;
    if (int e = pointer_create(vm, spec, &made)) return e;
    // A caller that gave a number already knows the id and gets no value back. With nil, the
    // object's address is pushed as its id and counts as one result.
    if (!nid.nil) return 0;
    vm_push_pointer(vm, made);
    return 1;
}

int cmd_free_pointer(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    return pointer_retire(vm, id_arg(vm, 1));
}

int cmd_set_pointer(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    return pointer_select(vm, id_arg(vm, 1));
}

int cmd_show_pointer(VMState* vm) {
    check_arg_count(vm, 0, 1, 0, 0);
    pointer_show_current(1);
    return 0;
}

int cmd_hide_pointer(VMState* vm) {
    check_arg_count(vm, 0, 0, 0, 0);
    pointer_show_current(0);
    return 0;
}

int cmd_move_pointer(VMState* vm) {
    check_arg_count(vm, 2, 2, 0, 0);
    // Separate locals fix the reading order to x, then y; C++ leaves the order open between
    // arguments of one call.
    const int32_t x = arg_i32(vm, 1);
    const int32_t y = arg_i32(vm, 2);
    pointer_move_current(x, y);
    return 0;
}

// ---- Clip regions --------------------------------------------------------------------------

int cmd_create_clip_region(VMState* vm) {
    // The type is not known yet, so both lengths pass here and each branch narrows the count:
    // exactly 6 for a box, exactly 5 for a shape.
    check_arg_count(vm, 5, 6, 0, 0);
    NewObjectId n = get_new_object_id_arg(vm, 1);
    // A nil id is marked by a non-null pointer, for which the address of id itself serves; a
    // numbered id has a null pointer. The creators get id by address, and its pointer field is
    // what is pushed at the end for nil.
    ObjectId id = n.nil ? ObjectId{0, &id} : ObjectId{n.number, nullptr};
    const int32_t type = arg_i32(vm, 2);
    int e = 0;
    if (type == CLIPREGION_BOX) {
        check_arg_count(vm, 6, 6, 0, 0);
        e = clip_region_create_box(vm, &id, arg_i32(vm, 3), arg_i32(vm, 4), arg_i32(vm, 5), arg_i32(vm, 6), nullptr);
    } else if (type == CLIPREGION_SHAPE) {
        check_arg_count(vm, 5, 5, 0, 0);
        ObjectId brush{};
        get_object_id_arg(&brush, vm, 3);
        e = clip_region_create_shape(vm, &id, brush, arg_i32(vm, 4), arg_i32(vm, 5), nullptr);
    } else {
        return ERR_WRONGUSAGE;
    }
    if (e) return e;
    if (!n.nil) return 0;
    vm_push_pointer(vm, id.pointer);
    return 1;
}

int cmd_set_clip_region(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    ObjectId id{};
    get_object_id_arg(&id, vm, 1);
    return clip_region_set(vm, id);
}

int cmd_free_clip_region(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    ObjectId id{};
    get_object_id_arg(&id, vm, 1);
    return clip_region_release(vm, id);
}

// ---- Asynchronous drawing ------------------------------------------------------------------

int cmd_async_draw_frame(VMState* vm) {
    check_arg_count(vm, 1, 2, 0, 0);
    // Tested before the lookup, so a redirected output ends the call with no frame drawn.
    if (int e = gfx_output_redirect_error(display_current(), 0)) return e;
    AsyncDrawObject* o = nullptr;
    if (int e = gfx_async_find_current(id_arg(vm, 1), &o)) return e;
    int done = 0;
    // One argument, or nil as the second, steps to the next frame; a number seeks instead, so (1,
    // 5) seeks to 5 in object 1. Both calls report through done, which is the script's result.
    const int e = vm_get_top(vm) < 2 || vm_is_nil(vm, 2) ? gfx_async_next_frame(vm, o, &done)
                                                          : gfx_async_seek_frame(vm, o, vm_check_number(vm, 2), &done);
    if (e) return e;
    vm_push_number(vm, done);
    return 1;
}

int cmd_cancel_async_draw(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    // Cancelling and finishing share gfx_async_end and differ just in the last argument, 0 here
    // and 1 for finishing.
    return gfx_async_end(vm, id_arg(vm, 1), 0);
}

int cmd_finish_async_draw(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    return gfx_async_end(vm, id_arg(vm, 1), 1);
}
