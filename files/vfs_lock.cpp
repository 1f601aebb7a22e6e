/*
 * Resolves a name once into a VfsLock and answers later questions from that record, alongside path
 * operations that pass their work to the os_ functions. A lock is either linked, described by its
 * chunk name without disk access, or a disk entry whose attributes were read when it was made.
 * Examining a disk lock therefore reports that snapshot, not later changes. A directory scan opens
 * on first use, belongs to the lock and ends with vfs_unlock. Return conventions differ: some
 * functions give nonzero for success, others 0 or an error code.
 */
#include "files/vfs_lock.h"


#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

#include "base/error_codes.h"
#include "runtime/errors.h"
#include "platform/os.h"

namespace {

// Months count from 0, so this is 4 November 2002, 10:30 local time. The -1 lets mktime decide
// about daylight saving, and the resulting seconds depend on the time zone.
const int64_t kDefaultDate = [] {
    struct tm t{};
    t.tm_year = 2002 - 1900;
    t.tm_mon = 10;
    t.tm_mday = 4;
    t.tm_hour = 10;
    t.tm_min = 30;
    t.tm_isdst = -1;
    return static_cast<int64_t>(mktime(&t));
}();

// Refuses text that does not fit instead of cutting it: a buffer of 1024 takes at most 1023
// characters and the terminator.
bool copy_text(char* out, size_t size, const char* text) {
    size_t n = std::strlen(text);
    if (!out || n >= size) return false;
    std::memcpy(out, text, n + 1);
    return true;
}

// The counterpart of copy_text that shortens the text to fit. The size must be at least 1, or size
// - 1 would wrap around.
void cut_copy(char* out, size_t size, const char* text) {
    size_t n = ::strnlen(text, size - 1);
    std::memcpy(out, text, n);
    out[n] = 0;
}

// Creates every missing directory of a path; 0 or ERR_CREATEDIR.
int make_all_dirs(const std::string& path) {
    // Each prefix that ends before a slash or at the end of the path is checked in turn, parents
    // first. For "/a/b" these are "/a" and "/a/b"; starting at 1 avoids an empty prefix. A plain
    // file in the way is an error, and directories made before a failure remain.
    if (path.empty()) return ERR_CREATEDIR;
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i != path.size() && path[i] != '/') continue;
        std::string part = path.substr(0, i);
        OsFileStat st;
        if (os_stat_path(part.c_str(), &st)) {
            if (!st.is_directory) return ERR_CREATEDIR;
            continue;
        }
        if (os_create_directory(part.c_str()) != 0) return ERR_CREATEDIR;
    }
    return 0;
}

}  // namespace

// The year becomes the full number while the month stays zero-based, so November 2002 is stored as
// month 10, year 2002.
void vfs_date_from_time(int64_t seconds, DateRecord* out) {
    struct tm tm{};
    os_local_time(seconds, &tm);
    *out = DateRecord{tm.tm_sec, tm.tm_min, tm.tm_hour, tm.tm_mday, tm.tm_mon, tm.tm_year + 1900};
}

void vfs_info_default(FileInfo* out, int is_directory, int64_t size) {
    std::memset(out, 0, sizeof *out);
    out->is_directory = is_directory;
    out->size = size;
    out->protection = 15;
    out->creation_time = out->access_time = out->modification_time = kDefaultDate;
}

// Returns null on any failure; otherwise the caller owns the lock and must pass it to vfs_unlock.
VfsLock* vfs_lock(const char* name, uint32_t flags, const char* loaders, UserTagList*) {
    if (!name || vfs_is_memory_name(name)) return nullptr;
    auto* lock = new (std::nothrow) VfsLock{};
    if (!lock) return nullptr;
    if (vfs_is_chunk_name(name)) {
        uint64_t size = 0;
        // For a file held by the VM this also stores the record pointer; for a window into another
        // file it stays null and the parsed size is what counts.
        if (!vfs_parse_chunk_name(name, nullptr, &size, nullptr, 0, nullptr, 0, nullptr, 0, &lock->virtual_file) ||
            !copy_text(lock->name, sizeof lock->name, name)) {
            delete lock;
            return nullptr;
        }
        lock->linked = 1;
        lock->linked_size = size;
        return lock;
    }
    if (flags & VFS_LOCK_WRITE) {
        std::fputs("GXOS_LOCK_WRITE unsupported.\n", stderr);
        delete lock;
        return nullptr;
    }
    // An empty name stands for the current directory here.
    if (!vfs_loaders_admit_inbuilt(loaders) || !os_stat_path(*name ? name : ".", &lock->stat)) {
        delete lock;
        return nullptr;
    }
    int ok = (flags & VFS_LOCK_FINAL_PATH) ? os_real_path(name, lock->name, sizeof lock->name)
                                           : os_full_path(*name ? name : ".", lock->name, sizeof lock->name);
    if (!ok) {
        delete lock;
        return nullptr;
    }
    return lock;
}

void vfs_unlock(VfsLock* lock) {
    if (!lock) return;
    os_dir_close(lock->dir);
    delete lock;
}

int vfs_examine(VfsLock* lock, FileInfo* out) {
    if (!lock || !out) return 0;
    if (lock->linked) {
        // A memory-held file can change its size after the lock was made, so the record is asked
        // again instead of using linked_size.
        uint64_t size = lock->virtual_file ? lock->virtual_file->size : lock->linked_size;
        vfs_info_default(out, 0, static_cast<int64_t>(size));
        return 0;
    }
    std::memset(out, 0, sizeof *out);
    out->is_directory = lock->stat.is_directory;
    out->size = lock->stat.size;
    out->protection = lock->stat.protection;
    out->creation_time = lock->stat.creation_time;
    out->access_time = lock->stat.access_time;
    out->modification_time = lock->stat.modification_time;
    // This points into the lock, so it must not be used after vfs_unlock.
    out->path = lock->name;
    return 0;
}

