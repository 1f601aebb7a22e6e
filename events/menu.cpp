// Menu objects (see menu.h).
#include "events/menu.h"

#include <cstring>
#include "core/util.h"

#include "base/error_codes.h"
#include "core/memory.h"
#include "display/display.h"
#include "platform/os_input.h"
#include "screen/backend.h"
#include "screen/window_dispatch.h"
#include "events/raw_events.h"
#include "runtime/errors.h"
#include "runtime/object_library.h"
#include "runtime/object_types.h"

namespace {

// Keeps the menus in a linked list and carries out item choices on their trees, for display bars
// and popups alike. A menu owns its tree; displays refer to menus by id and look them up again
// when needed, so menu_create and menu_free refuse to destroy an attached one. Input on a bar just
// records which menu to open, and menu_bar_open_pending runs it afterwards. Popup, bar and hotkey
// choices all pass through menu_apply_choice, which updates the selection, and then
// post_menu_event. Drawing and the modal menus themselves are reached through g_menu_dialog_hooks.
ObjectHeader* g_menus = nullptr;

// The cast needs the header to be the first member of Menu.
Menu* as_menu(ObjectHeader* h) { return reinterpret_cast<Menu*>(h); }

char* menu_copy_text(const char* text) {
    if (!text) return nullptr;
    const size_t n = std::strlen(text) + 1;
    auto* copy = static_cast<char*>(sys_alloc(n, 0));
    if (copy) std::memcpy(copy, text, n);
    return copy;
}

void unlink_menu(Menu* menu) {
    for (ObjectHeader** link = &g_menus; *link; link = &(*link)->next) {
        if (*link != &menu->header) continue;
        *link = menu->header.next;
        return;
    }
}

// Does not check for displays that still show the menu; callers that care test menu_attached
// first.
void destroy_menu(VMState* vm, Menu* menu) {
    unlink_menu(menu);
    menu_tree_free(menu->tree);
    objdata_free_all(vm, &menu->header.user_data);
    sys_free(menu);
}

// A leaf item of a radio group counts as selected when it has the flag, or when no
// item of its group has it and it is the group's first item.
bool radio_selected(const MenuNode* item, const MenuNode* group) {
    if (item->flags & MENUITEM_SELECTED) return true;
    // A group is a run of neighbouring radio items, so the walk ends at the first item without the
    // radio flag. In a group A, B, C with no flag set, A reports selected; once B has the flag, A
    // no longer does.
    for (const MenuNode* n = group; n && (n->flags & MENUITEM_RADIO); n = n->next)
        if (n->flags & MENUITEM_SELECTED) return false;
    return item == group;
}

void select_in_group(MenuNode* item, MenuNode* group) {
    // The group is cleared first so that at most one of its items keeps the flag. A toggle item
    // skips this and leaves its neighbours alone.
    if (item->flags & MENUITEM_RADIO)
        for (MenuNode* n = group; n && (n->flags & MENUITEM_RADIO); n = n->next) n->flags &= ~MENUITEM_SELECTED;
    item->flags |= MENUITEM_SELECTED;
}

// The first node depth first from the level that matches (an id text, or the node
// itself); *group_start receives the first item of its radio group.
template <typename Match>
MenuNode* find_node(MenuNode* level, const Match& match, MenuNode** group_start) {
    // Tracks the current run of radio items on this level. An ordinary item between two runs
    // splits them into separate groups, and child levels start with a tracker of their own.
    MenuNode* group = nullptr;
    for (MenuNode* n = level; n; n = n->next) {
        if (n->flags & MENUITEM_RADIO) {
            if (!group) group = n;
        } else {
            group = nullptr;
        }
        if (match(n)) {
            *group_start = group ? group : n;
            return n;
        }
        // Children are searched before the next sibling, so with duplicate ids the item higher up
        // in the displayed order wins.
        if (MenuNode* found = find_node(n->children, match, group_start)) return found;
    }
    return nullptr;
}

MenuNode* find_in(MenuNode* level, const char* item, MenuNode** group_start) {
    // Items without an id are passed over; the comparison ignores case.
    return find_node(level, [item](const MenuNode* n) { return n->id && ascii_casecmp(n->id, item) == 0; },
                     group_start);
}

// The display's menu bar, after the display's checks.
int display_menu_of(const ObjectId& id, Menu** out) {
    if (id.number == 0 && !id.pointer) return ERR_NOCONTEXTMENU;
    Display* d = nullptr;
    if (int rc = display_find(id, &d)) return rc;
    if (!d->has_menu) return ERR_NOMENU;
    if (d->state == DISPLAY_CLOSED) return ERR_CLOSEDDISPLAY;
    if (d->full_screen) return ERR_FULLSCREEN;
    // The display's menu id may no longer resolve. To the caller that is the same as a display
    // without a menu, so both lookup errors become ERR_NOMENU.
    if (int rc = menu_find(d->menu, out)) return rc == ERR_FINDARRAY || rc == ERR_FINDMENU ? ERR_NOMENU : rc;
    return 0;
}

}  // namespace

