/*
 * Carries values between the script stack and C++ for command handlers: it checks arguments, reads
 * and writes table fields, keeps user tags as linked lists, calls script functions and prints
 * messages. Field readers push the value by key, test its type, convert it and clear the stack,
 * while the field writers expect the target table on top. Bad arguments and fields raise through
 * vm_raise_error, usually after the shared error argument has been set for the message.
 * noop_unsupported, parse_constant_name and read_usertags_option return an error code instead. Tag
 * lists built here come from sys_alloc and belong to the caller, who releases them with
 * free_tag_list.
 */
#include "runtime/handler_helpers.h"

#include "core/number_conv.h"

#include "core/memory.h"
#include "core/text_encoding.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/error_messages.h"
#include "runtime/errors.h"
#include "runtime/tags.h"
#include "vm/vm_api.h"
#include "vm/vm_aux.h"
#include "vm/vm_call.h"
#include "vm/vm_labels.h"

// Version test installed from elsewhere; while it is null, check_arg_count_full accepts any
// required version.
int (*g_applet_require_version)(int major, int minor) = nullptr;

namespace {

// Absolute stack index, so pushes do not move it.
int absolute(VMState* vm, int index) {
    // With five values on the stack, -1 becomes 5. Indices at or below VM_REGISTRY_INDEX name
    // special tables, not stack slots, and pass unchanged.
    return (index < 0 && index > VM_REGISTRY_INDEX) ? vm_get_top(vm) + index + 1 : index;
}

// Pushes table[key] (raw).
void push_field(VMState* vm, int table, const char* key) {
    // Must come before the key is pushed, since afterwards -1 would mean the key and not the
    // table.
    table = absolute(vm, table);
    vm_push_string(vm, key);
    vm_raw_get(vm, table);
}

// The argument is stored first because vm_raise_error does not come back, and the message text is
// built from the stored argument.
[[noreturn]] void raise_with_text(VMState* vm, int code, const char* text) {
    set_error_arg_string(text);
    vm_raise_error(vm, code);
}

[[noreturn]] void raise_with_number(VMState* vm, int code, int number) {
    set_error_arg_number(number);
    vm_raise_error(vm, code);
}

// Takes the value on top of the stack and pops it on both paths. The type test is strict: a
// numeric string such as "5" is refused with the key in the message.
double field_number(VMState* vm, const char* key) {
    if (vm_type(vm, -1) != VT_NUMBER) {
        vm_pop(vm, 1);
        raise_with_text(vm, ERR_NUMTABLEARG, key);
    }
    double d = vm_to_number(vm, -1);
    vm_pop(vm, 1);
    return d;
}

// Reads "n" or "n%"; false when the text has no leading number.
bool parse_percent(const char* text, double* n, bool* percent) {
    char* end = nullptr;
    *n = std::strtod(text, &end);
    // strtod leaves end at the start when it finds no number. Only the one character after the
    // number is looked at: "50%" gives 50 with percent set, "50" gives 50 without it.
    if (end == text) return false;
    *percent = *end == '%';
    return true;
}

}  // namespace

// Handler for commands that do nothing here; it hands the error back as its result instead of
// raising it.
int noop_unsupported(VMState*) { return ERR_UNSUPPORTEDFEAT; }

// min and max both 0 mean no arguments at all. Otherwise a max of 0 or less sets no upper limit: 1
// and 0 accept one or more, while 2 and 3 refuse four.
VMState* check_arg_count_full(VMState* vm, int min, int max, int major, int minor) {
    int n = vm_get_top(vm);
    if (min == 0 && max == 0) {
        if (n > 0) vm_raise_error(vm, ERR_TOOMANYARGS);
    } else {
        if (n < min) vm_raise_error(vm, ERR_MISSINGPARAMTR);
        if (max > 0 && n > max) vm_raise_error(vm, ERR_TOOMANYARGS);
    }
    // A major of 0 asks for no particular version, and the hook is then not called.
    if (major != 0 && g_applet_require_version && !g_applet_require_version(major, minor))
        vm_raise_error(vm, ERR_OLDAPPLET);
    return vm;
}

