// The pump pass without a display adapter: the display windows' events and presents,
// the window system's input, and the requests to close windows or end the program.
//
// A close request of a display is posted as a raw event; when the display has no
// "closewindow" handler it also sets the quit flag, so the run ends. A request of the
// window system to end the program counts as a close request of every open display
// (and ends the run when no display is open), unless the same pass already saw a
// window's close request (the window system sends both for the last window).
//
// Threads: script thread only.
#pragma once

struct VMState;

// One pass (display_pump_pass, then the input sink's pass, then the quit requests).
void sync_displays(VMState* vm);
// Fills the display layer's window-event link (the display layer's own handler still
// runs first) and its display-unlink link. Start-up calls it once.
void event_sync_install();
