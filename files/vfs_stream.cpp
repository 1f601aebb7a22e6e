/*
 * Serves reads, writes, seeks and queries from one of two backings: a platform FileStream in
 * handle, or a VirtualFile record in memory. Most calls test handle first and forward to it;
 * otherwise they work on the record's bytes at the stream's own position. Several streams can
 * share one defined record, each with its own position, so open_streams counts them and every open
 * must be matched by vfs_close. vfs_init has to run before times are queried, because memory and
 * windowed files report the startup time it stores.
 */
#include "files/vfs_stream.h"


#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

#include "platform/os.h"
#include "base/error_codes.h"
#include "runtime/errors.h"
#include "runtime/file_stream.h"
#include "core/util.h"

namespace {

int64_t g_startup_time = 0;
char kUnnamed[] = "Unnamed";

const uint32_t kWriteFlags = VFS_WRITE | VFS_UPDATE;

void fill_memory_info(const VirtualFile* v, FileInfo* out) {
    std::memset(out, 0, sizeof *out);
    out->size = static_cast<int64_t>(v->size);
    // 15 is the read, write, delete and execute bits of the user (1 + 2 + 4 + 8).
    out->protection = 15;
    out->creation_time = out->access_time = out->modification_time = g_startup_time;
    // The path points at the record's own name, so it must not be used after the record is gone.
    out->path = v->name;
}

// The braces zero every field, so a new stream starts at position 0 with neither backing set; null
// when memory runs out.
VfsStream* new_stream() { return new (std::nothrow) VfsStream{}; }

}  // namespace

int vfs_init() {
    g_startup_time = static_cast<int64_t>(std::time(nullptr));
    return 0;
}

// Splits the list at '|' or ',' and compares trimmed items without regard to case: "abc | Inbuilt"
// gives 1, "abc" gives 0.
int vfs_loaders_admit_inbuilt(const char* loaders) {
    if (!loaders || !*loaders || !ascii_casecmp(loaders, "default")) return 1;
    std::string list = loaders;
    size_t start = 0;
    while (start <= list.size()) {
        size_t comma = list.find('|', start);
        size_t alt = list.find(',', start);
        // npos is the largest size_t, so a separator that is absent never wins over one that was
        // found.
        if (alt < comma) comma = alt;
        if (comma == std::string::npos) comma = list.size();
        std::string item = list.substr(start, comma - start);
        while (!item.empty() && item.front() == ' ') item.erase(0, 1);
        while (!item.empty() && item.back() == ' ') item.pop_back();
        if (!ascii_casecmp(item.c_str(), "inbuilt") || !ascii_casecmp(item.c_str(), "default")) return 1;
        start = comma + 1;
    }
    return 0;
}

VfsStream* vfs_open(const char* name, uint32_t flags, const char* loaders, UserTagList*) {
    if (!name) return nullptr;
    // A memory record is a pointer and a size; a script string must never be one.
    if (vfs_is_memory_name(name)) return nullptr;
    VfsStream* s = nullptr;
    if (vfs_is_chunk_name(name)) {
        VirtualFile* v = nullptr;
        // Parsed only to reject malformed names and to fetch the record; the window itself is left
        // to fstream_open.
        if (!vfs_parse_chunk_name(name, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, 0, &v)) return nullptr;
        if (vfs_is_vm_chunk_name(name)) {
            if (!v) return nullptr;  // reference -1 names no data
            if ((flags & kWriteFlags) && !v->writable) return nullptr;
            s = new_stream();
            if (!s) return nullptr;
            s->memory = v;
            // Holds the record in the list: vfs_virtual_undefine refuses while this count is not
            // 0.
            ++v->open_streams;
            s->mode = flags;
            s->linked = 1;
            return s;
        }
        // A window into a program or applet: writing would truncate the container.
        if (flags & kWriteFlags) return nullptr;
    }
    if (!vfs_loaders_admit_inbuilt(loaders)) return nullptr;
    // Only the bits the platform stream knows are passed on; the stream's mode below keeps the
    // full set.
    FileStream* fs = fstream_open(name, flags & (FSTREAM_READ | FSTREAM_WRITE | FSTREAM_UPDATE | FSTREAM_UTF8NAME));
    if (!fs) return nullptr;
    s = new_stream();
    if (!s) {
        fstream_close(fs);
        return nullptr;
    }
    s->handle = fs;
    s->mode = flags;
    s->linked = vfs_is_chunk_name(name) ? 1 : 0;
    return s;
}

