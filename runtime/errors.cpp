/*
 * Keeps the state of the current error and turns codes into texts. A failing call stores its
 * number or string argument here and hands back a code; raise_command_error then records source,
 * line and function and throws the code into the VM, and the text and report functions combine
 * code, arguments and position. Arguments and context are single shared slots, so a message has to
 * be built before another error overwrites them. Hooks in g_error_hooks may replace the catalog,
 * the position lookup and the output; without them the built-in fallbacks are used.
 */
#include "runtime/errors.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "runtime/chunk_name.h"
#include "runtime/error_messages.h"
#include "runtime/library_registry.h"
#include "runtime/tags.h"
#include "vm/vm_debug.h"
#include "vm/vm_error.h"
#include "vm/vm_hooks.h"

ErrorHooks g_error_hooks;

namespace {

int g_arg_number = 0;
char g_arg_text[ERROR_ARG_TEXT_SIZE] = "";

char g_ctx_source[ERROR_CONTEXT_SIZE] = "";
// "----" stands for no known function, and build_error_report leaves the function part out when it
// finds it. A line of -1 likewise means that none is recorded.
char g_ctx_function[ERROR_CONTEXT_SIZE] = "----";
int g_ctx_line = -1;
int g_last_raised = 0;

struct UserError {
    UserError* next;
    // The one byte declared here already pays for the terminating zero, so a text of n characters
    // needs sizeof(UserError) + n bytes.
    char text[1];  // stored in the same allocation
};
UserError* g_user_errors = nullptr;

// The result is cut to fit and terminated for any nonzero size; a null source counts as empty.
void copy_bounded(char* dst, size_t size, const char* src) {
    if (size == 0) return;
    if (!src) src = "";
    size_t n = std::strlen(src);
    if (n > size - 1) n = size - 1;
    std::memcpy(dst, src, n);
    dst[n] = 0;
}

const UserError* user_error(int index) {
    const UserError* u = g_user_errors;
    for (int i = 0; u && i < index; ++i) u = u->next;
    return u;
}

// For these codes the message shows only the file part of the string argument, not its whole path.
bool is_file_loading_error(int code) {
    switch (code) {
        case 1044: case 1045: case 1065: case 1170: case 1356: case 1357:
        case 1358: case 1403: case 1450: case 1574: case 1611: case 1643:
            return true;
        default:
            return false;
    }
}

}  // namespace

void set_error_arg_number(int number) { g_arg_number = number; }
void set_error_arg_string(const char* text) { copy_bounded(g_arg_text, sizeof g_arg_text, text); }
int error_arg_number() { return g_arg_number; }
// Stores the index and passes the code through, so a caller can do both in one return statement.
int arg_error_code(int code, int index) {
    g_arg_number = index;
    return code;
}
const char* error_arg_string() { return g_arg_text; }

// Codes follow the position in the list: the third text registered gets ERR_FIRST_USER + 2. New
// nodes therefore have to go at the end, since inserting elsewhere would shift codes already
// handed out. The same text registered twice gets two codes.
int register_user_error(const char* text) {
    if (!text) text = "";
    size_t n = std::strlen(text);
    void* mem = ::operator new(sizeof(UserError) + n, std::nothrow);
    if (!mem) return ERR_MEM;
    auto* u = static_cast<UserError*>(mem);
    u->next = nullptr;
    std::memcpy(u->text, text, n + 1);
    int index = 0;
    UserError** p = &g_user_errors;
    while (*p) {
        p = &(*p)->next;
        ++index;
    }
    *p = u;
    return ERR_FIRST_USER + index;
}

const char* get_catalog_message(int id) {
    const char* builtin = "";
    for (const ErrorMessage& m : g_error_messages) {
        if (m.id == id) {
            builtin = m.text;
            break;
        }
    }
    // The hook receives the built-in text, which is empty for an unknown id, and may return null
    // to keep it.
    if (g_error_hooks.catalog) {
        const char* t = g_error_hooks.catalog(id, builtin);
        if (t) return t;
    }
    return builtin;
}

// Returns a pointer into path, not a copy: "a/b:c.gxp" gives "c.gxp", and a path that ends in a
// separator gives "".
const char* error_file_part(const char* path) {
    if (!path) return "";
    const char* part = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\' || *p == ':') part = p + 1;
    return part;
}

// Expands the placeholders by hand, so a message with stray percent signs is never used as a
// printf format. Only the first %s and the first %d are replaced: "%s: %d of %d" with "x" and 5
// gives "x: 5 of %d". Inserted text is not scanned again.
std::string format_message(const char* format, const char* text, int number) {
    std::string out;
    if (!format) return out;
    bool used_s = false, used_d = false;
    for (const char* p = format; *p; ++p) {
        if (*p == '%' && p[1] == '%') {
            out += '%';
            ++p;
        } else if (*p == '%' && p[1] == 's' && !used_s) {
            out += text ? text : "";
            used_s = true;
            ++p;
        } else if (*p == '%' && p[1] == 'd' && !used_d) {
            out += std::to_string(number);
            used_d = true;
            ++p;
        } else {
            out += *p;
        }
    }
    return out;
}

