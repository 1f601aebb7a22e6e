// The "serial" library: serial ports opened, set up, read and written by scripts.
#pragma once

struct VMState;

int serial_lib_init(VMState* vm);
// GetAttribute's hook for SERIAL objects: finds the port (COUNT needs none and is answered
// by the object library) and passes every attribute on.
int serial_attribute(VMState* vm, int attribute);
// Closes every port (shut-down).
void serial_lib_free(VMState* vm);