ObjectHeader** menu_list_anchor() { return &g_menus; }

MenuNode* menu_node_new(const char* title, const char* id, const char* hotkey, int32_t flags) {
    auto* n = static_cast<MenuNode*>(sys_alloc(sizeof(MenuNode), 1));
    if (!n) return nullptr;
    // Null links matter for the failure path below: menu_tree_free then releases this node alone.
    std::memset(n, 0, sizeof *n);
    n->flags = flags;
    n->title = menu_copy_text(title);
    n->id = menu_copy_text(id);
    n->hotkey = menu_copy_text(hotkey);
    // A null argument is a legitimate absent text; a null copy of a given text means out of
    // memory.
    if ((title && !n->title) || (id && !n->id) || (hotkey && !n->hotkey)) {
        menu_tree_free(n);
        return nullptr;
    }
    return n;
}

// Frees a node, its following siblings and everything below them. Siblings are handled by the loop
// and children by recursion, so the stack depth follows the nesting and not the item count.
void menu_tree_free(MenuNode* tree) {
    while (tree) {
        // Read before the node is freed.
        MenuNode* next = tree->next;
        menu_tree_free(tree->children);
        sys_free(tree->title);
        sys_free(tree->id);
        sys_free(tree->hotkey);
        sys_free(tree);
        tree = next;
    }
}

// Takes over the tree: it is freed on failure too, so the caller must not use it after an error. A
// numbered menu replaces an unattached one of the same number.
int menu_create(VMState* vm, int32_t number, int automatic, MenuNode* tree, Menu** out) {
    if (!tree) return ERR_EMPTYMENUTREE;
    if (!automatic) {
        Menu* old = nullptr;
        if (menu_find(ObjectId{number, nullptr}, &old) == 0) {
            if (menu_attached(old)) {
                menu_tree_free(tree);
                return ERR_MENUATTACHED;
            }
            destroy_menu(vm, old);
        }
        // The lookup of a free number sets an error argument; that is the normal case here, so it
        // is dropped.
        error_context_reset();
    }
    auto* m = static_cast<Menu*>(sys_alloc(sizeof(Menu), 1));
    if (!m) {
        menu_tree_free(tree);
        return ERR_MEM;
    }
    std::memset(m, 0, sizeof *m);
    m->header.type = OBJTYPE_MENU;
    // An automatic menu is identified by its own address, a numbered one by its number with a null
    // pointer.
    m->header.id = automatic ? ObjectId{0, m} : ObjectId{number, nullptr};
    m->tree = tree;
    ObjectHeader** link = &g_menus;
    while (*link) link = &(*link)->next;
    *link = &m->header;
    *out = m;
    return 0;
}

int menu_find(const ObjectId& id, Menu** out) {
    for (ObjectHeader* h = g_menus; h; h = h->next) {
        if (object_id_equal(h->id, id)) {
            *out = as_menu(h);
            return 0;
        }
    }
    // The error argument is set for numbered ids alone, since a pointer id has no number to
    // report.
    if (id.pointer) return ERR_FINDARRAY;
    set_error_arg_number(id.number);
    return ERR_FINDMENU;
}

// Returns the lookup's code: 0 when the menu is found, an error when it is not.
int menu_exists(const ObjectId& id) {
    Menu* menu = nullptr;
    return menu_find(id, &menu);
}

