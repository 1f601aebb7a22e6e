// The "dos" library's registration: its command table, constants, the metatables of
// its iterators and its object lists; the clean-up at shutdown; and the small helpers
// its parts share (defaults, names and options).
#include "files/dos_lib.h"

#include <cstdio>
#include <cstring>

#include "files/dos_ops.h"
#include "files/vfs_names.h"
#include "base/error_codes.h"
#include "core/text_encoding.h"
#include "runtime/handler_helpers.h"
#include "runtime/library_registry.h"
#include "vm/vm_api.h"
#include "vm/vm_aux.h"
#include "vm/vm_call.h"
#include "vm/vm_labels.h"

// Ties the "dos" commands to the VM and the object registry, and gives the command handlers their
// common argument and option handling. dos_lib_init fills the VM from the two static tables and
// returns at the first step that reports an error; dos_free_all undoes the library's run-time
// state in an order that matters. The helpers between them read g_dos_hooks at the moment of each
// call, so a hook set later takes effect from the next call on. A hook left null selects a
// built-in fallback.
DosHooks g_dos_hooks;

// ---- shared helpers ----

int dos_default_encoding() {
    // An installed hook decides alone; text_utf8_mode is then not consulted.
    if (g_dos_hooks.default_encoding) return g_dos_hooks.default_encoding();
    return text_utf8_mode ? TEXT_ENCODING_UTF8 : TEXT_ENCODING_ISO8859_1;
}

// The array size in the parameter is not enforced by the language, as dest arrives as a plain
// pointer. The caller must provide the full 256 bytes, because the last of them is written on each
// call.
void dos_default_adapter(char dest[DOS_ADAPTER_SIZE]) {
    // Without a hook this byte alone makes the result the empty string.
    dest[0] = 0;
    if (g_dos_hooks.default_file_adapter) g_dos_hooks.default_file_adapter(dest);
    // Ends the text even if the hook filled the whole buffer: at most 255 characters remain.
    dest[DOS_ADAPTER_SIZE - 1] = 0;
}

void dos_release_ref(VMState* vm, int32_t ref) {
    // The reference comes in by value, so the caller's copy keeps its old number. A caller that
    // could get here twice must set that copy to VM_NOREF itself.
    if (vm && ref != VM_NOREF) vm_unref(vm, VM_REGISTRY_INDEX, ref);
}

// The result is either the very pointer passed in or the hook's own, so callers must not free it
// or count on it being a new string. A null name comes back as null without reaching the hook.
const char* dos_resolve_linked(VMState* vm, const char* name) {
    if (!g_dos_hooks.resolve_linked_file || !name) return name;
    const char* resolved = g_dos_hooks.resolve_linked_file(vm, name);
    // A hook that answers null counts as "not linked", so a non-null name never turns into null.
    return resolved ? resolved : name;
}

// Unlike a plain boolean test, this looks at the value by type. For example the number 0 gives 0
// and -1 gives 1, and a missing argument behaves like nil.
int dos_flag(VMState* vm, int index) {
    switch (vm_type(vm, index)) {
        case VT_NONE:
        case VT_NIL: return 0;
        case VT_BOOLEAN: return vm_to_boolean(vm, index);
        case VT_NUMBER: return vm_to_number(vm, index) != 0;
        // Only the length counts, not the text: "" gives 0, but "0" has length 1 and gives 1.
        case VT_STRING: return vm_string_length(vm, index) != 0;
        // The remaining types, such as tables and functions, are true by merely being present.
        default: return 1;
    }
}

int dos_refuse_memory_name(const char* name) { return vfs_is_memory_name(name) ? ERR_WRONGUSAGE : 0; }

int dos_name_arg(VMState* vm, int index, const char** out) {
    *out = vm_check_string(vm, index, nullptr);
    // *out is already set here, so the caller has the name at hand even when the result is
    // ERR_WRONGUSAGE.
    return dos_refuse_memory_name(*out);
}

