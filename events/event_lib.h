// The "event" library: its command table, constants, init and shut-down.
#pragma once

struct VMState;

int event_lib_init(VMState* vm);
// Frees label events, pending records, the port, the timers, the event types and the
// raw events.
void event_shutdown(VMState* vm);
