// The running program's icons at start-up: the applet's icon file, the icon-size
// options and the icons linked into the program become the icon set its windows show.
#pragma once

struct AppletSettings;
struct RunState;

// The start-up step after the code is loaded; 0 or the error that ends the start-up.
int startup_load_app_icons(AppletSettings* as, RunState* rs);
