// The built-in library registry and the list of registered command tables.
#pragma once

#include <cstdint>

#include "vm/vm_labels.h"  // ConstantEntry
#include "vm/vm_state.h"

struct CommandEntry {
    const char* name;  // as shown to users, e.g. "GetAttribute"; null ends a table
    VMCFunction handler;
};

// One row of a program's library table: the library's name, its registration, and what
// releases its objects at shutdown.
struct LibraryEntry {
    const char* name;
    int (*init)(VMState* vm);   // null: the library is not built in this program
    void (*free)(VMState* vm);  // null: nothing to release
};


struct CommandTableNode {
    CommandTableNode* next;
    const CommandEntry* table;
    char library[64];
};

// Stores the run's records in the registry ("applet", "clargs"), makes "inclevels" and
// the global "_g", then calls the init of every row in order (rows without one are
// passed over) with the globals table on the stack top. The program's own table of
// built-in libraries lives with the start-up, which links every library.
int startup_register_libraries(VMState* vm, void* run_state, void* applet_settings, const LibraryEntry* rows,
                               int count);
// Calls the free of every row that has one, last row first (a library may use the ones
// registered before it while it releases its objects).
void startup_free_libraries(VMState* vm, const LibraryEntry* rows, int count);
int register_command_table(const CommandEntry* table, const char* library);
// Makes every command of the table (ended by a null name) a global of the VM and
// registers the table under the library's name.
int register_library_commands(VMState* vm, const CommandEntry* table, const char* library);
// The name as written in its table of the first command equal to name ignoring case.
const char* find_command_name(const char* name);
const CommandTableNode* command_tables();
void dump_command_names(const char* file);
void dump_preprocessor_names(const char* file);
// The registered constant names, then the platform constant names lower-cased.
void dump_constant_names(VMState* vm, const char* file);
// Forgets the registered command tables (tests and exit).
void command_tables_reset();
