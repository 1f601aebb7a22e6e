// Display declarations: their defaults and the name tables of display modes and backfill
// types. The option readers every way of describing a display goes through are in
// display/display_args.h.
//
// Threads: script thread only.
#pragma once

#include <cstdint>

#include "display/display.h"

// Resets a backfill to "none" (colours unset, centred picture, no key colour).
void backfill_spec_init(BackfillSpec* spec);
// Clears a declaration, resets its backfill and sets mode 1.
void display_entry_init(DisplayDecl* decl);

// The value of a mode or backfill-type name (case-insensitive), -1 when unknown; and
// the name of a value, "(not found)" when unknown.
int32_t display_mode_value(const char* name);
const char* display_mode_name(int32_t value);
int32_t backfill_type_value(const char* name);
const char* backfill_type_name(int32_t value);

