#include "display/layer_create.h"

#include "base/error_codes.h"
#include "display/object_display.h"
#include "pictures/brush.h"

int layer_create_empty(VMState* vm, const LayerCreateSpec& spec) {
    if (spec.frames < 0 || (spec.mask && spec.alpha)) return ERR_WRONGUSAGE;
    // Layers of several frames are anim layers, which come with the anim library.
    if (spec.frames > 0) return ERR_UNSUPPORTEDFEAT;
    BrushNewSpec b;
    b.width = spec.width;
    b.height = spec.height;
    b.colour = spec.colour;
    b.mask = spec.mask;
    b.alpha = spec.alpha;
    b.clear = spec.clear;
    ObjectId id{0, &b};  // a non-null pointer asks for an automatic identifier
    if (int e = brush_create(vm, &id, b, nullptr)) return e;
    const int e = brush_display(vm, id, spec.x, spec.y, spec.options_index);
    // Freed now, the brush stays while its layer shows it and goes with the layer; when
    // the display failed it goes at once.
    brush_free_by_id(vm, id, 0);
    return e;
}
