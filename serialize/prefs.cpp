// Preferences files: one serialised table per application in the user's config folder.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "files/vfs_stream.h"
#include "runtime/default_lists.h"
#include "runtime/run_info.h"
#include "platform/os.h"
#include "base/error_codes.h"
#include "core/text_encoding.h"
#include "runtime/errors.h"
#include "serialize/serializer.h"
#include "runtime/handler_helpers.h"
#include "vm/vm_api.h"
#include "vm/vm_aux.h"

namespace {

// Marks a file in the inbuilt binary form: saving puts these four characters ahead of the table
// bytes, and loading skips them before parsing. Files in any other form carry no marker from this
// code and go through a serializer found by name.
constexpr char kPrefsMagic[] = "PRFS";
bool empty_name(const char* s) { return !s || !*s; }

// An empty adapter counts as inbuilt only when loading; save_prefs_file turns an empty name into
// "default" instead.
bool is_inbuilt(const char* adapter) { return empty_name(adapter) || text_casecmp(adapter, "inbuilt") == 0; }

// The whole file through the file layer; false when it cannot be opened or read.
bool read_file(const std::string& path, std::string& out) {
    VfsStream* f = vfs_open(path.c_str(), VFS_READ);
    if (!f) return false;
    char buf[16384];
    size_t n;
    while ((n = vfs_read(f, buf, sizeof buf)) > 0) out.append(buf, n);
    // If the loop stops before end of file, the read counts as failed, so a partly read file is
    // not parsed as if it were complete.
    const bool ok = vfs_eof(f) != 0;
    vfs_close(f);
    return ok;
}

}  // namespace

// The identifier becomes a file name directly inside the preferences folder, so empty names, names
// holding '/' and the directory names "." and ".." are refused. Load, save and delete all get
// their path here and so agree on it. Use out only when the result is 0.
int prefs_file_path(const char* identifier, std::string& out) {
    if (empty_name(identifier) || std::strchr(identifier, '/') || std::strcmp(identifier, ".") == 0 ||
        std::strcmp(identifier, "..") == 0)
        return ERR_WRONGUSAGE;
    char folder[1024];
    if (!os_prefs_dir(folder, sizeof folder)) return ERR_WRONGUSAGE;
    out = std::string(folder) + "/" + identifier;
    // With a folder of 1000 characters, a 22-character identifier gives 1000 + 1 + 22 = 1023 and
    // passes; one more character is refused.
    if (out.size() >= 1024) return ERR_WRONGUSAGE;
    return 0;
}

// With a non-zero fill_index the file is read into the table at that index and the stack returns
// to its earlier height. With 0, a successful load leaves its table on the stack for the caller.
int load_prefs_file(VMState* L, const char* identifier, int fill_index, const char* adapter) {
    std::string path;
    if (int rc = prefs_file_path(identifier, path)) return rc;
    std::string data;
    if (!read_file(path, data)) {
        set_error_arg_string(path.c_str());
        return ERR_READFILE;
    }
    int top = vm_get_top(L);
    int fill = 0;
    if (fill_index != 0) {
        vm_push_value(L, fill_index);
        fill = 1;
    }
    int rc;
    // Content and adapter decide together. A marked file loaded with a named adapter goes to that
    // adapter whole, marker included; an unmarked file goes to "default" when the adapter is
    // empty.
    if (data.size() >= 4 && std::memcmp(data.data(), kPrefsMagic, 4) == 0 && is_inbuilt(adapter)) {
        size_t used = 0;
        rc = ser_read_table_binary(L, reinterpret_cast<const uint8_t*>(data.data()) + 4, data.size() - 4, &used,
                                   fill);
    } else {
        const char* name = empty_name(adapter) ? "default" : adapter;
        const SerializerInterface* ser = find_serializer(name);
        if (!ser) {
            set_error_arg_string(name);
            rc = ERR_FINDPLUGIN;
        } else {
            rc = ser_read_via_serializer(L, ser, SerOptions{}, data.data(), data.size(), fill);
        }
    }
    // Drops the pushed copy of the fill table and, after an error, whatever a reader left behind.
    if (rc || fill) vm_set_top(L, top);
    return rc;
}

