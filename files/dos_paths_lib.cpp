// Paths, volumes, attributes and patterns of the "dos" library: existence and size
// queries, the parts and canonical form of paths, the current, start and program
// directories, directory creation, renaming, attribute dates and the wildcard matcher.
#include <time.h>
#include "core/number_conv.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "files/dos_lib.h"
#include "files/vfs_lock.h"
#include "files/vfs_names.h"
#include "platform/os.h"
#include "base/error_codes.h"
#include "core/text_encoding.h"
#include "runtime/errors.h"
#include "runtime/handler_helpers.h"
#include "vm/vm_api.h"
#include "vm/vm_aux.h"

namespace {

const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool is_sep(char c) { return c == '/' || c == '\\'; }

bool copy_text(char* out, size_t size, const char* text) {
    size_t n = std::strlen(text);
    if (n >= size) return false;
    std::memcpy(out, text, n + 1);
    return true;
}

// A decimal number at text[at]; false when no digit is there.
bool read_number(const char* text, size_t at, long* out) {
    const char* start = text + at;
    if (*start == '-' || *start == '+') return false;
    char* end = nullptr;
    long v = std::strtol(start, &end, 10);
    if (end == start) return false;
    *out = v;
    return true;
}

// The local time of a date, or false when the date does not exist on the calendar.
bool date_to_time(const DateRecord& d, int64_t* out) {
    struct tm tm{};
    tm.tm_sec = d.second;
    tm.tm_min = d.minute;
    tm.tm_hour = d.hour;
    tm.tm_mday = d.day;
    tm.tm_mon = d.month;
    tm.tm_year = d.year - 1900;
    tm.tm_isdst = -1;
    time_t t = mktime(&tm);
    if (t == static_cast<time_t>(-1) && !(d.year == 1969 || d.year == 1970)) return false;
    if (tm.tm_mday != d.day || tm.tm_mon != d.month || tm.tm_year != d.year - 1900) return false;
    *out = static_cast<int64_t>(t);
    return true;
}

// The date of a named field (a date string); 0 when absent, 1 when read,
// -1 when it is no valid date.
int date_field(VMState* vm, int table, const char* key, int64_t* out) {
    vm_push_string(vm, key);
    vm_get_table(vm, table);
    if (vm_is_nil(vm, -1)) {
        vm_pop(vm, 1);
        return 0;
    }
    int result = -1;
    if (vm_is_string(vm, -1)) {
        DateRecord d;
        if (dos_parse_date(vm_to_string(vm, -1), &d) && date_to_time(d, out)) result = 1;
    }
    vm_pop(vm, 1);
    return result;
}

// The start directory, taken once.
std::string& start_directory_store() {
    static std::string dir;
    return dir;
}

// Single-character pattern element at p against c; *used receives its length.
bool match_element(const char* p, unsigned char c, size_t* used) {
    if (*p == '?') {
        *used = 1;
        return true;
    }
    if (*p == '#') {
        *used = 1;
        return c >= '0' && c <= '9';
    }
    if (*p != '[') {
        *used = 1;
        return static_cast<unsigned char>(*p) == c;
    }
    const char* q = p + 1;
    bool negate = false;
    if (*q == '!') {
        negate = true;
        ++q;
    }
    bool hit = false;
    bool first = true;
    while (*q && (first || *q != ']')) {
        unsigned char x = static_cast<unsigned char>(*q);
        if (q[1] == '-' && q[2] && q[2] != ']') {
            unsigned char y = static_cast<unsigned char>(q[2]);
            if (x < y) {
                if (c >= x && c <= y) hit = true;
            } else if (c == x || c == '-' || c == y) {
                hit = true;
            }
            q += 3;
        } else {
            if (c == x) hit = true;
            ++q;
        }
        first = false;
    }
    if (*q == ']') ++q;  // an unclosed class ends with the pattern
    *used = static_cast<size_t>(q - p);
    return hit != negate;
}

}  // namespace