int menu_attached(const Menu* menu) {
    // Attachment is not stored in the menu; it is worked out by comparing ids over the whole
    // display list.
    for (Display* d = display_list_head(); d; d = display_of(d->header.next))
        if (d->has_menu && object_id_equal(d->menu, menu->header.id)) return 1;
    return 0;
}

int menu_free(VMState* vm, Menu* menu) {
    if (menu_attached(menu)) return ERR_MENUATTACHED;
    destroy_menu(vm, menu);
    return 0;
}

// Attached menus are destroyed too, unlike in menu_free.
void menu_free_all(VMState* vm) {
    while (g_menus) destroy_menu(vm, as_menu(g_menus));
}

MenuNode* menu_find_item(MenuNode* level, const char* item, MenuNode** group_start) {
    MenuNode* found = find_in(level, item, group_start);
    // Names the item in the error message. menu_select_item goes to find_in directly to avoid
    // this, as a miss is no error there.
    if (!found) set_error_arg_string(item);
    return found;
}

int menu_item_change(Menu* menu, const char* item, MenuItemOp op) {
    MenuNode* group = nullptr;
    MenuNode* n = menu_find_item(menu->tree, item, &group);
    if (!n) return ERR_FINDMENUITEM;
    // Selection applies to toggle and radio items; enabling and disabling work on any item.
    const bool choice = n->flags & (MENUITEM_TOGGLE | MENUITEM_RADIO);
    switch (op) {
    case MENUOP_SELECT:
        if (!choice) return ERR_WRONGUSAGE;
        select_in_group(n, group);
        return 0;
    case MENUOP_DESELECT:
        // A radio item cannot be deselected by itself; selecting another item of its group does
        // that.
        if (!choice || (n->flags & MENUITEM_RADIO)) return ERR_WRONGUSAGE;
        n->flags &= ~MENUITEM_SELECTED;
        return 0;
    case MENUOP_ENABLE: n->flags &= ~MENUITEM_DISABLED; return 0;
    case MENUOP_DISABLE: n->flags |= MENUITEM_DISABLED; return 0;
    }
    return ERR_WRONGUSAGE;
}

int menu_item_query(Menu* menu, const char* item, int query_disabled, int* out) {
    MenuNode* group = nullptr;
    MenuNode* n = menu_find_item(menu->tree, item, &group);
    if (!n) return ERR_FINDMENUITEM;
    if (query_disabled) {
        *out = (n->flags & MENUITEM_DISABLED) ? 1 : 0;
        return 0;
    }
    if (!(n->flags & (MENUITEM_TOGGLE | MENUITEM_RADIO))) return ERR_WRONGUSAGE;
    *out = (n->flags & MENUITEM_RADIO) ? radio_selected(n, group) : (n->flags & MENUITEM_SELECTED) != 0;
    return 0;
}

int display_menu_item_change(const ObjectId& display, const char* item, MenuItemOp op) {
    Menu* m = nullptr;
    if (int rc = display_menu_of(display, &m)) return rc;
    return menu_item_change(m, item, op);
}

int display_menu_item_query(const ObjectId& display, const char* item, int query_disabled, int* out) {
    Menu* m = nullptr;
    if (int rc = display_menu_of(display, &m)) return rc;
    return menu_item_query(m, item, query_disabled, out);
}

// An unknown item is ignored, and the item's kind is not checked.
void menu_select_item(MenuNode* level, const char* item) {
    MenuNode* group = nullptr;
    if (MenuNode* n = find_in(level, item, &group)) select_in_group(n, group);
}

int menu_node_shown_selected(MenuNode* level, const MenuNode* item) {
    MenuNode* group = nullptr;
    // Searched by address, not id, to get the item's radio group; an item outside this level gives
    // 0.
    if (!find_node(level, [item](const MenuNode* n) { return n == item; }, &group)) return 0;
    if (item->flags & MENUITEM_RADIO) return radio_selected(item, group) ? 1 : 0;
    return (item->flags & MENUITEM_TOGGLE) && (item->flags & MENUITEM_SELECTED) ? 1 : 0;
}

