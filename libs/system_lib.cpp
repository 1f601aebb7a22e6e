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
#include "runtime/error_messages.h"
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

// Implements script commands for debug output, type and memory queries, the clipboard, folders,
// environment variables, default loaders and more. A command reads its arguments from the VM
// stack, then pushes results and returns their count, or returns an error code. system_lib_init
// publishes the commands as lower-case globals, registers the table and the constants, and last
// lets system_errors_register fill names that are still free. Clipboard and preference work goes
// through function tables set from outside, and a missing entry gives an error code. The switches
// below are plain globals that commands and the init change.
int32_t g_line_based_shapes = 0;
// Starts at 0, but system_lib_init sets it to 1; LegacyControl can change it afterwards.
int32_t g_single_music = 0;
// A flag and not a counter: one EnableLineHook undoes any number of DisableLineHook calls.
int32_t g_events_frozen = 0;
int32_t g_debug_output = 0;

namespace {

constexpr const char* kVersion = "10.0";
constexpr const char* kVersionDate = "25.02.23";
constexpr size_t kProgramPathSize = 1024;  // the program path buffers of the run records

// Only the pointer is kept, so the table it points to must outlive its use here. Null means no
// clipboard, and the clipboard commands then return ERR_CLIPOPEN.
const SystemClipboard* g_clipboard = nullptr;
// Held by value, unlike the clipboard table, so the caller's struct may go away after
// system_set_prefs_handlers.
SystemPrefsHandlers g_prefs{};

// Chosen by the preprocessor, so it names the processor the program was built for and costs no
// check at run time.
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
    // Tables, functions and other types fall to -1, which IIf turns into ERR_WRONGDTYPE instead of
    // picking a side.
    switch (vm_type(L, idx)) {
        case VT_NIL:
        case VT_NONE: return 0;
        case VT_NUMBER: return vm_to_number(L, idx) != 0 ? 1 : 0;
        case VT_STRING: return vm_string_length(L, idx) != 0 ? 1 : 0;
        case VT_BOOLEAN: return vm_to_boolean(L, idx) ? 1 : 0;
        default: return -1;
    }
}

// Scripts compare these numbers with the constants in kSystemConstants, such as NUMBER 2, STRING 3
// and TABLE 4, so a change here needs the same change there.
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
    // A null pointer gives an empty string instead of undefined behaviour in the std::string
    // constructor.
    std::string out(s ? s : "");
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

// The text of a value as the global "tostring" gives it; a built-in form when that
// command is missing or gives no string.
std::string value_text(VMState* L, int idx) {
    // The lookup puts a value on top of the stack before idx is used, so idx must be a positive
    // index; a negative one would then point to a different value. The key is lower-case, like the
    // global names this library registers.
    vm_push_string(L, "tostring");
    vm_raw_get(L, VM_GLOBALS_INDEX);
    if (vm_is_function(L, -1)) {
        vm_push_value(L, idx);
        vm_call(L, 1, 1);
        if (vm_is_string(L, -1)) {
            // Built from pointer and length, so zero bytes inside the text are kept. The copy is
            // made before the pop, while the VM string is still on the stack.
            std::string out(vm_to_string(L, -1), vm_string_length(L, -1));
            vm_pop(L, 1);
            return out;
        }
    }
    // One value is on top on both ways here: the global that was no function, or the call's result
    // that was no string. A single pop therefore restores the stack.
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
            // For the remaining types the text is the type name and an address, which tells two
            // tables apart but says nothing of their contents.
            std::snprintf(buf, sizeof buf, "%s: %p", vm_type_name(L, vm_type(L, idx)), vm_to_pointer_any(L, idx));
            return buf;
        }
    }
}

