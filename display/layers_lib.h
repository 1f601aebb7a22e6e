// The "layers" library's registration and its release at shut-down.
#pragma once

struct VMState;

// Registers the commands and starts the layers module (its refresh list). 0 or an error
// code.
int layers_lib_init(VMState* vm);
// Frees what the layers module keeps.
void layers_lib_free(VMState* vm);
