// GetAttribute for open files and directories: the hooks dos_lib_init registers.
#include "files/dos_lib.h"

#include "files/dos_handles.h"
#include "files/vfs_stream.h"
#include "runtime/handler_helpers.h"
#include "runtime/object_attrs.h"
#include "vm/vm_api.h"

namespace {

void push_text_or(VMState* vm, const char* text, const char* fallback) { vm_push_string(vm, text ? text : fallback); }

}  // namespace

int dos_file_attribute(VMState* vm, int attribute) {
    ObjectId id{};
    get_object_id_arg(&id, vm, 2);
    DosFile* f = nullptr;
    if (int e = dos_find_file_handle(id, &f)) return e;
    switch (attribute) {
    case ATTR_FORMAT: push_text_or(vm, vfs_format_name(f->stream), ""); return 1;
    case ATTR_MODE: vm_push_number(vm, f->mode); return 1;
    case ATTR_ADAPTER: push_text_or(vm, vfs_adapter_name(f->stream), "inbuilt"); return 1;
    case ATTR_ENCODING: vm_push_number(vm, f->encoding); return 1;
    default: return OBJATTR_PASS;
    }
}

// Directories are served by the platform or by linked chunks, never by an adapter here.
int dos_directory_attribute(VMState* vm, int attribute) {
    ObjectId id{};
    get_object_id_arg(&id, vm, 2);
    DosDir* d = nullptr;
    if (int e = dos_find_directory(id, &d)) return e;
    switch (attribute) {
    case ATTR_FORMAT: vm_push_string(vm, ""); return 1;
    case ATTR_ADAPTER: vm_push_string(vm, "inbuilt"); return 1;
    default: return OBJATTR_PASS;
    }
}
