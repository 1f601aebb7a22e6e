// The directory commands of the "dos" library: directory handles, whole-directory reads,
// the DirectoryItems iterator, entry counts and directory monitors. Each reads its
// arguments, calls the engine (dos_dirs.cpp) and pushes the results.
#include <string>
#include <vector>

#include "files/dos_lib.h"
#include "files/vfs_lock.h"
#include "base/error_codes.h"
#include "runtime/errors.h"
#include "runtime/handler_helpers.h"
#include "runtime/tags.h"
#include "vm/vm_api.h"
#include "vm/vm_aux.h"

namespace {

// Accepts a numbered or a pointer id and passes on the engine's error code, so commands can return
// it unchanged.
int find_arg(VMState* vm, int index, DosDir** out) {
    ObjectId id{};
    get_object_id_arg(&id, vm, index);
    return dos_find_directory(id, out);
}

// A handle that lists entries (monitors do not).
int find_listing(VMState* vm, int index, DosDir** out) {
    if (int rc = find_arg(vm, index, out)) return rc;
    // A monitor record has neither a lock nor a tree to list, so it is refused here before the
    // engine sees it.
    return (*out)->monitor ? ERR_WRONGUSAGE : 0;
}

// Writes into the table on top of the stack, so it must run while the entry table is there. The
// three times share one string, fetched once, and cannot differ from each other.
void set_uniform_dates(VMState* vm) {
    char now[DOS_DATE_SIZE];
    dos_current_date(now, sizeof now);
    set_field_int(vm, "flags", 15);
    set_field_string(vm, "time", now);
    set_field_string(vm, "lastaccesstime", now);
    set_field_string(vm, "creationtime", now);
}

// ---- "DIR*" iterator ----

int directory_items_next(VMState* vm) {
    // The scan sits in the closure's upvalue, which keeps it from being collected while the
    // iterator is still in use.
    auto* u = static_cast<DosDirScan*>(vm_to_pointer(vm, vm_upvalue_index(1)));
    const char* name;
    FileInfo info;
    // Returning no values at the end gives the loop a nil and stops it; the engine has closed the
    // scan by then.
    if (!dos_directory_scan_next(u, &name, &info)) return 0;
    vm_push_string(vm, name);
    dos_entry_table(vm, &info);
    set_field_string(vm, "name", name);
    return 2;
}

// A table field read as a flag (absent: def).
int flag_field(VMState* vm, int table, const char* key, int def) {
    // The table index has to be absolute, as pushing the key would shift a relative one. The
    // looked-up value is popped again, so the stack ends as it began.
    vm_push_string(vm, key);
    vm_get_table(vm, table);
    const int value = vm_is_nil(vm, -1) ? def : (dos_flag(vm, -1) ? 1 : 0);
    vm_pop(vm, 1);
    return value;
}

}  // namespace

int dos_dir_udata_gc(VMState* vm) {
    // The lock is already null after a complete loop or a failed open, and the close then does
    // nothing.
    dos_directory_scan_close(static_cast<DosDirScan*>(vm_to_pointer(vm, 1)));
    return 0;
}

// ---- commands ----

