// The "time" library: its command table, constants, init and shut-down.
#pragma once

struct VMState;

int time_lib_init(VMState* vm);
// Frees every stopwatch timer.
void time_lib_free(VMState* vm);
