// The output selection's handlers (rows of the "brush" and "bgpic" libraries): each reads
// its arguments and calls the selection engine in display/output_select.cpp.
#include "display/output_select_lib.h"
#include "core/number_conv.h"

#include "base/error_codes.h"
#include "display/output_select.h"
#include "graphics/gfx_output.h"
#include "runtime/handler_helpers.h"
#include "runtime/object_types.h"
#include "vm/vm_api.h"
#include "vm/vm_aux.h"

namespace {

// A missing argument and an explicit nil count the same, so a script can pass nil to skip one
// argument and still give the next.
bool select_has_arg(VMState* vm, int index) { return vm_get_top(vm) >= index && !vm_is_nil(vm, index); }

// The fallback stands in only for a missing or nil argument; a value of the wrong type still goes
// to vm_check_int32.
int32_t opt_i32(VMState* vm, int index, int32_t fallback) {
    return select_has_arg(vm, index) ? vm_check_int32(vm, index) : fallback;
}

// SelectMask and SelectAlphaChannel share this path and differ only in kind. The object is a brush
// unless argument 2 names another type.
int select_plane(VMState* vm, int32_t kind) {
    check_arg_count(vm, 1, 3, 0, 0);
    ObjectId id{};
    get_object_id_arg(&id, vm, 1);
    const int32_t type = opt_i32(vm, 2, OBJTYPE_BRUSH);
    // An anim gets no default frame: two arguments alone end in ERR_MISSINGPARAMTR before the
    // selection changes.
    if (type == OBJTYPE_ANIM && vm_get_top(vm) < 3) return ERR_MISSINGPARAMTR;
    const int32_t frame = opt_i32(vm, 3, 0);
    return output_select(vm, type, id, kind, frame, 0, 0);
}

}  // namespace

int cmd_select_brush(VMState* vm) {
    check_arg_count(vm, 1, 3, 0, 0);
    ObjectId id{};
    get_object_id_arg(&id, vm, 1);
    const int32_t mode = opt_i32(vm, 2, SELMODE_NORMAL);
    const int32_t option = opt_i32(vm, 3, 0);
    if (mode != SELMODE_NORMAL && mode != SELMODE_COMBO) return ERR_WRONGUSAGE;
    return output_select(vm, OBJTYPE_BRUSH, id, OUTPUT_BRUSH, 0, mode, mode == SELMODE_COMBO ? option : 0);
}

int cmd_select_mask(VMState* vm) { return select_plane(vm, OUTPUT_MASK); }
int cmd_select_alpha_channel(VMState* vm) { return select_plane(vm, OUTPUT_ALPHA); }

int cmd_set_mask_mode(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    const double mode = vm_check_number(vm, 1);
    // The range is tested before the cast, so the conversion to int32_t is always defined. NaN
    // fails the negated test, and 2.5 is refused because it differs from 2.
    if (!(mode >= 0 && mode <= 5) || mode != double(int32_t(mode))) return ERR_WRONGUSAGE;
    return output_set_mask_mode(int32_t(mode));
}

int cmd_set_alpha_intensity(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    const double level = get_number_or_percent_arg(vm, 1, 255, 0, nullptr);
    // Written as a negation so that NaN is refused too; -1 itself is a valid level.
    if (!(level >= -1 && level <= 255)) return ERR_WRONGUSAGE;
    output_set_alpha_intensity(num_to_i32(level));
    return 0;
}

int cmd_select_bgpic(VMState* vm) {
    check_arg_count(vm, 1, 3, 0, 0);
    const int32_t mode = opt_i32(vm, 2, SELMODE_LAYERS);
    if (mode == SELMODE_LAYERS) {
        // Only the layers mode works without an id: null selects the display's shown picture.
        // Argument 3 is not read in this mode.
        if (!select_has_arg(vm, 1)) return output_select_layers(vm, nullptr);
        ObjectId id{};
        get_object_id_arg(&id, vm, 1);
        return output_select_layers(vm, &id);
    }
    // The other modes need an id. The option reaches output_select only with SELMODE_COMBO and is
    // 0 otherwise.
    if (mode != SELMODE_NORMAL && mode != SELMODE_COMBO) return ERR_WRONGUSAGE;
    ObjectId id{};
    get_object_id_arg(&id, vm, 1);
    const int32_t option = opt_i32(vm, 3, 0);
    return output_select(vm, OBJTYPE_BGPIC, id, OUTPUT_BRUSH, 0, mode, mode == SELMODE_COMBO ? option : 0);
}

int cmd_end_select(VMState* vm) {
    check_arg_count(vm, 0, 0, 0, 0);
    return output_end_current_select(vm);
}
