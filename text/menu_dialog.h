// The program's own menus: pop-up panes drawn like the program's dialogs (a window of
// their own each, the built-in face, text/dialog_canvas.h) and worked with the mouse and
// the keyboard. The menu layer (events/menu.h) reaches them through g_menu_dialog_hooks.
//
// A pane lists the items of one level: separators as lines, a selected toggle item
// with a filled square and a selected radio item with a diamond before its title, a
// hotkey as "Ctrl+K" at the right, an item with a submenu with an arrow; a disabled item
// is grey and cannot be chosen. UP and DOWN move the highlight, RIGHT (or RETURN, or a
// click) opens a submenu, LEFT and ESC close it, RETURN or a click chooses; ESC on the
// first pane, a click outside the panes or a pane's closing cancels.
//
// With no window system nobody could answer: ERR_UNSUPPORTEDFEAT then. Script thread
// only (it owns the windows).
#pragma once

#include <cstdint>

struct MenuNode;
struct OsDisplay;

// Shows the items with the pane's top left at x, y of the screen and waits: 0 with
// *chosen the item chosen, or null when cancelled.
int menu_dialog_popup(MenuNode* items, int32_t x, int32_t y, MenuNode** chosen);

// The menu bar over a display's picture: one row of the titles (text/menu_dialog.cpp
// measures it), its height in pixels (0 without a window system).
int32_t menu_dialog_bar_height();
// Draws the bar of the window with the titles, the open one (-1: none) highlighted.
void menu_dialog_bar_draw(OsDisplay* window, MenuNode* titles, int open);
// The title under x of the bar, or -1.
int menu_dialog_bar_title_at(MenuNode* titles, int32_t x);
// Opens the title's items below it and waits as a pop-up does; LEFT and RIGHT on the
// first pane and clicks on the bar go to the other titles, a click on the open title
// or on the picture closes; by_key highlights the pane's first row. 0 with *chosen the
// item chosen, or null.
int menu_dialog_bar_run(OsDisplay* window, MenuNode* titles, int open, bool by_key, MenuNode** chosen);