char* error_message_for_code(int code, char* buffer, size_t size) {
    if (!buffer || size == 0) return buffer;
    const char* text;
    if (code == 0) {
        text = get_catalog_message(MSG_NO_ERROR);
    } else if (code == ERR_OPENFONT || code == ERR_ERRORCALLED) {
        text = g_arg_text;
        // Returning before format_message keeps percent signs in the argument as they are.
        copy_bounded(buffer, size, text);  // the argument is the message itself
        return buffer;
    } else if (code >= ERR_FIRST_BUILTIN && code <= ERR_LAST_BUILTIN &&
               g_error_catalog_ids[code - ERR_FIRST_BUILTIN] >= 0) {
        text = get_catalog_message(g_error_catalog_ids[code - ERR_FIRST_BUILTIN]);
    } else if (code >= ERR_FIRST_USER && user_error(code - ERR_FIRST_USER)) {
        text = user_error(code - ERR_FIRST_USER)->text;
    } else {
        text = get_catalog_message(MSG_UNKNOWN_ERROR);
    }

    std::string out;
    if (std::strstr(text, "%s")) {
        if (is_chunk_name(g_arg_text)) {
            char part[ERROR_ARG_TEXT_SIZE] = "";
            bool ok;
            if (g_error_hooks.chunk_file_part) {
                ok = g_error_hooks.chunk_file_part(g_arg_text, part, sizeof part) != 0;
            } else {
                ChunkName cn;
                ok = parse_chunk_name(g_arg_text, &cn);
                if (ok) copy_bounded(part, sizeof part, error_file_part(cn.name.c_str()));
            }
            // This overwrites the shared argument itself: after ":::chunk120:45*dir/a.txt?prog"
            // has been shortened to "a.txt" by the fallback, error_arg_string returns "a.txt" too,
            // and a second call takes the ordinary branch below.
            copy_bounded(g_arg_text, sizeof g_arg_text, ok ? part : "unknown");
            out = format_message(text, g_arg_text, g_arg_number);
        } else {
            // Here only the displayed text is shortened; the stored argument keeps its full path.
            const char* arg = is_file_loading_error(code) ? error_file_part(g_arg_text) : g_arg_text;
            out = format_message(text, arg, g_arg_number);
        }
    } else if (std::strstr(text, "%d")) {
        out = format_message(text, nullptr, g_arg_number);
    } else {
        out = format_message(text, nullptr, 0);  // only "%%" changes
    }
    copy_bounded(buffer, size, out.c_str());
    return buffer;
}

// The name is handed out as a pointer, not copied. Without a script_name hook it points at the
// shared context buffer, so its text changes with the next recorded error.
char* get_error_text(VMState* vm, int code, char* buffer, size_t size, const char** name, int* line) {
    error_message_for_code(code, buffer, size);
    if (g_rtag_line_info) {
        if (name) *name = current_script_name(vm);
        if (line) *line = current_script_line(vm);
    } else {
        if (name) *name = nullptr;
        if (line) *line = 0;
    }
    return buffer;
}

std::string build_error_report(VMState* vm, const char* message, int plain) {
    std::string text;
    if (plain || !g_rtag_line_info) {
        text = message ? message : "";
    } else {
        const char* file = error_file_part(current_script_name(vm));
        std::string line = std::to_string(current_script_line(vm));
        text = std::string(message ? message : "") + "\n" + get_catalog_message(MSG_FILE) + ": " + file +
               " (" + get_catalog_message(MSG_CURRENT_LINE) + ": " + line;
        // The closing bracket is added afterwards, so the position part is complete with or
        // without a function name.
        if (std::strcmp(g_ctx_function, "----") != 0)
            text += std::string(" - ") + get_catalog_message(MSG_IN_FUNCTION) + ": " + g_ctx_function;
        text += ")";
    }
    if (text.size() > ERROR_REPORT_SIZE - 1) text.resize(ERROR_REPORT_SIZE - 1);
    return text;
}

int format_error_report(VMState* vm, const char* message, int plain, int icon) {
    std::string text = build_error_report(vm, message, plain);
    if (g_error_hooks.requester) return g_error_hooks.requester(vm, "GlimmerixPlayer", text.c_str(), icon);
    std::fprintf(stderr, "%s\n", text.c_str());
    return 0;
}