namespace {

int print_args(VMState* L, bool newline) {
    check_arg_count(L, 1, -1, 0, 0);
    // The argument count is checked before this, so a call without arguments is treated the same
    // with debugging on or off.
    if (g_no_debug) return 0;
    std::string line;
    int n = vm_get_top(L);
    for (int i = 1; i <= n; ++i) {
        if (i > 1) line += ' ';
        // value_text may run a script's own tostring, so the whole line is collected first and
        // then written in one go.
        line += value_text(L, i);
    }
    if (newline) line += '\n';
    if (g_console_output) {
        g_console_output(line.c_str());
    } else {
        std::fwrite(line.data(), 1, line.size(), stdout);
        // Without a newline, a line-buffered stdout would hold the text back, so it is flushed at
        // once. With a newline the flush is left to the stream unless g_console_force_flush asks
        // for it.
        if (!newline || g_console_force_flush) std::fflush(stdout);
    }
    return 0;
}

int cmd_debug_print(VMState* L) { return print_args(L, true); }
int cmd_debug_print_nr(VMState* L) { return print_args(L, false); }

int cmd_get_memory_info(VMState* L) {
    check_arg_count(L, 1, 1, 0, 0);
    int type = static_cast<int>(vm_check_integer(L, 1));
    // Both memory types, 0 and 1, are accepted and give the same figure, as os_free_memory is not
    // told which one was asked for.
    if (type != 0 && type != 1) return ERR_WRONGUSAGE;
    vm_push_number(L, os_free_memory());
    return 1;
}

int cmd_debug_output(VMState* L) {
    check_arg_count(L, 1, 1, 0, 0);
    // Any number but 0 is stored as 1. system_trace_enabled reads this flag, and g_no_debug
    // overrides it there.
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
    // Both choices are already on the stack as arguments, so this only selects one. IIf("", 5, 7)
    // has truth 0, copies index 3 and returns 7.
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
    // Limited before the cast, because converting a double outside the range of int is undefined.
    // A value of 3000000000 becomes 2147483647, while one below -2147483647 becomes -1.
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
    // Key, then value, then the set with the table at -3: push_plugin_list has to leave exactly
    // one value on the stack for this to work.
    vm_push_string(L, "plugins");
    push_plugin_list(L);
    vm_raw_set(L, -3);
    return 1;
}

int cmd_get_program_info(VMState* L) {
    check_arg_count(L, 0, 0, 0, 0);
    char program[kProgramPathSize] = "";
    // When the path cannot be found the buffer is set back to an empty string, so the command
    // still returns its three results.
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
    // Both outputs start out unset. A text constant fills text; when it stays null the constant is
    // a number.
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
        // Checked after the argument, so a wrong argument is reported first even when there is no
        // clipboard.
        if (!g_clipboard || !g_clipboard->set_text) return ERR_CLIPOPEN;
        if (text_utf8_mode) return g_clipboard->set_text(text, len);
        // The clipboard side takes UTF-8, so ISO-8859-1 text is converted first. strnlen ends the
        // text at its first zero byte, where the UTF-8 branch passes the full length.
        char* utf8 = text_latin1_to_utf8_dup(text, strnlen(text, len));
        if (!utf8) return ERR_MEM;
        // The result is held so that the converted buffer can be freed before returning, on
        // failure as well as success.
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

// The data block from the clipboard's get belongs to this function and is released with std::free
// on each way out. The results depend on the kind: text and images give the kind and the content,
// anything else gives the kind alone.
int cmd_get_clipboard(VMState* L) {
    check_arg_count(L, 0, 0, 0, 0);
    if (!g_clipboard || !g_clipboard->get) return ERR_CLIPOPEN;
    int kind = CLIPBOARD_EMPTY;
    char* data = nullptr;
    size_t len = 0;
    if (int rc = g_clipboard->get(&kind, &data, &len)) {
        // Even a failed get may have set data. If it did not, data is still null and free does
        // nothing.
        std::free(data);
        return rc;
    }
    std::string copy;
    // Copying can run out of memory and throw. Catching it here frees the block and keeps the
    // exception from passing through the VM.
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
        // The kind is pushed first because push_image adds the second result on top of it.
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
    // Asks for the kind alone, so no content is fetched and there is nothing to free.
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
    // With debugging off the command returns an empty string at once, so a script left with
    // prompts in it does not wait for input.
    if (g_no_debug) {
        vm_push_string(L, "");
        return 1;
    }
    std::fwrite(prompt, 1, len, stdout);
    // The prompt has no newline, so it must be flushed or the user could be asked for input before
    // seeing it.
    std::fflush(stdout);
    std::string line;
    // An int, so that EOF stays distinct from the byte 255. End of input closes the line just as a
    // newline does, and what was read so far is returned.
    int c;
    while ((c = std::fgetc(stdin)) != EOF && c != '\n') line += static_cast<char>(c);
    // Removes the carriage return of a line that ended in CR LF.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    vm_push_lstring(L, line.data(), line.size());
    return 1;
}

int cmd_have_object(VMState* L) {
    check_arg_count(L, 2, 2, 0, 0);
    int64_t type = vm_check_integer(L, 1);
    ObjectId id{};
    get_object_id_arg(&id, L, 2);
    // The range is checked on the 64-bit value before it is narrowed. Without that, type
    // 4294967296 would become 0 and find objects of type 0.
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
    // A variable that is set but empty counts as unset and gives the fallback.
    return v && *v ? v : fallback;
}

std::string home_folder() { return env_or("HOME", ""); }

// Turns a folder code into text and returns true only when there is something to report. Codes
// without a case, such as 1 to 5, return false, so their keys stay out of the table GetSystemInfo
// builds. On false, out may already have been changed, so callers must not use it.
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
            // USER is tried first and LOGNAME second; if both are empty, the last line of the
            // function returns false.
            out = env_or("USER", "");
            if (out.empty()) out = env_or("LOGNAME", "");
            break;
        }
        case 12: {
            char prefs[1024];
            if (!os_prefs_dir(prefs, sizeof prefs)) return false;
            out = prefs;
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
// Code 0, the program path, has no key here, so GetSystemInfo gives it only when asked by number.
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
        // An unknown folder is an empty string here, not an error; in the table form below its
        // field is left out.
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
    // Matched without regard to case, but the error text below keeps the name as the script wrote
    // it.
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
    // The arithmetic is done on an integer, so it wraps instead of being undefined. From address
    // 4096, a count of 16 gives 4112 forward and 4080 backward. The result is a plain pointer
    // value even when the argument was userdata.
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
    // run_text gives a view that need not end in a zero byte, so a temporary string supplies one.
    // It lives until the end of this statement, long enough for the call.
    for (const auto& f : kFields) set_field_string(L, f.field, std::string(run_text(f.text)).c_str());
    return 1;
}

// These three leave argument checks to the handler they call. Without one they return
// ERR_UNIMPLCMD.
int cmd_load_prefs(VMState* L) { return g_prefs.load ? g_prefs.load(L) : ERR_UNIMPLCMD; }
int cmd_save_prefs(VMState* L) { return g_prefs.save ? g_prefs.save(L) : ERR_UNIMPLCMD; }
int cmd_delete_prefs(VMState* L) { return g_prefs.remove ? g_prefs.remove(L) : ERR_UNIMPLCMD; }

int cmd_beep(VMState* L) {
    check_arg_count(L, 0, 1, 8, 0);
    int kind = static_cast<int>(vm_opt_integer(L, 1, 0));
    // The accepted kinds 0 to 4 are the values of the BEEP constants below; a new kind needs a
    // change in both places.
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
        // The values read are dropped; v and found only serve the calls.
        for (const char* key : {"icon", "timeout", "nosound", "x", "y"}) get_field_int(L, 3, key, &v, &found);
    }
    // Desktop notifications on Linux are a service of the session's message bus, which
    // this program does not talk to (the tray icon's X11 protocol has no notifications):
    // the arguments are checked and the notification shows nothing.
    return 0;
}

