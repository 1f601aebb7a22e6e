// VfsLock: names one existing file or directory to examine it, scan a directory or ask
// for its full name; and the file-system operations. Served by the platform or by a
// linked chunk name (no adapter plugins are loaded in this build).
#pragma once

#include <cstddef>
#include <cstdint>

#include "files/vfs_stream.h"
#include "platform/os.h"

struct OsDir;

enum {
    VFS_LOCK_READ = 1,
    VFS_LOCK_WRITE = 2,
    VFS_LOCK_ADAPTERS = 4,
    VFS_LOCK_FINAL_PATH = 0x10,
    VFS_LOCK_NO_DIRADAPTERS = 0x40,
    VFS_LOCK_NO_FILEADAPTERS = 0x80,
};

struct VfsLock {
    int32_t linked;            // a ":::chunk" name; no disk access
    VirtualFile* virtual_file;
    uint64_t linked_size;
    OsDir* dir;                // open scan of a directory lock
    OsFileStat stat;
    char name[1024];           // full path, or the linked name
};

struct DateRecord {
    int32_t second, minute, hour, day, month, year;  // month 0 = January
};

struct FileStatRecord {
    int32_t type;  // 1 directory, 0 file
    int64_t size;
    uint32_t protection;
    DateRecord modification, access, creation;
    char path[1024];
    char comment[80];
};

VfsLock* vfs_lock(const char* name, uint32_t flags, const char* loaders = nullptr,
                  UserTagList* user_tags = nullptr);
void vfs_unlock(VfsLock* lock);
int vfs_examine(VfsLock* lock, FileInfo* out);
int vfs_dir_handle(VfsLock* lock, OsDir** out);  // 0 or ERR_NOTADIR
int vfs_rewind_dir(VfsLock* lock);               // 0 or ERR_REWINDDIR
// Nonzero while an entry was returned; name points into the lock.
int vfs_examine_next(VfsLock* lock, void* unused, const char** name, int32_t* is_directory, FileInfo* out);
int vfs_name_from_lock(VfsLock* lock, char* out, size_t size);
int vfs_file_info_by_name(const char* name, FileStatRecord* out, int ask_adapters);
void vfs_info_default(FileInfo* out, int is_directory, int64_t size);
void vfs_date_from_time(int64_t seconds, DateRecord* out);

int vfs_change_dir(const char* path, const char* loaders = nullptr, UserTagList* tags = nullptr);
int vfs_current_dir(char* out, size_t size, const char* loaders = nullptr, UserTagList* tags = nullptr);
int vfs_make_dir(const char* path, const char* loaders = nullptr, UserTagList* tags = nullptr);
int vfs_delete(const char* path, const char* loaders = nullptr, UserTagList* tags = nullptr);
int vfs_rename(const char* path, const char* new_name, const char* loaders = nullptr, UserTagList* tags = nullptr);
int vfs_move(const char* source, const char* destination, const char* loaders = nullptr,
             UserTagList* tags = nullptr);
// which: 1 protection flags, 2 modification date, 4 comment. 0 or ERR_SETFILEATTR,
// ERR_SETFILEDATE, ERR_SETFILECOMMENT.
int vfs_set_attributes(const char* path, int which, const FileInfo* info, const char* loaders = nullptr,
                       UserTagList* tags = nullptr);