std::string format_error_printed(const char* name, int line, const char* message) {
    if (!message) message = "";
    if (name) return std::string(name) + ":" + std::to_string(line) + ": " + message + "\n";
    return std::string(get_catalog_message(402)) + ": " + message + "\n";
}

std::string format_error_machine(const char* name, int line, const char* message) {
    if (!message) message = "";
    if (name) return "@_gxerror" + std::to_string(line) + ":" + name + "*" + message;
    return std::string("@_gxerror0:\"\"*") + message;
}

// The source name is left in place; errors_reset clears it separately.
void error_context_reset() {
    g_ctx_line = -1;
    copy_bounded(g_ctx_function, sizeof g_ctx_function, "----");
}

void error_context_set(const char* source, const char* function, int line) {
    // A null source keeps the previous name, whereas a null function resets the name to "----".
    if (source) copy_bounded(g_ctx_source, sizeof g_ctx_source, source);
    copy_bounded(g_ctx_function, sizeof g_ctx_function, function ? function : "----");
    g_ctx_line = line;
}

const char* error_context_source() { return g_ctx_source; }
const char* error_context_function() { return g_ctx_function; }
int error_context_line() { return g_ctx_line; }

namespace {

// The failing function's name for a report: the first level of the call stack, from the
// running function outward, that is a nameless script function ("<<unnamed>>"), or a
// named script function or command. A command is named as written in its table.
void record_function_name(VMState* vm) {
    // Set first, so a null VM or a stack without a suitable level leaves "----" and not the name
    // from an earlier error.
    copy_bounded(g_ctx_function, sizeof g_ctx_function, "----");
    if (!vm) return;
    VMDebugInfo info{};
    for (int level = 0; vm_get_stack_level(vm, level, &info); ++level) {
        if (!vm_get_info(vm, "Sn", &info)) break;
        const bool script = std::strcmp(info.what, "Glimmerix") == 0;
        const bool command = std::strcmp(info.what, "C") == 0;
        const char* name;
        if (!*info.namewhat) {
            if (!script) continue;
            name = "<<unnamed>>";
        } else if (script) {
            name = info.name ? info.name : "anonymous";
        } else if (command) {
            const char* written = find_command_name(info.name);
            name = written ? written : info.name ? info.name : "anonymous";
        } else {
            continue;
        }
        copy_bounded(g_ctx_function, sizeof g_ctx_function, name);
        return;
    }
}

}  // namespace

void record_current_line(VMState* vm) {
    // Without this hook, source and line stay as error_context_set left them and only the function
    // name is refreshed.
    if (g_error_hooks.record_line)
        g_error_hooks.record_line(vm, g_ctx_source, sizeof g_ctx_source, &g_ctx_line);
    record_function_name(vm);
}

const char* current_script_name(VMState* vm) {
    if (g_error_hooks.script_name) {
        const char* n = g_error_hooks.script_name(vm, g_ctx_source, g_ctx_line);
        if (n) return n;
    }
    return g_ctx_source;
}

int current_script_line(VMState* vm) {
    // Unlike the script_name hook, this one has no way to decline: whatever it returns is used.
    if (g_error_hooks.script_line) return g_error_hooks.script_line(vm, g_ctx_source, g_ctx_line);
    return g_ctx_line;
}

void raise_command_error(VMState* vm, int code) {
    // Stored before the branch, so last_raised_error reports the code even when nothing is thrown.
    g_last_raised = code;
    // In this mode the function returns normally, so the calling command carries on and has to
    // handle the failure itself.
    if (g_rtag_raise_errors == 0) {
        if (g_rtag_callbacks == 0) error_context_reset();
        return;
    }
    // The position is recorded before the throw, while the failing call is still on the stack that
    // record_function_name walks.
    record_current_line(vm);
    if (g_rtag_callbacks == 0 && g_error_hooks.stop_run) g_error_hooks.stop_run(vm);
    vm_throw(vm, code);
}

int last_raised_error() { return g_last_raised; }

// Codes from register_user_error lose their meaning here, and the next registration starts at
// ERR_FIRST_USER again. The hooks stay installed.
void errors_reset() {
    while (g_user_errors) {
        UserError* n = g_user_errors->next;
        ::operator delete(g_user_errors);
        g_user_errors = n;
    }
    g_arg_number = 0;
    g_arg_text[0] = 0;
    g_ctx_source[0] = 0;
    error_context_reset();
    g_last_raised = 0;
}

void errors_install_vm_hooks() {
    vm_error_hooks.set_error_arg_number = set_error_arg_number;
    vm_error_hooks.set_error_arg_string = set_error_arg_string;
    vm_error_hooks.record_error_position = [](VMState* vm, int line) {
        if (g_error_hooks.record_line) {
            record_current_line(vm);
        } else if (g_ctx_line == -1) {
            g_ctx_line = line;
        }
    };
}
