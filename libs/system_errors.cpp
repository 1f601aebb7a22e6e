// The error commands, the script error handler and the coroutine commands of the
// "system" library (the library's table in system_lib.cpp holds these rows too).
#include "libs/system_errors.h"
#include "core/number_conv.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/error_codes.h"
#include "core/memory.h"
#include "core/text_encoding.h"
#include "libs/system_lib.h"
#include "runtime/errors.h"
#include "runtime/library_registry.h"
#include "runtime/run_info.h"
#include "runtime/tags.h"
#include "vm/vm_api.h"
#include "vm/vm_call.h"
#include "vm/vm_hooks.h"

// Script commands that end a run, raise and look up errors, run coroutines and read the command
// line, together with the functions the VM calls through its hooks when a command fails. Those
// functions store the error code in file-level state, where GetLastError finds it, and can pass it
// to a script function that RaiseOnError keeps in the VM registry. system_install_vm_hooks must
// run before the VM can reach them through its hook tables. For coroutines, resume moves arguments
// and results between the two stacks.
int32_t g_exit_code = 0;
int32_t g_end_requested = 0;
int32_t g_no_debug = 0;

namespace {

void (*g_coroutine_hook)(VMState*) = nullptr;
bool g_handler_installed = false;
constexpr const char* kHandlerKey = "(errorhandler)";
int g_last_error = 0;
// False until a code is first recorded here; up to then GetLastError asks last_raised_error()
// instead. Nothing sets it back.
bool g_tracking_last_error = false;

// The language's truth: nil, 0 and the empty string are false.
bool truthy(VMState* L, int idx) {
    switch (vm_type(L, idx)) {
        case VT_NIL:
        case VT_NONE: return false;
        case VT_NUMBER: return vm_to_number(L, idx) != 0;
        case VT_STRING: return vm_string_length(L, idx) != 0;
        default: return vm_to_boolean(L, idx) != 0;
    }
}

// Returns a code instead of raising it. A negative max means no upper limit, as in
// ResumeCoroutine.
int check_count(VMState* L, int min, int max) {
    int n = vm_get_top(L);
    if (n < min) return ERR_MISSINGPARAMTR;
    if (max >= 0 && n > max) return ERR_TOOMANYARGS;
    return 0;
}

}  // namespace

int sys_cmd_end(VMState* L) {
    if (int rc = check_count(L, 0, 1)) return rc;
    int code = 0;
    if (vm_get_top(L) >= 1) {
        if (!vm_is_number(L, 1)) return arg_error_code(ERR_NUMEXPECTED, 1);
        code = num_to_i32(vm_to_number(L, 1));
    }
    g_exit_code = code;
    g_end_requested = 1;
    // End reports through an error code, so the caller sees an abort and not a normal return with
    // 0 results.
    return ERR_USERABORT;
}

int sys_cmd_error(VMState* L) {
    if (int rc = check_count(L, 1, 1)) return rc;
    if (!vm_is_string(L, 1)) return arg_error_code(ERR_STREXPECTED, 1);
    set_error_arg_string(vm_to_string(L, 1));
    return ERR_ERRORCALLED;
}

int sys_cmd_get_error_name(VMState* L) {
    if (int rc = check_count(L, 1, 1)) return rc;
    if (!vm_is_number(L, 1)) return arg_error_code(ERR_NUMEXPECTED, 1);
    char buf[1024];
    error_message_for_code(num_to_i32(vm_to_number(L, 1)), buf, sizeof buf);
    vm_push_string(L, buf);
    return 1;
}

int sys_cmd_get_last_error(VMState* L) {
    if (int rc = check_count(L, 0, 0)) return rc;
    vm_push_number(L, g_tracking_last_error ? g_last_error : last_raised_error());
    return 1;
}

int sys_cmd_exit_on_error(VMState* L) {
    if (int rc = check_count(L, 1, 1)) return rc;
    set_runtime_tags(L, RTAG_RAISE_ERRORS, truthy(L, 1) ? 1 : 0, 0);
    return 0;
}

int sys_cmd_raise_on_error(VMState* L) {
    if (int rc = check_count(L, 1, 1)) return rc;
    // The key goes on the stack before the value because vm_raw_set takes both from the top. Any
    // argument that is not a function stores nil and so removes the handler.
    vm_push_string(L, kHandlerKey);
    if (vm_is_function(L, 1)) {
        vm_push_value(L, 1);
        g_handler_installed = true;
    } else {
        vm_push_nil(L);
        g_handler_installed = false;
    }
    vm_raw_set(L, VM_REGISTRY_INDEX);
    return 0;
}