int dos_read_options(VMState* vm, int index, DosOptions* out) {
    // Both fields get their defaults before the argument is looked at, so the early return for
    // none or nil leaves a complete set that dos_free_options accepts.
    out->tags = nullptr;
    dos_default_adapter(out->adapter);
    if (vm_is_none(vm, index) || vm_is_nil(vm, index)) return 0;
    vm_check_table(vm, index);
    int found = 0;
    // The field is read into a separate buffer so that the default adapter survives when the table
    // has no "adapter".
    char adapter[DOS_ADAPTER_SIZE];
    get_field_string(vm, index, "adapter", adapter, sizeof adapter, &found);
    // Both arrays are DOS_ADAPTER_SIZE bytes, so the whole-buffer copy fits exactly; change their
    // sizes together.
    if (found) std::memcpy(out->adapter, adapter, sizeof adapter);
    return read_usertags_option(vm, index, "usertags", nullptr, &out->tags);
}

void dos_free_options(DosOptions* options) {
    if (options->tags) free_tag_list(options->tags, 0);
    // Clearing the pointer makes a second call do nothing. The adapter text lies inside the
    // structure and needs no release.
    options->tags = nullptr;
}

namespace {

// The library's commands, in the order of its table.
const CommandEntry kDosCommands[] = {
    {"OpenFile", dos_cmd_open_file},
    {"Eof", dos_cmd_eof},
    {"ReadChr", dos_cmd_read_chr},
    {"ReadLine", dos_cmd_read_line},
    {"ReadString", dos_cmd_read_string},
    {"Seek", dos_cmd_seek},
    {"WriteChr", dos_cmd_write_chr},
    {"WriteLine", dos_cmd_write_line},
    {"WriteString", dos_cmd_write_string},
    {"Exists", dos_cmd_exists},
    {"FileSize", dos_cmd_file_size},
    {"PathPart", dos_cmd_path_part},
    {"FilePart", dos_cmd_file_part},
    {"MakeDirectory", dos_cmd_make_directory},
    {"GetVolumeInfo", dos_cmd_get_volume_info},
    {"DeleteFile", dos_cmd_delete_file},
    {"Execute", dos_cmd_execute},
    {"Run", dos_cmd_run},
    {"ChangeDirectory", dos_cmd_change_directory},
    {"GetVolumeName", dos_cmd_get_volume_name},
    {"CloseFile", dos_cmd_close_file},
    {"ReadDirectory", dos_cmd_read_directory},
    {"FullPath", dos_cmd_full_path},
    {"CopyFile", dos_cmd_copy_file},
    {"Rename", dos_cmd_rename},
    {"IsDirectory", dos_cmd_is_directory},
    {"CRC32", dos_cmd_crc32},
    {"WriteShort", dos_cmd_write_short},
    {"WriteInt", dos_cmd_write_int},
    {"WriteFloat", dos_cmd_write_float},
    {"ReadShort", dos_cmd_read_short},
    {"ReadInt", dos_cmd_read_int},
    {"ReadFloat", dos_cmd_read_float},
    {"FilePos", dos_cmd_file_pos},
    {"MatchPattern", dos_cmd_match_pattern},
    {"FlushFile", dos_cmd_flush_file},
    {"SetIOMode", dos_cmd_set_io_mode},
    {"GetFileAttributes", dos_cmd_get_file_attributes},
    {"SetFileAttributes", dos_cmd_set_file_attributes},
    {"GetTempFileName", dos_cmd_get_temp_file_name},
    {"FileLength", dos_cmd_file_length},
    {"CompressFile", dos_cmd_compress_file},
    {"DecompressFile", dos_cmd_decompress_file},
    {"OpenDirectory", dos_cmd_open_directory},
    {"CloseDirectory", dos_cmd_close_directory},
    {"NextDirectoryEntry", dos_cmd_next_directory_entry},
    {"DefineVirtualFile", dos_cmd_define_virtual_file},
    {"GetCurrentDirectory", dos_cmd_get_current_directory},
    {"ApplyPatch", dos_cmd_apply_patch},
    {"DefineVirtualFileFromString", dos_cmd_define_virtual_file_from_string},
    {"UndefineVirtualStringFile", dos_cmd_undefine_virtual_string_file},
    {"FileToString", dos_cmd_file_to_string},
    {"StringToFile", dos_cmd_string_to_file},
    {"GetEnv", dos_cmd_get_env},
    {"SetEnv", dos_cmd_set_env},
    {"UnsetEnv", dos_cmd_unset_env},
    {"MD5", dos_cmd_md5},
    {"FileLines", dos_cmd_file_lines},
    {"FileAttributes", dos_cmd_file_attributes},
    {"GetAsset", dos_cmd_get_asset},
    {"ReadByte", dos_cmd_read_byte},
    {"WriteByte", dos_cmd_write_byte},
    {"ReadBytes", dos_cmd_read_bytes},
    {"WriteBytes", dos_cmd_write_bytes},
    {"DirectoryItems", dos_cmd_directory_items},
    {"MoveFile", dos_cmd_move_file},
    {"UseCarriageReturn", dos_cmd_use_carriage_return},
    {"HaveVolume", dos_cmd_have_volume},
    {"GetDirectoryEntry", dos_cmd_get_directory_entry},
    {"RewindDirectory", dos_cmd_rewind_directory},
    {"CountDirectoryEntries", dos_cmd_count_directory_entries},
    {"MonitorDirectory", dos_cmd_monitor_directory},
    {"MakeHostPath", dos_cmd_make_host_path},
    {"ContinueAsyncOperation", dos_cmd_continue_async_operation},
    {"CancelAsyncOperation", dos_cmd_cancel_async_operation},
    {"CanonizePath", dos_cmd_canonize_path},
    {"IsAbsolutePath", dos_cmd_is_absolute_path},
    {"GetStartDirectory", dos_cmd_get_start_directory},
    {"GetProgramDirectory", dos_cmd_get_program_directory},
    {"SetFileEncoding", dos_cmd_set_file_encoding},
    {nullptr, nullptr},
};

// A row holds a name, a text and a number; a null text marks a numeric constant, and the null name
// ends the table. Numbers have meaning only within their group: COPYFILE_OVERWRITE and
// MOVEFILE_COPY are both 1. Rows with literal numbers, such as FREESPACE, do not follow a change
// to the enum of the same name.
const ConstantEntry kDosConstants[] = {
    {"FREESPACE", nullptr, 1},
    {"USEDSPACE", nullptr, 0},
    {"EOF", nullptr, -1},
    {"MODE_READWRITE", nullptr, MODE_READWRITE},
    {"MODE_WRITE", nullptr, MODE_WRITE},
    {"MODE_READ", nullptr, MODE_READ},
    {"COPYFILE_STATUS", nullptr, 0},
    {"COPYFILE_OVERWRITE", nullptr, 1},
    {"COPYFILE_UNPROTECT", nullptr, 2},
    {"COPYFILE_FAILED", nullptr, 3},
    {"MOVEFILE_UNPROTECT", nullptr, 0},
    {"MOVEFILE_COPY", nullptr, 1},
    {"MOVEFILE_COPYFAILED", nullptr, 3},
    {"MOVEFILE_DELETE", nullptr, 2},
    {"MOVEFILE_DELETEFAILED", nullptr, 4},
    {"DELETEFILE_STATUS", nullptr, 0},
    {"DELETEFILE_UNPROTECT", nullptr, 1},
    {"DELETEFILE_FAILED", nullptr, 2},
    {"IO_BUFFERED", nullptr, IO_BUFFERED},
    {"IO_UNBUFFERED", nullptr, IO_UNBUFFERED},
    {"IO_LITTLEENDIAN", nullptr, IO_LITTLEENDIAN},
    {"IO_SIGNED", nullptr, IO_SIGNED},
    {"IO_UNSIGNED", nullptr, IO_UNSIGNED},
    {"IO_FAKE64", nullptr, IO_FAKE64},
    {"FILEATTR_NORMAL", nullptr, FILEATTR_NORMAL},
    {"FILEATTR_READ_USR", nullptr, FILEATTR_READ_USR},
    {"FILEATTR_WRITE_USR", nullptr, FILEATTR_WRITE_USR},
    {"FILEATTR_DELETE_USR", nullptr, FILEATTR_DELETE_USR},
    {"FILEATTR_EXECUTE_USR", nullptr, FILEATTR_EXECUTE_USR},
    {"FILEATTR_READ_GRP", nullptr, FILEATTR_READ_GRP},
    {"FILEATTR_WRITE_GRP", nullptr, FILEATTR_WRITE_GRP},
    {"FILEATTR_EXECUTE_GRP", nullptr, FILEATTR_EXECUTE_GRP},
    {"FILEATTR_READ_OTH", nullptr, FILEATTR_READ_OTH},
    {"FILEATTR_WRITE_OTH", nullptr, FILEATTR_WRITE_OTH},
    {"FILEATTR_EXECUTE_OTH", nullptr, FILEATTR_EXECUTE_OTH},
    {"FILEATTR_PURE", nullptr, FILEATTR_PURE},
    {"FILEATTR_ARCHIVE", nullptr, FILEATTR_ARCHIVE},
    {"FILEATTR_SCRIPT", nullptr, FILEATTR_SCRIPT},
    {"FILEATTR_HIDDEN", nullptr, FILEATTR_HIDDEN},
    {"FILEATTR_SYSTEM", nullptr, FILEATTR_SYSTEM},
    {"FILEATTR_READONLY", nullptr, FILEATTR_READONLY},
    {"DOSTYPE_FILE", nullptr, DOSTYPE_FILE},
    {"DOSTYPE_DIRECTORY", nullptr, DOSTYPE_DIRECTORY},
    {"SEEK_BEGINNING", nullptr, 1},
    {"SEEK_CURRENT", nullptr, 0},
    {"SEEK_END", nullptr, 2},
    {"COUNTFILES", nullptr, COUNTFILES},
    {"COUNTDIRECTORIES", nullptr, COUNTDIRECTORIES},
    {"COUNTBOTH", nullptr, COUNTBOTH},
    {"COUNTSEPARATE", nullptr, COUNTSEPARATE},
    {"STDIN", "::stdin", 0},
    {"STDOUT", "::stdout", 0},
    {"STDERR", "::stderr", 0},
    {nullptr, nullptr, 0},
};

// Creates a named metatable whose "__index" is itself and "__gc" the given collector.
void make_metatable(VMState* vm, const char* name, VMCFunction gc) {
    vm_new_metatable(vm, name);
    vm_push_string(vm, "__index");
    // The key is on top, so -2 is the metatable. The stack then holds metatable, "__index",
    // metatable, which is why the store below addresses -3.
    vm_push_value(vm, -2);
    vm_raw_set(vm, -3);
    vm_push_string(vm, "__gc");
    vm_push_cfunction(vm, gc);
    vm_raw_set(vm, -3);
    // Each store consumed its key and value, so only the metatable is left; dropping it leaves the
    // stack as it was found.
    vm_pop(vm, 1);
}

}  // namespace

