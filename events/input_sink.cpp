#include "events/input_sink.h"

int input_pump_pass(VMState*) { return 0; }
void input_sink_event(const OsInputEvent*, void*) {}
void input_sink_free() {}
