// The constants start-up declares (the running platform's, the coroutine states) and the
// lookup through which the compiler reads registered constants.
#pragma once

#include <functional>
#include <string>

struct VMState;

int startup_register_constants(VMState* vm);

// Looks name (lower-cased) up in the VM's constants; false when unknown.
bool startup_find_constant(VMState* vm, const std::string& name, bool* is_string, double* number,
                           std::string* text);

// Defines the constants of a SETCONSTANTS text; ERR_ARGS for bad syntax, ERR_CSTDOUBLEDEF
// (name recorded) for a name already declared, or a number error.
int startup_set_constants(VMState* vm, const char* text);
