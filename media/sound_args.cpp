// Argument readers of the sound library's handlers.
#include "media/sound_args.h"

#include "core/number_conv.h"
#include "runtime/default_lists.h"
#include "vm/vm_api.h"
#include "vm/vm_aux.h"

namespace {
// Only the address matters; the character is not read here.
char g_sound_automatic;  // any non-null pointer marks an automatic identifier until linked
}

// Both defaults are filled in before the table is looked at, so a call with no options or with Nil
// returns 0 with them in place. The tag list goes into out, whose destructor frees it, also when
// the handler leaves early with an error.
int read_sound_load_options(VMState* vm, int index, SoundLoadOptions* out) {
    get_default_loader(out->loader, LOADER_SOUND);
    get_default_adapter(out->adapter, ADAPTER_FILE);
    if (vm_get_top(vm) < index || vm_is_nil(vm, index)) return 0;
    vm_check_type(vm, index, VT_TABLE);
    get_field_string(vm, index, "loader", out->loader, sizeof out->loader, nullptr);
    get_field_string(vm, index, "adapter", out->adapter, sizeof out->adapter, nullptr);
    return read_usertags_option(vm, index, "usertags", nullptr, &out->tags);
}

ObjectId sound_new_id_arg(VMState* vm, int index, int* automatic) {
    const NewObjectId n = get_new_object_id_arg(vm, index);
    *automatic = n.nil;
    return n.nil ? ObjectId{0, &g_sound_automatic} : ObjectId{n.number, nullptr};
}

// The result can serve directly as a handler's return value: a script that chose the number itself
// gets nothing back.
int push_sound_new_id(VMState* vm, int automatic, const ObjectId& id) { return automatic ? push_object_id(vm, id) : 0; }

int32_t sound_i32_arg(VMState* vm, int index) { return vm_check_int32(vm, index); }
