// The virtual-file commands of the "dos" library: windows into other files, files held
// in memory and assets. The records are kept by dos_virtual.cpp; this file takes and
// releases the script references they hold.
#include <cmath>
#include <cstring>

#include "files/dos_lib.h"
#include "files/dos_ops.h"
#include "files/vfs_names.h"
#include "base/error_codes.h"
#include "runtime/errors.h"
#include "runtime/handler_helpers.h"
#include "vm/vm_api.h"
#include "vm/vm_aux.h"

namespace {

// A whole number argument that fits in 64 bits and is not negative.
int offset_arg(VMState* vm, int index, int64_t* out) {
    const double d = vm_check_number(vm, index);
    // The limit is 2^63, which a double holds exactly; INT64_MAX itself would round up to it, so
    // the comparison has to be >=. Values such as 1.5, -1 or NaN are refused before the cast.
    if (!std::isfinite(d) || d < 0 || d >= 9223372036854775808.0 || d != std::floor(d)) return ERR_WRONGUSAGE;
    *out = static_cast<int64_t>(d);
    return 0;
}

}  // namespace

// Resetting both fields makes a repeated call release nothing.
void dos_virtual_release_refs(VMState* vm, VirtualFile* f) {
    if (f->string_ref != VM_NOREF) vm_unref(vm, VM_REGISTRY_INDEX, f->string_ref);
    if (f->own_ref != VM_NOREF) vm_unref(vm, VM_REGISTRY_INDEX, f->own_ref);
    f->string_ref = f->own_ref = VM_NOREF;
}

// For a read-only file, data must point into the string at stack index 1, because that is the
// value referenced here. On success the caller gets a defined record and its chunk name in out.
VirtualFile* dos_virtual_file_new(VMState* vm, const char* name, int writable, const void* data, size_t length,
                                  char* out) {
    VirtualFile* f = dos_virtual_record_new(name, writable, data, length);
    if (!f) return nullptr;
    // The record borrows the string's bytes, so the reference keeps them alive; a writable record
    // has its own copy and needs none.
    if (!writable) {
        vm_push_value(vm, 1);
        f->string_ref = vm_ref(vm, VM_REGISTRY_INDEX);
    }
    // The registry reference doubles as the file's number. It must exist before the record is
    // defined, since the definition writes it into the chunk name that vfs_parse_chunk_name later
    // resolves.
    vm_push_pointer(vm, f);
    f->own_ref = vm_ref(vm, VM_REGISTRY_INDEX);
    if (!dos_virtual_record_define(f, out)) {
        dos_virtual_record_free(vm, f);
        return nullptr;
    }
    return f;
}

int dos_cmd_define_virtual_file(VMState* vm) {
    check_arg_count(vm, 4, 4, 0, 0);
    const char* given = vm_check_string(vm, 1, nullptr);
    int64_t offset = 0, size = 0;
    if (int e = offset_arg(vm, 2, &offset)) return e;
    if (int e = offset_arg(vm, 3, &size)) return e;
    const char* name = vm_check_string(vm, 4, nullptr);
    // The chunk name carries the size as 32 bits, so a larger one would be cut. An offset of 0 is
    // fine, a size of 0 is not.
    if (size == 0 || !*given || size > UINT32_MAX) return ERR_WRONGUSAGE;
    char out[1024];
    if (int e = dos_virtual_window_name(dos_resolve_linked(vm, given), offset, size, name, out)) return e;
    vm_push_string(vm, out);
    return 1;
}

int dos_cmd_define_virtual_file_from_string(VMState* vm) {
    check_arg_count(vm, 2, 3, 0, 0);
    size_t length = 0;
    const char* data = vm_check_string(vm, 1, &length);
    const char* name = vm_check_string(vm, 2, nullptr);
    // A missing or nil third argument means read-only; a boolean counts as it is, and a number
    // counts as true unless it is 0.
    const int writable = vm_is_none(vm, 3) || vm_is_nil(vm, 3) ? 0
                         : vm_is_boolean(vm, 3)                ? vm_to_boolean(vm, 3)
                                                               : vm_check_number(vm, 3) != 0;
    if (!*name) return ERR_WRONGUSAGE;
    char out[1024];
    if (!dos_virtual_file_new(vm, name, writable, data, length, out)) return ERR_MEM;
    vm_push_string(vm, out);
    return 1;
}

int dos_cmd_undefine_virtual_string_file(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    const char* name = vm_check_string(vm, 1, nullptr);
    VirtualFile* vfile = nullptr;
    // The record has to be looked up before it is undefined, because afterwards its number no
    // longer resolves. If undefining fails, the record is kept.
    vfs_parse_chunk_name(name, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, 0, &vfile);
    if (int e = dos_virtual_string_undefine(name)) return e;
    dos_virtual_record_free(vm, vfile);
    return 0;
}

int dos_cmd_get_asset(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    vm_check_string(vm, 1, nullptr);
    vm_push_value(vm, 1);
    return 1;
}
