// External programs and temporary files, the engine side: the temporary files made for
// the run (deleted at shutdown), linked programs copied out, the watched programs and
// their threads, and the start of a program. The commands are in dos_exec_lib.cpp.
#include <stdlib.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "files/dos_lib.h"
#include "files/dos_ops.h"
#include "files/vfs_lock.h"
#include "files/vfs_names.h"
#include "files/vfs_stream.h"
#include "platform/os.h"
#include "base/error_codes.h"
#include "core/event_queue.h"
#include "core/memory.h"
#include "core/text_encoding.h"
#include "runtime/errors.h"

namespace {

// ---- temporary files ----

struct TempFileEntry {
    // Entries are appended at the tail, so the list keeps creation order. An entry leaves it only
    // in dos_temp_files_free_all.
    TempFileEntry* next;
    char* name;
    char* source;  // the linked file it was copied from, or null
};

// Owns its entries and both strings in each. A file is on this list from the moment dos_temp_file
// hands out its name.
TempFileEntry* g_temp_files = nullptr;
std::string g_private_dir;  // made on first use, removed at shutdown

// Returns a malloc copy including the terminator, or null when memory runs out. The caller checks
// for null and later releases the copy with free.
char* dup_text(const char* s) {
    const size_t n = std::strlen(s) + 1;
    char* p = static_cast<char*>(std::malloc(n));
    if (p) std::memcpy(p, s, n);
    return p;
}

void append_temp(TempFileEntry* e) {
    // Walks the links rather than the entries, so an empty list needs no special case: the first
    // write then lands in g_temp_files itself. The entry's next must already be null, which calloc
    // in dos_temp_file provides.
    TempFileEntry** tail = &g_temp_files;
    while (*tail) tail = &(*tail)->next;
    *tail = e;
}

// The run's own folder for extracted programs (mode 0700, a fresh unique name).
const char* private_dir() {
    // The stored name is the sign that the folder exists. After a failed attempt it stays empty,
    // so the next call tries again. The returned pointer is good until dos_temp_files_free_all
    // clears the string.
    if (!g_private_dir.empty()) return g_private_dir.c_str();
    char dir[4096];
    if (!os_temp_directory(nullptr, "glimmerix-run.", dir, sizeof dir)) return nullptr;
    g_private_dir = dir;
    return g_private_dir.c_str();
}

// The extension of a linked file's name reduced to ASCII letters and digits (at most 16).
std::string safe_extension(const char* file_name) {
    // Only the part after the last dot counts: "a.tar.gz" gives "gz" and "tool.e-x" gives "ex". A
    // name without a dot, or with nothing usable after it, gives an empty string, and the
    // temporary name then gets no extension.
    const char* dot = std::strrchr(file_name, '.');
    if (!dot) return {};
    std::string ext;
    for (const char* p = dot + 1; *p && ext.size() < 16; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) ext += static_cast<char>(c);
    }
    return ext;
}

// The temporary file stays listed for deletion but no longer stands for its source.
void forget_source(const char* temp_name) {
    // Clearing the source makes dos_temp_file_for skip the entry, so the next request for that
    // linked name extracts a new copy. The name stays, because the shutdown pass still has to
    // delete the file.
    for (TempFileEntry* e = g_temp_files; e; e = e->next) {
        if (std::strcmp(e->name, temp_name) == 0) {
            std::free(e->source);
            e->source = nullptr;
        }
    }
}

// ---- watched programs ----

RunRecord* g_runs = nullptr;

// Compares addresses only and does not read through r, so the pointer may be tested before it is
// known to belong to a record on the list.
bool run_is_listed(RunRecord* r) {
    for (RunRecord* p = g_runs; p; p = p->next)
        if (p == r) return true;
    return false;
}

// Frees the strings and the record, nothing else. The caller must already have unlinked the
// record, stopped its thread and dealt with the user data reference.
void run_record_delete(RunRecord* r) {
    std::free(r->program);
    std::free(r->arguments);
    std::free(r);
}

