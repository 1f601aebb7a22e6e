// Upward calls of the VM: a table of function pointers that higher layers (runtime,
// plugin interface, event pump) register at start-up. Every entry may stay null; the VM
// then behaves as a bare interpreter (no script error handler, errors always raised,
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

struct VMHooks {
    // The event pump (the start-up installs it as the line hook itself; kept here for
    // layers that want to pump without a hook).
    void (*hook_pump_events)(VMState* L) = nullptr;
    // Script error handler: whether it may be offered an error now, and the offer itself
    // (returns 0 when the handler dealt with the error).
    int (*error_handler_ready)() = nullptr;
    int (*call_error_handler)(VMState* L, int code) = nullptr;
    // A command returned an error code: records it for GetLastError and raises it unless
    // raising is off. Null: the VM raises the code itself.
    void (*raise_command_error)(VMState* L, int code) = nullptr;
    // A command handed its error code back to a `?` call instead of raising it: records
    // the code for GetLastError.
    void (*handback_error)(int code) = nullptr;
    // Reset of the last-error code before a native call (skipped for GetLastError).
    void (*reset_last_error)(VMCFunction called) = nullptr;
    // Runtime tags 10 (callback in progress) and 11 (errors are raised).
    int (*runtime_tag)(int tag) = nullptr;
    // The error argument store of the runtime layer.
    void (*set_error_arg_number)(int number) = nullptr;
    void (*set_error_arg_string)(const char* text) = nullptr;
    // Records the script name and function for an error report (line already known).
    void (*record_error_position)(VMState* L, int line) = nullptr;
    // Plugin interception of native calls: returns 1 when it handled the call and stored
    // the function's result in *result.
    int (*plugin_intercept)(VMState* L, VMCFunction fn, int* result) = nullptr;
    // Plugin error callback while a command is intercepted: returns 1 when it absorbed the
    // code. The VM still unwinds afterwards; absorbing only informs the plugin.
    int (*plugin_error)(VMState* L, int code) = nullptr;
    // Call trace: whether it is on (debug output on, not switched off), and the console.
    int (*trace_enabled)() = nullptr;
    void (*console_print)(const char* text) = nullptr;
    // Case-insensitive string comparison of the text-encoding utilities (<0, 0, >0).
    int (*compare_nocase)(const char* a, const char* b) = nullptr;
};

// The registered hooks (zero-initialised: nothing registered).
extern VMHooks vm_hooks;

// Runtime tags 10 and 11 as the VM reads them: 0 and 1 while nothing is registered.
int vm_runtime_tag(int tag);

// The error argument of the next raise. Always kept here as well, so the VM and tests can
// read it back without the runtime layer.
void vm_set_error_arg_number(int number);
void vm_set_error_arg_string(const char* text);
const char* vm_error_arg_text();  // the last argument as text (a number in "%d" form)
int vm_error_arg_is_number();

// The line recorded by the last vm_raise_error (-1 outside script functions).
int vm_error_line();
void vm_set_error_line(int line);
