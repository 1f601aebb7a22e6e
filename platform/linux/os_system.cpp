// Program path, environment, random bytes, temporary files and simple file operations.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/os.h"
#include "base/error_codes.h"

namespace {

// Copies all or nothing: "/tmp" needs a size of at least 5 for its terminator, and with 4 the
// buffer is left untouched. Path functions here rely on this so that no shortened path is passed
// on.
bool copy_out(const std::string& s, char* buffer, size_t size) {
    if (!buffer || size == 0 || s.size() >= size) return false;
    memcpy(buffer, s.data(), s.size());
    buffer[s.size()] = 0;
    return true;
}

// Guards g_temp_folder, which one thread may set while another is building a file name; readers
// copy the string under the lock and work on the copy.
std::mutex g_temp_mutex;
std::string g_temp_folder;

// $TMPDIR, else /tmp.
std::string system_temp_folder() {
    const char* t = getenv("TMPDIR");
    // An empty TMPDIR counts as unset, so the result has at least one character, as the dir.back()
    // calls of its users need.
    return (t && *t) ? t : "/tmp";
}

}  // namespace

int os_program_path(char* buffer, size_t size, int /*utf8*/) {
    std::vector<char> path(4096);
    ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
    // readlink cuts a long path without an error and adds no terminator. A result that fills the
    // whole buffer may be cut, so it counts as a failure.
    if (n <= 0 || static_cast<size_t>(n) >= path.size()) return 0;
    return copy_out(std::string(path.data(), static_cast<size_t>(n)), buffer, size) ? 1 : 0;
}

int os_prefs_dir(char* buffer, size_t size) {
    const char* xdg = getenv("XDG_CONFIG_HOME");
    const char* home = getenv("HOME");
    // A relative XDG_CONFIG_HOME is ignored. With HOME at /home/u and the program /usr/bin/tool,
    // the result is /home/u/.config/tool.
    std::string folder = xdg && xdg[0] == '/' ? xdg : std::string(home && *home ? home : ".") + "/.config";
    std::vector<char> program(4096);
    std::string name = "glimmerix";
    if (os_program_path(program.data(), program.size(), 1)) {
        const char* slash = strrchr(program.data(), '/');
        const char* base = slash ? slash + 1 : program.data();
        if (*base && strcmp(base, ".") != 0 && strcmp(base, "..") != 0) name = base;
    }
    folder += "/" + name;
    // Creates each level in turn, starting at 1 to skip the leading slash: "/a/b" makes "/a" at i
    // = 2 and "/a/b" at i = 4. Results are not checked, as most levels normally exist already;
    // mode 0700 applies just to folders made here.
    for (size_t i = 1; i <= folder.size(); ++i)
        if (i == folder.size() || folder[i] == '/') mkdir(folder.substr(0, i).c_str(), 0700);
    return copy_out(folder, buffer, size) ? 1 : 0;
}

char* os_getenv(const char* name) {
    if (!name) return nullptr;
    const char* v = getenv(name);
    // The copy belongs to the caller, who releases it with free(); it stays valid when the
    // variable is changed later.
    return v ? strdup(v) : nullptr;
}

int os_setenv(const char* name, const char* value) {
    if (!name || !value || setenv(name, value, 1) != 0) return ERR_SETENV;
    return 0;
}

int os_unsetenv(const char* name) {
    if (!name || unsetenv(name) != 0) return ERR_UNSETENV;
    return 0;
}

int os_stdin_is_terminal(void) { return isatty(STDIN_FILENO) ? 1 : 0; }

int os_random_bytes(void* buffer, size_t length) {
    auto* p = static_cast<unsigned char*>(buffer);
    while (length > 0) {
        // getrandom may deliver fewer bytes than asked for, so the loop moves on by n until all
        // are filled. With flags 0 it waits until the kernel's generator has been seeded.
        ssize_t n = getrandom(p, length, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return 0;
        }
        p += n;
        length -= static_cast<size_t>(n);
    }
    return 1;
}

void os_set_temp_folder(const char* path) {
    std::lock_guard<std::mutex> g(g_temp_mutex);
    g_temp_folder = path ? path : "";
}

int os_temp_file_name(char* buffer, size_t size) { return os_temp_file_in(nullptr, "glimmerix.", buffer, size); }

int os_temp_file_ending(const char* folder, const char* prefix, const char* suffix, char* buffer, size_t size) {
    std::string dir = folder ? folder : "";
    if (dir.empty()) {
        std::lock_guard<std::mutex> g(g_temp_mutex);
        dir = g_temp_folder;
    }
    // The order is the folder argument, then the one from os_set_temp_folder, then the system's.
    if (dir.empty()) dir = system_temp_folder();
    if (dir.back() != '/') dir += '/';
    const std::string ending = suffix ? suffix : "";
    std::string name = dir + (prefix ? prefix : "") + "XXXXXX" + ending;
    // Checked before the file is made. The six X's are replaced in place and the length stays the
    // same, so the final copy_out fits and no file is left behind without its name being returned.
    // "/var/tmp/a.XXXXXX.txt" has 21 characters and needs a size of 22.
    if (!buffer || name.size() >= size) return 0;
    // mkstemps creates and opens the file in one step, so no other process can
    // claim the name between choosing and creating it.
    int fd = mkstemps(name.data(), static_cast<int>(ending.size()));
    if (fd < 0) return 0;
    // The empty file stays on disk to hold the name; removing it is up to the caller.
    close(fd);
    return copy_out(name, buffer, size) ? 1 : 0;
}

