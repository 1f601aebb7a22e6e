// GetAttribute for palettes: the hook palette_lib_init registers. An attribute palettes
// do not list answers -1 rather than failing.
#include "draw/palette.h"

#include "display/object_attr_get.h"
#include "runtime/handler_helpers.h"
#include "runtime/object_attrs.h"

int palette_attribute(VMState* vm, int attribute) {
    ObjectId id{};
    get_object_id_arg(&id, vm, 2);
    Palette* p = nullptr;
    if (int e = pal_find(id, &p)) return e;
    switch (attribute) {
    case ATTR_LOADER: return attr_push_loader(vm, p->loader);
    case ATTR_DEPTH: return attr_push_number(vm, p->depth);
    case ATTR_PALETTE: return attr_push_palette(vm, p->entries, p->depth);
    case ATTR_TRANSPARENTPEN: return attr_push_transparent(vm, attribute, p->depth, p->transparent_pen);
    case ATTR_CYCLE: return attr_push_cycle(vm, p->ranges, p->range_count);
    default: return attr_push_number(vm, -1);
    }
}
