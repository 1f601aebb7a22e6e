/*
 * Builds and takes apart the text names that stand for parts of files or for files held in memory,
 * and splits and joins ordinary paths. A window is written
 * ":::chunk<offset>:<size>*<name>?<container>"; a memory-held file has "S<ref>" in place of the
 * offset. That number is resolved through a list of defined records, so a file must be defined
 * before its name can be parsed and stops resolving once it is undefined. The list links the
 * records through their own next field and never frees them.
 */
#include "files/vfs_names.h"

#include <cstdio>
#include <cstring>

#include "base/error_codes.h"

namespace {

const char kChunkPrefix[] = ":::chunk";
const size_t kChunkPrefixLen = sizeof(kChunkPrefix) - 1;
const char kMemoryTag[] = ":::memory";

VirtualFile* g_virtual_files = nullptr;

// Decimal digits into a 64-bit value; false on no digits or overflow.
bool read_unsigned(const char*& p, uint64_t* out) {
    if (*p < '0' || *p > '9') return false;
    uint64_t v = 0;
    while (*p >= '0' && *p <= '9') {
        // On overflow the function fails with the output unset and p still on the offending digit;
        // on success p stands on the first character after the number.
        if (__builtin_mul_overflow(v, 10u, &v) || __builtin_add_overflow(v, uint64_t(*p - '0'), &v))
            return false;
        ++p;
    }
    *out = v;
    return true;
}

bool read_signed32(const char*& p, int32_t* out) {
    bool neg = *p == '-';
    if (neg) ++p;
    uint64_t v;
    if (!read_unsigned(p, &v)) return false;
    // The negative range reaches one further, and negating in 64 bits lets -2147483648 through
    // without overflow.
    if (neg ? v > 2147483648ull : v > 2147483647ull) return false;
    *out = neg ? static_cast<int32_t>(-static_cast<int64_t>(v)) : static_cast<int32_t>(v);
    return true;
}

// An output that was not asked for counts as success, so the parser can treat its optional results
// alike. The source needs no terminator at len.
bool copy_bounded(char* dst, size_t size, const char* src, size_t len) {
    if (!dst || size == 0) return true;  // output not asked for
    if (len >= size) return false;
    std::memcpy(dst, src, len);
    dst[len] = 0;
    return true;
}

// On failure the text gathered so far stays in out, still terminated.
bool append(char* out, size_t size, size_t& used, const char* text) {
    size_t n = std::strlen(text);
    if (used + n >= size) return false;
    std::memcpy(out + used, text, n + 1);
    used += n;
    return true;
}

bool vfs_is_sep(char c) { return c == '/' || c == '\\'; }

}  // namespace

// Stores the caller's pointer without copying the data, which must outlive the record.
void vfs_memory_name_init(MemoryFileName* record, const void* data, uint32_t size) {
    std::memset(record->tag, 0, sizeof record->tag);
    std::memcpy(record->tag, kMemoryTag, sizeof kMemoryTag);
    record->data = data;
    record->size = size;
}

void vfs_virtual_define(VirtualFile* file) {
    // Linking a record twice would make the list circular; at the head, its next would point to
    // itself.
    if (!file || vfs_virtual_is_defined(file)) return;
    file->next = g_virtual_files;
    g_virtual_files = file;
}

int vfs_virtual_undefine(VirtualFile* file) {
    // An open stream still uses the record, so it stays defined. A record that is not in the list
    // gives 0 as well.
    if (file && file->open_streams > 0) return ERR_WRONGUSAGE;
    for (VirtualFile** p = &g_virtual_files; *p; p = &(*p)->next) {
        if (*p == file) {
            *p = file->next;
            file->next = nullptr;
            return 0;
        }
    }
    return 0;
}

VirtualFile* vfs_virtual_find(int32_t ref) {
    for (VirtualFile* v = g_virtual_files; v; v = v->next)
        if (v->own_ref == ref) return v;
    return nullptr;
}

int vfs_virtual_is_defined(const VirtualFile* file) {
    for (VirtualFile* v = g_virtual_files; v; v = v->next)
        if (v == file) return 1;
    return 0;
}

int vfs_is_chunk_name(const char* name) {
    return name && std::strncmp(name, kChunkPrefix, kChunkPrefixLen) == 0;
}

int vfs_is_vm_chunk_name(const char* name) { return vfs_is_chunk_name(name) && name[kChunkPrefixLen] == 'S'; }

int vfs_is_memory_name(const char* name) {
    return name && std::strncmp(name, kMemoryTag, sizeof kMemoryTag - 1) == 0;
}

// With an offset of -1, base is the number of a memory-held file; otherwise base is added to the
// offset. Offset 100, base 20 and size 50 with "a.png" and "/d/x" give
// ":::chunk120:50*a.png?/d/x". On failure out may hold part of the name.
int vfs_make_chunk_name(const char* name, char* out, size_t out_size, int64_t offset, uint32_t size,
                        int64_t base, const char* container) {
    if (!out || out_size == 0) return 0;
    char prefix[64];
    if (offset == -1) {
        std::snprintf(prefix, sizeof prefix, ":::chunkS%d:%u", static_cast<int>(base), size);
    } else {
        int64_t start;
        if (offset < 0 || base < 0 || __builtin_add_overflow(offset, base, &start)) return 0;
        std::snprintf(prefix, sizeof prefix, ":::chunk%llu:%u", static_cast<unsigned long long>(start), size);
    }
    size_t used = 0;
    out[0] = 0;
    if (!append(out, out_size, used, prefix) || !append(out, out_size, used, "*") ||
        !append(out, out_size, used, name ? name : "") || !append(out, out_size, used, "?") ||
        !append(out, out_size, used, container ? container : "")) {
        return 0;
    }
    return 1;
}

