// Volumes: labels from the system's by-label links and space from statvfs.
#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/os.h"
#include "base/error_codes.h"

namespace {

// Labels in /dev/disk/by-label are escaped: "\x20" for a space and so on.
std::string unescape_label(const char* text) {
    std::string out;
    for (size_t i = 0; text[i]; ++i) {
        unsigned v = 0;
        if (text[i] == '\\' && text[i + 1] == 'x' && std::sscanf(text + i + 2, "%2x", &v) == 1) {
            out += static_cast<char>(v);
            // The loop's own step adds the fourth character of the escape: "My\x20Disk" becomes
            // "My Disk".
            i += 3;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace

// Returns 0 whether or not a label is found; an empty buffer is what tells the caller there is
// none.
int os_volume_name(const char* path, char* buffer, size_t size) {
    if (!buffer || size == 0) return 0;
    buffer[0] = 0;
    struct stat target;
    if (!path || stat(*path ? path : ".", &target) != 0) return 0;
    DIR* d = opendir("/dev/disk/by-label");
    if (!d) return 0;
    while (struct dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::string link = std::string("/dev/disk/by-label/") + e->d_name;
        struct stat dev;
        if (stat(link.c_str(), &dev) != 0 || !S_ISBLK(dev.st_mode)) continue;
        // The link leads to a block device, whose own number is st_rdev; the path's st_dev names
        // the device its file system is on.
        if (dev.st_rdev == target.st_dev) {
            std::snprintf(buffer, size, "%s", unescape_label(e->d_name).c_str());
            break;
        }
    }
    closedir(d);
    return 0;
}

int os_free_space(const char* path, double* free_bytes, double* used_bytes) {
    struct statvfs v;
    if (!path || statvfs(*path ? path : ".", &v) != 0) return ERR_STAT;
    // Block counts are in f_frsize units; f_bsize stands in when that is zero.
    double unit = static_cast<double>(v.f_frsize ? v.f_frsize : v.f_bsize);
    double total = static_cast<double>(v.f_blocks) * unit;
    // f_bfree includes blocks reserved for privileged users. With 1000 blocks of 4096 bytes and
    // 250 free, this gives 1024000 free and 3072000 used.
    double free_all = static_cast<double>(v.f_bfree) * unit;
    if (free_bytes) *free_bytes = free_all;
    if (used_bytes) *used_bytes = total - free_all;
    return 0;
}
