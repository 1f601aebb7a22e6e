// The "dos" library, second half: copying, moving and deleting (also asynchronous,
// with progress callbacks), external programs, environment and temporary files,
// compressed files, checksums, virtual files and assets.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/object_registry.h"
#include "vm/vm_state.h"


struct WorkerThread;

// ---- external programs (dos_exec_lib.cpp) ----

// A program started by Run and watched by a worker thread. The thread writes exit_code
// before it posts the program-finished event (kind 10, the record in the identifier's
// pointer); program-output events (kind 12) carry a ProgramOutput block.
struct RunRecord {
    RunRecord* next;
    WorkerThread* thread;
    char* program;
    char* arguments;           // null for none
    char verb[64];
    int32_t user_data;         // registry reference, or -1
    uint32_t flags;            // OS_RUN_*
    int32_t capture;
    char directory[1024];
    int32_t finished_ignored;
    int32_t exit_code;
};

struct ProgramOutput {
    RunRecord* record;
    char* text;                // points at data; NUL-terminated
    size_t length;
    char data[1];
};

// When the record is on the watched list: unlinks it, stops its thread, releases the
// user-data reference and frees it. The event delivery calls it after it delivered or
// dropped the program-finished event.
void run_process_free(VMState* vm, RunRecord* record);
// Starts the external-program thread for a program and lists its record (user_data
// is a registry reference the record takes over, or -1). Null with *code set
// (ERR_MEM, or ERR_EXECUTE when the program or the thread could not be started).
RunRecord* run_process_start(const char* program, const char* arguments, const char* directory, const char* verb,
                             uint32_t flags, int capture, int finished_ignored, int user_data, int* code);
// The watched programs (head of the list).
RunRecord* run_process_list();

// What Execute and Run start: the command line, or the program when arguments are given
// (null: the program is the command's first word); the "directory", "verb" and
// "ignorehandlers" options ("" for none) and the user data reference (-1 none).
struct DosProgramStart {
    const char* command;
    const char* arguments;
    int run;  // Run (not waited for) rather than Execute
    int force_exe, raw_mode, return_code;
    const char* directory;
    const char* verb;
    const char* ignore;
    int32_t user_data;
};
// Starts the program (a linked one copied out first). *user_data_taken is 1 when a
// watched program took the user data reference over; otherwise the caller releases it.
// 0 or an error code (ERR_WRONGUSAGE, ERR_LOCK2, ERR_EXECUTE with the program as
// argument, ...).
int dos_program_start(VMState* vm, const DosProgramStart& start, int* user_data_taken);

// The program of a command line: the first word, or the text between a leading double
// quote and the next one. *rest receives what follows after blanks (null for nothing).
// 0, or ERR_WRONGUSAGE for an unterminated quote. *program is a new string (free).
int dos_split_command(const char* line, char** program, const char** rest);
// Whether an element of the "|"-separated list equals the first characters of name,
// ignoring case; an empty element matches every name, an empty list or name none.
int dos_list_has(const char* list, const char* name);
// Makes an empty temporary file and lists it for deletion at shutdown. With a linked
// chunk name as source the file is made in the run's private folder and carries the
// linked file's extension (letters and digits only). 0 or an error code.
int dos_temp_file(const char* linked_source, char* out, size_t size);
// The temporary file already copied out of the linked file, or null.
const char* dos_temp_file_for(const char* linked_source);

// ---- virtual files (dos_virtual_lib.cpp) ----

struct VirtualFile;
// Defines a memory-held virtual file; the name (":::chunkS" form) goes to out (1024
// bytes). Writable: the data is copied into a growable buffer. Otherwise the record
// points at the string at stack index 1 of the calling command and keeps it alive.
VirtualFile* dos_virtual_file_new(VMState* vm, const char* name, int writable, const void* data, size_t length,
                                  char* out);
