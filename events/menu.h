// Menu objects: a tree of titles, items and sub-items made from a script table, with
// per-item toggle, radio, selected and disabled flags. This platform has no menus of its
// own: the program draws them (text/menu_dialog.h), pop-up menus and a display's menu
// bar alike, from the tree held here, which is the whole state: selection and queries
// work on it (a display's bar shows its menu object's tree, so its states last while the
// window is closed), and a choice reaches the script through the menu raw event
// ("OnMenuSelect").
//
// Invariants kept here:
// - depth 0 holds titles, 1 items, 2 sub-items; nothing deeper exists;
// - a radio group is a run of consecutive radio items on one level; selecting one item
//   clears the others of its group;
// - a menu is never half made: a parse error frees what it parsed.
//
// Threads: script thread only.
#pragma once

#include <cstdint>

#include "runtime/object_registry.h"

struct Display;
struct OsDisplay;
struct OsInputEvent;
struct VMState;

enum : int32_t { MENUITEM_TOGGLE = 1, MENUITEM_SELECTED = 2, MENUITEM_DISABLED = 4, MENUITEM_RADIO = 8 };

struct MenuNode {
    MenuNode* next;
    char* title;  // null for a separator
    char* id;     // null when none
    char* hotkey; // null when none
    int32_t flags;
    MenuNode* children;
};

struct Menu {
    ObjectHeader header;  // type OBJTYPE_MENU, id, user data, next
    MenuNode* tree;
};

ObjectHeader** menu_list_anchor();

// A node made while parsing: title (null: separator), id and hotkey (null: none).
// nullptr when out of memory.
MenuNode* menu_node_new(const char* title, const char* id, const char* hotkey, int32_t flags);
void menu_tree_free(MenuNode* tree);

// Appends a menu holding the tree (a numbered id replaces the menu of that number,
// unless a display uses it: ERR_MENUATTACHED, the tree then freed). An empty tree is
// ERR_EMPTYMENUTREE. 0 and the menu, or an error.
int menu_create(VMState* vm, int32_t number, int automatic, MenuNode* tree, Menu** out);
// 0, ERR_FINDARRAY (automatic id) or ERR_FINDMENU (number recorded for the message).
int menu_find(const ObjectId& id, Menu** out);
// The same without the menu (the display's "menu" option asks it).
int menu_exists(const ObjectId& id);
// ERR_MENUATTACHED while a display uses it, else unlinks and frees it.
int menu_free(VMState* vm, Menu* menu);
void menu_free_all(VMState* vm);
// 1 when a display has the menu as its menu bar.
int menu_attached(const Menu* menu);

// The item whose id text equals item (case-insensitive), depth first from the level;
// *group_start receives the first item of its radio group. Null when none (the id is
// recorded for ERR_FINDMENUITEM).
MenuNode* menu_find_item(MenuNode* level, const char* item, MenuNode** group_start);

// The four item setters on a menu object: select (set 2), deselect (clear 2), enable
// (clear 4), disable (set 4). Select and deselect need a toggle or radio item, and a
// radio item cannot be deselected (ERR_WRONGUSAGE). 0 or an error.
enum MenuItemOp : int32_t { MENUOP_SELECT, MENUOP_DESELECT, MENUOP_ENABLE, MENUOP_DISABLE };
int menu_item_change(Menu* menu, const char* item, MenuItemOp op);
// IsMenuItemSelected (query_disabled 0; toggle or radio item needed) and
// IsMenuItemDisabled: 0 and the answer in *out, or an error.
int menu_item_query(Menu* menu, const char* item, int query_disabled, int* out);
// The same on a display's menu bar: ERR_NOCONTEXTMENU for display 0, then the display's
// own checks (not found, no menu, closed, full screen).
int display_menu_item_change(const ObjectId& display, const char* item, MenuItemOp op);
int display_menu_item_query(const ObjectId& display, const char* item, int query_disabled, int* out);

// Sets the item's selected flag in the tree, clearing the other items of its radio
// group; nothing when there is no such item.
void menu_select_item(MenuNode* level, const char* item);
// 1 when a menu shows the item (found on that level or below) as selected: a toggle or
// radio item with the flag, or the first item of a radio group none of whose items has it.
int menu_node_shown_selected(MenuNode* level, const MenuNode* item);
// The user chose the item (on that level or below): a radio item becomes the selected one
// of its group, a toggle item flips. The item's selected state now (0 for a plain item).
int menu_apply_choice(MenuNode* level, MenuNode* item);
// PopupMenu: shows the children of the menu's first title with their top left at x, y of
// the current display's picture (200000 on an axis: the pointer's position there; without
// an open window of the current display, x, y of the screen) and waits for a choice, which
// is applied and posted; a cancel posts nothing. ERR_UNSUPPORTEDFEAT without a window
// system. 0 or an error.
int menu_popup(Menu* menu, int32_t x, int32_t y);

// The program's own menus (text/menu_dialog.h), filled at start-up.
struct MenuDialogHooks {
    // Shows the items as a pop-up menu at x, y of the screen until the user chooses one
    // (*chosen) or cancels (*chosen null). ERR_UNSUPPORTEDFEAT without a window system.
    int (*popup)(MenuNode* items, int32_t x, int32_t y, MenuNode** chosen);
    // The menu bar over a display's picture: its height (0: none can be shown), its
    // drawing with the open title (-1: none), the title under x, and a run from a title
    // (*chosen as for a pop-up; by_key: opened from the keyboard).
    int32_t (*bar_height)();
    void (*bar_draw)(OsDisplay* window, MenuNode* titles, int open);
    int (*bar_title_at)(MenuNode* titles, int32_t x);
    int (*bar_run)(OsDisplay* window, MenuNode* titles, int open, bool by_key, MenuNode** chosen);
};
extern MenuDialogHooks g_menu_dialog_hooks;

// The bar of a display's window (screen/backend.h's menu bar hooks, the display record
// as void*): a windowed display that is not scaled and has no shape shows its menu's
// titles above its picture.
int32_t menu_bar_height_of(void* display);
void menu_bar_draw_of(void* display);
// Input of a display window with a bar, in the window's coordinates: 1 when the bar
// takes it (a click on the bar, F10, Control with an item's hotkey), which then does not
// reach the script; the menu opens after the input pass (menu_bar_open_pending).
int menu_bar_input(Display* display, const OsInputEvent* event, int32_t bar);
void menu_bar_open_pending();

// Posts a choice for the display: raw menu event with a copy of the item's id text (an
// empty text without one) and its selected state. 0 or an error.
int post_menu_event(Display* display, const MenuNode* item, int selected);