// ---- dates and entry tables ----

void dos_format_date(const DateRecord& d, char out[DOS_DATE_SIZE]) {
    int m = d.month >= 0 && d.month < 12 ? d.month : 0;
    std::snprintf(out, DOS_DATE_SIZE, "%.2d-%s-%d %.2d:%.2d:%.2d", d.day, kMonths[m], d.year, d.hour, d.minute,
                  d.second);
}

void dos_format_time(int64_t seconds, char out[DOS_DATE_SIZE]) {
    DateRecord d;
    vfs_date_from_time(seconds, &d);
    dos_format_date(d, out);
}

int dos_parse_date(const char* text, DateRecord* out) {
    if (!text || std::strlen(text) < 19) return 0;
    if (text[2] != '-' || text[6] != '-' || text[14] != ':' || text[17] != ':') return 0;
    long day, year, hour, minute, second;
    if (!read_number(text, 0, &day) || day < 1 || day > 31) return 0;
    int month = -1;
    for (int i = 0; i < 12; ++i)
        if (text_ncasecmp(text + 3, kMonths[i], 3) == 0) month = i;
    if (month < 0) return 0;
    if (!read_number(text, 7, &year) || year < -100000 || year > 100000) return 0;
    if (!read_number(text, 12, &hour) || hour < 0 || hour > 23) return 0;
    if (!read_number(text, 15, &minute) || minute < 0 || minute > 59) return 0;
    if (!read_number(text, 18, &second) || second < 0 || second > 59) return 0;
    if (out) {
        *out = DateRecord{static_cast<int32_t>(second), static_cast<int32_t>(minute), static_cast<int32_t>(hour),
                          static_cast<int32_t>(day),    month,                        static_cast<int32_t>(year)};
    }
    return 1;
}

void dos_format_dates(const FileInfo* info, char modification[DOS_DATE_SIZE], char access[DOS_DATE_SIZE],
                      char creation[DOS_DATE_SIZE]) {
    dos_format_time(info->modification_time, modification);
    dos_format_time(info->access_time, access);
    dos_format_time(info->creation_time, creation);
}

void dos_entry_table(VMState* vm, const FileInfo* info) {
    char m[DOS_DATE_SIZE], a[DOS_DATE_SIZE], c[DOS_DATE_SIZE];
    dos_format_dates(info, m, a, c);
    vm_new_table(vm);
    set_field_int(vm, "type", info->is_directory ? DOSTYPE_DIRECTORY : DOSTYPE_FILE);
    if (!info->is_directory) set_field_double(vm, "size", static_cast<double>(info->size));
    set_field_double(vm, "flags", info->protection);
    set_field_string(vm, "time", m);
    set_field_string(vm, "lastaccesstime", a);
    set_field_string(vm, "creationtime", c);
}

// ---- path helpers ----

int get_current_directory(char* buffer, size_t size, int final_path) {
    if (!buffer || size == 0) return 0;
    buffer[0] = 0;
    VfsLock* lock = vfs_lock("", VFS_LOCK_READ | (final_path ? VFS_LOCK_FINAL_PATH : 0));
    if (!lock) return 0;
    int ok = copy_text(buffer, size, lock->name) ? 1 : 0;
    if (!ok) buffer[0] = 0;
    vfs_unlock(lock);
    return ok;
}

void dos_path_part(const char* path, char* out, size_t size) {
    const char* end = path_part_end(path);
    size_t n = 0;
    if (is_sep(*end))
        n = static_cast<size_t>(end - path) + 1;
    else if (end > path)
        n = static_cast<size_t>(end - path);
    if (n >= size) n = size - 1;
    std::memcpy(out, path, n);
    out[n] = 0;
}