// Reads what the pipe holds and posts it as one program-output event.
void post_output(RunRecord* r, int fd) {
    // Collects everything available before posting, so 2500 waiting bytes are read as 1024, 1024
    // and 452 but arrive as a single event. When nothing was read, no event is posted.
    std::string text;
    char piece[1024];
    for (;;) {
        const long n = os_pipe_read(fd, piece, sizeof piece);
        if (n <= 0) break;
        text.append(piece, static_cast<size_t>(n));
    }
    if (text.empty()) return;
    // Header and text share one allocation, with text pointing into the block's own data, so the
    // event carries a single pointer. The length is stored separately because program output may
    // contain zero bytes.
    auto* block = static_cast<ProgramOutput*>(sys_alloc(sizeof(ProgramOutput) + text.size(), 0));
    if (!block) return;
    block->record = r;
    block->text = block->data;
    block->length = text.size();
    std::memcpy(block->data, text.data(), text.size());
    block->data[text.size()] = '\0';
    evq_post(EVK_PROGRAM_OUTPUT, ObjectId{0, block}, 0, 0, 0, 1);
}

// The external-program thread: starts the program, hands its output on in the order it
// arrives and, when it ends, stores the exit code and posts the finished event. It
// never touches the VM.
void extprog_thread_entry(WorkerThread* thread) {
    // Runs on the worker thread. The record must stay allocated until this function is finished,
    // which is why run_process_free stops the thread before deleting it.
    os_thread_init(thread);
    auto* r = static_cast<RunRecord*>(os_thread_userdata(thread));
    int pid = -1, fd = -1;
    const int e = os_launch(r->program, r->arguments, r->directory, r->flags, r->capture, &pid, &fd);
    // A failed launch is reported through the thread object and posts no event. run_process_start
    // takes a null thread as the failure and deletes the record itself.
    if (e) {
        os_thread_start_failed(thread, e);
        return;
    }
    os_thread_started(thread);
    bool ended = false;
    // Polls about every 10 ms: drain the pipe, then ask whether the program has ended. A wait
    // result of 0 means it is still running; any other value ends the loop.
    while (!os_thread_stop_requested(thread)) {
        if (fd >= 0) post_output(r, fd);
        int code = 0;
        const int w = os_process_wait(pid, 0, &code);
        if (w != 0) {
            // Drains once more, because the program may have written between the first drain and
            // its exit. This has to come before the finished event, so that the last output is
            // queued ahead of it.
            if (fd >= 0) post_output(r, fd);
            // Only a wait result of 1 delivers a real exit code; any other nonzero result is
            // stored as -1.
            r->exit_code = w == 1 ? code : -1;
            // The exit code is written before the fence and the event is posted after it, so
            // whoever handles the event finds the code in place. Keep this order.
            std::atomic_thread_fence(std::memory_order_release);
            evq_post(EVK_PROGRAM_FINISHED, ObjectId{0, r}, 0, 0, 0, 1);
            ended = true;
            break;
        }
        os_sleep(10);
    }
    os_pipe_close(fd);
    // Reached with ended still false when a stop was requested while the program was running. The
    // process handle is then given up without waiting for the program to exit.
    if (!ended) os_process_release(pid);
}

// The event layer does not take "RunFinished" and "RunOutput" notices of programs yet,
// so no run asks for them.
int handler_installed(VMState*, const char*) { return 0; }