// A pointer value fills only the pointer member, and a number only the number member, so a null
// pointer tells the two kinds apart. Values of another type still pass if vm_is_number accepts
// them.
ObjectId* get_object_id_arg_any(ObjectId* out, VMState* vm, int index) {
    const int type = vm_type(vm, index);
    if (type == VT_POINTER) {
        *out = ObjectId{0, vm_to_pointer(vm, index)};
        return out;
    }
    if (type != VT_NUMBER && !vm_is_number(vm, index)) raise_with_number(vm, ERR_NUMEXPECTED, index);
    *out = ObjectId{num_to_i32(vm_to_number(vm, index)), nullptr};
    return out;
}

// Only a nil sets the second member to 1, which lets the caller tell "no id given" from the id 0.
// Anything else must pass the number test.
NewObjectId get_new_object_id_arg(VMState* vm, int index) {
    if (vm_type(vm, index) == VT_NIL) return NewObjectId{0, 1};
    if (!vm_is_number(vm, index)) raise_with_number(vm, ERR_NUMEXPECTED, index);
    return NewObjectId{num_to_i32(vm_to_number(vm, index)), 0};
}

// Accepts a number, a numeric string or a percentage. With reference 640, "50%" gives 320; with
// reference 0 it gives 0.5 and sets *out_percent to 1, leaving the scaling to the caller. A nil or
// absent argument gives 0.
double get_number_or_percent_arg(VMState* vm, int index, double reference, int allow_above_100,
                                 int* out_percent) {
    if (out_percent) *out_percent = 0;
    int t = vm_type(vm, index);
    if (t == VT_NIL || t == VT_NONE) return 0;
    if (t == VT_NUMBER) return vm_to_number(vm, index);
    if (t != VT_STRING) raise_with_number(vm, ERR_STRORNUM, index);
    double n;
    bool percent;
    if (!parse_percent(vm_to_string(vm, index), &n, &percent)) raise_with_number(vm, ERR_PERCENTFORMAT, index);
    if (!percent) return n;
    // The range applies to percentages only: "-5%" is refused, and "150%" passes only with
    // allow_above_100, while the plain text "150" has already been returned.
    if (n < 0 || (n > 100 && !allow_above_100)) raise_with_number(vm, ERR_PERCENTFORMAT, index);
    if (reference != 0) return reference * n / 100;
    if (out_percent) *out_percent = 1;
    return n / 100;
}

// Every 32-bit integer, signed or unsigned, fits a double exactly, so both forms can share
// set_field_double.
void set_field_int(VMState* vm, const char* key, int32_t value) { set_field_double(vm, key, value); }
void set_field_uint(VMState* vm, const char* key, uint32_t value) { set_field_double(vm, key, value); }

void set_field_double(VMState* vm, const char* key, double value) {
    vm_push_string(vm, key);
    vm_push_number(vm, value);
    // The table was on top before the two pushes and now lies third from the top. The set uses up
    // key and value, so the table is on top again for the next field.
    vm_raw_set(vm, -3);
}

void set_field_string(VMState* vm, const char* key, const char* value) {
    vm_push_string(vm, key);
    // A null value is stored as an empty string, so the field exists either way.
    vm_push_string(vm, value ? value : "");
    vm_raw_set(vm, -3);
}

void set_field_object_id(VMState* vm, const char* key, const ObjectId& id) {
    vm_push_string(vm, key);
    push_object_id(vm, id);
    vm_raw_set(vm, -3);
}

// A non-null pointer takes precedence over the number. Returns 1, the count of values pushed.
int push_object_id(VMState* vm, const ObjectId& id) {
    if (id.pointer)
        vm_push_pointer(vm, id.pointer);
    else
        vm_push_number(vm, id.number);
    return 1;
}