int dos_canonize_path(const char* path, char* out, size_t size) {
    const uint32_t flags = VFS_LOCK_READ | VFS_LOCK_FINAL_PATH;
    if (VfsLock* lock = vfs_lock(path, flags)) {
        bool ok = copy_text(out, size, lock->name);
        vfs_unlock(lock);
        return ok ? 0 : ERR_MEM;
    }
    char cwd[DOS_PATH_SIZE];
    const char* end = path_part_end(path);
    if (end == path) {
        get_current_directory(cwd, sizeof cwd, 1);
        if (!copy_text(out, size, cwd) || !path_add_part(out, path, size)) return ERR_MEM;
        return 0;
    }
    std::string dir(path, static_cast<size_t>(end - path) + (is_sep(*end) ? 1 : 0));
    std::string name = path + dir.size();
    for (;;) {
        while (dir.size() > 1 && is_sep(dir.back())) dir.pop_back();
        if (!dir.empty()) {
            if (VfsLock* lock = vfs_lock(dir.c_str(), flags)) {
                bool ok = copy_text(out, size, lock->name) && path_add_part(out, name.c_str(), size);
                vfs_unlock(lock);
                return ok ? 0 : ERR_MEM;
            }
        }
        size_t cut = std::string::npos;
        for (size_t i = dir.size(); i-- > 0;)
            if (is_sep(dir[i])) {
                cut = i;
                break;
            }
        if (dir.empty() || cut == std::string::npos || cut == 0) break;
        name = dir.substr(cut + 1) + "/" + name;
        dir.resize(cut + 1);
    }
    if (path_is_absolute(path)) return copy_text(out, size, path) ? 0 : ERR_MEM;
    get_current_directory(cwd, sizeof cwd, 1);
    if (!copy_text(out, size, cwd) || !path_add_part(out, path, size)) return ERR_MEM;
    return 0;
}

const char* dos_start_directory() {
    std::string& dir = start_directory_store();
    if (dir.empty()) {
        char cwd[DOS_PATH_SIZE];
        if (vfs_current_dir(cwd, sizeof cwd)) dir = cwd;
    }
    return dir.c_str();
}

// ---- patterns ----

int dos_match(const char* pattern, const char* name) {
    const char* p = pattern;
    const char* n = name;
    const char* star_p = nullptr;
    const char* star_n = nullptr;
    while (*n) {
        if (*p == '*') {
            while (*p == '*') ++p;
            if (!*p) return 1;
            star_p = p;
            star_n = n;
            continue;
        }
        size_t used = 0;
        if (*p && match_element(p, static_cast<unsigned char>(*n), &used)) {
            p += used;
            ++n;
            continue;
        }
        if (!star_p) return 0;
        p = star_p;
        n = ++star_n;
    }
    while (*p == '*') ++p;
    return *p == 0 ? 1 : 0;
}

int dos_match_list(const char* patterns, const char* name) {
    char list[1023];
    std::snprintf(list, sizeof list, "%s", patterns ? patterns : "");
    char* start = list;
    for (;;) {
        char* semi = std::strchr(start, ';');
        if (semi) *semi = 0;
        if (dos_match(start, name)) return 1;
        if (!semi) return 0;
        start = semi + 1;
    }
}

// ---- commands ----

namespace {

// A path argument for the commands that refuse linked chunk names (and, with
// refuse_empty, the empty name).
int path_arg(VMState* vm, int index, int refuse_empty, const char** out) {
    const char* path;
    if (int name_rc = dos_name_arg(vm, index, &path)) return name_rc;
    if (vfs_is_chunk_name(path) || (refuse_empty && !*path)) return ERR_WRONGUSAGE;
    *out = path;
    return 0;
}

}  // namespace

int dos_cmd_exists(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    const char* name;
    if (int name_rc = dos_name_arg(vm, 1, &name)) return name_rc;
    if (!*name) {
        vm_push_number(vm, 0);
        return 1;
    }
    FileStatRecord st;
    vm_push_number(vm, vfs_file_info_by_name(dos_resolve_linked(vm, name), &st, 1) ? 1 : 0);
    return 1;
}

