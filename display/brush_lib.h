// The "brush" library: registration of its commands, constants and object list, and
// the release of every brush at shut-down.
#pragma once

#include "runtime/library_registry.h"

struct VMState;

int brush_lib_init(VMState* vm);
void brush_lib_free(VMState* vm);
// The command table in registration order (ended by a null name).
const CommandEntry* brush_command_table();