int sys_cmd_assert(VMState* L) {
    if (int rc = check_count(L, 1, 1)) return rc;
    if (g_no_debug) return 0;
    int t = vm_type(L, 1);
    // Narrower than truthy: an empty string passes here, although it counts as false there.
    if (t == VT_NIL || (t == VT_NUMBER && vm_to_number(L, 1) == 0)) return ERR_ASSERTFAILED;
    vm_push_value(L, 1);
    return 1;
}

int sys_cmd_create_coroutine(VMState* L) {
    if (int rc = check_count(L, 1, 1)) return rc;
    if (!vm_is_function(L, 1)) return arg_error_code(ERR_FUNCEXPECTED, 1);
    // The new thread stays on L's stack below the function copy. Moving that copy to the coroutine
    // leaves the thread on top as the one result.
    VMState* co = vm_new_thread(L);
    if (g_coroutine_hook) g_coroutine_hook(co);
    vm_push_value(L, 1);
    vm_move_values(L, co, 1);
    return 1;
}

int sys_cmd_resume_coroutine(VMState* L) {
    if (int rc = check_count(L, 1, -1)) return rc;
    if (!vm_is_thread(L, 1)) return arg_error_code(ERR_THREADEXPECTED, 1);
    VMState* co = vm_to_thread(L, 1);
    int nargs = vm_get_top(L) - 1;
    if (co == L) return ERR_NONSUSPENDEDRESUME;
    if (!vm_check_stack(co, nargs)) return ERR_STACK;
    vm_move_values(L, co, nargs);
    int rc = vm_resume(co, nargs);
    if (rc) return rc;
    // Everything left on the coroutine's stack is taken as a result. Emptying it matters:
    // GetCoroutineStatus tells a finished coroutine by its empty stack.
    int nres = vm_get_top(co);
    if (!vm_check_stack(L, nres)) return ERR_STACK;
    vm_move_values(co, L, nres);
    return nres;
}

int sys_cmd_yield_coroutine(VMState* L) { return vm_yield(L, vm_get_top(L)); }

int sys_cmd_get_coroutine_status(VMState* L) {
    if (int rc = check_count(L, 1, 1)) return rc;
    if (!vm_is_thread(L, 1)) return arg_error_code(ERR_THREADEXPECTED, 1);
    VMState* co = vm_to_thread(L, 1);
    // A coroutine not yet started sits in its base call frame but has its function on the stack,
    // so its top is 1 and it counts as suspended. One that yielded inside a call is in a deeper
    // frame. With neither sign it is dead.
    int status;
    if (co == L) status = CR_RUNNING;
    else if (co->ci != co->base_ci || vm_get_top(co) > 0) status = CR_SUSPENDED;
    else status = CR_DEAD;
    vm_push_number(L, status);
    return 1;
}

int system_push_run_text(VMState* L, const std::string& text) {
    if (text_utf8_mode || text.empty()) {
        vm_push_lstring(L, text.data(), text.size());
        return 0;
    }
    char* latin1 = text_utf8_to_latin1_dup(text.c_str(), text.size());
    if (!latin1) return ERR_MEM;
    // The text moves into a std::string so that the converted buffer can be freed before the push.
    // It ends at the first zero byte.
    std::string copy(latin1);
    sys_free(latin1);
    vm_push_lstring(L, copy.data(), copy.size());
    return 0;
}

int sys_cmd_get_command_line(VMState* L) {
    if (int rc = check_count(L, 0, 0)) return rc;
    vm_new_table(L);
    int n = 0;
    std::string_view name, value;
    bool has_value = false;
    while (run_user_arg(static_cast<size_t>(n), &name, &value, &has_value)) {
        vm_new_table(L);
        vm_push_string(L, "arg");
        if (int rc = system_push_run_text(L, std::string(name))) return rc;
        vm_raw_set(L, -3);
        vm_push_string(L, "param");
        if (int rc = system_push_run_text(L, std::string(value))) return rc;
        vm_raw_set(L, -3);
        // Entries count from 0, so after the loop n is also the number of arguments: two arguments
        // fill entries 0 and 1 and leave n at 2.
        vm_raw_set_index(L, -2, n++);
    }
    vm_push_number(L, n);
    vm_push_number(L, g_started_from_console);
    return 3;
}

int sys_cmd_get_file_argument(VMState* L) {
    if (int rc = check_count(L, 0, 1)) return rc;
    bool full = vm_get_top(L) >= 1 && truthy(L, 1);
    std::string_view s = run_text(full ? RunText::ScriptFullPath : RunText::ScriptArg);
    vm_push_lstring(L, s.data(), s.size());
    return 1;
}

