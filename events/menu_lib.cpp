// The "menu" library: its command table, constants, the reading of menu trees, init and
// shut-down.
#include "events/menu_lib.h"

#include "base/error_codes.h"
#include "core/number_conv.h"
#include "events/menu.h"
#include "runtime/errors.h"
#include "runtime/handler_helpers.h"
#include "runtime/library_registry.h"
#include "vm/vm_api.h"
#include "vm/vm_aux.h"
#include "vm/vm_labels.h"

namespace {

constexpr int kDeepestLevel = 2;  // titles, items, sub-items

// Turns an index counted from the top into one counted from the bottom: with 5 values on the
// stack, -1 becomes 5. The parsing functions push more values while they still use the table,
// which would shift a negative index to another value.
int absolute(VMState* vm, int index) { return index < 0 ? vm_get_top(vm) + index + 1 : index; }

// A text field of the entry: null when absent; anything but a string is 1197.
int text_field(VMState* vm, int entry, const char* key, const char** out) {
    // The fetched value stays on the stack after the return; parse_entry drops it with its
    // vm_set_top once the node has been made.
    vm_push_string(vm, key);
    vm_raw_get(vm, entry);
    *out = nullptr;
    if (vm_is_nil(vm, -1)) return 0;
    if (vm_type(vm, -1) != VT_STRING) return ERR_STRINGEXPECTED;
    *out = vm_to_string(vm, -1);
    return 0;
}

int parse_level(VMState* vm, int table, int depth, MenuNode** out);

// One entry at the top of the stack: its node (with its submenu) or an error.
int parse_entry(VMState* vm, int entry, int depth, MenuNode** out) {
    // Height to go back to on success. The error returns leave their values on the stack, since
    // the error ends the whole command.
    const int base = vm_get_top(vm);
    vm_raw_get_index(vm, entry, 0);
    const char* title = nullptr;
    // Below depth 0 a nil or an empty title gives a separator (a null title). A menu title must
    // have text: at depth 0 an empty string is ERR_WRONGUSAGE and nil is ERR_STRINGEXPECTED. A
    // number is not accepted in place of a string.
    if (vm_type(vm, -1) == VT_STRING) {
        title = vm_to_string(vm, -1);
        if (!*title) {
            if (depth == 0) return ERR_WRONGUSAGE;
            title = nullptr;
        }
    } else if (depth == 0 || !vm_is_nil(vm, -1)) {
        return ERR_STRINGEXPECTED;
    }
    vm_raw_get_index(vm, entry, 1);
    MenuNode* children = nullptr;
    int32_t flags = 0;
    const char* id = nullptr;
    const char* hotkey = nullptr;
    // A table at index 1 makes the entry a parent, and its "flags", "id" and "hotkey" fields are
    // then not read. Titles are parsed at depth 0, their items at 1 and sub-items at 2, so a table
    // inside a sub-item is ERR_MENUCOMPLEXITY.
    if (vm_is_table(vm, -1)) {
        if (depth >= kDeepestLevel) return ERR_MENUCOMPLEXITY;
        if (int rc = parse_level(vm, absolute(vm, -1), depth + 1, &children)) return rc;
    } else if (!vm_is_nil(vm, -1)) {
        return ERR_TABLEORNIL;
    } else {
        vm_push_string(vm, "flags");
        vm_raw_get(vm, entry);
        if (!vm_is_nil(vm, -1)) flags = num_to_i32(vm_check_number_field(vm, -1, "flags"));
        // The flags are bits: 10 (radio 8 + selected 2) passes, 9 (radio 8 + toggle 1) is refused.
        if ((flags & MENUITEM_RADIO) && (flags & MENUITEM_TOGGLE)) return ERR_RADIOTOGGLEMENU;
        if (int rc = text_field(vm, entry, "id", &id)) return rc;
        if (int rc = text_field(vm, entry, "hotkey", &hotkey)) return rc;
    }
    MenuNode* node = menu_node_new(title, id, hotkey, flags);
    if (!node) {
        // No node owns the parsed submenu yet, so it must be freed here; parse_level only frees
        // the nodes already linked into its own list.
        menu_tree_free(children);
        return ERR_MEM;
    }
    node->children = children;
    *out = node;
    vm_set_top(vm, base);
    return 0;
}

// The level table's entries from index 0 up to the first nil.
int parse_level(VMState* vm, int table, int depth, MenuNode** out) {
    *out = nullptr;
    // The link the next node goes into: first *out, then the next field of the last node.
    // parse_entry writes it only on success, so after an error *out leads to finished nodes only.
    MenuNode** tail = out;
    for (int i = 0;; ++i) {
        vm_raw_get_index(vm, table, i);
        // The first nil ends the level: with entries at 0, 1 and 3 only the first two are read.
        if (vm_is_nil(vm, -1)) {
            vm_pop(vm, 1);
            return 0;
        }
        int rc = vm_is_table(vm, -1) ? parse_entry(vm, absolute(vm, -1), depth, tail) : ERR_TABLEORNIL;
        if (rc) {
            // Frees the earlier entries of this level. Each level of the recursion does the same
            // on its way out, so nothing remains of a tree that failed deep down.
            menu_tree_free(*out);
            *out = nullptr;
            return rc;
        }
        vm_pop(vm, 1);
        tail = &(*tail)->next;
    }
}

// The tree is parsed in full before menu_create runs, so a bad table leaves an existing menu of
// the same number untouched. With a nil id the menu's pointer is pushed as its id and 1 result is
// reported; a numbered id returns nothing.
int cmd_create_menu(VMState* vm) {
    check_arg_count(vm, 2, 2, 6, 0);
    const NewObjectId given = get_new_object_id_arg(vm, 1);
    vm_check_table(vm, 2);
    MenuNode* tree = nullptr;
    if (int rc = parse_level(vm, 2, 0, &tree)) return rc;
    Menu* menu = nullptr;
    if (int rc = menu_create(vm, given.number, given.nil, tree, &menu)) return rc;
    if (!given.nil) return 0;
    vm_push_pointer(vm, menu);
    return 1;
}

int cmd_free_menu(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    ObjectId id{};
    get_object_id_arg(&id, vm, 1);
    Menu* menu = nullptr;
    if (int rc = menu_find(id, &menu)) return rc;
    return menu_free(vm, menu);
}

// (id, item id, optional menu flag): a menu object with the flag, else a display.
struct ItemArgs {
    ObjectId id;
    const char* item;
    int menu_object;
};

ItemArgs item_args(VMState* vm) {
    check_arg_count(vm, 2, 3, 0, 0);
    ItemArgs a{};
    get_object_id_arg(&a.id, vm, 1);
    a.item = vm_check_string(vm, 2, nullptr);
    // A missing third argument and a 0 both mean that the id names a display.
    a.menu_object = vm_get_top(vm) >= 3 && vm_check_int32(vm, 3) != 0;
    return a;
}

// Common body of the four setter commands. Only a menu object is looked up here; a display id is
// passed on as it is, and display_menu_item_change makes its own checks.
int change_item(VMState* vm, MenuItemOp op) {
    const ItemArgs a = item_args(vm);
    if (!a.menu_object) return display_menu_item_change(a.id, a.item, op);
    Menu* menu = nullptr;
    if (int rc = menu_find(a.id, &menu)) return rc;
    return menu_item_change(menu, a.item, op);
}

int query_item(VMState* vm, int query_disabled) {
    const ItemArgs a = item_args(vm);
    int answer = 0;
    int rc = 0;
    if (a.menu_object) {
        Menu* menu = nullptr;
        rc = menu_find(a.id, &menu);
        if (!rc) rc = menu_item_query(menu, a.item, query_disabled, &answer);
    } else {
        rc = display_menu_item_query(a.id, a.item, query_disabled, &answer);
    }
    // The answer is pushed only when both the lookup and the query succeeded, and always as 1 or
    // 0.
    if (rc) return rc;
    vm_push_number(vm, answer ? 1 : 0);
    return 1;
}

int cmd_select_menu_item(VMState* vm) { return change_item(vm, MENUOP_SELECT); }
int cmd_deselect_menu_item(VMState* vm) { return change_item(vm, MENUOP_DESELECT); }
int cmd_is_menu_item_selected(VMState* vm) { return query_item(vm, 0); }
int cmd_disable_menu_item(VMState* vm) { return change_item(vm, MENUOP_DISABLE); }
int cmd_enable_menu_item(VMState* vm) { return change_item(vm, MENUOP_ENABLE); }
int cmd_is_menu_item_disabled(VMState* vm) { return query_item(vm, 1); }

// (id, optional x, optional y; 200000 is the pointer's position on that axis).
int cmd_popup_menu(VMState* vm) {
    check_arg_count(vm, 1, 3, 0, 0);
    ObjectId id{};
    get_object_id_arg(&id, vm, 1);
    Menu* menu = nullptr;
    // Each axis falls back to the pointer by itself: with x given and y left out, the menu opens
    // at that x and at the pointer's y.
    const int32_t x = vm_get_top(vm) >= 2 ? num_to_i32(vm_check_number(vm, 2)) : 200000;
    const int32_t y = vm_get_top(vm) >= 3 ? num_to_i32(vm_check_number(vm, 3)) : 200000;
    if (int rc = menu_find(id, &menu)) return rc;
    return menu_popup(menu, x, y);
}

// The null entry ends the table and must stay last.
const CommandEntry kMenuCommands[] = {
    {"CreateMenu", cmd_create_menu},
    {"FreeMenu", cmd_free_menu},
    {"SelectMenuItem", cmd_select_menu_item},
    {"DeselectMenuItem", cmd_deselect_menu_item},
    {"IsMenuItemSelected", cmd_is_menu_item_selected},
    {"DisableMenuItem", cmd_disable_menu_item},
    {"EnableMenuItem", cmd_enable_menu_item},
    {"IsMenuItemDisabled", cmd_is_menu_item_disabled},
    {"PopupMenu", cmd_popup_menu},
    {nullptr, nullptr},
};

const ConstantEntry kMenuConstants[] = {
    {"MENUITEM_TOGGLE", nullptr, MENUITEM_TOGGLE},
    {"MENUITEM_SELECTED", nullptr, MENUITEM_SELECTED},
    {"MENUITEM_DISABLED", nullptr, MENUITEM_DISABLED},
    {"MENUITEM_RADIO", nullptr, MENUITEM_RADIO},
    {nullptr, nullptr, 0},
};

}  // namespace

// A failure to register the commands stops the start-up before the constants and the menu list are
// registered. The list's registration gives the final result.
int menu_lib_init(VMState* vm) {
    if (int rc = register_library_commands(vm, kMenuCommands, "menu")) return rc;
    vm_register_static_constants(vm, kMenuConstants);
    return objreg_register_list_once(menu_list_anchor());
}

void menu_lib_free(VMState* vm) { menu_free_all(vm); }
