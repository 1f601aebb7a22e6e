// Directories of the "dos" library, the engine side: directory handles over locked
// directories and linked-directory trees, entry counts, whole-directory reads, the
// DirectoryItems scan, and directory monitors that watch a folder on a worker thread and
// report through the cross-thread event queue. The commands are in dos_dirs_lib.cpp.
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
#include "runtime/object_library.h"

namespace {

// Listing handles and monitors share this singly linked list, so one number names at most one of
// them. Records enter through append_dir and leave through free_dir; the monitor worker does not
// walk the list, it is given its own record directly.
DosDir* g_dirs = nullptr;
// Notifications closer together than this count as one burst.
const TimeValue kBurstGap{0, 100000};

// A numbered handle carries its number and a null pointer, while a handle opened without a number
// carries 0 and its own address. The caller has to build the id in the same form, and gets null
// when nothing matches.
DosDir* lookup(const ObjectId& id) {
    for (DosDir* d = g_dirs; d; d = d->next)
        if (object_id_equal(d->id, id)) return d;
    return nullptr;
}

// Siblings are freed in the loop and children by recursion, so stack depth follows the nesting of
// the tree and not the number of entries. The next link is read first because the node is gone by
// the end of the pass.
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
    // Walking the links instead of the records lets the head and a middle record be removed by the
    // same assignment.
    for (DosDir** p = &g_dirs; *p; p = &(*p)->next) {
        if (*p == d) {
            *p = d->next;
            break;
        }
    }
    // The worker is stopped before the reference and the record go away, since the events it posts
    // carry this handle's id.
    if (d->monitor) {
        dirmon_free(d->monitor);
        d->monitor = nullptr;
    }
    dos_release_ref(vm, d->monitor_ref);
    if (d->lock) vfs_unlock(d->lock);
    // A handle opened on a subdirectory of another handle's tree borrows those nodes; freeing them
    // here would free them a second time when the base handle closes.
    if (!d->tree_not_owned) dirtree_free(d->tree);
    if (vm) objdata_free_all(vm, &d->user_data);
    sys_free(d);
}

// The link of the new record is not set here, so it must already be null or the list would have no
// proper end.
void append_dir(DosDir* d) {
    DosDir** p = &g_dirs;
    while (*p) p = &(*p)->next;
    *p = d;
}

// The children of a directory as one level of counts; recursive counts enter each
// subdirectory that can be locked (once per real path).
void count_locked(const char* path, int recursive, std::set<std::string>* seen, double* files, double* dirs) {
    VfsLock* lock = vfs_lock(path, VFS_LOCK_READ | VFS_LOCK_FINAL_PATH | VFS_LOCK_NO_FILEADAPTERS);
    if (!lock) return;
    // Inserting the resolved name doubles as the test for a repeat visit, which keeps links that
    // lead back to a parent from recursing without end.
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
            // The subdirectory has already been counted in its parent, even if it later cannot be
            // locked. With two files and one subdirectory holding three files, a plain count gives
            // 2 and 1, a recursive one 5 and 1.
            if (recursive) subdirs.push_back(std::string(lock->name) + "/" + name);
        } else {
            *files += 1;
        }
    }
    vfs_unlock(lock);
    // Subdirectories are entered after the unlock, so this routine holds one lock at a time
    // however deep the recursion goes.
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

// ---- monitors ----

struct MonitorPass {
    DirMonitor* monitor;
    int changes;
};

