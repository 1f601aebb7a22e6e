// Directories of the "dos" library: directory handles over locked directories and
// linked-directory trees, whole-directory reads, the DirectoryItems iterator, entry
// counts, and directory monitors that watch a folder on a worker thread and report
// through the cross-thread event queue.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "files/dos_lib.h"
#include "files/vfs_lock.h"
#include "files/vfs_names.h"
#include "platform/os.h"
#include "base/error_codes.h"
#include "core/event_queue.h"
#include "core/memory.h"
#include "core/text_encoding.h"
#include "core/time_value.h"
#include "core/workers.h"
#include "runtime/errors.h"
#include "runtime/handler_helpers.h"
#include "runtime/object_library.h"
#include "runtime/tags.h"
#include "vm/vm_api.h"
#include "vm/vm_aux.h"

namespace {

DosDir* g_dirs = nullptr;
// Notifications closer together than this count as one burst.
const TimeValue kBurstGap{0, 100000};

DosDir* lookup(const ObjectId& id) {
    for (DosDir* d = g_dirs; d; d = d->next)
        if (object_id_equal(d->id, id)) return d;
    return nullptr;
}

void dirtree_free(DirTreeNode* node) {
    while (node) {
        DirTreeNode* next = node->next;
        dirtree_free(node->child);
        sys_free(node->name);
        sys_free(node);
        node = next;
    }
}

void free_dir(VMState* vm, DosDir* d) {
    for (DosDir** p = &g_dirs; *p; p = &(*p)->next) {
        if (*p == d) {
            *p = d->next;
            break;
        }
    }
    if (d->monitor) {
        dirmon_free(d->monitor);
        d->monitor = nullptr;
    }
    if (d->monitor_ref != VM_NOREF && vm) vm_unref(vm, VM_REGISTRY_INDEX, d->monitor_ref);
    if (d->lock) vfs_unlock(d->lock);
    if (!d->tree_not_owned) dirtree_free(d->tree);
    if (vm) objdata_free_all(vm, &d->user_data);
    sys_free(d);
}

void append_dir(DosDir* d) {
    DosDir** p = &g_dirs;
    while (*p) p = &(*p)->next;
    *p = d;
}

int find_arg(VMState* vm, int index, DosDir** out) {
    ObjectId id{};
    get_object_id_arg(&id, vm, index);
    return dos_find_directory(id, out);
}

// A handle that lists entries (monitors do not).
int find_listing(VMState* vm, int index, DosDir** out) {
    if (int rc = find_arg(vm, index, out)) return rc;
    return (*out)->monitor ? ERR_WRONGUSAGE : 0;
}

void current_date(char* out, size_t size) {
    if (g_dos_hooks.current_date) {
        g_dos_hooks.current_date(out, size);
        return;
    }
    char text[DOS_DATE_SIZE];
    dos_format_time(static_cast<int64_t>(os_get_seconds(1)), text);
    std::snprintf(out, size, "%s", text);
}

void set_uniform_dates(VMState* vm) {
    char now[DOS_DATE_SIZE];
    current_date(now, sizeof now);
    set_field_int(vm, "flags", 15);
    set_field_string(vm, "time", now);
    set_field_string(vm, "lastaccesstime", now);
    set_field_string(vm, "creationtime", now);
}

void push_tree_entry(VMState* vm, const DosDir* d, const DirTreeNode* node) {
    vm_new_table(vm);
    set_field_string(vm, "name", node->name ? node->name : "");
    set_field_int(vm, "type", node->is_directory ? DOSTYPE_DIRECTORY : DOSTYPE_FILE);
    if (!node->is_directory) set_field_double(vm, "size", node->size);
    if (d->uniform_dates)
        set_uniform_dates(vm);
    else
        set_field_int(vm, "flags", 0);
}

// The children of a directory as one level of counts; recursive counts enter each
// subdirectory that can be locked (once per real path).
void count_locked(const char* path, int recursive, std::set<std::string>* seen, double* files, double* dirs) {
    VfsLock* lock = vfs_lock(path, VFS_LOCK_READ | VFS_LOCK_FINAL_PATH | VFS_LOCK_NO_FILEADAPTERS);
    if (!lock) return;
    if (!seen->insert(lock->name).second || vfs_dir_handle(lock, nullptr) != 0) {
        vfs_unlock(lock);
        return;
    }
    std::vector<std::string> subdirs;
    const char* name;
    int32_t isdir = 0;
    while (vfs_examine_next(lock, nullptr, &name, &isdir, nullptr)) {
        if (isdir) {
            *dirs += 1;
            if (recursive) subdirs.push_back(std::string(lock->name) + "/" + name);
        } else {
            *files += 1;
        }
    }
    vfs_unlock(lock);
    for (const std::string& s : subdirs) count_locked(s.c_str(), recursive, seen, files, dirs);
}

void count_tree(const DirTreeNode* node, int recursive, double* files, double* dirs) {
    for (; node; node = node->next) {
        if (node->is_directory) {
            *dirs += 1;
            if (recursive) count_tree(node->child, recursive, files, dirs);
        } else {
            *files += 1;
        }
    }
}

int rewind(DosDir* d) {
    d->ended = 0;
    if (d->lock) return vfs_rewind_dir(d->lock);
    d->tree_started = 0;
    d->cursor = nullptr;
    return 0;
}

// ---- "DIR*" iterator ----

struct DirUdata {
    VfsLock* lock;
    OsDir* scan;
    void* unused;
};

int directory_items_next(VMState* vm) {
    auto* u = static_cast<DirUdata*>(vm_to_pointer(vm, vm_upvalue_index(1)));
    if (!u || !u->lock) return 0;
    const char* name;
    int32_t isdir = 0;
    FileInfo info;
    if (!vfs_examine_next(u->lock, nullptr, &name, &isdir, &info)) {
        vfs_unlock(u->lock);
        u->lock = nullptr;
        u->scan = nullptr;
        return 0;
    }
    vm_push_string(vm, name);
    dos_entry_table(vm, &info);
    set_field_string(vm, "name", name);
    return 2;
}

// ---- monitors ----

struct MonitorPass {
    DirMonitor* monitor;
    int changes;
};

void monitor_notify(void* user, int kind, const char* name) {
    auto* pass = static_cast<MonitorPass*>(user);
    ++pass->changes;
    DirMonitor* m = pass->monitor;
    if (!m->report_changes) return;
    size_t length = std::strlen(name);
    auto* notice = static_cast<FileChangeNotice*>(sys_alloc(sizeof(FileChangeNotice) + length, 1));
    if (!notice) return;
    notice->monitor = m;
    notice->kind = kind;
    std::memcpy(notice->text, name, length + 1);
    notice->name = notice->text;
    evq_post(EVK_FILE_CHANGE, ObjectId{0, notice}, 0, 1, 0, 1);
}

int monitor_body(void* record, void*, WorkerThread* thread) {
    auto* m = static_cast<DirMonitor*>(record);
    bool first = true;
    TimeValue last{0, 0};
    while (!os_thread_stop_requested(thread)) {
        MonitorPass pass{m, 0};
        int n = os_dir_watch_wait(m->watch, 50, monitor_notify, &pass);
        if (n < 0) break;
        if (n == 0 || m->report_changes) continue;
        TimeValue now;
        os_get_time(&now);
        TimeValue gap = now;
        time_sub(&gap, &last);
        bool burst = !first && time_cmp(&gap, &kBurstGap) < 0;
        if (first || m->all || !burst) evq_post(EVK_DIR_CHANGED, m->event_id, 0, 1, 0, 1);
        first = false;
        last = now;
    }
    return 1;
}

void monitor_entry(WorkerThread* thread) {
    auto* m = static_cast<DirMonitor*>(os_thread_userdata(thread));
    worker_run_body(thread, m, nullptr, &m->lock, &m->event, monitor_body);
}

}  // namespace