// Copies a linked program out to a temporary file (once per linked name) and gives the
// temporary file's name.
int extract_linked(const char* chunk_name, std::string* out) {
    // A copy made earlier in the run is reused, so starting the same linked program twice extracts
    // it once.
    if (const char* t = dos_temp_file_for(chunk_name)) {
        *out = t;
        return 0;
    }
    char temp[1024];
    // This already lists the file under its linked name, before a byte has been copied. Each
    // failure below must therefore call forget_source, or the next start would pick up an empty or
    // partial copy.
    if (int e = dos_temp_file(chunk_name, temp, sizeof temp)) return e;
    VfsStream* dst = vfs_open(temp, VFS_WRITE);
    if (!dst) {
        forget_source(temp);
        set_error_arg_string(temp);
        return ERR_WRITEFILE;
    }
    VfsStream* src = vfs_open(chunk_name, VFS_READ | VFS_ADAPTERS);
    if (!src) {
        forget_source(temp);
        vfs_close(dst);
        set_error_arg_string(chunk_name);
        return ERR_READFILE;
    }
    char buffer[16384];
    int result = 0;
    for (;;) {
        // Copies in pieces of up to 16384 bytes; a 40000-byte program takes reads of 16384, 16384
        // and 7232, then a read of 0 ends the loop.
        const uint32_t n = vfs_read_raw(src, buffer, sizeof buffer);
        if (n == 0) break;
        if (vfs_write_raw(dst, buffer, n) != n) {
            result = ERR_WRITE;
            break;
        }
    }
    vfs_close(src);
    vfs_close(dst);
    if (result) {
        forget_source(temp);  // a half-written copy is never reused
        return result;
    }
    // The owner needs the execute right for the copy to be started. It is set once the destination
    // is closed and the copy has succeeded; group and others get no rights.
    os_set_file_attributes(temp, FILEATTR_READ_USR | FILEATTR_WRITE_USR | FILEATTR_EXECUTE_USR);
    *out = temp;
    return 0;
}

}  // namespace

// ---- shared routines ----

int dos_split_command(const char* line, char** program, const char** rest) {
    *program = nullptr;
    *rest = nullptr;
    // A line starting with a quote takes everything up to the next quote as the program: "my tool"
    // -a b gives my tool and -a b. Without one, the program ends at the first space. An opening
    // quote with no partner is ERR_WRONGUSAGE.
    const char* p = line;
    const char* start;
    const char* end;
    if (*p == '"') {
        start = p + 1;
        end = std::strchr(start, '"');
        if (!end) return ERR_WRONGUSAGE;
        p = end + 1;
    } else {
        start = p;
        end = p;
        while (*end && *end != ' ') ++end;
        p = end;
    }
    const size_t n = static_cast<size_t>(end - start);
    // The caller owns this buffer and frees it with free. The rest, by contrast, points into the
    // given line and lives only as long as that line; it is null when only spaces follow the
    // program.
    char* out = static_cast<char*>(std::malloc(n + 1));
    if (!out) return ERR_MEM;
    std::memcpy(out, start, n);
    out[n] = '\0';
    while (*p == ' ') ++p;
    *program = out;
    *rest = *p ? p : nullptr;
    return 0;
}

int dos_list_has(const char* list, const char* name) {
    // A missing or empty list, or a missing or empty name, counts as not found.
    if (!list || !*list || !name || !*name) return 0;
    const char* p = list;
    for (;;) {
        // Entries are separated by bars and compared without regard to case, so
        // "RunFinished|RunOutput" contains "runoutput". The last entry has no bar after it and
        // runs to the end of the string.
        const char* bar = std::strchr(p, '|');
        const size_t n = bar ? static_cast<size_t>(bar - p) : std::strlen(p);
        if (text_ncasecmp(p, name, n) == 0) return 1;
        if (!bar) return 0;
        p = bar + 1;
    }
}

