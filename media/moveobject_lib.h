// The "moveobject" library: registration.
#pragma once

struct VMState;

int moveobject_lib_init(VMState* vm);
