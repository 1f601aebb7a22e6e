// File information, directory scans and moves over POSIX.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "platform/os.h"
#include "base/error_codes.h"

namespace {

struct ModeBit {
    uint32_t flag;
    mode_t mode;
};
// Read in both directions: fill_stat turns mode bits into flags, and os_set_file_attributes turns
// flags into mode bits. Mode 0644 corresponds to 1 + 2 + 0x200 + 0x1000 = 0x1203.
const ModeBit kModeMap[] = {
    {1, 0400}, {2, 0200}, {8, 0100}, {0x200, 040}, {0x400, 020},
    {0x800, 010}, {0x1000, 04}, {0x2000, 02}, {0x4000, 01},
};

void fill_stat(const struct stat& st, OsFileStat* out) {
    out->is_directory = S_ISDIR(st.st_mode) ? 1 : 0;
    // A directory reports size 0 in place of the file system's own figure for it.
    out->size = out->is_directory ? 0 : static_cast<int64_t>(st.st_size);
    uint32_t prot = 0;
    for (const ModeBit& m : kModeMap)
        if (st.st_mode & m.mode) prot |= m.flag;
    out->protection = prot;
    out->creation_time = static_cast<int64_t>(st.st_ctime);
    out->access_time = static_cast<int64_t>(st.st_atime);
    out->modification_time = static_cast<int64_t>(st.st_mtime);
    out->is_regular = S_ISREG(st.st_mode) ? 1 : 0;
    out->is_link = S_ISLNK(st.st_mode) ? 1 : 0;
    out->device = static_cast<uint64_t>(st.st_dev);
    out->inode = static_cast<uint64_t>(st.st_ino);
}

// 1 when the call succeeded, 0 when the name did not exist, -1 otherwise.
int removal_result(int rc) { return rc == 0 ? 1 : errno == ENOENT ? 0 : -1; }

bool copy_file(const char* source, const char* destination, mode_t mode) {
    int in = open(source, O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    // O_EXCL makes the open fail if the name exists, so the unlink at the end can only concern a
    // file that this call created. The process's umask still applies to the mode.
    int out = open(destination, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode & 07777);
    if (out < 0) {
        close(in);
        return false;
    }
    bool ok = true;
    char buf[65536];
    for (;;) {
        ssize_t n = read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) { ok = false; break; }
        if (n == 0) break;
        // write may accept less than it was given, so the loop continues from what was taken. A
        // call interrupted by a signal is repeated.
        for (ssize_t done = 0; done < n;) {
            ssize_t w = write(out, buf + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) { ok = false; break; }
            done += w;
        }
        if (!ok) break;
    }
    close(in);
    // Some file systems report a write error only at close, so its result counts towards success.
    if (close(out) != 0) ok = false;
    if (!ok) unlink(destination);  // never leave half a copy behind
    return ok;
}

}  // namespace

// Made by os_dir_open, which hands ownership to the caller, and released by os_dir_close.
struct OsDir {
    DIR* dir;
};

int os_stat_path(const char* path, OsFileStat* out) {
    struct stat st;
    if (!path || !out || stat(path, &st) != 0) return 0;
    fill_stat(st, out);
    return 1;
}

// Describes a symbolic link itself, where os_stat_path follows it to its target and so reports
// is_link as 0.
int os_lstat_path(const char* path, OsFileStat* out) {
    struct stat st;
    if (!path || !out || lstat(path, &st) != 0) return 0;
    fill_stat(st, out);
    return 1;
}

int os_stat_file(void* file, OsFileStat* out) {
    // The descriptor knows nothing of data still in the stream's buffer, so the size can lag
    // behind unflushed writes.
    return file ? os_stat_descriptor(fileno(static_cast<FILE*>(file)), out) : 0;
}

int os_stat_descriptor(int fd, OsFileStat* out) {
    struct stat st;
    if (!out || fstat(fd, &st) != 0) return 0;
    fill_stat(st, out);
    return 1;
}

long os_read_link(const char* path, char* buffer, size_t size) {
    if (!path || !buffer || size == 0) return -1;
    // readlink adds no terminator, so one byte must stay free for it: a buffer of 8 takes a target
    // of at most 7 characters.
    const ssize_t n = readlink(path, buffer, size);
    if (n < 0 || static_cast<size_t>(n) >= size) return -1;  // a full buffer may be cut
    buffer[n] = '\0';
    return static_cast<long>(n);
}

int os_make_link(const char* target, const char* path) {
    // The target is stored as given and need not exist.
    return target && path && symlink(target, path) == 0 ? 1 : 0;
}

// access follows links, so a link whose target is missing counts as not existing.
int os_path_exists(const char* path) { return path && access(path, F_OK) == 0 ? 1 : 0; }

int os_path_readable(const char* path) { return path && access(path, R_OK) == 0 ? 1 : 0; }

int os_remove_file(const char* path) {
    if (!path) return -1;
    return removal_result(unlink(path));
}

int os_remove_directory(const char* path) {
    if (!path) return -1;
    return removal_result(rmdir(path));
}

int os_make_directory(const char* path, uint32_t mode) {
    if (!path) return -1;
    if (mkdir(path, static_cast<mode_t>(mode & 07777)) == 0) return 1;
    // 0 means that the name is already taken, whether or not by a directory.
    return errno == EEXIST ? 0 : -1;
}

