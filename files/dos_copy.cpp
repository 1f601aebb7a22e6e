// Copying, moving and deleting files and directory trees (see dos_copy.h).
//
// Walks never follow symbolic links found inside a tree: a link is copied as a link and
// deleted as a link. A copy never writes onto its own source, and a directory is never
// copied into itself.
#include "files/dos_copy.h"

#include <cstring>
#include <initializer_list>
#include <new>
#include <string>
#include <vector>

#include "files/dos_lib.h"
#include "files/dos_ops.h"
#include "files/vfs_lock.h"
#include "files/vfs_names.h"
#include "files/vfs_stream.h"
#include "platform/os.h"
#include "base/error_codes.h"
#include "runtime/errors.h"
#include "runtime/handler_helpers.h"
#include "runtime/object_library.h"
#include "runtime/object_types.h"
#include "vm/vm_call.h"

namespace {

// The three sets reuse the same small numbers, so an "action" has a meaning only together with the
// operation that sends it: 1 asks about unprotecting in a delete, about overwriting in a copy, and
// reports copy progress in a move.
constexpr int DELETEFILE_STATUS = 0, DELETEFILE_UNPROTECT = 1, DELETEFILE_FAILED = 2;
constexpr int COPYFILE_STATUS = 0, COPYFILE_OVERWRITE = 1, COPYFILE_UNPROTECT = 2, COPYFILE_FAILED = 3;
constexpr int MOVEFILE_UNPROTECT = 0, MOVEFILE_COPY = 1, MOVEFILE_DELETE = 2, MOVEFILE_COPYFAILED = 3,
              MOVEFILE_DELETEFAILED = 4;

using Callback = DosCallback;
using DirEntry = DosWalkDir;
using DeleteState = DosDeleteState;
using CopyState = DosCopyState;
using Field = DosCallbackField;

// Asks the callback (see DosCallbackOps::ask).
int ask(VMState* vm, const Callback& cb, std::initializer_list<Field> fields, double* answer, bool* is_number) {
    // The field array and the texts it points at are built by the caller for this one call, so
    // they are valid only until ask returns.
    return cb.ops->ask(vm, cb, fields.begin(), static_cast<int>(fields.size()), answer, is_number);
}

// ---- small path helpers ----

std::string join(const std::string& dir, const std::string& name) {
    // An empty directory leaves the name relative, and a directory ending in '/' or ':' gets no
    // second separator: "a" and "b" give "a/b", "vol:" and "b" give "vol:b".
    if (dir.empty()) return name;
    if (dir.back() == '/' || dir.back() == ':') return dir + name;
    return dir + "/" + name;
}

bool ends_in_separator(const std::string& p) { return !p.empty() && (p.back() == '/' || p.back() == '\\'); }

// The last character is kept even when it is a separator, so "/" stays "/" while "dir//" becomes
// "dir".
void strip_separator(std::string* p) {
    while (p->size() > 1 && ends_in_separator(*p)) p->pop_back();
}

const char* file_part(const std::string& p) { return vfs_file_part(p.c_str()); }

// Chunk names do not stand for paths on the file system, so they are ruled out before the path is
// examined.
bool is_link(const std::string& p) {
    OsFileStat st;
    return !vfs_is_chunk_name(p.c_str()) && os_lstat_path(p.c_str(), &st) && st.is_link;
}

// Examines the entry itself rather than its target, so a link whose target is gone still counts as
// existing.
bool exists_no_follow(const std::string& p) {
    OsFileStat st;
    return os_lstat_path(p.c_str(), &st) != 0;
}

// The resolved path of an existing object ("" when it cannot be resolved).
std::string real_path(const std::string& p) {
    // An empty path stands for the current directory. The empty result of a failure makes inside()
    // answer false.
    char buffer[4096];
    if (!os_real_path(p.empty() ? "." : p.c_str(), buffer, sizeof buffer)) return {};
    return buffer;
}

// Compares device and inode after following links, so two different spellings, a hard link, or a
// symbolic link and its target all count as the same object.
bool same_object(const std::string& a, const std::string& b) {
    OsFileStat sa, sb;
    return os_stat_path(a.c_str(), &sa) && os_stat_path(b.c_str(), &sb) && sa.device == sb.device &&
           sa.inode == sb.inode;
}

// Whether inner is outer or lies inside it (both resolved).
bool inside(const std::string& inner, const std::string& outer) {
    if (inner.empty() || outer.empty()) return false;
    if (inner == outer) return true;
    // The added slash keeps the match on whole path components: "/a/bc" is not inside "/a/b",
    // because the prefix tested is "/a/b/". For the root a second slash would match nothing.
    const std::string prefix = outer == "/" ? outer : outer + "/";
    return inner.compare(0, prefix.size(), prefix) == 0;
}

// Works on the text alone: "/a/b" gives "/a", "/a" gives "/", and a plain "a" gives an empty
// string.
std::string parent_of(const std::string& p) {
    const size_t slash = p.find_last_of('/');
    if (slash == std::string::npos) return {};
    if (slash == 0) return "/";
    return p.substr(0, slash);
}

bool matches(const std::string& pattern, const char* name) { return dos_match_list(pattern.c_str(), name) != 0; }

// ---- the operation record ----

using StepFunction = AsyncStepFunction;
using CleanupFunction = AsyncCleanupFunction;

// Head of the list of started operations, chained through header.next. Synchronous runs are on it
// too, so they can be found and cancelled while they run.
ObjectHeader* g_operations = nullptr;
AsyncOperation* g_stepping = nullptr;  // the operation whose step runs now (the innermost)

// The list stores headers, so this cast holds only while header is the first member of
// AsyncOperation.
AsyncOperation* as_operation(ObjectHeader* h) { return reinterpret_cast<AsyncOperation*>(h); }

// Adds at the tail, which keeps the list in the order of starting. The new header's next must be
// null, or the walk would run on into whatever it points at.
void op_append(AsyncOperation* op) {
    ObjectHeader** tail = &g_operations;
    while (*tail) tail = &(*tail)->next;
    *tail = &op->header;
}

// Does nothing for an operation that is not listed. op_free relies on this, since it is also
// called for operations that were cancelled or deferred and so unlinked before.
void op_unlink(AsyncOperation* op) {
    for (ObjectHeader** p = &g_operations; *p; p = &(*p)->next) {
        if (*p == &op->header) {
            *p = op->header.next;
            break;
        }
    }
}

// Takes the operation off the list and frees it; one that is running is only marked,
// and its runner frees it when the step has returned.
void op_free(VMState* vm, AsyncOperation* op) {
    // Unlinking comes first even for a running operation: from the moment of the cancel, a lookup
    // no longer finds it.
    op_unlink(op);
    if (op->running) {
        op->cancelled = true;
        return;
    }
    // The clean-up needs the operation and its state, so it runs before the user data and the
    // record itself are freed.
    if (op->cleanup) op->cleanup(vm, op);
    objdata_free_all(vm, &op->header.user_data);
    delete op;
}

// Operations an error ended while it unwound the VM: their clean-up uses the VM stack,
// which is whole again by the next command that looks up or starts an operation.
ObjectHeader* g_unwound = nullptr;

// header.next is reused as the link of the second list, so the operation must have left
// g_operations before it is written.
void op_defer(AsyncOperation* op) {
    op_unlink(op);
    op->header.next = g_unwound;
    g_unwound = &op->header;
}

// Each operation is taken off the list before it is freed, so code run by its clean-up finds a
// consistent list. Its running count must be back at zero by now, otherwise op_free would only
// mark it.
void op_free_unwound(VMState* vm) {
    while (g_unwound) {
        AsyncOperation* op = as_operation(g_unwound);
        g_unwound = op->header.next;
        op->header.next = nullptr;
        op_free(vm, op);
    }
}

// Runs one step. An operation cancelled while the step ran ends with the step as an
// abort (*finished set, ERR_USERABORT); the caller frees it then.
int op_run_step(VMState* vm, AsyncOperation* op, int* finished) {
    // A callback may start or continue another operation within this step, so the previous value
    // is kept and put back on each way out, exceptions included.
    AsyncOperation* const outer = g_stepping;
    g_stepping = op;
    // A count and not a flag: a synchronous run holds one for its whole loop and the step adds a
    // second, so the end of a step does not make the operation freeable.
    ++op->running;
    int r = 0;
    try {
        r = op->step(vm, op, finished);
    } catch (const std::bad_alloc&) {
        // The step's own allocation (script code it calls fails otherwise): an error of
        // the step, with the VM as the step found it, so the operation can be freed now.
        r = ERR_MEM;
    } catch (...) {
        // Errors of script code pass through here. The bookkeeping is undone and the caller
        // decides what becomes of the operation.
        g_stepping = outer;
        --op->running;
        throw;
    }
    g_stepping = outer;
    --op->running;
    // A cancel outweighs the step's own result, even when the step succeeded or failed with
    // another error.
    if (!op->cancelled) return r;
    *finished = 1;
    return ERR_USERABORT;
}

// Compares addresses and never reads through p, so a pointer to an operation that was freed long
// ago can be tested.
bool op_listed(const void* p) {
    for (ObjectHeader* o = g_operations; o; o = o->next)
        if (as_operation(o) == p) return true;
    return false;
}

// ---- deleting ----

struct DeleteParams {
    // The arguments shared by the deletions of one step. The pointers are borrowed from the
    // operation's state and must not outlive it.
    const char* adapter;
    UserTagList* tags;
    const std::string* pattern;  // null: none
    // Nonzero turns a missing or undeletable object into ERR_DELETEFILE; with zero it is passed
    // over, or the callback decides.
    int fail;
    int force;
    const Callback* cb;
    // Nonzero when the source of a move is being deleted; it selects the MOVEFILE numbers for the
    // callback instead of the DELETEFILE ones.
    int move;
};

// Deletes one object (a symbolic link as the link). 0, ERR_DELETEFILE or ERR_USERABORT.
int dos_delete_one(VMState* vm, const std::string& path, const DeleteParams& p) {
    // An object that the pattern leaves out counts as success, so a walk simply goes on.
    if (p.pattern && !matches(*p.pattern, file_part(path))) return 0;
    std::string full = path;
    bool read_only = false;
    // A link skips the lock and the read-only test and is deleted under the path as given. For
    // other objects the name is copied out of the lock before the lock is released, and the lock
    // is gone before the deletion.
    if (!is_link(path)) {
        VfsLock* lock = vfs_lock(path.c_str(), VFS_LOCK_READ | VFS_LOCK_ADAPTERS, p.adapter, p.tags);
        if (!lock) return p.fail ? ERR_DELETEFILE : 0;
        FileInfo info;
        vfs_examine(lock, &info);
        full = lock->name;
        vfs_unlock(lock);
        read_only = (info.protection & FILEATTR_READONLY) != 0;
    } else if (!exists_no_follow(path)) {
        return p.fail ? ERR_DELETEFILE : 0;
    }
    const bool has_cb = p.cb && p.cb->present();
    // Asks the callback about `action` on this file; *a is its number (0 for none).
    auto ask_about = [&](double action, double* a) {
        bool num = false;
        return ask(vm, *p.cb, {{"action", nullptr, action}, {"file", full.c_str(), 0}}, a, &num);
    };
    // With force the protection is cleared without a question. Without force and without a
    // callback the object stays and 0 is returned, even if fail is set. The callback keeps the
    // object with 0, aborts with -1, and any other number clears the protection.
    if (read_only) {
        bool unprotect = p.force != 0;
        if (!p.force) {
            if (!has_cb) return 0;
            double a = 0;
            if (int e = ask_about(p.move ? MOVEFILE_UNPROTECT : DELETEFILE_UNPROTECT, &a)) return e;
            if (a == 0) return 0;
            if (a == -1) return ERR_USERABORT;
            unprotect = true;
        }
        if (unprotect) {
            FileInfo normal{};
            normal.protection = FILEATTR_NORMAL;
            vfs_set_attributes(full.c_str(), 1, &normal, p.adapter, p.tags);
        }
    }
    // Asked before the deletion, so the callback can still prevent it. Here 1 aborts, unlike the
    // question about protection above, where -1 does.
    if (has_cb) {
        double a = 0;
        if (int e = ask_about(p.move ? MOVEFILE_DELETE : DELETEFILE_STATUS, &a)) return e;
        if (a == 1) return ERR_USERABORT;
    }
    // Repeats only when the callback answers -1 to a failure. With fail set the first failure is
    // returned without a question; otherwise 1 aborts and any other answer leaves the object in
    // place and reports success.
    for (;;) {
        if (vfs_delete(full.c_str(), p.adapter, p.tags)) return 0;
        if (p.fail) {
            set_error_arg_string(full.c_str());
            return ERR_DELETEFILE;
        }
        if (!has_cb) return 0;
        double a = 0;
        if (int e = ask_about(p.move ? MOVEFILE_DELETEFAILED : DELETEFILE_FAILED, &a)) return e;
        if (a == -1) continue;
        if (a == 1) return ERR_USERABORT;
        return 0;
    }
}

// Gives back the locks of a walk that was stopped midway. A walk that reached its end has already
// unlocked and popped each of its entries.
void release_stack(std::vector<DirEntry>* stack) {
    for (DirEntry& e : *stack) vfs_unlock(e.lock);
    stack->clear();
}

// Locks a directory of a walk and opens its scan. 0 or ERR_LOCK2 (path recorded).
int open_walk_dir(DirEntry* e, const char* adapter, UserTagList* tags) {
    // File adapters are kept out because the walk needs a real directory to scan, not a file that
    // an adapter presents.
    e->lock = vfs_lock(e->path.c_str(), VFS_LOCK_READ | VFS_LOCK_ADAPTERS | VFS_LOCK_NO_FILEADAPTERS, adapter, tags);
    if (!e->lock) {
        set_error_arg_string(e->path.c_str());
        return ERR_LOCK2;
    }
    // Taken now, before the contents change: a copy applies these flags and dates to the new
    // directory once it is filled.
    vfs_examine(e->lock, &e->info);
    // Tells the next steps to read entries instead of locking again. A failed lock leaves it
    // unset, so a further step on this entry tries the lock once more.
    e->started = true;
    OsDir* dir = nullptr;
    // Called to open the scan; the returned handle is not kept, as next_walk_entry reads it from
    // the lock.
    return vfs_dir_handle(e->lock, &dir);
}

// The next entry of a walk directory: 1 with its name and kind (a link is no
// directory), 0 at the end.
int next_walk_entry(DirEntry* e, std::string* name, bool* is_dir) {
    char buffer[1024];
    int32_t dir_flag = 0;
    if (!os_dir_next(e->lock->dir, buffer, sizeof buffer, &dir_flag)) return 0;
    *name = buffer;
    // The kind comes from examining the entry itself. The scan's own flag is used only if that
    // fails, for instance because the entry has just vanished.
    OsFileStat st;
    const std::string full = join(e->lock->name, buffer);
    *is_dir = os_lstat_path(full.c_str(), &st) ? st.is_directory != 0 : dir_flag != 0;
    return 1;
}

// The pattern is left out for a single file and for the top directory, which the caller named
// explicitly. Without a pattern in the state with_pattern has no effect.
DeleteParams delete_params(DeleteState* s, bool with_pattern, int fail) {
    return DeleteParams{s->adapter, s->tags, with_pattern && s->has_pattern ? &s->pattern : nullptr, fail,
                        s->force, &s->cb, 0};
}

// Handles at most one entry or one directory end per call. The stack holds the directories from
// the top to the current one. For a recursive delete of "a" with file "f" and folder "d" holding
// "g", read in that order, five steps delete f, enter d, delete g, delete d and delete a.
int delete_step(VMState* vm, AsyncOperation* op, int* finished) {
    auto* s = static_cast<DeleteState*>(op->state);
    *finished = 0;
    if (!s->is_directory) {
        *finished = 1;
        return dos_delete_one(vm, s->path, delete_params(s, false, s->failonerror));
    }
    if (s->stack.empty()) {
        *finished = 1;
        return 0;
    }
    DirEntry& top = s->stack.back();
    if (!top.started) {
        // The error leaves the entry on the stack; the clean-up releases it when the operation is
        // freed.
        if (int e = open_walk_dir(&top, s->adapter, s->tags)) return e;
    }
    std::string name;
    bool is_dir = false;
    if (next_walk_entry(&top, &name, &is_dir)) {
        const std::string full = join(top.lock->name, name);
        if (is_dir) {
            // Without recursion a subdirectory is left alone. The pattern keeps the walk out of a
            // directory only when matchdir is set; otherwise it selects files inside directories
            // of any name.
            if (s->recursive && (!s->has_pattern || !s->matchdir || matches(s->pattern, name.c_str()))) {
                DirEntry child;
                child.path = full;
                // The push may move the stack's storage, so top must not be used after it; the
                // step returns right away.
                s->stack.push_back(std::move(child));
            }
            return 0;
        }
        return dos_delete_one(vm, full, delete_params(s, true, s->failonerror));
    }
    // The name belongs to the lock, so it is copied first. The lock and its scan are closed before
    // the directory itself is deleted.
    const std::string done = top.lock->name;
    vfs_unlock(top.lock);
    top.lock = nullptr;
    const bool is_top = s->stack.size() == 1;
    s->stack.pop_back();
    // The top directory stays when only its contents were asked for. Failonerror is not passed on:
    // a directory may rightly still hold files that the pattern or the callback spared, so only an
    // abort ends the walk here.
    if (!(is_top && s->contents_only)) {
        const int r = dos_delete_one(vm, done, delete_params(s, !is_top, 0));
        if (r == ERR_USERABORT) return r;
    }
    if (s->stack.empty()) *finished = 1;
    return 0;
}

// Frees all the state owns, also for the temporary operation of dos_delete_state_free. Releasing
// the callback uses the VM, so this must not run while an error unwinds it.
void delete_cleanup(VMState* vm, AsyncOperation* op) {
    auto* s = static_cast<DeleteState*>(op->state);
    release_stack(&s->stack);
    s->cb.release(vm);
    free_tag_list(s->tags, 0);
    delete s;
    op->state = nullptr;
}

// ---- copying and moving ----

void close_out(CopyState* s, bool remove) {
    // The stream is closed before its file is deleted, and the null pointer makes a second call
    // harmless. remove is for output that is incomplete.
    if (s->out) {
        vfs_close(s->out);
        s->out = nullptr;
        if (remove) vfs_delete(s->f_destination.c_str(), s->dst_adapter, s->dst_tags);
    }
}

void close_in(CopyState* s) {
    // A stream handed over by copy_prepare is only forgotten here; it stays open for a retry, and
    // copy_cleanup closes it.
    if (s->in && s->in != s->given_stream) vfs_close(s->in);
    s->in = nullptr;
}

// Keeps whatever was written at the destination; callers that want it gone call close_out with
// remove first.
void end_file(CopyState* s) {
    close_in(s);
    close_out(s, false);
    s->in_progress = false;
}

const Callback* copy_cb(CopyState* s) { return s->cb.present() ? &s->cb : nullptr; }

// Opens both sides of the file in progress. 0 or an error code.
int open_file_streams(CopyState* s) {
    if (!s->in) {
        if (s->given_stream) {
            s->in = s->given_stream;
        } else {
            s->in = vfs_open(s->f_source.c_str(), VFS_READ | VFS_ADAPTERS, s->adapter, s->tags);
            if (!s->in) {
                set_error_arg_string(s->f_source.c_str());
                return ERR_READFILE;
            }
        }
    }
    // The output is opened last, so a source that cannot be opened does not get as far as touching
    // the destination.
    s->out = vfs_open(s->f_destination.c_str(), VFS_WRITE | VFS_ADAPTERS, s->dst_adapter, s->dst_tags);
    if (!s->out) {
        set_error_arg_string(s->f_destination.c_str());
        return ERR_WRITEFILE;
    }
    // A retry also comes through here, and copy_block compares this count with the size of the
    // source, so it has to start again at zero.
    s->copied = 0;
    return 0;
}

// Copies a symbolic link as a link. 0 or an error code; 1 when the entry was skipped.
int copy_link(VMState* vm, CopyState* s) {
    // The target text is copied unchanged, so a relative target is resolved from the link's new
    // place.
    char target[4096];
    if (os_read_link(s->f_source.c_str(), target, sizeof target) < 0) {
        set_error_arg_string(s->f_source.c_str());
        return ERR_READFILE;
    }
    // An existing file or link is replaced without asking the callback; a directory in the way is
    // refused and not emptied.
    if (exists_no_follow(s->f_destination)) {
        OsFileStat st;
        if (os_lstat_path(s->f_destination.c_str(), &st) && st.is_directory) {
            set_error_arg_string(s->f_destination.c_str());
            return ERR_WRITEFILE;
        }
        os_remove_file(s->f_destination.c_str());
    }
    if (!os_make_link(target, s->f_destination.c_str())) {
        set_error_arg_string(s->f_destination.c_str());
        return ERR_WRITEFILE;
    }
    // The source link goes only after the new one exists, so a failure on the way leaves the
    // source in place.
    if (s->move) {
        DeleteParams p{s->adapter, s->tags, nullptr, s->failonerror, s->force, copy_cb(s), 1};
        return dos_delete_one(vm, s->f_source, p);
    }
    return 0;
}

// Asks the callback about an existing destination: 0 to go on (*answer and *is_number as
// ask gives them), -1 when the file is passed over (answer 0), else an error code.
int ask_about_destination(VMState* vm, CopyState* s, std::initializer_list<Field> fields, double* answer,
                          bool* is_number) {
    // The caller must have checked that there is a callback. An answer that is not a number counts
    // as consent; 0 passes the file over, -1 aborts, and other numbers go on.
    if (int e = ask(vm, s->cb, fields, answer, is_number)) return e;
    if (*is_number && *answer == 0) {
        s->in_progress = false;
        return -1;
    }
    if (*is_number && *answer == -1) return ERR_USERABORT;
    return 0;
}

// Step 5: prepares the file in progress. 0 with s->in_progress set when it is to be
// copied; 0 without it when the file is passed over; else an error code.
int start_file(VMState* vm, CopyState* s, const std::string& source, const std::string& dst_dir,
               const std::string& name) {
    if (s->has_pattern && !matches(s->pattern, file_part(source))) return 0;
    s->f_source = source;
    s->f_dst_dir = dst_dir;
    // An empty name means that the file keeps its own.
    s->f_name = name.empty() ? file_part(source) : name;
    s->f_destination = join(dst_dir, s->f_name);
    // Provisional: callbacks asked before the source is locked see the path as given, later ones
    // the name from the lock.
    s->f_full_source = source;
    // The state is reused from file to file; a leftover true would give this copy the flags and
    // dates of the previous file.
    s->info_valid = false;

    // A link is finished within this one call. in_progress stays false, so copy_step moves on to
    // the next entry.
    if (!s->given_stream && is_link(source)) {
        const int r = copy_link(vm, s);
        s->in_progress = false;
        return r;
    }

    if (exists_no_follow(s->f_destination)) {
        // Writing would destroy the data still to be read. The test comes before the one for
        // links, so a destination link that points at the source is refused and not removed. A
        // given stream has no path to compare.
        if (!s->given_stream && same_object(source, s->f_destination)) {
            set_error_arg_string(s->f_destination.c_str());
            return ERR_WRONGUSAGE;
        }
        if (is_link(s->f_destination)) {
            // Writing through a link would change its target, outside the destination.
            os_remove_file(s->f_destination.c_str());
        } else {
            VfsLock* lock = vfs_lock(s->f_destination.c_str(), VFS_LOCK_READ | VFS_LOCK_ADAPTERS, s->dst_adapter,
                                     s->dst_tags);
            if (lock) {
                FileInfo dinfo;
                vfs_examine(lock, &dinfo);
                vfs_unlock(lock);
                // Without a callback an existing file is overwritten with no question.
                if (s->cb.present()) {
                    double a = 0;
                    bool num = false;
                    const int r = ask_about_destination(vm, s,
                                                        {{"action", nullptr, double(COPYFILE_OVERWRITE)},
                                                         {"source", s->f_full_source.c_str(), 0},
                                                         {"destination", s->f_destination.c_str(), 0}},
                                                        &a, &num);
                    // The -1 for a passed-over file turns into 0 with in_progress false; real
                    // error codes go out unchanged.
                    if (r) return r < 0 ? 0 : r;
                }
                // Protection is cleared by force, or by the callback answering 1. With any other
                // answer that goes on, the attributes stay and opening the file for writing
                // decides.
                if (dinfo.protection & (FILEATTR_READONLY | FILEATTR_HIDDEN)) {
                    bool unprotect = s->force;
                    if (!s->force && s->cb.present()) {
                        double a = 0;
                        bool num = false;
                        const int r = ask_about_destination(vm, s,
                                                            {{"action", nullptr, double(COPYFILE_UNPROTECT)},
                                                             {"destination", s->f_destination.c_str(), 0}},
                                                            &a, &num);
                        if (r) return r < 0 ? 0 : r;
                        unprotect = num && a == 1;
                    }
                    if (unprotect) {
                        FileInfo normal{};
                        normal.protection = FILEATTR_NORMAL;
                        vfs_set_attributes(s->f_destination.c_str(), 1, &normal, s->dst_adapter, s->dst_tags);
                    }
                }
            }
        }
    }

    // A given stream could not be locked, so size and attributes come from the stream itself. Its
    // size may be negative, meaning unknown, which copy_block allows for.
    if (s->given_stream) {
        FileInfo si;
        if (vfs_stat(s->given_stream, &si) == 0) {
            s->info = si;
            s->info_valid = true;
        }
        s->size = vfs_size(s->given_stream);
    } else {
        VfsLock* lock = vfs_lock(source.c_str(), VFS_LOCK_READ | VFS_LOCK_ADAPTERS | VFS_LOCK_NO_DIRADAPTERS,
                                 s->adapter, s->tags);
        if (!lock) {
            set_error_arg_string(source.c_str());
            return ERR_LOCK2;
        }
        vfs_examine(lock, &s->info);
        s->info_valid = true;
        // Copied before the unlock, since the name belongs to the lock.
        s->f_full_source = lock->name;
        s->size = s->info.size;
        vfs_unlock(lock);
    }
    // On failure in_progress stays false; the caller passes the error to file_failed, which may
    // open the streams again and set it.
    const int r = open_file_streams(s);
    if (r == 0) s->in_progress = true;
    return r;
}

// Step 6: one block of the file in progress. 0 or an error code.
int copy_block(VMState* vm, CopyState* s) {
    if (!s->in || !s->out) {
        // A failure already ended this file (an asynchronous operation goes on after it).
        end_file(s);
        return 0;
    }
    // A short read is still a block; only a read of 0 bytes leads to the end-of-file checks below.
    const uint32_t n = vfs_read_raw(s->in, s->buffer.data(), s->buffer_size);
    if (n > 0) {
        // A short write counts as a failure, and the incomplete output is removed before the error
        // is reported.
        if (vfs_write_raw(s->out, s->buffer.data(), n) != n) {
            close_out(s, true);
            return ERR_WRITE;
        }
        // Counted before the callback is asked, so "copied" includes this block. With a 4096-byte
        // buffer filled each time, a file of 10000 bytes reports 4096, 8192 and 10000, and a
        // fourth call finds the end.
        s->copied += n;
        if (s->cb.present()) {
            double a = 0;
            bool num = false;
            int e = 0;
            try {
                e = ask(vm, s->cb,
                        {{"action", nullptr, double(s->move ? MOVEFILE_COPY : COPYFILE_STATUS)},
                         {"source", s->f_full_source.c_str(), 0},
                         {"destination", s->f_destination.c_str(), 0},
                         {"copied", nullptr, double(s->copied)},
                         {"filesize", nullptr, double(s->size)}},
                        &a, &num);
            } catch (...) {
                // The callback failed: the file is given up, and removed.
                close_out(s, true);
                end_file(s);
                throw;
            }
            // Unlike the question about overwriting, progress demands a numeric answer. 1 aborts,
            // other numbers go on.
            if (!e && !num) e = ERR_NUMCALLBACK;
            if (!e && a == 1) e = ERR_USERABORT;
            if (e) {
                close_out(s, true);
                return e;
            }
        }
        return 0;
    }
    // A read of 0 bytes may also be a failed read. With a known size the count must match, so 4000
    // of 5000 bytes is ERR_READ; with an unknown size the stream must report its end.
    const bool known_size = s->size >= 0;
    if ((known_size && s->copied != s->size) || (!known_size && !vfs_eof(s->in))) return ERR_READ;
    // Closed before the attributes are set, so that the last write comes before the dates are
    // applied.
    close_out(s, false);
    if (s->info_valid) vfs_set_attributes(s->f_destination.c_str(), 3, &s->info, s->dst_adapter, s->dst_tags);
    int result = 0;
    // The source is deleted only now that the length has been checked and the copy closed. The
    // input is closed first so that the file is no longer held open by this operation.
    if (s->move && !s->given_stream) {
        close_in(s);
        DeleteParams p{s->adapter, s->tags, nullptr, s->failonerror, s->force, copy_cb(s), 1};
        result = dos_delete_one(vm, s->f_source, p);
    }
    end_file(s);
    return result;
}

// Step 7: a failure of the file in progress. 0 (the file is abandoned or retried) or the
// error that ends the operation.
int file_failed(VMState* vm, CopyState* s, int error) {
    // An abort and failonerror end the operation without a question. Otherwise the callback is
    // asked, and without one the file is given up silently and the operation goes on.
    if (error == ERR_USERABORT) return error;
    if (s->failonerror) return error;
    for (;;) {
        if (!s->cb.present()) {
            end_file(s);
            return 0;
        }
        double a = 0;
        bool num = false;
        if (int e = ask(vm, s->cb,
                        {{"action", nullptr, double(s->move ? MOVEFILE_COPYFAILED : COPYFILE_FAILED)},
                         {"source", s->f_full_source.c_str(), 0},
                         {"destination", s->f_destination.c_str(), 0}},
                        &a, &num))
            return e;
        // 1 aborts, -1 tries the file again, and any other number gives it up.
        if (!num) return ERR_NUMCALLBACK;
        if (a == 1) return ERR_USERABORT;
        if (a != -1) {
            end_file(s);
            return 0;
        }
        // Again from the start of the file.
        close_in(s);
        close_out(s, false);
        // close_in leaves a given stream open at its current position, so a retry has to rewind
        // it.
        if (s->given_stream) vfs_seek(s->given_stream, 0, VFS_SEEK_SET);
        const int r = open_file_streams(s);
        if (r == 0) {
            s->in_progress = true;
            // Copying resumes with the next step. If the streams could not be opened, the loop
            // asks the callback again instead.
            return 0;
        }
        if (r == ERR_USERABORT) return r;
    }
}

// Does one small piece of work per call: the rename of a move, one block, one directory opened or
// closed, or the start of one entry. A file in progress goes before the walk, so entries are
// copied one after the other.
int copy_step(VMState* vm, AsyncOperation* op, int* finished) {
    auto* s = static_cast<CopyState*>(op->state);
    *finished = 0;
    if (s->move && !s->move_tried) {
        // Set before the attempt, so the rename is tried once even if the step fails.
        s->move_tried = true;
        // One rename when both sides are on the same file system; otherwise copy and delete.
        OsFileStat ss, ds;
        // The destination does not exist yet, so its parent tells the file system. The source is
        // examined without following a link, since the link itself is moved.
        const bool same_device = os_lstat_path(s->source.c_str(), &ss) &&
                                 os_stat_path(parent_of(s->destination).c_str(), &ds) && ss.device == ds.device;
        if (same_device) {
            const int r = vfs_move(s->source.c_str(), s->destination.c_str(), s->adapter, s->tags);
            if (r == 0) *finished = 1;
            // ERR_WRONGUSAGE from the rename falls through to copying and deleting; success and
            // other errors end the step here.
            if (r != ERR_WRONGUSAGE) return r;
        }
        // copy_prepare queues the top directory itself; a move waits until here because a
        // successful rename needs no walk.
        if (s->is_directory) {
            DirEntry top;
            top.path = s->source;
            top.destination = s->destination;
            s->stack.push_back(std::move(top));
        }
    }
    if (s->in_progress) {
        const int r = copy_block(vm, s);
        if (r) return file_failed(vm, s, r);
        // A single file ends the operation with its last block; in a tree the walk continues.
        if (!s->in_progress && !s->is_directory) *finished = 1;
        return 0;
    }
    if (!s->is_directory) {
        // Reached when the single file failed and was given up: file_failed returned 0 without
        // finishing, and the file must not be started again.
        if (s->single_done) {
            *finished = 1;
            return 0;
        }
        s->single_done = true;
        std::string dst_dir = s->destination, name = s->has_new_name ? s->new_name : std::string();
        // For a copy the destination is a folder, for a move it is the full new path: "/b/new" is
        // split into the folder "/b" and the name "new".
        if (s->move) {
            dst_dir = parent_of(s->destination);
            name = file_part(s->destination);
        }
        const int r = start_file(vm, s, s->source, dst_dir, name);
        if (r) return file_failed(vm, s, r);
        // The file was passed over, or was a link that is already done, so no blocks follow.
        if (!s->in_progress) *finished = 1;
        return 0;
    }
    if (s->stack.empty()) {
        *finished = 1;
        return 0;
    }
    DirEntry& top = s->stack.back();
    if (!top.started) {
        if (int e = open_walk_dir(&top, s->adapter, s->tags)) return e;
        // For a copy the top destination already exists at this point, so vfs_make_dir has to
        // accept an existing directory.
        if (!vfs_make_dir(top.destination.c_str(), s->dst_adapter, s->dst_tags)) {
            set_error_arg_string(top.destination.c_str());
            return ERR_CREATEDIR;
        }
        // Compared once both directories exist, because only then can they be resolved. It catches
        // a subfolder that leads back to its source, for example through a link in the
        // destination.
        if (real_path(top.destination) == real_path(top.lock->name)) {
            set_error_arg_string(top.destination.c_str());
            return ERR_WRONGUSAGE;
        }
        return 0;
    }
    std::string name;
    bool is_dir = false;
    if (next_walk_entry(&top, &name, &is_dir)) {
        const std::string full = join(top.lock->name, name);
        if (is_dir) {
            if (!s->has_pattern || !s->matchdir || matches(s->pattern, name.c_str())) {
                DirEntry child;
                child.path = full;
                child.destination = join(top.destination, name);
                // As in delete_step, top is invalid after the push.
                s->stack.push_back(std::move(child));
            }
            return 0;
        }
        const std::string dst_dir = top.destination;
        const int r = start_file(vm, s, full, dst_dir, std::string());
        if (r) return file_failed(vm, s, r);
        return 0;
    }
    // The directory is done: its flags and dates go to the copy.
    vfs_set_attributes(top.destination.c_str(), 3, &top.info, s->dst_adapter, s->dst_tags);
    // Copied out before the unlock, because the deletion below needs the name after the lock is
    // gone.
    const std::string done = top.lock->name;
    vfs_unlock(top.lock);
    top.lock = nullptr;
    s->stack.pop_back();
    // The source directory should be empty by now. If files were passed over it cannot be deleted,
    // and the zero for fail keeps that from ending the move; only an abort does.
    if (s->move) {
        DeleteParams p{s->adapter, s->tags, nullptr, 0, s->force, copy_cb(s), 1};
        if (dos_delete_one(vm, done, p) == ERR_USERABORT) return ERR_USERABORT;
    }
    if (s->stack.empty()) *finished = 1;
    return 0;
}

void copy_cleanup(VMState* vm, AsyncOperation* op) {
    auto* s = static_cast<CopyState*>(op->state);
    // A file left half-copied when the operation is stopped is removed; a finished or
    // failed operation has already closed it.
    close_out(s, true);
    // Must come before the given stream is closed, since s->in may be that same stream and is then
    // merely cleared.
    close_in(s);
    if (s->given_stream) vfs_close(s->given_stream);
    s->given_stream = nullptr;
    release_stack(&s->stack);
    s->cb.release(vm);
    free_tag_list(s->tags, 0);
    // Both sides may share one tag list, which must be freed only once.
    if (s->dst_tags != s->tags) free_tag_list(s->dst_tags, 0);
    delete s;
    op->state = nullptr;
}

}  // namespace

