// Copying, moving and deleting files and directory trees, step by step (the engine of
// DeleteFile, CopyFile, MoveFile and the asynchronous operations): a command either runs
// the steps to the end at once or hands the operation to the script, which advances it
// with ContinueAsyncOperation. Everything runs on the script's thread.
//
// The script's progress callback is reached through DosCallbackOps, which the binding
// (dos_copy_lib.cpp) supplies with each callback it reads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "files/dos_lib.h"
#include "files/vfs_lock.h"
#include "files/vfs_stream.h"

// One field of the table a progress callback receives: a text, or (text null) a number.
struct DosCallbackField {
    const char* key;
    const char* text;
    double number;
};

struct DosCallback;
struct DosCallbackOps {
    // Calls the callback with one table of the fields (and its user data). *answer
    // receives a number result, *is_number whether the result was one. 0, or
    // ERR_USERABORT when the program was asked to quit while it ran; a script error is
    // raised.
    int (*ask)(VMState* vm, const DosCallback& cb, const DosCallbackField* fields, int count, double* answer,
               bool* is_number);
    // Releases the callback's references.
    void (*release)(VMState* vm, DosCallback* cb);
};

// A script callback: registry references (-1 none) and the binding's operations.
struct DosCallback {
    int32_t function = -1;
    int32_t user_data = -1;
    const DosCallbackOps* ops = nullptr;
    bool present() const { return function != -1 && ops; }
    void release(VMState* vm) {
        if (ops) ops->release(vm, this);
        function = user_data = -1;
    }
};

// A directory of a walk.
struct DosWalkDir {
    std::string path;
    std::string destination;  // copy: where its entries go
    VfsLock* lock = nullptr;
    bool started = false;
    FileInfo info{};
};

// What DeleteFile does: the binding fills the options, dos_delete_begin the rest.
struct DosDeleteState {
    std::string path;
    char adapter[DOS_ADAPTER_SIZE] = "";
    std::string pattern;
    bool has_pattern = false;
    bool is_directory = false;
    bool contents_only = false;
    bool matchdir = false, recursive = true, failonerror = true, force = false;
    DosCallback cb;
    UserTagList* tags = nullptr;
    std::vector<DosWalkDir> stack;
};

// What CopyFile and MoveFile do: the binding fills the options (through buffer_size),
// dos_copy_begin the rest.
struct DosCopyState {
    std::string source;
    std::string destination;  // the destination directory (a move: the new full name)
    std::string new_name;
    bool has_new_name = false;
    std::string pattern;
    bool has_pattern = false;
    bool is_directory = false;
    bool matchdir = false, failonerror = true, force = false;
    double buffer_size_option = 16384;
    uint32_t buffer_size = 16384;
    std::vector<uint8_t> buffer;
    DosCallback cb;
    char adapter[DOS_ADAPTER_SIZE] = "";
    char dst_adapter[DOS_ADAPTER_SIZE] = "";
    UserTagList* tags = nullptr;
    UserTagList* dst_tags = nullptr;  // a move shares tags
    VfsStream* given_stream = nullptr;  // the source, opened when it could not be locked
    std::vector<DosWalkDir> stack;
    bool move = false, move_tried = false;

    // The file in progress.
    bool in_progress = false;
    std::string f_source, f_dst_dir, f_name, f_full_source, f_destination;
    VfsStream* in = nullptr;
    VfsStream* out = nullptr;
    int64_t copied = 0, size = 0;
    FileInfo info{};
    bool info_valid = false;
    bool single_done = false;
};

struct AsyncOperation;

// Free a state that was never handed to a begin function (callback, tags, walk).
void dos_delete_state_free(VMState* vm, DosDeleteState* state);
void dos_copy_state_free(VMState* vm, DosCopyState* state);
// Check the request and start the operation, which takes the state over (freed on
// failure too). With async, *out is the operation for the script; otherwise it runs to
// its end and *out stays null. 0 or an error code.
int dos_delete_begin(VMState* vm, DosDeleteState* state, bool mustexist, bool async, AsyncOperation** out);
int dos_copy_begin(VMState* vm, DosCopyState* state, bool async, AsyncOperation** out);
// The listed operation at this address, or null. Frees the operations an exception
// ended first (their clean-up waits for a whole VM stack).
AsyncOperation* dos_async_find(VMState* vm, const void* pointer);
// One step of an operation: 0 with *finished, the count of results a finishing step
// pushed (*finished set), or an error. A finished or user-aborted operation is freed
// (an abort counts as finished).
int dos_async_continue(VMState* vm, AsyncOperation* op, int* finished);
// Stops and frees an operation. From inside its own step (its callback) it is only
// unlisted: the step then ends as an abort, the operation is freed when it returns, and
// ContinueAsyncOperation reports it done. Continuing it from there is ERR_WRONGUSAGE.
void dos_async_cancel(VMState* vm, AsyncOperation* op);