// ---- lookups and shared routines ----

DosDir** dos_dir_list() { return &g_dirs; }

int dos_find_directory(const ObjectId& id, DosDir** out) {
    DosDir* d = lookup(id);
    if (out) *out = d;
    if (d) return 0;
    if (id.pointer) return ERR_FINDARRAY;
    set_error_arg_number(id.number);
    return ERR_FINDDIR;
}

int dos_close_directory(VMState* vm, const ObjectId& id) {
    DosDir* d;
    if (int rc = dos_find_directory(id, &d)) return rc;
    free_dir(vm, d);
    return 0;
}

void dos_close_all_directories(VMState* vm) {
    while (g_dirs) free_dir(vm, g_dirs);
}

namespace {

DirTreeNode* find_path_in(DirTreeNode* node, const char* path, const std::string& prefix) {
    for (; node; node = node->next) {
        char joined[DOS_PATH_SIZE];
        std::snprintf(joined, sizeof joined, "%s", prefix.c_str());
        if (!path_add_part(joined, node->name ? node->name : "", sizeof joined)) continue;
        for (char* c = joined; *c; ++c)
            if (*c == '\\') *c = '/';
        if (text_casecmp(joined, path) == 0) return node;
        if (node->child)
            if (DirTreeNode* hit = find_path_in(node->child, path, joined)) return hit;
    }
    return nullptr;
}

}  // namespace

