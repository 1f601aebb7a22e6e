#include "display/layer_create.h"

#include "base/error_codes.h"
#include "display/layer_anim.h"
#include "display/object_display.h"
#include "pictures/brush.h"
#include "runtime/object_types.h"

BrushNewSpec layer_create_brush_spec(const LayerCreateSpec& spec) {
    BrushNewSpec b;
    b.width = spec.width;
    b.height = spec.height;
    b.colour = spec.colour;
    b.mask = spec.mask;
    b.alpha = spec.alpha;
    b.clear = spec.clear;
    return b;
}

namespace {

// An anim of `frames` frames of one colour, shown from its first frame; it goes with the
// layer.
int create_anim_layer(VMState* vm, const LayerCreateSpec& spec) {
    if (!g_anim_layer_hooks.create || !g_anim_layer_hooks.release) return ERR_UNIMPLCMD;
    ObjectId id{};
    if (int e = g_anim_layer_hooks.create(vm, spec, &id)) return e;
    ObjectDisplayRequest r;
    r.type = OBJTYPE_ANIM;
    r.id = id;
    r.x = spec.x;
    r.y = spec.y;
    r.options_index = spec.options_index;
    const int e = object_display(vm, &r);
    // Freed now, the anim stays while its layer shows it; when the display failed it
    // goes at once.
    g_anim_layer_hooks.release(vm, id);
    return e;
}

}  // namespace

int layer_create_empty(VMState* vm, const LayerCreateSpec& spec) {
    if (spec.frames < 0 || (spec.mask && spec.alpha)) return ERR_WRONGUSAGE;
    if (spec.frames > 0) return create_anim_layer(vm, spec);
    BrushNewSpec b = layer_create_brush_spec(spec);
    ObjectId id{0, &b};  // a non-null pointer asks for an automatic identifier
    if (int e = brush_create(vm, &id, b, nullptr)) return e;
    const int e = brush_display(vm, id, spec.x, spec.y, spec.options_index);
    // Freed now, the brush stays while its layer shows it and goes with the layer; when
    // the display failed it goes at once.
    brush_free_by_id(vm, id, 0);
    return e;
}
