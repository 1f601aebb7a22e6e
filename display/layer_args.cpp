// The layer libraries' argument readers: a layer named by position, name or group.
#include "display/layer_args.h"

#include "base/error_codes.h"
#include "pictures/bgpic.h"
#include "display/layer.h"
#include "display/layer_lookup.h"
#include "runtime/errors.h"
#include "vm/vm_api.h"

// Reads a layer argument in two ways. read_layer_ref only records what was passed, a wrong type
// included, and raises nothing; get_layer_arg_ex hands that record to layer_find_ref, which
// returns the outcome as a code. get_layer_arg raises the script error itself.
LayerRef read_layer_ref(VMState* vm, int n) {
    LayerRef ref;
    ref.arg = n;
    if (vm_type(vm, n) == VT_NUMBER) ref.position = number_to_layer_position(vm_to_number(vm, n));
    else if (vm_type(vm, n) == VT_STRING) ref.name = vm_to_string(vm, n);
    else ref.wrong_type = 1;
    return ref;
}

// A number is converted without checking that such a layer exists; a name is searched for.
// Positions start at 1, so 0 means an error was raised.
int32_t get_layer_arg(VMState* vm, int n, const BGPic* picture) {
    if (vm_type(vm, n) == VT_NUMBER) return number_to_layer_position(vm_to_number(vm, n));
    if (vm_type(vm, n) != VT_STRING) {
        set_error_arg_number(n);
        raise_command_error(vm, ERR_STRORNUM);
        return 0;
    }
    const char* name = vm_to_string(vm, n);
    const int32_t position = find_layer_index_by_name(picture, name);
    if (position > 0) return position;
    set_error_arg_string(name);
    raise_command_error(vm, ERR_FINDLAYER);
    return 0;
}

int get_layer_arg_ex(VMState* vm, int n, BGPic* picture, Layer** out, int32_t* cursor, int* is_group) {
    return layer_find_ref(picture, read_layer_ref(vm, n), out, cursor, is_group);
}