// The offset and size are written only on success, but the text outputs may already be filled when
// a later step fails.
int vfs_parse_chunk_name(const char* name, uint64_t* offset, uint64_t* size, char* out_name,
                         size_t name_size, char* container, size_t container_size, char* extension,
                         size_t extension_size, VirtualFile** vfile) {
    if (vfile) *vfile = nullptr;
    if (!vfs_is_chunk_name(name)) return 0;
    const char* p = name + kChunkPrefixLen;
    bool vm_held = *p == 'S';
    uint64_t off = 0, sz = 0;
    int32_t ref = -1;
    if (vm_held) {
        ++p;
        if (!read_signed32(p, &ref)) return 0;
    } else if (!read_unsigned(p, &off)) {
        return 0;
    }
    if (*p++ != ':') return 0;
    if (!read_unsigned(p, &sz)) return 0;
    // Both values must also fit a signed 64-bit integer, since callers convert them.
    if (off > static_cast<uint64_t>(INT64_MAX) || sz > static_cast<uint64_t>(INT64_MAX)) return 0;
    const char* star = std::strchr(name, '*');
    if (!star) return 0;
    const char* q = std::strchr(star + 1, '?');
    const char* first_q = std::strchr(name, '?');
    if (!q || !first_q) return 0;
    const char* part = star + 1;
    size_t part_len = static_cast<size_t>(q - part);

    if (!copy_bounded(out_name, name_size, part, part_len)) return 0;
    if (vm_held) {
        // The text after the '?' of a memory-held file names no container, so an empty one is
        // reported.
        if (!copy_bounded(container, container_size, "", 0)) return 0;
    } else if (!copy_bounded(container, container_size, first_q + 1, std::strlen(first_q + 1))) {
        return 0;
    }
    if (extension && extension_size > 0) {
        extension[0] = 0;
        // The extension includes its dot: "a.tar.gz" gives ".gz". A dot in last place does not
        // count, so "a." has none.
        if (part_len >= 2) {
            for (size_t i = part_len - 1; i-- > 0;) {  // from the second-to-last character
                if (part[i] == '.') {
                    if (!copy_bounded(extension, extension_size, part + i, part_len - i)) return 0;
                    break;
                }
            }
        }
    }
    // The size in the text is replaced by the record's current one, as a memory-held name is made
    // with size 0. An unknown number fails the parse, while -1 is accepted without a record.
    if (vm_held && ref != -1) {
        VirtualFile* v = vfs_virtual_find(ref);
        if (!v) return 0;
        if (vfile) *vfile = v;
        sz = v->size;
    }
    if (offset) *offset = off;
    if (size) *size = sz;
    return 1;
}

// "/home/u" and "pic.png" need 7 + 1 + 7 characters and a terminator, so size must be at least 16.
// An empty directory gets no separator, which keeps the result relative; on failure the directory
// is unchanged.
int path_add_part(char* directory, const char* part, size_t size) {
    if (!directory || size == 0) return 0;
    if (!part) part = "";
    size_t len = std::strlen(directory);
    bool need_sep = len > 0 && !vfs_is_sep(directory[len - 1]);
    size_t total = len + (need_sep ? 1 : 0) + std::strlen(part);
    if (total >= size) return 0;  // a cut part would name another file
    if (need_sep) directory[len++] = '/';
    std::memcpy(directory + len, part, std::strlen(part) + 1);
    return 1;
}

// Finds where the last part begins, with its separator still included: "/a/b" gives "/b". After a
// colon it starts behind it, so "C:x" gives "x", and leading separators are skipped, so "/a" gives
// "a".
const char* path_part_end(const char* path) {
    const char* p = path;
    while (vfs_is_sep(*p)) ++p;
    const char* found = p;
    for (const char* s = p; *s; ++s) {
        if (vfs_is_sep(*s))
            found = s;
        else if (*s == ':')
            found = s + 1;
    }
    return found;
}

char* path_part_end(char* path) { return const_cast<char*>(path_part_end(static_cast<const char*>(path))); }

// For a linked name the result lies in a per-thread buffer that the next linked name overwrites;
// otherwise it points into path.
const char* vfs_file_part(const char* path) {
    static thread_local char buffer[1024];
    if (!path) return "";
    if (vfs_is_chunk_name(path)) {
        const char* star = std::strchr(path, '*');
        const char* q = star ? std::strchr(star + 1, '?') : nullptr;
        size_t len = q ? static_cast<size_t>(q - star - 1) : (star ? std::strlen(star + 1) : 0);
        if (len >= sizeof buffer) len = sizeof buffer - 1;
        if (star) std::memcpy(buffer, star + 1, len);
        buffer[len] = 0;
        path = buffer;
    }
    size_t n = std::strlen(path);
    // A single character is returned as it is, so "/" stays "/", while "dir/" gives an empty part.
    if (n <= 1) return path;
    for (size_t i = n; i-- > 0;)
        if (vfs_is_sep(path[i])) return path + i + 1;
    const char* colon = std::strchr(path, ':');
    return colon ? colon + 1 : path;
}

// A colon anywhere is enough, so linked names count as absolute too.
int path_is_absolute(const char* path) {
    if (!path) return 0;
    return (path[0] == '/' || path[0] == '\\' || std::strchr(path, ':')) ? 1 : 0;
}