// ---- running an operation ----

int async_op_start(VMState* vm, StepFunction step, CleanupFunction cleanup, void* state, bool async,
                   AsyncOperation** out) {
    *out = nullptr;
    // Takes over the state whatever happens: it is freed through cleanup if no record can be
    // allocated, and with the operation otherwise.
    op_free_unwound(vm);
    auto* op = new (std::nothrow) AsyncOperation{};
    if (!op) {
        AsyncOperation tmp{};
        tmp.state = state;
        cleanup(vm, &tmp);
        return ERR_MEM;
    }
    op->header.type = OBJTYPE_ASYNCOBJ;
    // The id carries the record's address, the value that dos_async_find compares with the list.
    op->header.id = ObjectId{0, op};
    op->step = step;
    op->cleanup = cleanup;
    op->state = state;
    op_append(op);
    // No step has run yet; the caller drives the operation with dos_async_continue.
    if (async) {
        *out = op;
        return 0;
    }
    int result = 0;
    // Held for the whole run: event handlers between the steps may cancel it too.
    ++op->running;
    try {
        for (;;) {
            int finished = 0;
            result = op_run_step(vm, op, &finished);
            if (result) break;
            if (finished) break;
            // Lets events be handled between steps. A nonzero return ends the run with the status
            // it delivers.
            if (g_dos_hooks.pump_events) {
                int status = 0;
                if (g_dos_hooks.pump_events(vm, &status)) {
                    result = status;
                    break;
                }
            }
            if (op->cancelled) {
                result = ERR_USERABORT;
                break;
            }
            // A stop request ends the run with result 0; op_free below then removes a half-copied
            // file.
            if (vm_stop_requested(vm)) break;
        }
    } catch (...) {
        // The hold is dropped first, because a deferred operation that still counted as running
        // would only be marked and not freed.
        --op->running;
        op_defer(op);
        throw;
    }
    --op->running;
    op_free(vm, op);
    // An abort by the user is a normal end, not an error for the script.
    return result == ERR_USERABORT ? 0 : result;
}