// Shared start of the field readers; it uses their variables vm, table, key and found. A nil field
// is popped and ends the calling function with 0, leaving *found and the outputs as they were.
// Otherwise the value stays on the stack, and the code after the macro has to remove it. *found is
// set before the type is checked.
#define FIELD_PRESENT_OR_RETURN()          \
    push_field(vm, table, key);            \
    if (vm_type(vm, -1) == VT_NIL) {       \
        vm_pop(vm, 1);                     \
        return 0;                          \
    }                                      \
    if (found) *found = 1

bool table_has_key(VMState* vm, int table, const char* key) {
    vm_push_string(vm, key);
    vm_raw_get(vm, table);
    const bool has = !vm_is_nil(vm, -1);
    vm_pop(vm, 1);
    return has;
}

int get_field_int(VMState* vm, int table, const char* key, int32_t* out, int* found) {
    FIELD_PRESENT_OR_RETURN();
    double d = field_number(vm, key);
    if (out) *out = num_to_i32(d);
    return 1;
}

int get_field_uint(VMState* vm, int table, const char* key, uint32_t* out, int* found) {
    FIELD_PRESENT_OR_RETURN();
    double d = field_number(vm, key);
    // Differs from get_field_int only in the conversion, which keeps values above 2147483647 for
    // unsigned fields.
    if (out) *out = num_to_u32(d);
    return 1;
}

int get_field_double(VMState* vm, int table, const char* key, double* out, int* found) {
    FIELD_PRESENT_OR_RETURN();
    double d = field_number(vm, key);
    if (out) *out = d;
    return 1;
}

// Follows the same rule as get_object_id_arg_any, but a value that is not a pointer must be a real
// number, because field_number takes no numeric strings.
int get_field_object_id(VMState* vm, int table, const char* key, ObjectId* out, int* found) {
    FIELD_PRESENT_OR_RETURN();
    if (vm_type(vm, -1) == VT_POINTER) {
        if (out) *out = ObjectId{0, vm_to_pointer(vm, -1)};
        vm_pop(vm, 1);
        return 1;
    }
    double d = field_number(vm, key);
    if (out) *out = ObjectId{num_to_i32(d), nullptr};
    return 1;
}

int get_field_number_or_percent(VMState* vm, int table, const char* key, double reference,
                                int allow_above_100, double* out, int* out_percent, int* found) {
    // Cleared before the macro can return, so an absent field does not leave an old percent mark
    // behind.
    if (out_percent) *out_percent = 0;
    FIELD_PRESENT_OR_RETURN();
    int t = vm_type(vm, -1);
    double v;
    if (t == VT_NUMBER) {
        v = vm_to_number(vm, -1);
    } else if (t == VT_STRING) {
        double n;
        bool percent;
        bool ok = parse_percent(vm_to_string(vm, -1), &n, &percent);
        if (!ok || (percent && (n < 0 || (n > 100 && !allow_above_100)))) {
            // The stack is cleaned before raising. The message names the field by key, since a
            // stack index would mean nothing to the script's author.
            vm_pop(vm, 1);
            raise_with_text(vm, ERR_PERCENTFORMATSTR, key);
        }
        if (!percent) {
            v = n;
        } else if (reference != 0) {
            // With reference 200, "25%" gives 50. Without a reference the branch below stores 0.25
            // and sets the percent mark.
            v = reference * n / 100;
        } else {
            v = n / 100;
            if (out_percent) *out_percent = 1;
        }
    } else {
        vm_pop(vm, 1);
        raise_with_text(vm, ERR_NUMTABLEARG, key);
    }
    vm_pop(vm, 1);
    if (out) *out = v;
    return 1;
}

