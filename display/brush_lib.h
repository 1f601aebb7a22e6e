// The "brush" library: registration of its commands, constants and object list, and
// the release of every brush at shut-down.
#pragma once

#include "runtime/library_registry.h"

struct VMState;

int brush_lib_init(VMState* vm);
void brush_lib_free(VMState* vm);
struct PalApplyRequest;
// Runs a pen or palette request of a command through the palette library; with push its
// number result is the command's result (1), else 0. An error code otherwise.
int run_palette_request(VMState* vm, const PalApplyRequest& request, bool push);

// The command table in registration order (ended by a null name).
const CommandEntry* brush_command_table();
