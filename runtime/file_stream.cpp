/*
 * Opens, reads, writes and positions byte streams over C library files, standard streams and fixed
 * windows inside container files. fstream_open resolves the program-folder prefix first and then
 * picks one of the three kinds; a linked chunk name ends in fstream_open_window. From then on the
 * calls share the FileStream's position and length, which are counted from window_start (0 outside
 * windows), so callers work with relative offsets. Reads and writes go through change_direction
 * first, which keeps mixed access valid for the C library. The stream belongs to the caller until
 * fstream_close deletes it.
 */
#include "runtime/file_stream.h"


#include <cstring>
#include <new>
#include <string>

#include "platform/os.h"
#include "runtime/chunk_name.h"
#include "core/text_encoding.h"

namespace {

// Cuts src to size - 1 bytes and always ends it with a zero. size must be at least 1, because size
// - 1 would wrap for 0.
void copy_name(char* dst, size_t size, const char* src) {
    size_t n = std::strlen(src);
    if (n > size - 1) n = size - 1;
    std::memcpy(dst, src, n);
    dst[n] = 0;
}

// FSTREAM_WRITE wins over FSTREAM_UPDATE and empties an existing file. "r+b" keeps the contents
// but fails on a missing file, which is why fstream_open has a separate creation step.
const char* mode_for(uint32_t flags) {
    if (flags & FSTREAM_WRITE) return "wb";
    if (flags & FSTREAM_UPDATE) return "r+b";
    return "rb";
}

// Empty when the absolute form does not fit.
std::string absolute_path(const std::string& name) {
    char buf[1024];
    if (!os_full_path(name.c_str(), buf, sizeof buf)) return std::string();
    return buf;
}

bool seek_file(FILE* f, int64_t pos) { return os_file_seek(f, pos, SEEK_SET) == 0; }

// A read after a write (and the other way round) needs a positioning call in between.
void change_direction(FileStream* s, bool writing) {
    // Seeking to the position already held changes nothing but satisfies the C library's rule.
    // Standard streams are left out because they may be pipes or terminals that cannot seek.
    if (s->file && !s->standard_stream && (s->last_was_write != 0) != writing)
        seek_file(s->file, s->window_start + s->position);
    s->last_was_write = writing ? 1 : 0;
}

FileStream* new_stream(uint32_t flags) {
    // The braces zero all fields, so a new stream starts at position 0 with no file, no window and
    // no earlier write.
    auto* s = new (std::nothrow) FileStream{};
    if (s) s->flags = flags;
    return s;
}

}  // namespace

char* os_program_dir(char* buffer, size_t size, int utf8) {
    if (!buffer || size == 0) return buffer;
    char path[4096];
    std::string dir;
    if (os_program_path(path, sizeof path, utf8)) {
        dir = path;
        size_t slash = dir.rfind('/');
        // Keeps the slash, so "/opt/app/run" gives "/opt/app/". A failed lookup or a path without
        // a slash gives an empty string.
        dir = slash == std::string::npos ? std::string() : dir.substr(0, slash + 1);
    }
    copy_name(buffer, size, dir.c_str());
    return buffer;
}

FILE* wfopen_utf8(const char* name, const char* mode, int) {
    if (!name || !mode) return nullptr;
    return std::fopen(name, mode);
}

char* to_native_path(const char* name, char* buffer, size_t size, int convert) {
    if (!buffer || size == 0) return buffer;
    if (!name) name = "";
    // Chunk names must keep their exact bytes to be parsed later, and in UTF-8 mode the name
    // already has the target encoding.
    if (is_chunk_name(name) || !convert || text_utf8_mode) {
        copy_name(buffer, size, name);
        return buffer;
    }
    size_t o = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p) {
        if (*p < 0x80) {
            if (o + 1 >= size) break;
            buffer[o++] = static_cast<char>(*p);
        } else {
            // Stops before a pair that would not fit together with the final zero, so a character
            // is never split. Byte 0xE9 becomes 0xC3 0xA9.
            if (o + 2 >= size) break;
            buffer[o++] = static_cast<char>(0xC0 | (*p >> 6));
            buffer[o++] = static_cast<char>(0x80 | (*p & 0x3F));
        }
    }
    buffer[o] = 0;
    return buffer;
}