int dos_cmd_have_volume(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    const char* name;
    if (int name_rc = dos_name_arg(vm, 1, &name)) return name_rc;
    FileStatRecord st;
    vm_push_number(vm, *name && vfs_file_info_by_name(name, &st, 1) ? 1 : 0);
    return 1;
}

int dos_cmd_file_size(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    const char* name;
    if (int name_rc = dos_name_arg(vm, 1, &name)) return name_rc;
    FileStatRecord st;
    if (!*name || !vfs_file_info_by_name(name, &st, 1) || st.type == 1) {
        vm_push_number(vm, -1);
        return 1;
    }
    vm_push_number(vm, static_cast<double>(st.size));
    return 1;
}

int dos_cmd_is_directory(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    const char* name;
    if (int name_rc = dos_name_arg(vm, 1, &name)) return name_rc;
    FileStatRecord st;
    if (!vfs_file_info_by_name(name, &st, 1)) {
        set_error_arg_string(name);
        return ERR_STAT;
    }
    vm_push_number(vm, st.type == 1 ? 1 : 0);
    return 1;
}

int dos_cmd_path_part(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    const char* path;
    if (int rc = path_arg(vm, 1, 0, &path)) return rc;
    std::string out(std::strlen(path) + 1, '\0');
    dos_path_part(path, out.data(), out.size());
    vm_push_string(vm, out.c_str());
    return 1;
}

int dos_cmd_file_part(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    const char* path;
    if (int name_rc = dos_name_arg(vm, 1, &path)) return name_rc;
    vm_push_string(vm, vfs_file_part(path));
    return 1;
}

int dos_cmd_full_path(VMState* vm) {
    check_arg_count(vm, 2, 0, 0, 0);
    int n = vm_get_top(vm);
    char buffer[DOS_PATH_SIZE];
    if (!copy_text(buffer, sizeof buffer, vm_check_string(vm, 1, nullptr))) return ERR_MEM;
    for (int i = 2; i <= n; ++i)
        if (!path_add_part(buffer, vm_check_string(vm, i, nullptr), sizeof buffer)) return ERR_MEM;
    vm_push_string(vm, buffer);
    return 1;
}

int dos_cmd_make_host_path(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    const char* path;
    if (int rc = path_arg(vm, 1, 0, &path)) return rc;
    // This platform's separator is already '/': the path is the host's form.
    vm_push_value(vm, 1);
    return 1;
}

int dos_cmd_canonize_path(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    const char* path;
    if (int rc = path_arg(vm, 1, 1, &path)) return rc;
    char out[DOS_PATH_SIZE];
    if (int rc = dos_canonize_path(path, out, sizeof out)) return rc;
    vm_push_string(vm, out);
    return 1;
}

int dos_cmd_is_absolute_path(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    const char* path;
    if (int rc = path_arg(vm, 1, 1, &path)) return rc;
    vm_push_number(vm, path_is_absolute(path) ? 1 : 0);
    return 1;
}

int dos_cmd_get_current_directory(VMState* vm) {
    check_arg_count(vm, 0, 1, 0, 0);
    DosOptions options{};
    if (int rc = dos_read_options(vm, 1, &options)) return rc;
    char out[DOS_PATH_SIZE];
    int ok = vfs_current_dir(out, sizeof out, options.adapter, options.tags);
    dos_free_options(&options);
    if (!ok) return ERR_LOCK;
    vm_push_string(vm, out);
    return 1;
}

int dos_cmd_change_directory(VMState* vm) {
    check_arg_count(vm, 1, 2, 0, 0);
    const char* path;
    if (int name_rc = dos_name_arg(vm, 1, &path)) return name_rc;
    DosOptions options{};
    if (int rc = dos_read_options(vm, 2, &options)) return rc;
    int ok = vfs_change_dir(path, options.adapter, options.tags);
    dos_free_options(&options);
    if (!ok) {
        set_error_arg_string(path);
        return ERR_CHANGEDIR;
    }
    return 0;
}

