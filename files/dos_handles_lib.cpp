// The "dos" library's file-handle commands: opening, closing, position, size and the
// library-wide I/O settings, over the handle list in dos_handles.cpp.
#include <cstring>

#include "files/dos_handles.h"
#include "files/dos_lib.h"
#include "base/error_codes.h"
#include "core/memory.h"
#include "runtime/errors.h"
#include "runtime/handler_helpers.h"
#include "runtime/object_library.h"
#include "runtime/tags.h"
#include "vm/vm_api.h"
#include "vm/vm_aux.h"
#include "vm/vm_error.h"

namespace {

// Reads the handle named by the argument at index.
int handles_find_arg(VMState* vm, int index, DosFile** out) {
    // Accepts both numeric and automatic identifiers. On failure the error argument is already set
    // where one applies, so commands just pass the code on.
    ObjectId id{};
    get_object_id_arg(&id, vm, index);
    return dos_find_file_handle(id, out);
}

}  // namespace

// Opens a file and registers a handle for it. Steps that can fail come before the record is
// appended, so the list never holds a handle without a stream from here.
int dos_cmd_open_file(VMState* vm) {
    check_arg_count(vm, 2, 4, 0, 0);
    NewObjectId nid = get_new_object_id_arg(vm, 1);
    const char* given;
    if (int name_rc = dos_name_arg(vm, 2, &given)) return name_rc;
    // The mode defaults to reading. The switch below rejects any other value than the three modes,
    // before an existing handle is touched.
    int64_t mode = vm_opt_integer(vm, 3, MODE_READ);
    int access;
    switch (mode) {
        case MODE_READWRITE: access = DOS_ACCESS_READWRITE; break;
        case MODE_READ: access = DOS_ACCESS_READ; break;
        case MODE_WRITE: access = DOS_ACCESS_WRITE; break;
        default: return ERR_WRONGUSAGE;
    }
    if (!*given) return ERR_WRONGUSAGE;
    // Only files opened for reading can be replaced by a linked one. Messages and errors keep
    // using the name the script gave.
    const char* name = mode == MODE_READ ? dos_resolve_linked(vm, given) : given;
    int encoding = -1;
    int write_bom = 0;
    DosOptions options{};
    if (!vm_is_none(vm, 4) && !vm_is_nil(vm, 4)) {
        vm_check_table(vm, 4);
        int32_t enc = -1;
        int found = 0;
        // The found flag separates a missing field from one that is set; without the field the
        // encoding stays -1, meaning none.
        get_field_int(vm, 4, "encoding", &enc, &found);
        if (found) encoding = enc;
        vm_push_string(vm, "writebom");
        vm_get_table(vm, 4);
        write_bom = dos_flag(vm, -1);
        vm_pop(vm, 1);
    }
    if (int rc = dos_read_options(vm, 4, &options)) return rc;
    // A handle of the same number is replaced.
    if (!nid.nil) {
        // The old handle is closed before the new file is opened. If the opening then fails, the
        // number no longer refers to any file.
        if (DosFile* old = dos_lookup_file(ObjectId{nid.number, nullptr})) dos_free_file(vm, old);
    }
    print_catalog_message("Opening file %s", given, 1);
    VfsStream* stream = vfs_open(name, static_cast<uint32_t>(access) | VFS_ADAPTERS, options.adapter, options.tags);
    // The adapter and tag options are needed only for the opening, so they are freed here, ahead
    // of the failure check, which covers both outcomes.
    dos_free_options(&options);
    if (!stream) {
        print_failed();
        set_error_arg_string(given);
        return mode == MODE_READ ? ERR_READFILE : ERR_WRITEFILE;
    }
    // The mark is the UTF-8 one, so it is written only with encoding -1 or 1. Encoding 0 gets
    // none, and neither does a file opened for both reading and writing.
    if (write_bom && mode == MODE_WRITE && (encoding == -1 || encoding == 1)) {
        static const uint8_t bom[3] = {0xEF, 0xBB, 0xBF};
        if (dos_io_write(stream, bom, 3) != 3) {
            vfs_close(stream);
            return ERR_WRITE;
        }
    }
    auto* f = static_cast<DosFile*>(sys_alloc(sizeof(DosFile), 1));
    if (!f) {
        vfs_close(stream);
        return ERR_MEM;
    }
    f->type = OBJTYPE_FILE;
    // An automatic handle is identified by the address of its own record, the same pointer the
    // script receives below. A numeric one has a null pointer and is found by its number.
    f->id = nid.nil ? ObjectId{0, f} : ObjectId{nid.number, nullptr};
    f->mode = static_cast<int32_t>(mode);
    f->access = access;
    f->encoding = encoding;
    f->stream = stream;
    dos_append_file(f);
    print_done();
    // With a number chosen by the script there is nothing to return; only an automatic identifier
    // is handed back.
    if (!nid.nil) return 0;
    vm_push_pointer(vm, f);
    return 1;
}