// Returns the state after the choice, which goes into the menu event: 1 for a radio item even if
// it was already selected, the flipped state for a toggle, 0 for a plain item or one not found.
int menu_apply_choice(MenuNode* level, MenuNode* item) {
    MenuNode* group = nullptr;
    if (!find_node(level, [item](const MenuNode* n) { return n == item; }, &group)) return 0;
    if (item->flags & MENUITEM_RADIO) {
        select_in_group(item, group);
        return 1;
    }
    if (!(item->flags & MENUITEM_TOGGLE)) return 0;
    item->flags ^= MENUITEM_SELECTED;
    return (item->flags & MENUITEM_SELECTED) ? 1 : 0;
}

MenuDialogHooks g_menu_dialog_hooks{};

int menu_popup(Menu* menu, int32_t x, int32_t y) {
    // Either coordinate can ask for the pointer separately from the other.
    constexpr int32_t kAtPointer = 200000;
    if (!g_menu_dialog_hooks.popup || !menu->tree) return ERR_UNSUPPORTEDFEAT;
    Display* d = display_current();
    // Without an open display window the position is used as given, with 0 in place of a pointer
    // coordinate.
    int32_t sx = x == kAtPointer ? 0 : x, sy = y == kAtPointer ? 0 : y;
    if (d && d->state == DISPLAY_OPEN && d->os) {
        int32_t ox = 0, oy = 0, px = 0, py = 0;
        screen_client_origin(d->os, &ox, &oy);
        // Display coordinates start below the bar. With the client origin at (100, 50) and a bar
        // of 20, position (10, 5) becomes (110, 75).
        oy += screen_bar_height(d->os);
        display_get_mouse_pos(d, &px, &py);
        sx = ox + (x == kAtPointer ? px : x);
        sy = oy + (y == kAtPointer ? py : y);
    }
    MenuNode* chosen = nullptr;
    const int rc = g_menu_dialog_hooks.popup(menu->tree->children, sx, sy, &chosen);
    if (d && d->state == DISPLAY_OPEN && d->os) screen_activate(d->os);
    if (rc) return rc;
    // Closing the popup without a choice is a success and posts no event.
    if (!chosen) return 0;
    const int state = menu_apply_choice(menu->tree->children, chosen);
    return post_menu_event(d, chosen, state);
}

namespace {

// The menu a display shows as its bar, or null.
Menu* menu_bar_menu(Display* d) {
    if (!d || !d->has_menu) return nullptr;
    Menu* m = nullptr;
    if (menu_find(d->menu, &m)) {
        // A missing menu simply means no bar here, so the error argument left by the lookup is
        // dropped.
        error_context_reset();
        return nullptr;
    }
    return m;
}

// A bar's menu to open once the input pass is over.
struct MenuBarRequest {
    Display* display = nullptr;
    int title = 0;
    bool by_key = false;
};
// One slot: a later request in the same input pass replaces the earlier one.
MenuBarRequest g_menu_bar_request;

// ASCII letters only: 'a' (97) becomes 65, other codes pass unchanged.
uint32_t menu_upper(uint32_t c) { return c >= 'a' && c <= 'z' ? c - 32 : c; }

// The leaf with that one-character hotkey (compared without case), or null.
MenuNode* menu_hotkey_item(MenuNode* level, uint32_t key) {
    for (MenuNode* n = level; n; n = n->next) {
        // An item with children opens a submenu, so its own hotkey is not considered, only those
        // below it.
        if (n->children) {
            if (MenuNode* found = menu_hotkey_item(n->children, key)) return found;
            continue;
        }
        if (n->title && n->hotkey && n->hotkey[0] && !n->hotkey[1] &&
            menu_upper(static_cast<unsigned char>(n->hotkey[0])) == menu_upper(key))
            return n;
    }
    return nullptr;
}

void menu_bar_choose(Display* d, Menu* m, MenuNode* item) {
    const int state = menu_apply_choice(m->tree, item);
    post_menu_event(d, item, state);
}

}  // namespace

