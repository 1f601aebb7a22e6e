// The program, environment and temporary-file commands of the "dos" library: each reads
// its arguments, calls the engine (dos_exec.cpp, the platform) and pushes the result.
#include <cstdlib>

#include "files/dos_lib.h"
#include "files/dos_ops.h"
#include "platform/os.h"
#include "base/error_codes.h"
#include "runtime/handler_helpers.h"
#include "vm/vm_api.h"
#include "vm/vm_aux.h"

namespace {

// ---- option reading ----

struct StartOptions {
    // These defaults hold for options the script leaves out, and for Execute also for those that
    // only Run reads. VM_NOREF means there is no user data.
    int reset_keys = 1, force_exe = 0, raw_mode = 0, return_code = 0;
    char directory[1024] = "";
    char verb[256] = "";
    char ignore[256] = "";
    int user_data = VM_NOREF;
};

// Reads the options common to both commands, then those for Run alone. Returns 0 or the code of
// the first string option that could not be read.
int read_start_options(VMState* vm, int table, StartOptions* o, bool run) {
    o->reset_keys = dos_opt_bool(vm, table, "resetkeys", 1);
    o->force_exe = dos_opt_bool(vm, table, "forceexe", 0);
    if (int e = dos_opt_string(vm, table, "directory", o->directory, sizeof o->directory, nullptr)) return e;
    if (int e = dos_opt_string(vm, table, "verb", o->verb, sizeof o->verb, nullptr)) return e;
    if (!run) return 0;
    o->raw_mode = dos_opt_bool(vm, table, "rawmode", 0);
    o->return_code = dos_opt_bool(vm, table, "returncode", 0);
    if (int e = dos_opt_string(vm, table, "ignorehandlers", o->ignore, sizeof o->ignore, nullptr)) return e;
    // Read last on purpose: no step after it can fail, so an error return from this function never
    // leaves a reference that someone would have to release.
    o->user_data = get_field_ref(vm, table, "userdata", nullptr);
    return 0;
}

// Shared body of Execute and Run. It sorts out which call form was used, fills in the options and
// hands them to dos_program_start.
int start_program(VMState* vm, bool run) {
    check_arg_count(vm, 1, 3, 0, 0);
    const char* command = vm_check_string(vm, 1, nullptr);
    StartOptions o;
    const char* arguments = nullptr;
    int table = 0;
    // The type of the second argument selects the form. A number means the older one, so the text
    // "5" is not mistaken for it and counts as program arguments.
    if (vm_type(vm, 2) == VT_NUMBER) {
        // The older form: reset-keys number, then (Run) the user data.
        o.reset_keys = vm_to_number(vm, 2) != 0;
        if (run && vm_get_top(vm) >= 3) {
            // Pushes a copy of the third argument and turns it into a registry reference, which
            // keeps the value alive after this command returns.
            vm_push_value(vm, 3);
            o.user_data = vm_ref(vm, VM_REGISTRY_INDEX);
        }
    } else {
        // A table in second place holds the options and leaves arguments null, so the command text
        // will be split. Otherwise the second argument is the argument text and the table comes
        // third; nil in second place also leaves arguments null.
        if (vm_type(vm, 2) == VT_TABLE) {
            table = 2;
        } else {
            if (!vm_is_none(vm, 2) && !vm_is_nil(vm, 2)) arguments = vm_check_string(vm, 2, nullptr);
            if (!vm_is_none(vm, 3) && !vm_is_nil(vm, 3)) {
                vm_check_table(vm, 3);
                table = 3;
            }
        }
        if (table) {
            if (int e = read_start_options(vm, table, &o, run)) return e;
        }
    }
    // The values are positional and must follow the field order of DosProgramStart. The texts are
    // passed as pointers into o and the VM's strings, so they are valid only during this call.
    const DosProgramStart spec{command,       arguments,     run ? 1 : 0, o.force_exe, o.raw_mode, o.return_code,
                               o.directory,   o.verb,        o.ignore,    o.user_data};
    int taken = 0;
    const int rc = dos_program_start(vm, spec, &taken);
    // The reference is released unless a run record took it over. That includes a successful start
    // without a watcher, not only errors.
    if (!taken) dos_release_ref(vm, o.user_data);
    return rc;
}

}  // namespace

// ---- commands ----

int dos_cmd_execute(VMState* vm) { return start_program(vm, false); }

// Differs from Execute in not waiting for the program and in accepting the options for Run.
int dos_cmd_run(VMState* vm) { return start_program(vm, true); }

int dos_cmd_get_env(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    const char* name = vm_check_string(vm, 1, nullptr);
    char* value = os_getenv(name);
    // The second result tells an unset variable from an empty one: unset gives "" and 0, set but
    // empty gives "" and 1.
    vm_push_string(vm, value ? value : "");
    vm_push_number(vm, value ? 1 : 0);
    // The text from os_getenv is owned here, so it is freed once the push is done. For an unset
    // variable this frees null, which does nothing.
    std::free(value);
    return 2;
}

int dos_cmd_set_env(VMState* vm) {
    check_arg_count(vm, 2, 2, 0, 0);
    const char* name = vm_check_string(vm, 1, nullptr);
    const char* value = vm_check_string(vm, 2, nullptr);
    return os_setenv(name, value);
}

int dos_cmd_unset_env(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    return os_unsetenv(vm_check_string(vm, 1, nullptr));
}

int dos_cmd_get_temp_file_name(VMState* vm) {
    check_arg_count(vm, 0, 0, 0, 0);
    char name[1024];
    // The null source asks for a plain temporary file with no link to a linked name. The engine
    // lists it, so it is deleted at shutdown even if the script never touches it.
    if (int e = dos_temp_file(nullptr, name, sizeof name)) return e;
    vm_push_string(vm, name);
    return 1;
}
