// The double buffer's handlers (rows of the "brush" library): they read their arguments
// and call the double buffer of the current display (display/double_buffer.cpp).
#include "display/double_buffer_lib.h"

#include "base/error_codes.h"
#include "display/display.h"
#include "display/double_buffer.h"
#include "runtime/handler_helpers.h"
#include "vm/vm_api.h"

int cmd_begin_double_buffer(VMState* vm) {
    check_arg_count(vm, 0, 1, 0, 0);
    const int hardware = vm_get_top(vm) >= 1 && !vm_is_nil(vm, 1) && vm_to_boolean(vm, 1) &&
                         !(vm_is_number(vm, 1) && vm_to_number(vm, 1) == 0);
    Display* d = display_current();
    if (!d) return ERR_WRONGUSAGE;
    return double_buffer_begin(vm, d, hardware ? 1 : 0);
}

int cmd_end_double_buffer(VMState* vm) {
    check_arg_count(vm, 0, 0, 0, 0);
    Display* d = display_current();
    if (!d) return ERR_NODOUBLEBUFFER;
    return double_buffer_end(vm, d);
}

int cmd_flip(VMState* vm) {
    check_arg_count(vm, 0, 1, 0, 0);
    int wait = 1;
    if (vm_get_top(vm) >= 1 && !vm_is_nil(vm, 1))
        wait = vm_is_number(vm, 1) ? vm_to_number(vm, 1) != 0 : vm_to_boolean(vm, 1);
    Display* d = display_current();
    if (!d) return ERR_NODOUBLEBUFFER;
    return double_buffer_flip(vm, d, wait);
}