DirTreeNode* dirtree_find_path(DirTreeNode* tree, const char* path, const char* prefix) {
    if (!path) return nullptr;
    std::string wanted = path;
    std::replace(wanted.begin(), wanted.end(), '\\', '/');
    return find_path_in(tree, wanted.c_str(), prefix ? prefix : "");
}

const char* dirtree_find_catalog(DirTreeNode* tree) {
    for (DirTreeNode* node = tree; node; node = node->next) {
        const char* name = node->name ? node->name : "";
        size_t n = std::strlen(name);
        if (n >= 8 && text_casecmp(name + n - 8, ".catalog") == 0) return name;
        if (const char* hit = dirtree_find_catalog(node->child)) return hit;
    }
    return nullptr;
}

DirMonitor* dirmon_create(const char* path, const ObjectId& event_id, int all, int report_changes, int user_data) {
    auto* m = static_cast<DirMonitor*>(sys_alloc(sizeof(DirMonitor), 1));
    if (!m) return nullptr;
    m->event_id = event_id;
    m->all = all;
    m->report_changes = report_changes;
    m->user_data = user_data;
    VfsLock* lock = vfs_lock(path, VFS_LOCK_READ);
    if (!lock || lock->linked || !lock->stat.is_directory) {
        vfs_unlock(lock);
        sys_free(m);
        return nullptr;
    }
    std::snprintf(m->path, sizeof m->path, "%s", lock->name);
    vfs_unlock(lock);
    m->watch = os_dir_watch_open(m->path);
    if (!m->watch) {
        sys_free(m);
        return nullptr;
    }
    m->thread = os_thread_start("Glimmerix directory monitor", monitor_entry, m, 0, 0, 0);
    if (!m->thread) {
        os_dir_watch_close(m->watch);
        sys_free(m);
        return nullptr;
    }
    return m;
}

void dirmon_free(DirMonitor* monitor) {
    if (!monitor) return;
    if (monitor->thread) os_thread_stop(monitor->thread);
    os_dir_watch_close(monitor->watch);
    sys_free(monitor);
}

int dos_dir_udata_gc(VMState* vm) {
    auto* u = static_cast<DirUdata*>(vm_to_pointer(vm, 1));
    if (u && u->lock) {
        vfs_unlock(u->lock);
        u->lock = nullptr;
        u->scan = nullptr;
    }
    return 0;
}

// ---- commands ----

