// DosApi: file services handed to plugins (streams, locks, names and linked data).
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "files/dos_ops.h"
#include "files/vfs_lock.h"
#include "files/vfs_names.h"
#include "files/vfs_stream.h"
#include "platform/os.h"
#include "plugins/plugin_api_internal.h"
#include "plugins/plugin_api_tables.h"
#include "base/error_codes.h"
#include "core/memory.h"
#include "runtime/errors.h"

// Gives plugins file access through a DosApi table whose entries check their pointers and then
// pass the work to the vfs_ and os_ layers. Mode bits from the plugin are first translated into
// VFS flags, and results are copied into plugin structures. Opening and locking by name also
// consult a global redirect name, which can replace the name that the plugin gave. Other entries
// build or take apart names that stand for a byte range in a file or a block of memory, and manage
// virtual files through the main VM.
static_assert(sizeof(PluginDate) == sizeof(DateRecord));

// While this is not empty, it replaces the name passed to api_fopen, api_fopen_tags and api_lock.
// The stat, delete and rename entries do not look at it. Passing null to the setter clears it.
std::string g_plugin_redirect_name;

void plugin_api_set_redirect_name(const char* name) { g_plugin_redirect_name = name ? name : ""; }

namespace {

// The result may point into the global string, so it is good only until the redirect name is next
// changed.
const char* redirected(const char* name) {
    return g_plugin_redirect_name.empty() ? name : g_plugin_redirect_name.c_str();
}

// The low two bits choose the access: 1 writes, 2 updates, and 0 or 3 read. Bit 8 works in
// reverse, since setting it leaves VFS_ADAPTERS out. Mode 9 therefore gives VFS_WRITE with
// VFS_FROM_PLUGIN and no adapters.
uint32_t open_flags(uint32_t mode) {
    uint32_t flags;
    switch (mode & 3) {
        case 1: flags = VFS_WRITE; break;
        case 2: flags = VFS_UPDATE; break;
        default: flags = VFS_READ; break;
    }
    flags |= VFS_FROM_PLUGIN;
    if (!(mode & 8)) flags |= VFS_ADAPTERS;
    // These three bits are passed on unchanged, so plugin mode values and the VFS constants must
    // keep the same numbers for them.
    flags |= mode & (VFS_NOSEEK_OK | VFS_UTF8NAME | VFS_PLUGIN_SEEK);
    return flags;
}

VfsStream* api_fopen(const char* name, uint32_t mode) {
    if (!name) return nullptr;
    return vfs_open(redirected(name), open_flags(mode));
}

VfsStream* api_fopen_tags(const char* name, uint32_t mode, PluginTagItem* tags) {
    if (!name) return nullptr;
    const char* loaders = nullptr;
    UserTagList* user = nullptr;
    // The list ends at an item whose tag is 0, and a null list is allowed. Unknown tags are
    // skipped, and if a tag occurs twice the later one wins. Values carry pointers as integers,
    // hence the double cast.
    for (PluginTagItem* t = tags; t && t->tag; ++t) {
        if (t->tag == 1) loaders = reinterpret_cast<const char*>(static_cast<intptr_t>(t->value));
        if (t->tag == 6) user = reinterpret_cast<UserTagList*>(static_cast<intptr_t>(t->value));
    }
    return vfs_open(redirected(name), open_flags(mode), loaders, user);
}

int dos_close(VfsStream* s) { return s ? vfs_close(s) : 0; }
int64_t api_fseek(VfsStream* s, int64_t position, int mode) { return s ? vfs_seek(s, position, mode) : -1; }
size_t dos_read(VfsStream* s, void* b, size_t n) { return s && b ? vfs_read(s, b, n) : 0; }
size_t dos_write(VfsStream* s, const void* b, size_t n) { return s && b ? vfs_write(s, b, n) : 0; }
int dos_getc(VfsStream* s) { return s ? vfs_getc(s) : -1; }
int dos_putc(VfsStream* s, int c) { return s ? vfs_putc(s, c) : -1; }
// A null stream counts as being at its end, so a loop that reads until end of file stops.
int dos_eof(VfsStream* s) { return s ? vfs_eof(s) : 1; }
int dos_delete(const char* path) { return path ? os_delete_file(path) : 0; }

VfsLock* api_lock(const char* name, uint32_t mode) {
    if (!name) return nullptr;
    uint32_t flags;
    // The first matching bit decides, so the order of these tests matters. Mode 9 gives
    // VFS_LOCK_NO_DIRADAPTERS and its low bit is not examined. Bit 4 is independent and keeps
    // VFS_LOCK_ADAPTERS out.
    if (mode & 8) flags = VFS_LOCK_NO_DIRADAPTERS;
    else if (mode & 0x10) flags = VFS_LOCK_NO_FILEADAPTERS;
    else if (mode & 1) flags = VFS_LOCK_WRITE;
    else flags = VFS_LOCK_READ;
    if (!(mode & 4)) flags |= VFS_LOCK_ADAPTERS;
    return vfs_lock(redirected(name), flags);
}

void dos_unlock(VfsLock* lock) {
    if (lock) vfs_unlock(lock);
}
int dos_name_from_lock(VfsLock* lock, char* out, size_t size) {
    return lock && out ? vfs_name_from_lock(lock, out, size) : 0;
}

void fill_examine(PluginExamine* out, const char* name, int is_dir, const FileInfo& info) {
    out->name = name;
    out->is_directory = is_dir ? 1 : 0;
    // Only the low 32 bits fit the plugin field: a file of 4 GiB plus 5 bytes is reported as 5.
    out->size = static_cast<uint32_t>(static_cast<uint64_t>(info.size) & 0xFFFFFFFFu);
    out->protection = info.protection;
}

int api_examine(VfsLock* lock, PluginExamine* out) {
    if (!lock || !out) return 0;
    FileInfo info{};
    vfs_examine(lock, &info);
    // The name is null here; only api_examine_next supplies one.
    fill_examine(out, nullptr, info.is_directory, info);
    return 1;
}

int dos_dir_handle(VfsLock* lock, void** out) {
    if (!lock) return ERR_NOTADIR;
    OsDir* d = nullptr;
    int r = vfs_dir_handle(lock, &d);
    // The handle is stored even when the call reports an error, so the plugin must check the
    // return code first. A null lock returns earlier and leaves out untouched.
    if (out) *out = d;
    return r;
}

// Fills a table slot so that a plugin calling it does nothing instead of jumping through null.
void noop(void) {}

int api_examine_next(VfsLock* lock, void* reserved, PluginExamine* out) {
    if (!lock || !out) return 0;
    const char* name = nullptr;
    int32_t is_dir = 0;
    FileInfo info{};
    if (!vfs_examine_next(lock, reserved, &name, &is_dir, &info)) return 0;
    // Only the name pointer is stored, not a copy of the text, so its lifetime is decided by the
    // VFS layer.
    fill_examine(out, name, is_dir, info);
    return 1;
}

int dos_create_dir(const char* path) { return path ? os_create_directory(path) : ERR_CREATEDIR; }
int dos_rename(const char* from, const char* to) { return from && to ? os_rename(from, to) : 0; }

int api_current_dir(char* buffer, size_t size) {
    if (!buffer || !size) return 0;
    return vfs_current_dir(buffer, size) ? 1 : 0;
}

// No size is passed, so the caller's buffer must hold 1024 bytes. api_temp_name2 takes the size
// instead.
int api_temp_file_name(char* buffer) { return buffer ? os_temp_file_name(buffer, 1024) : 0; }
int api_temp_name2(char* buffer, size_t size, PluginTagItem*) {
    return buffer && size ? os_temp_file_name(buffer, size) : 0;
}

int dos_path_add_part(char* path, const char* part, size_t size) {
    return path && part ? path_add_part(path, part, size) : 0;
}
const char* dos_path_file_part(const char* path) {
    if (!path) return nullptr;
    const char* part = path;
    // Each separator moves the result just past itself, so the last one wins. "C:foo" gives "foo",
    // and "dir/" gives an empty string at the terminator. The result points into path and must not
    // be freed.
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\' || *p == ':') part = p + 1;
    return part;
}
const char* dos_vfs_file_part(const char* path) { return path ? vfs_file_part(path) : nullptr; }

// Splits a name that describes a byte range into its container file and range. An ordinary name is
// copied as its own container, with offset and length set to -1 to show that there is no range.
// The outputs for offset and length are optional.
int api_parse_linked_name(const char* name, char* container, size_t size, int64_t* offset, int64_t* length) {
    if (!name) return 0;
    if (vfs_is_chunk_name(name)) {
        uint64_t off = 0, len = 0;
        if (!vfs_parse_chunk_name(name, &off, &len, nullptr, 0, container, size, nullptr, 0, nullptr)) return 0;
        if (offset) *offset = static_cast<int64_t>(off);
        if (length) *length = static_cast<int64_t>(len);
        return 1;
    }
    if (container && size) {
        // Using >= leaves room for the terminator: a name of 10 characters needs a size of at
        // least 11.
        if (std::strlen(name) >= size) return 0;
        std::strcpy(container, name);
    }
    if (offset) *offset = -1;
    if (length) *length = -1;
    return 1;
}

// Shared by api_stat_name and api_stat_stream when the plugin does not ask for its own copies. The
// next such call by either one overwrites both texts.
char g_stat_path[1024];
char g_stat_comment[256];

char* dup_text(const char* s) {
    size_t n = std::strlen(s);
    char* out = static_cast<char*>(sys_alloc(n + 1, 0));
    if (out) std::memcpy(out, s, n + 1);
    return out;
}

void put_texts(PluginFileInfo* out, const char* path, const char* comment, uint32_t flags) {
    // With flag 2 the plugin receives separate sys_alloc blocks, which it has to release, and
    // either pointer is null if its allocation failed. Without it the texts are cut to 1023 and
    // 255 characters to fit the shared buffers.
    if (flags & 2) {
        out->path = dup_text(path);
        out->comment = dup_text(comment);
    } else {
        std::snprintf(g_stat_path, sizeof g_stat_path, "%s", path);
        std::snprintf(g_stat_comment, sizeof g_stat_comment, "%s", comment);
        out->path = g_stat_path;
        out->comment = g_stat_comment;
    }
}

// A raw copy works only while both date structures have the same layout; the static_assert at the
// top checks just their size.
void date_copy(PluginDate* out, const DateRecord& in) { std::memcpy(out, &in, sizeof *out); }

int api_stat_name(const char* name, uint32_t flags, PluginFileInfo* out) {
    if (!name || !out) return 0;
    FileStatRecord rec{};
    // Flag 1 is inverted, turning the last argument off. The lookup comes before the memset, so a
    // failure leaves out as it was.
    if (!vfs_file_info_by_name(name, &rec, (flags & 1) ? 0 : 1)) return 0;
    std::memset(out, 0, sizeof *out);
    out->type = rec.type == 1 ? 1 : 0;
    out->size = rec.size;
    out->protection = rec.protection;
    date_copy(&out->modification, rec.modification);
    date_copy(&out->access, rec.access);
    date_copy(&out->creation, rec.creation);
    put_texts(out, rec.path, rec.comment, flags);
    return 1;
}

int api_stat_stream(VfsStream* s, uint32_t flags, PluginFileInfo* out) {
    if (!s || !out) return 0;
    FileInfo info{};
    if (!vfs_stat(s, &info)) return 0;
    std::memset(out, 0, sizeof *out);
    out->type = info.is_directory ? 1 : 0;
    out->size = info.size;
    out->protection = info.protection;
    DateRecord d{};
    // One scratch record serves all three dates, so each has to be copied out before the next
    // conversion overwrites it.
    vfs_date_from_time(info.modification_time, &d);
    date_copy(&out->modification, d);
    vfs_date_from_time(info.access_time, &d);
    date_copy(&out->access, d);
    vfs_date_from_time(info.creation_time, &d);
    date_copy(&out->creation, d);
    // put_texts measures or prints the path, so a missing one is replaced by an empty text.
    put_texts(out, info.path ? info.path : "", info.comment, flags);
    return 1;
}

int64_t dos_seek(VfsStream* s, int64_t offset, int mode) { return s ? vfs_seek(s, offset, mode) : -1; }
uint32_t dos_stream_flags(VfsStream* s) { return s ? vfs_stream_flags(s) : 0; }

// Writes a block of data to a new file. With flag 1, source is the data itself in memory;
// otherwise it is a file name, and size bytes starting at offset are copied from it. The offset is
// not used for memory. Returns 0 or an error code.
int api_link_file_data(const char* destination, const void* source, int64_t offset, int64_t size, uint32_t flags) {
    if (!destination || !source || size < 0) return ERR_WRONGUSAGE;
    VfsStream* in = nullptr;
    if (!(flags & 1)) {
        char chunk[2048];
        // The chunk name takes its length as 32 bits. Without this test a size of 0x100000000
        // would be cut to 0.
        if (size > 0xFFFFFFFFll ||
            !vfs_make_chunk_name("foobar.dat", chunk, sizeof chunk, offset, static_cast<uint32_t>(size), 0,
                                 static_cast<const char*>(source)))
            return ERR_MEM;
        in = vfs_open(chunk, VFS_READ);
        if (!in) {
            set_error_arg_string(static_cast<const char*>(source));
            return ERR_READFILE;
        }
    }
    VfsStream* out = vfs_open(destination, VFS_WRITE);
    if (!out) {
        if (in) vfs_close(in);
        set_error_arg_string(destination);
        return ERR_WRITEFILE;
    }
    int result = 0;
    if (flags & 1) {
        if (vfs_write(out, source, static_cast<size_t>(size)) != static_cast<size_t>(size)) result = ERR_WRITE;
    } else {
        std::vector<uint8_t> buffer(65536);
        int64_t left = size;
        while (left > 0 && result == 0) {
            // A size of 150000 is requested as 65536, 65536 and 18928 bytes. Short reads are fine
            // because left falls by what actually arrived, but getting nothing while bytes are
            // still due is an error.
            size_t want = static_cast<size_t>(left < 65536 ? left : 65536);
            size_t got = vfs_read(in, buffer.data(), want);
            if (got == 0) {
                result = ERR_READ;
                break;
            }
            if (vfs_write(out, buffer.data(), got) != got) result = ERR_WRITE;
            left -= static_cast<int64_t>(got);
        }
        vfs_close(in);
    }
    vfs_close(out);
    return result;
}

int api_linked_file_info(const char* name, PluginLinkedFileInfo* info) {
    if (!name || !info || !vfs_is_chunk_name(name)) return 0;
    uint64_t off = 0, len = 0;
    if (!vfs_parse_chunk_name(name, &off, &len, nullptr, 0, nullptr, 0, nullptr, 0, nullptr)) return 0;
    info->offset = static_cast<int64_t>(off);
    info->size = static_cast<int64_t>(len);
    return 1;
}

int dos_flush(VfsStream* s) { return s ? vfs_flush(s) : -1; }

// Files that plugins asked to be deleted when the run ends.
std::vector<std::string>& temp_files() {
    static std::vector<std::string> files;
    return files;
}
void delete_temp_files() {
    for (const std::string& f : temp_files()) os_delete_file(f.c_str());
    temp_files().clear();
}
int tempfile_register(const char* path) {
    if (!path) return 0;
    static std::once_flag once;
    std::call_once(once, [] { std::atexit(delete_temp_files); });
    // The path is copied into a std::string, so the plugin may reuse its buffer. A path given
    // twice is stored twice.
    temp_files().push_back(path);
    return 1;
}

int api_memory_file_name(char* buffer, size_t size, const PluginMemoryFileDesc* d) {
    // Exactly one of container and data must be set: the comparison is true, and the call refused,
    // when both are null or both are given.
    if (!buffer || !d || !d->extension || (d->container != nullptr) == (d->data != nullptr)) return 0;
    if (d->size < 0 || d->size > 0xFFFFFFFFll) return 0;
    if (d->container) {
        char dummy[300];
        // The chunk name needs some file name, and this one serves to carry the requested
        // extension.
        std::snprintf(dummy, sizeof dummy, "foo.%s", d->extension);
        char tmp[2048];
        if (!vfs_make_chunk_name(dummy, tmp, sizeof tmp, d->offset, static_cast<uint32_t>(d->size), 0, d->container))
            return 0;
        if (std::strlen(tmp) >= size) return 0;
        std::strcpy(buffer, tmp);
        return 1;
    }
    // For memory, the buffer receives a fixed-size MemoryFileName record instead of a text built
    // here. Copies must therefore cover the whole record and not stop at a terminator.
    if (size < sizeof(MemoryFileName)) return 0;
    MemoryFileName rec;
    vfs_memory_name_init(&rec, d->data, static_cast<uint32_t>(d->size));
    std::memcpy(buffer, &rec, sizeof rec);
    return 1;
}

VirtualFile* api_define_virtual_file(const PluginVirtualFileDesc* d) {
    VMState* vm = plugin_api_main_vm();
    // Null data is accepted only with size 0, which defines an empty file. Without a main VM
    // nothing can be defined.
    if (!vm || !d || d->size < 0 || (!d->data && d->size)) return nullptr;
    char name[1024];
    return dos_virtual_file_new(vm, "data.bin", 1, d->data, static_cast<size_t>(d->size), name);
}

// Returns the file's own data pointer, not a copy, so the plugin must not free it or use it after
// undefining the file.
const void* api_virtual_file_data(VirtualFile* file, int64_t* size) {
    if (!file || !vfs_virtual_is_defined(file)) return nullptr;
    if (size) *size = static_cast<int64_t>(file->size);
    return file->data;
}

void api_undefine_virtual_file(VirtualFile* file) {
    VMState* vm = plugin_api_main_vm();
    // A handle that is no longer defined is ignored.
    if (file && vfs_virtual_is_defined(file)) dos_virtual_file_free(vm, file);
}

}  // namespace

// Entries are matched to DosApi by position, so the order must follow that declaration.
// api_temp_file_name fills two slots on purpose of position, and api_fseek and dos_seek do the
// same work in separate ones.
const DosApi g_plugin_dos_api = {
    api_fopen,          dos_close,          api_fseek,           dos_read,            dos_write,
    dos_getc,           dos_putc,           dos_eof,             dos_delete,          api_lock,
    dos_unlock,         dos_name_from_lock, api_examine,         dos_dir_handle,      noop,
    api_examine_next,   dos_create_dir,     dos_rename,          api_current_dir,     api_temp_file_name,
    dos_path_add_part,  dos_path_file_part, dos_vfs_file_part,   api_parse_linked_name, api_stat_name,
    dos_seek,           dos_stream_flags,   api_stat_stream,     api_link_file_data,  api_linked_file_info,
    dos_flush,          api_temp_file_name, api_fopen_tags,      tempfile_register,   api_memory_file_name,
    api_temp_name2,     api_define_virtual_file, api_virtual_file_data, api_undefine_virtual_file,
};
