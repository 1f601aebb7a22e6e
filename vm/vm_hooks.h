// Upward calls of the VM: tables of function pointers, one per concern, that the layers
// above provide and the start-up installs (startup/engine.cpp, the one place that fills
// them). Every entry may stay null; the VM then behaves as a bare interpreter (errors
// always raised, their argument and position kept only here, no script error handler,
// no call trace, no plugin interception).
#pragma once

#include <cstdint>

#include "vm/vm_state.h"

// The record handed to the hook (vm_set_hook).
struct VMDebug {
    int32_t event;        // 0 call, 1 return, 2 line, 3 count, 4 tail return
    int32_t currentline;  // -1 when there is none
    int32_t i_ci;         // index of the call record (0 for a tail return)
};

enum : int32_t { HOOKEV_CALL = 0, HOOKEV_RET = 1, HOOKEV_LINE = 2, HOOKEV_COUNT = 3, HOOKEV_TAILRET = 4 };

// The error store of the runtime layer (runtime/errors.cpp: errors_install_vm_hooks).
struct VMErrorHooks {
    // The error argument of the next raise.
    void (*set_error_arg_number)(int number) = nullptr;
    void (*set_error_arg_string)(const char* text) = nullptr;
    // Records the script name, function and line for an error report; line is the VM's
    // line of the raise (-1 outside script functions).
    void (*record_error_position)(VMState* L, int line) = nullptr;
};

// What happens around a command's error code and the script's error handler (the
// "system" library, libs/system_errors.cpp: system_install_vm_hooks).
struct VMCommandHooks {
    // A command returned an error code: records it for GetLastError and raises it unless
    // raising is off. Null: the VM raises the code itself.
    void (*raise_command_error)(VMState* L, int code) = nullptr;
    // A command handed its error code back to a `?` call instead of raising it: records
    // the code for GetLastError.
    void (*handback_error)(int code) = nullptr;
    // Reset of the last-error code before a native call (skipped for GetLastError).
    void (*reset_last_error)(VMCFunction called) = nullptr;
    // Script error handler: whether it may be offered an error now, and the offer itself
    // (returns 0 when the handler dealt with the error).
    int (*error_handler_ready)() = nullptr;
    int (*call_error_handler)(VMState* L, int code) = nullptr;
};

// Plugin interception of native calls (plugins/plugin_api_sys.cpp:
// plugin_api_install_vm_hooks).
struct VMPluginHooks {
    // Returns 1 when a plugin handled the call and stored the function's result in
    // *result, 0 to let the VM call the function itself.
    int (*intercept)(VMState* L, VMCFunction fn, int* result) = nullptr;
    // A raise while a command is intercepted: tells the plugin. The VM unwinds all the
    // same; the result only says whether a plugin heard of it.
    int (*notify_error)(VMState* L, int code) = nullptr;
};

// Whether commands are offered to vm_plugin_hooks.intercept: the plugin layer switches it
// on while at least one plugin hook is registered (a call down, not a table write), so
// runs without plugin hooks pay nothing per command. Off at start.
void vm_set_plugin_interception(int on);
extern int vm_plugin_interception;

// The call trace ("system" library, libs/system_errors.cpp: system_install_vm_hooks):
// whether it is on (debug output on, not switched off). The trace goes to stdout.
struct VMTraceHooks {
    int (*enabled)() = nullptr;
};

// The installed tables (zero-initialised: nothing installed).
extern VMErrorHooks vm_error_hooks;
extern VMCommandHooks vm_command_hooks;
extern VMPluginHooks vm_plugin_hooks;
extern VMTraceHooks vm_trace_hooks;

// Forgets every installed upward call (tests that run a bare VM).
void vm_hooks_reset();

// The error argument of the next raise. Always kept here as well, so the VM and tests can
// read it back without the runtime layer.
void vm_set_error_arg_number(int number);
void vm_set_error_arg_string(const char* text);
const char* vm_error_arg_text();  // the last argument as text (a number in "%d" form)
int vm_error_arg_is_number();

// The line recorded by the last vm_raise_error (-1 outside script functions).
int vm_error_line();
void vm_set_error_line(int line);
