// The "system" library: see system_lib.h.
#include "libs/system_lib.h"
#include "core/number_conv.h"
#include "core/memory.h"
#include "core/text_encoding.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "libs/system_errors.h"
#include "platform/os.h"
#include "plugins/plugin_lib.h"
#include "base/error_codes.h"
#include "runtime/errors.h"
#include "runtime/handler_helpers.h"
#include "runtime/library_registry.h"
#include "runtime/object_registry.h"
#include "runtime/default_lists.h"
#include "runtime/run_info.h"
#include "vm/vm_api.h"
#include "vm/vm_aux.h"
#include "vm/vm_call.h"
#include "vm/vm_gc.h"
#include "vm/vm_labels.h"

int32_t g_line_based_shapes = 0;
int32_t g_single_music = 0;
int32_t g_events_frozen = 0;
int32_t g_debug_output = 0;

namespace {

constexpr const char* kVersion = "10.0";
constexpr const char* kVersionDate = "25.02.23";
constexpr size_t kProgramPathSize = 1024;  // the program path buffers of the run records

const SystemClipboard* g_clipboard = nullptr;
SystemPrefsHandlers g_prefs{};

const char* build_cpu() {
#if defined(__x86_64__)
    return "x64";
#elif defined(__aarch64__)
    return "arm64";
#elif defined(__i386__)
    return "i386";
#elif defined(__arm__)
    return "arm";
#else
    return "unknown";
#endif
}

constexpr int kHostBigEndian = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? 1 : 0;

// The language's truth for IIf: nil is false, a number when 0, a string when empty.
// 1 true, 0 false, -1 for a value that has no truth of this kind.
int condition_truth(VMState* L, int idx) {
    switch (vm_type(L, idx)) {
        case VT_NIL:
        case VT_NONE: return 0;
        case VT_NUMBER: return vm_to_number(L, idx) != 0 ? 1 : 0;
        case VT_STRING: return vm_string_length(L, idx) != 0 ? 1 : 0;
        case VT_BOOLEAN: return vm_to_boolean(L, idx) ? 1 : 0;
        default: return -1;
    }
}

int script_type_of(VMState* L, int idx) {
    switch (vm_type(L, idx)) {
        case VT_NIL:
        case VT_NONE: return 0;
        case VT_NUMBER: return 2;
        case VT_STRING: return 3;
        case VT_TABLE: return 4;
        case VT_FUNCTION: return 5;
        case VT_USERDATA: return 8;
        case VT_POINTER: return 9;
        case VT_THREAD: return 10;
        default: return -1;
    }
}

std::string lower_copy(const char* s) {
    std::string out(s ? s : "");
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

// The text of a value as the global "tostring" gives it; a built-in form when that
// command is missing or gives no string.
std::string value_text(VMState* L, int idx) {
    vm_push_string(L, "tostring");
    vm_raw_get(L, VM_GLOBALS_INDEX);
    if (vm_is_function(L, -1)) {
        vm_push_value(L, idx);
        vm_call(L, 1, 1);
        if (vm_is_string(L, -1)) {
            std::string out(vm_to_string(L, -1), vm_string_length(L, -1));
            vm_pop(L, 1);
            return out;
        }
    }
    vm_pop(L, 1);
    switch (vm_type(L, idx)) {
        case VT_NUMBER:
        case VT_STRING: {
            vm_push_value(L, idx);  // a copy, so a number on the stack stays a number
            std::string out(vm_to_string(L, -1), vm_string_length(L, -1));
            vm_pop(L, 1);
            return out;
        }
        case VT_NIL:
        case VT_NONE: return "Nil";
        case VT_BOOLEAN: return vm_to_boolean(L, idx) ? "true" : "false";
        default: {
            char buf[64];
            std::snprintf(buf, sizeof buf, "%s: %p", vm_type_name(L, vm_type(L, idx)), vm_to_pointer_any(L, idx));
            return buf;
        }
    }
}

namespace {

int print_args(VMState* L, bool newline) {
    check_arg_count(L, 1, -1, 0, 0);
    if (g_no_debug) return 0;
    std::string line;
    int n = vm_get_top(L);
    for (int i = 1; i <= n; ++i) {
        if (i > 1) line += ' ';
        line += value_text(L, i);
    }
    if (newline) line += '\n';
    if (g_console_output) {
        g_console_output(line.c_str());
    } else {
        std::fwrite(line.data(), 1, line.size(), stdout);
        if (!newline || g_console_force_flush) std::fflush(stdout);
    }
    return 0;
}

int cmd_debug_print(VMState* L) { return print_args(L, true); }
int cmd_debug_print_nr(VMState* L) { return print_args(L, false); }

int cmd_get_memory_info(VMState* L) {
    check_arg_count(L, 1, 1, 0, 0);
    int type = static_cast<int>(vm_check_integer(L, 1));
    if (type != 0 && type != 1) return ERR_WRONGUSAGE;
    vm_push_number(L, os_free_memory());
    return 1;
}

int cmd_debug_output(VMState* L) {
    check_arg_count(L, 1, 1, 0, 0);
    g_debug_output = vm_check_number(L, 1) != 0 ? 1 : 0;
    return 0;
}

int cmd_get_type(VMState* L) {
    check_arg_count(L, 1, 1, 0, 0);
    vm_push_number(L, script_type_of(L, 1));
    return 1;
}

int cmd_iif(VMState* L) {
    check_arg_count(L, 3, 3, 0, 0);
    int truth = condition_truth(L, 1);
    if (truth < 0) return ERR_WRONGDTYPE;
    vm_push_value(L, truth ? 2 : 3);
    return 1;
}

int cmd_gc_info(VMState* L) {
    check_arg_count(L, 0, 0, 0, 0);
    vm_push_number(L, vm_gc_count_kb(L));
    vm_push_number(L, vm_gc_threshold_kb(L));
    return 2;
}

int cmd_collect_garbage(VMState* L) {
    check_arg_count(L, 0, 1, 0, 0);
    double kb = vm_opt_number(L, 1, 0);
    if (kb > 2147483647.0) kb = 2147483647.0;
    if (kb < -2147483647.0) kb = -1;
    vm_set_gc_threshold_kb(L, static_cast<int>(kb));
    return 0;
}

int cmd_get_version(VMState* L) {
    vm_new_table(L);
    set_field_string(L, "application", "Glimmerix");
    set_field_string(L, "version", kVersion);
    set_field_string(L, "version_date", kVersionDate);
    set_field_string(L, "kernel", kVersion);
    set_field_string(L, "kernel_date", kVersionDate);
    set_field_int(L, "beta", 0);
    set_field_string(L, "platform", "Linux");
    set_field_int(L, "bigendian", kHostBigEndian);
    set_field_string(L, "cpu", build_cpu());
    vm_push_string(L, "plugins");
    push_plugin_list(L);
    vm_raw_set(L, -3);
    return 1;
}

int cmd_get_program_info(VMState* L) {
    check_arg_count(L, 0, 0, 0, 0);
    char program[kProgramPathSize] = "";
    if (!os_program_path(program, sizeof program, 1)) program[0] = 0;
    vm_push_number(L, run_is_applet());
    std::string_view script = run_text(RunText::ScriptFullPath);
    vm_push_lstring(L, script.data(), script.size());
    vm_push_string(L, program);
    return 3;
}

int cmd_get_constant(VMState* L) {
    check_arg_count(L, 1, 1, 0, 0);
    const char* name = vm_check_string(L, 1, nullptr);
    const char* text = nullptr;
    double number = 0;
    if (int rc = parse_constant_name(L, name, nullptr, &text, &number)) return rc;
    if (text) vm_push_string(L, text);
    else vm_push_number(L, number);
    return 1;
}

// ---- clipboard ----

int cmd_set_clipboard(VMState* L) {
    check_arg_count(L, 2, 2, 0, 0);
    int kind = static_cast<int>(vm_check_integer(L, 1));
    if (kind == CLIPBOARD_TEXT) {
        size_t len = 0;
        const char* text = vm_check_string(L, 2, &len);
        if (!g_clipboard || !g_clipboard->set_text) return ERR_CLIPOPEN;
        if (text_utf8_mode) return g_clipboard->set_text(text, len);
        char* utf8 = text_latin1_to_utf8_dup(text, strnlen(text, len));
        if (!utf8) return ERR_MEM;
        const int rc = g_clipboard->set_text(utf8, std::strlen(utf8));
        sys_free(utf8);
        return rc;
    }
    if (kind == CLIPBOARD_IMAGE) {
        if (!g_clipboard || !g_clipboard->set_image) return ERR_CLIPOPEN;
        return g_clipboard->set_image(L, 2);
    }
    return ERR_WRONGUSAGE;
}

int cmd_get_clipboard(VMState* L) {
    check_arg_count(L, 0, 0, 0, 0);
    if (!g_clipboard || !g_clipboard->get) return ERR_CLIPOPEN;
    int kind = CLIPBOARD_EMPTY;
    char* data = nullptr;
    size_t len = 0;
    if (int rc = g_clipboard->get(&kind, &data, &len)) {
        std::free(data);
        return rc;
    }
    std::string copy;
    try {
        if (data) copy.assign(data, len);
    } catch (...) {
        std::free(data);
        return ERR_MEM;
    }
    std::free(data);
    if (kind == CLIPBOARD_TEXT) {
        if (!text_utf8_mode) {
            char* latin1 = text_utf8_to_latin1_dup(copy.c_str(), copy.size());
            if (!latin1) return ERR_MEM;
            copy.assign(latin1);
            sys_free(latin1);
        }
        vm_push_number(L, kind);
        vm_push_lstring(L, copy.data(), copy.size());
        return 2;
    }
    if (kind == CLIPBOARD_IMAGE) {
        if (!g_clipboard->push_image) return ERR_CLIPOPEN;
        vm_push_number(L, kind);
        if (int rc = g_clipboard->push_image(L, copy.data(), copy.size())) return rc;
        return 2;
    }
    vm_push_number(L, kind);
    return 1;
}

int cmd_peek_clipboard(VMState* L) {
    check_arg_count(L, 0, 0, 0, 0);
    if (!g_clipboard || !g_clipboard->peek) return ERR_CLIPOPEN;
    int kind = CLIPBOARD_EMPTY;
    if (int rc = g_clipboard->peek(&kind)) return rc;
    vm_push_number(L, kind);
    return 1;
}

int cmd_clear_clipboard(VMState* L) {
    check_arg_count(L, 0, 0, 0, 0);
    if (!g_clipboard || !g_clipboard->clear) return ERR_CLIPOPEN;
    return g_clipboard->clear();
}

// ---- debug prompt, objects, value tests ----

int cmd_debug_prompt(VMState* L) {
    check_arg_count(L, 1, 1, 0, 0);
    size_t len = 0;
    const char* prompt = vm_check_string(L, 1, &len);
    if (g_no_debug) {
        vm_push_string(L, "");
        return 1;
    }
    std::fwrite(prompt, 1, len, stdout);
    std::fflush(stdout);
    std::string line;
    int c;
    while ((c = std::fgetc(stdin)) != EOF && c != '\n') line += static_cast<char>(c);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    vm_push_lstring(L, line.data(), line.size());
    return 1;
}

int cmd_have_object(VMState* L) {
    check_arg_count(L, 2, 2, 0, 0);
    int64_t type = vm_check_integer(L, 1);
    ObjectId id{};
    get_object_id_arg(&id, L, 2);
    bool found = type >= 0 && type <= 0xFFFFFFFFll && objreg_find(static_cast<uint32_t>(type), id) != nullptr;
    vm_push_number(L, found ? 1 : 0);
    return 1;
}

int cmd_is_nil(VMState* L) {
    check_arg_count(L, 1, 1, 0, 0);
    vm_push_number(L, vm_is_nil(L, 1) || vm_is_none(L, 1) ? 1 : 0);
    return 1;
}

// ---- folders ----

std::string env_or(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return v && *v ? v : fallback;
}

std::string home_folder() { return env_or("HOME", ""); }

bool folder_path(int code, std::string& out) {
    switch (code) {
        case 0: {
            char program[kProgramPathSize];
            if (!os_program_path(program, sizeof program, 1)) return false;
            out = program;
            return true;
        }
        case 6: out = home_folder(); break;
        case 7: {
            out = env_or("USER", "");
            if (out.empty()) out = env_or("LOGNAME", "");
            break;
        }
        case 12: {
            out = env_or("XDG_CONFIG_HOME", "");
            if (out.empty() && !home_folder().empty()) out = home_folder() + "/.config";
            break;
        }
        case 13: out = env_or("TMPDIR", "/tmp"); break;
        default: return false;
    }
    return !out.empty();
}

struct FolderKey {
    const char* key;
    int code;
};
const FolderKey kFolderKeys[] = {
    {"windows", 1},          {"programfiles", 2},     {"appdata", 3},
    {"localappdata", 14},    {"commonappdata", 4},    {"mydocuments", 5},
    {"userhome", 6},         {"username", 7},         {"preferences", 12},
    {"sdcard", 8},           {"externalstorage", 9},  {"internalstorage", 10},
    {"appbundle", 11},       {"tempfiles", 13},
};

int cmd_get_system_info(VMState* L) {
    check_arg_count(L, 0, 1, 0, 0);
    if (vm_get_top(L) >= 1 && !vm_is_nil(L, 1)) {
        int code = static_cast<int>(vm_check_integer(L, 1));
        std::string path;
        if (!folder_path(code, path)) path.clear();
        vm_push_lstring(L, path.data(), path.size());
        return 1;
    }
    vm_new_table(L);
    for (const FolderKey& f : kFolderKeys) {
        std::string path;
        if (folder_path(f.code, path)) set_field_string(L, f.key, path.c_str());
    }
    return 1;
}

// ---- switches ----

int cmd_legacy_control(VMState* L) {
    check_arg_count(L, 2, 2, 0, 0);
    const char* name = vm_check_string(L, 1, nullptr);
    int value = static_cast<int>(vm_check_integer(L, 2));
    std::string key = lower_copy(name);
    if (key == "linebasedshapes") {
        g_line_based_shapes = value;
    } else if (key == "singlemusic") {
        g_single_music = value;
    } else {
        set_error_arg_string(name);
        return ERR_UNKNOWNTAG;
    }
    return 0;
}

int cmd_disable_line_hook(VMState* L) {
    check_arg_count(L, 0, 0, 0, 0);
    g_events_frozen = 1;
    return 0;
}

int cmd_enable_line_hook(VMState* L) {
    check_arg_count(L, 0, 0, 0, 0);
    g_events_frozen = 0;
    return 0;
}

// ---- pointers ----

int move_pointer(VMState* L, bool forward) {
    check_arg_count(L, 2, 2, 0, 0);
    int t = vm_type(L, 1);
    if (t != VT_POINTER && t != VT_USERDATA) return arg_error_code(ERR_UDEXPECTED, 1);
    // The count is an unsigned 32-bit number: -1 moves by 4294967295 bytes.
    auto n = static_cast<uint32_t>(vm_check_integer(L, 2));
    auto base = reinterpret_cast<uintptr_t>(vm_to_pointer(L, 1));
    uintptr_t moved = forward ? base + n : base - n;
    vm_push_pointer(L, reinterpret_cast<void*>(moved));
    return 1;
}

int cmd_increase_pointer(VMState* L) { return move_pointer(L, true); }
int cmd_decrease_pointer(VMState* L) { return move_pointer(L, false); }

int cmd_get_application_info(VMState* L) {
    check_arg_count(L, 0, 0, 0, 0);
    vm_new_table(L);
    static const struct { const char* field; RunText text; } kFields[] = {
        {"title", RunText::Title},         {"version", RunText::Version},
        {"copyright", RunText::Copyright}, {"author", RunText::Author},
        {"description", RunText::Description}, {"identifier", RunText::Identifier},
    };
    for (const auto& f : kFields) set_field_string(L, f.field, std::string(run_text(f.text)).c_str());
    return 1;
}

int cmd_load_prefs(VMState* L) { return g_prefs.load ? g_prefs.load(L) : ERR_UNIMPLCMD; }
int cmd_save_prefs(VMState* L) { return g_prefs.save ? g_prefs.save(L) : ERR_UNIMPLCMD; }
int cmd_delete_prefs(VMState* L) { return g_prefs.remove ? g_prefs.remove(L) : ERR_UNIMPLCMD; }

int cmd_beep(VMState* L) {
    check_arg_count(L, 0, 1, 8, 0);
    int kind = static_cast<int>(vm_opt_integer(L, 1, 0));
    if (kind < 0 || kind > 4) return ERR_WRONGUSAGE;
    os_beep(kind);
    return 0;
}

int cmd_show_notification(VMState* L) {
    check_arg_count(L, 2, 3, 8, 0);
    vm_check_string(L, 1, nullptr);
    vm_check_string(L, 2, nullptr);
    if (vm_get_top(L) >= 3 && !vm_is_nil(L, 3)) {
        vm_check_table(L, 3);
        int32_t v = 0;
        int found = 0;
        for (const char* key : {"icon", "timeout", "nosound", "x", "y"}) get_field_int(L, 3, key, &v, &found);
    }
    // There is no tray area on this platform yet: the notification shows nothing.
    return 0;
}

int cmd_unsupported(VMState*) { return ERR_UNSUPPORTEDFEAT; }

// ---- raw arguments ----

std::vector<std::string> raw_arguments() {
    std::vector<std::string> args;
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t start = 0;
    for (size_t i = 0; i < all.size(); ++i) {
        if (all[i] == 0) {
            args.emplace_back(all, start, i - start);
            start = i + 1;
        }
    }
    if (start < all.size()) args.emplace_back(all, start, std::string::npos);
    return args;
}

int cmd_get_raw_arguments(VMState* L) {
    check_arg_count(L, 0, 0, 0, 0);
    vm_new_table(L);
    int i = 0;
    for (const std::string& a : raw_arguments()) {
        if (int rc = system_push_run_text(L, a)) return rc;
        vm_raw_set_index(L, -2, i++);
    }
    return 1;
}

// ---- default loaders and adapters ----

int list_index(VMState* L, int count) {
    int64_t i = vm_check_integer(L, 1);
    return i >= 0 && i < count ? static_cast<int>(i) : -1;
}

int cmd_set_default_adapter(VMState* L) {
    check_arg_count(L, 2, 2, 0, 0);
    int i = list_index(L, ADAPTER_COUNT);
    size_t len = 0;
    const char* name = vm_check_string(L, 2, &len);
    if (i < 0) return ERR_WRONGUSAGE;
    set_default_adapter(i, name, len);
    return 0;
}

int cmd_set_default_loader(VMState* L) {
    check_arg_count(L, 2, 2, 0, 0);
    int i = list_index(L, LOADER_COUNT);
    size_t len = 0;
    const char* list = vm_check_string(L, 2, &len);
    if (i < 0) return ERR_WRONGUSAGE;
    set_default_loader(i, list, len);
    return 0;
}

int cmd_get_default_adapter(VMState* L) {
    check_arg_count(L, 1, 1, 0, 0);
    int i = list_index(L, ADAPTER_COUNT);
    if (i < 0) return ERR_WRONGUSAGE;
    char entry[DEFAULT_ENTRY_SIZE];
    get_default_adapter(entry, i);
    vm_push_string(L, entry);
    return 1;
}

int cmd_get_default_loader(VMState* L) {
    check_arg_count(L, 1, 1, 0, 0);
    int i = list_index(L, LOADER_COUNT);
    if (i < 0) return ERR_WRONGUSAGE;
    char entry[DEFAULT_ENTRY_SIZE];
    get_default_loader(entry, i);
    vm_push_string(L, entry);
    return 1;
}

// ---- environment ----

int cmd_get_env(VMState* L) {
    check_arg_count(L, 1, 1, 0, 0);
    const char* name = vm_check_string(L, 1, nullptr);
    char* value = os_getenv(name);
    if (!value) {
        vm_push_string(L, "");
        vm_push_number(L, 0);
        return 2;
    }
    std::string copy(value);
    std::free(value);
    vm_push_lstring(L, copy.data(), copy.size());
    vm_push_number(L, 1);
    return 2;
}

int cmd_set_env(VMState* L) {
    check_arg_count(L, 2, 2, 0, 0);
    size_t nlen = 0, vlen = 0;
    const char* name = vm_check_string(L, 1, &nlen);
    const char* value = vm_check_string(L, 2, &vlen);
    // A name with '=' or an embedded zero would set some other variable.
    if (nlen == 0 || std::strlen(name) != nlen || std::strchr(name, '=') || std::strlen(value) != vlen)
        return ERR_SETENV;
    return os_setenv(name, value);
}

int cmd_unset_env(VMState* L) {
    check_arg_count(L, 1, 1, 0, 0);
    size_t nlen = 0;
    const char* name = vm_check_string(L, 1, &nlen);
    if (nlen == 0 || std::strlen(name) != nlen || std::strchr(name, '=')) return ERR_UNSETENV;
    return os_unsetenv(name);
}

// ---- registration ----

const CommandEntry kSystemCommands[] = {
    {"End", sys_cmd_end},
    {"GetMemoryInfo", cmd_get_memory_info},
    {"GetErrorName", sys_cmd_get_error_name},
    {"DebugStr", cmd_debug_print},
    {"DebugVal", cmd_debug_print},
    {"DebugPrint", cmd_debug_print},
    {"ExitOnError", sys_cmd_exit_on_error},
    {"GetLastError", sys_cmd_get_last_error},
    {"DebugOutput", cmd_debug_output},
    {"GetType", cmd_get_type},
    {"IIf", cmd_iif},
    {"GCInfo", cmd_gc_info},
    {"CollectGarbage", cmd_collect_garbage},
    {"Error", sys_cmd_error},
    {"GetVersion", cmd_get_version},
    {"GetCommandLine", sys_cmd_get_command_line},
    {"GetProgramInfo", cmd_get_program_info},
    {"GetConstant", cmd_get_constant},
    {"SetClipboard", cmd_set_clipboard},
    {"GetClipboard", cmd_get_clipboard},
    {"PeekClipboard", cmd_peek_clipboard},
    {"ClearClipboard", cmd_clear_clipboard},
    {"OpenURL", cmd_unsupported},
    {"DebugPrompt", cmd_debug_prompt},
    {"GetFileArgument", sys_cmd_get_file_argument},
    {"Assert", sys_cmd_assert},
    {"RaiseOnError", sys_cmd_raise_on_error},
    {"HaveObject", cmd_have_object},
    {"IsNil", cmd_is_nil},
    {"GetSystemInfo", cmd_get_system_info},
    {"LegacyControl", cmd_legacy_control},
    {"DisableLineHook", cmd_disable_line_hook},
    {"EnableLineHook", cmd_enable_line_hook},
    {"IncreasePointer", cmd_increase_pointer},
    {"DecreasePointer", cmd_decrease_pointer},
    {"GetApplicationInfo", cmd_get_application_info},
    {"DebugPrintNR", cmd_debug_print_nr},
    {"LoadPrefs", cmd_load_prefs},
    {"SavePrefs", cmd_save_prefs},
    {"DeletePrefs", cmd_delete_prefs},
    {"Beep", cmd_beep},
    {"ShowNotification", cmd_show_notification},
    {"OpenAmigaGuide", cmd_unsupported},
    {"CloseAmigaGuide", cmd_unsupported},
    {"ShowRinghioMessage", cmd_unsupported},
    {"GetApplicationList", cmd_unsupported},
    {"SendApplicationMessage", cmd_unsupported},
    {"ReadRegistryKey", cmd_unsupported},
    {"WriteRegistryKey", cmd_unsupported},
    {"CreateShortcut", cmd_unsupported},
    {"GetShortcutPath", cmd_unsupported},
    {"ShowToast", cmd_unsupported},
    {"PerformSelector", cmd_unsupported},
    {"Vibrate", cmd_unsupported},
    {"CallJavaMethod", cmd_unsupported},
    {"GetRawArguments", cmd_get_raw_arguments},
    {"SetDefaultAdapter", cmd_set_default_adapter},
    {"SetDefaultLoader", cmd_set_default_loader},
    {"GetDefaultAdapter", cmd_get_default_adapter},
    {"GetDefaultLoader", cmd_get_default_loader},
    {"CreateCoroutine", sys_cmd_create_coroutine},
    {"ResumeCoroutine", sys_cmd_resume_coroutine},
    {"YieldCoroutine", sys_cmd_yield_coroutine},
    {"GetCoroutineStatus", sys_cmd_get_coroutine_status},
    {nullptr, nullptr},
};

// The environment rows of the "dos" library, made here while that library is not in
// the program; when it is, its own rows stay.
const CommandEntry kEnvironmentCommands[] = {
    {"GetEnv", cmd_get_env},
    {"SetEnv", cmd_set_env},
    {"UnsetEnv", cmd_unset_env},
    {nullptr, nullptr},
};

const ConstantEntry kSystemConstants[] = {
    {"CHIPMEMORY", nullptr, 0}, {"FASTMEMORY", nullptr, 1},
    {"NIL", nullptr, 0}, {"NUMBER", nullptr, 2}, {"STRING", nullptr, 3}, {"TABLE", nullptr, 4},
    {"FUNCTION", nullptr, 5}, {"USERDATA", nullptr, 8}, {"LIGHTUSERDATA", nullptr, 9},
    {"THREAD", nullptr, 10}, {"BOOLEAN", nullptr, 13}, {"VOID", nullptr, 14},
    {"INTEGER", nullptr, 1}, {"LONG", nullptr, 1}, {"SHORT", nullptr, 6}, {"WORD", nullptr, 6},
    {"BYTE", nullptr, 7}, {"FLOAT", nullptr, 11}, {"DOUBLE", nullptr, 12},
    {"PRGTYPE_SCRIPT", nullptr, 0}, {"PRGTYPE_APPLET", nullptr, 1}, {"PRGTYPE_PROGRAM", nullptr, 2},
    {"CLIPBOARD_EMPTY", nullptr, CLIPBOARD_EMPTY}, {"CLIPBOARD_TEXT", nullptr, CLIPBOARD_TEXT},
    {"CLIPBOARD_IMAGE", nullptr, CLIPBOARD_IMAGE}, {"CLIPBOARD_SOUND", nullptr, CLIPBOARD_SOUND},
    {"CLIPBOARD_UNKNOWN", nullptr, CLIPBOARD_UNKNOWN},
    {"HKEY_CLASSES_ROOT", nullptr, 0}, {"HKEY_CURRENT_CONFIG", nullptr, 1},
    {"HKEY_LOCAL_MACHINE", nullptr, 2}, {"HKEY_USERS", nullptr, 3}, {"HKEY_CURRENT_USER", nullptr, 4},
    {"GX_VERSION", nullptr, 10}, {"GX_REVISION", nullptr, 0},
    {"BEEPSYSTEM", nullptr, 0}, {"BEEPERROR", nullptr, 1}, {"BEEPWARNING", nullptr, 2},
    {"BEEPQUESTION", nullptr, 3}, {"BEEPINFORMATION", nullptr, 4},
    {"DURATION_LONG", nullptr, -2}, {"DURATION_SHORT", nullptr, -1},
    {"CR_RUNNING", nullptr, CR_RUNNING}, {"CR_SUSPENDED", nullptr, CR_SUSPENDED}, {"CR_DEAD", nullptr, CR_DEAD},
    {"LOADER_IMAGE", nullptr, LOADER_IMAGE}, {"LOADER_ANIM", nullptr, LOADER_ANIM},
    {"LOADER_SOUND", nullptr, LOADER_SOUND}, {"LOADER_VIDEO", nullptr, LOADER_VIDEO},
    {"LOADER_ICON", nullptr, LOADER_ICON}, {"LOADER_FONT", nullptr, LOADER_FONT},
    {"ADAPTER_FILE", nullptr, ADAPTER_FILE}, {"ADAPTER_NETWORK", nullptr, ADAPTER_NETWORK},
    {"ADAPTER_SERIALIZE", nullptr, ADAPTER_SERIALIZE},
    // Text encodings, as the serialize options and the file and text commands take them.
    {"ENCODING_ISO8859_1", nullptr, 0}, {"ENCODING_RAW", nullptr, 0},
    {"ENCODING_UTF8", nullptr, 1}, {"ENCODING_AMIGA", nullptr, 2},
    {nullptr, nullptr, 0},
};

// Every built-in error code as a script constant.
const ConstantEntry kErrorConstants[] = {
    {"ERR_NONE", nullptr, ERR_NONE}, {"ERR_MEM", nullptr, ERR_MEM},
    {"ERR_UNIMPLCMD", nullptr, ERR_UNIMPLCMD}, {"ERR_NORETVAL", nullptr, ERR_NORETVAL},
    {"ERR_USERABORT", nullptr, ERR_USERABORT}, {"ERR_SCREEN", nullptr, ERR_SCREEN},
    {"ERR_WRITE", nullptr, ERR_WRITE}, {"ERR_UNTERMINTDSTR", nullptr, ERR_UNTERMINTDSTR},
    {"ERR_UNKNOWNCOND", nullptr, ERR_UNKNOWNCOND},
    {"ERR_MISSINGSEPARTR", nullptr, ERR_MISSINGSEPARTR}, {"ERR_READ", nullptr, ERR_READ},
    {"ERR_WINDOW", nullptr, ERR_WINDOW}, {"ERR_ELSEWOIF", nullptr, ERR_ELSEWOIF},
    {"ERR_ENDIFWOIF", nullptr, ERR_ENDIFWOIF}, {"ERR_IFWOENDIF", nullptr, ERR_IFWOENDIF},
    {"ERR_MISSINGPARAMTR", nullptr, ERR_MISSINGPARAMTR}, {"ERR_FORWONEXT", nullptr, ERR_FORWONEXT},
    {"ERR_NEXTWOFOR", nullptr, ERR_NEXTWOFOR}, {"ERR_WHILEWOWEND", nullptr, ERR_WHILEWOWEND},
    {"ERR_SYNTAXERROR", nullptr, ERR_SYNTAXERROR}, {"ERR_WRONGDTYPE", nullptr, ERR_WRONGDTYPE},
    {"ERR_VARSYNTAX", nullptr, ERR_VARSYNTAX}, {"ERR_WENDWOWHILE", nullptr, ERR_WENDWOWHILE},
    {"ERR_UNKNOWNCMD", nullptr, ERR_UNKNOWNCMD},
    {"ERR_MISSINGBRACKET", nullptr, ERR_MISSINGBRACKET},
    {"ERR_VALUEEXPECTED", nullptr, ERR_VALUEEXPECTED}, {"ERR_OPENLIB", nullptr, ERR_OPENLIB},
    {"ERR_VAREXPECTED", nullptr, ERR_VAREXPECTED}, {"ERR_LABINFOR", nullptr, ERR_LABINFOR},
    {"ERR_LABINIF", nullptr, ERR_LABINIF}, {"ERR_LABINWHILE", nullptr, ERR_LABINWHILE},
    {"ERR_WRONGOP", nullptr, ERR_WRONGOP}, {"ERR_GETDISKOBJ", nullptr, ERR_GETDISKOBJ},
    {"ERR_EVNTEXPCTED", nullptr, ERR_EVNTEXPCTED}, {"ERR_EMPTYOBJ", nullptr, ERR_EMPTYOBJ},
    {"ERR_EMPTYSCRIPT", nullptr, ERR_EMPTYSCRIPT},
    {"ERR_COMMENTSTRUCT", nullptr, ERR_COMMENTSTRUCT},
    {"ERR_ALRDYDECLRD", nullptr, ERR_ALRDYDECLRD}, {"ERR_WRONGFLOAT", nullptr, ERR_WRONGFLOAT},
    {"ERR_REQUIREFIELD", nullptr, ERR_REQUIREFIELD}, {"ERR_OUTOFRANGE", nullptr, ERR_OUTOFRANGE},
    {"ERR_RETWOGOSUB", nullptr, ERR_RETWOGOSUB}, {"ERR_FINDARRAY", nullptr, ERR_FINDARRAY},
    {"ERR_FINDCST", nullptr, ERR_FINDCST}, {"ERR_LOCK", nullptr, ERR_LOCK},
    {"ERR_LOADPICTURE", nullptr, ERR_LOADPICTURE}, {"ERR_READFILE", nullptr, ERR_READFILE},
    {"ERR_NOTPROTRACKER", nullptr, ERR_NOTPROTRACKER}, {"ERR_UNKNOWNSEQ", nullptr, ERR_UNKNOWNSEQ},
    {"ERR_DIRLOCK", nullptr, ERR_DIRLOCK}, {"ERR_KEYWORD", nullptr, ERR_KEYWORD},
    {"ERR_KICKSTART", nullptr, ERR_KICKSTART}, {"ERR_FREEABGPIC", nullptr, ERR_FREEABGPIC},
    {"ERR_WRITEFILE", nullptr, ERR_WRITEFILE}, {"ERR_VERSION", nullptr, ERR_VERSION},
    {"ERR_NOFUNCTION", nullptr, ERR_NOFUNCTION}, {"ERR_WRONGUSAGE", nullptr, ERR_WRONGUSAGE},
    {"ERR_SELECTBG", nullptr, ERR_SELECTBG}, {"ERR_ARRAYDECLA", nullptr, ERR_ARRAYDECLA},
    {"ERR_CMDASVAR", nullptr, ERR_CMDASVAR}, {"ERR_CONFIG", nullptr, ERR_CONFIG},
    {"ERR_ARGS", nullptr, ERR_ARGS}, {"ERR_DOUBLEDECLA", nullptr, ERR_DOUBLEDECLA},
    {"ERR_EQUALEXPECTED", nullptr, ERR_EQUALEXPECTED}, {"ERR_OPENANIM", nullptr, ERR_OPENANIM},
    {"ERR_OPENFONT", nullptr, ERR_OPENFONT}, {"ERR_OPENSOUND", nullptr, ERR_OPENSOUND},
    {"ERR_INTERNAL", nullptr, ERR_INTERNAL}, {"ERR_PUBSCREEN", nullptr, ERR_PUBSCREEN},
    {"ERR_BRUSHLINK", nullptr, ERR_BRUSHLINK}, {"ERR_WRONGID", nullptr, ERR_WRONGID},
    {"ERR_AHI", nullptr, ERR_AHI}, {"ERR_VARLENGTH", nullptr, ERR_VARLENGTH},
    {"ERR_LABELDECLA", nullptr, ERR_LABELDECLA}, {"ERR_LABELDOUBLE", nullptr, ERR_LABELDOUBLE},
    {"ERR_NOKEYWORDS", nullptr, ERR_NOKEYWORDS}, {"ERR_NOCONSTANTS", nullptr, ERR_NOCONSTANTS},
    {"ERR_SEEK", nullptr, ERR_SEEK}, {"ERR_CSTDOUBLEDEF", nullptr, ERR_CSTDOUBLEDEF},
    {"ERR_NOLAYERS", nullptr, ERR_NOLAYERS}, {"ERR_LAYERSUPPORT", nullptr, ERR_LAYERSUPPORT},
    {"ERR_UNKNOWNATTR", nullptr, ERR_UNKNOWNATTR}, {"ERR_LAYERRANGE", nullptr, ERR_LAYERRANGE},
    {"ERR_SELECTBRUSH", nullptr, ERR_SELECTBRUSH},
    {"ERR_POINTERFORMAT", nullptr, ERR_POINTERFORMAT}, {"ERR_CREATEDIR", nullptr, ERR_CREATEDIR},
    {"ERR_DISPLAYSIZE", nullptr, ERR_DISPLAYSIZE},
    {"ERR_DISPLAYDESKTOP", nullptr, ERR_DISPLAYDESKTOP}, {"ERR_GUIGFX", nullptr, ERR_GUIGFX},
    {"ERR_RENDER", nullptr, ERR_RENDER}, {"ERR_ZERODIVISION", nullptr, ERR_ZERODIVISION},
    {"ERR_WARPOS", nullptr, ERR_WARPOS}, {"ERR_UNKNOWN", nullptr, ERR_UNKNOWN},
    {"ERR_STRINGCST", nullptr, ERR_STRINGCST}, {"ERR_LABINFUNC", nullptr, ERR_LABINFUNC},
    {"ERR_ANIMFRAME", nullptr, ERR_ANIMFRAME}, {"ERR_REPEATWOUNTIL", nullptr, ERR_REPEATWOUNTIL},
    {"ERR_UNTILWOREPEAT", nullptr, ERR_UNTILWOREPEAT},
    {"ERR_FUNCWOENDFUNC", nullptr, ERR_FUNCWOENDFUNC},
    {"ERR_ENDFUNCWOFUNC", nullptr, ERR_ENDFUNCWOFUNC},
    {"ERR_UNEXPECTEDSYM", nullptr, ERR_UNEXPECTEDSYM}, {"ERR_FUNCARGS", nullptr, ERR_FUNCARGS},
    {"ERR_NOLOOP", nullptr, ERR_NOLOOP}, {"ERR_TOKENEXPECTED", nullptr, ERR_TOKENEXPECTED},
    {"ERR_BRACKETOPEN", nullptr, ERR_BRACKETOPEN}, {"ERR_BRACKETCLOSE", nullptr, ERR_BRACKETCLOSE},
    {"ERR_BRACEOPEN", nullptr, ERR_BRACEOPEN}, {"ERR_BRACECLOSE", nullptr, ERR_BRACECLOSE},
    {"ERR_SQBRACKETOPEN", nullptr, ERR_SQBRACKETOPEN},
    {"ERR_SQBRACKETCLOSE", nullptr, ERR_SQBRACKETCLOSE}, {"ERR_NOCOMMA", nullptr, ERR_NOCOMMA},
    {"ERR_SYNTAXLEVELS", nullptr, ERR_SYNTAXLEVELS},
    {"ERR_COMPLEXWHILE", nullptr, ERR_COMPLEXWHILE}, {"ERR_NOCHAR", nullptr, ERR_NOCHAR},
    {"ERR_CHRCSTLEN", nullptr, ERR_CHRCSTLEN}, {"ERR_CHRCSTEMPTY", nullptr, ERR_CHRCSTEMPTY},
    {"ERR_HEXPOINT", nullptr, ERR_HEXPOINT}, {"ERR_NUMCONCAT", nullptr, ERR_NUMCONCAT},
    {"ERR_MAXLOCALS", nullptr, ERR_MAXLOCALS}, {"ERR_MAXUPVALS", nullptr, ERR_MAXUPVALS},
    {"ERR_MAXPARAMS", nullptr, ERR_MAXPARAMS}, {"ERR_CONITEMS", nullptr, ERR_CONITEMS},
    {"ERR_MAXLINES", nullptr, ERR_MAXLINES}, {"ERR_COMPLEXEXPR", nullptr, ERR_COMPLEXEXPR},
    {"ERR_CTRLSTRUCT", nullptr, ERR_CTRLSTRUCT}, {"ERR_NOCOLON", nullptr, ERR_NOCOLON},
    {"ERR_CASECST", nullptr, ERR_CASECST}, {"ERR_SWCHWOENDSWCH", nullptr, ERR_SWCHWOENDSWCH},
    {"ERR_ENDSWCHWOSWCH", nullptr, ERR_ENDSWCHWOSWCH},
    {"ERR_BLKWOENDBLK", nullptr, ERR_BLKWOENDBLK}, {"ERR_ENDBLKWOBLK", nullptr, ERR_ENDBLKWOBLK},
    {"ERR_NUMSTRCMP", nullptr, ERR_NUMSTRCMP}, {"ERR_CONCAT", nullptr, ERR_CONCAT},
    {"ERR_TABLEDECLA", nullptr, ERR_TABLEDECLA}, {"ERR_FUNCDECLA", nullptr, ERR_FUNCDECLA},
    {"ERR_INTERNAL1", nullptr, ERR_INTERNAL1}, {"ERR_STACK", nullptr, ERR_STACK},
    {"ERR_MEMCODE", nullptr, ERR_MEMCODE}, {"ERR_MEMCST", nullptr, ERR_MEMCST},
    {"ERR_NUMEXPECTED", nullptr, ERR_NUMEXPECTED}, {"ERR_STREXPECTED", nullptr, ERR_STREXPECTED},
    {"ERR_TABEXPECTED", nullptr, ERR_TABEXPECTED}, {"ERR_READONLY", nullptr, ERR_READONLY},
    {"ERR_WRITEONLY", nullptr, ERR_WRITEONLY}, {"ERR_DELETEFILE", nullptr, ERR_DELETEFILE},
    {"ERR_EXAMINE", nullptr, ERR_EXAMINE}, {"ERR_RENAME", nullptr, ERR_RENAME},
    {"ERR_MEMRANGE", nullptr, ERR_MEMRANGE}, {"ERR_SELECTMASK", nullptr, ERR_SELECTMASK},
    {"ERR_MODIFYABG", nullptr, ERR_MODIFYABG}, {"ERR_MODIFYABR", nullptr, ERR_MODIFYABR},
    {"ERR_FUNCJMP", nullptr, ERR_FUNCJMP}, {"ERR_REVDWORD", nullptr, ERR_REVDWORD},
    {"ERR_LOCKBMAP", nullptr, ERR_LOCKBMAP}, {"ERR_PALSCREEN", nullptr, ERR_PALSCREEN},
    {"ERR_NEGCOORDS", nullptr, ERR_NEGCOORDS}, {"ERR_NOANMLAYER", nullptr, ERR_NOANMLAYER},
    {"ERR_BRUSHSIZE", nullptr, ERR_BRUSHSIZE}, {"ERR_ENDWITHWOWITH", nullptr, ERR_ENDWITHWOWITH},
    {"ERR_WITHWOENDWITH", nullptr, ERR_WITHWOENDWITH}, {"ERR_FIELDINIT", nullptr, ERR_FIELDINIT},
    {"ERR_LABMAINBLK", nullptr, ERR_LABMAINBLK}, {"ERR_NAMEUSED", nullptr, ERR_NAMEUSED},
    {"ERR_LAYERSOFF", nullptr, ERR_LAYERSOFF}, {"ERR_LAYERSON", nullptr, ERR_LAYERSON},
    {"ERR_NOLOOPCONT", nullptr, ERR_NOLOOPCONT}, {"ERR_LOOPRANGE", nullptr, ERR_LOOPRANGE},
    {"ERR_INTEXPECTED", nullptr, ERR_INTEXPECTED},
    {"ERR_SELECTALPHACHANNEL", nullptr, ERR_SELECTALPHACHANNEL},
    {"ERR_PIXELRANGE", nullptr, ERR_PIXELRANGE}, {"ERR_DATATYPEALPHA", nullptr, ERR_DATATYPEALPHA},
    {"ERR_NOALPHA", nullptr, ERR_NOALPHA}, {"ERR_PIXELFORMAT", nullptr, ERR_PIXELFORMAT},
    {"ERR_NOMASKBRUSH", nullptr, ERR_NOMASKBRUSH},
    {"ERR_FOREVERWOREPEAT", nullptr, ERR_FOREVERWOREPEAT},
    {"ERR_FINDBRUSH", nullptr, ERR_FINDBRUSH}, {"ERR_FINDTEXTOBJECT", nullptr, ERR_FINDTEXTOBJECT},
    {"ERR_FINDANIM", nullptr, ERR_FINDANIM}, {"ERR_FINDBGPIC", nullptr, ERR_FINDBGPIC},
    {"ERR_FINDSAMPLE", nullptr, ERR_FINDSAMPLE}, {"ERR_FINDFILE", nullptr, ERR_FINDFILE},
    {"ERR_FINDMEMBLK", nullptr, ERR_FINDMEMBLK}, {"ERR_FINDTIMER", nullptr, ERR_FINDTIMER},
    {"ERR_FINDMOVE", nullptr, ERR_FINDMOVE}, {"ERR_STRORNUM", nullptr, ERR_STRORNUM},
    {"ERR_PERCENTFORMAT", nullptr, ERR_PERCENTFORMAT},
    {"ERR_FUNCEXPECTED", nullptr, ERR_FUNCEXPECTED},
    {"ERR_UNMPARENTHESES", nullptr, ERR_UNMPARENTHESES},
    {"ERR_WRONGOPCST", nullptr, ERR_WRONGOPCST}, {"ERR_FINDBUTTON", nullptr, ERR_FINDBUTTON},
    {"ERR_NUMTABLEARG", nullptr, ERR_NUMTABLEARG}, {"ERR_NUMCALLBACK", nullptr, ERR_NUMCALLBACK},
    {"ERR_BGPICBUTTON", nullptr, ERR_BGPICBUTTON}, {"ERR_WRONGHEX", nullptr, ERR_WRONGHEX},
    {"ERR_TOOMANYARGS", nullptr, ERR_TOOMANYARGS}, {"ERR_FINDINTERVAL", nullptr, ERR_FINDINTERVAL},
    {"ERR_FINDTIMEOUT", nullptr, ERR_FINDTIMEOUT}, {"ERR_LOADSOUND", nullptr, ERR_LOADSOUND},
    {"ERR_STRINGEXPECTED", nullptr, ERR_STRINGEXPECTED},
    {"ERR_UNEXPECTEDEOF", nullptr, ERR_UNEXPECTEDEOF}, {"ERR_VMMISMATCH", nullptr, ERR_VMMISMATCH},
    {"ERR_BADINTEGER", nullptr, ERR_BADINTEGER}, {"ERR_BADUPVALUES", nullptr, ERR_BADUPVALUES},
    {"ERR_BADCONSTANT", nullptr, ERR_BADCONSTANT}, {"ERR_BADBYTECODE", nullptr, ERR_BADBYTECODE},
    {"ERR_BADSIGNATURE", nullptr, ERR_BADSIGNATURE}, {"ERR_UNKNUMFMT", nullptr, ERR_UNKNUMFMT},
    {"ERR_INVNEXTKEY", nullptr, ERR_INVNEXTKEY}, {"ERR_TABLEOVERFLOW", nullptr, ERR_TABLEOVERFLOW},
    {"ERR_TABLEINDEX", nullptr, ERR_TABLEINDEX}, {"ERR_APPLETVERSION", nullptr, ERR_APPLETVERSION},
    {"ERR_UNKNOWNSEC", nullptr, ERR_UNKNOWNSEC}, {"ERR_NOAPPLET", nullptr, ERR_NOAPPLET},
    {"ERR_PLAYERCOMP", nullptr, ERR_PLAYERCOMP}, {"ERR_FILEEXIST", nullptr, ERR_FILEEXIST},
    {"ERR_MAGICKEY", nullptr, ERR_MAGICKEY}, {"ERR_FINDCLIPREGION", nullptr, ERR_FINDCLIPREGION},
    {"ERR_FUNCREMOVED", nullptr, ERR_FUNCREMOVED}, {"ERR_COORDSRANGE", nullptr, ERR_COORDSRANGE},
    {"ERR_BADDIMENSIONS", nullptr, ERR_BADDIMENSIONS}, {"ERR_FINDSPRITE", nullptr, ERR_FINDSPRITE},
    {"ERR_SPRITEONSCREEN", nullptr, ERR_SPRITEONSCREEN},
    {"ERR_PREPROCSYM", nullptr, ERR_PREPROCSYM}, {"ERR_UNKNOWNTAG", nullptr, ERR_UNKNOWNTAG},
    {"ERR_MASKNALPHA", nullptr, ERR_MASKNALPHA}, {"ERR_NOSPRITES", nullptr, ERR_NOSPRITES},
    {"ERR_WRONGCLIPREG", nullptr, ERR_WRONGCLIPREG}, {"ERR_NOCLIPREG", nullptr, ERR_NOCLIPREG},
    {"ERR_MODIFYSPRITE", nullptr, ERR_MODIFYSPRITE},
    {"ERR_MODIFYSPRITE2", nullptr, ERR_MODIFYSPRITE2},
    {"ERR_ENDDOUBLEBUFFER", nullptr, ERR_ENDDOUBLEBUFFER},
    {"ERR_DBTRANSWIN", nullptr, ERR_DBTRANSWIN}, {"ERR_FINDMUSIC", nullptr, ERR_FINDMUSIC},
    {"ERR_MUSNOTPLYNG", nullptr, ERR_MUSNOTPLYNG}, {"ERR_SEEKRANGE", nullptr, ERR_SEEKRANGE},
    {"ERR_MIXMUSMOD", nullptr, ERR_MIXMUSMOD}, {"ERR_UNKNOWNMUSFMT", nullptr, ERR_UNKNOWNMUSFMT},
    {"ERR_MUSFMTSUPPORT", nullptr, ERR_MUSFMTSUPPORT}, {"ERR_TABLEORNIL", nullptr, ERR_TABLEORNIL},
    {"ERR_PROTMETATABLE", nullptr, ERR_PROTMETATABLE},
    {"ERR_ERRORCALLED", nullptr, ERR_ERRORCALLED}, {"ERR_ADDTASK", nullptr, ERR_ADDTASK},
    {"ERR_TASKSETUP", nullptr, ERR_TASKSETUP}, {"ERR_READRANGE", nullptr, ERR_READRANGE},
    {"ERR_BACKFILL", nullptr, ERR_BACKFILL}, {"ERR_NODOUBLEBUFFER", nullptr, ERR_NODOUBLEBUFFER},
    {"ERR_STRTOOSHORT", nullptr, ERR_STRTOOSHORT}, {"ERR_CACHEERROR", nullptr, ERR_CACHEERROR},
    {"ERR_STRTABLEARG", nullptr, ERR_STRTABLEARG}, {"ERR_APPLET", nullptr, ERR_APPLET},
    {"ERR_NOTADIR", nullptr, ERR_NOTADIR}, {"ERR_UNKTEXTFMT", nullptr, ERR_UNKTEXTFMT},
    {"ERR_TEXTSYNTAX", nullptr, ERR_TEXTSYNTAX}, {"ERR_TEXTARG", nullptr, ERR_TEXTARG},
    {"ERR_DEFFONT", nullptr, ERR_DEFFONT}, {"ERR_ANTIALIAS", nullptr, ERR_ANTIALIAS},
    {"ERR_CREATEPORT", nullptr, ERR_CREATEPORT}, {"ERR_NOREXX", nullptr, ERR_NOREXX},
    {"ERR_REXXERR", nullptr, ERR_REXXERR}, {"ERR_STRCALLBACK", nullptr, ERR_STRCALLBACK},
    {"ERR_PORTNOTAVAIL", nullptr, ERR_PORTNOTAVAIL}, {"ERR_BAD8SVX", nullptr, ERR_BAD8SVX},
    {"ERR_CMPUNSUPPORTED", nullptr, ERR_CMPUNSUPPORTED}, {"ERR_BADWAVE", nullptr, ERR_BADWAVE},
    {"ERR_MUSNOTPAUSED", nullptr, ERR_MUSNOTPAUSED}, {"ERR_CONFIG2", nullptr, ERR_CONFIG2},
    {"ERR_EXETYPE", nullptr, ERR_EXETYPE}, {"ERR_OPENAUDIO", nullptr, ERR_OPENAUDIO},
    {"ERR_DATATYPESAVE", nullptr, ERR_DATATYPESAVE},
    {"ERR_DATATYPESAVE2", nullptr, ERR_DATATYPESAVE2}, {"ERR_LOADFRAME", nullptr, ERR_LOADFRAME},
    {"ERR_LAYERSUPPORT2", nullptr, ERR_LAYERSUPPORT2}, {"ERR_SHORTIF", nullptr, ERR_SHORTIF},
    {"ERR_SYSTOOOLD", nullptr, ERR_SYSTOOOLD}, {"ERR_KEYNOTFOUND", nullptr, ERR_KEYNOTFOUND},
    {"ERR_FINDPORT", nullptr, ERR_FINDPORT}, {"ERR_TOOSMALL2", nullptr, ERR_TOOSMALL2},
    {"ERR_SAVEPNG", nullptr, ERR_SAVEPNG}, {"ERR_NOTIGER", nullptr, ERR_NOTIGER},
    {"ERR_STREAMASSAMPLE", nullptr, ERR_STREAMASSAMPLE},
    {"ERR_AUDIOCONVERTER", nullptr, ERR_AUDIOCONVERTER},
    {"ERR_RENDERCALLBACK", nullptr, ERR_RENDERCALLBACK},
    {"ERR_SETFILEATTR", nullptr, ERR_SETFILEATTR}, {"ERR_SETFILEDATE", nullptr, ERR_SETFILEDATE},
    {"ERR_SETFILECOMMENT", nullptr, ERR_SETFILECOMMENT},
    {"ERR_INVALIDDATE", nullptr, ERR_INVALIDDATE}, {"ERR_LOCK2", nullptr, ERR_LOCK2},
    {"ERR_THREAD", nullptr, ERR_THREAD}, {"ERR_UNSUPPORTEDFEAT", nullptr, ERR_UNSUPPORTEDFEAT},
    {"ERR_NOCHANNEL", nullptr, ERR_NOCHANNEL}, {"ERR_CREATEEVENT", nullptr, ERR_CREATEEVENT},
    {"ERR_DSOUNDNOTIFY", nullptr, ERR_DSOUNDNOTIFY},
    {"ERR_DSOUNDNOTIPOS", nullptr, ERR_DSOUNDNOTIPOS}, {"ERR_DSOUNDPLAY", nullptr, ERR_DSOUNDPLAY},
    {"ERR_AFILEPROP", nullptr, ERR_AFILEPROP}, {"ERR_DIRECTSHOW", nullptr, ERR_DIRECTSHOW},
    {"ERR_REGCLASS", nullptr, ERR_REGCLASS}, {"ERR_TIMER", nullptr, ERR_TIMER},
    {"ERR_SEMAPHORE", nullptr, ERR_SEMAPHORE}, {"ERR_8OR16BITONLY", nullptr, ERR_8OR16BITONLY},
    {"ERR_DISPMINIMIZED", nullptr, ERR_DISPMINIMIZED}, {"ERR_COMMODITY", nullptr, ERR_COMMODITY},
    {"ERR_MSGPORT", nullptr, ERR_MSGPORT}, {"ERR_TEXTCONVERT", nullptr, ERR_TEXTCONVERT},
    {"ERR_ATSUI", nullptr, ERR_ATSUI}, {"ERR_LFSYNTAX", nullptr, ERR_LFSYNTAX},
    {"ERR_ZLIBIO", nullptr, ERR_ZLIBIO}, {"ERR_ZLIBSTREAM", nullptr, ERR_ZLIBSTREAM},
    {"ERR_ZLIBVERSION", nullptr, ERR_ZLIBVERSION}, {"ERR_ZLIBDATA", nullptr, ERR_ZLIBDATA},
    {"ERR_PAKFORMAT", nullptr, ERR_PAKFORMAT}, {"ERR_NOTXTLAYER", nullptr, ERR_NOTXTLAYER},
    {"ERR_DDAUTOSCALE", nullptr, ERR_DDAUTOSCALE}, {"ERR_NODISLAYERS", nullptr, ERR_NODISLAYERS},
    {"ERR_LOCKEDOBJ", nullptr, ERR_LOCKEDOBJ}, {"ERR_WRITEJPEG", nullptr, ERR_WRITEJPEG},
    {"ERR_DDRECVIDEO", nullptr, ERR_DDRECVIDEO},
    {"ERR_WRONGCMDRECVIDEO", nullptr, ERR_WRONGCMDRECVIDEO}, {"ERR_FINDDIR", nullptr, ERR_FINDDIR},
    {"ERR_MUSNOTPLYNG2", nullptr, ERR_MUSNOTPLYNG2}, {"ERR_FINDPOINTER", nullptr, ERR_FINDPOINTER},
    {"ERR_POINTERIMG", nullptr, ERR_POINTERIMG}, {"ERR_READFUNC", nullptr, ERR_READFUNC},
    {"ERR_BADBASE64", nullptr, ERR_BADBASE64}, {"ERR_NOGXFUNC", nullptr, ERR_NOGXFUNC},
    {"ERR_SPRITEONSCREEN2", nullptr, ERR_SPRITEONSCREEN2},
    {"ERR_FINDASYNCDRAW", nullptr, ERR_FINDASYNCDRAW},
    {"ERR_FREECURPOINTER", nullptr, ERR_FREECURPOINTER}, {"ERR_READTABLE", nullptr, ERR_READTABLE},
    {"ERR_LAYERSWITCH", nullptr, ERR_LAYERSWITCH},
    {"ERR_VIDEOSTRATEGY", nullptr, ERR_VIDEOSTRATEGY},
    {"ERR_WRONGVSTRATEGY", nullptr, ERR_WRONGVSTRATEGY}, {"ERR_FINDFONT", nullptr, ERR_FINDFONT},
    {"ERR_LINKFONT", nullptr, ERR_LINKFONT}, {"ERR_FINDFONT2", nullptr, ERR_FINDFONT2},
    {"ERR_FONTPATH", nullptr, ERR_FONTPATH}, {"ERR_FONTFORMAT", nullptr, ERR_FONTFORMAT},
    {"ERR_NOCOORDCST", nullptr, ERR_NOCOORDCST}, {"ERR_ANIMDISK", nullptr, ERR_ANIMDISK},
    {"ERR_SELECTANIM", nullptr, ERR_SELECTANIM}, {"ERR_MODIFYAANIM", nullptr, ERR_MODIFYAANIM},
    {"ERR_FINDANIMSTREAM", nullptr, ERR_FINDANIMSTREAM},
    {"ERR_NEEDMORPHOS2", nullptr, ERR_NEEDMORPHOS2}, {"ERR_SMODEALPHA", nullptr, ERR_SMODEALPHA},
    {"ERR_FINDDISPLAY", nullptr, ERR_FINDDISPLAY}, {"ERR_MULTIBGPIC", nullptr, ERR_MULTIBGPIC},
    {"ERR_FREEADISPLAY", nullptr, ERR_FREEADISPLAY},
    {"ERR_CLOSEDDISPLAY", nullptr, ERR_CLOSEDDISPLAY}, {"ERR_ADDAPPICON", nullptr, ERR_ADDAPPICON},
    {"ERR_SCREENSIZE", nullptr, ERR_SCREENSIZE}, {"ERR_DIFFDEPTH", nullptr, ERR_DIFFDEPTH},
    {"ERR_VIDRECMULTI", nullptr, ERR_VIDRECMULTI}, {"ERR_VIDRECTRANS", nullptr, ERR_VIDRECTRANS},
    {"ERR_NEEDOS41", nullptr, ERR_NEEDOS41}, {"ERR_SYSIMAGE", nullptr, ERR_SYSIMAGE},
    {"ERR_SYSBUTTON", nullptr, ERR_SYSBUTTON}, {"ERR_OPENANIM2", nullptr, ERR_OPENANIM2},
    {"ERR_OPENSOUND2", nullptr, ERR_OPENSOUND2}, {"ERR_LOADPICTURE2", nullptr, ERR_LOADPICTURE2},
    {"ERR_SIGNAL", nullptr, ERR_SIGNAL}, {"ERR_ADDAPPWIN", nullptr, ERR_ADDAPPWIN},
    {"ERR_CLIPFORMAT", nullptr, ERR_CLIPFORMAT}, {"ERR_SORTFUNC", nullptr, ERR_SORTFUNC},
    {"ERR_INISYNTAX", nullptr, ERR_INISYNTAX}, {"ERR_CLIPOPEN", nullptr, ERR_CLIPOPEN},
    {"ERR_CLIPREAD", nullptr, ERR_CLIPREAD}, {"ERR_SCALEBGPIC", nullptr, ERR_SCALEBGPIC},
    {"ERR_SELECTBGPIC", nullptr, ERR_SELECTBGPIC}, {"ERR_CLIPWRITE", nullptr, ERR_CLIPWRITE},
    {"ERR_FINDLAYER", nullptr, ERR_FINDLAYER}, {"ERR_INVINSERT", nullptr, ERR_INVINSERT},
    {"ERR_ALREADYASYNC", nullptr, ERR_ALREADYASYNC}, {"ERR_REMADLAYER", nullptr, ERR_REMADLAYER},
    {"ERR_NAMETOOLONG", nullptr, ERR_NAMETOOLONG},
    {"ERR_GROUPNAMEUSED", nullptr, ERR_GROUPNAMEUSED},
    {"ERR_REGISTRYREAD", nullptr, ERR_REGISTRYREAD},
    {"ERR_REGISTRYWRITE", nullptr, ERR_REGISTRYWRITE},
    {"ERR_SELECTBGPIC2", nullptr, ERR_SELECTBGPIC2},
    {"ERR_MODIFYABGPIC", nullptr, ERR_MODIFYABGPIC},
    {"ERR_ADFWRONGDISP", nullptr, ERR_ADFWRONGDISP}, {"ERR_ADFFREEDISP", nullptr, ERR_ADFFREEDISP},
    {"ERR_SPRITELINK", nullptr, ERR_SPRITELINK},
    {"ERR_WRONGSPRITESIZE", nullptr, ERR_WRONGSPRITESIZE},
    {"ERR_TRANSBRUSH", nullptr, ERR_TRANSBRUSH}, {"ERR_DINPUT", nullptr, ERR_DINPUT},
    {"ERR_JOYSTICK", nullptr, ERR_JOYSTICK}, {"ERR_FT2", nullptr, ERR_FT2},
    {"ERR_ICONDIMS", nullptr, ERR_ICONDIMS}, {"ERR_BRUSHTYPE", nullptr, ERR_BRUSHTYPE},
    {"ERR_TFVBRUSH", nullptr, ERR_TFVBRUSH}, {"ERR_BGPICTYPE", nullptr, ERR_BGPICTYPE},
    {"ERR_TFVBRUSHBGPIC", nullptr, ERR_TFVBRUSHBGPIC},
    {"ERR_TFVBGPICBRUSH", nullptr, ERR_TFVBGPICBRUSH}, {"ERR_FINDPATH", nullptr, ERR_FINDPATH},
    {"ERR_EMPTYPATH", nullptr, ERR_EMPTYPATH}, {"ERR_VFONTTYPE", nullptr, ERR_VFONTTYPE},
    {"ERR_VFONT", nullptr, ERR_VFONT}, {"ERR_CREATESHORTCUT", nullptr, ERR_CREATESHORTCUT},
    {"ERR_NOACCESS", nullptr, ERR_NOACCESS}, {"ERR_BADPLATFORM", nullptr, ERR_BADPLATFORM},
    {"ERR_NEWGXPLUGIN", nullptr, ERR_NEWGXPLUGIN}, {"ERR_PLUGINVER", nullptr, ERR_PLUGINVER},
    {"ERR_PLUGINARCH", nullptr, ERR_PLUGINARCH}, {"ERR_IMAGEERROR", nullptr, ERR_IMAGEERROR},
    {"ERR_RENDERADLAYER", nullptr, ERR_RENDERADLAYER},
    {"ERR_NOJOYATPORT", nullptr, ERR_NOJOYATPORT}, {"ERR_FINDCLIENT", nullptr, ERR_FINDCLIENT},
    {"ERR_SOCKET", nullptr, ERR_SOCKET}, {"ERR_OPENSOCKET", nullptr, ERR_OPENSOCKET},
    {"ERR_FINDSERVER", nullptr, ERR_FINDSERVER}, {"ERR_SOCKOPT", nullptr, ERR_SOCKOPT},
    {"ERR_PEERNAME", nullptr, ERR_PEERNAME}, {"ERR_HOSTNAME", nullptr, ERR_HOSTNAME},
    {"ERR_UNKPROTOCOL", nullptr, ERR_UNKPROTOCOL}, {"ERR_BADURL", nullptr, ERR_BADURL},
    {"ERR_HTTPERROR", nullptr, ERR_HTTPERROR}, {"ERR_HTTPTE", nullptr, ERR_HTTPTE},
    {"ERR_SENDDATA", nullptr, ERR_SENDDATA}, {"ERR_FTPERROR", nullptr, ERR_FTPERROR},
    {"ERR_RECVTIMEOUT", nullptr, ERR_RECVTIMEOUT}, {"ERR_RECVCLOSED", nullptr, ERR_RECVCLOSED},
    {"ERR_RECVUNKNOWN", nullptr, ERR_RECVUNKNOWN}, {"ERR_FILENOTFOUND", nullptr, ERR_FILENOTFOUND},
    {"ERR_FTPAUTH", nullptr, ERR_FTPAUTH}, {"ERR_UPLOADFORBIDDEN", nullptr, ERR_UPLOADFORBIDDEN},
    {"ERR_SOCKNAME", nullptr, ERR_SOCKNAME}, {"ERR_FINDUDPOBJECT", nullptr, ERR_FINDUDPOBJECT},
    {"ERR_BADIP", nullptr, ERR_BADIP}, {"ERR_XDISPLAY", nullptr, ERR_XDISPLAY},
    {"ERR_CREATEGC", nullptr, ERR_CREATEGC}, {"ERR_PIPE", nullptr, ERR_PIPE},
    {"ERR_GTK", nullptr, ERR_GTK}, {"ERR_NEEDCOMPOSITE", nullptr, ERR_NEEDCOMPOSITE},
    {"ERR_NOARGBVISUAL", nullptr, ERR_NOARGBVISUAL}, {"ERR_XFIXES", nullptr, ERR_XFIXES},
    {"ERR_XCURSOR", nullptr, ERR_XCURSOR}, {"ERR_ALSAPCM", nullptr, ERR_ALSAPCM},
    {"ERR_SETENV", nullptr, ERR_SETENV}, {"ERR_UNSETENV", nullptr, ERR_UNSETENV},
    {"ERR_XF86VIDMODEEXT", nullptr, ERR_XF86VIDMODEEXT},
    {"ERR_NODISPMODES", nullptr, ERR_NODISPMODES},
    {"ERR_UNKNOWNFILTER", nullptr, ERR_UNKNOWNFILTER},
    {"ERR_NOFILTERNAME", nullptr, ERR_NOFILTERNAME},
    {"ERR_TABEXPECTED2", nullptr, ERR_TABEXPECTED2}, {"ERR_SMPRANGE", nullptr, ERR_SMPRANGE},
    {"ERR_NOTENOUGHPIXELS", nullptr, ERR_NOTENOUGHPIXELS},
    {"ERR_FINDVIDEO", nullptr, ERR_FINDVIDEO}, {"ERR_LOADVIDEO", nullptr, ERR_LOADVIDEO},
    {"ERR_VIDNOTPLAYING", nullptr, ERR_VIDNOTPLAYING},
    {"ERR_VIDNOTPAUSED", nullptr, ERR_VIDNOTPAUSED}, {"ERR_COLORSPACE", nullptr, ERR_COLORSPACE},
    {"ERR_QUICKTIME", nullptr, ERR_QUICKTIME}, {"ERR_VIDATTACHED", nullptr, ERR_VIDATTACHED},
    {"ERR_FGRABVIDSTATE", nullptr, ERR_FGRABVIDSTATE}, {"ERR_VIDEOFRAME", nullptr, ERR_VIDEOFRAME},
    {"ERR_VIDEOTRANS", nullptr, ERR_VIDEOTRANS}, {"ERR_LOADPLUGIN", nullptr, ERR_LOADPLUGIN},
    {"ERR_VECGFXPLUGIN", nullptr, ERR_VECGFXPLUGIN}, {"ERR_INVCAPIDX", nullptr, ERR_INVCAPIDX},
    {"ERR_INVPATCAP", nullptr, ERR_INVPATCAP}, {"ERR_MALFORMPAT1", nullptr, ERR_MALFORMPAT1},
    {"ERR_MALFORMPAT2", nullptr, ERR_MALFORMPAT2},
    {"ERR_UNBALANCEDPAT", nullptr, ERR_UNBALANCEDPAT},
    {"ERR_TOOMANYCAPTURES", nullptr, ERR_TOOMANYCAPTURES},
    {"ERR_MISSINGOPBRACK", nullptr, ERR_MISSINGOPBRACK},
    {"ERR_UNFINISHEDCAPTURE", nullptr, ERR_UNFINISHEDCAPTURE},
    {"ERR_TFIMAGE", nullptr, ERR_TFIMAGE}, {"ERR_DRAWPATH", nullptr, ERR_DRAWPATH},
    {"ERR_MOBILE", nullptr, ERR_MOBILE}, {"ERR_DDMOBILE", nullptr, ERR_DDMOBILE},
    {"ERR_MULDISMOBILE", nullptr, ERR_MULDISMOBILE},
    {"ERR_TRANSBGMOBILE", nullptr, ERR_TRANSBGMOBILE}, {"ERR_MODIFYPSMP", nullptr, ERR_MODIFYPSMP},
    {"ERR_TABCALLBACK", nullptr, ERR_TABCALLBACK},
    {"ERR_BADCALLBACKRET", nullptr, ERR_BADCALLBACKRET},
    {"ERR_NOCALLBACK", nullptr, ERR_NOCALLBACK}, {"ERR_LOWFREQ", nullptr, ERR_LOWFREQ},
    {"ERR_FINDLAYERDATA", nullptr, ERR_FINDLAYERDATA},
    {"ERR_NODIRPATTERN", nullptr, ERR_NODIRPATTERN}, {"ERR_SEEKFORMAT", nullptr, ERR_SEEKFORMAT},
    {"ERR_PLUGINTYPE", nullptr, ERR_PLUGINTYPE}, {"ERR_NOMUSICCB", nullptr, ERR_NOMUSICCB},
    {"ERR_NOFMBHANDLER", nullptr, ERR_NOFMBHANDLER},
    {"ERR_UNKNOWNIMGOUT", nullptr, ERR_UNKNOWNIMGOUT}, {"ERR_SAVEIMAGE", nullptr, ERR_SAVEIMAGE},
    {"ERR_UNKNOWNANMOUT", nullptr, ERR_UNKNOWNANMOUT}, {"ERR_SAVEANIM", nullptr, ERR_SAVEANIM},
    {"ERR_UNKNOWNSMPOUT", nullptr, ERR_UNKNOWNSMPOUT}, {"ERR_SAVESAMPLE", nullptr, ERR_SAVESAMPLE},
    {"ERR_UDEXPECTED", nullptr, ERR_UDEXPECTED}, {"ERR_ASSERTFAILED", nullptr, ERR_ASSERTFAILED},
    {"ERR_REQUIREPLUGIN", nullptr, ERR_REQUIREPLUGIN}, {"ERR_NOABSPATH", nullptr, ERR_NOABSPATH},
    {"ERR_FINDOBJECTDATA", nullptr, ERR_FINDOBJECTDATA}, {"ERR_HWBRUSH", nullptr, ERR_HWBRUSH},
    {"ERR_HWBRUSHFUNC", nullptr, ERR_HWBRUSHFUNC}, {"ERR_SAVERALPHA", nullptr, ERR_SAVERALPHA},
    {"ERR_VIDPAUSED", nullptr, ERR_VIDPAUSED}, {"ERR_VIDPLAYING", nullptr, ERR_VIDPLAYING},
    {"ERR_PERCENTFORMATSTR", nullptr, ERR_PERCENTFORMATSTR},
    {"ERR_SCRPIXFMT", nullptr, ERR_SCRPIXFMT}, {"ERR_SATFREEDISP", nullptr, ERR_SATFREEDISP},
    {"ERR_CREATEICON", nullptr, ERR_CREATEICON}, {"ERR_GETSHORTCUT", nullptr, ERR_GETSHORTCUT},
    {"ERR_UNKNOWNMIMETYPE", nullptr, ERR_UNKNOWNMIMETYPE},
    {"ERR_NOMIMEVIEWER", nullptr, ERR_NOMIMEVIEWER}, {"ERR_JAVA", nullptr, ERR_JAVA},
    {"ERR_FINDACTIVITY", nullptr, ERR_FINDACTIVITY},
    {"ERR_BEGINREFRESH", nullptr, ERR_BEGINREFRESH},
    {"ERR_DBVIDEOLAYER", nullptr, ERR_DBVIDEOLAYER}, {"ERR_VIDEOLAYER", nullptr, ERR_VIDEOLAYER},
    {"ERR_VIDEOLAYERDRV", nullptr, ERR_VIDEOLAYERDRV},
    {"ERR_BADLAYERTYPE", nullptr, ERR_BADLAYERTYPE}, {"ERR_VIDSTOPPED", nullptr, ERR_VIDSTOPPED},
    {"ERR_VIDLAYERFUNC", nullptr, ERR_VIDLAYERFUNC}, {"ERR_SETADAPTER", nullptr, ERR_SETADAPTER},
    {"ERR_DISPLAYADAPTERSUPPORT", nullptr, ERR_DISPLAYADAPTERSUPPORT},
    {"ERR_DLOPEN", nullptr, ERR_DLOPEN}, {"ERR_PLUGINSYMBOL", nullptr, ERR_PLUGINSYMBOL},
    {"ERR_BITMAP", nullptr, ERR_BITMAP}, {"ERR_SATELLITE", nullptr, ERR_SATELLITE},
    {"ERR_READVIDEOPIXELS", nullptr, ERR_READVIDEOPIXELS},
    {"ERR_HWDBFREEDISP", nullptr, ERR_HWDBFREEDISP},
    {"ERR_HWBMCLOSEDISP", nullptr, ERR_HWBMCLOSEDISP},
    {"ERR_INCOMPATBRUSH", nullptr, ERR_INCOMPATBRUSH},
    {"ERR_ADDSYSEVENT", nullptr, ERR_ADDSYSEVENT}, {"ERR_SEEKFILE", nullptr, ERR_SEEKFILE},
    {"ERR_CLOSEFILE", nullptr, ERR_CLOSEFILE}, {"ERR_FINDPLUGIN", nullptr, ERR_FINDPLUGIN},
    {"ERR_PLUGINDOUBLET", nullptr, ERR_PLUGINDOUBLET},
    {"ERR_APPLICATION", nullptr, ERR_APPLICATION},
    {"ERR_NEEDAPPLICATION", nullptr, ERR_NEEDAPPLICATION},
    {"ERR_FINDAPPLICATION", nullptr, ERR_FINDAPPLICATION},
    {"ERR_SENDMESSAGE", nullptr, ERR_SENDMESSAGE}, {"ERR_FINDMENU", nullptr, ERR_FINDMENU},
    {"ERR_MENUCOMPLEXITY", nullptr, ERR_MENUCOMPLEXITY},
    {"ERR_CREATEMENU", nullptr, ERR_CREATEMENU}, {"ERR_VISUALINFO", nullptr, ERR_VISUALINFO},
    {"ERR_SETMENU", nullptr, ERR_SETMENU}, {"ERR_MENUATTACHED", nullptr, ERR_MENUATTACHED},
    {"ERR_FINDMENUITEM", nullptr, ERR_FINDMENUITEM}, {"ERR_NOMENU", nullptr, ERR_NOMENU},
    {"ERR_EMPTYMENUTREE", nullptr, ERR_EMPTYMENUTREE},
    {"ERR_TAGEXPECTED", nullptr, ERR_TAGEXPECTED}, {"ERR_FULLSCREEN", nullptr, ERR_FULLSCREEN},
    {"ERR_CREATEDOCKY", nullptr, ERR_CREATEDOCKY}, {"ERR_UPDATEICON", nullptr, ERR_UPDATEICON},
    {"ERR_DOUBLEMENU", nullptr, ERR_DOUBLEMENU}, {"ERR_CONTEXTMENU", nullptr, ERR_CONTEXTMENU},
    {"ERR_VECTORBRUSH", nullptr, ERR_VECTORBRUSH},
    {"ERR_NOCONTEXTMENU", nullptr, ERR_NOCONTEXTMENU},
    {"ERR_ACCELERATOR", nullptr, ERR_ACCELERATOR}, {"ERR_FINDMONITOR", nullptr, ERR_FINDMONITOR},
    {"ERR_MONITORFULLSCREEN", nullptr, ERR_MONITORFULLSCREEN},
    {"ERR_MONITORRANGE", nullptr, ERR_MONITORRANGE},
    {"ERR_GETMONITORINFO", nullptr, ERR_GETMONITORINFO},
    {"ERR_SCREENMODE", nullptr, ERR_SCREENMODE}, {"ERR_NOCOMPRESS", nullptr, ERR_NOCOMPRESS},
    {"ERR_GRABSCREEN", nullptr, ERR_GRABSCREEN}, {"ERR_ALLOCCHANNEL", nullptr, ERR_ALLOCCHANNEL},
    {"ERR_REQUIRETAGFMT", nullptr, ERR_REQUIRETAGFMT}, {"ERR_ALLOCALPHA", nullptr, ERR_ALLOCALPHA},
    {"ERR_ALLOCMASK", nullptr, ERR_ALLOCMASK}, {"ERR_OLDAPPLET", nullptr, ERR_OLDAPPLET},
    {"ERR_MUSPAUSED", nullptr, ERR_MUSPAUSED}, {"ERR_MUSPLAYING", nullptr, ERR_MUSPLAYING},
    {"ERR_CONSOLEARG", nullptr, ERR_CONSOLEARG}, {"ERR_FILESIZE", nullptr, ERR_FILESIZE},
    {"ERR_STAT", nullptr, ERR_STAT}, {"ERR_REQAUTH", nullptr, ERR_REQAUTH},
    {"ERR_MISSINGFIELD", nullptr, ERR_MISSINGFIELD},
    {"ERR_NOTRANSPARENCY", nullptr, ERR_NOTRANSPARENCY},
    {"ERR_LEGACYPTMOD", nullptr, ERR_LEGACYPTMOD}, {"ERR_CHANNELRANGE", nullptr, ERR_CHANNELRANGE},
    {"ERR_FILEFORMAT", nullptr, ERR_FILEFORMAT}, {"ERR_LINKPLUGIN", nullptr, ERR_LINKPLUGIN},
    {"ERR_EXECUTE", nullptr, ERR_EXECUTE}, {"ERR_AMIGAGUIDE", nullptr, ERR_AMIGAGUIDE},
    {"ERR_COMPLEXPATTERN", nullptr, ERR_COMPLEXPATTERN},
    {"ERR_ESCREPLACE", nullptr, ERR_ESCREPLACE}, {"ERR_INVREPLACE", nullptr, ERR_INVREPLACE},
    {"ERR_BADENCODING", nullptr, ERR_BADENCODING}, {"ERR_INVALIDUTF8", nullptr, ERR_INVALIDUTF8},
    {"ERR_DIFFENCODING", nullptr, ERR_DIFFENCODING}, {"ERR_DBLENCODING", nullptr, ERR_DBLENCODING},
    {"ERR_INVALIDUTF8ARG", nullptr, ERR_INVALIDUTF8ARG}, {"ERR_CORETEXT", nullptr, ERR_CORETEXT},
    {"ERR_COREFOUNDATION", nullptr, ERR_COREFOUNDATION},
    {"ERR_FRAMEGRABBER", nullptr, ERR_FRAMEGRABBER},
    {"ERR_FINDSELECTOR", nullptr, ERR_FINDSELECTOR},
    {"ERR_FIRSTPREPROC", nullptr, ERR_FIRSTPREPROC},
    {"ERR_ELSEIFAFTERELSE", nullptr, ERR_ELSEIFAFTERELSE},
    {"ERR_ELSETWICE", nullptr, ERR_ELSETWICE}, {"ERR_NOBLOCKBREAK", nullptr, ERR_NOBLOCKBREAK},
    {"ERR_NOFALLTHROUGH", nullptr, ERR_NOFALLTHROUGH},
    {"ERR_TABEXPECTED3", nullptr, ERR_TABEXPECTED3}, {"ERR_EMPTYTABLE", nullptr, ERR_EMPTYTABLE},
    {"ERR_MOVEFILE", nullptr, ERR_MOVEFILE}, {"ERR_RADIOTOGGLEMENU", nullptr, ERR_RADIOTOGGLEMENU},
    {"ERR_RANDOMIZE", nullptr, ERR_RANDOMIZE}, {"ERR_VIDEOINIT", nullptr, ERR_VIDEOINIT},
    {"ERR_FINDICON", nullptr, ERR_FINDICON}, {"ERR_ICONPARMS", nullptr, ERR_ICONPARMS},
    {"ERR_ICONSIZE", nullptr, ERR_ICONSIZE}, {"ERR_LOADICON", nullptr, ERR_LOADICON},
    {"ERR_ICONSTANDARD", nullptr, ERR_ICONSTANDARD}, {"ERR_ICONENTRY", nullptr, ERR_ICONENTRY},
    {"ERR_ICONVECTOR", nullptr, ERR_ICONVECTOR}, {"ERR_MULTIDISPLAYS", nullptr, ERR_MULTIDISPLAYS},
    {"ERR_TEXTURE", nullptr, ERR_TEXTURE}, {"ERR_SURFACE", nullptr, ERR_SURFACE},
    {"ERR_RENDERER", nullptr, ERR_RENDERER}, {"ERR_FINDSERIAL", nullptr, ERR_FINDSERIAL},
    {"ERR_INITSERIAL", nullptr, ERR_INITSERIAL}, {"ERR_OPENSERIAL", nullptr, ERR_OPENSERIAL},
    {"ERR_SERIALIO", nullptr, ERR_SERIALIO}, {"ERR_SENDTIMEOUT", nullptr, ERR_SENDTIMEOUT},
    {"ERR_SENDUNKNOWN", nullptr, ERR_SENDUNKNOWN},
    {"ERR_PLUGINSUPPORT", nullptr, ERR_PLUGINSUPPORT}, {"ERR_REWINDDIR", nullptr, ERR_REWINDDIR},
    {"ERR_MONITORDIR", nullptr, ERR_MONITORDIR}, {"ERR_JAVAMETHOD", nullptr, ERR_JAVAMETHOD},
    {"ERR_NUMBEREXPECTED", nullptr, ERR_NUMBEREXPECTED}, {"ERR_CHANGEDIR", nullptr, ERR_CHANGEDIR},
    {"ERR_FUNCTABLEARG", nullptr, ERR_FUNCTABLEARG}, {"ERR_BADYIELD", nullptr, ERR_BADYIELD},
    {"ERR_CYIELD", nullptr, ERR_CYIELD}, {"ERR_THREADEXPECTED", nullptr, ERR_THREADEXPECTED},
    {"ERR_YIELD", nullptr, ERR_YIELD}, {"ERR_DEADRESUME", nullptr, ERR_DEADRESUME},
    {"ERR_NONSUSPENDEDRESUME", nullptr, ERR_NONSUSPENDEDRESUME},
    {"ERR_FORBIDMODAL", nullptr, ERR_FORBIDMODAL}, {"ERR_SERIALIZE", nullptr, ERR_SERIALIZE},
    {"ERR_SERIALIZETYPE", nullptr, ERR_SERIALIZETYPE},
    {"ERR_DESERIALIZE", nullptr, ERR_DESERIALIZE}, {"ERR_FINDASYNCOBJ", nullptr, ERR_FINDASYNCOBJ},
    {"ERR_NOPALETTE", nullptr, ERR_NOPALETTE},
    {"ERR_NEEDPALETTEIMAGE", nullptr, ERR_NEEDPALETTEIMAGE},
    {"ERR_NOPALETTEIMAGE", nullptr, ERR_NOPALETTEIMAGE}, {"ERR_PENRANGE", nullptr, ERR_PENRANGE},
    {"ERR_DEPTHMISMATCH", nullptr, ERR_DEPTHMISMATCH},
    {"ERR_ALLOCCHUNKY", nullptr, ERR_ALLOCCHUNKY}, {"ERR_FINDPALETTE", nullptr, ERR_FINDPALETTE},
    {"ERR_DEPTHRANGE", nullptr, ERR_DEPTHRANGE}, {"ERR_BGPICPALETTE", nullptr, ERR_BGPICPALETTE},
    {"ERR_UNKNOWNPALETTE", nullptr, ERR_UNKNOWNPALETTE},
    {"ERR_PALETTEFILL", nullptr, ERR_PALETTEFILL},
    {"ERR_DISPLAYDESKTOPPAL", nullptr, ERR_DISPLAYDESKTOPPAL},
    {"ERR_DBPALETTE", nullptr, ERR_DBPALETTE}, {"ERR_UNKNOWNICNOUT", nullptr, ERR_UNKNOWNICNOUT},
    {"ERR_SAVEICON", nullptr, ERR_SAVEICON}, {"ERR_PALETTEMODE", nullptr, ERR_PALETTEMODE},
    {"ERR_NOPALETTEMODE", nullptr, ERR_NOPALETTEMODE}, {"ERR_TRAYICON", nullptr, ERR_TRAYICON},
    {"ERR_FONTPATH2", nullptr, ERR_FONTPATH2},
    {"ERR_MEDIAFOUNDATION", nullptr, ERR_MEDIAFOUNDATION},
    {"ERR_GETIFADDRS", nullptr, ERR_GETIFADDRS}, {"ERR_TFVANIM", nullptr, ERR_TFVANIM},
    {"ERR_VECTORANIM", nullptr, ERR_VECTORANIM}, {"ERR_PLAYVIDEO", nullptr, ERR_PLAYVIDEO},
    {"ERR_TEXTCONVERT2", nullptr, ERR_TEXTCONVERT2},
    {"ERR_MERGEDLAYER", nullptr, ERR_MERGEDLAYER},
    {"ERR_ADVANCEDCONSOLE", nullptr, ERR_ADVANCEDCONSOLE},
    {"ERR_COLORTERMINAL", nullptr, ERR_COLORTERMINAL}, {"ERR_CONSOLE", nullptr, ERR_CONSOLE},
    {"ERR_FINDCONWIN", nullptr, ERR_FINDCONWIN}, {"ERR_CONWIN", nullptr, ERR_CONWIN},
    {"ERR_FREEPARENT", nullptr, ERR_FREEPARENT}, {"ERR_AMIGAINPUT", nullptr, ERR_AMIGAINPUT},
    {nullptr, nullptr, 0},
};

// The version string of the build, as the GLIMMERIX constant carries it.
std::string version_string() {
    std::string s = "$VER: Glimmerix ";
    s += kVersion;
    s += " (";
    s += kVersionDate;
    s += ") Kernel ";
    s += kVersion;
    s += " (";
    s += kVersionDate;
    s += ") [Linux] [";
    s += sizeof(void*) == 8 ? "64-bit" : "32-bit";
    s += "] ";
    return s;
}

void register_globals(VMState* vm, const CommandEntry* table, bool keep_existing) {
    for (const CommandEntry* e = table; e->name; ++e) {
        std::string lower = lower_copy(e->name);
        if (keep_existing) {
            vm_push_string(vm, lower.c_str());
            vm_raw_get(vm, VM_GLOBALS_INDEX);
            bool taken = !vm_is_nil(vm, -1);
            vm_pop(vm, 1);
            if (taken) continue;
        }
        vm_push_string(vm, lower.c_str());
        vm_push_cfunction(vm, e->handler);
        vm_raw_set(vm, VM_GLOBALS_INDEX);
    }
}

}  // namespace

void system_set_clipboard(const SystemClipboard* clipboard) { g_clipboard = clipboard; }

int system_trace_enabled() { return g_debug_output && !g_no_debug ? 1 : 0; }

int get_system_folder(int code, char* buffer, size_t size) {
    if (!buffer || size == 0) return 0;
    std::string path;
    if (!folder_path(code, path) || path.size() >= size) return 0;
    std::memcpy(buffer, path.c_str(), path.size() + 1);
    return 1;
}

void system_set_prefs_handlers(const SystemPrefsHandlers* handlers) {
    g_prefs = handlers ? *handlers : SystemPrefsHandlers{};
}

int system_lib_init(VMState* vm) {
    g_single_music = 1;
    g_debug_output = run_debug_output();
    register_globals(vm, kSystemCommands, false);
    register_globals(vm, kEnvironmentCommands, true);
    if (int e = register_command_table(kSystemCommands, "system")) return e;
    vm_register_static_constants(vm, kSystemConstants);
    vm_register_static_constants(vm, kErrorConstants);
    static const std::string version = version_string();
    static const ConstantEntry version_constant[] = {{"GLIMMERIX", version.c_str(), 0}, {nullptr, nullptr, 0}};
    vm_register_static_constants(vm, version_constant);
    // The error rows of start-up's own registration find their names taken.
    return system_errors_register(vm);
}
