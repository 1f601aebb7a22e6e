// The "draw" and "vectorgraphics" libraries' start and end (library registry rows).
#pragma once

#include "vm/vm_state.h"

int draw_lib_init(VMState* vm);
void draw_lib_free(VMState* vm);
int vectorgraphics_lib_init(VMState* vm);
void vectorgraphics_lib_free(VMState* vm);