int dos_cmd_open_directory(VMState* vm) {
    check_arg_count(vm, 2, 3, 0, 0);
    NewObjectId nid = get_new_object_id_arg(vm, 1);
    const char* path;
    if (int name_rc = dos_name_arg(vm, 2, &path)) return name_rc;
    int list_directories = 1;
    DirTreeNode* tree = nullptr;
    int use_tree = 0;
    DosOptions options{};
    if (!vm_is_none(vm, 3) && !vm_is_nil(vm, 3)) {
        vm_check_table(vm, 3);
        vm_push_string(vm, "recursive");
        vm_get_table(vm, 3);
        if (!vm_is_nil(vm, -1)) list_directories = dos_flag(vm, -1) ? 1 : 0;
        vm_pop(vm, 1);
        vm_push_string(vm, "__direntries");
        vm_get_table(vm, 3);
        if (vm_type(vm, -1) == VT_POINTER) {
            tree = static_cast<DirTreeNode*>(vm_to_pointer(vm, -1));
            use_tree = 1;
        }
        vm_pop(vm, 1);
        vm_push_string(vm, "__emptydir");
        vm_get_table(vm, 3);
        if (dos_flag(vm, -1)) use_tree = 1;
        vm_pop(vm, 1);
    }
    if (!nid.nil) {
        if (DosDir* old = lookup(ObjectId{nid.number, nullptr})) free_dir(vm, old);
    }
    int uniform = g_rtag_loader_flag ? 1 : 0;
    int not_owned = 0;
    VfsLock* lock = nullptr;
    if (!use_tree && path[0] == ':' && path[1] == ':' && path[2] == ':' &&
        ((path[3] >= '0' && path[3] <= '9') || path[3] == '-')) {
        char* end = nullptr;
        long number = std::strtol(path + 3, &end, 10);
        DosDir* base = lookup(ObjectId{static_cast<int32_t>(number), nullptr});
        if (!base || !end || *end != ',') {
            set_error_arg_number(static_cast<int>(number));
            return ERR_FINDDIR;
        }
        DirTreeNode* node = dirtree_find_path(base->tree, end + 1, "");
        if (!node || !node->is_directory) {
            set_error_arg_number(static_cast<int>(number));
            return ERR_FINDDIR;
        }
        tree = node->child;
        use_tree = 1;
        not_owned = 1;
        uniform = 1;
    } else if (!use_tree) {
        if (int rc = dos_read_options(vm, 3, &options)) return rc;
        lock = vfs_lock(path, VFS_LOCK_READ | VFS_LOCK_ADAPTERS, options.adapter, options.tags);
        dos_free_options(&options);
        if (!lock) {
            set_error_arg_string(path);
            return ERR_LOCK2;
        }
        if (int rc = vfs_dir_handle(lock, nullptr)) {
            vfs_unlock(lock);
            return rc;
        }
    }
    auto* d = static_cast<DosDir*>(sys_alloc(sizeof(DosDir), 1));
    if (!d) {
        vfs_unlock(lock);
        return ERR_MEM;
    }
    d->type = OBJTYPE_DIRECTORY;
    d->id = nid.nil ? ObjectId{0, d} : ObjectId{nid.number, nullptr};
    d->lock = lock;
    d->scan = lock ? lock->dir : nullptr;
    d->list_directories = list_directories;
    d->tree = tree;
    d->tree_not_owned = not_owned;
    d->uniform_dates = uniform;
    d->monitor_ref = VM_NOREF;
    append_dir(d);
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
    if (d->ended) return 0;
    if (d->lock) {
        const char* name;
        int32_t isdir = 0;
        FileInfo info;
        while (vfs_examine_next(d->lock, nullptr, &name, &isdir, &info)) {
            if (isdir && !d->list_directories) continue;
            dos_entry_table(vm, &info);
            set_field_string(vm, "name", name);
            if (d->uniform_dates) set_uniform_dates(vm);
            return 1;
        }
    } else {
        if (!d->tree_started) {
            d->cursor = d->tree;
            d->tree_started = 1;
        }
        if (d->cursor) {
            push_tree_entry(vm, d, d->cursor);
            d->cursor = d->cursor->next;
            return 1;
        }
    }
    d->ended = 1;
    return 0;
}

int dos_cmd_rewind_directory(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    DosDir* d;
    if (int rc = find_listing(vm, 1, &d)) return rc;
    return rewind(d);
}

int dos_cmd_get_directory_entry(VMState* vm) {
    check_arg_count(vm, 2, 2, 0, 0);
    DosDir* d;
    if (int rc = find_listing(vm, 1, &d)) return rc;
    const char* entry = vm_check_string(vm, 2, nullptr);
    char out[DOS_PATH_SIZE];
    if (d->lock) {
        if (!vfs_name_from_lock(d->lock, out, sizeof out) || !path_add_part(out, entry, sizeof out)) return ERR_MEM;
        vm_push_string(vm, out);
        return 1;
    }
    DirTreeNode* node = dirtree_find_path(d->tree, entry, "");
    if (!node) {
        set_error_arg_string(entry);
        return ERR_READFILE;
    }
    if (node->is_directory) {
        std::string path = entry;
        std::replace(path.begin(), path.end(), '\\', '/');
        std::snprintf(out, sizeof out, ":::%d,%s", d->id.number, path.c_str());
        vm_push_string(vm, out);
        return 1;
    }
    char container[DOS_PATH_SIZE] = "";
    int64_t base = 0;
    if (g_dos_hooks.applet_container) g_dos_hooks.applet_container(vm, container, sizeof container, &base);
    if (!vfs_make_chunk_name(vfs_file_part(entry), out, sizeof out, node->offset, node->size, base, container))
        return ERR_MEM;
    vm_push_string(vm, out);
    return 1;
}