// Returns percentages as negative numbers: "50%" gives -50, while 50 or "50" gives 50. The caller
// must test the sign to know which form was used.
int get_field_int_or_percent(VMState* vm, int table, const char* key, int allow_above_100, int32_t* out,
                             int* found) {
    FIELD_PRESENT_OR_RETURN();
    int t = vm_type(vm, -1);
    int32_t v;
    if (t == VT_STRING) {
        double n;
        bool percent;
        bool ok = parse_percent(vm_to_string(vm, -1), &n, &percent);
        if (!ok || (percent && (n < 0 || (n > 100 && !allow_above_100)))) {
            vm_pop(vm, 1);
            raise_with_text(vm, ERR_PERCENTFORMATSTR, key);
        }
        v = percent ? -num_to_i32(n) : num_to_i32(n);
    } else {
        // field_number has already popped the value, so this branch returns by itself; reaching
        // the pop below would take one value too many.
        v = num_to_i32(field_number(vm, key));
        if (out) *out = v;
        return 1;
    }
    vm_pop(vm, 1);
    if (out) *out = v;
    return 1;
}

// On success the function stays on top of the stack and the caller must use or remove it. With an
// absent field nothing is left there.
int get_field_function_check(VMState* vm, int table, const char* key, int* found) {
    FIELD_PRESENT_OR_RETURN();
    if (vm_type(vm, -1) != VT_FUNCTION) {
        vm_pop(vm, 1);
        raise_with_text(vm, ERR_FUNCTABLEARG, key);
    }
    return 1;
}

// ---- further field reads ----

int get_field_ref(VMState* vm, int table, const char* key, int* found) {
    push_field(vm, table, key);
    if (vm_type(vm, -1) == VT_NIL) {
        vm_pop(vm, 1);
        return -1;
    }
    if (found) *found = 1;
    return vm_ref(vm, VM_REGISTRY_INDEX);
}

// Builds on get_field_function_check, which leaves the function on the stack for vm_ref to take.
// An absent field gives -1, not the 0 of the other readers; a value of another type raises.
int get_field_function(VMState* vm, int table, const char* key, int* found) {
    int present = 0;
    if (!get_field_function_check(vm, table, key, &present)) return -1;
    if (found) *found = 1;
    return vm_ref(vm, VM_REGISTRY_INDEX);
}

int get_field_string(VMState* vm, int table, const char* key, char* buffer, size_t size, int* found) {
    FIELD_PRESENT_OR_RETURN();
    size_t len = 0;
    const char* s = vm_check_string_field(vm, -1, &len, key);
    if (buffer && size > 0) {
        // Leaves room for the zero: with size 4, "hello" is stored as "hel". The result is 1 even
        // when the text was cut.
        size_t n = len < size - 1 ? len : size - 1;
        std::memcpy(buffer, s, n);
        buffer[n] = 0;
    }
    vm_pop(vm, 1);
    return 1;
}

// Reads the elements 0 to 3 of a nested table, all of which must be numbers. Elements already read
// stay in out when a later one raises an error.
int get_field_double4(VMState* vm, int table, const char* key, double out[4], int* found) {
    const int argument = absolute(vm, table);  // the options table's index, for the message
    FIELD_PRESENT_OR_RETURN();
    if (vm_type(vm, -1) != VT_TABLE) {
        vm_pop(vm, 1);
        raise_with_number(vm, ERR_TABEXPECTED, argument);
    }
    for (int k = 0; k < 4; ++k) {
        vm_raw_get_index(vm, -1, k);
        int t = vm_type(vm, -1);
        if (t != VT_NUMBER) {
            // Two values go: the element and the table that holds it. A missing element and one of
            // the wrong type get different error codes, both with the field's key.
            vm_pop(vm, 2);
            raise_with_text(vm, t == VT_NIL ? ERR_MISSINGPARAMTR : ERR_NUMTABLEARG, key);
        }
        out[k] = vm_to_number(vm, -1);
        vm_pop(vm, 1);
    }
    vm_pop(vm, 1);
    return 1;
}

// ---- constants ----

