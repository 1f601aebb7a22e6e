// CrtApi: the standard library services handed to plugins.

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "plugins/plugin_api_tables.h"
#include "core/text_encoding.h"
#include "core/util.h"
#include "runtime/file_stream.h"
#include "platform/os.h"
#include "files/vfs_stream.h"

namespace {

// Wraps C library services as plain functions and collects their addresses in one CrtApi table, so
// that plugins call the host's runtime instead of their own. Many wrappers forward directly, while
// case conversion, file positions, local and UTC time and file status go through the text_ and os_
// helpers. Time values cross the boundary as PluginTm and 64-bit integers, and file status as
// PluginStat, with small converters on this side. Memory and FILE pointers obtained through the
// table belong to this runtime and must go back through the same table.
void* crt_malloc(size_t size) { return std::malloc(size); }
void* crt_calloc(size_t count, size_t size) { return std::calloc(count, size); }
void* crt_realloc(void* block, size_t size) { return std::realloc(block, size); }
void crt_free(void* block) { std::free(block); }
// The copy comes from malloc, so it is released with crt_free.
char* crt_strdup(const char* s) { return s ? strdup(s) : nullptr; }
FILE* crt_fopen(const char* name, const char* mode) {
    if (!name || !mode) return nullptr;
    return wfopen_utf8(name, mode, 1);
}
int crt_fclose(FILE* f) { return f ? std::fclose(f) : EOF; }
// The offset is 64 bits wide, whereas std::fseek takes a long, which has only 32 bits on Windows.
int crt_fseek(FILE* f, int64_t offset, int whence) { return os_file_seek(f, offset, whence); }
int64_t crt_ftell(FILE* f) { return os_file_tell(f); }
size_t crt_fread(void* buffer, size_t size, size_t count, FILE* f) { return std::fread(buffer, size, count, f); }
size_t crt_fwrite(const void* buffer, size_t size, size_t count, FILE* f) {
    return std::fwrite(buffer, size, count, f);
}
int crt_fgetc(FILE* f) { return std::fgetc(f); }
int crt_fputc(int c, FILE* f) { return std::fputc(c, f); }
int crt_ferror(FILE* f) { return std::ferror(f); }
int crt_feof(FILE* f) { return std::feof(f); }
int crt_vfprintf(FILE* f, const char* format, va_list args) { return std::vfprintf(f, format, args); }
int crt_vsnprintf(char* buffer, size_t size, const char* format, va_list args) {
    return std::vsnprintf(buffer, size, format, args);
}
int crt_vprintf(const char* format, va_list args) { return std::vprintf(format, args); }
void crt_qsort(void* base, size_t count, size_t size, int (*cmp)(const void*, const void*)) {
    std::qsort(base, count, size, cmp);
}
int crt_vsscanf(const char*, const char*, va_list) {
    std::fputs("*** vsscanf() not supported on this platform ***\n", stdout);
    return 0;
}
double crt_strtod(const char* s, char** end) { return std::strtod(s, end); }
long crt_strtol(const char* s, char** end, int base) { return std::strtol(s, end, base); }
unsigned long crt_strtoul(const char* s, char** end, int base) { return std::strtoul(s, end, base); }
int crt_stricmp(const char* a, const char* b) { return text_casecmp(a, b); }
int crt_strnicmp(const char* a, const char* b, size_t n) { return text_ncasecmp(a, b, n); }
// The cast turns a negative value into a large code: EOF (-1) reaches text_char_lower as
// 0xFFFFFFFF.
int crt_tolower(int c) { return static_cast<int>(text_char_lower(static_cast<uint32_t>(c))); }
int crt_toupper(int c) { return static_cast<int>(text_char_upper(static_cast<uint32_t>(c))); }
char* crt_strlwr(char* s) {
    if (s) text_lower_inplace(s);
    return s;
}
char* crt_strupr(char* s) {
    if (s) text_upper_inplace(s);
    return s;
}
int crt_gettimeofday(void*, void*) {
    std::fputs("*** gettimeofday() not supported on this platform ***\n", stdout);
    return 0;
}
int64_t crt_time(int64_t* out) {
    int64_t t = static_cast<int64_t>(std::time(nullptr));
    if (out) *out = t;
    return t;
}
int crt_fast_round(double value) { return fast_round(value); }

// Copies field by field because PluginTm has a size and reserved fields that struct tm lacks. It
// overwrites size too, which crt_mktime has to undo.
void tm_to_plugin(const struct tm& t, PluginTm* out) {
    out->size = sizeof(PluginTm);
    out->tm_sec = t.tm_sec;
    out->tm_min = t.tm_min;
    out->tm_hour = t.tm_hour;
    out->tm_mday = t.tm_mday;
    out->tm_mon = t.tm_mon;
    out->tm_year = t.tm_year;
    out->tm_wday = t.tm_wday;
    out->tm_yday = t.tm_yday;
    out->tm_isdst = t.tm_isdst;
    out->reserved1 = 0;
    out->reserved2 = 0;
}

struct tm plugin_to_tm(const PluginTm* in) {
    struct tm t;
    // Some platforms add fields to struct tm, such as a zone offset, that PluginTm does not carry.
    // Clearing first keeps them from holding stack garbage.
    std::memset(&t, 0, sizeof t);
    t.tm_sec = in->tm_sec;
    t.tm_min = in->tm_min;
    t.tm_hour = in->tm_hour;
    t.tm_mday = in->tm_mday;
    t.tm_mon = in->tm_mon;
    t.tm_year = in->tm_year;
    t.tm_wday = in->tm_wday;
    t.tm_yday = in->tm_yday;
    t.tm_isdst = in->tm_isdst;
    return t;
}

// Results of crt_localtime and crt_gmtime live here and belong to the host, so plugins must not
// free them. With one record each, a local result survives a crt_gmtime call but not the next
// crt_localtime call, and no lock guards either against other threads.
PluginTm g_local_tm, g_gm_tm;
// The text results follow the same rule: crt_asctime and crt_ctime each overwrite their own buffer
// on the next successful call.
char g_asctime_buffer[64], g_ctime_buffer[64];

PluginTm* crt_localtime(const int64_t* t) {
    if (!t) return nullptr;
    struct tm r;
    if (!os_local_time(*t, &r)) return nullptr;
    tm_to_plugin(r, &g_local_tm);
    return &g_local_tm;
}
PluginTm* crt_gmtime(const int64_t* t) {
    if (!t) return nullptr;
    struct tm r;
    if (!os_utc_time(*t, &r)) return nullptr;
    tm_to_plugin(r, &g_gm_tm);
    return &g_gm_tm;
}
char* crt_asctime(const PluginTm* tm) {
    if (!tm) return nullptr;
    struct tm t = plugin_to_tm(tm);
    if (!os_time_text(&t, g_asctime_buffer, sizeof g_asctime_buffer)) return nullptr;
    return g_asctime_buffer;
}
char* crt_ctime(const int64_t* t) {
    if (!t) return nullptr;
    struct tm local;
    // The order matters: the text is built from local, which is filled only when the first call
    // succeeds.
    if (!os_local_time(*t, &local) || !os_time_text(&local, g_ctime_buffer, sizeof g_ctime_buffer)) return nullptr;
    return g_ctime_buffer;
}
// Works in place: std::mktime brings out-of-range fields into range and the result is written back
// to the caller. Day 32 of month 0 comes back as day 1 of month 1, with the weekday and day of the
// year recomputed. A return of -1 can mean a null argument or a time that cannot be represented.
int64_t crt_mktime(PluginTm* tm) {
    if (!tm) return -1;
    struct tm t = plugin_to_tm(tm);
    time_t r = std::mktime(&t);
    // tm_to_plugin stamps sizeof(PluginTm) into size, so the caller's own value is saved here and
    // restored afterwards.
    uint64_t size = tm->size;
    tm_to_plugin(t, tm);
    tm->size = size;
    return static_cast<int64_t>(r);
}
size_t crt_strftime(char* buffer, size_t size, const char* format, const PluginTm* tm) {
    if (!tm || !buffer || !format) return 0;
    // std::strftime needs a struct tm, so it formats a converted copy and the plugin's record
    // stays unchanged.
    struct tm t = plugin_to_tm(tm);
    return std::strftime(buffer, size, format, &t);
}
long crt_clock(void) { return static_cast<long>(std::clock()); }
double crt_difftime(int64_t t1, int64_t t0, double* out) {
    double d = std::difftime(static_cast<time_t>(t1), static_cast<time_t>(t0));
    if (out) *out = d;
    return d;
}
void crt_clearerr(FILE* f) { std::clearerr(f); }
int crt_fileno(FILE* f) { return os_file_descriptor(f); }
int crt_fflush(FILE* f) { return std::fflush(f); }

// Only the owner's read, write and execute bits are turned into plugin flags; group and other
// permissions are not reported.
void stat_to_plugin(const OsFileStat& st, PluginStat* out) {
    uint32_t flags = 0;
    if (st.is_directory) flags |= PLUGIN_STAT_DIRECTORY;
    if (st.protection & FILEATTR_READ_USR) flags |= PLUGIN_STAT_READABLE;
    if (st.protection & FILEATTR_WRITE_USR) flags |= PLUGIN_STAT_WRITABLE;
    if (st.protection & FILEATTR_EXECUTE_USR) flags |= PLUGIN_STAT_EXECUTABLE;
    out->flags = flags;
    out->pad = 0;
    out->size = st.size;  // the full 64-bit size
    out->atime = st.access_time;
    out->mtime = st.modification_time;
    out->ctime = st.creation_time;
}
int crt_fstat(int fd, PluginStat* out) {
    if (!out) return -1;
    OsFileStat st;
    // The result goes into a local record first, so a failed query leaves the plugin's structure
    // untouched. crt_stat works the same way.
    if (!os_stat_descriptor(fd, &st)) return -1;
    stat_to_plugin(st, out);
    return 0;
}
int crt_stat(const char* path, PluginStat* out) {
    if (!out || !path) return -1;
    OsFileStat st;
    if (!os_stat_path(path, &st)) return -1;
    stat_to_plugin(st, out);
    return 0;
}
int crt_ungetc(int c, FILE* f) { return std::ungetc(c, f); }
int crt_rename(const char* from, const char* to) {
    if (!from || !to) return -1;
    return std::rename(from, to);
}
int crt_remove(const char* path) {
    if (!path) return -1;
    return std::remove(path);
}
int crt_get_errno(void) { return errno; }
void crt_set_errno(int value) { errno = value; }
char* crt_strerror(int code) { return std::strerror(code); }
FILE* crt_stdin(void) { return stdin; }
FILE* crt_stdout(void) { return stdout; }
FILE* crt_stderr(void) { return stderr; }
// errno is separate for each thread, so the address is good only for the thread that asked for it.
int* crt_errno_address(void) { return &errno; }
int crt_fputs(const char* s, FILE* f) { return std::fputs(s, f); }
char* crt_fgets(char* buffer, int size, FILE* f) { return std::fgets(buffer, size, f); }
// The caller must supply at least 64 bytes, since no size is passed. Seventeen significant digits
// are enough to read the same double back, which is why 0.1 appears as 0.10000000000000001. The
// longest finite results take 24 characters plus the terminator.
void crt_format_double(double value, char* buffer) {
    if (buffer) std::snprintf(buffer, 64, "%.17g", value);
}

}  // namespace