// Called back from os_dir_watch_wait on the worker thread, so it must not touch the VM; it reaches
// the program by posting to the event queue.
void monitor_notify(void* user, int kind, const char* name) {
    auto* pass = static_cast<MonitorPass*>(user);
    ++pass->changes;
    DirMonitor* m = pass->monitor;
    // Without per-change reports nothing is posted here, and monitor_body sends one general event
    // for the whole wait instead.
    if (!m->report_changes) return;
    size_t length = std::strlen(name);
    // The name is copied into the same block as the notice, because the event is handled later,
    // after this callback has returned. Copying length + 1 bytes brings the terminator along.
    auto* notice = static_cast<FileChangeNotice*>(sys_alloc(sizeof(FileChangeNotice) + length, 1));
    if (!notice) return;
    notice->monitor = m;
    notice->kind = kind;
    std::memcpy(notice->text, name, length + 1);
    notice->name = notice->text;
    // The notice travels in the pointer half of the id and is not freed here, as the receiver
    // still has to read it.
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
        // Zero means the wait ended without a change, so the loop goes back to test for a stop
        // request. With report_changes set, monitor_notify has already posted the events.
        if (n == 0 || m->report_changes) continue;
        TimeValue now;
        os_get_time(&now);
        TimeValue gap = now;
        time_sub(&gap, &last);
        // With a previous notification at {5, 0} and this one at {5, 60000}, the gap {0, 60000} is
        // below kBurstGap and counts as a burst. The first notification has no predecessor, so it
        // is excluded.
        bool burst = !first && time_cmp(&gap, &kBurstGap) < 0;
        if (first || m->all || !burst) evq_post(EVK_DIR_CHANGED, m->event_id, 0, 1, 0, 1);
        first = false;
        // The time moves on even when no event was posted, so a steady stream of close changes
        // stays one burst. Changes at 0, 60000 and 120000 give one event unless all is set,
        // because the third is measured from the second.
        last = now;
    }
    return 1;
}

void monitor_entry(WorkerThread* thread) {
    auto* m = static_cast<DirMonitor*>(os_thread_userdata(thread));
    worker_run_body(thread, m, nullptr, &m->lock, &m->event, monitor_body);
}

}  // namespace

void dos_current_date(char* out, size_t size) {
    if (g_dos_hooks.current_date) {
        g_dos_hooks.current_date(out, size);
        return;
    }
    // The text is formatted at its full size first and then copied, so a smaller caller buffer
    // gets a shortened but terminated string.
    char text[DOS_DATE_SIZE];
    dos_format_time(static_cast<int64_t>(os_get_seconds(1)), text);
    std::snprintf(out, size, "%s", text);
}

// ---- lookups and shared routines ----

DosDir** dos_dir_list() { return &g_dirs; }

