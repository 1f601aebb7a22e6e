/*
 * Answers attribute queries on brushes and background pictures by finding the object and pushing
 * one value on the VM stack. Both functions take the object's id from argument 2, return the
 * finder's error code if the lookup fails, and then switch on the attribute number. Most cases
 * pass a field to an attr_push helper, whose result is returned; plain strings are pushed directly
 * and return 1. An attribute without a case yields OBJATTR_PASS with nothing pushed.
 */
#include "display/image_attr_get.h"

#include "pictures/bgpic.h"
#include "pictures/brush.h"
#include "display/clip_region.h"
#include "pictures/cycle_range.h"
#include "display/layer.h"
#include "display/object_attr_get.h"
#include "pictures/overlay.h"
#include "runtime/handler_helpers.h"
#include "runtime/object_attrs.h"
#include "vm/vm_api.h"

// The cycle case below reads a brush's table through a CycleRange pointer. This compares sizes
// alone, so a change to the order or types of the fields has to be made in both structs.
static_assert(sizeof(BrushCycleEntry) == sizeof(CycleRange));

int brush_attribute(VMState* vm, int attribute) {
    ObjectId id{};
    get_object_id_arg(&id, vm, 2);
    Brush* b = nullptr;
    if (int e = find_brush(vm, id, &b, 0)) return e;
    switch (attribute) {
    case ATTR_WIDTH: return attr_push_number(vm, b->width);
    case ATTR_HEIGHT: return attr_push_number(vm, b->height);
    case ATTR_TRANSPARENTCOLOR:
    case ATTR_TRANSPARENTPEN: return attr_push_transparent(vm, attribute, b->depth, b->transparent_colour);
    case ATTR_TYPE: return attr_push_number(vm, b->brush_type);
    case ATTR_HASMASK:
        // The mask pointer may be null although the brush has a mask: saved pixels together with
        // the plane flag count as well. The alpha case follows the same rule.
        return attr_push_number(vm, b->mask || (b->saved_pixels && (b->hardware_planes & BRUSH_HWPLANE_MASK)));
    case ATTR_HASALPHA:
        return attr_push_number(vm, b->alpha || (b->saved_pixels && (b->hardware_planes & BRUSH_HWPLANE_ALPHA)));
    case ATTR_FORMAT: vm_push_string(vm, b->format); return 1;
    case ATTR_HARDWARE: return attr_push_number(vm, b->hardware);
    // A brush that is not a hardware brush passes null, so its display_id is not reported.
    case ATTR_DISPLAY: return attr_push_object_ref(vm, b->hardware ? &b->display_id : nullptr);
    case ATTR_LOADER: return attr_push_loader(vm, static_cast<const PluginInfo*>(b->loader));
    case ATTR_DEPTH: return attr_push_number(vm, b->depth);
    case ATTR_PALETTE: return attr_push_palette(vm, b->palette, b->depth);
    case ATTR_CYCLE:
        return attr_push_cycle(vm, reinterpret_cast<const CycleRange*>(b->cycle_table), b->cycle_count);
    default: return OBJATTR_PASS;
    }
}

int bgpic_attribute(VMState* vm, int attribute) {
    ObjectId id{};
    get_object_id_arg(&id, vm, 2);
    BGPic* p = nullptr;
    if (int e = bgpic_find(vm, id, 0, &p)) return e;
    int32_t width = 0, height = 0;
    // The size comes from bgpic_get_size, not from fields, and is fetched before the switch
    // whichever attribute is asked for.
    bgpic_get_size(p, &width, &height);
    switch (attribute) {
    case ATTR_WIDTH: return attr_push_number(vm, width);
    case ATTR_HEIGHT: return attr_push_number(vm, height);
    case ATTR_TRANSPARENTCOLOR:
    case ATTR_TRANSPARENTPEN: return attr_push_transparent(vm, attribute, p->depth, p->transparent_color);
    case ATTR_LAYERS: return attr_push_number(vm, count_layers(p));
    case ATTR_TYPE: return attr_push_number(vm, p->type);
    case ATTR_HASMASK: return attr_push_number(vm, p->current.mask != nullptr);
    case ATTR_HASALPHA: return attr_push_number(vm, p->current.alpha != nullptr);
    case ATTR_FORMAT: vm_push_string(vm, p->format); return 1;
    case ATTR_CLIPREGION: return attr_push_object_ref(vm, p->clip_region ? &p->clip_region->header.id : nullptr);
    case ATTR_LOADER:
        // A picture that was not loaded answers with an empty string, and its loader field is not
        // consulted.
        if (!p->loaded) {
            vm_push_string(vm, "");
            return 1;
        }
        return attr_push_loader(vm, p->loader);
    case ATTR_SPRITES: return attr_push_number(vm, bgpic_count_sprites(p));
    case ATTR_DEPTH: return attr_push_number(vm, p->depth);
    case ATTR_PALETTE: return attr_push_palette(vm, p->palette, p->depth);
    case ATTR_CYCLE: return attr_push_cycle(vm, p->cycle_ranges, p->cycle_count);
    default: return OBJATTR_PASS;
    }
}
