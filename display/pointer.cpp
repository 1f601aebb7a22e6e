// Mouse pointers (see pointer.h).
#include "display/pointer.h"

#include "runtime/handler_helpers.h"

ObjectHeader* g_pointers = nullptr;

int pointer_find(VMState*, const ObjectId&, PointerImage** out) {
    *out = nullptr;
    return 0;
}
void pointer_free(VMState*, PointerImage*) {}
int pointer_unlink_free(VMState*, const ObjectId&) { return 0; }
void pointer_free_all(VMState*) {}
int pointer_register_list() { return 0; }

int cmd_create_pointer(VMState* vm) { return cmd_not_built(vm); }
int cmd_free_pointer(VMState* vm) { return cmd_not_built(vm); }
int cmd_set_pointer(VMState* vm) { return cmd_not_built(vm); }
int cmd_show_pointer(VMState* vm) { return cmd_not_built(vm); }
int cmd_hide_pointer(VMState* vm) { return cmd_not_built(vm); }
int cmd_move_pointer(VMState* vm) { return cmd_not_built(vm); }