int parse_constant_name(VMState* vm, const char* text, int* used, const char** out_string, double* out_number) {
    if (!text || text[0] != '#') return ERR_WRONGUSAGE;
    const char* p = text + 1;
    auto is_alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!is_alpha(*p) && *p != '_') return ERR_SYNTAXERROR;
    char name[65];
    size_t n = 0;
    // The first character must be a letter or '_', while later ones may also be digits, '!' or
    // '$'. At most 64 are taken, which leaves room for the zero.
    while ((is_alpha(*p) || (*p >= '0' && *p <= '9') || *p == '_' || *p == '!' || *p == '$') && n < 64)
        name[n++] = *p++;
    name[n] = 0;
    const char* s = nullptr;
    double num = 0;
    if (!vm_find_constant(vm, name, &s, &num)) return ERR_FINDCST;
    if (used) *used = static_cast<int>(n + 1);
    if (out_string) *out_string = s;
    if (out_number) *out_number = num;
    return 0;
}

// ---- user tags ----

namespace {

// Puts the node, its name and its text into one block, so a single free releases everything. For
// the name "ab" and the text "xyz", 3 and 4 bytes follow the structure. A null text makes a number
// tag.
UserTagList* new_tag(const char* name, const char* text, size_t text_len, double number) {
    size_t nlen = std::strlen(name);
    size_t total = sizeof(UserTagList) + nlen + 1 + (text ? text_len + 1 : 0);
    auto* node = static_cast<UserTagList*>(sys_alloc(total, 1));
    if (!node) return nullptr;
    char* names = reinterpret_cast<char*>(node + 1);
    std::memcpy(names, name, nlen + 1);
    node->name = names;
    if (text) {
        node->text = names + nlen + 1;
        // Copied by length, not up to a zero, so text with embedded zero bytes is kept whole.
        std::memcpy(node->text, text, text_len);
        node->text[text_len] = 0;
        node->length = static_cast<uint32_t>(text_len);
    } else {
        node->number = number;
        node->length = 8;
    }
    return node;
}

bool in_skip_list(const char* key, const char* const* skip) {
    for (; skip && *skip; ++skip)
        if (text_casecmp(key, *skip) == 0) return true;
    return false;
}

}  // namespace

// Without skip, the tags are in a nested table named by field, or "usertags". With skip, the table
// at index is itself the source, and keys on the skip list are passed over. Returns 0 or an error
// code; *out is written only when a table was read, so the caller has to preset it.
int read_usertags_option(VMState* vm, int index, const char* field, const char* const* skip, UserTagList** out) {
    index = absolute(vm, index);
    int source;
    int base_top = vm_get_top(vm);
    if (!skip) {
        push_field(vm, index, field ? field : "usertags");
        if (vm_type(vm, -1) == VT_NIL) {
            vm_set_top(vm, base_top);
            return 0;
        }
        // May raise, which is harmless here because no node has been allocated yet. Later errors
        // are returned as codes so that the list can be freed first.
        vm_check_table(vm, -1);
        source = vm_get_top(vm);
    } else {
        source = index;
    }
    UserTagList* head = nullptr;
    // tail points to the link that the next node goes into, which keeps the order of traversal and
    // needs no special case for the first node.
    UserTagList** tail = &head;
    int code = 0;
    vm_push_nil(vm);
    while (vm_next(vm, source)) {
        int kt = vm_type(vm, -2), vt = vm_type(vm, -1);
        if (kt != VT_STRING || (vt != VT_STRING && vt != VT_NUMBER)) {
            code = ERR_WRONGUSAGE;
            break;
        }
        const char* key = vm_to_string(vm, -2);
        if (skip && in_skip_list(key, skip)) {
            // Only the value is popped, because vm_next needs the key to find the following entry.
            vm_pop(vm, 1);
            continue;
        }
        UserTagList* node = vt == VT_STRING
                                ? new_tag(key, vm_to_string(vm, -1), vm_string_length(vm, -1), 0)
                                : new_tag(key, nullptr, 0, vm_to_number(vm, -1));
        if (!node) {
            code = ERR_MEM;
            break;
        }
        *tail = node;
        tail = &node->next;
        vm_pop(vm, 1);
    }
    // Removes whatever is left on every way out of the loop, including the key and value that a
    // break leaves behind.
    vm_set_top(vm, base_top);
    if (code) {
        free_tag_list(head, 0);
        return code;
    }
    *out = head;
    return 0;
}

