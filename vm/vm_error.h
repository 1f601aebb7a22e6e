// How VM errors travel: vm_throw unwinds to the innermost protected run with a C++
// exception that carries the error code.
#pragma once

struct VMState;

struct VMError {
    int code;
};

// The VM's own allocations failing (code ERR_MEM). A native function in which it
// happens returns ERR_MEM instead, raised like its other errors (vm_precall).
struct VMMemoryError : VMError {};

[[noreturn]] void vm_throw(VMState* L, int code);
[[noreturn]] void vm_throw_memory(VMState* L);