int os_temp_file_in(const char* folder, const char* prefix, char* buffer, size_t size) {
    return os_temp_file_ending(folder, prefix, nullptr, buffer, size);
}

int os_temp_directory(const char* folder, const char* prefix, char* buffer, size_t size) {
    // Goes straight from the argument to the system's folder; the one from os_set_temp_folder is
    // not used here.
    std::string dir = folder && *folder ? folder : system_temp_folder();
    if (dir.back() != '/') dir += '/';
    std::string name = dir + (prefix ? prefix : "") + "XXXXXX";
    if (!buffer || name.size() >= size) return 0;
    copy_out(name, buffer, size);  // what a failure leaves in the buffer
    if (!mkdtemp(name.data())) return 0;  // made with mode 0700
    return copy_out(name, buffer, size) ? 1 : 0;
}

double os_free_memory(void) {
    const long pages = sysconf(_SC_AVPHYS_PAGES);
    const long page = sysconf(_SC_PAGESIZE);
    // The product is formed in double, so it cannot overflow a long: 262144 pages of 4096 bytes
    // give 1073741824. sysconf returns -1 for an unknown value, which becomes 0.
    return pages > 0 && page > 0 ? static_cast<double>(pages) * static_cast<double>(page) : 0;
}

int os_local_time(int64_t seconds, struct tm* out) {
    const time_t t = static_cast<time_t>(seconds);
    // The conversion fails, giving 0, when the year does not fit into struct tm.
    return out && localtime_r(&t, out) ? 1 : 0;
}

int os_utc_time(int64_t seconds, struct tm* out) {
    const time_t t = static_cast<time_t>(seconds);
    return out && gmtime_r(&t, out) ? 1 : 0;
}

int os_time_text(const struct tm* time, char* buffer, size_t size) {
    char text[64];  // asctime_r writes at most 26 bytes for the years it accepts
    if (!time || !buffer || !asctime_r(time, text)) return 0;
    // The text ends with a newline: 25 characters for a four-digit year, so the caller's buffer
    // needs 26.
    return copy_out(text, buffer, size) ? 1 : 0;
}

int os_current_dir(char* buffer, size_t size) { return buffer && size && getcwd(buffer, size) ? 1 : 0; }

// Works on the text alone, so the path need not exist and symbolic links are not followed. From
// /home/u, "../x/./y" becomes /home/x/y.
int os_full_path(const char* name, char* buffer, size_t size) {
    if (!name) return 0;
    std::string path;
    if (name[0] != '/') {
        std::vector<char> cwd(4096);
        if (!getcwd(cwd.data(), cwd.size())) return 0;
        path = cwd.data();
        path += '/';
    }
    path += name;
    // Lexical normalisation: drop "." and empty parts, let ".." remove one part.
    std::vector<std::string> parts;
    size_t i = 0;
    // Running up to i == size handles the last part, which has no slash after it; j is then the
    // size and the next i ends the loop. A trailing slash yields an empty part, which is dropped.
    while (i <= path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string::npos) j = path.size();
        std::string part = path.substr(i, j - i);
        if (part == "..") {
            // A ".." at the root has nothing to remove and is ignored.
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        i = j + 1;
    }
    std::string out;
    for (const auto& p : parts) out += "/" + p;
    if (out.empty()) out = "/";
    return copy_out(out, buffer, size) ? 1 : 0;
}

// Success is 0 here, while os_delete_file and os_rename return 1 for it.
int os_create_directory(const char* path) { return os_make_directory(path, 0777) == 1 ? 0 : ERR_CREATEDIR; }

int os_delete_file(const char* path) {
    OsFileStat st;
    if (!path || !os_lstat_path(path, &st)) return 0;
    // Directories and files need different calls, so the type is looked up first; a path that
    // cannot be looked up gives 0.
    return (st.is_directory ? os_remove_directory(path) : os_remove_file(path)) == 1 ? 1 : 0;
}

int os_rename(const char* path, const char* new_name) {
    if (!path || !new_name) return 0;
    // Refuses an existing target in the same step as the rename, so nothing is overwritten.
    if (renameat2(AT_FDCWD, path, AT_FDCWD, new_name, RENAME_NOREPLACE) == 0) return 1;
    // Only a missing feature leads to the fallback; any other error, such as EEXIST for a taken
    // name, is final.
    if (errno != EINVAL && errno != ENOSYS) return 0;
    // File systems without the no-replace flag: check first, then rename.
    struct stat st{};
    // lstat does not follow links, so a link to nowhere also counts as a taken name.
    if (lstat(new_name, &st) == 0) return 0;
    return rename(path, new_name) == 0 ? 1 : 0;
}

int os_change_dir(const char* path, char** previous) {
    if (previous) *previous = nullptr;
    if (!path) return ERR_CHANGEDIR;
    // Must be read before chdir. getcwd allocates the string, which passes to the caller to free,
    // or is freed here when chdir fails. It may be null if the old folder cannot be determined;
    // the change still goes ahead.
    char* old = previous ? getcwd(nullptr, 0) : nullptr;
    if (chdir(path) != 0) {
        free(old);
        return ERR_CHANGEDIR;
    }
    if (previous) *previous = old;
    return 0;
}