int dos_cmd_count_directory_entries(VMState* vm) {
    check_arg_count(vm, 1, 3, 0, 0);
    DosDir* d;
    if (int rc = find_listing(vm, 1, &d)) return rc;
    int64_t mode = vm_opt_integer(vm, 2, COUNTFILES);
    int recursive = dos_flag(vm, 3);
    if (int rc = rewind(d)) return rc;
    double files = 0, dirs = 0;
    if (d->lock) {
        std::set<std::string> seen;
        count_locked(d->lock->name, recursive, &seen, &files, &dirs);
    } else {
        count_tree(d->tree, recursive, &files, &dirs);
    }
    if (int rc = rewind(d)) return rc;
    switch (mode) {
        case COUNTFILES: vm_push_number(vm, files); return 1;
        case COUNTDIRECTORIES: vm_push_number(vm, dirs); return 1;
        case COUNTBOTH: vm_push_number(vm, files + dirs); return 1;
        case COUNTSEPARATE:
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
    int sort = vm_is_none(vm, 4) || vm_is_nil(vm, 4) ? 1 : dos_flag(vm, 4);
    set_error_arg_string(path);
    VfsLock* lock = vfs_lock(path, VFS_LOCK_READ | VFS_LOCK_NO_FILEADAPTERS);
    if (!lock) return ERR_LOCK2;
    if (int rc = vfs_dir_handle(lock, nullptr)) {
        vfs_unlock(lock);
        return rc;
    }
    std::vector<std::string> files, dirs;
    const char* name;
    int32_t isdir = 0;
    while (vfs_examine_next(lock, nullptr, &name, &isdir, nullptr)) (isdir ? dirs : files).push_back(name);
    vfs_unlock(lock);
    if (sort) {
        std::sort(files.begin(), files.end());
        std::sort(dirs.begin(), dirs.end());
    }
    for (int t = 0; t < 2; ++t) {
        const std::vector<std::string>& list = t == 0 ? files : dirs;
        int table = t == 0 ? 2 : 3;
        int i = 0;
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
    auto* u = static_cast<DirUdata*>(vm_new_userdata(vm, sizeof(DirUdata)));
    *u = DirUdata{nullptr, nullptr, nullptr};
    vm_get_metatable_by_name(vm, "DIR*");
    vm_set_metatable(vm, -2);
    VfsLock* lock = vfs_lock(path, VFS_LOCK_READ | VFS_LOCK_NO_FILEADAPTERS);
    if (!lock) {
        set_error_arg_string(path);
        return ERR_LOCK2;
    }
    OsDir* scan = nullptr;
    if (int rc = vfs_dir_handle(lock, &scan)) {
        vfs_unlock(lock);
        return rc;
    }
    u->lock = lock;
    u->scan = scan;
    vm_push_closure(vm, directory_items_next, 1);
    return 1;
}

int dos_cmd_monitor_directory(VMState* vm) {
    check_arg_count(vm, 2, 3, 8, 0);
    NewObjectId nid = get_new_object_id_arg(vm, 1);
    const char* path;
    if (int name_rc = dos_name_arg(vm, 2, &path)) return name_rc;
    int all = 0, report = 0, ref = VM_NOREF;
    if (!vm_is_none(vm, 3) && !vm_is_nil(vm, 3)) {
        vm_check_table(vm, 3);
        vm_push_string(vm, "all");
        vm_get_table(vm, 3);
        all = dos_flag(vm, -1) ? 1 : 0;
        vm_pop(vm, 1);
        vm_push_string(vm, "reportchanges");
        vm_get_table(vm, 3);
        report = dos_flag(vm, -1) ? 1 : 0;
        vm_pop(vm, 1);
        int found = 0;
        ref = get_field_ref(vm, 3, "userdata", &found);
        if (!found) ref = VM_NOREF;
    }
    if (!nid.nil) {
        if (DosDir* old = lookup(ObjectId{nid.number, nullptr})) free_dir(vm, old);
    }
    auto* d = static_cast<DosDir*>(sys_alloc(sizeof(DosDir), 1));
    if (!d) {
        if (ref != VM_NOREF) vm_unref(vm, VM_REGISTRY_INDEX, ref);
        return ERR_MEM;
    }
    d->type = OBJTYPE_DIRECTORY;
    d->id = nid.nil ? ObjectId{0, d} : ObjectId{nid.number, nullptr};
    d->monitor_ref = ref;
    d->list_directories = 1;
    append_dir(d);
    d->monitor = dirmon_create(path, d->id, all, report, ref);
    if (!d->monitor) {
        free_dir(vm, d);
        return ERR_MONITORDIR;
    }
    if (!nid.nil) return 0;
    vm_push_pointer(vm, d);
    return 1;
}
