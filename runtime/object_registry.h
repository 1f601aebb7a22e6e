// The object registry: every library hands in the head of its object list, plugins add
// named object types; generic code counts, lists and finds objects through it.
#pragma once

#include <cstdint>

#include "core/object_id.h"
#include "runtime/object_attrs.h"
#include "runtime/object_types.h"
#include "vm/vm_state.h"


struct ObjectDataItem;

// The first fields of every library object record.
struct ObjectHeader {
    uint32_t type;
    ObjectId id;
    ObjectDataItem* user_data;
    ObjectHeader* next;
};

// Object user data: singly linked from the header; the key follows the head.
struct ObjectDataItem {
    ObjectDataItem* next;
    uint32_t ref;  // VM registry reference of the stored value
    char key[1];
};

using ObjectAttrFunction = int (*)(VMState* vm, int attribute, ObjectId* id);

// One registry node: a library's object list, a plugin's named type (type number,
// attribute function, list), or a built-in type's attribute hook (type, hook; no list).
struct ObjectTypeList {
    ObjectTypeList* next;
    char* name;  // null for a library's own list and for hooks
    int32_t type;
    uint32_t foreign;
    ObjectAttrFunction attr;
    ObjectHeader** head;
    ObjectAttrHook hook;  // built-in types only
};

enum { ATTRCOUNT = ATTR_COUNT };

int objreg_register_list(ObjectHeader** head);
// As objreg_register_list, but a list registered already (by an earlier run of the same
// library's init) is left as it is.
int objreg_register_list_once(ObjectHeader** head);
int objreg_register_type(ObjectHeader** head, const char* name, ObjectAttrFunction attr, int32_t* out_type,
                         uint32_t foreign);
// Appends an attribute hook for a built-in type; the owning library calls it at its
// initialisation, beside registering its list. Several libraries may answer for one type
// (the text library answers the font attributes of displays): GetAttribute asks the
// hooks in registration order. The same pair registered again is kept once. 0 or 1000.
int objreg_register_attr(int32_t type, ObjectAttrHook hook);
// Asks the hooks of a built-in type in order: the first answer that is not OBJATTR_PASS,
// or OBJATTR_PASS (also when the type has no hook). *asked is 1 when any hook was asked.
int objreg_call_attr_hooks(VMState* vm, int32_t type, int attribute, int* asked);
int objreg_count(uint32_t type);
ObjectHeader* objreg_find(uint32_t type, const ObjectId& id);
// The type of the object whose identifier is the pointer, or -1.
int objreg_type_of_pointer(const void* pointer);
const ObjectTypeList* objreg_nodes();
int32_t objreg_next_plugin_type();
// The object of a library's list with this identifier, or null.
ObjectHeader* objlist_find(ObjectHeader* head, const ObjectId& id);
// The code for an identifier a library's list does not hold: ERR_FINDARRAY for an
// automatic identifier, else numbered_code with the number recorded as its argument.
int objlist_not_found(const ObjectId& id, int numbered_code);
// Frees the registry nodes (the objects belong to their libraries).
void objreg_free_all(VMState* vm);
