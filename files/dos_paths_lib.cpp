// The path, volume, attribute and pattern commands of the "dos" library: each reads its
// arguments, calls the engine (dos_paths.cpp, the vfs layer) and pushes the result.
#include "core/number_conv.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "files/dos_lib.h"
#include "files/vfs_lock.h"
#include "files/vfs_names.h"
#include "platform/os.h"
#include "base/error_codes.h"
#include "runtime/errors.h"
#include "runtime/handler_helpers.h"
#include "vm/vm_api.h"
#include "vm/vm_aux.h"

namespace {

// The date of a named field (a date string); 0 when absent, 1 when read,
// -1 when it is no valid date.
int date_field(VMState* vm, int table, const char* key, int64_t* out) {
    // The key is pushed before the lookup, so table must be a positive index; a negative one would
    // be off by one.
    vm_push_string(vm, key);
    vm_get_table(vm, table);
    if (vm_is_nil(vm, -1)) {
        vm_pop(vm, 1);
        return 0;
    }
    // A value that is no string, text in the wrong layout and a day missing from the calendar all
    // end as -1. *out is written just when the result is 1.
    int result = -1;
    if (vm_is_string(vm, -1)) {
        DateRecord d;
        if (dos_parse_date(vm_to_string(vm, -1), &d) && dos_date_to_time(d, out)) result = 1;
    }
    vm_pop(vm, 1);
    return result;
}

}  // namespace

// Leaves the new table on top of the stack, so the caller can add fields of its own, as
// dos_cmd_get_file_attributes does.
void dos_entry_table(VMState* vm, const FileInfo* info) {
    char m[DOS_DATE_SIZE], a[DOS_DATE_SIZE], c[DOS_DATE_SIZE];
    dos_format_dates(info, m, a, c);
    vm_new_table(vm);
    set_field_int(vm, "type", info->is_directory ? DOSTYPE_DIRECTORY : DOSTYPE_FILE);
    // Directories get no size field at all, rather than a size of 0.
    if (!info->is_directory) set_field_double(vm, "size", static_cast<double>(info->size));
    set_field_double(vm, "flags", info->protection);
    set_field_string(vm, "time", m);
    set_field_string(vm, "lastaccesstime", a);
    set_field_string(vm, "creationtime", c);
}

// ---- commands ----

namespace {

// A path argument for the commands that refuse linked chunk names (and, with
// refuse_empty, the empty name).
int path_arg(VMState* vm, int index, int refuse_empty, const char** out) {
    const char* path;
    if (int name_rc = dos_name_arg(vm, index, &path)) return name_rc;
    // *out is set just when the name passes these tests, so callers have to return on a nonzero
    // result before using it.
    if (vfs_is_chunk_name(path) || (refuse_empty && !*path)) return ERR_WRONGUSAGE;
    *out = path;
    return 0;
}

}  // namespace

int dos_cmd_exists(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    const char* name;
    if (int name_rc = dos_name_arg(vm, 1, &name)) return name_rc;
    // The empty name simply does not exist: the answer is 0, not an error.
    if (!*name) {
        vm_push_number(vm, 0);
        return 1;
    }
    FileStatRecord st;
    // Linked names are resolved first, so a linked chunk can be found as well as a file on disk.
    vm_push_number(vm, vfs_file_info_by_name(dos_resolve_linked(vm, name), &st, 1) ? 1 : 0);
    return 1;
}

int dos_cmd_have_volume(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    const char* name;
    if (int name_rc = dos_name_arg(vm, 1, &name)) return name_rc;
    FileStatRecord st;
    // The empty name is sorted out before the lookup and gives 0. Unlike dos_cmd_exists, the name
    // is used without resolving links.
    vm_push_number(vm, *name && vfs_file_info_by_name(name, &st, 1) ? 1 : 0);
    return 1;
}

int dos_cmd_file_size(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    const char* name;
    if (int name_rc = dos_name_arg(vm, 1, &name)) return name_rc;
    FileStatRecord st;
    // An empty name, a missing file and a directory (type 1) share the answer -1, which tells them
    // from an empty file with size 0.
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
    // A missing name is an error here, where dos_cmd_exists and dos_cmd_file_size answer with a
    // number.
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
    // The directory part cannot be longer than the path, so this size is enough to keep
    // dos_path_part from cutting it. An empty path still gets one byte for the terminator.
    std::string out(std::strlen(path) + 1, '\0');
    dos_path_part(path, out.data(), out.size());
    // Pushed through c_str() so the text ends at its terminator; the string object still has the
    // full length of the path.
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
    // Two parts are required, and the loop below takes as many more as the stack holds.
    check_arg_count(vm, 2, 0, 0, 0);
    int n = vm_get_top(vm);
    char buffer[DOS_PATH_SIZE];
    if (!dos_copy_text(buffer, sizeof buffer, vm_check_string(vm, 1, nullptr))) return ERR_MEM;
    // Joins from left to right in one buffer, so the limit applies to the whole path. Running out
    // of room gives ERR_MEM rather than a shortened path.
    for (int i = 2; i <= n; ++i)
        if (!path_add_part(buffer, vm_check_string(vm, i, nullptr), sizeof buffer)) return ERR_MEM;
    vm_push_string(vm, buffer);
    return 1;
}

