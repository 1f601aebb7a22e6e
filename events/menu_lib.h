// The "menu" library: menu objects, their items' states and pop-up menus.
#pragma once

struct VMState;

int menu_lib_init(VMState* vm);
void menu_lib_free(VMState* vm);