int dos_cmd_get_start_directory(VMState* vm) {
    check_arg_count(vm, 0, 0, 0, 0);
    vm_push_string(vm, dos_start_directory());
    return 1;
}

int dos_cmd_get_program_directory(VMState* vm) {
    check_arg_count(vm, 0, 0, 0, 0);
    char path[DOS_PATH_SIZE];
    if (!os_program_path(path, sizeof path, text_utf8_mode)) path[0] = 0;
    char* end = path_part_end(path);
    if (end == path && is_sep(*end)) ++end;  // a program in the root folder
    *end = 0;
    size_t n = std::strlen(path);
    while (n > 1 && is_sep(path[n - 1])) path[--n] = 0;
    vm_push_string(vm, path);
    return 1;
}

int dos_cmd_make_directory(VMState* vm) {
    check_arg_count(vm, 1, 2, 0, 0);
    const char* path;
    if (int name_rc = dos_name_arg(vm, 1, &path)) return name_rc;
    if (!*path) return ERR_WRONGUSAGE;
    DosOptions options{};
    if (int rc = dos_read_options(vm, 2, &options)) return rc;
    int ok = vfs_make_dir(path, options.adapter, options.tags);
    dos_free_options(&options);
    if (!ok) {
        set_error_arg_string(path);
        return ERR_CREATEDIR;
    }
    return 0;
}

int dos_cmd_rename(VMState* vm) {
    check_arg_count(vm, 2, 3, 0, 0);
    const char* old_name;
    const char* new_name;
    if (int rc = path_arg(vm, 1, 1, &old_name)) return rc;
    if (int rc = path_arg(vm, 2, 1, &new_name)) return rc;
    DosOptions options{};
    if (int rc = dos_read_options(vm, 3, &options)) return rc;
    char target[512];
    const char* part = vfs_file_part(new_name);
    std::string file_part = part;
    char dir[512];
    dos_path_part(old_name, dir, sizeof dir);
    bool ok = true;
    if (!*dir) {
        ok = copy_text(target, sizeof target, file_part.c_str());
    } else {
        ok = copy_text(target, sizeof target, dir) && path_add_part(target, file_part.c_str(), sizeof target);
    }
    int done = ok && !file_part.empty() ? vfs_rename(old_name, target, options.adapter, options.tags) : 0;
    dos_free_options(&options);
    return done ? 0 : ERR_RENAME;
}

int dos_cmd_get_volume_name(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    const char* path;
    if (int name_rc = dos_name_arg(vm, 1, &path)) return name_rc;
    if (!*path) return ERR_WRONGUSAGE;
    char name[256];
    os_volume_name(path, name, sizeof name);
    vm_push_string(vm, name);
    return 1;
}

int dos_cmd_get_volume_info(VMState* vm) {
    check_arg_count(vm, 2, 2, 0, 0);
    const char* path;
    if (int name_rc = dos_name_arg(vm, 1, &path)) return name_rc;
    double selector = vm_check_number(vm, 2);
    if (!*path) return ERR_WRONGUSAGE;
    double free_bytes = 0, used_bytes = 0;
    if (int rc = os_free_space(path, &free_bytes, &used_bytes)) return rc;
    vm_push_number(vm, selector != 0.0 ? free_bytes : used_bytes);
    return 1;
}