int dos_lib_init(VMState* vm) {
    dos_start_directory();  // taken now, before the run changes to the script's folder
    make_metatable(vm, "FILE*", dos_file_udata_gc);
    make_metatable(vm, "DIR*", dos_dir_udata_gc);
    // A non-zero code ends the start-up at once, and the steps already done are not rolled back
    // here.
    if (int rc = register_library_commands(vm, kDosCommands, "dos")) return rc;
    vm_register_static_constants(vm, kDosConstants);
    if (int rc = objreg_register_list_once(dos_async_list())) return rc;
    if (int rc = objreg_register_attr(OBJTYPE_FILE, dos_file_attribute)) return rc;
    if (int rc = objreg_register_attr(OBJTYPE_DIRECTORY, dos_directory_attribute)) return rc;
    // The registry walks these records through ObjectHeader, so the cast holds only while a file
    // record begins with the same fields in the same order.
    auto* files = reinterpret_cast<ObjectHeader**>(dos_file_list());
    if (int rc = objreg_register_list_once(files)) return rc;
    // The same layout rule binds DosDir: its leading type, id, user_data and next must stay in
    // front. The result of this last step is that of the whole start-up.
    return objreg_register_list_once(reinterpret_cast<ObjectHeader**>(dos_dir_list()));
}

int dos_free_all(VMState* vm) {
    // Pending operations go first, while the files and directories their state may refer to still
    // exist. The VM must still be alive for this whole sequence, since releasing script references
    // needs it.
    dos_async_free_all(vm);
    dos_close_all_files(vm);
    // Runs after the files are closed, because some platforms, Windows among them, refuse to
    // delete a file that is open.
    dos_temp_files_free_all();
    dos_close_all_directories(vm);
    // Virtual files also wait until the handles are closed, as an open handle may still read from
    // such a record.
    dos_virtual_files_free_all(vm);
    dos_run_processes_free_all(vm);
    // The steps above return nothing, so there is no failure to pass on.
    return 0;
}
