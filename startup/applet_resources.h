// Declared resources at start-up: before the main chunk runs, every resource that the
// script or applet declares is created, by the creator its type registered or by the
// script command a script would call for it (OpenFile for a file, LoadBrush for a brush
// ...), with the declaration's options as an options table.
//
// The parts, one file each:
//   applet_declarations  what the run keeps of its declarations, labels and constants
//   applet_create        the creator table by entry type and the command-based default
//   applet_options       the options tables of the creating commands
//   applet_display       display declarations, their overrides, placements, CreateDisplay
//   applet_require       plugins required at start-up, REQUIRETAGS
//   applet_header        the header pre-scan of the applet to run
// The entry types, block tags and stored flags are those of files/applet_format.h.
#pragma once

#include "files/applet_format.h"
#include "startup/applet_create.h"
#include "startup/applet_declarations.h"
#include "startup/applet_display.h"
#include "startup/applet_header.h"
#include "startup/applet_require.h"

struct VMState;
struct RunState;
struct AppletSettings;

// Creates every declared resource, applies the display overrides, prints the declared
// warnings and frees the declarations. 0 or the first error code. Displays are created
// by the "CreateDisplay" command (id, options) when the program has one (or a creator is
// registered for RES_DISPLAY); otherwise they are only kept for applet_display_decls.
int applet_run_preprocessor(VMState* vm, RunState* rs, AppletSettings* as);
