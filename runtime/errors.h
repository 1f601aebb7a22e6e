// Error arguments, messages, user-registered errors, the record of where a script
// error happened, and the report formats.
#pragma once

#include <cstddef>
#include <string>

#include "base/error_codes.h"

struct VMState;

enum { ERROR_ARG_TEXT_SIZE = 1024, ERROR_CONTEXT_SIZE = 1024, ERROR_REPORT_SIZE = 1024 };
enum { REQICON_ERROR = 2 };

void set_error_arg_number(int number);
void set_error_arg_string(const char* text);
int error_arg_number();
// Records the stack index of a failing argument and returns code, for a handler that
// returns an argument error ("... expected in argument %d!") instead of raising it.
int arg_error_code(int code, int index);
const char* error_arg_string();

// Returns the new code (ERR_FIRST_USER upward), or ERR_MEM.
int register_user_error(const char* text);

// Text for a catalog id: the catalog's translation when one is installed, else the
// built-in text ("" for an id with no text).
const char* get_catalog_message(int id);

// Fills buffer with the finished message for code; returns buffer.
char* error_message_for_code(int code, char* buffer, size_t size);

// The message; name and line are the current script name and line while line
// information is available (runtime tag 22), else null and 0.
char* get_error_text(VMState* vm, int code, char* buffer, size_t size, const char** name, int* line);

// The requester text of a report (at most 1023 characters).
std::string build_error_report(VMState* vm, const char* message, int plain);
// Builds the report and shows it; returns the requester's result.
int format_error_report(VMState* vm, const char* message, int plain, int icon);

// Printed forms: "%s:%d: %s\n" with a name, else "Error: message\n" (catalog 402).
std::string format_error_printed(const char* name, int line, const char* message);
// Machine form "@_gxerror%d:%s*%s"; without a name "@_gxerror0:\"\"*message".
std::string format_error_machine(const char* name, int line, const char* message);

// Substitutes the first "%s" with text and the first "%d" with number ("%%" gives "%");
// the format may come from outside the program, so nothing here is printf.
std::string format_message(const char* format, const char* text, int number);

void error_context_reset();
// Records source name and line (through g_error_hooks.record_line) and the failing
// function's name: a command as written in its table, a script function by its name,
// "<<unnamed>>" for a script function called without one, "----" when none applies.
void record_current_line(VMState* vm);
const char* current_script_name(VMState* vm);
int current_script_line(VMState* vm);
// Direct access for the start-up code and for layers that know the position themselves.
void error_context_set(const char* source, const char* function, int line);
const char* error_context_source();
const char* error_context_function();
int error_context_line();

// The step after a command handler returned an error code: keeps it as the last raised
// code, then drops it (runtime tag 11 clear) or records the position and throws.
void raise_command_error(VMState* vm, int code);
int last_raised_error();

// Hooks installed by later layers; all default to null.
struct ErrorHooks {
    // Catalog lookup: the translation of id, or def.
    const char* (*catalog)(int id, const char* def) = nullptr;
    // Linked chunk names: fills out with the file part of the file the chunk name carries;
    // returns 0 when the name cannot be parsed.
    int (*chunk_file_part)(const char* chunk_name, char* out, size_t size) = nullptr;
    // Shows a system requester; returns its result. Null: the text goes to stderr.
    int (*requester)(VMState* vm, const char* title, const char* text, int icon) = nullptr;
    // Fills the source name and line of the script position from the VM's call stack
    // (the function name is this layer's own work).
    void (*record_line)(VMState* vm, char* source, size_t source_size, int* line) = nullptr;
    // Maps the recorded source name and line to the shown script name and line.
    const char* (*script_name)(VMState* vm, const char* source, int line) = nullptr;
    int (*script_line)(VMState* vm, const char* source, int line) = nullptr;
    // Sets the run's stop flag.
    void (*stop_run)(VMState* vm) = nullptr;
};
extern ErrorHooks g_error_hooks;

// The file part of a path: after the last '/', '\\' or ':'.
const char* error_file_part(const char* path);

// Fills the VM's error hooks (vm/vm_hooks.h: VMErrorHooks) with this layer's error
// argument store and position record. The start-up calls it (startup/engine.cpp).
void errors_install_vm_hooks();

// Forgets user errors, the error argument and the context (tests and shutdown).
void errors_reset();
