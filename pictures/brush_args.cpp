// The identifier arguments of the commands that make brushes (see brush_args.h).
#include "pictures/brush_args.h"

#include "pictures/brush.h"
#include "runtime/handler_helpers.h"
#include "vm/vm_api.h"

int brush_prepare_new_id(VMState* vm, int index, ObjectId* id, int* automatic) {
    NewObjectId n = get_new_object_id_arg(vm, index);
    *automatic = n.nil;
    if (n.nil) {
        // Any non-null pointer asks brush_add for the automatic identifier.
        *id = ObjectId{0, id};
        return 0;
    }
    *id = ObjectId{n.number, nullptr};
    return brush_free_by_id(vm, *id, 0);
}

int brush_push_new_id(VMState* vm, const ObjectId& id, int automatic) {
    if (!automatic) return 0;
    vm_push_pointer(vm, id.pointer);
    return 1;
}
