// The console's state: the mode, the current window, colour mode, the pen table and the
// console windows (object type OBJTYPE_CONSOLEWINDOW). Script thread only.
#pragma once

#include <cstdint>

#include "core/object_id.h"
#include "runtime/object_registry.h"

struct OsConsoleWindow;
struct VMState;

struct ConsoleWindow {
    ObjectHeader header;  // type OBJTYPE_CONSOLEWINDOW, id, user data, next
    OsConsoleWindow* win;
    OsConsoleWindow* parent;  // null for a top-level window
};

struct ConsoleState {
    bool advanced = false;
    OsConsoleWindow* win = nullptr;  // null: the standard screen
    bool color_mode = false;
    int default_colors = 1;
    int32_t pens[256];
};
extern ConsoleState g_console;
extern ObjectHeader* g_console_windows;

// Marks every pen free.
void console_reset_pens();
// Starts the screen (nothing when on); 1678 when the terminal cannot be used.
int console_enable();
// Frees every window (newest first) and ends the screen; nothing when off.
void console_disable();
// Colour mode: 1677 when the terminal has no colours.
int console_start_colors();
int console_window_find(const ObjectId& id, ConsoleWindow** out);
int console_window_create(ObjectId* id, int32_t width, int32_t height, int32_t x, int32_t y, ConsoleWindow* parent,
                          int relative);
int console_window_free(const ObjectId& id);
// init_color of the pen and its entry in the table.
int console_set_pen(int pen, int32_t rgb);
// The RGB of a colour as the terminal holds it.
int32_t console_pen_rgb(int color);
