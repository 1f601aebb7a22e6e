// The "arexx" library's command table: these commands exist only on other platforms.
#include "libs/arexx_lib.h"

#include "runtime/handler_helpers.h"
#include "runtime/library_registry.h"

namespace {

const CommandEntry kArexxCommands[] = {
    {"SendRexxCommand", noop_unsupported},
    {"RunRexxScript", noop_unsupported},
    {"CreateRexxPort", noop_unsupported},
    {nullptr, nullptr},
};

}  // namespace

int arexx_lib_init(VMState* vm) { return register_library_commands(vm, kArexxCommands, "arexx"); }
