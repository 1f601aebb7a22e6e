// The full-screen character console: the operations of the console library's advanced
// mode over the system's curses library. A window is an opaque handle; null stands for
// the standard screen wherever a window is taken. Script thread only.
#pragma once

#include <cstdint>

struct OsConsoleWindow;

// Style bits of the scripts (1 NORMAL, 2 STANDOUT, 4 UNDERLINED, 8 ITALIC, 16 REVERSE,
// 32 BLINK, 64 DIM, 128 BOLD, 256 PROTECT, 512 INVISIBLE, 1024 ALTCHARSET) and the
// attributes of the curses library.
uint32_t os_console_style_attrs(uint32_t style);
uint32_t os_console_attrs_style(uint64_t attrs);
// A console character from a character, style bits and a colour pair (-1 none), and
// back into its three parts, in the curses library's own layout.
uint32_t os_console_compose(uint32_t ch, uint32_t style, int pair);
void os_console_decompose(uint32_t value, uint32_t* ch, uint32_t* style, int* pair);
// The curses character of line-drawing entry 0..31 (BLOCK .. VLINE in the scripts'
// order); valid once the screen is started.
uint32_t os_console_line_char(int index);
// The colour numbers of black, blue, green, cyan, red, magenta, yellow, white (0..7).
int os_console_color_constant(int index);

// Starts and ends the screen. 0, or -1 when the terminal cannot be used.
int os_console_start();
void os_console_end();

enum class OsConsoleOp {
    Clear, Erase, Move, CurX, CurY, MaxX, MaxY, BegX, BegY, GetCh, Refresh, DelCh, InsCh, DeleteLine, InsertLine,
    Scroll, Beep, Flash, InCh, Bkgd, GetBkgd, Box, HLine, VLine, Touch, MoveWindow, CursorSet, KillChar, EraseChar,
    AddCh, AttrSet, AttrOn, AttrOff, AttrGet, PairGet, Keypad, ScrollOk, ClearOk, LeaveOk, ImmedOk, Echo, NoDelay,
    CBreak, NewLine, HalfDelay, HasColors, StartColor, DefaultColors, Colors, ColorPairs, InitPair, ColorOn,
    InitColor, ChgAt,
};
// One curses call on the window with up to three integer arguments; the result is the
// call's value (the error results of curses are negative).
int64_t os_console_op(OsConsoleOp op, OsConsoleWindow* win, int64_t a = 0, int64_t b = 0, int64_t c = 0);
// Text in UTF-8 added at the cursor (all of it), or inserted before it. -1 on failure.
int os_console_add_text(OsConsoleWindow* win, const char* text);
int os_console_insert_text(OsConsoleWindow* win, const char* text);
// A line read with echo into buffer (size bytes with the terminator). -1 on failure.
int os_console_read_line(OsConsoleWindow* win, char* buffer, int size);
// The characters of up to size - 1 cells from the cursor, one byte each.
int os_console_read_cells(OsConsoleWindow* win, char* buffer, int size);
// The eight border characters (0: the default of each).
void os_console_border(OsConsoleWindow* win, const uint32_t chars[8]);
// The colours of a pair and the red, green and blue (0..1000) of a colour. -1 on failure.
int os_console_pair_content(int pair, int* foreground, int* background);
int os_console_color_content(int color, int* red, int* green, int* blue);

// Windows: mode 0 a new window (screen position), 1 a window inside parent at a position
// relative to it, 2 a window inside parent at a screen position. Null on failure.
OsConsoleWindow* os_console_window_new(OsConsoleWindow* parent, int mode, int width, int height, int x, int y);
void os_console_window_free(OsConsoleWindow* win);
// Copies source into target: with a rectangle (copywin), or the whole window with or
// without blanks (overlay, overwrite).
int os_console_copy(OsConsoleWindow* source, OsConsoleWindow* target, const int* rect, int overlay);
