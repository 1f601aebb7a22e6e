// The "console" library: its command table, constants, init and shut-down.
#pragma once

struct VMState;

int console_lib_init(VMState* vm);
// Ends advanced mode as DisableAdvancedConsole does.
void console_exit(VMState* vm);