ObjectHeader** dos_async_list() { return &g_operations; }

void dos_async_free_all(VMState* vm) {
    // Operations that are running are unlinked and marked, so the loop below ends even if it is
    // called from inside a step.
    op_free_unwound(vm);
    while (g_operations) op_free(vm, as_operation(g_operations));
}

AsyncOperation* dos_async_find(VMState* vm, const void* pointer) {
    // A command that looks up an operation runs with a whole VM stack, so clean-ups left over from
    // an error are done here.
    op_free_unwound(vm);
    return op_listed(pointer) ? static_cast<AsyncOperation*>(const_cast<void*>(pointer)) : nullptr;
}

// True from a cancel made inside the innermost running step until that step returns.
bool async_op_step_cancelled() { return g_stepping && g_stepping->cancelled; }

int dos_async_continue(VMState* vm, AsyncOperation* op, int* finished) {
    *finished = 0;
    // Continued from inside its own step (its callback): that step is not over.
    if (op->running) return ERR_WRONGUSAGE;
    int r = 0;
    try {
        r = op_run_step(vm, op, finished);
    } catch (...) {
        // A cancel has already unlinked the operation, so without this no one would free it. One
        // that was not cancelled stays on the list and can be continued.
        if (op->cancelled) op_defer(op);
        throw;
    }
    if (r == ERR_USERABORT) {  // also a cancel from inside the step
        op_free(vm, op);
        *finished = 1;
        return 0;
    }
    // Results from 1 up to just below ERR_MEM are counts of pushed values, not errors, so a step
    // must not return an error code in that range.
    if (r > 0 && r < ERR_MEM) {
        // A finishing step pushed its results.
        op_free(vm, op);
        *finished = 1;
        return r;
    }
    // After an error the operation stays on the list, and the caller may continue or cancel it.
    if (r) return r;
    if (*finished) op_free(vm, op);
    return 0;
}

