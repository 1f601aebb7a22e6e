// File handles of the "dos" library: the record of one open file, the lookup shared by
// every handle command and by other libraries that read or write an open file, and the
// library-wide I/O settings.
#pragma once

#include <cstddef>
#include <cstdint>

#include "files/vfs_stream.h"
#include "core/object_id.h"
#include "runtime/object_registry.h"
#include "runtime/object_types.h"
#include "vm/vm_state.h"

enum { MODE_READWRITE = 1004, MODE_READ = 1005, MODE_WRITE = 1006 };
enum { DOS_ACCESS_READ = 1, DOS_ACCESS_WRITE = 2, DOS_ACCESS_READWRITE = 4 };
enum { IO_BUFFERED = 0, IO_UNBUFFERED = 1 };
enum { IO_LITTLEENDIAN = 1, IO_SIGNED = 2, IO_UNSIGNED = 4, IO_FAKE64 = 8 };

// One open file (object type FILE 44). The header fields come first, in the order of
// every object record.
struct DosFile {
    uint32_t type;
    ObjectId id;
    ObjectDataItem* user_data;
    DosFile* next;
    int32_t mode;          // MODE_READWRITE, MODE_READ or MODE_WRITE
    int32_t access;        // DOS_ACCESS_*
    int32_t encoding;      // -1 none, 0 ISO-8859-1, 1 UTF-8
    VfsStream* stream;     // owned
};

// The head of the list of open files (registered with the object registry).
DosFile** dos_file_list();
DosFile* dos_lookup_file(const ObjectId& id);  // nullptr when no open handle has that id
void dos_free_file(VMState* vm, DosFile* file);  // unlinks, closes and frees
void dos_append_file(DosFile* file);
void dos_set_io_mode(int mode);  // IO_BUFFERED or IO_UNBUFFERED
void dos_set_carriage_return(double value);

// Finds the open file with this identifier. 0, ERR_FINDARRAY (automatic identifier not
// found) or ERR_FINDFILE (numeric identifier not found; the number is recorded as the
// error argument).
int dos_find_file_handle(const ObjectId& id, DosFile** out);
// The stream of an open file, or null with *code set as dos_find_file_handle sets it.
VfsStream* dos_file_stream(const ObjectId& id, int* code);
// Closes an open file: unlinks it, closes its stream, frees its user data and the record.
int dos_close_file(VMState* vm, const ObjectId& id);
// Closes every open file (library shutdown).
void dos_close_all_files(VMState* vm);

// The library-wide flag that makes WriteLine end lines with CR LF.
double dos_carriage_return();

// Reads size (1, 2, 4 or 8) bytes from the stream or, with no stream, from *cursor (which
// is advanced). With raw the bytes land as read; otherwise sizes 2, 4 and 8 are stored as
// the host value of a little-endian field (IO_LITTLEENDIAN) or a big-endian one.
// 0 or ERR_READ.
int dos_read_value(VfsStream* stream, void* destination, int raw, int size, int flags,
                   const uint8_t** cursor);
// The inverse: writes size bytes of the value at source in the byte order the flags
// select. 0 or ERR_WRITE.
int dos_write_value(VfsStream* stream, const void* source, int raw, int size, int flags,
                    uint8_t** cursor);
// Reads one UTF-8 character into buffer (5 bytes, NUL-terminated), dropping a byte-order
// mark. 0, ERR_READ or ERR_INVALIDUTF8.
int dos_read_utf8_char(VfsStream* stream, char buffer[5]);

// I/O through the entry points the I/O mode selects.
size_t dos_io_read(VfsStream* stream, void* buffer, size_t count);
size_t dos_io_write(VfsStream* stream, const void* buffer, size_t count);
int dos_io_getc(VfsStream* stream);
