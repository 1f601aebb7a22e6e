// The error commands, the script error handler and the coroutine commands of the
// "system" library, with the few "system" rows start-up needs (debug output, the
// command line).
#pragma once

#include <cstdint>

struct VMState;
struct RunState;

// Process-wide state of these commands.
extern int32_t g_exit_code;      // the code given to End; the program's exit code
extern int32_t g_end_requested;  // set by End
extern int32_t g_no_debug;       // NODEBUG: Assert and the debug commands do nothing

enum { CR_RUNNING = 0, CR_SUSPENDED = 1, CR_DEAD = 2 };

// The run state GetCommandLine and GetFileArgument read, and the line hook new
// coroutines get; both set by start-up.
void system_set_run_state(const RunState* rs);
void system_set_coroutine_hook(void (*install)(VMState* vm));

// Registers the rows of this file as global commands and their constants.
int system_errors_register(VMState* vm);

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
