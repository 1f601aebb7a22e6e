// The "dos" library: registration, constants, object lists and shutdown, plus the
// routines its parts share (options, entry tables, dates, patterns, directory handles
// and monitors). File handles are in dos_handles.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "files/dos_handles.h"
#include "files/vfs_lock.h"
#include "core/object_id.h"
#include "runtime/object_registry.h"
#include "vm/vm_state.h"

struct UserTagList;
struct OsDirWatch;

// Services of later layers the library reads through hooks; every hook may stay null.
struct DosHooks {
    // The default text encoding (0 ISO-8859-1, 1 UTF-8). Null: follows text_utf8_mode.
    int (*default_encoding)() = nullptr;
    // Copies the default file adapter list (at least 256 bytes). Null: "".
    void (*default_file_adapter)(char* dest) = nullptr;
    // Maps a name to a file linked into the running applet or program, or returns it
    // unchanged. Null: names are used as given.
    const char* (*resolve_linked_file)(VMState* vm, const char* name) = nullptr;
    // The current date and time as a "DD-Mon-YYYY HH:MM:SS" text. Null: the local clock.
    void (*current_date)(char* dest, size_t size) = nullptr;
    // Runs the event pump once (flag 2); non-zero asks the caller to stop, with the
    // status in *status. Null: no pump.
    int (*pump_events)(VMState* vm, int* status) = nullptr;
    // The running applet's container path and the applet's offset inside it (for the
    // names of files of linked directories). Null: none.
    int (*applet_container)(VMState* vm, char* path, size_t size, int64_t* offset) = nullptr;
};
extern DosHooks g_dos_hooks;

enum { DOS_PATH_SIZE = 1024, DOS_ADAPTER_SIZE = 256, DOS_DATE_SIZE = 64 };
enum { DOSTYPE_FILE = 0, DOSTYPE_DIRECTORY = 1 };
enum { COUNTFILES = 0, COUNTDIRECTORIES = 1, COUNTBOTH = 2, COUNTSEPARATE = 3 };
enum { FREESPACE = 1, USEDSPACE = 0 };

// ---- the library ----
int dos_lib_init(VMState* vm);
// Frees every object the library still holds; called once at shutdown. Returns 0.
int dos_free_all(VMState* vm);

// ---- shared helpers ----
int dos_default_encoding();
void dos_default_adapter(char dest[DOS_ADAPTER_SIZE]);
const char* dos_resolve_linked(VMState* vm, const char* name);
// Releases a registry reference the library holds (nothing for -1 or without a VM).
void dos_release_ref(VMState* vm, int32_t ref);
// A flag argument or value: nil, False, 0 and the empty string are false.
int dos_flag(VMState* vm, int index);
// ERR_WRONGUSAGE for a name claiming to be a memory record, else 0.
int dos_refuse_memory_name(const char* name);
// A string argument that names a file: 0, or ERR_WRONGUSAGE for a memory-record name.
int dos_name_arg(VMState* vm, int index, const char** out);

// The "adapter" and "usertags" options of a table argument (none or nil: defaults).
struct DosOptions {
    char adapter[DOS_ADAPTER_SIZE];
    UserTagList* tags;
};
int dos_read_options(VMState* vm, int index, DosOptions* out);
void dos_free_options(DosOptions* options);

// ---- dates, entry tables, paths and patterns (dos_paths.cpp; the entry table and the
// commands in dos_paths_lib.cpp) ----
// Copies text with its end; false (nothing copied) when it does not fit into size.
bool dos_copy_text(char* out, size_t size, const char* text);
// The local time of a date: 1, or 0 when the date does not exist on the calendar.
int dos_date_to_time(const DateRecord& date, int64_t* out);
void dos_format_date(const DateRecord& date, char out[DOS_DATE_SIZE]);
void dos_format_time(int64_t seconds, char out[DOS_DATE_SIZE]);
// 1 when text is a valid "DD-Mon-YYYY HH:MM:SS" date, else 0.
int dos_parse_date(const char* text, DateRecord* out);
void dos_format_dates(const FileInfo* info, char modification[DOS_DATE_SIZE], char access[DOS_DATE_SIZE],
                      char creation[DOS_DATE_SIZE]);
// Pushes a new entry table: "type", "size" (files), "flags", "time", "lastaccesstime",
// "creationtime".
void dos_entry_table(VMState* vm, const FileInfo* info);
// The current directory (final path when asked) or "" when it cannot be read.
int get_current_directory(char* buffer, size_t size, int final_path);
// The wildcard matcher: 1 or 0.
int dos_match(const char* pattern, const char* name);
int dos_match_list(const char* patterns, const char* name);
// The absolute, canonical form of a path (separator '/'); 0 or ERR_MEM.
int dos_canonize_path(const char* path, char* out, size_t size);
// The directory part of a path as PathPart returns it.
void dos_path_part(const char* path, char* out, size_t size);
// The directory the program was started in (taken when the library starts).
const char* dos_start_directory();
// The folder of the program's file, without a closing separator (the root keeps it).
void dos_program_directory(char* out, size_t size);
// Rename: the new name's file part, in the old name's folder. 0 or ERR_RENAME.
int dos_rename(const char* old_name, const char* new_name, const char* adapter, UserTagList* tags);
// The entry of a file or folder (resolved: the name with linked files resolved) and its
// full path. 0 or an error (ERR_READFILE and ERR_EXAMINE with the name as argument).
int dos_file_attributes(const char* name, const char* resolved, const char* adapter, UserTagList* tags,
                        FileInfo* info, std::string* path);
