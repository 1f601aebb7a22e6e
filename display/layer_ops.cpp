// Adding, inserting, updating and removing layers.
#include "display/layer_ops.h"

#include "base/error_codes.h"

int layer_add(VMState*, int32_t, const ObjectId*, int32_t, int32_t, int32_t, int32_t, const TransformSpec*,
              const DrawAttrs*, Bitmap*, Bitmap*, Bitmap*, Bitmap*, uint32_t*, LayerFrameState*, int32_t, uint32_t,
              int32_t, int32_t, Layer** out) {
    if (out) *out = nullptr;
    return ERR_UNIMPLCMD;
}

int layer_insert(VMState*, int32_t, int32_t, const ObjectId&, int32_t, int32_t, int, int, int, Layer** out) {
    if (out) *out = nullptr;
    return ERR_UNIMPLCMD;
}

void layer_update(VMState*, Layer*, const LayerRefreshRect*, int32_t, int32_t, int32_t, int32_t, Bitmap*, Bitmap*,
                  Bitmap*, Bitmap*, uint32_t*, int32_t, int32_t, uint32_t) {}

void layer_remove(VMState*, Layer*, int, LayerBox*, RectList*, int) {}

int layer_undo_find_remove(VMState*, int32_t, const ObjectId&, int32_t, int, LayerBox*) { return 0; }

int layer_set_visible(VMState*, int32_t, int32_t, int) { return ERR_UNIMPLCMD; }

void free_pending_objects(VMState*, uint32_t) {}