// Expects the target table on top. The first kind of set in the loop fills the new table, and the
// last one stores that table as "usertags" in the target. An empty list adds no field.
void push_usertags_field(VMState* vm, const UserTagList* list) {
    if (!list) return;
    vm_push_string(vm, "usertags");
    vm_new_table(vm);
    for (const UserTagList* t = list; t; t = t->next) {
        char lower[256];
        size_t n = 0;
        // Names are written in ASCII lower case and cut at 255 characters; bytes outside A to Z
        // stay as they are.
        for (const char* p = t->name; *p && n < 255; ++p)
            lower[n++] = static_cast<char>((*p >= 'A' && *p <= 'Z') ? *p + 32 : *p);
        lower[n] = 0;
        vm_push_string(vm, lower);
        if (t->text)
            vm_push_lstring(vm, t->text, t->length);
        else
            vm_push_number(vm, t->number);
        vm_raw_set(vm, -3);
    }
    vm_raw_set(vm, -3);
}

// The copies come from sys_alloc wherever the source was allocated, so they are freed with a
// runtime_flag of 0. Null is the result for an empty list as well as for failed memory, after the
// part already copied is released.
UserTagList* copy_tag_list(const UserTagList* list) {
    UserTagList* head = nullptr;
    UserTagList** tail = &head;
    for (const UserTagList* t = list; t; t = t->next) {
        UserTagList* n = new_tag(t->name, t->text, t->length, t->number);
        if (!n) {
            free_tag_list(head, 0);
            return nullptr;
        }
        *tail = n;
        tail = &n->next;
    }
    return head;
}

void free_tag_list(UserTagList* list, int runtime_flag) {
    // Lists that a plugin allocated come from the C library, ours from sys_alloc.
    while (list) {
        // Read before the node is freed. Name and text share the node's block in lists built here
        // and need no free of their own.
        UserTagList* n = list->next;
        if (runtime_flag)
            std::free(list);
        else
            sys_free(list);
        list = n;
    }
}

// Order does not matter, and names are compared without regard to case, but texts must match
// exactly. A number never equals a text: 5 and "5" differ.
int tag_lists_equal(const UserTagList* a, const UserTagList* b) {
    size_t na = 0, nb = 0;
    for (const UserTagList* t = a; t; t = t->next) ++na;
    for (const UserTagList* t = b; t; t = t->next) ++nb;
    if (na != nb) return 0;
    for (const UserTagList* x = a; x; x = x->next) {
        bool match = false;
        for (const UserTagList* y = b; y && !match; y = y->next) {
            if (text_casecmp(x->name, y->name) != 0) continue;
            if (!x->text && !y->text)
                match = x->number == y->number;
            else if (x->text && y->text)
                match = std::strcmp(x->text, y->text) == 0;
        }
        if (!match) return 0;
    }
    return 1;
}

// ---- calling script code ----

