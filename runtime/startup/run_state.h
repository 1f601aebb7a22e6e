// The run records and the accessors start-up provides for them.
#pragma once

#include "runtime/run_state.h"

// The records of the running program (null outside a run).
RunState* get_clargs_record(VMState* vm);
AppletSettings* get_applet_record(VMState* vm);
void startup_set_records(RunState* rs, AppletSettings* as);
