// The "icon" library: its command table, constants, init and shut-down.
#pragma once

struct VMState;

int icon_lib_init(VMState* vm);
void icon_lib_free(VMState* vm);
