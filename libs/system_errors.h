// The error commands, the script error handler and the coroutine commands of the
// "system" library, with the command-line rows.
#pragma once

#include <cstdint>
#include <string>

struct VMState;

// Process-wide state of these commands.
extern int32_t g_exit_code;      // the code given to End; the program's exit code
extern int32_t g_end_requested;  // set by End
extern int32_t g_no_debug;
extern int32_t g_started_from_console;  // the third result of GetCommandLine       // NODEBUG: Assert and the debug commands do nothing

enum { CR_RUNNING = 0, CR_SUSPENDED = 1, CR_DEAD = 2 };

// The line hook new coroutines get; set by start-up. (GetCommandLine and
// GetFileArgument read the run through runtime/run_info.h.)
void system_set_coroutine_hook(void (*install)(VMState* vm));

// Registers the rows of this file as global commands where no library has made them
// already (the "system" library's init normally has).
int system_errors_register(VMState* vm);

// Fills the VM's command hooks (vm/vm_hooks.h: VMCommandHooks: a command's error code
// kept for GetLastError and raised, handed-back codes, the script's error handler) and
// its trace hook with this library's functions. The start-up calls it
// (startup/engine.cpp).
void system_install_vm_hooks();

// The command handlers of this file, rows of the "system" library's table.
int sys_cmd_end(VMState* L);
int sys_cmd_get_error_name(VMState* L);
int sys_cmd_exit_on_error(VMState* L);
int sys_cmd_get_last_error(VMState* L);
int sys_cmd_error(VMState* L);
int sys_cmd_get_command_line(VMState* L);
int sys_cmd_get_file_argument(VMState* L);
int sys_cmd_assert(VMState* L);
int sys_cmd_raise_on_error(VMState* L);
int sys_cmd_create_coroutine(VMState* L);
int sys_cmd_resume_coroutine(VMState* L);
int sys_cmd_yield_coroutine(VMState* L);
int sys_cmd_get_coroutine_status(VMState* L);
// Pushes a command-line text: as it is in UTF-8 mode, else converted to ISO-8859-1;
// 0, or ERR_MEM when the conversion fails.
int system_push_run_text(VMState* L, const std::string& text);
// Records a code a command handed back instead of raising it (a '?' call).
void system_record_handed_back_error(int code);

// Calls the script's handler for code; 0 when it returned normally, else the handler's
// own error code. The VM calls it through its hooks when a handler is installed.
int call_error_handler(VMState* vm, int code);
int error_handler_installed();
// The VM's steps around a command's error code: records it for GetLastError (then
// raises it as the runtime decides), and clears it before every other command.
void system_raise_command_error(VMState* vm, int code);
void system_reset_last_error(int (*called)(VMState*));
// Releases the handler at shutdown.
void sys_free_error_handler(VMState* vm);