// Wraps the caller's block in a private record without copying it, so the block must outlive the
// stream, while the MemoryFileName itself is no longer needed after the call.
VfsStream* vfs_open_memory(const MemoryFileName* record, uint32_t flags) {
    if (!record || (flags & kWriteFlags)) return nullptr;
    if (std::strncmp(record->tag, ":::memory", 9) != 0) return nullptr;
    // Null data is accepted with size 0 and opens as an empty file.
    if (!record->data && record->size) return nullptr;
    VfsStream* s = new_stream();
    if (!s) return nullptr;
    auto* v = new (std::nothrow) VirtualFile{};
    if (!v) {
        delete s;
        return nullptr;
    }
    v->string_ref = -1;
    v->own_ref = -1;
    // Dropping const is harmless because writable stays 0 and vfs_write refuses streams that own
    // their record.
    v->data = const_cast<uint8_t*>(static_cast<const uint8_t*>(record->data));
    v->size = record->size;
    v->name = kUnnamed;
    s->memory = v;
    s->owns_memory = 1;
    s->linked = 1;
    s->mode = flags;
    return s;
}

int vfs_close(VfsStream* s) {
    if (!s) return 0;
    int r = 1;
    if (s->handle) {
        r = fstream_close(s->handle);
    } else if (s->memory) {
        // A private record dies with its stream, though its data stays with the caller; a defined
        // record only loses one user.
        if (s->owns_memory)
            delete s->memory;
        else
            --s->memory->open_streams;
    }
    delete s;
    return r;
}

// Reads up to the end and returns the shorter count: with size 10, position 8 and count 5, it
// copies 2 bytes and leaves the position at 10.
size_t vfs_read(VfsStream* s, void* buffer, size_t count) {
    if (!s || !buffer) return 0;
    if (s->handle) return fstream_read(s->handle, buffer, count);
    VirtualFile* v = s->memory;
    // Ruling out positions at or past the end first keeps the unsigned subtraction below from
    // wrapping.
    if (!v || s->position < 0 || static_cast<uint64_t>(s->position) >= v->size) return 0;
    uint64_t left = v->size - static_cast<uint64_t>(s->position);
    if (count > left) count = static_cast<size_t>(left);
    std::memcpy(buffer, v->data + s->position, count);
    s->position += static_cast<int64_t>(count);
    return count;
}

uint32_t vfs_read_raw(VfsStream* s, void* buffer, uint32_t count) {
    return static_cast<uint32_t>(vfs_read(s, buffer, count));
}

int vfs_getc(VfsStream* s) {
    if (!s) return -1;
    if (s->handle) return fstream_getc(s->handle);
    unsigned char c;
    return vfs_read(s, &c, 1) == 1 ? c : -1;
}

// Memory writes are all or nothing: either count bytes are stored, growing the buffer if needed,
// or 0 is returned and the record is unchanged.
size_t vfs_write(VfsStream* s, const void* buffer, size_t count) {
    if (!s || !buffer) return 0;
    if (s->handle) return fstream_write(s->handle, buffer, count);
    VirtualFile* v = s->memory;
    if (!v || !v->writable || s->owns_memory || !(s->mode & kWriteFlags) || count == 0) return 0;
    uint64_t pos = static_cast<uint64_t>(s->position);
    uint64_t end;
    if (__builtin_add_overflow(pos, static_cast<uint64_t>(count), &end)) return 0;
    if (end > v->capacity) {
        uint64_t cap = v->capacity;
        // Capacity grows in steps of 65536: from 0, an end of 70000 gives 131072.
        while (cap < end) {
            if (__builtin_add_overflow(cap, uint64_t(65536), &cap)) return 0;
        }
        if (cap > SIZE_MAX) return 0;
        auto* grown = static_cast<uint8_t*>(std::realloc(v->data, static_cast<size_t>(cap)));
        if (!grown) return 0;  // contents, size and capacity stay as they were
        // The block may have moved; other streams on the record are unaffected, since they hold
        // positions and not pointers.
        v->data = grown;
        v->capacity = cap;
    }
    std::memcpy(v->data + pos, buffer, count);
    s->position = static_cast<int64_t>(end);
    // Overwriting bytes inside the file leaves its size alone; only a write past the end extends
    // it.
    if (end > v->size) v->size = end;
    return count;
}

uint32_t vfs_write_raw(VfsStream* s, const void* buffer, uint32_t count) {
    return static_cast<uint32_t>(vfs_write(s, buffer, count));
}

int vfs_putc(VfsStream* s, int byte) {
    unsigned char b = static_cast<unsigned char>(byte);
    return vfs_write(s, &b, 1) == 1 ? 1 : 0;
}

int vfs_flush(VfsStream* s) {
    if (!s) return 0;
    // Memory writes land in the record at once, so there is nothing to flush.
    return s->handle ? fstream_flush(s->handle) : 1;
}

int vfs_eof(VfsStream* s) {
    if (!s) return 1;
    if (s->handle) {
        FileStream* f = s->handle;
        // feof turns true only after a read has hit the end, whereas the other cases report the
        // end as soon as the position reaches it.
        if (f->standard_stream) return f->file ? std::feof(f->file) : 1;
        return f->position >= f->length;
    }
    return !s->memory || static_cast<uint64_t>(s->position) >= s->memory->size;
}

