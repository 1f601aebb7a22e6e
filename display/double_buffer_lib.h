// The double buffer's handlers: BeginDoubleBuffer, EndDoubleBuffer and Flip (rows of the
// "brush" library).
#pragma once

struct VMState;

int cmd_begin_double_buffer(VMState* vm);
int cmd_end_double_buffer(VMState* vm);
int cmd_flip(VMState* vm);
