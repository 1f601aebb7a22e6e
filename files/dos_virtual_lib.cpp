// Virtual files: windows into other files and files held in memory, and assets.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "files/dos_lib.h"
#include "files/dos_ops.h"
#include "files/vfs_names.h"
#include "base/error_codes.h"
#include "runtime/errors.h"
#include "runtime/handler_helpers.h"
#include "vm/vm_api.h"
#include "vm/vm_aux.h"

namespace {

// The records this library defined, in definition order; the file layer's own list
// decides whether a record is still defined.
struct OwnedVirtual {
    OwnedVirtual* next;
    VirtualFile* file;
};
OwnedVirtual* g_owned = nullptr;

bool owned_remove(VirtualFile* f) {
    for (OwnedVirtual** p = &g_owned; *p; p = &(*p)->next) {
        if ((*p)->file == f) {
            OwnedVirtual* o = *p;
            *p = o->next;
            std::free(o);
            return true;
        }
    }
    return false;
}

bool owned_has(const void* f) {
    for (OwnedVirtual* o = g_owned; o; o = o->next)
        if (o->file == f) return true;
    return false;
}

void release(VMState* vm, VirtualFile* f) {
    if (f->writable) std::free(f->data);
    if (vm && f->string_ref != VM_NOREF) vm_unref(vm, VM_REGISTRY_INDEX, f->string_ref);
    if (vm && f->own_ref != VM_NOREF) vm_unref(vm, VM_REGISTRY_INDEX, f->own_ref);
    std::free(f);
}

// A whole number argument that fits in 64 bits and is not negative.
int offset_arg(VMState* vm, int index, int64_t* out) {
    const double d = vm_check_number(vm, index);
    if (!std::isfinite(d) || d < 0 || d >= 9223372036854775808.0 || d != std::floor(d)) return ERR_WRONGUSAGE;
    *out = static_cast<int64_t>(d);
    return 0;
}

}  // namespace

VirtualFile* dos_virtual_file_new(VMState* vm, const char* name, int writable, const void* data, size_t length,
                                  char* out) {
    const size_t name_length = std::strlen(name);
    auto* f = static_cast<VirtualFile*>(std::calloc(1, sizeof(VirtualFile) + name_length + 1));
    auto* node = static_cast<OwnedVirtual*>(std::calloc(1, sizeof(OwnedVirtual)));
    if (!f || !node) {
        std::free(f);
        std::free(node);
        return nullptr;
    }
    f->name = reinterpret_cast<char*>(f + 1);
    std::memcpy(f->name, name, name_length + 1);
    f->string_ref = VM_NOREF;
    f->own_ref = VM_NOREF;
    f->size = length;
    if (writable) {
        f->writable = 1;
        f->capacity = length ? length : 65536;
        f->data = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(f->capacity)));
        if (!f->data) {
            std::free(f);
            std::free(node);
            return nullptr;
        }
        if (length) std::memcpy(f->data, data, length);
    } else {
        f->data = static_cast<uint8_t*>(const_cast<void*>(data));
        f->capacity = 0;
        vm_push_value(vm, 1);
        f->string_ref = vm_ref(vm, VM_REGISTRY_INDEX);
    }
    vm_push_pointer(vm, f);
    f->own_ref = vm_ref(vm, VM_REGISTRY_INDEX);
    if (!vfs_make_chunk_name(name, out, 1024, -1, 0, f->own_ref, "unused")) {
        release(vm, f);
        std::free(node);
        return nullptr;
    }
    vfs_virtual_define(f);
    node->file = f;
    OwnedVirtual** tail = &g_owned;
    while (*tail) tail = &(*tail)->next;
    *tail = node;
    return f;
}

void dos_virtual_file_free(VMState* vm, VirtualFile* file) {
    if (!file || !owned_has(file)) return;
    if (vfs_virtual_undefine(file) != 0) return;  // a stream is still open on it
    owned_remove(file);
    release(vm, file);
}

int dos_virtual_file_valid(const void* pointer) {
    return pointer && owned_has(pointer) && vfs_virtual_is_defined(static_cast<const VirtualFile*>(pointer)) ? 1 : 0;
}

void dos_virtual_files_free_all(VMState* vm) {
    while (g_owned) {
        VirtualFile* f = g_owned->file;
        // At shutdown nothing may still read the record: undefine regardless of streams.
        f->open_streams = 0;
        vfs_virtual_undefine(f);
        owned_remove(f);
        release(vm, f);
    }
}

int dos_cmd_define_virtual_file(VMState* vm) {
    check_arg_count(vm, 4, 4, 0, 0);
    const char* given = vm_check_string(vm, 1, nullptr);
    int64_t offset = 0, size = 0;
    if (int e = offset_arg(vm, 2, &offset)) return e;
    if (int e = offset_arg(vm, 3, &size)) return e;
    const char* name = vm_check_string(vm, 4, nullptr);
    if (size == 0 || !*given || size > UINT32_MAX) return ERR_WRONGUSAGE;
    const char* container_name = dos_resolve_linked(vm, given);
    if (!container_name || !*container_name) return ERR_WRONGUSAGE;
    char container[1024];
    if (vfs_is_chunk_name(container_name)) {
        // A window into a window: the offsets add up and the outer range must hold the new one.
        uint64_t inner_offset = 0, inner_size = 0;
        VirtualFile* vfile = nullptr;
        if (!vfs_parse_chunk_name(container_name, &inner_offset, &inner_size, nullptr, 0, container,
                                  sizeof container, nullptr, 0, &vfile))
            return ERR_WRONGUSAGE;
        if (vfile) return ERR_WRONGUSAGE;  // memory-held files are no containers
        if (static_cast<uint64_t>(offset) > inner_size || static_cast<uint64_t>(size) > inner_size - offset)
            return ERR_WRONGUSAGE;
        if (inner_offset > static_cast<uint64_t>(INT64_MAX - offset)) return ERR_WRONGUSAGE;
        offset += static_cast<int64_t>(inner_offset);
    } else {
        const size_t n = std::strlen(container_name);
        if (n >= sizeof container) return ERR_WRONGUSAGE;
        std::memcpy(container, container_name, n + 1);
    }
    char out[1024];
    if (!vfs_make_chunk_name(name, out, sizeof out, offset, static_cast<uint32_t>(size), 0, container))
        return ERR_MEM;
    vm_push_string(vm, out);
    return 1;
}

int dos_cmd_define_virtual_file_from_string(VMState* vm) {
    check_arg_count(vm, 2, 3, 0, 0);
    size_t length = 0;
    const char* data = vm_check_string(vm, 1, &length);
    const char* name = vm_check_string(vm, 2, nullptr);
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
    if (!vfs_is_vm_chunk_name(name) ||
        !vfs_parse_chunk_name(name, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, 0, &vfile) || !vfile ||
        !owned_has(vfile))
        return ERR_WRONGUSAGE;
    if (int e = vfs_virtual_undefine(vfile)) return e;
    owned_remove(vfile);
    release(vm, vfile);
    return 0;
}

int dos_cmd_get_asset(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    vm_check_string(vm, 1, nullptr);
    vm_push_value(vm, 1);
    return 1;
}
