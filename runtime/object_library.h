// Object user data and the "object" library (GetAttribute, GetObjectType, the object
// data commands and GetObjects).
#pragma once

#include "runtime/object_registry.h"
#include "vm/vm_state.h"

int objdata_set(VMState* vm, const char* key, int stack_index, ObjectDataItem** list);
int objdata_clear(VMState* vm, ObjectDataItem** list, const char* key);
void objdata_free_all(VMState* vm, ObjectDataItem** list);
int objdata_copy_all(VMState* vm, ObjectDataItem* list, ObjectDataItem** out);
// Stores into the table on top of the stack the identifiers of every object of type.
int objreg_push_list(VMState* vm, uint32_t type);

// The resource monitor's commands (OpenResourceMonitor, CloseResourceMonitor), answered
// by the start-up's monitor (startup/resource_monitor.h); without them both commands
// answer ERR_UNSUPPORTEDFEAT.
struct ObjectLibHooks {
    int (*open_resource_monitor)(VMState* vm) = nullptr;
    int (*close_resource_monitor)(VMState* vm) = nullptr;
};
extern ObjectLibHooks g_object_lib_hooks;

// Registers the commands into the table on the stack, the command table as "object"
// and the object-type and attribute constants.
int object_lib_init(VMState* vm);
