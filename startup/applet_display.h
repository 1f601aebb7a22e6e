// Declared displays at start-up: display 1 is always declared; the legacy settings and
// the command line's overrides apply to it (to every display with ALLDISPLAYS) unless
// the applet locked them; a display whose declaration asks to remember its position
// takes the placement the preferences keep; then CreateDisplay(id, options) opens it.
// The declarations stay available to the display library either way.
#pragma once

#include <vector>

#include "files/applet_reader.h"

struct VMState;
struct RunState;
struct AppletSettings;
struct DeclaredResources;

// Appends a display-1 declaration with its defaults (active, the given title).
void applet_add_display_decl(std::vector<AppletEntry>& entries, const char* title);
// The display declarations after the start-up run applied every override, in order
// (for the display library). Fields carry the names the applet reader uses; the scale
// factor is kept in millionths ("scalefactor"), the command-line window size as
// "restorewidth" / "restoreheight".
const std::vector<AppletEntry>& applet_display_decls();
void applet_display_decls_reset();

// Pushes the application's preferences table (for remembered display placements) and
// returns 0, or returns nonzero with nothing pushed. Installed by the preferences layer.
using PlacementReader = int (*)(VMState* vm);
void applet_set_placement_reader(PlacementReader reader);

// Adds display 1 when it is not declared and applies the legacy and command-line
// settings to the declared displays.
void applet_apply_display_overrides(DeclaredResources& declared, const RunState* rs, const AppletSettings& as);

// Keeps one display declaration for applet_display_decls and creates it through
// CreateDisplay(id, options), or through the creator registered for RES_DISPLAY;
// without either the declaration is only kept. require_flags: those of the plugins
// required at start-up; bgpic1: background picture 1 is declared. 0 or an error code.
int applet_create_display(VMState* vm, const RunState* rs, const AppletEntry& e, int require_flags, bool bgpic1);
