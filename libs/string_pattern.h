// The pattern engine of the string library and its four commands.
#pragma once

struct VMState;

int string_cmd_patternfindstr(VMState* vm);
int string_cmd_patternfindstrdirect(VMState* vm);
int string_cmd_patternfindstrshort(VMState* vm);
int string_cmd_patternreplacestr(VMState* vm);
