#include "runtime/library_registry.h"

#include "core/text_encoding.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "runtime/file_stream.h"
#include "vm/vm_api.h"
#include "vm/vm_aux.h"


namespace {

CommandTableNode* g_tables = nullptr;

// What the built-in libraries put into a new VM, rounded up to powers of two: about 950
// globals (the commands and library tables) and their names. Reserving it up front spares
// the rehash at every doubling on the way there. (Constants live in the VM's constant
// store, which indexes them on first use.)
constexpr int kStartupGlobalsLog2 = 10;
constexpr int kStartupStrings = 2048;

void write_line(FileStream* s, const char* text) {
    // Longer lines are cut, as in every dump.
    const size_t length = std::min<size_t>(std::strlen(text), 126);
    fstream_write(s, text, length);
    fstream_write(s, "\n", 1);
}

}  // namespace

int register_command_table(const CommandEntry* table, const char* library) {
    auto* node = new (std::nothrow) CommandTableNode{};
    if (!node) return 1000;
    node->table = table;
    if (library) {
        std::strncpy(node->library, library, sizeof node->library - 1);
        node->library[sizeof node->library - 1] = 0;
    }
    CommandTableNode** p = &g_tables;
    while (*p) p = &(*p)->next;
    *p = node;
    return 0;
}

const char* find_command_name(const char* name) {
    if (!name) return nullptr;
    for (const CommandTableNode* n = g_tables; n; n = n->next)
        for (const CommandEntry* e = n->table; e && e->name; ++e)
            if (text_casecmp(e->name, name) == 0) return e->name;
    return nullptr;
}

const CommandTableNode* command_tables() { return g_tables; }

void dump_command_names(const char* file) {
    FileStream* s = file ? fstream_open(file, FSTREAM_WRITE) : nullptr;
    if (!s) return;
    for (const CommandTableNode* n = g_tables; n; n = n->next) {
        char head[128];
        std::snprintf(head, sizeof head, "::%s", n->library);
        write_line(s, head);
        unsigned rows = 0;
        for (const CommandEntry* e = n->table; e && e->name; ++e) ++rows;
        std::snprintf(head, sizeof head, "%u", rows);
        write_line(s, head);
        for (const CommandEntry* e = n->table; e && e->name; ++e) write_line(s, e->name);
    }
    write_line(s, "::end");
    fstream_close(s);
}

void dump_preprocessor_names(const char* file) {
    static const char* const names[] = {
        "BGPIC",   "BRUSH",   "ANIM",         "SPRITE",  "SAMPLE",    "MUSIC",       "FILE",
        "FONT",    "VIDEO",   "VERSION",      "APPTITLE", "APPAUTHOR", "APPCOPYRIGHT", "APPDESCRIPTION",
        "APPVERSION", "APPICON", "BACKFILL",  "SCREEN",  "DISPLAY",   "INCLUDE",     "OPTIONS",
        "REQUIRE", "MENU",    "APPIDENTIFIER", "WARNING", "ERROR",    "IF",          "ELSEIF",
        "ELSE",    "ENDIF",   "ICON",         "DIRECTORY", "LINKER",  "PALETTE",     "CATALOG",
        "APPENTRY",
    };
    FileStream* s = file ? fstream_open(file, FSTREAM_WRITE) : nullptr;
    if (!s) return;
    for (const char* n : names) write_line(s, n);
    fstream_close(s);
}

void command_tables_reset() {
    while (g_tables) {
        CommandTableNode* n = g_tables->next;
        delete g_tables;
        g_tables = n;
    }
}

int startup_register_libraries(VMState* vm, void* run_state, void* applet_settings, const LibraryEntry* rows,
                               int count) {
    vm_reserve(vm, kStartupGlobalsLog2, kStartupStrings);
    vm_registry_set_pointer(vm, "applet", applet_settings);
    vm_registry_set_pointer(vm, "clargs", run_state);
    vm_push_string(vm, "inclevels");
    vm_new_table(vm);
    vm_push_string(vm, "count");
    vm_push_number(vm, 0);
    vm_raw_set(vm, -3);
    vm_raw_set(vm, VM_REGISTRY_INDEX);
    vm_push_string(vm, "_g");
    vm_push_value(vm, VM_GLOBALS_INDEX);
    vm_raw_set(vm, VM_GLOBALS_INDEX);

    // What the libraries make stays referenced (by the globals and the registry), so a
    // collection while they register would find nothing to free: the collector waits,
    // then counts from twice what is in use, as after a cycle.
    const int threshold_kb = vm_gc_threshold_kb(vm);
    vm_set_gc_threshold_kb(vm, -1);
    int code = 0;
    try {
        for (int i = 0; i < count && code == 0; ++i) {
            if (!rows[i].init) continue;
            vm_set_top(vm, 0);
            vm_push_value(vm, VM_GLOBALS_INDEX);
            code = rows[i].init(vm);
            vm_set_top(vm, 0);
        }
    } catch (...) {
        vm_set_gc_threshold_kb(vm, threshold_kb);
        throw;
    }
    vm_set_gc_threshold_kb(vm, std::max(threshold_kb, 2 * vm_gc_count_kb(vm)));
    if (code != 0) return code;
    // The graphics and sound libraries add their runtime-tag hooks from their own
    // registration once they exist (register_runtime_tag_setter/getter).
    return 0;
}

void startup_free_libraries(VMState* vm, const LibraryEntry* rows, int count) {
    for (int i = count - 1; i >= 0; --i)
        if (rows[i].free) rows[i].free(vm);
}

void dump_constant_names(VMState* vm, const char* file) {
    FileStream* s = file ? fstream_open(file, FSTREAM_WRITE) : nullptr;
    if (!s) return;
    vm_each_constant(
        vm,
        [](const char* key, void* data) {
            bool platform = false;
            for (const char* p : vm_platform_constants) platform = platform || text_casecmp(p, key) == 0;
            if (!platform) write_line(static_cast<FileStream*>(data), key);
        },
        s);
    for (const char* p : vm_platform_constants) {
        char lower[128];
        size_t n = 0;
        for (; p[n] && n < sizeof lower - 1; ++n)
            lower[n] = static_cast<char>((p[n] >= 'A' && p[n] <= 'Z') ? p[n] + 32 : p[n]);
        lower[n] = 0;
        write_line(s, lower);
    }
    fstream_close(s);
}

int register_library_commands(VMState* vm, const CommandEntry* table, const char* library) {
    // A command row is laid out as a registration row.
    static_assert(sizeof(CommandEntry) == sizeof(VMRegEntry) && offsetof(CommandEntry, handler) == offsetof(VMRegEntry, func));
    vm_register_library(vm, nullptr, reinterpret_cast<const VMRegEntry*>(table), 0);
    return register_command_table(table, library);
}