int save_prefs_file(VMState* L, const char* identifier, int idx, const char* adapter) {
    std::string path;
    if (int rc = prefs_file_path(identifier, path)) return rc;
    // Makes a relative index absolute, so that later pushes cannot shift its meaning: with three
    // values on the stack, -1 becomes 3 - 1 + 1 = 3.
    if (idx < 0) idx = vm_get_top(L) + idx + 1;
    const char* name = empty_name(adapter) ? "default" : adapter;
    std::string data;
    if (text_casecmp(name, "inbuilt") == 0) {
        // The marker has to be in place first, because loading expects the table bytes to start at
        // offset 4.
        data = kPrefsMagic;
        if (int rc = ser_write_table_binary(L, idx, data)) return rc;
    } else {
        const SerializerInterface* ser = find_serializer(name);
        if (!ser) {
            set_error_arg_string(name);
            return ERR_FINDPLUGIN;
        }
        if (int rc = ser_write_via_serializer(L, idx, ser, SerOptions{}, data)) return rc;
    }
    // The new contents go to a temporary file beside the old one, which is replaced only
    // once they are complete on disk.
    if (!os_replace_file(path.c_str(), data.data(), data.size())) {
        set_error_arg_string(path.c_str());
        return ERR_WRITEFILE;
    }
    return 0;
}

void delete_prefs_file(const char* identifier) {
    std::string path;
    if (prefs_file_path(identifier, path) == 0) std::remove(path.c_str());
}

namespace {

// Reads the "adapter" option of the options table at idx (absent: the ADAPTER_SERIALIZE
// entry of the default adapter list).
std::string prefs_adapter_option(VMState* L, int idx) {
    char entry[DEFAULT_ENTRY_SIZE];
    get_default_adapter(entry, ADAPTER_SERIALIZE);
    std::string adapter = entry;
    // A missing or nil argument keeps the default entry, as does a table without an "adapter"
    // field.
    if (vm_get_top(L) >= idx && !vm_is_nil(L, idx)) {
        vm_check_table(L, idx);
        vm_push_string(L, "adapter");
        vm_get_table(L, idx);
        if (!vm_is_nil(L, -1)) {
            size_t len = 0;
            const char* name = vm_check_string(L, vm_get_top(L), &len);
            adapter.assign(name, std::min<size_t>(len, DEFAULT_ENTRY_SIZE - 1));
        }
        vm_pop(L, 1);
    }
    return adapter;
}

}  // namespace

int prefs_cmd_load(VMState* L) {
    check_arg_count(L, 1, 2, 0, 0);
    vm_check_table(L, 1);
    std::string adapter = prefs_adapter_option(L, 2);
    // The temporary string lives until the whole call expression ends, so the identifier pointer
    // stays valid throughout the load. Index 1 makes the caller's own table the one that is
    // filled.
    int rc = load_prefs_file(L, std::string(run_text(RunText::Identifier)).c_str(), 1, adapter.c_str());
    // No preferences file yet: the table keeps what it holds.
    return rc == ERR_READFILE ? 0 : rc;
}

int prefs_cmd_save(VMState* L) {
    check_arg_count(L, 1, 2, 0, 0);
    vm_check_table(L, 1);
    std::string adapter = prefs_adapter_option(L, 2);
    return save_prefs_file(L, std::string(run_text(RunText::Identifier)).c_str(), 1, adapter.c_str());
}

int prefs_cmd_delete(VMState* L) {
    check_arg_count(L, 0, 0, 0, 0);
    std::string path;
    if (int rc = prefs_file_path(std::string(run_text(RunText::Identifier)).c_str(), path)) return rc;
    // The result is not examined, so the command returns 0 whether or not there was a file to
    // delete.
    os_delete_file(path.c_str());
    return 0;
}


