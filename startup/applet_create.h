// Creating declared resources at start-up, one table row per entry type. By default a
// type is created by the script command a script would call for it (OpenFile for a file,
// LoadBrush for a brush ...) with the declaration's options as arguments; a program
// without that command reports the declaration ("This program cannot create the
// declared brush 1: LoadBrush is not available!"). The subsystem that owns a type
// registers its own creator with applet_register_creator, which replaces the command.
//
// Displays, plugin requirements, warnings and the application icon are not created
// through the rows' default: displays by CreateDisplay after every other type
// (applet_display.cpp), plugins before them (applet_require.cpp), warnings are printed
// and the icon belongs to the icon loader. A creator registered for RES_DISPLAY or
// RES_REQUIRE still replaces those steps.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "files/applet_format.h"
#include "files/applet_reader.h"

struct VMState;
struct RunState;

// Marks of the shared-image step: later declarations of the same image load the decoded
// copy that the first one keeps.
enum : int { RESOURCE_MARK_CACHE = 1, RESOURCE_MARK_CACHE_ALPHA = 2, RESOURCE_MARK_CACHED_LOAD = 4 };

// What a creator is asked to make.
struct ResourceRequest {
    const AppletEntry& entry;
    const std::string& file_name;  // the declared name, or the ":::chunk" name of its linked data
    const RunState* run;
    int marks;              // RESOURCE_MARK_* of the entry
};

// Makes the object of one declared resource; 0 or an error code.
using ResourceCreator = int (*)(VMState* vm, const ResourceRequest& request);
// Pushes the arguments of a type's command; their count, or a negative error code.
using ResourceArguments = int (*)(VMState* vm, const ResourceRequest& request);

// One row of the creator table.
struct ResourceCreatorRow {
    const char* type_name;        // as reports name the type ("brush")
    const char* command;          // the command that creates it ("LoadBrush"), or null
    ResourceArguments arguments;  // that command's arguments; null: the id and the file name
    ResourceCreator creator;      // the default creator; null: created in a step of its own
};

// Installs the creator of a type (a subsystem's own); null restores the row's default.
void applet_register_creator(int32_t type, ResourceCreator creator);
// The creator now in force for a type, or null.
ResourceCreator applet_resource_creator(int32_t type);
// The row of a type, or null for a type outside the table.
const ResourceCreatorRow* applet_creator_row(int32_t type);
// The script command that creates a type ("OpenFile" ...), or null.
const char* applet_resource_command(int32_t type);

// The default of the command-created types: calls the row's command with its arguments,
// or reports a program without the command.
int applet_create_by_command(VMState* vm, const ResourceRequest& request);

// Creates one declared resource through the creator in force; 0 or an error code.
int applet_create_resource(VMState* vm, const RunState* rs, const AppletEntry& e, int marks);

// The shared-image marks of every entry (in the entries' order).
std::vector<int> applet_mark_shared_images(const std::vector<AppletEntry>& entries);