// Creates a name in one of two ways: with a linked source, inside the run's private folder with
// the source's cleaned extension; with null, wherever the platform puts temporary files. Either
// way the file is listed for deletion at shutdown. Returns 0 or ERR_MEM, which here stands for
// every kind of failure.
int dos_temp_file(const char* linked_source, char* out, size_t size) {
    std::string name;
    if (linked_source) {
        char file_name[1024];
        if (!vfs_parse_chunk_name(linked_source, nullptr, nullptr, file_name, sizeof file_name, nullptr, 0, nullptr,
                                  0, nullptr))
            return ERR_MEM;
        const char* dir = private_dir();
        if (!dir) return ERR_MEM;
        const std::string ext = safe_extension(vfs_file_part(file_name));
        char buffer[4096];
        if (!os_temp_file_ending(dir, "prog-", ext.empty() ? "" : ("." + ext).c_str(), buffer, sizeof buffer))
            return ERR_MEM;
        name = buffer;
    } else {
        char buffer[1024];
        if (!os_temp_file_name(buffer, sizeof buffer)) return ERR_MEM;
        name = buffer;
    }
    // The name and its terminator must fit in size bytes, so a name of exactly size characters is
    // refused. The file is not on the list yet and has to be removed here.
    if (name.size() >= size) {
        os_remove_file(name.c_str());
        return ERR_MEM;
    }
    auto* e = static_cast<TempFileEntry*>(std::calloc(1, sizeof(TempFileEntry)));
    if (e) e->name = dup_text(name.c_str());
    if (e && linked_source) e->source = dup_text(linked_source);
    // All allocations are checked in one place. calloc left the unset pointers null, so whichever
    // of them failed, the frees below are valid.
    if (!e || !e->name || (linked_source && !e->source)) {
        if (e) {
            std::free(e->name);
            std::free(e->source);
            std::free(e);
        }
        os_remove_file(name.c_str());
        return ERR_MEM;
    }
    append_temp(e);
    std::memcpy(out, name.c_str(), name.size() + 1);
    return 0;
}

const char* dos_temp_file_for(const char* linked_source) {
    // Plain temporary files and forgotten copies have a null source and are passed over. The
    // returned name belongs to the entry, so callers copy it.
    for (TempFileEntry* e = g_temp_files; e; e = e->next)
        if (e->source && std::strcmp(e->source, linked_source) == 0) return e->name;
    return nullptr;
}

void dos_temp_files_free_all() {
    while (TempFileEntry* e = g_temp_files) {
        // The head is moved on before the entry is freed, since next cannot be read afterwards.
        g_temp_files = e->next;
        os_delete_file(e->name);
        std::free(e->name);
        std::free(e->source);
        std::free(e);
    }
    // The folder goes after the files in it. Clearing the name lets private_dir make a new folder
    // if it is called again.
    if (!g_private_dir.empty()) {
        os_remove_directory(g_private_dir.c_str());
        g_private_dir.clear();
    }
}

// Builds a record, lists it and starts its thread. On failure it returns null with ERR_MEM or
// ERR_EXECUTE in code, and the user data reference still belongs to the caller; on success the
// record holds it until run_process_free.
RunRecord* run_process_start(const char* program, const char* arguments, const char* directory, const char* verb,
                             uint32_t flags, int capture, int finished_ignored, int user_data, int* code) {
    *code = 0;
    auto* r = static_cast<RunRecord*>(std::calloc(1, sizeof(RunRecord)));
    if (!r) {
        *code = ERR_MEM;
        return nullptr;
    }
    // The strings are copied because the thread goes on using them after the caller's buffers are
    // gone.
    r->program = dup_text(program);
    r->arguments = arguments ? dup_text(arguments) : nullptr;
    if (!r->program || (arguments && !r->arguments)) {
        run_record_delete(r);
        *code = ERR_MEM;
        return nullptr;
    }
    const char* v = verb ? verb : "";
    // Cuts an overlong verb so that the terminator still fits in the field.
    const size_t verb_length = strnlen(v, sizeof r->verb - 1);
    std::memcpy(r->verb, v, verb_length);
    r->verb[verb_length] = '\0';
    std::snprintf(r->directory, sizeof r->directory, "%s", directory ? directory : "");
    r->user_data = user_data;
    r->flags = flags;
    r->capture = capture;
    r->finished_ignored = finished_ignored;
    r->exit_code = 0;
    // Listed before the start so that a finished event never names an unknown record.
    RunRecord** tail = &g_runs;
    while (*tail) tail = &(*tail)->next;
    *tail = r;
    r->thread = os_thread_start("Glimmerix external program thread", extprog_thread_entry, r, 0, 0, 0);
    // At this point tail still refers to the link that holds the new record, the last in the list,
    // so writing null there unlinks it before it is deleted.
    if (!r->thread) {
        *tail = nullptr;
        run_record_delete(r);
        *code = ERR_EXECUTE;
        return nullptr;
    }
    return r;
}

