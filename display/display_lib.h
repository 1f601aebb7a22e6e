// The "display" library's registration and its release at shut-down.
#pragma once

struct VMState;

// Creates the display-list lock, registers the commands and constants and hands the
// display list to the object registry. 0 or an error code.
int display_lib_init(VMState* vm);
// Closes every window and frees every display.
void display_lib_free(VMState* vm);
