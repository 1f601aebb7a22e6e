// How VM errors travel: vm_throw unwinds to the innermost protected run with a C++
// exception that carries the error code.
#pragma once

struct VMState;

struct VMError {
    int code;
};

[[noreturn]] void vm_throw(VMState* L, int code);
