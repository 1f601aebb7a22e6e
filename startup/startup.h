// Start-up and shutdown of both editions. The program entries convert their arguments
// and call startup_main (player) or startup_main_full (full edition).
#pragma once

#include <string>

#include "startup/run_state.h"

enum { GX_VERSION_MAJOR = 10, GX_VERSION_MINOR = 0 };

int startup_main(int count, const char* const* args);
int startup_main_full(int count, const char* const* args);

// The banner lines (without the trailing blank lines).
std::string startup_banner(bool full);

// The pieces of the sequence, usable one by one.
int startup_init(VMState* vm, RunState* rs, AppletSettings* as, int count, const char* const* args, bool full);
int startup_open_script(VMState* vm, RunState* rs, AppletSettings* as);
void startup_report_error(VMState* vm, RunState* rs, int code);
int startup_cleanup(int code, VMState* vm, RunState* rs, AppletSettings* as);

std::string get_start_directory();

// 1 when this program carries an appended applet.
int startup_linked();
