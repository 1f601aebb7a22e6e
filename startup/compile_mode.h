// Compile mode of the full edition (COMPILE): the script is compiled per target and
// handed to the build driver, which writes the applet and links the programs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct VMState;
struct RunState;
struct AppletSettings;

// Runs the build for the opened script. 0 or an error code.
int startup_compile_mode(VMState* vm, RunState* rs, AppletSettings* as);

// Applies the option bits of an applet that is about to run: they replace the run-flags
// word, and bit 0x10 switches debug output off.
void startup_apply_applet_options(RunState* rs, int32_t options);

// Reads a link database (LINKFILES, LINKFONTS): one name a line, double-quoted or a bare
// word, blank lines skipped; the names are appended to *names. 0, ERR_READFILE (the
// file's name recorded) or ERR_LFSYNTAX.
int startup_read_link_db(const std::string& file, std::vector<std::string>* names);
