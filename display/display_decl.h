// Display declarations and options: the name tables of display modes and backfill types,
// and the readers every way of describing a display goes through (the options of
// CreateDisplay and OpenDisplay, the backfill table, region tables). Each reader stops
// at the first error and returns it; what it read before stays in the target record.
//
// Threads: script thread only.
#pragma once

#include <cstdint>

#include "display/display.h"

struct VMState;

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

// What display_read_options saw besides what it stored.
struct DisplayOptionsSeen {
    int32_t scale_size_given = 0;
    int32_t orientation_given = 0;
    int32_t x_given = 0, y_given = 0;
};

// Reads the common keys of an option table into target. creating: CreateDisplay reads
// (fill keys with fill style 1 by default, the size read). 0 or an error code.
int display_read_options(VMState* vm, int table, Display* target, bool creating, DisplayOptionsSeen* seen);
// "mode", "scrwidth", "scrheight", "scrdepth", "desktop" and the backfill table (which
// is reset first, so a table without one drops an earlier backfill).
int display_read_mode_options(VMState* vm, int table, Display* display);
// The "backfill" sub-table into the declaration's BackfillSpec.
int backfill_read_options(VMState* vm, int table, DisplayDecl* decl);
// A region table under key: absent or Nil changes nothing; entries from index 0 up to
// the first Nil, at most DISPLAY_MAX_REGIONS (a longer table is refused with
// ERR_WRONGUSAGE so nothing is silently dropped).
int display_read_regions(VMState* vm, int table, const char* key, DisplayRegion* regions, int32_t* count,
                         int32_t* given);
