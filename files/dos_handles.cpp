// File handles of the "dos" library: the list of open files, their lookup, opening,
// closing, position and size, and the library-wide I/O settings.
#include "files/dos_handles.h"

#include <cstring>

#include "files/dos_lib.h"
#include "base/error_codes.h"
#include "core/memory.h"
#include "runtime/errors.h"
#include "runtime/object_library.h"
#include "runtime/tags.h"

namespace {

// Owns the open files in the order they were opened. Other code reaches this head through
// dos_file_list.
DosFile* g_files = nullptr;
// Applies to all handles at once; the dos_io_ functions look at it on every call, so a change
// affects files that are already open.
int g_io_mode = IO_BUFFERED;
double g_carriage_return = 1;

DosFile* handles_lookup(const ObjectId& id) {
    for (DosFile* f = g_files; f; f = f->next)
        if (object_id_equal(f->id, id)) return f;
    return nullptr;
}

// Takes the record out of the list without freeing it. A record that is not listed leaves the list
// unchanged.
void unlink_file(DosFile* file) {
    for (DosFile** p = &g_files; *p; p = &(*p)->next) {
        if (*p == file) {
            *p = file->next;
            return;
        }
    }
}

void free_file(VMState* vm, DosFile* file) {
    // Unlinked first, so that no lookup can find the record while it is being taken apart. The
    // stream and the user data must go before the record that points to them.
    unlink_file(file);
    if (file->stream) vfs_close(file->stream);
    file->stream = nullptr;
    if (vm) objdata_free_all(vm, &file->user_data);
    sys_free(file);
}

void append_file(DosFile* file) {
    // Does not set the record's own next, which must be null on entry or the list would run on
    // into whatever it points to.
    DosFile** p = &g_files;
    while (*p) p = &(*p)->next;
    *p = file;
}

}  // namespace

DosFile** dos_file_list() { return &g_files; }

DosFile* dos_lookup_file(const ObjectId& id) { return handles_lookup(id); }

void dos_free_file(VMState* vm, DosFile* file) { free_file(vm, file); }

void dos_append_file(DosFile* file) { append_file(file); }

void dos_set_io_mode(int mode) { g_io_mode = mode; }

void dos_set_carriage_return(double value) { g_carriage_return = value; }

// The lookup behind the handle commands. The out pointer may be null; if given, it is written on
// failure too, with null.
int dos_find_file_handle(const ObjectId& id, DosFile** out) {
    DosFile* f = handles_lookup(id);
    if (out) *out = f;
    if (f) return 0;
    // A pointer in the identifier marks an automatic one, which has no number to report. For a
    // numeric one the number is recorded for the error message.
    if (id.pointer) return ERR_FINDARRAY;
    set_error_arg_number(id.number);
    return ERR_FINDFILE;
}

VfsStream* dos_file_stream(const ObjectId& id, int* code) {
    DosFile* f = nullptr;
    int rc = dos_find_file_handle(id, &f);
    if (code) *code = rc;
    return f ? f->stream : nullptr;
}

int dos_close_file(VMState* vm, const ObjectId& id) {
    DosFile* f = nullptr;
    if (int rc = dos_find_file_handle(id, &f)) return rc;
    free_file(vm, f);
    return 0;
}

void dos_close_all_files(VMState* vm) {
    while (g_files) free_file(vm, g_files);
}

double dos_carriage_return() { return g_carriage_return; }

// Returns the bytes read, which may be fewer than count at the end of the file or on failure.
size_t dos_io_read(VfsStream* stream, void* buffer, size_t count) {
    if (g_io_mode == IO_BUFFERED) return vfs_read(stream, buffer, count);
    size_t done = 0;
    auto* p = static_cast<uint8_t*>(buffer);
    while (done < count) {
        // Raw calls take a 32-bit count, so larger requests go in pieces of at most 0x40000000
        // bytes: 0x60000000 is read as 0x40000000 and then 0x20000000. A piece that comes back
        // short ends the loop.
        uint32_t piece = count - done > 0x40000000u ? 0x40000000u : static_cast<uint32_t>(count - done);
        uint32_t n = vfs_read_raw(stream, p + done, piece);
        done += n;
        if (n < piece) break;
    }
    return done;
}

// Mirror of dos_io_read, with the same pieces. A result below count tells the caller that the
// write failed part-way.
size_t dos_io_write(VfsStream* stream, const void* buffer, size_t count) {
    if (g_io_mode == IO_BUFFERED) return vfs_write(stream, buffer, count);
    size_t done = 0;
    auto* p = static_cast<const uint8_t*>(buffer);
    while (done < count) {
        uint32_t piece = count - done > 0x40000000u ? 0x40000000u : static_cast<uint32_t>(count - done);
        uint32_t n = vfs_write_raw(stream, p + done, piece);
        done += n;
        if (n < piece) break;
    }
    return done;
}

int dos_io_getc(VfsStream* stream) {
    if (g_io_mode == IO_BUFFERED) return vfs_getc(stream);
    uint8_t c;
    // Gives the byte as 0 to 255, or -1 when none could be read, so a 0xFF byte is distinct from
    // the end.
    return vfs_read_raw(stream, &c, 1) == 1 ? c : -1;
}
