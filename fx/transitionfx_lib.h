// The "transitionfx" library: the transition commands and the effect constants.
#pragma once

struct VMState;

int transitionfx_lib_init(VMState* vm);
