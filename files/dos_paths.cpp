// Paths, volumes, attributes and patterns of the "dos" library, the engine side: dates
// and their text, the parts and canonical form of paths, the current, start and
// program directories, renaming, reading and setting attributes, and the wildcard
// matcher. The commands are in dos_paths_lib.cpp.
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/error_codes.h"
#include "core/text_encoding.h"
#include "files/dos_lib.h"
#include "files/vfs_lock.h"
#include "files/vfs_names.h"
#include "platform/os.h"
#include "runtime/errors.h"

namespace {

const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool is_sep(char c) { return c == '/' || c == '\\'; }


// A decimal number at text[at]; false when no digit is there.
bool read_number(const char* text, size_t at, long* out) {
    const char* start = text + at;
    if (*start == '-' || *start == '+') return false;
    char* end = nullptr;
    // strtol stops at the first character that is no digit, so "07-Mar" gives 7. It also skips
    // leading blanks, so a day written " 7" is read as well.
    long v = std::strtol(start, &end, 10);
    if (end == start) return false;
    *out = v;
    return true;
}

// The start directory, taken once.
std::string& start_directory_store() {
    // Created empty on the first call; dos_start_directory takes the empty text to mean that the
    // directory has not been read yet.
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
    // Ordinary characters are compared byte for byte, so matching is case-sensitive.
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
    // A ']' directly after the opening, or after '!', is a member of the class rather than its
    // end: "[]a]" matches ']' and 'a'.
    bool first = true;
    while (*q && (first || *q != ']')) {
        unsigned char x = static_cast<unsigned char>(*q);
        // A range needs a character after the '-' other than ']'. In "[a-]" the '-' therefore
        // stands for itself.
        if (q[1] == '-' && q[2] && q[2] != ']') {
            unsigned char y = static_cast<unsigned char>(q[2]);
            // A range that does not ascend is taken as three literal characters: "[z-a]" matches
            // 'z', '-' and 'a', but not 'm'.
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

// Text that does not fit is refused whole and out is left as it was. "abc" needs a size of 4, for
// the terminator.
bool dos_copy_text(char* out, size_t size, const char* text) {
    size_t n = std::strlen(text);
    if (n >= size) return false;
    std::memcpy(out, text, n + 1);
    return true;
}

// ---- dates ----

void dos_format_date(const DateRecord& d, char out[DOS_DATE_SIZE]) {
    // Months count from 0, and one out of range is shown as "Jan" instead of reading past the name
    // table.
    int m = d.month >= 0 && d.month < 12 ? d.month : 0;
    std::snprintf(out, DOS_DATE_SIZE, "%.2d-%s-%d %.2d:%.2d:%.2d", d.day, kMonths[m], d.year, d.hour, d.minute,
                  d.second);
}

void dos_format_time(int64_t seconds, char out[DOS_DATE_SIZE]) {
    DateRecord d;
    vfs_date_from_time(seconds, &d);
    dos_format_date(d, out);
}

// Expects the layout dos_format_date writes, such as "05-Mar-2021 14:07:09", with fixed positions:
// the month at 3, the year at 7, the hour at 12. Returns 1 when the text is valid; out may be null
// for a mere check. Day 31 passes for every month here, and dos_date_to_time rejects the
// impossible ones.
int dos_parse_date(const char* text, DateRecord* out) {
    // One less than the full 20 characters, so a single-digit second at the end is accepted. It
    // also makes the fixed positions below readable.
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

// The local time of a date, or false when the date does not exist on the calendar.
int dos_date_to_time(const DateRecord& d, int64_t* out) {
    // mktime moves an impossible date to a real one, and comparing the fields afterwards exposes
    // that: 31 February 2021 comes back as 3 March, so the day differs and the result is 0.
    struct tm tm{};
    tm.tm_sec = d.second;
    tm.tm_min = d.minute;
    tm.tm_hour = d.hour;
    tm.tm_mday = d.day;
    tm.tm_mon = d.month;
    tm.tm_year = d.year - 1900;
    // A negative value leaves it to mktime to find out whether daylight saving time applies on
    // that date.
    tm.tm_isdst = -1;
    time_t t = mktime(&tm);
    // -1 is mktime's error value but also the real time one second before 1970 began in UTC.
    // Depending on the time zone that second falls in 1969 or 1970, so in those years -1 is not
    // taken as a failure.
    if (t == static_cast<time_t>(-1) && !(d.year == 1969 || d.year == 1970)) return 0;
    if (tm.tm_mday != d.day || tm.tm_mon != d.month || tm.tm_year != d.year - 1900) return 0;
    *out = static_cast<int64_t>(t);
    return 1;
}

// ---- path helpers ----

int get_current_directory(char* buffer, size_t size, int final_path) {
    if (!buffer || size == 0) return 0;
    buffer[0] = 0;
    // The empty name stands for the current directory. The lock's name has to be copied out before
    // vfs_unlock.
    VfsLock* lock = vfs_lock("", VFS_LOCK_READ | (final_path ? VFS_LOCK_FINAL_PATH : 0));
    if (!lock) return 0;
    int ok = dos_copy_text(buffer, size, lock->name) ? 1 : 0;
    if (!ok) buffer[0] = 0;
    vfs_unlock(lock);
    return ok;
}

void dos_path_part(const char* path, char* out, size_t size) {
    const char* end = path_part_end(path);
    size_t n = 0;
    // A separator at the end position is kept, so "/" does not shrink to nothing for a file in the
    // root folder.
    if (is_sep(*end))
        n = static_cast<size_t>(end - path) + 1;
    else if (end > path)
        n = static_cast<size_t>(end - path);
    // Too long a directory is cut to fit. size must be at least 1, because the terminator is
    // written in either case.
    if (n >= size) n = size - 1;
    std::memcpy(out, path, n);
    out[n] = 0;
}

// Tries to lock the whole path first. If that fails, it shortens the directory step by step until
// a part can be locked, takes that part's final name and appends the rest. A result that does not
// fit gives ERR_MEM.
int dos_canonize_path(const char* path, char* out, size_t size) {
    const uint32_t flags = VFS_LOCK_READ | VFS_LOCK_FINAL_PATH;
    if (VfsLock* lock = vfs_lock(path, flags)) {
        bool ok = dos_copy_text(out, size, lock->name);
        vfs_unlock(lock);
        return ok ? 0 : ERR_MEM;
    }
    char cwd[DOS_PATH_SIZE];
    const char* end = path_part_end(path);
    // Without a directory part there is nothing to shorten, so the name goes straight behind the
    // current directory.
    if (end == path) {
        get_current_directory(cwd, sizeof cwd, 1);
        if (!dos_copy_text(out, size, cwd) || !path_add_part(out, path, size)) return ERR_MEM;
        return 0;
    }
    std::string dir(path, static_cast<size_t>(end - path) + (is_sep(*end) ? 1 : 0));
    std::string name = path + dir.size();
    // Example where just "/a" can be locked: dir "/a/b/" and name "c" become "/a/b", which fails;
    // the cut makes them "/a/" and "b/c"; then "/a" succeeds and the result joins its final name
    // with "b/c".
    for (;;) {
        while (dir.size() > 1 && is_sep(dir.back())) dir.pop_back();
        if (!dir.empty()) {
            if (VfsLock* lock = vfs_lock(dir.c_str(), flags)) {
                bool ok = dos_copy_text(out, size, lock->name) && path_add_part(out, name.c_str(), size);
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
        // Stops when no separator is left or the remaining one is the leading '/'. The root itself
        // is not tried.
        if (dir.empty() || cut == std::string::npos || cut == 0) break;
        name = dir.substr(cut + 1) + "/" + name;
        dir.resize(cut + 1);
    }
    // No part could be locked, so an absolute path is returned as it was given.
    if (path_is_absolute(path)) return dos_copy_text(out, size, path) ? 0 : ERR_MEM;
    get_current_directory(cwd, sizeof cwd, 1);
    if (!dos_copy_text(out, size, cwd) || !path_add_part(out, path, size)) return ERR_MEM;
    return 0;
}

// The first successful call fixes the answer, so it must come before the current directory is
// changed. After a failure the text stays empty and the next call tries again.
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
    // Walks both texts once and falls back to the latest '*' on a mismatch. With "a*bc" and
    // "abbc", the '*' first covers nothing, 'c' fails against the second 'b', the '*' then takes
    // one 'b' and the rest matches.
    const char* p = pattern;
    const char* n = name;
    const char* star_p = nullptr;
    const char* star_n = nullptr;
    while (*n) {
        if (*p == '*') {
            while (*p == '*') ++p;
            // A '*' at the end accepts whatever remains of the name.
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
        // Without an earlier '*' there is nothing to retry. Otherwise the '*' swallows one more
        // character and matching resumes right behind it; an earlier '*' need not be revisited.
        if (!star_p) return 0;
        p = star_p;
        n = ++star_n;
    }
    while (*p == '*') ++p;
    return *p == 0 ? 1 : 0;
}

// Works on a copy because the semicolons are overwritten with terminators. The copy holds 1022
// characters and a longer list is cut there. A null list counts as one empty pattern, which
// matches just the empty name.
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

// ---- what the path commands do ----

void dos_program_directory(char* out, size_t size) {
    if (!os_program_path(out, size, text_utf8_mode)) out[0] = 0;
    char* end = path_part_end(out);
    // Keeps the '/' itself, so "/prog" gives "/" and not an empty text.
    if (end == out && is_sep(*end)) ++end;  // a program in the root folder
    *end = 0;
    size_t n = std::strlen(out);
    while (n > 1 && is_sep(out[n - 1])) out[--n] = 0;
}

int dos_rename(const char* old_name, const char* new_name, const char* adapter, UserTagList* tags) {
    char target[512];
    // Any directory in the new name is dropped, so the file stays where it is: renaming "a/old" to
    // "b/new" asks for "a/new".
    const std::string file_part = vfs_file_part(new_name);
    char dir[512];
    dos_path_part(old_name, dir, sizeof dir);
    bool ok = true;
    if (!*dir) {
        ok = dos_copy_text(target, sizeof target, file_part.c_str());
    } else {
        ok = dos_copy_text(target, sizeof target, dir) && path_add_part(target, file_part.c_str(), sizeof target);
    }
    // An empty file part or a target that does not fit skips the call, and both end in the same
    // ERR_RENAME as a failed rename.
    const int done = ok && !file_part.empty() ? vfs_rename(old_name, target, adapter, tags) : 0;
    return done ? 0 : ERR_RENAME;
}

// Asks through a lock first, and opens the name as a stream when no lock can be had. Errors of the
// stream route carry the name as the caller gave it, not the resolved one.
int dos_file_attributes(const char* name, const char* resolved, const char* adapter, UserTagList* tags,
                        FileInfo* info, std::string* path) {
    if (VfsLock* lock = vfs_lock(resolved, VFS_LOCK_READ | VFS_LOCK_ADAPTERS, adapter, tags)) {
        const int rc = vfs_examine(lock, info);
        char full[DOS_PATH_SIZE];
        if (vfs_name_from_lock(lock, full, sizeof full)) *path = full;
        else *path = lock->name;
        // The path has been copied to the caller's string, so info keeps no pointer once the lock
        // is released.
        info->path = nullptr;
        vfs_unlock(lock);
        return rc;
    }
    VfsStream* stream = vfs_open(resolved, VFS_READ | VFS_ADAPTERS, adapter, tags);
    if (!stream) {
        set_error_arg_string(name);
        return ERR_READFILE;
    }
    const int ok = vfs_stat(stream, info);
    // Has to be copied before vfs_close, as the pointer came from the open stream.
    if (ok && info->path) *path = info->path;
    info->path = nullptr;
    vfs_close(stream);
    if (!ok) {
        set_error_arg_string(name);
        return ERR_EXAMINE;
    }
    return 0;
}

int dos_set_file_attributes(const char* name, const DosAttributeChange& change, const char* adapter,
                            UserTagList* tags) {
    // Set up front so that the error returns below already have the name attached.
    set_error_arg_string(name);
    VfsLock* lock = vfs_lock(name, VFS_LOCK_READ | VFS_LOCK_ADAPTERS, adapter, tags);
    if (!lock) return ERR_LOCK2;
    FileInfo info;
    // Loads the present values first. One flag covers the three times together, so changing one of
    // them also passes on the other two, which must hold what the file has now.
    vfs_examine(lock, &info);
    info.path = nullptr;
    vfs_unlock(lock);
    // Tested after the lock, so a name that cannot be locked reports ERR_LOCK2 even if a date is
    // invalid too.
    if (change.invalid_date) return ERR_INVALIDDATE;
    int which = 0;
    if (change.has_protection) {
        info.protection = change.protection;
        which |= 1;
    }
    // The order must match kTimeFields in dos_paths_lib.cpp, since change.times is filled by
    // position.
    int64_t* const times[3] = {&info.modification_time, &info.access_time, &info.creation_time};
    for (int i = 0; i < 3; ++i)
        if (change.has_time[i]) {
            *times[i] = change.times[i];
            which |= 2;
        }
    // Bit 1 stands for the protection and bit 2 for the times. With neither set nothing is written
    // and the call succeeds.
    return which ? vfs_set_attributes(name, which, &info, adapter, tags) : 0;
}
