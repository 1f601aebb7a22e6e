// Option fields shared by the copying, program, compression and virtual-file commands of
// the "dos" library.
#include "files/dos_ops.h"

#include <cstring>

#include "files/dos_pack.h"
#include "base/error_codes.h"
#include "runtime/library_registry.h"
#include "vm/vm_api.h"
#include "vm/vm_aux.h"

namespace {

// Turns an index counted from the stack top into a fixed one: with three values on the stack, -1
// becomes 3. Positive indices, and those of -10000 and below, pass unchanged.
int absolute_index(VMState* vm, int index) {
    return index < 0 && index > -10000 ? vm_get_top(vm) + index + 1 : index;
}

}  // namespace

int dos_opt_bool(VMState* vm, int table, const char* key, int def) {
    // Has to happen before the key is pushed, because that push shifts what a negative index
    // refers to.
    table = absolute_index(vm, table);
    vm_push_string(vm, key);
    vm_get_table(vm, table);
    int result = def;
    if (vm_is_boolean(vm, -1)) {
        result = vm_to_boolean(vm, -1);
    } else if (!vm_is_nil(vm, -1)) {
        result = vm_check_number_field(vm, -1, key) != 0;
    }
    vm_pop(vm, 1);
    return result;
}

// When the field is absent the buffer is left empty and *found is not touched, so the caller has
// to preset it.
int dos_opt_string(VMState* vm, int table, const char* key, char* buffer, size_t size, int* found) {
    table = absolute_index(vm, table);
    buffer[0] = '\0';
    vm_push_string(vm, key);
    vm_get_table(vm, table);
    if (vm_is_nil(vm, -1)) {
        vm_pop(vm, 1);
        return 0;
    }
    size_t length = 0;
    const char* text = vm_check_string_field(vm, -1, &length, key);
    // The terminator needs a byte too: a buffer of 8 takes 7 characters and refuses 8.
    if (length >= size) {
        vm_pop(vm, 1);
        return ERR_WRONGUSAGE;
    }
    std::memcpy(buffer, text, length + 1);
    if (found) *found = 1;
    vm_pop(vm, 1);
    return 0;
}
