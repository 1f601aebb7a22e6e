// The copy, move, delete and asynchronous-operation commands of the "dos" library: each
// reads its arguments into the operation's state, calls the engine (dos_copy.cpp) and
// pushes the result. The script's progress callbacks are called from here
// (kCallbackOps).
#include <cstring>
#include <new>
#include <string>

#include "files/dos_copy.h"
#include "files/dos_lib.h"
#include "files/dos_ops.h"
#include "base/error_codes.h"
#include "runtime/errors.h"
#include "runtime/handler_helpers.h"
#include "runtime/tags.h"
#include "vm/vm_api.h"
#include "vm/vm_aux.h"
#include "vm/vm_call.h"

namespace {

using Callback = DosCallback;

// Counts script callbacks in progress in g_rtag_callbacks for the life of a scope. The destructor
// lowers the count on a normal return and also when the called function raises an error, so the
// counter stays balanced.
struct CallbackNesting {
    CallbackNesting() { ++g_rtag_callbacks; }
    ~CallbackNesting() { --g_rtag_callbacks; }
};

// Builds the argument table from fields, calls the script function with that one argument and
// reads back one result. The result is popped before the abort test, so the stack is level on both
// return paths.
int callback_ask(VMState* vm, const DosCallback& cb, const DosCallbackField* fields, int count, double* answer,
                 bool* is_number) {
    vm_raw_get_index(vm, VM_REGISTRY_INDEX, cb.function);
    vm_new_table(vm);
    for (int i = 0; i < count; ++i) {
        const DosCallbackField& f = fields[i];
        if (f.text)
            set_field_string(vm, f.key, f.text);
        else
            set_field_double(vm, f.key, f.number);
    }
    // The user data goes into the same table under the key "userdata". With key and value pushed,
    // the table lies at -3, where vm_raw_set expects it.
    if (cb.user_data != VM_NOREF) {
        vm_push_string(vm, "userdata");
        vm_raw_get_index(vm, VM_REGISTRY_INDEX, cb.user_data);
        vm_raw_set(vm, -3);
    }
    {
        // The inner scope ends right after the call, so only the script function itself runs with
        // the raised count.
        CallbackNesting nesting;
        vm_call(vm, 1, 1);
    }
    *is_number = vm_type(vm, -1) == VT_NUMBER;
    *answer = *is_number ? vm_to_number(vm, -1) : 0;
    vm_pop(vm, 1);
    // A quit request, or the callback cancelled its own operation.
    if (vm_stop_requested(vm) || async_op_step_cancelled()) return ERR_USERABORT;
    return 0;
}

// Gives back both registry references. DosCallback::release calls this through ops and then sets
// both fields to -1.
void callback_release(VMState* vm, DosCallback* cb) {
    dos_release_ref(vm, cb->function);
    dos_release_ref(vm, cb->user_data);
}

// Callbacks keep the address of this table, so it must outlive any operation that holds one. At
// namespace scope it does.
const DosCallbackOps kCallbackOps{callback_ask, callback_release};

// Owns an operation's state until it is handed to the engine (argument checks may raise).
template <typename State, void (*Free)(VMState*, State*)>
struct StateGuard {
    VMState* vm;
    // Null once the engine has taken the state over, which turns the destructor into a no-op.
    State* state;
    ~StateGuard() {
        if (state) Free(vm, state);
    }
};

void read_callback_option(VMState* vm, int table, Callback* cb) {
    // ops is set before the references are taken: if reading "userdata" raises, the state's
    // release can still give back the function reference.
    cb->ops = &kCallbackOps;
    cb->function = get_field_function(vm, table, "callback", nullptr);
    cb->user_data = get_field_ref(vm, table, "userdata", nullptr);
}

// The older forms: a function or Nil at index, user data after it.
int read_callback_args(VMState* vm, int index, Callback* cb) {
    // Without a function, ops stays null and present() reports false. User data that follows a Nil
    // is not read.
    if (vm_is_none(vm, index) || vm_is_nil(vm, index)) return 0;
    if (!vm_is_function(vm, index)) return arg_error_code(ERR_FUNCEXPECTED, index);
    cb->ops = &kCallbackOps;
    // vm_ref takes its value from the top of the stack, so a copy is pushed and the arguments keep
    // their indices.
    vm_push_value(vm, index);
    cb->function = vm_ref(vm, VM_REGISTRY_INDEX);
    // Only a missing argument is skipped here: an explicit Nil gets a reference too.
    if (!vm_is_none(vm, index + 1)) {
        vm_push_value(vm, index + 1);
        cb->user_data = vm_ref(vm, VM_REGISTRY_INDEX);
    }
    return 0;
}

bool table_form(VMState* vm, int index) { return vm_type(vm, index) == VT_TABLE; }

// In the table form the table must be the last argument: with the table at 2, a third argument
// gives ERR_TOOMANYARGS.
int check_table_last(VMState* vm, int index) { return vm_get_top(vm) > index ? ERR_TOOMANYARGS : 0; }

int read_adapter_and_tags(VMState* vm, int table, const char* adapter_key, const char* tags_key, char* adapter,
                          UserTagList** tags) {
    if (int e = dos_opt_string(vm, table, adapter_key, adapter, DOS_ADAPTER_SIZE, nullptr)) return e;
    return read_usertags_option(vm, table, tags_key, nullptr, tags);
}

// The operation for the script, or the command's end.
// (The caller starts the operation before the call: an argument beside the start would
// be read in no fixed order with it.)
int started(VMState* vm, int rc, AsyncOperation* op) {
    if (rc) return rc;
    if (!op) return 0;
    vm_push_pointer(vm, op);
    return 1;
}

int delete_file(VMState* vm) {
    check_arg_count(vm, 1, 5, 0, 0);
    auto* s = new (std::nothrow) DosDeleteState;
    if (!s) return ERR_MEM;
    StateGuard<DosDeleteState, dos_delete_state_free> guard{vm, s};
    bool async = false, mustexist = false;
    int e = 0;
    const char* path = vm_check_string(vm, 1, nullptr);
    s->path = path;
    // A table in second place selects the option form. Otherwise the arguments are callback, user
    // data, pattern and matchdir, in places 2 to 5.
    if (table_form(vm, 2)) {
        e = check_table_last(vm, 2);
        if (!e) {
            int found = 0;
            char pattern[256];
            e = dos_opt_string(vm, 2, "pattern", pattern, sizeof pattern, &found);
            if (found) {
                s->pattern = pattern;
                s->has_pattern = true;
            }
        }
        if (!e) {
            s->matchdir = dos_opt_bool(vm, 2, "matchdir", 0);
            s->recursive = dos_opt_bool(vm, 2, "recursive", 1);
            s->failonerror = dos_opt_bool(vm, 2, "failonerror", 1);
            mustexist = dos_opt_bool(vm, 2, "mustexist", 0);
            s->force = dos_opt_bool(vm, 2, "force", 0);
            async = dos_opt_bool(vm, 2, "async", 0);
            read_callback_option(vm, 2, &s->cb);
            e = read_adapter_and_tags(vm, 2, "adapter", "usertags", s->adapter, &s->tags);
        }
    } else {
        e = read_callback_args(vm, 2, &s->cb);
        if (!e && !vm_is_none(vm, 4) && !vm_is_nil(vm, 4)) {
            s->pattern = vm_check_string(vm, 4, nullptr);
            // In this form an empty pattern means no pattern, while the table form takes over any
            // "pattern" field it finds.
            s->has_pattern = !s->pattern.empty();
        }
        // A numeric 0 is taken as false here, whatever vm_to_boolean makes of it.
        if (!e && !vm_is_none(vm, 5)) s->matchdir = vm_to_boolean(vm, 5) && !(vm_is_number(vm, 5) && vm_to_number(vm, 5) == 0);
    }
    if (e) return e;
    // dos_delete_begin owns the state from here on and frees it on failure too, so the guard must
    // let go first or the state would be freed twice.
    guard.state = nullptr;
    AsyncOperation* op = nullptr;
    const int rc = dos_delete_begin(vm, s, mustexist, async, &op);
    return started(vm, rc, op);
}

int copy_or_move(VMState* vm, bool move) {
    // A move takes at most source, destination, callback and user data. A copy has room for a new
    // name, a pattern and matchdir as well.
    check_arg_count(vm, 2, move ? 4 : 7, 0, 0);
    auto* s = new (std::nothrow) DosCopyState;
    if (!s) return ERR_MEM;
    // Argument checks may raise: the guard frees what was taken so far.
    StateGuard<DosCopyState, dos_copy_state_free> guard{vm, s};
    s->move = move;
    bool async = false;
    int e = 0;
    s->source = vm_check_string(vm, 1, nullptr);
    s->destination = vm_check_string(vm, 2, nullptr);
    const int opt = 3;
    if (table_form(vm, opt)) {
        e = check_table_last(vm, opt);
        // Pattern, new name and matchdir are read for a copy only, so in a move these fields keep
        // their defaults.
        if (!e && !move) {
            int found = 0;
            char text[256];
            e = dos_opt_string(vm, opt, "pattern", text, sizeof text, &found);
            if (!e && found) {
                s->pattern = text;
                s->has_pattern = true;
            }
            // Cleared because the variable is shared: a pattern found above must not pass for a
            // new name.
            found = 0;
            if (!e) e = dos_opt_string(vm, opt, "newname", text, sizeof text, &found);
            if (!e && found) {
                s->new_name = text;
                s->has_new_name = true;
            }
            if (!e) s->matchdir = dos_opt_bool(vm, opt, "matchdir", 0);
        }
        if (!e) {
            s->failonerror = dos_opt_bool(vm, opt, "failonerror", 1);
            s->force = dos_opt_bool(vm, opt, "force", 0);
            async = dos_opt_bool(vm, opt, "async", 0);
            int found = 0;
            get_field_double(vm, opt, "buffersize", &s->buffer_size_option, &found);
            read_callback_option(vm, opt, &s->cb);
            e = read_adapter_and_tags(vm, opt, "adapter", "usertags", s->adapter, &s->tags);
        }
        if (!e && !move) e = read_adapter_and_tags(vm, opt, "dstadapter", "dstusertags", s->dst_adapter, &s->dst_tags);
    } else if (move) {
        e = read_callback_args(vm, 3, &s->cb);
    } else {
        // Positional copy arguments: new name 3, callback 4, user data 5, pattern 6, matchdir 7.
        // An empty new name or pattern counts as not given.
        if (!vm_is_none(vm, 3) && !vm_is_nil(vm, 3)) {
            s->new_name = vm_check_string(vm, 3, nullptr);
            s->has_new_name = !s->new_name.empty();
        }
        e = read_callback_args(vm, 4, &s->cb);
        if (!e && !vm_is_none(vm, 6) && !vm_is_nil(vm, 6)) {
            s->pattern = vm_check_string(vm, 6, nullptr);
            s->has_pattern = !s->pattern.empty();
        }
        if (!e && !vm_is_none(vm, 7))
            s->matchdir = vm_to_boolean(vm, 7) && !(vm_is_number(vm, 7) && vm_to_number(vm, 7) == 0);
    }
    // A move has one adapter and one tag list for both sides. dst_tags then points to the same
    // list as tags, so it must not be freed as a second list. This runs before the error return,
    // so a failed read leaves the same layout.
    if (move) {
        std::memcpy(s->dst_adapter, s->adapter, sizeof s->adapter);
        s->dst_tags = s->tags;
    }
    if (e) return e;
    guard.state = nullptr;
    AsyncOperation* op = nullptr;
    const int rc = dos_copy_begin(vm, s, async, &op);
    return started(vm, rc, op);
}

int find_operation(VMState* vm, int index, AsyncOperation** out) {
    *out = nullptr;
    // The pointer from the script is only compared with the engine's list, not followed, so one
    // that belongs to a finished operation gives an error.
    if (vm_type(vm, index) == VT_POINTER) {
        *out = dos_async_find(vm, vm_to_pointer(vm, index));
        return *out ? 0 : ERR_FINDARRAY;
    }
    // A number matches no operation: it is stored for the error text and the call fails. Other
    // types are refused by vm_check_number.
    const double n = vm_check_number(vm, index);
    set_error_arg_number(static_cast<int>(n));
    return ERR_FINDASYNCOBJ;
}

}  // namespace

