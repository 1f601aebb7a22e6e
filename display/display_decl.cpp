// Display declarations: their defaults and the names of the display modes and backfill
// types. The option readers are in display/display_args.cpp.
#include "display/display_decl.h"

#include <cstring>
#include <iterator>
#include "core/text_encoding.h"

#include "display/display.h"

namespace {

// One row of a lookup table; both directions of the lookup share it.
struct NamedValue {
    const char* name;
    int32_t value;
};

// Searched in this order; there is no mode 5.
constexpr NamedValue kModes[] = {
    {"windowed", DISPMODE_WINDOWED},
    {"fullscreen", DISPMODE_FULLSCREEN},
    {"fullscreenscale", DISPMODE_FULLSCREENSCALE},
    {"ask", DISPMODE_ASK},
    {"fakefullscreen", DISPMODE_FAKEFULLSCREEN},
    {"moderequester", DISPMODE_MODEREQUESTER},
    {"systemscale", DISPMODE_SYSTEMSCALE},
    {"__modeswitch", DISPMODE_MODESWITCH},
    {"autofullscreen", DISPMODE_AUTOFULLSCREEN},
    {"layerfullscreen", DISPMODE_LAYERFULLSCREEN},
};

// Type 0, which a cleared BackfillSpec holds, has no row, so its name comes out as "(not found)".
constexpr NamedValue kBackfills[] = {{"color", 1}, {"gradient", 2}, {"texture", 3}, {"picture", 4}};

// The table length is deduced from the array, so new rows need no count kept in step. A null name
// gives -1 like an unknown one.
template <size_t N>
int32_t value_of(const NamedValue (&table)[N], const char* name) {
    if (!name) return -1;
    for (const NamedValue& e : table)
        if (text_utf8_casecmp(e.name, name) == 0) return e.value;
    return -1;
}

// Returns a string literal and never null, so callers can print the result directly and must not
// free it.
template <size_t N>
const char* name_of(const NamedValue (&table)[N], int32_t value) {
    for (const NamedValue& e : table)
        if (e.value == value) return e.name;
    return "(not found)";
}

}  // namespace

void backfill_spec_init(BackfillSpec* spec) {
    // Clearing comes first, since the unset marks below are not zero; a zero colour would read as
    // a real one, black.
    std::memset(spec, 0, sizeof *spec);
    spec->color = 0xFFFFFFFFu;
    spec->end_color = 0xFFFFFFFFu;
    spec->x = spec->y = DISPLAY_CENTER;
    spec->key_color = -1;
}

void display_entry_init(DisplayDecl* decl) {
    // This wipes the backfill too, so its non-zero defaults have to be set afterwards.
    std::memset(decl, 0, sizeof *decl);
    backfill_spec_init(&decl->backfill);
    decl->mode = DISPMODE_WINDOWED;
}

int32_t display_mode_value(const char* name) { return value_of(kModes, name); }
const char* display_mode_name(int32_t value) { return name_of(kModes, value); }
int32_t backfill_type_value(const char* name) { return value_of(kBackfills, name); }
const char* backfill_type_name(int32_t value) { return name_of(kBackfills, value); }