void* os_create_private_file(const char* path) {
    if (!path) return nullptr;
    const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    FILE* f = fdopen(fd, "wb");
    if (!f) {
        // A failed fdopen leaves the descriptor with this function, which closes it and removes
        // the empty file just created.
        close(fd);
        unlink(path);
    }
    return f;
}

int os_replace_file(const char* path, const void* data, size_t size) {
    if (!path || (!data && size)) return 0;
    // The temporary file sits beside the target, which keeps both on one file system as rename
    // requires. Readers of path find either the old content or the complete new one.
    std::string temp = std::string(path) + ".XXXXXX";
    const int fd = mkstemp(temp.data());
    if (fd < 0) return 0;
    const char* bytes = static_cast<const char*>(data);
    bool ok = true;
    for (size_t done = 0; ok && done < size;) {
        const ssize_t n = write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ok = false;
        else done += static_cast<size_t>(n);
    }
    // The data is flushed to disk before the rename, so that the name does not move to content not
    // yet written out.
    ok = ok && fsync(fd) == 0;
    // close stands first in the expression so that it runs even after an earlier failure.
    ok = (close(fd) == 0) && ok;
    ok = ok && rename(temp.c_str(), path) == 0;
    if (!ok) unlink(temp.c_str());
    return ok ? 1 : 0;
}

int os_file_descriptor(void* file) { return file ? fileno(static_cast<FILE*>(file)) : -1; }

int64_t os_file_tell(void* file) { return file ? static_cast<int64_t>(ftello(static_cast<FILE*>(file))) : -1; }

int os_file_seek(void* file, int64_t offset, int whence) {
    return file ? fseeko(static_cast<FILE*>(file), static_cast<off_t>(offset), whence) : -1;
}

int os_real_path(const char* path, char* buffer, size_t size) {
    if (!path || !buffer || size == 0) return 0;
    // An empty path means the current directory. With a null buffer realpath allocates the result,
    // hence the free below.
    char* r = realpath(*path ? path : ".", nullptr);
    if (!r) return 0;
    size_t n = std::strlen(r);
    // The terminator must fit too: a 10-character path needs a size of 11. A result that is too
    // long leaves the buffer untouched.
    int ok = n < size;
    if (ok) std::memcpy(buffer, r, n + 1);
    std::free(r);
    return ok;
}

OsDir* os_dir_open(const char* path) {
    DIR* d = opendir(path && *path ? path : ".");
    if (!d) return nullptr;
    OsDir* od = new (std::nothrow) OsDir{d};
    if (!od) closedir(d);
    return od;
}

int os_dir_next(OsDir* dir, char* name, size_t size, int32_t* is_directory) {
    if (!dir || !name || size == 0) return 0;
    for (;;) {
        struct dirent* e = readdir(dir->dir);
        // The end of the directory and a read error both give 0.
        if (!e) return 0;
        if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
        size_t n = std::strlen(e->d_name);
        if (n >= size) continue;  // a cut name would name another entry
        std::memcpy(name, e->d_name, n + 1);
        if (is_directory) {
            int isdir = e->d_type == DT_DIR;
            // Some file systems do not report the type, and a link reports only that it is a link.
            // Both need a stat, which follows links: a link to a directory counts as one, a
            // dangling link does not.
            if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
                struct stat st;
                isdir = fstatat(dirfd(dir->dir), e->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
            }
            *is_directory = isdir;
        }
        return 1;
    }
}

int os_dir_restart(OsDir* dir) {
    if (!dir) return 0;
    rewinddir(dir->dir);
    return 1;
}

void os_dir_close(OsDir* dir) {
    if (!dir) return;
    closedir(dir->dir);
    delete dir;
}

int os_move_file(const char* source, const char* destination) {
    if (!source || !destination) return ERR_MOVEFILE;
    struct stat st;
    // lstat looks at the link itself, because rename moves the link and not its target.
    if (lstat(source, &st) != 0) return ERR_MOVEFILE;
    if (access(destination, F_OK) == 0) return ERR_MOVEFILE;  // never replace
    if (rename(source, destination) == 0) return 0;
    // EXDEV means that source and destination lie on different file systems, where rename cannot
    // work. Only regular files are then copied; directories and links fail.
    if (errno != EXDEV || !S_ISREG(st.st_mode)) return ERR_MOVEFILE;
    if (!copy_file(source, destination, st.st_mode)) return ERR_MOVEFILE;
    struct timeval tv[2] = {{st.st_atime, 0}, {st.st_mtime, 0}};
    // Times are carried over in whole seconds, and a failure here does not fail the move.
    utimes(destination, tv);
    // If the source cannot be removed, the copy is taken back, so that a failed move does not
    // leave two files.
    if (unlink(source) != 0) {
        unlink(destination);
        return ERR_MOVEFILE;
    }
    return 0;
}

int os_set_file_attributes(const char* path, uint32_t protection) {
    if (!path) return 0;
    mode_t mode = 0;
    // This flag overrides the others and gives 0644. Without it the mode is built from the table
    // alone: 0x203 becomes 0640, and 0 removes every permission.
    if (protection & 0x10000) {
        mode = 0644;
    } else {
        for (const ModeBit& m : kModeMap)
            if (protection & m.flag) mode |= m.mode;
    }
    return chmod(path, mode) == 0 ? 1 : 0;
}

int os_set_file_time(const char* path, int64_t access_time, int64_t modification_time) {
    if (!path) return 0;
    struct timeval tv[2] = {{static_cast<time_t>(access_time), 0}, {static_cast<time_t>(modification_time), 0}};
    return utimes(path, tv) == 0 ? 1 : 0;
}