int32_t menu_bar_height_of(void* display) {
    auto* d = static_cast<Display*>(display);
    if (!menu_bar_menu(d) || !g_menu_dialog_hooks.bar_height) return 0;
    // The bar takes room in plain windows alone; other modes, shaped windows and scaled displays
    // get height 0.
    if (d->decl.mode != DISPMODE_WINDOWED || d->has_shape) return 0;
    if ((d->auto_scale || d->layer_scale) && d->scale_width > 0 && d->scale_height > 0) return 0;
    return g_menu_dialog_hooks.bar_height();
}

void menu_bar_draw_of(void* display) {
    auto* d = static_cast<Display*>(display);
    Menu* m = menu_bar_menu(d);
    if (m && d->os && g_menu_dialog_hooks.bar_draw) g_menu_dialog_hooks.bar_draw(d->os, m->tree, -1);
}

// Returns 1 when the bar consumes the event and 0 when it should go on to the display. Nothing
// modal runs here; opening a menu is just recorded.
int menu_bar_input(Display* d, const OsInputEvent* e, int32_t bar) {
    Menu* m = menu_bar_menu(d);
    if (!m || !g_menu_dialog_hooks.bar_run) return 0;
    if (e->kind == OS_INPUT_MOTION) return e->y < bar;
    switch (e->type) {
    case OS_RAW_LEFT_BUTTON:
    case OS_RAW_RIGHT_BUTTON:
    case OS_RAW_MIDDLE_BUTTON: {
        if (e->y >= bar) return 0;
        const int title = g_menu_dialog_hooks.bar_title_at(m->tree, e->x);
        // Only a left press on a title asks for a menu, but other button events within the bar are
        // consumed as well.
        if (e->c == 1 && e->type == OS_RAW_LEFT_BUTTON && title >= 0) g_menu_bar_request = {d, title, false};
        return 1;
    }
    case OS_RAW_KEY:
    case OS_RAW_TRANSLATED_KEY:
        // F10 opens the first menu by keyboard. Its release and its translated event are swallowed
        // too, so the script does not see half a key press.
        if (e->c == OS_KEY_F1 + 9) {
            if (e->type == OS_RAW_KEY && e->a == 1) g_menu_bar_request = {d, 0, true};
            return 1;
        }
        if (e->type == OS_RAW_KEY && e->a == 1 && e->c < 256 &&
            (uint32_t(e->b) & (OS_QUAL_LCONTROL | OS_QUAL_RCONTROL))) {
            MenuNode* item = menu_hotkey_item(m->tree, e->c);
            if (!item) return 0;
            // A disabled item still consumes its hotkey, but nothing is chosen.
            if (!(item->flags & MENUITEM_DISABLED)) menu_bar_choose(d, m, item);
            return 1;
        }
        return 0;
    default: return 0;
    }
}

void menu_bar_open_pending() {
    MenuBarRequest r = g_menu_bar_request;
    // Cleared before the menu runs, so a request recorded meanwhile is kept for the next call.
    g_menu_bar_request = {};
    if (!r.display) return;
    // The display may have lost its window or its menu while the input was read.
    bool listed = false;
    // The stored pointer is compared with the listed displays before it is dereferenced, since the
    // display may have been freed since the request.
    for (Display* d = display_list_head(); d && !listed; d = display_of(d->header.next)) listed = d == r.display;
    Menu* m = listed ? menu_bar_menu(r.display) : nullptr;
    if (!m || !r.display->os || !screen_bar_height(r.display->os)) return;
    MenuNode* chosen = nullptr;
    if (g_menu_dialog_hooks.bar_run(r.display->os, m->tree, r.title, r.by_key, &chosen) == 0 && chosen)
        menu_bar_choose(r.display, m, chosen);
}

int post_menu_event(Display* display, const MenuNode* item, int selected) {
    char* text = menu_copy_text(item && item->id ? item->id : "");
    if (!text) return ERR_MEM;
    const int posted = post_raw_event(display, RAWEV_MENU, 0, 0, selected ? 1u : 0u, text);
    // Only a result of 1 means the queue took over the text; otherwise it is freed here. A result
    // of 0 is still reported as success, a negative one as ERR_ADDSYSEVENT.
    if (posted != 1) sys_free(text);
    return posted < 0 ? ERR_ADDSYSEVENT : 0;
}
