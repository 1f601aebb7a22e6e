// The platform contract: the one set of os_ operations that the common code calls.
// Each build links exactly one implementation of it (platform/linux/ on Linux); no
// file outside platform/ includes a system header (tests/check_layers.py checks it).
// Devices (sound, input) are driver tables declared in platform/os_devices.h; display
// windows are platform/os_display.h.
// Strings cross this boundary in the program's internal encoding.
//
// Ownership: what the caller passes in stays the caller's and is only used during the
// call, unless a function says otherwise. A result that must be released says so
// ("release with free"); objects made by an os_*_new / _open / _start function are
// ended by its matching _free / _close / _stop. Texts go into caller buffers NUL-
// terminated; a function that cannot fit its text says whether it cuts or fails.
//
// Threads: every operation may be called on any thread unless its comment says
// otherwise. Operations that change process-wide state (the current directory, the
// environment, the temporary folder) are meant for the main thread; other threads
// must not depend on that state while the main thread may change it.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <time.h>

// ---- Time -------------------------------------------------------------------------

// {seconds, microseconds (0 to 999999)}; core/time_value.h adds arithmetic.
struct TimeValue {
    uint32_t seconds;
    uint32_t microseconds;
};

// Current time: wall-clock time since 1970 taken once at start-up, advanced by a
// monotonic clock, so it never jumps backwards when the system clock is set.
void os_get_time(TimeValue* out);
// With `wall` set: the wall clock in seconds since 1970; else os_get_time as seconds.
double os_get_seconds(int wall);
void os_sleep(uint32_t milliseconds);
// Sounds the warning bell of the session (kind as the system library's Beep: 0 the
// system sound); the terminal bell is the one every Linux session has.
void os_beep(int kind);
// Kind 0 short date (locale), 1 "MM-DD-YYYY" + "HH:MM:SS" into the second buffer,
// 2 "HH:MM:SS", 3 weekday name, 4 as 1 in UTC; texts are cut to the buffer sizes.
void os_format_date(int kind, char* buffer, size_t size, char* second, size_t second_size);
// Minutes to add to local time to get UTC; *daylight set when summer time is on.
int os_timezone_bias(int* daylight);

// ---- Locks and events -------------------------------------------------------------

struct OsLock;   // re-entrant for its owning thread
struct OsEvent;  // auto-reset, initially clear; one set releases one waiter
struct WorkerThread;

OsLock* os_lock_new(void);  // null when it cannot be made
void os_lock_free(OsLock* lock);
void os_lock_enter(OsLock* lock);
void os_lock_leave(OsLock* lock);

OsEvent* os_event_new(void);  // null when it cannot be made
void os_event_free(OsEvent* event);
void os_event_set(OsEvent* event);
void os_event_wait(OsEvent* event);
// Called with `lock` held once: leaves it, waits for the event or (when a worker
// is given) the worker's stop request, enters it again. -1 when the stop request
// ended the wait, else 0.
int os_wait_condition(OsEvent* event, OsLock* lock, WorkerThread* worker);

// ---- Worker threads ---------------------------------------------------------------

typedef void (*OsThreadEntry)(WorkerThread* thread);

// Starts a worker and waits until it reports through os_thread_started or
// os_thread_start_failed (a worker that returns without reporting counts as a
// failure). Null when the thread cannot be made or the worker reports failure; the
// failed worker has ended by then. The name shows in system tools (first 15 bytes);
// stack size 0 and priority 0 mean the defaults.
WorkerThread* os_thread_start(const char* name, OsThreadEntry entry, void* user_data,
                              int flags, size_t stack_size, int priority);
WorkerThread* os_thread_init(WorkerThread* thread);  // the worker's first call
void* os_thread_userdata(WorkerThread* thread);
void os_thread_started(WorkerThread* thread);
// The worker's last call on every way out; a non-zero result releases the starter.
void os_thread_start_failed(WorkerThread* thread, int result);
void os_thread_request_stop(WorkerThread* thread);
// 1 once a stop has been requested (the request stays set), else 0.
int os_thread_stop_requested(WorkerThread* thread);
// Requests the stop, wakes a worker waiting in os_wait_condition, joins, frees.
void os_thread_stop(WorkerThread* thread);

// ---- Platform timer queue and the main-thread wake-up ------------------------------

// Runs on the timer thread with the id os_timer_create returned and its argument.
// It must not assume anything the id referred to still exists.
typedef void (*OsTimerCallback)(uint64_t timer, void* arg);

int os_timer_queue_init(void);  // 0, or ERR_TIMER when the timer thread cannot start
void os_timer_queue_free(void);  // deletes every timer and ends the timer thread
// First fire after `first_ms`, then every `period_ms` (0: once). 0 on failure.
uint64_t os_timer_create(uint32_t first_ms, uint32_t period_ms, OsTimerCallback callback,
                         void* arg);