namespace {

const CommandEntry kCommands[] = {
    {"End", sys_cmd_end},
    {"GetErrorName", sys_cmd_get_error_name},
    {"ExitOnError", sys_cmd_exit_on_error},
    {"GetLastError", sys_cmd_get_last_error},
    {"Error", sys_cmd_error},
    {"GetCommandLine", sys_cmd_get_command_line},
    {"GetFileArgument", sys_cmd_get_file_argument},
    {"Assert", sys_cmd_assert},
    {"RaiseOnError", sys_cmd_raise_on_error},
    {"CreateCoroutine", sys_cmd_create_coroutine},
    {"ResumeCoroutine", sys_cmd_resume_coroutine},
    {"YieldCoroutine", sys_cmd_yield_coroutine},
    {"GetCoroutineStatus", sys_cmd_get_coroutine_status},
    {nullptr, nullptr},
};

}  // namespace

int32_t g_started_from_console = 1;


void system_raise_command_error(VMState* vm, int code) {
    // The code is stored before the raise, so GetLastError has it whatever the raise does with
    // control.
    g_tracking_last_error = true;
    g_last_error = code;
    raise_command_error(vm, code);
}

void system_record_handed_back_error(int code) {
    g_tracking_last_error = true;
    g_last_error = code;
}

void system_reset_last_error(VMCFunction called) {
    // GetLastError is left out because the reset comes before a command runs; otherwise it would
    // always find 0.
    if (called != sys_cmd_get_last_error) g_last_error = 0;
}
void system_set_coroutine_hook(void (*install)(VMState* vm)) { g_coroutine_hook = install; }

namespace {
bool g_in_handler = false;  // an error inside the handler is not offered to it again
}

int error_handler_installed() { return g_handler_installed && !g_in_handler ? 1 : 0; }

void system_install_vm_hooks() {
    vm_command_hooks.raise_command_error = system_raise_command_error;
    vm_command_hooks.handback_error = system_record_handed_back_error;
    vm_command_hooks.reset_last_error = system_reset_last_error;
    vm_command_hooks.error_handler_ready = error_handler_installed;
    vm_command_hooks.call_error_handler = call_error_handler;
    vm_trace_hooks.enabled = system_trace_enabled;
}

int system_errors_register(VMState* vm) {
    for (const CommandEntry* e = kCommands; e->name; ++e) {
        char lower[128];
        size_t i = 0;
        // Stops at 127 characters to keep room for the closing zero. The cast to unsigned char is
        // needed because tolower is undefined for negative values.
        for (; e->name[i] && i < sizeof lower - 1; ++i)
            lower[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(e->name[i])));
        lower[i] = 0;
        // Another library may already provide the command; its row wins.
        vm_push_string(vm, lower);
        vm_raw_get(vm, VM_GLOBALS_INDEX);
        bool taken = !vm_is_nil(vm, -1);
        vm_pop(vm, 1);
        if (taken) continue;
        vm_push_string(vm, lower);
        vm_push_cfunction(vm, e->handler);
        vm_raw_set(vm, VM_GLOBALS_INDEX);
    }
    g_handler_installed = false;
    return 0;
}

int call_error_handler(VMState* vm, int code) {
    if (!error_handler_installed()) return code;
    record_current_line(vm);
    char message[1024];
    error_message_for_code(code, message, sizeof message);
    // A copy, taken together with the line before error_context_set below replaces both in the
    // context.
    std::string function = error_context_function();
    int line = current_script_line(vm);
    vm_push_string(vm, kHandlerKey);
    vm_raw_get(vm, VM_REGISTRY_INDEX);
    vm_push_number(vm, code);
    vm_push_string(vm, message);
    vm_push_string(vm, function.c_str());
    vm_push_number(vm, line);
    error_context_set(error_context_source(), "----", -1);
    set_runtime_tags(vm, RTAG_CALLBACKS, 1, 0);
    g_in_handler = true;
    // The handler gets four arguments: code, message, function and line. The protected call
    // returns its error as rc, so the two resets below run after a failing handler too.
    int rc = vm_pcall(vm, 4, 0, 0);
    g_in_handler = false;
    set_runtime_tags(vm, RTAG_CALLBACKS, 0, 0);
    return rc;
}

// Does nothing for a null VM or when no handler is set, so a second call has no effect.
void sys_free_error_handler(VMState* vm) {
    if (!g_handler_installed || !vm) return;
    vm_push_string(vm, kHandlerKey);
    vm_push_nil(vm);
    vm_raw_set(vm, VM_REGISTRY_INDEX);
    g_handler_installed = false;
}
