// Eval: a numeric expression evaluated from text at run time.
#pragma once

struct VMState;

int string_cmd_eval(VMState* vm);
