// Registration of the second half of the "dos" library: its commands and the list of
// asynchronous operations (the library's constants are registered with the first half);
// and its shutdown.
#include "files/dos_ops.h"

#include <cstring>

#include "files/dos_pack.h"
#include "base/error_codes.h"
#include "runtime/library_registry.h"
#include "vm/vm_api.h"
#include "vm/vm_aux.h"

namespace {

const CommandEntry kOpsCommands[] = {
    {"DeleteFile", dos_cmd_delete_file},
    {"CopyFile", dos_cmd_copy_file},
    {"MoveFile", dos_cmd_move_file},
    {"ContinueAsyncOperation", dos_cmd_continue_async_operation},
    {"CancelAsyncOperation", dos_cmd_cancel_async_operation},
    {"Execute", dos_cmd_execute},
    {"Run", dos_cmd_run},
    {"GetEnv", dos_cmd_get_env},
    {"SetEnv", dos_cmd_set_env},
    {"UnsetEnv", dos_cmd_unset_env},
    {"GetTempFileName", dos_cmd_get_temp_file_name},
    {"CompressFile", dos_cmd_compress_file},
    {"DecompressFile", dos_cmd_decompress_file},
    {"CRC32", dos_cmd_crc32},
    {"MD5", dos_cmd_md5},
    {"DefineVirtualFile", dos_cmd_define_virtual_file},
    {"DefineVirtualFileFromString", dos_cmd_define_virtual_file_from_string},
    {"UndefineVirtualStringFile", dos_cmd_undefine_virtual_string_file},
    {"GetAsset", dos_cmd_get_asset},
    {nullptr, nullptr},
};

int absolute_index(VMState* vm, int index) {
    return index < 0 && index > -10000 ? vm_get_top(vm) + index + 1 : index;
}

}  // namespace

int dos_ops_register(VMState* vm) {
    if (int e = register_library_commands(vm, kOpsCommands, "dos")) return e;
    return objreg_register_list_once(dos_async_list());
}

void dos_ops_shutdown(VMState* vm) {
    dos_async_free_all(vm);
    dos_temp_files_free_all();
    dos_virtual_files_free_all(vm);
    dos_run_processes_free_all(vm);
}

int dos_opt_bool(VMState* vm, int table, const char* key, int def) {
    table = absolute_index(vm, table);
    vm_push_string(vm, key);
    vm_get_table(vm, table);
    int result = def;
    if (vm_is_boolean(vm, -1)) {
        result = vm_to_boolean(vm, -1);
    } else if (!vm_is_nil(vm, -1)) {
        result = vm_check_number_field(vm, -1, key) != 0;
    }
    vm_pop(vm, 1);
    return result;
}

int dos_opt_string(VMState* vm, int table, const char* key, char* buffer, size_t size, int* found) {
    table = absolute_index(vm, table);
    buffer[0] = '\0';
    vm_push_string(vm, key);
    vm_get_table(vm, table);
    if (vm_is_nil(vm, -1)) {
        vm_pop(vm, 1);
        return 0;
    }
    size_t length = 0;
    const char* text = vm_check_string_field(vm, -1, &length, key);
    if (length >= size) {
        vm_pop(vm, 1);
        return ERR_WRONGUSAGE;
    }
    std::memcpy(buffer, text, length + 1);
    if (found) *found = 1;
    vm_pop(vm, 1);
    return 0;
}
