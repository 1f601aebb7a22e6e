#include "vm/vm_error.h"

#include "vm/vm_hooks.h"

void vm_throw(VMState* L, int code)
{
    // A plugin intercepting the running command hears of the error first; the unwinding
    // happens all the same, so no raise ever returns into the VM.
    if (vm_plugin_hooks.notify_error) vm_plugin_hooks.notify_error(L, code);
    throw VMError{code};
}