int dos_cmd_open_directory(VMState* vm) {
    check_arg_count(vm, 2, 3, 0, 0);
    const NewObjectId nid = get_new_object_id_arg(vm, 1);
    DosDirOpen o{};
    if (int name_rc = dos_name_arg(vm, 2, &o.path)) return name_rc;
    o.number = nid.number;
    o.nil = nid.nil;
    o.list_directories = 1;
    if (!vm_is_none(vm, 3) && !vm_is_nil(vm, 3)) {
        vm_check_table(vm, 3);
        o.list_directories = flag_field(vm, 3, "recursive", 1);
        vm_push_string(vm, "__direntries");
        vm_get_table(vm, 3);
        // A tree handed over as a pointer replaces the disk, and the path is then not locked.
        if (vm_type(vm, -1) == VT_POINTER) {
            o.tree = static_cast<DirTreeNode*>(vm_to_pointer(vm, -1));
            o.use_tree = 1;
        }
        vm_pop(vm, 1);
        // An empty linked directory has no nodes to point at, so this flag selects tree mode with
        // a null tree; otherwise the path would be looked up on disk.
        if (flag_field(vm, 3, "__emptydir", 0)) o.use_tree = 1;
    }
    o.uniform_dates = g_rtag_loader_flag ? 1 : 0;
    DosOptions options{};
    long number = 0;
    const char* rest = nullptr;
    // The adapter and tag options matter just for paths that get locked, so they are not read for
    // trees or for ":::" paths.
    const bool locks = !o.use_tree && !dos_tree_path_number(o.path, &number, &rest);
    if (locks) {
        if (int rc = dos_read_options(vm, 3, &options)) return rc;
        o.adapter = options.adapter;
        o.tags = options.tags;
    }
    DosDir* d = nullptr;
    const int rc = dos_directory_open(vm, o, &d);
    // The options are released after the open has used their strings and before the result is
    // tested, so success and failure both free them.
    if (locks) dos_free_options(&options);
    if (rc) return rc;
    // The caller chose the number and needs no result; without one, the pointer pushed below is
    // the handle.
    if (!nid.nil) return 0;
    vm_push_pointer(vm, d);
    return 1;
}

int dos_cmd_close_directory(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    ObjectId id{};
    get_object_id_arg(&id, vm, 1);
    return dos_close_directory(vm, id);
}

int dos_cmd_next_directory_entry(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    DosDir* d;
    if (int rc = find_listing(vm, 1, &d)) return rc;
    DosDirEntry e;
    if (!dos_directory_next(d, &e)) return 0;
    // Entries of a linked tree arrive as a node and those of a locked directory as name and info,
    // so the node tells the two apart.
    if (e.node) {
        vm_new_table(vm);
        set_field_string(vm, "name", e.node->name ? e.node->name : "");
        set_field_int(vm, "type", e.node->is_directory ? DOSTYPE_DIRECTORY : DOSTYPE_FILE);
        if (!e.node->is_directory) set_field_double(vm, "size", e.node->size);
        if (d->uniform_dates)
            set_uniform_dates(vm);
        else
            set_field_int(vm, "flags", 0);
        return 1;
    }
    dos_entry_table(vm, &e.info);
    set_field_string(vm, "name", e.name);
    // Runs after dos_entry_table so that it replaces the flags and times written there.
    if (d->uniform_dates) set_uniform_dates(vm);
    return 1;
}

int dos_cmd_rewind_directory(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    DosDir* d;
    if (int rc = find_listing(vm, 1, &d)) return rc;
    return dos_directory_rewind(d);
}

int dos_cmd_get_directory_entry(VMState* vm) {
    check_arg_count(vm, 2, 2, 0, 0);
    DosDir* d;
    if (int rc = find_listing(vm, 1, &d)) return rc;
    const char* entry = vm_check_string(vm, 2, nullptr);
    char out[DOS_PATH_SIZE];
    if (int rc = dos_directory_entry_name(vm, d, entry, out, sizeof out)) return rc;
    vm_push_string(vm, out);
    return 1;
}

int dos_cmd_count_directory_entries(VMState* vm) {
    check_arg_count(vm, 1, 3, 0, 0);
    DosDir* d;
    if (int rc = find_listing(vm, 1, &d)) return rc;
    // The mode is checked after the count has run, so an unknown mode still rewinds the handle
    // before it gives an error.
    int64_t mode = vm_opt_integer(vm, 2, COUNTFILES);
    int recursive = dos_flag(vm, 3);
    double files = 0, dirs = 0;
    if (int rc = dos_directory_count(d, recursive, &files, &dirs)) return rc;
    switch (mode) {
        case COUNTFILES: vm_push_number(vm, files); return 1;
        case COUNTDIRECTORIES: vm_push_number(vm, dirs); return 1;
        case COUNTBOTH: vm_push_number(vm, files + dirs); return 1;
        case COUNTSEPARATE:
            // The files go first, so they are the first of the two results.
            vm_push_number(vm, files);
            vm_push_number(vm, dirs);
            return 2;
        default: return ERR_WRONGUSAGE;
    }
}

