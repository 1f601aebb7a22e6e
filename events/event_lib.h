// The "event" library: its command table, constants, init and shut-down.
#pragma once

struct VMState;

int event_lib_init(VMState* vm);
// Frees label events, pending records, the port, the timers, the event types and the
// raw events.
void event_shutdown(VMState* vm);

// Handlers of CreatePort, SendMessage and RunCallback (event_ports_lib.cpp).
int cmd_create_port(VMState* vm);
int cmd_send_message(VMState* vm);
int cmd_run_callback(VMState* vm);