int dos_cmd_delete_file(VMState* vm) { return delete_file(vm); }

int dos_cmd_copy_file(VMState* vm) { return copy_or_move(vm, false); }

int dos_cmd_move_file(VMState* vm) { return copy_or_move(vm, true); }

int dos_cmd_continue_async_operation(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    AsyncOperation* op = nullptr;
    if (int code = find_operation(vm, 1, &op)) return code;
    int finished = 0;
    const int r = dos_async_continue(vm, op, &finished);
    // Error codes start at ERR_MEM, so a smaller positive value is a count of results on the
    // stack. With r = 2 and results a, b, the 1 is pushed, moved to -3 to give 1, a, b, and 3 is
    // returned.
    if (r > 0 && r < ERR_MEM) {
        // The done flag goes in front of the results the last step pushed.
        vm_push_number(vm, 1);
        vm_insert(vm, -(r + 1));
        return r + 1;
    }
    if (r) return r;
    // The step pushed nothing, so the flag is the only result: 1 when the operation is done, 0
    // when the script has to continue it.
    vm_push_number(vm, finished ? 1 : 0);
    return 1;
}

int dos_cmd_cancel_async_operation(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    AsyncOperation* op = nullptr;
    if (int code = find_operation(vm, 1, &op)) return code;
    dos_async_cancel(vm, op);
    return 0;
}