// What SetFileAttributes changes: the protection bits and the three dates (modification,
// last access, creation); invalid_date when a given date is none.
struct DosAttributeChange {
    int has_protection = 0;
    uint32_t protection = 0;
    int has_time[3] = {0, 0, 0};
    int64_t times[3] = {0, 0, 0};
    int invalid_date = 0;
};
// Applies the change to the file (ERR_LOCK2 when it cannot be locked, ERR_INVALIDDATE
// after that for a bad date). 0 or an error; the name is the error argument.
int dos_set_file_attributes(const char* name, const DosAttributeChange& change, const char* adapter,
                            UserTagList* tags);

// ---- directory handles and monitors (dos_dirs_lib.cpp) ----

// One node of a linked-directory tree (owned by the applet start-up).
struct DirTreeNode {
    DirTreeNode* next;
    DirTreeNode* child;
    char* name;
    int32_t is_directory;
    uint32_t offset;
    uint32_t size;
};

// A directory monitor: the worker thread watching a folder and the values its events
// carry.
struct DirMonitor {
    WorkerThread* thread;
    OsLock* lock;
    OsEvent* event;
    char path[1024];
    ObjectId event_id;          // the identifier of the handle the events name
    int32_t all;                // report every notification, not one per 0.1 s burst
    int32_t report_changes;     // one file-change event per entry instead
    int32_t user_data;          // registry reference of the script's user data, or -1
    OsDirWatch* watch;
};

// A change an entry of a monitored folder went through (data of a file-change event;
// the consumer frees it with sys_free).
struct FileChangeNotice {
    DirMonitor* monitor;
    int32_t kind;   // 0 added, 1 removed, 2 modified
    char* name;     // points at text
    char text[1];
};

DirMonitor* dirmon_create(const char* path, const ObjectId& event_id, int all, int report_changes,
                          int user_data);
void dirmon_free(DirMonitor* monitor);

// One directory handle or monitor (object type DIRECTORY 45).
struct DosDir {
    uint32_t type;
    ObjectId id;
    ObjectDataItem* user_data;
    DosDir* next;
    int32_t ended;
    int32_t list_directories;
    int32_t uniform_dates;
    VfsLock* lock;
    OsDir* scan;
    DirMonitor* monitor;
    DirTreeNode* tree;
    DirTreeNode* cursor;
    int32_t tree_started;
    int32_t tree_not_owned;
    int32_t monitor_ref;
};

DosDir** dos_dir_list();
// GetAttribute's hooks for FILE and DIRECTORY objects (registered by dos_lib_init).
int dos_file_attribute(VMState* vm, int attribute);
int dos_directory_attribute(VMState* vm, int attribute);
int dos_find_directory(const ObjectId& id, DosDir** out);
int dos_close_directory(VMState* vm, const ObjectId& id);
void dos_close_all_directories(VMState* vm);
DirTreeNode* dirtree_find_path(DirTreeNode* tree, const char* path, const char* prefix);
const char* dirtree_find_catalog(DirTreeNode* tree);

// ---- what the directory commands do (dos_dirs.cpp) ----