FileStream* fstream_open_window(const char* name, const char* container, int64_t offset, int64_t size,
                                uint32_t flags) {
    if (offset < 0 || size < 0) return nullptr;
    FileStream* s = new_stream(flags);
    if (!s) return nullptr;
    copy_name(s->name, sizeof s->name, name ? name : "");
    s->windowed = 1;
    s->window_start = offset;
    s->length = size;
    // Without a container the stream still has a name, length and position, but reads and writes
    // on it transfer nothing.
    if (container && *container) {
        s->file = wfopen_utf8(container, mode_for(flags), (flags & FSTREAM_UTF8NAME) != 0);
        if (!s->file || !seek_file(s->file, offset)) {
            if (s->file) std::fclose(s->file);
            delete s;
            return nullptr;
        }
    }
    return s;
}

FileStream* fstream_open(const char* name, uint32_t flags) {
    if (!name) return nullptr;
    std::string full = name;
    // Replaced before the other name checks. The folder ends in '/', so leading slashes of the
    // rest are dropped: "PROGDIR:/data/a" becomes the folder plus "data/a".
    if (full.rfind("PROGDIR:", 0) == 0) {
        char dir[1024];
        os_program_dir(dir, sizeof dir, (flags & FSTREAM_UTF8NAME) != 0);
        std::string rest = full.substr(8);
        while (!rest.empty() && rest[0] == '/') rest.erase(0, 1);
        full = std::string(dir) + rest;
    }

    // "in" needs read access without write or update, "out" and "err" need FSTREAM_WRITE. Any
    // other name with this prefix fails here and is never tried as a disk file.
    if (full.rfind("::std", 0) == 0) {
        std::string which = full.substr(5);
        FILE* f = nullptr;
        bool writing = (flags & (FSTREAM_WRITE | FSTREAM_UPDATE)) != 0;
        if (which == "in" && (flags & FSTREAM_READ) && !writing)
            f = stdin;
        else if ((which == "out" || which == "err") && (flags & FSTREAM_WRITE))
            f = which == "out" ? stdout : stderr;
        if (!f) return nullptr;
        FileStream* s = new_stream(flags);
        if (!s) return nullptr;
        s->file = f;
        // Keeps fstream_close from closing a stream the whole process shares, and keeps the seeks
        // away from it.
        s->standard_stream = 1;
        copy_name(s->name, sizeof s->name, full.c_str());
        return s;
    }

    if (is_chunk_name(full.c_str())) {
        ChunkName cn;
        if (!parse_chunk_name(full.c_str(), &cn)) return nullptr;
        // Checked before the casts below, which would otherwise turn huge unsigned values into
        // negative offsets.
        if (cn.offset > static_cast<uint64_t>(INT64_MAX) || cn.size > static_cast<uint64_t>(INT64_MAX))
            return nullptr;
        return fstream_open_window(full.c_str(), cn.container.c_str(), static_cast<int64_t>(cn.offset),
                                   static_cast<int64_t>(cn.size), flags);
    }

    if (full.empty()) return nullptr;
    FileStream* s = new_stream(flags);
    if (!s) return nullptr;
    full = absolute_path(full);
    if (full.empty() || full.size() >= sizeof s->name) {  // a cut path would name another file
        delete s;
        return nullptr;
    }
    copy_name(s->name, sizeof s->name, full.c_str());
    int utf8 = (flags & FSTREAM_UTF8NAME) != 0;
    s->file = wfopen_utf8(s->name, mode_for(flags), utf8);
    // Update mode creates a missing file: "wb" makes it empty, then it is opened again with "r+b"
    // so that it can be both read and written.
    if (!s->file && (flags & FSTREAM_UPDATE) && !(flags & FSTREAM_WRITE)) {
        if (FILE* created = wfopen_utf8(s->name, "wb", utf8)) {
            std::fclose(created);
            s->file = wfopen_utf8(s->name, mode_for(flags), utf8);
        }
    }
    OsFileStat st;
    if (s->file && os_stat_file(s->file, &st) && st.is_directory) {  // a folder is no file
        std::fclose(s->file);
        s->file = nullptr;
    }
    if (!s->file) {
        delete s;
        return nullptr;
    }
    // The length is measured by seeking to the end. Where that fails it stays 0, and reads still
    // work because only windows are limited by length.
    if (os_file_seek(s->file, 0, SEEK_END) == 0) {
        const int64_t end = os_file_tell(s->file);
        s->length = end < 0 ? 0 : static_cast<int64_t>(end);
    }
    seek_file(s->file, 0);
    return s;
}

