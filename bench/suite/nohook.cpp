// Link-time wrapper for vm_set_hook used by glimmerix-nohook: every hook request keeps
// its call/return/count parts but loses the line mask, so scripts run without the
// per-line hook. The symbol names are the mangled name of
// int vm_set_hook(VMState*, VMHook, int, int).
#include "vm/vm_state.h"

extern "C" int __real__Z11vm_set_hookP7VMStatePFvS0_P7VMDebugPiEii(VMState* L, VMHook hook, int mask,
                                                                     int count);

extern "C" int __wrap__Z11vm_set_hookP7VMStatePFvS0_P7VMDebugPiEii(VMState* L, VMHook hook, int mask,
                                                                     int count) {
    mask &= ~static_cast<int>(HOOK_LINE);
    if (mask == 0) hook = nullptr;
    return __real__Z11vm_set_hookP7VMStatePFvS0_P7VMDebugPiEii(L, hook, mask, count);
}