// The current date as entry tables show it (the start-up's clock when it gives one).
void dos_current_date(char* out, size_t size);
// Whether a path names a folder of a linked-directory tree (":::<number>,<path>"): 1 with
// the handle number and what follows it, else 0.
int dos_tree_path_number(const char* path, long* number, const char** rest);
// OpenDirectory: a handle of the given number (an older one of that number goes first)
// or, with nil, one identified by itself. A linked tree (use_tree, tree possibly empty),
// a folder of another handle's tree, or a locked folder through the adapter and tags.
struct DosDirOpen {
    const char* path;
    int32_t number;
    int nil;
    int list_directories;  // "recursive": folders are listed too
    DirTreeNode* tree;
    int use_tree;
    int uniform_dates;     // entries all show the current date
    const char* adapter;
    UserTagList* tags;
};
int dos_directory_open(VMState* vm, const DosDirOpen& open, DosDir** out);
// One entry of a handle: a locked folder's (name and info) or a tree node. 1, or 0 at the
// end (the handle stays ended until it is rewound).
struct DosDirEntry {
    const char* name = nullptr;
    FileInfo info{};
    const DirTreeNode* node = nullptr;
};
int dos_directory_next(DosDir* dir, DosDirEntry* out);
int dos_directory_rewind(DosDir* dir);
// The name a script opens an entry of a handle by (a tree's folder as ":::<n>,<path>", a
// tree's file as a window into the applet). 0 or an error.
int dos_directory_entry_name(VMState* vm, DosDir* dir, const char* entry, char* out, size_t size);
// Files and folders of a handle (recursive: the whole tree), rewinding it before and after.
int dos_directory_count(DosDir* dir, int recursive, double* files, double* dirs);
// The names of the files and folders in a folder, sorted when asked. 0 or an error (the
// path is the error argument).
int dos_read_directory(const char* path, int sort, std::vector<std::string>* files, std::vector<std::string>* dirs);
// The DirectoryItems scan: open (0 or an error), next (1 with the entry, 0 at the end,
// which closes the scan), close (safe twice).
struct DosDirScan {
    VfsLock* lock;
    OsDir* scan;
    void* unused;
};
int dos_directory_scan_open(const char* path, DosDirScan* scan);
int dos_directory_scan_next(DosDirScan* scan, const char** name, FileInfo* info);
void dos_directory_scan_close(DosDirScan* scan);
// MonitorDirectory: a monitor handle (an older handle of that number goes first); the
// user data reference is the handle's (released when it fails). 0, ERR_MEM or
// ERR_MONITORDIR.
struct DosMonitorOpen {
    const char* path;
    int32_t number;
    int nil;
    int all, report_changes;
    int32_t user_data;
};
int dos_directory_monitor(VMState* vm, const DosMonitorOpen& open, DosDir** out);

// ---- command handlers of this half of the library ----
int dos_cmd_open_file(VMState* vm);
int dos_cmd_close_file(VMState* vm);
int dos_cmd_eof(VMState* vm);
int dos_cmd_file_pos(VMState* vm);
int dos_cmd_file_length(VMState* vm);
int dos_cmd_seek(VMState* vm);
int dos_cmd_flush_file(VMState* vm);
int dos_cmd_set_io_mode(VMState* vm);
int dos_cmd_use_carriage_return(VMState* vm);
int dos_cmd_set_file_encoding(VMState* vm);
int dos_cmd_file_attributes(VMState* vm);

int dos_cmd_read_chr(VMState* vm);
int dos_cmd_read_byte(VMState* vm);
int dos_cmd_read_short(VMState* vm);
int dos_cmd_read_int(VMState* vm);
int dos_cmd_read_float(VMState* vm);
int dos_cmd_read_string(VMState* vm);
int dos_cmd_read_bytes(VMState* vm);
int dos_cmd_read_line(VMState* vm);
int dos_cmd_write_chr(VMState* vm);
int dos_cmd_write_byte(VMState* vm);
int dos_cmd_write_short(VMState* vm);
int dos_cmd_write_int(VMState* vm);
int dos_cmd_write_float(VMState* vm);
int dos_cmd_write_string(VMState* vm);
int dos_cmd_write_bytes(VMState* vm);
int dos_cmd_write_line(VMState* vm);
int dos_cmd_file_lines(VMState* vm);
int dos_cmd_file_to_string(VMState* vm);
int dos_cmd_string_to_file(VMState* vm);
int dos_cmd_apply_patch(VMState* vm);

int dos_cmd_open_directory(VMState* vm);
int dos_cmd_close_directory(VMState* vm);
int dos_cmd_next_directory_entry(VMState* vm);
int dos_cmd_rewind_directory(VMState* vm);
int dos_cmd_get_directory_entry(VMState* vm);
int dos_cmd_count_directory_entries(VMState* vm);
int dos_cmd_read_directory(VMState* vm);
int dos_cmd_directory_items(VMState* vm);
int dos_cmd_monitor_directory(VMState* vm);

int dos_cmd_exists(VMState* vm);
int dos_cmd_have_volume(VMState* vm);
int dos_cmd_file_size(VMState* vm);
int dos_cmd_is_directory(VMState* vm);
int dos_cmd_path_part(VMState* vm);
int dos_cmd_file_part(VMState* vm);
int dos_cmd_full_path(VMState* vm);
int dos_cmd_make_host_path(VMState* vm);
int dos_cmd_canonize_path(VMState* vm);
int dos_cmd_is_absolute_path(VMState* vm);
int dos_cmd_get_current_directory(VMState* vm);
int dos_cmd_change_directory(VMState* vm);
int dos_cmd_get_start_directory(VMState* vm);
int dos_cmd_get_program_directory(VMState* vm);
int dos_cmd_make_directory(VMState* vm);
int dos_cmd_rename(VMState* vm);
int dos_cmd_get_volume_name(VMState* vm);
int dos_cmd_get_volume_info(VMState* vm);
int dos_cmd_get_file_attributes(VMState* vm);
int dos_cmd_set_file_attributes(VMState* vm);
int dos_cmd_match_pattern(VMState* vm);

// "FILE*" and "DIR*" userdata of the iterators (collectors registered at init).
int dos_file_udata_gc(VMState* vm);
int dos_dir_udata_gc(VMState* vm);
