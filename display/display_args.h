// The display libraries' option readers (binding side). Each reader stops at the first
// error and returns it; what it read before stays in the target record.
//
// Threads: script thread only.
#pragma once

#include <cstdint>

#include "display/display.h"

struct VMState;
struct DisplayPlacement;
struct DisplaySpec;
struct PlacementPrefs;
struct ScaleSwitchOptions;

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

// CreateDisplay's options table at stack index options (0: none) read into the spec: a
// new record with the keys applied, the named picture, the user tags. 0 or an error code
// (the spec holds nothing then).
int display_read_create_spec(VMState* vm, int options, DisplaySpec* spec);

// Pushes the option table of a full-screen scaled window's switch (display_set_attributes
// applies it).
void display_push_scale_switch(VMState* vm, const ScaleSwitchOptions& options);

// Parses a remembered placement ("__placement" entry of the preferences) strictly.
// The table at stack index entry must hold "x", "y", "width", "height" as finite
// whole numbers, sizes between 1 and DISPLAY_PLACEMENT_MAX_SIZE, positions within
// +-DISPLAY_PLACEMENT_MAX_POSITION, optional "scalewidth"/"scaleheight" (0 or a size in
// range), "scalefactor" (finite, > 0 and <= 16) and "osdata" (a string of at most
// DISPLAY_PLACEMENT_MAX_TEXT bytes). Anything else makes the entry damaged: 0 is
// returned and nothing is taken from it.
int display_parse_placement(VMState* vm, int entry, DisplayPlacement* out);

// Stores the placement under "__placement" and the display's number in the preferences
// of the applet identifier (the file is read, changed and written back).
void display_save_placement_prefs(VMState* vm, const char* identifier, const PlacementPrefs& prefs);