// The stream is deleted even when fclose fails, so s must not be used after either result. Null
// gives 0.
int fstream_close(FileStream* s) {
    if (!s) return 0;
    int ok = 1;
    if (s->file && !s->standard_stream) ok = std::fclose(s->file) == 0;
    delete s;
    return ok;
}

// Returns the position before the move, not the new one; an unknown mode moves nothing. In a
// window at 100 with length 50, FSTREAM_SEEK_END with -10 gives target 140 and position 40.
int64_t fstream_seek(FileStream* s, int64_t offset, int mode) {
    if (!s) return -1;
    int64_t previous = s->position;
    int64_t base;
    switch (mode) {
        case FSTREAM_SEEK_CUR: base = s->window_start + s->position; break;
        case FSTREAM_SEEK_SET: base = s->window_start; break;
        case FSTREAM_SEEK_END: base = s->window_start + s->length; break;
        default: return previous;
    }
    int64_t target;
    // An overflowing sum is pinned to the nearest limit, and the range checks below then treat it
    // like any other target.
    if (__builtin_add_overflow(base, offset, &target)) target = offset < 0 ? INT64_MIN : INT64_MAX;
    if (target < s->window_start) target = s->window_start;  // never before the start
    int64_t end = s->window_start + s->length;
    // Windows and writable streams stop at their end, so a seek cannot leave a gap. A plain file
    // opened for reading may be positioned past its end, where reads return nothing.
    if ((s->windowed || (s->flags & (FSTREAM_WRITE | FSTREAM_UPDATE))) && target > end) target = end;
    if (s->file && !s->standard_stream) seek_file(s->file, target);
    s->last_was_write = 0;
    s->position = target - s->window_start;
    return previous;
}

size_t fstream_read(FileStream* s, void* buffer, size_t count) {
    if (!s || !buffer) return 0;
    change_direction(s, false);
    // Only a window is cut at length, since the container goes on behind it; an ordinary file ends
    // by itself.
    if (s->windowed) {
        int64_t left = s->length - s->position;
        if (left <= 0) return 0;
        if (static_cast<uint64_t>(left) < count) count = static_cast<size_t>(left);
    }
    if (!s->file || count == 0) return 0;
    size_t n = std::fread(buffer, 1, count, s->file);
    s->position += static_cast<int64_t>(n);
    return n;
}

int fstream_getc(FileStream* s) {
    if (!s) return -1;
    change_direction(s, false);
    // Without this test the next byte of the container would be returned as if it belonged to the
    // window.
    if (s->windowed && s->position >= s->length) return -1;
    if (!s->file) return -1;
    int c = std::fgetc(s->file);
    if (c == EOF) return -1;
    ++s->position;
    return c;
}

size_t fstream_write(FileStream* s, const void* data, size_t count) {
    if (!s || !data || !s->file) return 0;
    change_direction(s, true);
    if (s->windowed) {  // writes never run past a window into the data behind it
        int64_t left = s->length - s->position;
        if (left <= 0) return 0;
        if (static_cast<uint64_t>(left) < count) count = static_cast<size_t>(left);
    }
    size_t n = std::fwrite(data, 1, count, s->file);
    s->position += static_cast<int64_t>(n);
    // Keeps fstream_size and FSTREAM_SEEK_END right as a file grows. Inside a window the cut above
    // means the length never changes.
    if (s->position > s->length) s->length = s->position;
    return n;
}

int fstream_putc(FileStream* s, int byte) {
    unsigned char b = static_cast<unsigned char>(byte);
    return fstream_write(s, &b, 1) == 1 ? 1 : 0;
}

int fstream_flush(FileStream* s) {
    if (s && s->file) std::fflush(s->file);
    return 1;
}

int64_t fstream_size(FileStream* s) { return s ? s->length : 0; }

// The stream keeps ownership of the handle and the name, and both end with fstream_close. A window
// length of -1 means no window. Reading through the handle does not update the stream's position.
FILE* fstream_native_handle(FileStream* s, const char** name, int64_t* window_length) {
    if (!s) return nullptr;
    if (name) *name = s->name;
    if (window_length) *window_length = s->windowed ? s->length : -1;
    return s->file;
}