// With size 100 and position 90, moving 20 from the current position clamps 110 to 100 and returns
// 90. An unknown mode returns -1 without moving.
int64_t vfs_seek(VfsStream* s, int64_t offset, int mode) {
    if (!s) return -1;
    if (s->handle) return fstream_seek(s->handle, offset, mode);
    VirtualFile* v = s->memory;
    if (!v) return -1;
    int64_t previous = s->position;
    int64_t size = static_cast<int64_t>(v->size);
    int64_t base;
    switch (mode) {
        case VFS_SEEK_CUR: base = s->position; break;
        case VFS_SEEK_SET: base = 0; break;
        case VFS_SEEK_END: base = size; break;
        default: return -1;
    }
    int64_t target;
    // A sum that overflows goes to the bound in the direction of the move.
    if (__builtin_add_overflow(base, offset, &target)) target = offset < 0 ? 0 : size;
    if (target < 0) target = 0;  // never before the first byte
    if (target > size) target = size;
    s->position = target;
    return previous;
}

int vfs_stat(VfsStream* s, FileInfo* out) {
    if (!s || !out) return 0;
    std::memset(out, 0, sizeof *out);
    if (!s->handle) {
        if (!s->memory) return 0;
        fill_memory_info(s->memory, out);
        return 1;
    }
    FileStream* f = s->handle;
    out->path = f->name;
    // A window has no file entry of its own, so it reports its length and the startup time instead
    // of asking the system.
    if (f->windowed || !f->file) {
        out->size = f->length;
        out->protection = 15;
        out->creation_time = out->access_time = out->modification_time = g_startup_time;
        return 1;
    }
    OsFileStat st;
    // On failure the record holds nothing but the path.
    if (!os_stat_file(f->file, &st)) return 0;
    out->is_directory = st.is_directory;
    out->size = f->standard_stream ? st.size : f->length;
    out->protection = st.protection;
    out->creation_time = st.creation_time;
    out->access_time = st.access_time;
    out->modification_time = st.modification_time;
    return 1;
}

int64_t vfs_size(VfsStream* s) {
    if (!s) return 0;
    if (s->handle) return fstream_size(s->handle);
    return s->memory ? static_cast<int64_t>(s->memory->size) : 0;
}

const char* vfs_adapter_name(VfsStream*) { return nullptr; }
const char* vfs_format_name(VfsStream* s) { return s ? s->format_name : nullptr; }
int vfs_is_streaming(VfsStream* s) { return s && (s->adapter_flags & 2) ? 1 : 0; }
uint32_t vfs_stream_flags(VfsStream* s) { return s ? s->adapter_flags : 0; }

// Chunk names are answered without opening them; any other name is probed by opening it for
// reading and closing it again.
int vfs_has_adapter(const char* name, const char* loaders, UserTagList* tags, int* served) {
    if (served) *served = 0;
    if (vfs_is_chunk_name(name)) {
        if (served) *served = 1;
        return 0;
    }
    VfsStream* s = vfs_open(name, VFS_READ | VFS_ADAPTERS, loaders, tags);
    if (!s) {
        set_error_arg_string(name ? name : "");
        return ERR_READFILE;
    }
    vfs_close(s);
    return 0;
}

// Bytes 12 34 56 78 (hex) give 0x12345678. A -1 from vfs_getc enters as the byte 0xFF, so the
// value alone does not reveal the end of the file.
uint32_t vfs_read_be32(VfsStream* s) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<uint8_t>(vfs_getc(s));
    return v;
}
uint32_t vfs_read_le32(VfsStream* s) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(vfs_getc(s))) << (8 * i);
    return v;
}
uint16_t vfs_read_be16(VfsStream* s) {
    // Read in its own statement because C++ does not fix the order in which the operands of | are
    // evaluated.
    uint16_t hi = static_cast<uint8_t>(vfs_getc(s));
    return static_cast<uint16_t>((hi << 8) | static_cast<uint8_t>(vfs_getc(s)));
}
uint16_t vfs_read_le16(VfsStream* s) {
    uint16_t lo = static_cast<uint8_t>(vfs_getc(s));
    return static_cast<uint16_t>(lo | (static_cast<uint16_t>(static_cast<uint8_t>(vfs_getc(s))) << 8));
}
void vfs_write_be32(VfsStream* s, uint32_t v) {
    for (int i = 3; i >= 0; --i) vfs_putc(s, static_cast<int>((v >> (8 * i)) & 0xFF));
}
void vfs_write_le32(VfsStream* s, uint32_t v) {
    for (int i = 0; i < 4; ++i) vfs_putc(s, static_cast<int>((v >> (8 * i)) & 0xFF));
}
void vfs_write_be16(VfsStream* s, uint16_t v) {
    vfs_putc(s, v >> 8);
    vfs_putc(s, v & 0xFF);
}
void vfs_write_le16(VfsStream* s, uint16_t v) {
    vfs_putc(s, v & 0xFF);
    vfs_putc(s, v >> 8);
}