// Called from inside the operation's own step this only marks it; op_run_step then turns the
// step's end into an abort.
void dos_async_cancel(VMState* vm, AsyncOperation* op) { op_free(vm, op); }

// Wraps the state in a temporary operation, so a state that was never started is freed by the same
// clean-up as a running one.
void dos_delete_state_free(VMState* vm, DosDeleteState* state) {
    AsyncOperation tmp{};
    tmp.state = state;
    delete_cleanup(vm, &tmp);
}

void dos_copy_state_free(VMState* vm, DosCopyState* state) {
    AsyncOperation tmp{};
    tmp.state = state;
    copy_cleanup(vm, &tmp);
}

namespace {

// The checks of DeleteFile before its walk: 0 to go on, *skip for a missing object
// that need not exist, else an error code.
int delete_prepare(DeleteState* s, bool mustexist, bool* skip) {
    *skip = false;
    // An empty path is refused here because it would otherwise stand for the current directory.
    if (s->path.empty() || vfs_is_chunk_name(s->path.c_str())) return ERR_WRONGUSAGE;
    // "dir/" asks for the contents and keeps the directory. The separator must go before the link
    // test, since a path with a trailing slash is resolved to the link's target.
    if (ends_in_separator(s->path)) {
        s->contents_only = true;
        strip_separator(&s->path);
    }
    // A pattern selects entries inside the directory, so the directory itself stays.
    if (s->has_pattern) s->contents_only = true;
    if (is_link(s->path)) {
        // The link itself goes; what it points at is never touched.
        if (s->has_pattern) return ERR_NODIRPATTERN;
        s->is_directory = false;
    } else {
        VfsLock* lock = vfs_lock(s->path.c_str(), VFS_LOCK_READ | VFS_LOCK_ADAPTERS, s->adapter, s->tags);
        if (!lock) {
            set_error_arg_string(s->path.c_str());
            *skip = !mustexist;
            return mustexist ? ERR_LOCK2 : 0;
        }
        FileInfo info;
        vfs_examine(lock, &info);
        s->is_directory = info.is_directory != 0;
        // Linked objects keep the name they were given; others go on under the name from the lock.
        if (!lock->linked) s->path = lock->name;
        vfs_unlock(lock);
        if (s->has_pattern && !s->is_directory) return ERR_NODIRPATTERN;
    }
    if (s->is_directory) {
        DirEntry top;
        top.path = s->path;
        s->stack.push_back(std::move(top));
    }
    return 0;
}

// The checks of MoveFile: the source resolved, the destination's folder locked, a tree
// never moved into itself. 0 or an error code.
int move_prepare(CopyState* s) {
    if (s->source.empty() || s->destination.empty()) return ERR_WRONGUSAGE;
    // Checked without following links, so a dangling link also blocks the destination. A move does
    // not overwrite anything.
    if (exists_no_follow(s->destination) || vfs_is_chunk_name(s->destination.c_str())) return ERR_WRONGUSAGE;
    strip_separator(&s->source);
    // Without this "b/new/" would give an empty file part when the destination is rebuilt below.
    strip_separator(&s->destination);
    std::string src_full;
    if (is_link(s->source)) {
        // A link is made absolute but not resolved, and is handled like a single file even if it
        // points at a directory.
        char buffer[4096];
        if (!os_full_path(s->source.c_str(), buffer, sizeof buffer)) return ERR_WRONGUSAGE;
        src_full = buffer;
        s->is_directory = false;
    } else {
        VfsLock* lock = vfs_lock(s->source.c_str(), VFS_LOCK_READ | VFS_LOCK_ADAPTERS, s->adapter, s->tags);
        if (!lock) {
            set_error_arg_string(s->source.c_str());
            return ERR_READFILE;
        }
        FileInfo info;
        vfs_examine(lock, &info);
        s->is_directory = info.is_directory != 0;
        src_full = lock->name;
        vfs_unlock(lock);
    }
    if (src_full == "/") return ERR_WRONGUSAGE;
    s->source = src_full;
    const std::string parent = parent_of(s->destination);
    VfsLock* plock = vfs_lock(parent.c_str(), VFS_LOCK_READ | VFS_LOCK_ADAPTERS | VFS_LOCK_NO_FILEADAPTERS,
                              s->adapter, s->tags);
    if (!plock || !plock->stat.is_directory) {
        vfs_unlock(plock);
        set_error_arg_string(s->destination.c_str());
        return ERR_LOCK2;
    }
    // Rebuilt from the locked parent, so the destination no longer depends on how the caller
    // spelled the folder.
    s->destination = join(plock->name, file_part(s->destination));
    vfs_unlock(plock);
    // The new directory does not exist yet, so its parent is resolved: moving "/a" to "/a/b/c" is
    // refused because "/a/b" lies inside "/a".
    if (s->is_directory && inside(real_path(parent_of(s->destination)), real_path(s->source)))
        return ERR_WRONGUSAGE;
    return 0;
}

// The checks of CopyFile: the destination folder made when missing, the source locked
// (or opened when it cannot be), a tree never copied into itself. 0 or an error code.
int copy_prepare(CopyState* s) {
    // Only a call with both paths empty is refused here.
    if (s->source.empty() && s->destination.empty()) return ERR_WRONGUSAGE;
    if (s->has_pattern) strip_separator(&s->source);
    VfsLock* dlock = vfs_lock(s->destination.c_str(), VFS_LOCK_READ | VFS_LOCK_ADAPTERS, s->dst_adapter, s->dst_tags);
    if (!dlock) {
        if (!vfs_make_dir(s->destination.c_str(), s->dst_adapter, s->dst_tags)) {
            set_error_arg_string(s->destination.c_str());
            return ERR_CREATEDIR;
        }
    }
    // This first lock only finds out whether the destination exists; it is locked again below,
    // without file adapters, to be sure that it is a directory.
    vfs_unlock(dlock);
    VfsLock* slock = vfs_lock(s->source.c_str(), VFS_LOCK_READ | VFS_LOCK_ADAPTERS, s->adapter, s->tags);
    if (slock) {
        FileInfo info;
        vfs_examine(slock, &info);
        s->is_directory = info.is_directory != 0;
        // A link keeps its given name so that start_file still recognises it and copies the link,
        // not the target.
        if (!slock->linked && !is_link(s->source)) s->source = slock->name;
        vfs_unlock(slock);
    } else {
        // A source that cannot be locked may still open as a stream. It is kept open and copied
        // from, so it is not opened a second time.
        s->given_stream = vfs_open(s->source.c_str(), VFS_READ | VFS_ADAPTERS, s->adapter, s->tags);
        if (!s->given_stream) {
            set_error_arg_string(s->source.c_str());
            return ERR_READFILE;
        }
        s->is_directory = false;
    }
    // A new name fits a single file only, and a pattern fits a directory only.
    if (s->is_directory && s->has_new_name) return ERR_WRONGUSAGE;
    if (!s->is_directory && s->has_pattern) return ERR_NODIRPATTERN;
    dlock = vfs_lock(s->destination.c_str(), VFS_LOCK_READ | VFS_LOCK_ADAPTERS | VFS_LOCK_NO_FILEADAPTERS,
                     s->dst_adapter, s->dst_tags);
    if (!dlock || !dlock->stat.is_directory) {
        vfs_unlock(dlock);
        set_error_arg_string(s->destination.c_str());
        return ERR_LOCK2;
    }
    s->destination = dlock->name;
    vfs_unlock(dlock);
    // Both paths are resolved, so links cannot hide the overlap. Copying "/a" to "/a" or "/a/b" is
    // refused, while "/ab" is allowed.
    if (s->is_directory && inside(real_path(s->destination), real_path(s->source))) {
        // Copying a tree into itself would never end and would copy its own copies.
        set_error_arg_string(s->destination.c_str());
        return ERR_WRONGUSAGE;
    }
    if (s->is_directory) {
        DirEntry top;
        top.path = s->source;
        top.destination = s->destination;
        s->stack.push_back(std::move(top));
    }
    return 0;
}

}  // namespace

