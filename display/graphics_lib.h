// The "graphics" library's registration and its release at shut-down.
#pragma once

struct VMState;

// Registers the commands and constants and hands the clip-region list to the object
// registry. 0 or an error code.
int graphics_lib_init(VMState* vm);
// Frees every clip region.
void graphics_lib_free(VMState* vm);
