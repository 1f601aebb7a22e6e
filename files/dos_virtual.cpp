// Virtual files, the engine side: the memory-held files this library defined (in
// definition order), windows into other files, and their freeing. The script references a
// record holds are taken and released by the binding (dos_virtual_lib.cpp).
#include <cstdlib>
#include <cstring>

#include "base/error_codes.h"
#include "files/dos_ops.h"
#include "files/vfs_names.h"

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

}  // namespace

void dos_virtual_record_free(VMState* vm, VirtualFile* f) {
    if (f->writable) std::free(f->data);
    if (vm) dos_virtual_release_refs(vm, f);
    std::free(f);
}

VirtualFile* dos_virtual_record_new(const char* name, int writable, const void* data, size_t length) {
    const size_t name_length = std::strlen(name);
    auto* f = static_cast<VirtualFile*>(std::calloc(1, sizeof(VirtualFile) + name_length + 1));
    if (!f) return nullptr;
    f->name = reinterpret_cast<char*>(f + 1);
    std::memcpy(f->name, name, name_length + 1);
    f->string_ref = -1;
    f->own_ref = -1;
    f->size = length;
    if (writable) {
        f->writable = 1;
        f->capacity = length ? length : 65536;
        f->data = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(f->capacity)));
        if (!f->data) {
            std::free(f);
            return nullptr;
        }
        if (length) std::memcpy(f->data, data, length);
    } else {
        f->data = static_cast<uint8_t*>(const_cast<void*>(data));
        f->capacity = 0;
    }
    return f;
}

int dos_virtual_record_define(VirtualFile* f, char* out) {
    auto* node = static_cast<OwnedVirtual*>(std::calloc(1, sizeof(OwnedVirtual)));
    if (!node) return 0;
    if (!vfs_make_chunk_name(f->name, out, 1024, -1, 0, f->own_ref, "unused")) {
        std::free(node);
        return 0;
    }
    vfs_virtual_define(f);
    node->file = f;
    OwnedVirtual** tail = &g_owned;
    while (*tail) tail = &(*tail)->next;
    *tail = node;
    return 1;
}

void dos_virtual_file_free(VMState* vm, VirtualFile* file) {
    if (!file || !owned_has(file)) return;
    if (vfs_virtual_undefine(file) != 0) return;  // a stream is still open on it
    owned_remove(file);
    dos_virtual_record_free(vm, file);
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
        dos_virtual_record_free(vm, f);
    }
}

int dos_virtual_string_undefine(const char* name) {
    VirtualFile* vfile = nullptr;
    if (!vfs_is_vm_chunk_name(name) ||
        !vfs_parse_chunk_name(name, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, 0, &vfile) || !vfile ||
        !owned_has(vfile))
        return ERR_WRONGUSAGE;
    if (int e = vfs_virtual_undefine(vfile)) return e;
    owned_remove(vfile);
    return 0;
}

int dos_virtual_window_name(const char* container_name, int64_t offset, int64_t size, const char* name,
                            char out[1024]) {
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
    if (!vfs_make_chunk_name(name, out, 1024, offset, static_cast<uint32_t>(size), 0, container))
        return ERR_MEM;
    return 0;
}