int dos_find_directory(const ObjectId& id, DosDir** out) {
    DosDir* d = lookup(id);
    // The result is written on failure too, as null, so callers must test the return code before
    // using it.
    if (out) *out = d;
    if (d) return 0;
    // An id with a pointer has no useful number to show, so it gets its own error code; a numbered
    // id puts its number into the message.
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

// Depth-first search that rebuilds the path of a node from its parents' names. For "docs/a.txt" it
// compares "docs", then enters its children and compares "docs/a.txt", ignoring case.
DirTreeNode* find_path_in(DirTreeNode* node, const char* path, const std::string& prefix) {
    for (; node; node = node->next) {
        char joined[DOS_PATH_SIZE];
        std::snprintf(joined, sizeof joined, "%s", prefix.c_str());
        // A path that does not fit the buffer skips the node together with its children, rather
        // than comparing a cut-off name.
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

// Backslashes in the wanted path become slashes, matching what find_path_in does to the joined
// names, so either separator finds the node.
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
        // The suffix has 8 characters, so shorter names are ruled out before the pointer is moved
        // back. The returned name points into the tree and lives no longer than it, and carries no
        // parent path.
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
    // The lock serves to resolve the path and to refuse linked entries and plain files; it is
    // released before watching starts, as the watch works from the copied name.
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
    // The thread starts last, because monitor_body reads the watch and the flags from the record
    // as soon as it runs.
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
    // The thread goes first, since it waits on the watch and reads the record that are released
    // next.
    if (monitor->thread) os_thread_stop(monitor->thread);
    os_dir_watch_close(monitor->watch);
    sys_free(monitor);
}

// ---- what the commands do ----

int dos_tree_path_number(const char* path, long* number, const char** rest) {
    // For ":::12,gfx/icons" the number becomes 12 and rest points at ",gfx/icons". Checking for
    // the comma is left to the caller.
    if (!(path[0] == ':' && path[1] == ':' && path[2] == ':' &&
          ((path[3] >= '0' && path[3] <= '9') || path[3] == '-')))
        return 0;
    char* end = nullptr;
    *number = std::strtol(path + 3, &end, 10);
    *rest = end;
    return 1;
}

int dos_directory_open(VMState* vm, const DosDirOpen& o, DosDir** out) {
    *out = nullptr;
    if (!o.nil) {
        // Reusing a number closes its old handle up front, and that handle stays closed even if
        // the open below fails.
        if (DosDir* old = lookup(ObjectId{o.number, nullptr})) free_dir(vm, old);
    }
    DirTreeNode* tree = o.tree;
    int use_tree = o.use_tree;
    int uniform = o.uniform_dates;
    int not_owned = 0;
    VfsLock* lock = nullptr;
    long number = 0;
    const char* rest = nullptr;
    if (!use_tree && dos_tree_path_number(o.path, &number, &rest)) {
        DosDir* base = lookup(ObjectId{static_cast<int32_t>(number), nullptr});
        if (!base || !rest || *rest != ',') {
            set_error_arg_number(static_cast<int>(number));
            return ERR_FINDDIR;
        }
        // The step past the comma leaves the path inside the base handle's tree. Its children
        // become the new listing, marked as not owned so that closing this handle leaves the base
        // tree intact.
        DirTreeNode* node = dirtree_find_path(base->tree, rest + 1, "");
        if (!node || !node->is_directory) {
            set_error_arg_number(static_cast<int>(number));
            return ERR_FINDDIR;
        }
        tree = node->child;
        use_tree = 1;
        not_owned = 1;
        uniform = 1;
    } else if (!use_tree) {
        lock = vfs_lock(o.path, VFS_LOCK_READ | VFS_LOCK_ADAPTERS, o.adapter, o.tags);
        if (!lock) {
            set_error_arg_string(o.path);
            return ERR_LOCK2;
        }
        // Getting the directory handle now reports a path that is not a readable directory at open
        // time instead of at the first entry.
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
    d->id = o.nil ? ObjectId{0, d} : ObjectId{o.number, nullptr};
    d->lock = lock;
    d->scan = lock ? lock->dir : nullptr;
    d->list_directories = o.list_directories;
    d->tree = tree;
    d->tree_not_owned = not_owned;
    d->uniform_dates = uniform;
    // Marks that no script reference is held, since free_dir passes this field on for listing
    // handles as well.
    d->monitor_ref = -1;
    append_dir(d);
    *out = d;
    return 0;
}

int dos_directory_next(DosDir* d, DosDirEntry* out) {
    *out = DosDirEntry{};
    // Once the end is reached it stays reached until dos_directory_rewind clears the mark.
    if (d->ended) return 0;
    if (d->lock) {
        int32_t isdir = 0;
        while (vfs_examine_next(d->lock, nullptr, &out->name, &isdir, &out->info)) {
            if (isdir && !d->list_directories) continue;
            return 1;
        }
    } else {
        // The cursor is set on the first call, so a null cursor later means the end of the
        // siblings and not a fresh start. An empty tree ends at once.
        if (!d->tree_started) {
            d->cursor = d->tree;
            d->tree_started = 1;
        }
        if (d->cursor) {
            out->node = d->cursor;
            d->cursor = d->cursor->next;
            return 1;
        }
    }
    d->ended = 1;
    return 0;
}

int dos_directory_rewind(DosDir* d) {
    d->ended = 0;
    if (d->lock) return vfs_rewind_dir(d->lock);
    d->tree_started = 0;
    d->cursor = nullptr;
    return 0;
}

int dos_directory_entry_name(VMState* vm, DosDir* d, const char* entry, char* out, size_t size) {
    if (d->lock) {
        if (!vfs_name_from_lock(d->lock, out, size) || !path_add_part(out, entry, size)) return ERR_MEM;
        return 0;
    }
    DirTreeNode* node = dirtree_find_path(d->tree, entry, "");
    if (!node) {
        set_error_arg_string(entry);
        return ERR_READFILE;
    }
    if (node->is_directory) {
        // A linked directory is named in the form dos_directory_open accepts: entry "gfx\icons" of
        // handle 3 becomes ":::3,gfx/icons".
        std::string path = entry;
        std::replace(path.begin(), path.end(), '\\', '/');
        std::snprintf(out, size, ":::%d,%s", d->id.number, path.c_str());
        return 0;
    }
    char container[DOS_PATH_SIZE] = "";
    int64_t base = 0;
    if (g_dos_hooks.applet_container) g_dos_hooks.applet_container(vm, container, sizeof container, &base);
    // A linked file has no path of its own, so its name describes a chunk of the container by
    // offset and size. Without the hook the container stays empty and the base 0.
    if (!vfs_make_chunk_name(vfs_file_part(entry), out, size, node->offset, node->size, base, container))
        return ERR_MEM;
    return 0;
}

int dos_directory_count(DosDir* d, int recursive, double* files, double* dirs) {
    *files = *dirs = 0;
    // Counting rewinds the handle before and after, so a listing in progress starts over from the
    // first entry.
    if (int rc = dos_directory_rewind(d)) return rc;
    if (d->lock) {
        std::set<std::string> seen;
        count_locked(d->lock->name, recursive, &seen, files, dirs);
    } else {
        count_tree(d->tree, recursive, files, dirs);
    }
    return dos_directory_rewind(d);
}

int dos_read_directory(const char* path, int sort, std::vector<std::string>* files, std::vector<std::string>* dirs) {
    // Set ahead of the work so that either error below can name the path.
    set_error_arg_string(path);
    VfsLock* lock = vfs_lock(path, VFS_LOCK_READ | VFS_LOCK_NO_FILEADAPTERS);
    if (!lock) return ERR_LOCK2;
    if (int rc = vfs_dir_handle(lock, nullptr)) {
        vfs_unlock(lock);
        return rc;
    }
    const char* name;
    int32_t isdir = 0;
    while (vfs_examine_next(lock, nullptr, &name, &isdir, nullptr)) (isdir ? dirs : files)->push_back(name);
    vfs_unlock(lock);
    if (sort) {
        // Plain byte order, so "Zoo" sorts before "apple".
        std::sort(files->begin(), files->end());
        std::sort(dirs->begin(), dirs->end());
    }
    return 0;
}

int dos_directory_scan_open(const char* path, DosDirScan* scan) {
    VfsLock* lock = vfs_lock(path, VFS_LOCK_READ | VFS_LOCK_NO_FILEADAPTERS);
    if (!lock) {
        set_error_arg_string(path);
        return ERR_LOCK2;
    }
    OsDir* dir = nullptr;
    if (int rc = vfs_dir_handle(lock, &dir)) {
        vfs_unlock(lock);
        return rc;
    }
    scan->lock = lock;
    scan->scan = dir;
    return 0;
}

int dos_directory_scan_next(DosDirScan* scan, const char** name, FileInfo* info) {
    if (!scan || !scan->lock) return 0;
    int32_t isdir = 0;
    if (vfs_examine_next(scan->lock, nullptr, name, &isdir, info)) return 1;
    // Reaching the end releases the lock straight away, and the cleared lock makes further calls
    // return 0.
    dos_directory_scan_close(scan);
    return 0;
}

// Clearing the fields after the unlock makes a second close do nothing, which matters because both
// the end of a scan and the collector call it.
void dos_directory_scan_close(DosDirScan* scan) {
    if (scan && scan->lock) vfs_unlock(scan->lock);
    if (scan) scan->lock = nullptr, scan->scan = nullptr;
}

int dos_directory_monitor(VMState* vm, const DosMonitorOpen& o, DosDir** out) {
    *out = nullptr;
    if (!o.nil) {
        if (DosDir* old = lookup(ObjectId{o.number, nullptr})) free_dir(vm, old);
    }
    auto* d = static_cast<DosDir*>(sys_alloc(sizeof(DosDir), 1));
    if (!d) {
        // The reference in user_data belongs to this function from the start. No record exists yet
        // to carry it, so it is released by hand.
        dos_release_ref(vm, o.user_data);
        return ERR_MEM;
    }
    d->type = OBJTYPE_DIRECTORY;
    d->id = o.nil ? ObjectId{0, d} : ObjectId{o.number, nullptr};
    d->monitor_ref = o.user_data;
    d->list_directories = 1;
    append_dir(d);
    // The monitor gets the handle's own id, so its change events can be matched to this handle.
    d->monitor = dirmon_create(o.path, d->id, o.all, o.report_changes, o.user_data);
    if (!d->monitor) {
        // The record is already in the list and holds the reference, so free_dir undoes both.
        free_dir(vm, d);
        return ERR_MONITORDIR;
    }
    *out = d;
    return 0;
}