int dos_delete_begin(VMState* vm, DosDeleteState* s, bool mustexist, bool async, AsyncOperation** out) {
    *out = nullptr;
    bool skip = false;
    const int e = delete_prepare(s, mustexist, &skip);
    // Takes ownership of s on each path. For a missing object that need not exist the result is 0
    // with *out null, even when async was asked for.
    if (e || skip) {
        dos_delete_state_free(vm, s);
        return e;
    }
    return async_op_start(vm, delete_step, delete_cleanup, s, async, out);
}

int dos_copy_begin(VMState* vm, DosCopyState* s, bool async, AsyncOperation** out) {
    *out = nullptr;
    int e = 0;
    // The range is checked before the conversion, so the size can neither become 0, which would
    // end each file at once, nor overflow 32 bits.
    if (!(s->buffer_size_option >= 1 && s->buffer_size_option <= 0x40000000)) e = ERR_MEM;
    else s->buffer_size = static_cast<uint32_t>(s->buffer_size_option);

    if (!e) e = s->move ? move_prepare(s) : copy_prepare(s);
    if (!e) {
        try {
            // Allocated before the operation starts, so running out of memory becomes ERR_MEM and
            // the state is still freed below.
            s->buffer.resize(s->buffer_size);
        } catch (const std::bad_alloc&) {
            e = ERR_MEM;
        }
    }
    if (e) {
        dos_copy_state_free(vm, s);
        return e;
    }
    return async_op_start(vm, copy_step, copy_cleanup, s, async, out);
}
