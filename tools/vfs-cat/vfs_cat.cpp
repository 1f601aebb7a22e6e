// Opens any name through the file layer and prints its bytes, its size or its
// information. Exit status 0 on success, else the error code modulo 256 with the
// code and message on standard error.
//
//   vfs-cat NAME            print the bytes
//   vfs-cat -s NAME         print the size
//   vfs-cat -i NAME         print "dir size protection" of the object (by lock)
//   vfs-cat -l NAME         list a directory ("name/" for directories), sorted
//   vfs-cat -w NAME TEXT    write TEXT to NAME
//   vfs-cat -u NAME TEXT    write TEXT to NAME opened for update
//   vfs-cat -k OFFSET SIZE CONTAINER NAME   print the chunk name of a window
//   vfs-cat -a NAME [BASE]  read an applet; print its version, title, entries and code size
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "files/applet_reader.h"
#include "files/vfs_lock.h"
#include "files/vfs_names.h"
#include "files/vfs_stream.h"
#include "base/error_codes.h"
#include "runtime/errors.h"

namespace {

int fail(int code, const char* what, const char* name) {
    std::fprintf(stderr, "vfs-cat: error %d: %s %s\n", code, what, name);
    return code & 0xFF ? code & 0xFF : 1;
}

int cat(const char* name) {
    VfsStream* s = vfs_open(name, VFS_READ);
    if (!s) return fail(ERR_READFILE, "Cannot read file", name);
    char buf[4096];
    size_t n;
    while ((n = vfs_read(s, buf, sizeof buf)) > 0) std::fwrite(buf, 1, n, stdout);
    vfs_close(s);
    return 0;
}

int size(const char* name) {
    VfsStream* s = vfs_open(name, VFS_READ);
    if (!s) return fail(ERR_READFILE, "Cannot read file", name);
    std::printf("%lld\n", static_cast<long long>(vfs_size(s)));
    vfs_close(s);
    return 0;
}

int info(const char* name) {
    VfsLock* lock = vfs_lock(name, VFS_LOCK_READ);
    if (!lock) return fail(ERR_LOCK2, "Error locking", name);
    FileInfo fi;
    vfs_examine(lock, &fi);
    std::printf("%d %lld %u\n", fi.is_directory, static_cast<long long>(fi.size), fi.protection);
    vfs_unlock(lock);
    return 0;
}

int list(const char* name) {
    VfsLock* lock = vfs_lock(name, VFS_LOCK_READ);
    if (!lock) return fail(ERR_LOCK2, "Error locking", name);
    int code = vfs_dir_handle(lock, nullptr);
    if (code) {
        vfs_unlock(lock);
        return fail(code, "Not a directory:", name);
    }
    std::vector<std::string> names;
    const char* entry;
    int32_t isdir;
    while (vfs_examine_next(lock, nullptr, &entry, &isdir, nullptr))
        names.push_back(std::string(entry) + (isdir ? "/" : ""));
    vfs_unlock(lock);
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) std::printf("%s\n", n.c_str());
    return 0;
}

int write(const char* name, const char* text, uint32_t flags) {
    VfsStream* s = vfs_open(name, flags);
    if (!s) return fail(ERR_WRITEFILE, "Cannot write to file", name);
    size_t n = std::strlen(text);
    size_t w = vfs_write(s, text, n);
    vfs_close(s);
    return w == n ? 0 : fail(ERR_WRITEFILE, "Cannot write to file", name);
}

int applet(const char* name, const char* base_text) {
    int64_t base = base_text ? std::strtoll(base_text, nullptr, 10) : 0;
    bool compressed = false;
    int code = applet_check_file(name, base, &compressed);
    AppletData a;
    if (!code) code = applet_read_file(name, base, &a);
    if (code) {
        char msg[1024];
        std::fprintf(stderr, "vfs-cat: error %d: %s\n", code, error_message_for_code(code, msg, sizeof msg));
        return code & 0xFF ? code & 0xFF : 1;
    }
    std::printf("version %d.%d%s\ntitle %s\nentries %zu\ncode %zu\nicons %zu\n", a.version_major,
                a.version_minor, compressed ? " compressed" : "", a.title.c_str(), a.entries.size(), a.code.size(),
                a.icons.size());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    vfs_init();
    if (argc == 2) return cat(argv[1]);
    if (argc == 3 && !std::strcmp(argv[1], "-s")) return size(argv[2]);
    if (argc == 3 && !std::strcmp(argv[1], "-i")) return info(argv[2]);
    if (argc == 3 && !std::strcmp(argv[1], "-l")) return list(argv[2]);
    if (argc == 4 && !std::strcmp(argv[1], "-w")) return write(argv[2], argv[3], VFS_WRITE);
    if (argc == 4 && !std::strcmp(argv[1], "-u")) return write(argv[2], argv[3], VFS_UPDATE);
    if ((argc == 3 || argc == 4) && !std::strcmp(argv[1], "-a")) return applet(argv[2], argc == 4 ? argv[3] : nullptr);
    if (argc == 6 && !std::strcmp(argv[1], "-k")) {
        char out[2048];
        if (!vfs_make_chunk_name(argv[5], out, sizeof out, std::strtoll(argv[2], nullptr, 10),
                                 static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)), 0, argv[4]))
            return fail(ERR_WRONGUSAGE, "Name does not fit:", argv[5]);
        std::printf("%s\n", out);
        return 0;
    }
    std::fprintf(stderr, "usage: vfs-cat [-s|-i|-l] NAME | -w|-u NAME TEXT | -k OFFSET SIZE CONTAINER NAME\n");
    return 2;
}