int dos_cmd_get_file_attributes(VMState* vm) {
    check_arg_count(vm, 1, 2, 0, 0);
    const char* name;
    if (int name_rc = dos_name_arg(vm, 1, &name)) return name_rc;
    DosOptions options{};
    if (vm_is_string(vm, 2) && !vm_is_number(vm, 2)) {
        std::snprintf(options.adapter, sizeof options.adapter, "%s", vm_to_string(vm, 2));
    } else if (int rc = dos_read_options(vm, 2, &options)) {
        return rc;
    }
    const char* resolved = dos_resolve_linked(vm, name);
    std::string resolved_copy = resolved;
    FileInfo info;
    std::string path;
    if (VfsLock* lock = vfs_lock(resolved_copy.c_str(), VFS_LOCK_READ | VFS_LOCK_ADAPTERS, options.adapter,
                                 options.tags)) {
        int rc = vfs_examine(lock, &info);
        char full[DOS_PATH_SIZE];
        if (vfs_name_from_lock(lock, full, sizeof full)) path = full;
        else path = lock->name;
        info.path = nullptr;
        vfs_unlock(lock);
        if (rc) {
            dos_free_options(&options);
            return rc;
        }
    } else {
        VfsStream* stream = vfs_open(resolved_copy.c_str(), VFS_READ | VFS_ADAPTERS, options.adapter, options.tags);
        if (!stream) {
            dos_free_options(&options);
            set_error_arg_string(name);
            return ERR_READFILE;
        }
        int ok = vfs_stat(stream, &info);
        if (ok && info.path) path = info.path;
        info.path = nullptr;
        vfs_close(stream);
        if (!ok) {
            dos_free_options(&options);
            set_error_arg_string(name);
            return ERR_EXAMINE;
        }
    }
    dos_free_options(&options);
    int is_chunk = vfs_is_chunk_name(resolved_copy.c_str());
    dos_entry_table(vm, &info);
    set_field_string(vm, "path", is_chunk ? name : path.c_str());
    set_field_int(vm, "virtual", is_chunk ? 1 : 0);
    return 1;
}

int dos_cmd_set_file_attributes(VMState* vm) {
    check_arg_count(vm, 2, 2, 0, 0);
    const char* name;
    if (int rc = path_arg(vm, 1, 0, &name)) return rc;
    vm_check_table(vm, 2);
    DosOptions options{};
    if (int rc = dos_read_options(vm, 2, &options)) return rc;
    set_error_arg_string(name);
    VfsLock* lock = vfs_lock(name, VFS_LOCK_READ | VFS_LOCK_ADAPTERS, options.adapter, options.tags);
    if (!lock) {
        dos_free_options(&options);
        return ERR_LOCK2;
    }
    FileInfo info;
    vfs_examine(lock, &info);
    info.path = nullptr;
    vfs_unlock(lock);
    int which = 0;
    double flags = 0;
    int found = 0;
    get_field_double(vm, 2, "flags", &flags, &found);
    if (found) {
        info.protection = num_to_u32(flags);
        which |= 1;
    }
    int64_t t = 0;
    int r;
    if ((r = date_field(vm, 2, "time", &t)) != 0) {
        if (r < 0) {
            dos_free_options(&options);
            return ERR_INVALIDDATE;
        }
        info.modification_time = t;
        which |= 2;
    }
    if ((r = date_field(vm, 2, "lastaccesstime", &t)) != 0) {
        if (r < 0) {
            dos_free_options(&options);
            return ERR_INVALIDDATE;
        }
        info.access_time = t;
        which |= 2;
    }
    if ((r = date_field(vm, 2, "creationtime", &t)) != 0) {
        if (r < 0) {
            dos_free_options(&options);
            return ERR_INVALIDDATE;
        }
        info.creation_time = t;
        which |= 2;
    }
    int rc = which ? vfs_set_attributes(name, which, &info, options.adapter, options.tags) : 0;
    dos_free_options(&options);
    return rc;
}

int dos_cmd_match_pattern(VMState* vm) {
    check_arg_count(vm, 2, 2, 0, 0);
    const char* name = vm_check_string(vm, 1, nullptr);
    const char* patterns = vm_check_string(vm, 2, nullptr);
    vm_push_number(vm, dos_match_list(patterns, name) ? 1 : 0);
    return 1;
}