// Shared by names that have no implementation here. Keeping their rows lets a script that calls
// one get ERR_UNSUPPORTEDFEAT instead of finding a nil global.
int cmd_unsupported(VMState*) { return ERR_UNSUPPORTEDFEAT; }

int cmd_open_url(VMState* L) {
    check_arg_count(L, 1, 1, 0, 0);
    const char* target = vm_check_string(L, 1, nullptr);
    const int e = os_open_document(target);
    // Only this code gets the target as its error text; other codes are returned as they come.
    if (e == ERR_EXECUTE) set_error_arg_string(target);
    return e;
}

// ---- raw arguments ----

std::vector<std::string> raw_arguments() {
    std::vector<std::string> args;
    // Linux gives the process's arguments here, each ended by a zero byte, with the program's own
    // name first. If the file cannot be opened the string stays empty and so does the list.
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t start = 0;
    for (size_t i = 0; i < all.size(); ++i) {
        // For "ab", zero, "c", zero, the zero at 2 yields "ab" and moves start to 3, and the zero
        // at 4 yields "c". Two zeros in a row give an empty argument, which is kept.
        if (all[i] == 0) {
            args.emplace_back(all, start, i - start);
            start = i + 1;
        }
    }
    // Picks up a last argument with no zero byte after it.
    if (start < all.size()) args.emplace_back(all, start, std::string::npos);
    return args;
}

int cmd_get_raw_arguments(VMState* L) {
    check_arg_count(L, 0, 0, 0, 0);
    vm_new_table(L);
    int i = 0;
    for (const std::string& a : raw_arguments()) {
        if (int rc = system_push_run_text(L, a)) return rc;
        // Entries count from 0, so entry 0 is the name the program was started with.
        vm_raw_set_index(L, -2, i++);
    }
    return 1;
}

// ---- default loaders and adapters ----

int list_index(VMState* L, int count) {
    int64_t i = vm_check_integer(L, 1);
    // Compared as a 64-bit number before narrowing, so a huge index cannot wrap into the valid
    // range. The callers turn -1 into ERR_WRONGUSAGE.
    return i >= 0 && i < count ? static_cast<int>(i) : -1;
}