int dos_cmd_close_file(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    ObjectId id{};
    get_object_id_arg(&id, vm, 1);
    return dos_close_file(vm, id);
}

int dos_cmd_eof(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    DosFile* f;
    if (int rc = handles_find_arg(vm, 1, &f)) return rc;
    vm_push_number(vm, vfs_eof(f->stream) ? 1 : 0);
    return 1;
}

int dos_cmd_file_pos(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    DosFile* f;
    if (int rc = handles_find_arg(vm, 1, &f)) return rc;
    // Seeking by 0 from the current position moves nothing and returns the position.
    vm_push_number(vm, static_cast<double>(vfs_seek(f->stream, 0, VFS_SEEK_CUR)));
    return 1;
}

int dos_cmd_file_length(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    DosFile* f;
    if (int rc = handles_find_arg(vm, 1, &f)) return rc;
    vm_push_number(vm, static_cast<double>(vfs_size(f->stream)));
    return 1;
}

int dos_cmd_seek(VMState* vm) {
    check_arg_count(vm, 2, 3, 0, 0);
    DosFile* f;
    if (int rc = handles_find_arg(vm, 1, &f)) return rc;
    int64_t position = vm_check_integer(vm, 2);
    int64_t mode = vm_opt_integer(vm, 3, VFS_SEEK_SET);
    // Checked before the special case below and before the cast to int, so vfs_seek only sees one
    // of the three known modes.
    if (mode != VFS_SEEK_CUR && mode != VFS_SEEK_SET && mode != VFS_SEEK_END) return ERR_WRONGUSAGE;
    // Position -1 counted from the start is the script's way to say the end of the file, so it
    // becomes 0 from the end. With the other modes -1 keeps its plain meaning, for example one
    // byte back from the current position.
    if (position == -1 && mode == VFS_SEEK_SET) {
        position = 0;
        mode = VFS_SEEK_END;
    }
    if (vfs_seek(f->stream, position, static_cast<int>(mode)) == -1) return ERR_SEEKFILE;
    return 0;
}

int dos_cmd_flush_file(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    DosFile* f;
    if (int rc = handles_find_arg(vm, 1, &f)) return rc;
    vfs_flush(f->stream);
    return 0;
}

int dos_cmd_set_io_mode(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    double mode = vm_check_number(vm, 1);
    // Compared as a number before the cast, so 0.5 is refused instead of being cut to 0. The two
    // accepted values are IO_BUFFERED and IO_UNBUFFERED.
    if (mode != 0.0 && mode != 1.0) return ERR_WRONGUSAGE;
    dos_set_io_mode(static_cast<int>(mode));
    return 0;
}

int dos_cmd_use_carriage_return(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    dos_set_carriage_return(vm_check_number(vm, 1));
    return 0;
}

int dos_cmd_set_file_encoding(VMState* vm) {
    check_arg_count(vm, 2, 2, 0, 0);
    DosFile* f;
    if (int rc = handles_find_arg(vm, 1, &f)) return rc;
    // Changes only the handle's record; the stream and its position stay as they are.
    f->encoding = static_cast<int32_t>(vm_check_integer(vm, 2));
    return 0;
}

int dos_cmd_file_attributes(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    DosFile* f;
    if (int rc = handles_find_arg(vm, 1, &f)) return rc;
    FileInfo info;
    if (!vfs_stat(f->stream, &info)) return ERR_STAT;
    // Leaves the table of file details on the stack, and the fields set below are added to that
    // same table before it is returned.
    dos_entry_table(vm, &info);
    set_field_string(vm, "path", info.path ? info.path : "");
    uint32_t flags = vfs_stream_flags(f->stream);
    // Bit 1 of the stream flags gives "streaming" and bit 2 gives "noseek"; flags of 3 set both to
    // 1.
    set_field_int(vm, "streaming", (flags & 1) ? 1 : 0);
    set_field_int(vm, "noseek", (flags & 2) ? 1 : 0);
    return 1;
}
