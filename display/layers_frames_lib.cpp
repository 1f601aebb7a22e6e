// The anim-layer rows of the "layers" library: NextFrame, SelectLayer and
// ModifyLayerFrames. Each reads its arguments, makes the layer command checks and calls
// one function of the layer code.
#include "display/layers_frames_lib.h"

#include "base/error_codes.h"
#include "core/number_conv.h"
#include "display/layer.h"
#include "display/layer_anim.h"
#include "display/layer_lookup.h"
#include "display/layer_move.h"
#include "display/output_select.h"
#include "graphics/gfx_output.h"
#include "pictures/bgpic.h"
#include "runtime/handler_helpers.h"
#include "runtime/object_types.h"
#include "vm/vm_api.h"
#include "vm/vm_aux.h"

namespace {

// Treats an omitted argument and an explicit nil alike, so a script can skip a middle argument:
// with (3, nil, nil, 2), ly_next_frame gets LAYER_KEEP for both coordinates and 2 as the frame.
int32_t opt_int_arg(VMState* vm, int index, int32_t def) {
    return vm_is_none(vm, index) || vm_is_nil(vm, index) ? def : vm_check_int32(vm, index);
}

}  // namespace

int ly_next_frame(VMState* vm) {
    check_arg_count(vm, 1, 4, 0, 0);
    const int32_t n = get_layer_arg(vm, 1, nullptr);
    const int32_t x = opt_int_arg(vm, 2, LAYER_KEEP), y = opt_int_arg(vm, 3, LAYER_KEEP);
    const int32_t frame = opt_int_arg(vm, 4, 0);
    // Runs after the arguments are read, so a bad argument is reported ahead of this check's
    // error, and before the current picture is searched.
    if (int e = layer_command_check(vm)) return e;
    Layer* l = get_layer_by_index(g_current_bgpic, n);
    if (!l) return ERR_LAYERRANGE;
    return anim_layer_set_frame(vm, l, x, y, frame, 0, nullptr);
}

int ly_select_layer(VMState* vm) {
    check_arg_count(vm, 1, 4, 0, 0);
    const int32_t n = get_layer_arg(vm, 1, nullptr);
    const int32_t mode = opt_int_arg(vm, 2, SELMODE_NORMAL);
    const int32_t frame = opt_int_arg(vm, 3, 0);
    const int32_t option = opt_int_arg(vm, 4, 0);
    if (int e = layer_command_check(vm)) return e;
    if (mode != SELMODE_NORMAL && mode != SELMODE_COMBO) return ERR_WRONGUSAGE;
    // The layer number goes on without a lookup here, unlike in the other two handlers. The option
    // counts only in combo mode: a 7 given with SELMODE_NORMAL is passed as 0.
    return output_select(vm, OBJTYPE_LAYER, ObjectId{n, nullptr}, OUTPUT_BRUSH, frame, mode,
                         mode == SELMODE_COMBO ? option : 0);
}

int ly_modify_layer_frames(VMState* vm) {
    check_arg_count(vm, 2, 3, 0, 0);
    const int32_t n = get_layer_arg(vm, 1, nullptr);
    const int32_t count = vm_check_int32(vm, 2);
    // Only the position may be left out, becoming 0; the count is required, and both reach
    // anim_layer_modify_frames as given.
    const int32_t position = opt_int_arg(vm, 3, 0);
    if (int e = layer_command_check(vm)) return e;
    Layer* l = get_layer_by_index(g_current_bgpic, n);
    if (!l) return ERR_LAYERRANGE;
    return anim_layer_modify_frames(vm, l, count, position);
}
