// The program's own dialog windows (the requester dialogs of text/req_dialog.h): a plain
// window of its own with a back buffer the dialog draws whole, outside the display list.
// The dispatch to the platform's windows (platform/os_display.h) is here, as every other
// window call of the layers above is in this folder.
//
// Threads: script thread only (it owns the window system).
#pragma once

#include <cstdint>

struct OsDisplay;
struct OsDisplayEvent;

// 1 when a dialog can be seen: the window system starts and is not the headless one.
int dialog_window_available();
// A centred window of that client size, shown and activated. 0 or the platform's error.
int dialog_window_open(const char* title, int32_t width, int32_t height, OsDisplay** out);
// A menu's pane: a borderless window of that client size with its top left at x, y of
// the screen, kept above the others, shown and activated. 0 or the platform's error.
int dialog_window_open_at(const char* title, int32_t x, int32_t y, int32_t width, int32_t height, OsDisplay** out);
void dialog_window_close(OsDisplay* window);
// Gives the window the keyboard focus.
void dialog_window_activate(OsDisplay* window);
// Where the window's client area starts on the screen.
void dialog_window_origin(OsDisplay* window, int32_t* x, int32_t* y);
// Takes the waiting window events (see os_display_pump).
int dialog_window_pump(void (*sink)(const OsDisplayEvent* event, void* user), void* user);
// Shows width x height pixels (stride = width) at the window's top left.
void dialog_window_show(OsDisplay* window, const uint32_t* pixels, int32_t width, int32_t height);
// Presents the window when something changed.
void dialog_window_present(OsDisplay* window);
