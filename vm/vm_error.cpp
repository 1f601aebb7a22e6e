#include "vm/vm_error.h"

void vm_throw(VMState*, int code)
{
    throw VMError{code};
}
