#include "events/event_ports.h"

#include "runtime/handler_helpers.h"

int cmd_create_port(VMState* vm) { return cmd_not_built(vm); }
int cmd_send_message(VMState* vm) { return cmd_not_built(vm); }
int cmd_run_callback(VMState* vm) { return cmd_not_built(vm); }
int set_ipc_adapter(PluginInfo*, uint32_t) { return 0; }
void event_ports_allow_adapters(int) {}
void event_ports_install() {}
void event_ports_shutdown(VMState*) {}