int dos_cmd_read_directory(VMState* vm) {
    check_arg_count(vm, 3, 4, 0, 0);
    const char* path;
    if (int name_rc = dos_name_arg(vm, 1, &path)) return name_rc;
    vm_check_table(vm, 2);
    vm_check_table(vm, 3);
    // Sorting is on when the argument is absent or nil.
    int sort = vm_is_none(vm, 4) || vm_is_nil(vm, 4) ? 1 : dos_flag(vm, 4);
    std::vector<std::string> files, dirs;
    if (int rc = dos_read_directory(path, sort, &files, &dirs)) return rc;
    for (int t = 0; t < 2; ++t) {
        const std::vector<std::string>& list = t == 0 ? files : dirs;
        int table = t == 0 ? 2 : 3;
        int i = 0;
        // Entries are stored from index 0 and an empty string follows the last one. Two files fill
        // 0 and 1 with the mark at 2, and an empty list has it at 0. The mark is not part of the
        // returned counts.
        for (const std::string& s : list) {
            vm_push_lstring(vm, s.data(), s.size());
            vm_raw_set_index(vm, table, i++);
        }
        vm_push_string(vm, "");
        vm_raw_set_index(vm, table, i);
    }
    vm_push_number(vm, static_cast<double>(files.size()));
    vm_push_number(vm, static_cast<double>(dirs.size()));
    return 2;
}

int dos_cmd_directory_items(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    const char* path;
    if (int name_rc = dos_name_arg(vm, 1, &path)) return name_rc;
    auto* u = static_cast<DosDirScan*>(vm_new_userdata(vm, sizeof(DosDirScan)));
    *u = DosDirScan{nullptr, nullptr, nullptr};
    // The fields are cleared and the metatable attached before the open, so a scan abandoned
    // halfway still releases its lock through dos_dir_udata_gc.
    vm_get_metatable_by_name(vm, "DIR*");
    vm_set_metatable(vm, -2);
    if (int rc = dos_directory_scan_open(path, u)) return rc;
    // The closure takes the userdata from the top of the stack as its single upvalue, where
    // directory_items_next looks for it.
    vm_push_closure(vm, directory_items_next, 1);
    return 1;
}

int dos_cmd_monitor_directory(VMState* vm) {
    check_arg_count(vm, 2, 3, 8, 0);
    const NewObjectId nid = get_new_object_id_arg(vm, 1);
    DosMonitorOpen o{};
    if (int name_rc = dos_name_arg(vm, 2, &o.path)) return name_rc;
    o.number = nid.number;
    o.nil = nid.nil;
    o.user_data = VM_NOREF;
    if (!vm_is_none(vm, 3) && !vm_is_nil(vm, 3)) {
        vm_check_table(vm, 3);
        o.all = flag_field(vm, 3, "all", 0);
        o.report_changes = flag_field(vm, 3, "reportchanges", 0);
        int found = 0;
        // Takes a reference so that the script value outlives this call. The engine owns it from
        // dos_directory_monitor on, and releases it on failure or when the handle closes, so it
        // must not be released here.
        o.user_data = get_field_ref(vm, 3, "userdata", &found);
        if (!found) o.user_data = VM_NOREF;
    }
    DosDir* d = nullptr;
    if (int rc = dos_directory_monitor(vm, o, &d)) return rc;
    if (!nid.nil) return 0;
    vm_push_pointer(vm, d);
    return 1;
}
