// The "locale" library: catalogs, the user's language and country, ISO codes, dates.
#pragma once

struct VMState;

int locale_lib_init(VMState* vm);
// Closes the current catalog (shut-down).
void locale_free_all();