void dos_virtual_file_free(VMState* vm, VirtualFile* file);
int dos_virtual_file_valid(const void* pointer);
// The engine's steps (dos_virtual.cpp): a new record (a writable one copies the data;
// null when memory runs out); listing and defining it under its ":::chunkS" name
// (written to out, 1024 bytes; 0 when that fails, nothing listed); freeing a record that
// is not listed (its references too); unlisting the memory-held file of a name defined
// here (0, ERR_WRONGUSAGE, or the error of a file still open; the record stays for the
// caller to free).
VirtualFile* dos_virtual_record_new(const char* name, int writable, const void* data, size_t length);
int dos_virtual_record_define(VirtualFile* file, char* out);
void dos_virtual_record_free(VMState* vm, VirtualFile* file);
int dos_virtual_string_undefine(const char* name);
// The name of a window of size bytes (1 to 2^32 - 1) at offset into a container file (a
// window into a window adds the offsets and must lie inside it). 0, ERR_WRONGUSAGE or
// ERR_MEM.
int dos_virtual_window_name(const char* container_name, int64_t offset, int64_t size, const char* name,
                            char out[1024]);
// Releases the script references a record holds (dos_virtual_lib.cpp).
void dos_virtual_release_refs(VMState* vm, VirtualFile* file);

// ---- command handlers ----
int dos_cmd_delete_file(VMState* vm);
int dos_cmd_copy_file(VMState* vm);
int dos_cmd_move_file(VMState* vm);
int dos_cmd_continue_async_operation(VMState* vm);
int dos_cmd_cancel_async_operation(VMState* vm);
int dos_cmd_execute(VMState* vm);
int dos_cmd_run(VMState* vm);
int dos_cmd_get_env(VMState* vm);
int dos_cmd_set_env(VMState* vm);
int dos_cmd_unset_env(VMState* vm);
int dos_cmd_get_temp_file_name(VMState* vm);
int dos_cmd_define_virtual_file(VMState* vm);
int dos_cmd_define_virtual_file_from_string(VMState* vm);
int dos_cmd_undefine_virtual_string_file(VMState* vm);
int dos_cmd_get_asset(VMState* vm);
int dos_cmd_compress_file(VMState* vm);
int dos_cmd_decompress_file(VMState* vm);
int dos_cmd_crc32(VMState* vm);
int dos_cmd_md5(VMState* vm);

// ---- asynchronous operations (dos_copy.cpp) ----

struct AsyncOperation;
// One step: 0 to be called again (*finished set when done), a small positive count of
// results it pushed when it finished with results, or an error code.
using AsyncStepFunction = int (*)(VMState* vm, AsyncOperation* op, int* finished);
using AsyncCleanupFunction = void (*)(VMState* vm, AsyncOperation* op);

// Kept on the object registry's list, so the record starts with its header.
struct AsyncOperation {
    ObjectHeader header;
    AsyncStepFunction step;
    AsyncCleanupFunction cleanup;
    void* state;
    // A step runs script code (its callback, event handlers), which may cancel the
    // operation: it is then taken off the list at once and freed when the step returns.
    int running = 0;
    bool cancelled = false;
};

// Lists an operation for ContinueAsyncOperation (async: *out is the operation for the
// script to hold), or runs it to its end: the count of results its last step pushed, 0,
// or an error (ERR_USERABORT ends it quietly with 0). The cleanup frees the state in
// every case, also when this fails.
int async_op_start(VMState* vm, AsyncStepFunction step, AsyncCleanupFunction cleanup, void* state, bool async,
                   AsyncOperation** out);

// Whether the operation whose step is running now (the innermost) was cancelled while
// it ran: a progress callback then ends the step as an abort (ERR_USERABORT).
bool async_op_step_cancelled();

// Shutdown pieces (dos_free_all runs them; each is safe to call more than once).
void dos_async_free_all(VMState* vm);
void dos_temp_files_free_all();
void dos_virtual_files_free_all(VMState* vm);
void dos_run_processes_free_all(VMState* vm);
// The list of asynchronous operations (registered with the object registry).
ObjectHeader** dos_async_list();

// ---- option fields shared by these commands (dos_ops.cpp) ----
// A field of the options table at `table`: absent or nil gives def; a boolean its
// truth; a number nonzero; another type raises the VM's field check.
int dos_opt_bool(VMState* vm, int table, const char* key, int def);
// A string field copied into buffer; absent gives "" (0). Longer than size - 1 is
// ERR_WRONGUSAGE; 0 otherwise (found set to 1 when present).
int dos_opt_string(VMState* vm, int table, const char* key, char* buffer, size_t size, int* found);