// The scan handle stays owned by the lock, so callers must not close it. Passing a null out just
// makes sure the scan is open, as vfs_examine_next does.
int vfs_dir_handle(VfsLock* lock, OsDir** out) {
    if (out) *out = nullptr;
    if (!lock) return ERR_NOTADIR;
    if (lock->linked || !lock->stat.is_directory) {
        set_error_arg_string(lock->name);
        return ERR_NOTADIR;
    }
    if (!lock->dir) lock->dir = os_dir_open(lock->name);
    if (!lock->dir) {
        set_error_arg_string(lock->name);
        return ERR_NOTADIR;
    }
    if (out) *out = lock->dir;
    return 0;
}

int vfs_rewind_dir(VfsLock* lock) {
    if (!lock || lock->linked || !lock->stat.is_directory) return ERR_REWINDDIR;
    if (!lock->dir) return 0;  // no scan yet: it starts at the beginning anyway
    return os_dir_restart(lock->dir) ? 0 : ERR_REWINDDIR;
}

// Returns 0 both at the end of the scan and on failure. The name and out->path point to one buffer
// per thread, shared by all locks, so the next call overwrites them.
int vfs_examine_next(VfsLock* lock, void*, const char** name, int32_t* is_directory, FileInfo* out) {
    static thread_local char entry[1024];
    if (!lock || vfs_dir_handle(lock, nullptr) != 0) return 0;
    int32_t isdir = 0;
    if (!os_dir_next(lock->dir, entry, sizeof entry, &isdir)) return 0;
    if (name) *name = entry;
    if (is_directory) *is_directory = isdir;
    if (out) {
        std::string full = std::string(lock->name) + "/" + entry;
        OsFileStat st;
        std::memset(out, 0, sizeof *out);
        // If the entry cannot be examined, it is still returned, with the kind the scan reported
        // and zeros elsewhere.
        if (os_stat_path(full.c_str(), &st)) {
            out->is_directory = st.is_directory;
            out->size = st.size;
            out->protection = st.protection;
            out->creation_time = st.creation_time;
            out->access_time = st.access_time;
            out->modification_time = st.modification_time;
        } else {
            out->is_directory = isdir;
        }
        out->path = entry;
    }
    return 1;
}

// A linked name has no place on disk, so the current directory is joined with its name part: in
// "/home/u", ":::chunk100:50*pic.png?/d/x" gives "/home/u/pic.png".
int vfs_name_from_lock(VfsLock* lock, char* out, size_t size) {
    if (!lock || !out || size == 0) return 0;
    if (!lock->linked) return copy_text(out, size, lock->name) ? 1 : 0;
    if (!vfs_current_dir(out, size)) return 0;
    return path_add_part(out, vfs_file_part(lock->name), size);
}

int vfs_file_info_by_name(const char* name, FileStatRecord* out, int) {
    if (!out) return 0;
    VfsLock* lock = vfs_lock(name, VFS_LOCK_READ);
    if (!lock) return 0;
    FileInfo info;
    vfs_examine(lock, &info);
    std::memset(out, 0, sizeof *out);
    out->type = info.is_directory ? 1 : 0;
    out->size = info.size;
    out->protection = info.protection;
    // If the name cannot be formed or does not fit, a shortened lock name is used, so the call
    // still succeeds.
    if (!vfs_name_from_lock(lock, out->path, sizeof out->path)) cut_copy(out->path, sizeof out->path, lock->name);
    cut_copy(out->comment, sizeof out->comment, info.comment);
    vfs_date_from_time(info.modification_time, &out->modification);
    vfs_date_from_time(info.access_time, &out->access);
    vfs_date_from_time(info.creation_time, &out->creation);
    vfs_unlock(lock);
    return 1;
}

int vfs_change_dir(const char* path, const char*, UserTagList*) {
    return path && os_change_dir(path, nullptr) == 0 ? 1 : 0;
}

int vfs_current_dir(char* out, size_t size, const char*, UserTagList*) {
    return os_full_path(".", out, size);
}

int vfs_make_dir(const char* path, const char*, UserTagList*) {
    return path && make_all_dirs(path) == 0 ? 1 : 0;
}

int vfs_delete(const char* path, const char*, UserTagList*) {
    if (!path || vfs_is_chunk_name(path) || vfs_is_memory_name(path)) return 0;
    return os_delete_file(path);
}

int vfs_rename(const char* path, const char* new_name, const char*, UserTagList*) {
    if (!path || !new_name || vfs_is_chunk_name(path)) return 0;
    return os_rename(path, new_name);
}

int vfs_move(const char* source, const char* destination, const char*, UserTagList*) {
    // A refusal here is an error code, whereas vfs_delete and vfs_rename refuse with 0.
    if (!source || !destination || vfs_is_chunk_name(source) || vfs_is_chunk_name(destination))
        return ERR_MOVEFILE;
    return os_move_file(source, destination);
}

// The steps run in the order protection, comment, dates and stop at the first failure, leaving
// earlier changes in place. An empty comment passes.
int vfs_set_attributes(const char* path, int which, const FileInfo* info, const char*, UserTagList*) {
    if (!path || !info) return ERR_SETFILEATTR;
    if ((which & 1) && !os_set_file_attributes(path, info->protection)) return ERR_SETFILEATTR;
    if ((which & 4) && info->comment[0]) return ERR_SETFILECOMMENT;  // this platform keeps no comments
    // An access time of 0 counts as not given and takes the modification time.
    if ((which & 2) && !os_set_file_time(path, info->access_time ? info->access_time : info->modification_time,
                                         info->modification_time))
        return ERR_SETFILEDATE;
    return 0;
}
