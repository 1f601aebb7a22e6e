// The "joystick" library: polls game controllers through the platform's joystick read.
#pragma once

struct VMState;

int joystick_lib_init(VMState* vm);
void joystick_lib_free(VMState* vm);
