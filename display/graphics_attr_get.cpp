/*
 * Answers attribute queries for clip regions, pointers and asynchronous drawing objects. Each hook
 * takes the object's id from the call's arguments, looks up the record, and pushes one number for
 * an attribute it knows. A failed lookup returns its error with nothing pushed, and an attribute
 * without a case returns OBJATTR_PASS. The hooks are tied to their object types by
 * graphics_register_attr_hooks.
 */
#include "display/graphics_attr_get.h"

#include "display/async_draw.h"
#include "display/clip_region.h"
#include "display/object_attr_get.h"
#include "display/pointer.h"
#include "runtime/handler_helpers.h"
#include "runtime/object_attrs.h"
#include "runtime/object_registry.h"

// The lookup runs before the attribute is examined, so an unknown id is an error even for an
// attribute that would end in OBJATTR_PASS.
int clip_region_attribute(VMState* vm, int attribute) {
    ObjectId id{};
    get_object_id_arg(&id, vm, 2);
    ClipRegion* r = nullptr;
    if (int e = gfx_find_clip_region(vm, id, &r, 0)) return e;
    switch (attribute) {
    case ATTR_WIDTH: return attr_push_number(vm, r->width);
    case ATTR_HEIGHT: return attr_push_number(vm, r->height);
    case ATTR_XPOS: return attr_push_number(vm, r->x);
    case ATTR_YPOS: return attr_push_number(vm, r->y);
    default: return OBJATTR_PASS;
    }
}

int pointer_attribute(VMState* vm, int attribute) {
    ObjectId id{};
    get_object_id_arg(&id, vm, 2);
    PointerImage* p = nullptr;
    if (int e = pointer_find(vm, id, &p)) return e;
    switch (attribute) {
    case ATTR_WIDTH: return attr_push_number(vm, p->width);
    case ATTR_HEIGHT: return attr_push_number(vm, p->height);
    case ATTR_TYPE: return attr_push_number(vm, p->type);
    default: return OBJATTR_PASS;
    }
}

int async_draw_attribute(VMState* vm, int attribute) {
    ObjectId id{};
    get_object_id_arg(&id, vm, 2);
    AsyncDrawObject* a = nullptr;
    if (int e = gfx_async_find(id, &a)) return e;
    // The frame counts come from the drawing's own message function; a group answers 0.
    const bool asks = a->message && !a->group_next;
    switch (attribute) {
    case ATTR_TYPE: return attr_push_number(vm, a->kind);
    // The message function is called only when asks is true, which also keeps a null function
    // pointer from being called.
    case ATTR_NUMFRAMES:
        return attr_push_number(vm, asks ? static_cast<double>(a->message(ADMSG_TOTAL_FRAMES, nullptr, a->state)) : 0);
    case ATTR_CURFRAME:
        return attr_push_number(vm, asks ? static_cast<double>(a->message(ADMSG_CURRENT_FRAME, nullptr, a->state)) : 0);
    default: return OBJATTR_PASS;
    }
}

// Stops at the first failure; hooks registered before it stay registered.
int graphics_register_attr_hooks() {
    if (int e = objreg_register_attr(OBJTYPE_CLIPREGION, clip_region_attribute)) return e;
    if (int e = objreg_register_attr(OBJTYPE_POINTER, pointer_attribute)) return e;
    return objreg_register_attr(OBJTYPE_ASYNCDRAW, async_draw_attribute);
}