// The initialiser is positional, so the order here must match the members of CrtApi exactly. Two
// neighbours with the same signature, such as crt_localtime and crt_gmtime, could be swapped
// without a compile error. The null after crt_stat holds a slot open so that the later entries
// keep their places.
const CrtApi g_plugin_crt_api = {
    crt_malloc,     crt_calloc,   crt_realloc,   crt_free,      crt_strdup,        crt_fopen,
    crt_fclose,     crt_fseek,    crt_ftell,     crt_fread,     crt_fwrite,        crt_fgetc,
    crt_fputc,      crt_ferror,   crt_feof,      crt_vfprintf,  crt_vsnprintf,     crt_vprintf,
    crt_qsort,      crt_vsscanf,  crt_strtod,    crt_strtol,    crt_strtoul,       crt_stricmp,
    crt_strnicmp,   crt_tolower,  crt_toupper,   crt_strlwr,    crt_strupr,        crt_gettimeofday,
    crt_time,       crt_fast_round, crt_localtime, crt_gmtime,  crt_asctime,       crt_ctime,
    crt_mktime,     crt_strftime, crt_clock,     crt_difftime,  crt_clearerr,      crt_fileno,
    crt_fflush,     crt_fstat,    crt_stat,      nullptr,       crt_ungetc,        crt_rename,
    crt_remove,     crt_get_errno, crt_set_errno, crt_strerror, crt_stdin,         crt_stdout,
    crt_stderr,     crt_errno_address, crt_fputs, crt_fgets,    crt_format_double,
};
