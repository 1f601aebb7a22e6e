#include "vm/vm_error.h"

#include "base/error_codes.h"
#include "vm/vm_hooks.h"

void vm_throw(VMState* L, int code)
{
    // A plugin intercepting the running command hears of the error first; the unwinding
    // happens all the same, so no raise ever returns into the VM.
    if (vm_plugin_hooks.notify_error) vm_plugin_hooks.notify_error(L, code);
    throw VMError{code};
}

void vm_throw_memory(VMState*)
{
    // No plugin hears of it here: the command it happens in raises ERR_MEM in its turn.
    throw VMMemoryError{{ERR_MEM}};
}