// After this returns no new callback starts for the timer; one already running may
// finish. Unknown ids are ignored.
void os_timer_delete(uint64_t timer);
// 1 when the timer was re-armed, 0 when it does not exist.
int os_timer_rearm(uint64_t timer, uint32_t first_ms, uint32_t period_ms);

// Wakes the main thread's loop (any thread may call it).
void os_gui_wake(void);
// Blocks the main thread until woken or `timeout_ms` passed (negative: no limit).
// 1 when a wake-up was consumed, 0 on time-out.
int os_gui_wait(int timeout_ms);
// As os_gui_wait, and it also ends when one of the handles (sockets and other
// descriptors of this platform) is readable or closed: 1 when a wake-up was consumed or
// a handle is ready, 0 on time-out. Another thread watches the handles while the wait
// is in the window system's queue; it only wakes the wait.
int os_gui_wait_handles(int timeout_ms, const int* handles, int count);

// ---- Process, environment and files -----------------------------------------------

// Full path of the running program; 1, or 0 when it cannot be read or does not fit.
int os_program_path(char* buffer, size_t size, int utf8);
// The folder preferences files go to, created with its missing parents when needed:
// here $XDG_CONFIG_HOME (when absolute, else ~/.config) joined with the running
// program's file name. 1, or 0 when the path does not fit.
int os_prefs_dir(char* buffer, size_t size);
// A new string (release with free) with the variable's value, or null when unset.
char* os_getenv(const char* name);
int os_setenv(const char* name, const char* value);  // 0 or ERR_SETENV
int os_unsetenv(const char* name);                  // 0 or ERR_UNSETENV
// Fills the buffer with random bytes from the system; 1, or 0 when it failed.
int os_random_bytes(void* buffer, size_t length);
// Bytes of memory the system has free now (0 when it cannot tell).
double os_free_memory(void);

// Broken-down local time / UTC of seconds since 1970 into *out; 1, or 0 when the time
// cannot be represented. Safe on any thread (nothing is shared between calls).
int os_local_time(int64_t seconds, struct tm* out);
int os_utc_time(int64_t seconds, struct tm* out);
// The C library's fixed text of a broken-down time ("Wed Jun 30 21:49:08 1993\n") into
// the buffer (26 bytes are enough); 1, or 0 when it does not fit or the year cannot be
// written in it. Safe on any thread.
int os_time_text(const struct tm* time, char* buffer, size_t size);
// 1 when standard input is a terminal (someone can answer a question there), else 0.
int os_stdin_is_terminal(void);

// The folder for temporary files; null or "" restores the default ($TMPDIR or /tmp).
void os_set_temp_folder(const char* path);
// Creates an empty file with a new unique name in the temporary folder and returns
// the name; 1, or 0 when nothing was created.
int os_temp_file_name(char* buffer, size_t size);
// The same in `folder` (null or "": the temporary folder), the name starting with
// `prefix`.
int os_temp_file_in(const char* folder, const char* prefix, char* buffer, size_t size);
// The same with the name ending in `suffix` (null or "" for none).
int os_temp_file_ending(const char* folder, const char* prefix, const char* suffix, char* buffer, size_t size);
// Creates a new directory that only this user may enter (mode 0700) with a unique name
// starting with `prefix` in `folder` (null or "": $TMPDIR, else /tmp; the folder set
// with os_set_temp_folder is not used); 1 and its name, or 0 when nothing was created
// (the buffer then holds the name pattern that was tried, when it fits).
int os_temp_directory(const char* folder, const char* prefix, char* buffer, size_t size);

// Absolute, lexically normalised path of a name; 1, or 0 when it does not fit.
int os_full_path(const char* name, char* buffer, size_t size);
int os_create_directory(const char* path);  // 0 or ERR_CREATEDIR
int os_delete_file(const char* path);       // 1 or 0; an empty directory is deleted
// 1 or 0; an existing file at the new name is never replaced.
int os_rename(const char* path, const char* new_name);
// 0 or ERR_CHANGEDIR; with `previous` the old directory is returned (release with free).
// The current directory is the process's: change it on the main thread only.
int os_change_dir(const char* path, char** previous);

// ---- File information, directories and moves (platform/linux/os_files.cpp) ---------

// The status of a file system object. Times are seconds since 1970; `protection`
// holds the FILEATTR_ bits made from the POSIX mode.
struct OsFileStat {
    int32_t is_directory;
    int64_t size;  // 0 for a directory
    uint32_t protection;
    int64_t creation_time, access_time, modification_time;
    int32_t is_regular;  // a plain file (no directory, link, device, pipe or socket)
    int32_t is_link;     // a symbolic link (only os_lstat_path reports one)
    // The volume and the object on it: two names with equal pairs name one object, two
    // objects with equal devices share a file system.
    uint64_t device, inode;
};

