// VfsStream: the one stream type through which libraries and the applet reader read and
// write files. A stream is served by a block of memory (a memory record or an in-memory
// virtual file) or by the platform FileStream (paths, "PROGDIR:", the standard streams
// and windows into container files).
#pragma once

#include <cstddef>
#include <cstdint>

#include "files/vfs_names.h"

struct FileStream;
struct UserTagList;

enum {
    VFS_READ = 1,
    VFS_WRITE = 2,
    VFS_UPDATE = 4,
    VFS_ADAPTERS = 8,
    VFS_NOSEEK_OK = 0x10,
    VFS_UTF8NAME = 0x20,
    VFS_PLUGIN_SEEK = 0x40,
    VFS_FROM_PLUGIN = 0x80,
};

enum { VFS_SEEK_CUR = 0, VFS_SEEK_SET = 1, VFS_SEEK_END = 2 };

enum {
    FILEATTR_READ_USR = 1, FILEATTR_WRITE_USR = 2, FILEATTR_DELETE_USR = 4, FILEATTR_EXECUTE_USR = 8,
    FILEATTR_PURE = 16, FILEATTR_ARCHIVE = 32, FILEATTR_SCRIPT = 64, FILEATTR_HIDDEN = 128,
    FILEATTR_SYSTEM = 256, FILEATTR_READ_GRP = 512, FILEATTR_WRITE_GRP = 1024,
    FILEATTR_EXECUTE_GRP = 2048, FILEATTR_READ_OTH = 4096, FILEATTR_WRITE_OTH = 8192,
    FILEATTR_EXECUTE_OTH = 16384, FILEATTR_READONLY = 32768, FILEATTR_NORMAL = 65536,
};

// The program's file information record. Times are seconds since 1970.
struct FileInfo {
    int32_t is_directory;
    int64_t size;
    uint32_t protection;
    char comment[256];
    int64_t creation_time, access_time, modification_time;
    int32_t link_mode;
    const char* link_path;
    const char* path;
};

struct VfsStream {
    void* adapter;          // file-adapter plugin node; adapters are not loaded in this build
    FileStream* handle;     // the platform stream; null for a memory stream
    uint32_t mode;
    uint32_t adapter_flags;
    VirtualFile* memory;    // the record of a memory stream
    int64_t position;
    int32_t owns_memory;
    int32_t linked;
    const char* format_name;
};

// Opens a text name. Names starting ":::memory" are refused (memory blocks open only
// through vfs_open_memory); ordinary ":::chunk" windows open read-only. Loaders: null,
// "" or "default" admit the platform back end, as does a list naming "inbuilt".
VfsStream* vfs_open(const char* name, uint32_t flags, const char* loaders = nullptr,
                    UserTagList* user_tags = nullptr);
// Opens a memory block read-only (null for any write or update flag).
VfsStream* vfs_open_memory(const MemoryFileName* record, uint32_t flags);
int vfs_close(VfsStream* stream);
size_t vfs_read(VfsStream* stream, void* buffer, size_t count);
uint32_t vfs_read_raw(VfsStream* stream, void* buffer, uint32_t count);
int vfs_getc(VfsStream* stream);
size_t vfs_write(VfsStream* stream, const void* buffer, size_t count);
uint32_t vfs_write_raw(VfsStream* stream, const void* buffer, uint32_t count);
int vfs_putc(VfsStream* stream, int byte);
int vfs_flush(VfsStream* stream);
int vfs_eof(VfsStream* stream);
// The position before the move, or -1. Targets are clamped to the stream's bounds.
int64_t vfs_seek(VfsStream* stream, int64_t offset, int mode);
int vfs_stat(VfsStream* stream, FileInfo* out);
int64_t vfs_size(VfsStream* stream);
const char* vfs_adapter_name(VfsStream* stream);
const char* vfs_format_name(VfsStream* stream);
int vfs_is_streaming(VfsStream* stream);
uint32_t vfs_stream_flags(VfsStream* stream);
// 0 or ERR_READFILE; *served is 1 when a file adapter serves the name.
int vfs_has_adapter(const char* name, const char* loaders, UserTagList* user_tags, int* served);
int vfs_init();

uint32_t vfs_read_be32(VfsStream* s);
uint32_t vfs_read_le32(VfsStream* s);
uint16_t vfs_read_be16(VfsStream* s);
uint16_t vfs_read_le16(VfsStream* s);
void vfs_write_be32(VfsStream* s, uint32_t v);
void vfs_write_le32(VfsStream* s, uint32_t v);
void vfs_write_be16(VfsStream* s, uint16_t v);
void vfs_write_le16(VfsStream* s, uint16_t v);

// Nonzero when the loader list admits the platform back end ("inbuilt").
int vfs_loaders_admit_inbuilt(const char* loaders);