int cmd_set_default_adapter(VMState* L) {
    check_arg_count(L, 2, 2, 0, 0);
    int i = list_index(L, ADAPTER_COUNT);
    size_t len = 0;
    const char* name = vm_check_string(L, 2, &len);
    // The index is judged only after the second argument has been read, so a wrong type there is
    // reported first.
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
    // The buffer has the fixed entry size of the list, which get_default_loader relies on since it
    // is not told a size.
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
    // The second result tells an unset variable (0) from one set to an empty string (1); the first
    // result is empty for both.
    if (!value) {
        vm_push_string(L, "");
        vm_push_number(L, 0);
        return 2;
    }
    std::string copy(value);
    // The block from os_getenv is owned here, so it is copied and freed before the push.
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
    // The same name test as in SetEnv: a length that differs from strlen shows a zero byte inside
    // the name, and the system call would see only the part before it.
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
    {"OpenURL", cmd_open_url},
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

// Each row is a name, a text and a number; with a null text the number counts. Several names share
// a number, so a value cannot be turned back into one name. GX_VERSION and GX_REVISION are written
// out separately from kVersion and must be changed along with it. The row of nulls ends the table.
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

// Every built-in error code as a script constant: ERR_NONE and the runtime's names of the
// codes, made once and kept for the constants store, which refers to them.
const ConstantEntry* error_constants() {
    // Built on the first call and not changed afterwards, so the pointer from data() stays valid
    // until the program exits.
    static const std::vector<ConstantEntry> list = [] {
        std::vector<ConstantEntry> v{{"ERR_NONE", nullptr, ERR_NONE}};
        for (size_t i = 0; i < g_error_name_count; ++i)
            v.push_back({g_error_names[i].name, nullptr, double(g_error_names[i].code)});
        // The closing row marks the end, as in the fixed tables, because the reader gets only a
        // pointer and no count.
        v.push_back({nullptr, nullptr, 0});
        return v;
    }();
    return list.data();
}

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
    // The pointer size of the build decides the text: 8 bytes give 64-bit, anything else 32-bit.
    s += sizeof(void*) == 8 ? "64-bit" : "32-bit";
    s += "] ";
    return s;
}

// Makes each row a global under its lower-case name. With keep_existing a name that already holds
// a value other than nil is skipped; without it the row replaces what was there.
void register_globals(VMState* vm, const CommandEntry* table, bool keep_existing) {
    for (const CommandEntry* e = table; e->name; ++e) {
        std::string lower = lower_copy(e->name);
        if (keep_existing) {
            vm_push_string(vm, lower.c_str());
            vm_raw_get(vm, VM_GLOBALS_INDEX);
            bool taken = !vm_is_nil(vm, -1);
            // Takes the looked-up value off again, so each round leaves the stack as it found it
            // whether or not the row is skipped.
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

// g_no_debug wins: tracing stays off under it even when DebugOutput has been switched on.
int system_trace_enabled() { return g_debug_output && !g_no_debug ? 1 : 0; }

int get_system_folder(int code, char* buffer, size_t size) {
    if (!buffer || size == 0) return 0;
    std::string path;
    // The path must be shorter than size to leave room for the closing zero: 10 characters need a
    // buffer of 11. If it does not fit, 0 is returned and the buffer is left untouched, not filled
    // with a cut path.
    if (!folder_path(code, path) || path.size() >= size) return 0;
    std::memcpy(buffer, path.c_str(), path.size() + 1);
    return 1;
}

void system_set_prefs_handlers(const SystemPrefsHandlers* handlers) {
    // A null argument clears the handlers, after which the three preference commands return
    // ERR_UNIMPLCMD.
    g_prefs = handlers ? *handlers : SystemPrefsHandlers{};
}

// Sets the switches, then makes the globals, then registers the table and the constants. An error
// from the table registration returns before any constant is made, but the globals stay.
int system_lib_init(VMState* vm) {
    g_single_music = 1;
    g_debug_output = run_debug_output();
    register_globals(vm, kSystemCommands, false);
    // Keeps rows already present, so another library's environment commands survive only if they
    // were registered before this point.
    register_globals(vm, kEnvironmentCommands, true);
    if (int e = register_command_table(kSystemCommands, "system")) return e;
    vm_register_static_constants(vm, kSystemConstants);
    vm_register_static_constants(vm, error_constants());
    // Static because the constant table below holds a pointer into this string, which must stay
    // valid after the function returns.
    static const std::string version = version_string();
    static const ConstantEntry version_constant[] = {{"GLIMMERIX", version.c_str(), 0}, {nullptr, nullptr, 0}};
    vm_register_static_constants(vm, version_constant);
    // The error rows of start-up's own registration find their names taken.
    return system_errors_register(vm);
}