// 1 and the status of the named object, or 0 when it cannot be examined. A symbolic
// link is followed.
int os_stat_path(const char* path, OsFileStat* out);
// The same for the name itself: a symbolic link reports the link (is_link set).
int os_lstat_path(const char* path, OsFileStat* out);
// 1 and the status of an open C library file, or 0.
int os_stat_file(void* file, OsFileStat* out);
// The same for an open file descriptor.
int os_stat_descriptor(int fd, OsFileStat* out);
// The resolved absolute path (links followed) of an existing object; 1, or 0 when it
// does not exist or does not fit.
int os_real_path(const char* path, char* buffer, size_t size);

struct OsDir;
OsDir* os_dir_open(const char* path);  // null when the path is no readable directory
// 1 and the next entry's name (never "." or ".."), 0 at the end.
int os_dir_next(OsDir* dir, char* name, size_t size, int32_t* is_directory);
int os_dir_restart(OsDir* dir);  // 1, or 0 when the scan cannot restart
void os_dir_close(OsDir* dir);

// The text of a symbolic link (NUL-terminated): its length, or -1 when the name is no
// link, cannot be read, or the text does not fit.
long os_read_link(const char* path, char* buffer, size_t size);
// Creates a symbolic link at `path` holding `target`; 1, or 0 when it cannot be made
// (an existing object at `path` is never replaced).
int os_make_link(const char* target, const char* path);

// 1 when the name exists (a dangling symbolic link counts as missing), else 0.
int os_path_exists(const char* path);
// 1 when the named object exists and this process may read it, else 0.
int os_path_readable(const char* path);
// Removes a file or link (never a directory) / an empty directory: 1 removed, 0 when
// nothing had that name, -1 when it exists and could not be removed.
int os_remove_file(const char* path);
int os_remove_directory(const char* path);
// Creates one directory with the given POSIX permission bits (less the process's
// creation mask; ignored where the platform has none): 1 created, 0 when something
// with the name exists already, -1 when it cannot be made.
int os_make_directory(const char* path, uint32_t mode);
// The current directory; 1, or 0 when it cannot be read or does not fit.
int os_current_dir(char* buffer, size_t size);

// Opens a new file for writing ("wb") that nobody else can read (mode 0600): never an
// existing file and never through a symbolic link. Null when it cannot be created.
// The caller closes the file with fclose.
void* os_create_private_file(const char* path);
// Writes `size` bytes as the whole new content of `path`: they go to a new file beside
// it, reach the disk, and only then replace the old file in one step, so a reader sees
// the old content or the new, never a part. The new file is readable by its owner only
// (mode 0600). 1, or 0 when nothing was changed.
int os_replace_file(const char* path, const void* data, size_t size);
// The descriptor of an open C library file (-1 for null).
int os_file_descriptor(void* file);
// Position and seek on a C library file with 64-bit offsets (whence as for fseek);
// -1 on error.
int64_t os_file_tell(void* file);
int os_file_seek(void* file, int64_t offset, int whence);

// Moves a file or directory; across file systems a file is copied and the source
// removed only when the copy completed. 0 or ERR_MOVEFILE.
int os_move_file(const char* source, const char* destination);
// Sets the POSIX mode from FILEATTR_ bits; 1 or 0.
int os_set_file_attributes(const char* path, uint32_t protection);
// Sets access and modification times (seconds since 1970); 1 or 0.
int os_set_file_time(const char* path, int64_t access_time, int64_t modification_time);

// ---- Loadable modules (platform/linux/os_modules.cpp) -----------------------------

// A shared library loaded into the process. Its code runs as soon as it is opened.
struct OsModule;
// Opens the module at `path` with every symbol resolved now and kept to itself (none
// is offered to modules opened later). A path holding '/' is used as it is; any other
// is searched the platform's way. Null when it cannot be opened; then the system's
// reason is copied to `error` (cut to `size`, "" when there is none).
OsModule* os_module_open(const char* path, char* error, size_t size);
// The address of a symbol the module exports, or null.
void* os_module_symbol(OsModule* module, const char* name);
// Unloads the module; its addresses are invalid afterwards. Null is ignored.
void os_module_close(OsModule* module);

// ---- Directory monitors (platform/linux/os_monitor.cpp) ----------------------------

// A watch on one folder (not its subfolders): entries added, removed, renamed, written
// or changed in their attributes. Null when the watch cannot be set up.
struct OsDirWatch;
OsDirWatch* os_dir_watch_open(const char* path);
// Change kinds handed to the notify function: 0 added, 1 removed, 2 modified; the name
// is relative to the watched folder.
typedef void (*OsDirWatchNotify)(void* user, int kind, const char* name);
// Waits up to `timeout_ms` for changes and hands each one to `notify`. The number of
// changes (0 on time-out), or -1 when the watch failed.
int os_dir_watch_wait(OsDirWatch* watch, int timeout_ms, OsDirWatchNotify notify, void* user);
void os_dir_watch_close(OsDirWatch* watch);

