// The "requester" library: its command table, constants and init.
#pragma once

struct VMState;

int requester_lib_init(VMState* vm);
