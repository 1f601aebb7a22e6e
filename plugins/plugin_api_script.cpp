// ScriptApi: the VM native interface handed to plugins, and its host adapters.
#include <cstring>

#include "files/dos_lib.h"
#include "plugins/plugin_api_tables.h"
#include "runtime/handler_helpers.h"
#include "vm/vm_api.h"
#include "vm/vm_aux.h"
#include "vm/vm_call.h"

namespace {

// Hands the VM's native interface to plugins as a table of function pointers, so that they can
// work on a VMState through the host. VM functions go into the table directly where their form
// suits. Elsewhere a small adapter reads the argument with the host's own helper and copies the
// result into a plugin struct or output pointer. The adapters keep no state of their own: they
// work on the VMState passed in.
[[noreturn]] void api_raise_error(VMState* L, int code) { vm_raise_error(L, code); }

int api_get_object_id(VMState* L, int arg, PluginObjectId* out) {
    ObjectId id{};
    // The argument is read even when out is null, so whatever checking the helper does on it still
    // takes place.
    get_object_id_arg(&id, L, arg);
    if (out) {
        out->number = id.number;
        // Clears the padding field so that the plugin's struct holds no leftover bytes.
        out->pad = 0;
        out->pointer = id.pointer;
    }
    return 0;
}

int api_get_new_object_id(VMState* L, int arg, PluginNewObjectId* out) {
    NewObjectId id = get_new_object_id_arg(L, arg);
    if (out) {
        out->number = id.number;
        // Reduces the host's nil mark to exactly 0 or 1 for the plugin.
        out->nil_given = id.nil ? 1 : 0;
    }
    return 0;
}

const char* api_resolve_linked_file(VMState* L, int arg) {
    const char* name = vm_check_string(L, arg, nullptr);
    return dos_resolve_linked(L, name);
}

int api_get_constant(VMState* L, const char* name, double* number, const char** string) {
    const char* s = nullptr;
    double n = 0;
    // A nonzero result of the parser means failure here and turns into 0, with both outputs left
    // as the caller had them.
    if (parse_constant_name(L, name, nullptr, &s, &n) != 0) return 0;
    // Both outputs are written on success. If the parser sets only the number, say 42, the caller
    // gets 42 and a null string, thanks to the initial values above.
    if (number) *number = n;
    if (string) *string = s;
    return 1;
}

int script_vm_call(VMState* L, int nargs, int nresults) { return vm_call(L, nargs, nresults); }

}  // namespace

// Slots are matched by position, so entries must stay in the order of the ScriptApi struct; the
// adapters stand among the VM functions for that reason.
const ScriptApi g_plugin_script_api = {
    vm_get_top,
    vm_set_top,
    vm_push_value,
    vm_remove,
    vm_insert,
    vm_replace,
    vm_is_cfunction,
    vm_is_number,
    vm_is_string,
    vm_is_userdata,
    vm_type,
    vm_equal,
    vm_raw_equal,
    vm_compare,
    vm_to_number,
    vm_to_string,
    vm_string_length,
    vm_to_cfunction,
    vm_to_pointer,
    vm_to_pointer_any,
    vm_push_nil,
    vm_push_number,
    vm_push_lstring,
    vm_push_string,
    vm_push_pointer,
    vm_push_closure,
    vm_get_table,
    vm_raw_get,
    vm_raw_get_index,
    vm_new_table,
    vm_get_environment,
    vm_set_table,
    vm_raw_set,
    vm_raw_set_index,
    vm_set_environment,
    vm_pcall,
    vm_next,
    vm_concat,
    vm_push_upvalues,
    vm_get_upvalue,
    vm_set_upvalue,
    vm_new_userdata,
    vm_set_metatable,
    vm_get_metatable,
    api_raise_error,
    vm_check_string,
    vm_opt_string,
    vm_check_number,
    vm_opt_number,
    vm_check_integer,
    vm_opt_integer,
    vm_check_table,
    vm_check_function,
    vm_check_type,
    vm_ref,
    vm_unref,
    api_get_object_id,
    vm_new_metatable,
    vm_get_metatable_by_name,
    vm_check_udata_type,
    vm_buffer_init,
    vm_buffer_prepare,
    vm_buffer_add_lstring,
    vm_buffer_add_string,
    vm_buffer_add_value,
    vm_buffer_push_result,
    vm_find_string,
    vm_check_stack,
    api_resolve_linked_file,
    api_get_new_object_id,
    vm_push_boolean,
    vm_to_boolean,
    vm_new_table_sized,
    vm_type_name,
    script_vm_call,
    vm_gc_threshold_kb,
    vm_gc_count_kb,
    vm_set_gc_threshold_kb,
    api_get_constant,
    nullptr,
};
