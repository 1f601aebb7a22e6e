// The VM-side readers of the text options that fill a TextParams: tab stops and the
// list levels.
#pragma once

#include "text/text_layout.h"

struct VMState;

// Reads "tabs" of the options table at `table`: a missing or nil value leaves the tab
// stops alone (*given 0). 0 or ERR_TABEXPECTED3, ERR_NUMTABLEARG, ERR_INTERNAL.
int text_read_tabs_option(VMState* vm, int table, TextParams* params, int* given);
// Reads "listbullet", "listindent", "listoffset", "listspacing" and their "def" forms.
// With initialise the defaults (or the "def" values) go to all 32 levels first.
// 0 or ERR_WRONGUSAGE, ERR_TABEXPECTED3.
int text_read_list_options(VMState* vm, int table, TextParams* params, int initialise, int* given);