int dos_cmd_make_host_path(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    const char* path;
    // Read for its checks alone; the result is the argument itself.
    if (int rc = path_arg(vm, 1, 0, &path)) return rc;
    // This platform's separator is already '/': the path is the host's form.
    vm_push_value(vm, 1);
    return 1;
}

int dos_cmd_canonize_path(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    const char* path;
    // Chunk names and the empty name are refused, so dos_canonize_path is handed neither.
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
    // The adapter and tags come out of options, which therefore must live until this call is done.
    int ok = vfs_current_dir(out, sizeof out, options.adapter, options.tags);
    // Freed before the result is tested, so success and failure both release the options.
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
    // The table is the second argument here; the first is the path.
    if (int rc = dos_read_options(vm, 2, &options)) return rc;
    int ok = vfs_change_dir(path, options.adapter, options.tags);
    dos_free_options(&options);
    if (!ok) {
        set_error_arg_string(path);
        return ERR_CHANGEDIR;
    }
    // Zero means success with no value pushed.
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
    dos_program_directory(path, sizeof path);
    vm_push_string(vm, path);
    return 1;
}

int dos_cmd_make_directory(VMState* vm) {
    check_arg_count(vm, 1, 2, 0, 0);
    const char* path;
    if (int name_rc = dos_name_arg(vm, 1, &path)) return name_rc;
    // Tested before the options are read, so this return has nothing to free.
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
    // Both names must be non-empty and no chunk names, and they are checked before the options are
    // read.
    if (int rc = path_arg(vm, 1, 1, &old_name)) return rc;
    if (int rc = path_arg(vm, 2, 1, &new_name)) return rc;
    DosOptions options{};
    if (int rc = dos_read_options(vm, 3, &options)) return rc;
    // The result is returned unchanged: 0 is success without a value, ERR_RENAME is passed on.
    const int rc = dos_rename(old_name, new_name, options.adapter, options.tags);
    dos_free_options(&options);
    return rc;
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
    // A nonzero selector asks for the free bytes, 0 for the used ones.
    vm_push_number(vm, selector != 0.0 ? free_bytes : used_bytes);
    return 1;
}

int dos_cmd_get_file_attributes(VMState* vm) {
    check_arg_count(vm, 1, 2, 0, 0);
    const char* name;
    if (int name_rc = dos_name_arg(vm, 1, &name)) return name_rc;
    DosOptions options{};
    // The second argument may be a plain adapter name instead of an option table. Whatever also
    // counts as a number is left to dos_read_options.
    if (vm_is_string(vm, 2) && !vm_is_number(vm, 2)) {
        // A name longer than the field is cut to fit; tags stay at the zero set by options{}.
        std::snprintf(options.adapter, sizeof options.adapter, "%s", vm_to_string(vm, 2));
    } else if (int rc = dos_read_options(vm, 2, &options)) {
        return rc;
    }
    const std::string resolved = dos_resolve_linked(vm, name);
    FileInfo info;
    std::string path;
    // Gets both names: the resolved one to find the file, the given one for the error text.
    const int rc = dos_file_attributes(name, resolved.c_str(), options.adapter, options.tags, &info, &path);
    dos_free_options(&options);
    if (rc) return rc;
    const int is_chunk = vfs_is_chunk_name(resolved.c_str());
    dos_entry_table(vm, &info);
    // For a chunk the script gets back the name it passed in, as the resolved one is internal to
    // the lookup.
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
    // Reads the same table that holds the new attributes, so options and attributes share one
    // argument.
    if (int rc = dos_read_options(vm, 2, &options)) return rc;
    DosAttributeChange change;
    double flags = 0;
    int found = 0;
    // found tells a flags value of 0, which is to be written, from a missing field, which leaves
    // the protection alone.
    get_field_double(vm, 2, "flags", &flags, &found);
    if (found) {
        change.protection = num_to_u32(flags);
        change.has_protection = 1;
    }
    // Same order as the times array in dos_set_file_attributes: modification, access, creation.
    static const char* const kTimeFields[3] = {"time", "lastaccesstime", "creationtime"};
    // Stops at the first invalid date. The call below is still made, since it decides between
    // ERR_LOCK2 and ERR_INVALIDDATE, and the options are then freed in one place.
    for (int i = 0; i < 3 && !change.invalid_date; ++i) {
        const int r = date_field(vm, 2, kTimeFields[i], &change.times[i]);
        change.has_time[i] = r > 0;
        change.invalid_date = r < 0;
    }
    const int rc = dos_set_file_attributes(name, change, options.adapter, options.tags);
    dos_free_options(&options);
    return rc;
}

int dos_cmd_match_pattern(VMState* vm) {
    check_arg_count(vm, 2, 2, 0, 0);
    const char* name = vm_check_string(vm, 1, nullptr);
    const char* patterns = vm_check_string(vm, 2, nullptr);
    // The script passes the name first and the patterns second; dos_match_list takes them the
    // other way round.
    vm_push_number(vm, dos_match_list(patterns, name) ? 1 : 0);
    return 1;
}