// ---- Volumes (platform/linux/os_volume.cpp) ----------------------------------------

// The label of the volume holding path ("" when it has none or cannot be read); 0.
int os_volume_name(const char* path, char* buffer, size_t size);
// Free bytes (for an unprivileged user) and used bytes (total minus free) of the
// volume holding path; 0, or ERR_STAT when it cannot be queried.
int os_free_space(const char* path, double* free_bytes, double* used_bytes);

// ---- External programs (platform/linux/os_process.cpp) -----------------------------

// Start flags: 1 do not wait, 2 run the name as a program even when it is a document,
// 4 the caller wants the return code, 8 raw mode (no effect here).
enum { OS_RUN_NOWAIT = 1, OS_RUN_FORCEEXE = 2, OS_RUN_RETURNCODE = 4, OS_RUN_RAWMODE = 8 };
enum { OS_MAX_WORDS = 127 };

// Splits an argument text into words: blanks separate words; a word that begins with a
// double quote runs to the next double quote (both quotes dropped). Calls `word` for
// each (quoted: the word was in quotes). 0, or ERR_WRONGUSAGE for an unterminated quote
// or more than OS_MAX_WORDS words.
typedef void (*OsWordSink)(void* user, const char* word, size_t length, int quoted);
int os_split_words(const char* text, OsWordSink word, void* user);

// Starts a program: no shell is involved; the program gets the words of `arguments` as
// its argument vector (a name without '/' is searched along PATH). A word outside quotes
// that begins with '>' names the file that receives standard output and standard error
// (the rest of the word, or the next word when the '>' stands alone) and is not passed
// on; a quoted ">" is an ordinary argument. Unless flag 2 is set, a program name that is
// an existing file without execute permission is opened as a document with "xdg-open"
// (the path as its one argument). `directory` (null or "" for none) becomes the
// program's working directory. With `capture`, standard output and standard error go to
// a pipe whose non-blocking read end is stored in *out_fd. 0, ERR_WRONGUSAGE
// (splitting), ERR_PIPE, or ERR_EXECUTE when the program cannot be started (the caller
// records the name).
int os_launch(const char* program, const char* arguments, const char* directory, uint32_t flags, int capture,
              int* out_pid, int* out_fd);
// 1 when the process has ended (*exit_code: its exit status, or -1 when a signal ended
// it), 0 while it runs (only when `block` is 0), -1 when it is no child of ours.
int os_process_wait(int pid, int block, int* exit_code);
// Lets a background waiter collect the process when it ends, so none is left behind.
void os_process_release(int pid);
// Reads what the pipe holds without waiting: the byte count, 0 when nothing is there,
// -1 at its end or on an error.
long os_pipe_read(int fd, void* buffer, size_t size);
void os_pipe_close(int fd);
// Opens a path or URL with the desktop's program for it, without waiting: 0, or
// ERR_EXECUTE when no opener could be started (the caller records the name).
int os_open_document(const char* target);
// os_launch without capture; without flag 1 waits for the program's end and stores its
// exit status in *exit_code (optional). With flag 1 returns at once; the process is
// collected in the background. The verb is not used on this platform.
int os_run_program(const char* program, const char* arguments, const char* directory, const char* verb,
                   uint32_t flags, int* exit_code);

// ---- Locale (platform/linux/os_locale.cpp) -----------------------------------------

// The user's settings as the platform's locale conventions give them; every text is
// NUL-terminated UTF-8. Day lists start with Sunday, month lists with January; the
// formats use the C library's date conversion codes.
struct LocaleInfo {
    char language[128];
    char decimal_point[32];
    char thousands_separator[32];
    char currency[32];
    char days[7][80];
    char months[12][80];
    char abbreviated_days[7][80];
    char abbreviated_months[12][80];
    char date_time_format[160];  // the short date format, a space, the time format
    char date_format[80];        // long date
    char short_date_format[80];
    char time_format[80];
};

// The user's language as a lower-case ISO 639-1 code and country as an upper-case
// ISO 3166-1 alpha-2 code, from LC_ALL, LC_MESSAGES or LANG (the first one set). 1, or
// 0 with "" when the locale names none (the C or POSIX locale).
int os_user_language(char* code, size_t size);
int os_user_country(char* code, size_t size);
// Fills the record (zeroed first) from the user's locale, or the C locale when the
// system has no data for it. 1, or 0 when no locale data could be read at all.
int os_locale_info(LocaleInfo* out);
