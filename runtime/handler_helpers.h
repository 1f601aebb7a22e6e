// Shared routines of command handlers: argument counts, identifiers, percentages and
// typed reads and writes of table fields. Failing checks raise and do not return.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/number_conv.h"
#include "runtime/object_registry.h"
#include "vm/vm_state.h"

// The running applet's version check; null passes every check.
extern int (*g_applet_require_version)(int major, int minor);


// Raises ERR_MISSINGPARAMTR below min arguments, ERR_TOOMANYARGS above max (max 0: no
// limit, but min and max 0: none allowed) and ERR_OLDAPPLET when a version is asked and
// the applet's is older. A count within the limits and no version is decided inline.
VMState* check_arg_count_full(VMState* vm, int min, int max, int major, int minor);
inline VMState* check_arg_count(VMState* vm, int min, int max, int major, int minor) {
    const int n = static_cast<int>(vm->top - vm->base);
    if (major == 0 && n >= min && (max > 0 ? n <= max : n == 0 || min != 0)) return vm;
    return check_arg_count_full(vm, min, max, major, minor);
}
// The shared handler of commands that exist only on other platforms: accepts any
// arguments, touches nothing and raises ERR_UNSUPPORTEDFEAT.
int noop_unsupported(VMState* vm);
// An object identifier argument: a light pointer, or what vm_is_number takes as a number
// (made a 32-bit number with num_to_i32); anything else raises ERR_NUMEXPECTED. A number
// the frame holds is read inline.
ObjectId* get_object_id_arg_any(ObjectId* out, VMState* vm, int index);
// The same, handed back by value: a number in the frame makes the identifier in
// registers (a record filled through a pointer is stored in halves and read back whole,
// which stalls the load).
inline ObjectId object_id_arg(VMState* vm, int index) {
    if (const VMValue* o = vm_arg_slot(vm, index); o && o->tt == VT_NUMBER) return ObjectId{num_to_i32(o->value.n), nullptr};
    ObjectId id{};
    get_object_id_arg_any(&id, vm, index);
    return id;
}
inline ObjectId* get_object_id_arg(ObjectId* out, VMState* vm, int index) {
    *out = object_id_arg(vm, index);
    return out;
}
struct NewObjectId {
    int32_t number;
    int nil;
};
NewObjectId get_new_object_id_arg(VMState* vm, int index);
double get_number_or_percent_arg(VMState* vm, int index, double reference, int allow_above_100,
                                 int* out_percent);

// Table writes into the table on top of the stack.
void set_field_int(VMState* vm, const char* key, int32_t value);
void set_field_uint(VMState* vm, const char* key, uint32_t value);
void set_field_double(VMState* vm, const char* key, double value);
void set_field_string(VMState* vm, const char* key, const char* value);
void set_field_object_id(VMState* vm, const char* key, const ObjectId& id);
int push_object_id(VMState* vm, const ObjectId& id);

// 1 when the table at index holds the key (a value other than nil), read raw.
bool table_has_key(VMState* vm, int table, const char* key);
// Table reads: 1 when the field is present (not nil); found is set to 1 only then.
int get_field_int(VMState* vm, int table, const char* key, int32_t* out, int* found);
int get_field_uint(VMState* vm, int table, const char* key, uint32_t* out, int* found);
int get_field_double(VMState* vm, int table, const char* key, double* out, int* found);
int get_field_object_id(VMState* vm, int table, const char* key, ObjectId* out, int* found);
int get_field_number_or_percent(VMState* vm, int table, const char* key, double reference,
                                int allow_above_100, double* out, int* out_percent, int* found);
// A number, or a text "n%" giving -n.
int get_field_int_or_percent(VMState* vm, int table, const char* key, int allow_above_100, int32_t* out,
                             int* found);
// Checks that a present field is a function (1631 otherwise); leaves it on top of the
// stack when it is, so the caller can keep a reference.
int get_field_function_check(VMState* vm, int table, const char* key, int* found);

// Any present value as a new registry reference (the result); -1 when absent.
int get_field_ref(VMState* vm, int table, const char* key, int* found);
// A present field must be a function (1631); the result is its registry reference, -1 when absent.
int get_field_function(VMState* vm, int table, const char* key, int* found);
// A present field must be a string (the VM's field check); copied, cut to size - 1.
int get_field_string(VMState* vm, int table, const char* key, char* buffer, size_t size, int* found);
// A table of four numbers at indices 0 to 3.
int get_field_double4(VMState* vm, int table, const char* key, double out[4], int* found);

// "#NAME": 1055 without "#", 1018 without a letter or "_" after it, 1042 when unknown.
int parse_constant_name(VMState* vm, const char* text, int* used, const char** out_string, double* out_number);

// User tags handed to loaders, adapters and plugins.
struct UserTagList {
    UserTagList* next;
    char* name;
    char* text;      // null for a number
    double number;
    uint32_t length;  // the text's length in bytes, or 8 for a number
};
int read_usertags_option(VMState* vm, int index, const char* field, const char* const* skip, UserTagList** out);
void push_usertags_field(VMState* vm, const UserTagList* list);
UserTagList* copy_tag_list(const UserTagList* list);
void free_tag_list(UserTagList* list, int runtime_flag);
int tag_lists_equal(const UserTagList* a, const UserTagList* b);

// Calls the global function name (looked up lower-cased) with count {type, value} pairs:
// 0 int32, 1 uint32, 2 text, 3 nil (no value), 4 light pointer, 5 ObjectId*.
int call_script_function(VMState* vm, const char* name, int results, int count, ...);

// Console output.
extern int g_console_force_flush;
extern void (*g_console_output)(const char* text);  // null: standard output
void console_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void print_catalog_message(const char* text, const char* file_name, int continued);
void print_done();
void print_failed();

// A string argument; with utf8 set it must be valid UTF-8 (1588) and length receives
// its character count. bytes receives the byte length. Without utf8, length is bytes.
const char* get_string_arg_utf8(VMState* vm, int index, size_t* length, int utf8, size_t* bytes);
// Pushes length bytes from start; with utf8 set, start and a length other than -1
// count characters. Ranges past the end of text are cut to it.
void push_substring(VMState* vm, const char* text, long start, long length, int utf8);