RunRecord* run_process_list() { return g_runs; }

void run_process_free(VMState* vm, RunRecord* record) {
    // A null or unlisted record is ignored, so a second call for a record that was already freed
    // does nothing.
    if (!record || !run_is_listed(record)) return;
    for (RunRecord** p = &g_runs; *p; p = &(*p)->next) {
        if (*p == record) {
            *p = record->next;
            break;
        }
    }
    // The thread reads the record's strings and writes its exit code, so it is stopped before
    // anything it uses is released.
    if (record->thread) os_thread_stop(record->thread);
    dos_release_ref(vm, record->user_data);
    run_record_delete(record);
}

void dos_run_processes_free_all(VMState* vm) {
    while (g_runs) run_process_free(vm, g_runs);
}

// Returns 0 or an error code. user_data_taken becomes 1 only when a watched run was started and
// its record keeps the reference; in all other cases the caller still has to release it.
int dos_program_start(VMState* vm, const DosProgramStart& s, int* user_data_taken) {
    *user_data_taken = 0;
    const bool run = s.run != 0;
    // The notices are matched by these lower-case names, in whatever case the script wrote them.
    const bool ignore_finished = dos_list_has(s.ignore, "runfinished") != 0;
    const bool ignore_output = dos_list_has(s.ignore, "runoutput") != 0;
    uint32_t flags = 0;
    if (run) flags |= OS_RUN_NOWAIT;
    if (s.force_exe) flags |= OS_RUN_FORCEEXE;
    if (s.raw_mode) flags |= OS_RUN_RAWMODE;
    const bool finished_handler = run && !ignore_finished && handler_installed(vm, "RunFinished");
    const bool output_handler = run && !ignore_output && handler_installed(vm, "RunOutput");
    if (s.return_code && finished_handler) flags |= OS_RUN_RETURNCODE;

    if (!*s.command) return ERR_WRONGUSAGE;
    if (s.directory[0]) {
        // The lock serves only as a test that the directory can be reached, and is released at
        // once. An empty directory string means none was given and skips the test.
        VfsLock* lock = vfs_lock(s.directory, VFS_LOCK_READ);
        if (!lock) {
            set_error_arg_string(s.directory);
            return ERR_LOCK2;
        }
        vfs_unlock(lock);
    }
    std::string program, args;
    // Null arguments mean the command line is split here: "tool -v" becomes tool and -v. If
    // arguments were given, even empty ones, the command is taken whole, so a path with spaces
    // needs no quotes.
    if (!s.arguments) {
        char* p = nullptr;
        const char* rest = nullptr;
        if (int e = dos_split_command(s.command, &p, &rest)) return e;
        program = p;
        std::free(p);
        if (rest) args = rest;
    } else {
        program = s.command;
        args = s.arguments;
    }
    const char* resolved = dos_resolve_linked(vm, program.c_str());
    // Only a resolved name that refers to a linked file is replaced, by its extracted copy.
    // Otherwise the program name stays as it was given.
    if (resolved && vfs_is_chunk_name(resolved)) {
        std::string extracted;
        if (int e = extract_linked(resolved, &extracted)) return e;
        program = extracted;
    }

    const char* arg_text = args.empty() ? nullptr : args.c_str();
    // A record and a thread are needed only when some handler wants to hear about the program.
    // Without one the platform starts it directly, and user_data_taken stays 0.
    if (!finished_handler && !output_handler) {
        const int e = os_run_program(program.c_str(), arg_text, s.directory, s.verb, flags, nullptr);
        if (e == ERR_EXECUTE) set_error_arg_string(program.c_str());
        return e;
    }
    int code = 0;
    if (!run_process_start(program.c_str(), arg_text, s.directory, s.verb, flags, output_handler ? 1 : 0,
                           finished_handler ? 0 : 1, s.user_data, &code)) {
        if (code == ERR_EXECUTE) set_error_arg_string(program.c_str());
        return code;
    }
    *user_data_taken = 1;
    return 0;
}

