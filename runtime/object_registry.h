// The object registry: every library hands in the head of its object list, plugins add
// named object types; generic code counts, lists and finds objects through it.
#pragma once

#include <cstdint>

#include "core/object_id.h"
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

struct ObjectTypeList {
    ObjectTypeList* next;
    char* name;  // null for a library's own list
    int32_t type;
    uint32_t foreign;
    ObjectAttrFunction attr;
    ObjectHeader** head;
};

enum { ATTRCOUNT = 60 };

int objreg_register_list(ObjectHeader** head);
// As objreg_register_list, but a list registered already (by an earlier run of the same
// library's init) is left as it is.
int objreg_register_list_once(ObjectHeader** head);
int objreg_register_type(ObjectHeader** head, const char* name, ObjectAttrFunction attr, int32_t* out_type,
                         uint32_t foreign);
int objreg_count(uint32_t type);
ObjectHeader* objreg_find(uint32_t type, const ObjectId& id);
// The type of the object whose identifier is the pointer, or -1.
int objreg_type_of_pointer(const void* pointer);
const ObjectTypeList* objreg_nodes();
int32_t objreg_next_plugin_type();
// Frees the registry nodes (the objects belong to their libraries).
void objreg_free_all(VMState* vm);