int call_script_function(VMState* vm, const char* name, int results, int count, ...) {
    if (!vm || !name) return 0;
    char lower[64];
    size_t n = 0;
    // The global is looked up in lower case, and only the first 63 characters of the name count.
    for (const char* p = name; *p && n < 63; ++p)
        lower[n++] = static_cast<char>((*p >= 'A' && *p <= 'Z') ? *p + 32 : *p);
    lower[n] = 0;
    vm_push_string(vm, lower);
    vm_get_table(vm, VM_GLOBALS_INDEX);
    va_list ap;
    va_start(ap, count);
    int pushed = 0;
    for (int i = 0; i < count; ++i) {
        int type = va_arg(ap, int);
        switch (type) {
            case 0: vm_push_number(vm, va_arg(ap, int32_t)); ++pushed; break;
            case 1: vm_push_number(vm, va_arg(ap, uint32_t)); ++pushed; break;
            case 2: {
                const char* s = va_arg(ap, const char*);
                vm_push_string(vm, s ? s : "");
                ++pushed;
                break;
            }
            case 3: vm_push_nil(vm); ++pushed; break;
            case 4: vm_push_pointer(vm, va_arg(ap, void*)); ++pushed; break;
            case 5: {
                // Passed by address, as a variable argument list is no place for the structure
                // itself; a null address becomes nil.
                const ObjectId* id = va_arg(ap, const ObjectId*);
                if (id)
                    push_object_id(vm, *id);
                else
                    vm_push_nil(vm);
                ++pushed;
                break;
            }
            default: break;
        }
    }
    va_end(ap);
    return vm_call(vm, pushed, results);
}

// ---- console output ----

int g_console_force_flush = 0;
void (*g_console_output)(const char* text) = nullptr;

// Output longer than 4095 characters is cut. The finished text goes to g_console_output when that
// is set, otherwise to stdout.
void console_printf(const char* format, ...) {
    char buf[4096];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    if (g_console_output)
        g_console_output(buf);
    else
        std::fputs(buf, stdout);
    if (g_console_force_flush) std::fflush(stdout);
}

// With a file name, its file part replaces "%s" in text; without one, text is printed as it
// stands. continued ends the line with "..." and no line break, so that print_done or print_failed
// can finish it.
void print_catalog_message(const char* text, const char* file_name, int continued) {
    if (g_rtag_quiet || !text) return;
    std::string line;
    if (file_name) {
        std::string part = error_file_part(file_name);
        if (part.size() > 511) part.resize(511);
        line = format_message(text, part.c_str(), 0);
    } else {
        line = text;
    }
    line += continued ? "..." : "\n";
    // The line is passed as an argument, not as the format, so a '%' in a file name or translation
    // prints as itself.
    console_printf("%s", line.c_str());
}

void print_done() {
    if (!g_rtag_quiet) console_printf("%s\n", get_catalog_message(MSG_DONE));
}

void print_failed() {
    if (!g_rtag_quiet) console_printf("%s\n", get_catalog_message(MSG_FAILED));
}

// ---- strings ----

const char* get_string_arg_utf8(VMState* vm, int index, size_t* length, int utf8, size_t* bytes) {
    size_t len = 0;
    const char* s = vm_check_string(vm, index, &len);
    size_t count = len;
    if (utf8 && !text_utf8_check(s, len, &count)) raise_with_number(vm, ERR_INVALIDUTF8ARG, index);
    if (length) *length = count;
    if (bytes) *bytes = len;
    return s;
}

// start and length count characters in UTF-8 mode and bytes otherwise. A length of -1 means the
// rest of the text, other negative lengths give an empty string, and so does a negative start.
void push_substring(VMState* vm, const char* text, long start, long length, int utf8) {
    if (!text || start < 0) {
        vm_push_string(vm, "");
        return;
    }
    size_t total = std::strlen(text);
    size_t from, count;
    if (utf8) {
        from = text_utf8_offset(text, static_cast<size_t>(start));
        if (length == -1) {
            count = total - from;
        } else if (length < 0) {
            count = 0;
        } else {
            // Measured from the new start: for "héllo" with start 1 and length 2, from is 1 and
            // count is 3 bytes, which gives "él".
            count = text_utf8_offset(text + from, static_cast<size_t>(length));
        }
    } else {
        from = static_cast<size_t>(start) < total ? static_cast<size_t>(start) : total;
        count = length == -1 ? total - from : (length < 0 ? 0 : static_cast<size_t>(length));
    }
    if (from > total) from = total;
    if (count > total - from) count = total - from;  // never read past the text
    vm_push_lstring(vm, text + from, count);
}
