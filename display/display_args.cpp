// The display libraries' option readers: the keys of CreateDisplay, OpenDisplay,
// SetDisplayAttributes and ChangeDisplayMode tables read into display records, the
// remembered placements of the preferences and the option tables the engine hands back.
#include "display/display_args.h"

#include <cmath>
#include <cstring>
#include <memory>

#include "base/error_codes.h"
#include "display/display.h"
#include "display/display_attrs.h"
#include "display/display_scale.h"
#include "pictures/bgpic.h"
#include "display/display_decl.h"
#include "display/display_modes.h"
#include "display/display_open.h"
#include "pictures/gradient_spec.h"
#include "runtime/errors.h"
#include "runtime/handler_helpers.h"
#include "serialize/serializer.h"
#include "vm/vm_api.h"
#include "vm/vm_aux.h"
#include "vm/vm_call.h"

namespace {

// Absolute stack index, so pushes do not move it.
int absolute(VMState* vm, int index) { return index < 0 ? vm_get_top(vm) + index + 1 : index; }

// A switch key: 1 with *on set when present (a number or a truth value), 0 when absent.
int get_switch(VMState* vm, int table, const char* key, bool* on) {
    // The raw access reads the table's own entry and bypasses metamethods. Absent and false must
    // stay distinct here, because callers leave a setting alone when its key is absent.
    vm_push_string(vm, key);
    vm_raw_get(vm, table);
    int t = vm_type(vm, -1);
    if (t == VT_NIL) {
        vm_pop(vm, 1);
        return 0;
    }
    if (vm_is_boolean(vm, -1)) *on = vm_to_boolean(vm, -1) != 0;
    else {
        int32_t v = 0;
        // The value is popped first because get_field_int fetches the key again itself. A number
        // counts as on unless it is 0.
        vm_pop(vm, 1);
        get_field_int(vm, table, key, &v, nullptr);
        *on = v != 0;
        return 1;
    }
    vm_pop(vm, 1);
    return 1;
}

void apply_switch(VMState* vm, int table, const char* key, uint32_t* word, uint32_t bit) {
    bool on;
    // An absent key leaves the bit as it was, so a table that changes attributes needs to name
    // only what it changes.
    if (!get_switch(vm, table, key, &on)) return;
    if (on) *word |= bit;
    else *word &= ~bit;
}

// A string field: 1 and the text (valid until the next pop) when present.
const char* get_string(VMState* vm, int table, const char* key, size_t* length) {
    // Null means the key is absent, and the length is then not written.
    vm_push_string(vm, key);
    vm_raw_get(vm, table);
    if (vm_is_nil(vm, -1)) {
        vm_pop(vm, 1);
        return nullptr;
    }
    const char* s = vm_check_string_field(vm, -1, length, key);
    vm_pop(vm, 1);  // the table keeps the string alive
    return s;
}

void copy_text(char* out, size_t size, const char* text, size_t length) {
    // One byte is kept for the terminator, so longer text is cut: with a size of 8 and a length of
    // 10, seven bytes are copied. The size must be at least 1, or the subtraction wraps around.
    size_t n = length < size - 1 ? length : size - 1;
    std::memcpy(out, text, n);
    out[n] = 0;
}

// NATIVE in a size takes the monitor's.
int resolve_native(const Display* d, int32_t* value, bool width) {
    // Other values pass through without a monitor query. The display's monitor must be settled
    // before this call, since it decides whose size is taken.
    if (*value != DISPLAY_NATIVE) return 0;
    DisplayMonitor m;
    if (display_monitor(d->monitor, &m)) return ERR_GETMONITORINFO;
    *value = width ? m.width : m.height;
    return 0;
}

// A switch that also records that it was given.
void apply_given(VMState* vm, int table, const char* key, uint32_t* word, uint32_t bit, uint32_t* given_word,
                 uint32_t given_bit) {
    bool on;
    // The "given" bit is set for false as well as true, so later code can tell an explicit false
    // from a default. display_is_accelerated depends on this for "scaleswitch".
    if (!get_switch(vm, table, key, &on)) return;
    if (on) *word |= bit;
    else *word &= ~bit;
    *given_word |= given_bit;
}

// "scalewidth" / "scaleheight": a number, or "N%" kept as -N until the size is known.
int read_scale_size(VMState* vm, int table, const char* key, int32_t* out, int32_t* seen) {
    int found = 0;
    int32_t v = 0;
    get_field_int_or_percent(vm, table, key, 1, &v, &found);
    // Absence is no error and leaves the stored size alone. A size of 0 is refused, while "50%" is
    // stored as -50 and converted at the end of display_read_options.
    if (!found) return 0;
    if (v == 0) return ERR_WRONGUSAGE;
    *out = v;
    *seen = 1;
    return 0;
}

int percent_of(int32_t value, int32_t size) {
    // The sign only marks a percentage, so it is removed first: -50 of 640 gives 50 * 640 / 100 =
    // 320. The product is formed in 64 bits to keep large sizes from overflowing, and fractions
    // are cut off.
    return static_cast<int32_t>(static_cast<int64_t>(-value) * size / 100);
}

// Reads a whole number in [lo, hi] from the entry; absent gives fallback when
// optional, else fails.
bool placement_int(VMState* vm, int entry, const char* key, int32_t lo, int32_t hi, bool optional, int32_t fallback,
                   int32_t* out) {
    vm_push_string(vm, key);
    vm_raw_get(vm, entry);
    bool ok;
    if (vm_is_nil(vm, -1)) {
        ok = optional;
        *out = fallback;
    } else if (vm_type(vm, -1) != VT_NUMBER) {
        ok = false;
    } else {
        double v = vm_to_number(vm, -1);
        // The value is tested as a double before the cast, so NaN, infinities and numbers too
        // large for an int32_t never reach it. Both limits are allowed; 640.5 is refused rather
        // than rounded.
        ok = std::isfinite(v) && v == std::floor(v) && v >= lo && v <= hi;
        if (ok) *out = int32_t(v);
    }
    vm_pop(vm, 1);
    return ok;
}

// The extra CreateDisplay keys after the common ones.
int read_create_keys(VMState* vm, int t, Display* d, bool* factor_given) {
    int32_t v = 0;
    int found = 0;
    // These two keys only switch their flag on; a 0 does not clear a flag that is already set.
    if (get_field_int(vm, t, "hidden", &v, &found) && v) d->flags |= DFLAG_HIDDEN;
    if (get_field_int(vm, t, "layers", &v, &found) && v) d->flags |= DFLAG_LAYERS;
    double factor = 1.0;
    found = 0;
    if (get_field_double(vm, t, "scalefactor", &factor, &found)) {
        // A zero, negative, infinite or NaN factor is refused before anything is stored, so
        // scale_factor_on is not set with an unusable factor.
        if (!std::isfinite(factor) || factor <= 0) return ERR_WRONGUSAGE;
        d->scale_factor = d->given_scale_factor = factor;
        d->scale_factor_on = 1;
        *factor_given = true;
    }
    uint32_t pen = 0;
    found = 0;
    if (get_field_uint(vm, t, "fillpen", &pen, &found)) d->fill_color = pen;
    vm_push_string(vm, "palette");
    vm_raw_get(vm, t);
    // Presence alone decides: even a value of false under "palette" ends with ERR_PALETTEFILL.
    bool palette = !vm_is_nil(vm, -1);
    vm_pop(vm, 1);
    if (palette) return ERR_PALETTEFILL;  // palette pictures need the palette library
    if (get_field_int(vm, t, "__resourcemonitor", &v, &found) && v) d->monitor_display = 1;
    get_field_int(vm, t, "__restorewidth", &d->restore_width, nullptr);
    get_field_int(vm, t, "__restoreheight", &d->restore_height, nullptr);
    vm_push_string(vm, "__placement");
    vm_raw_get(vm, t);
    if (vm_is_string(vm, -1)) {
        size_t len = vm_string_length(vm, -1);
        if (len > size_t(DISPLAY_PLACEMENT_MAX_TEXT)) len = 0;  // never trusted when oversized
        if (len) {
            // The text is copied because the record outlives the stack entry that holds the
            // string. The extra byte is for the terminator, which placement_length does not count.
            d->placement_text = new char[len + 1];
            std::memcpy(d->placement_text, vm_to_string(vm, -1), len);
            d->placement_text[len] = 0;
            d->placement_length = int32_t(len);
        }
    }
    vm_pop(vm, 1);
    return 0;
}

}  // namespace

int display_read_regions(VMState* vm, int table, const char* key, DisplayRegion* regions, int32_t* count,
                         int32_t* given) {
    // Made absolute because the pushes below would shift a negative index. If the key is absent,
    // the regions, the count and the given mark keep their old values.
    table = absolute(vm, table);
    vm_push_string(vm, key);
    vm_raw_get(vm, table);
    if (vm_is_nil(vm, -1)) {
        vm_pop(vm, 1);
        return 0;
    }
    vm_check_table(vm, vm_get_top(vm));
    const int list = vm_get_top(vm);
    int n = 0;
    // The list counts from 0 and ends at the first missing index: with entries 0, 1 and 3, two
    // regions are read.
    for (;; ++n) {
        vm_raw_get_index(vm, list, n);
        if (vm_is_nil(vm, -1)) {
            vm_pop(vm, 1);
            break;
        }
        // Tested before regions[n] is written, so the array cannot overrun. A list of exactly
        // DISPLAY_MAX_REGIONS entries passes, because the nil after it ends the loop first.
        if (n >= DISPLAY_MAX_REGIONS || !vm_is_table(vm, -1)) {
            vm_set_top(vm, list - 1);
            return ERR_WRONGUSAGE;
        }
        const int entry = vm_get_top(vm);
        // The type may be left out because it starts as 14, the only value accepted below. The
        // four coordinates have no default.
        DisplayRegion r{14, 0, 0, 0, 0};
        int found = 0;
        get_field_int(vm, entry, "type", &r.type, &found);
        static const char* const kKeys[] = {"x", "y", "width", "height"};
        int32_t* fields[] = {&r.x, &r.y, &r.width, &r.height};
        for (size_t k = 0; k < std::size(kKeys); ++k) {
            int present = 0;
            get_field_int(vm, entry, kKeys[k], fields[k], &present);
            if (!present) {
                // The name of the missing key is recorded before returning, so the error message
                // can mention it.
                set_error_arg_string(kKeys[k]);
                vm_set_top(vm, list - 1);
                return ERR_MISSINGPARAMTR;
            }
        }
        if (r.type != 14 || r.x < 0 || r.y < 0 || r.width <= 0 || r.height <= 0) {
            vm_set_top(vm, list - 1);
            return ERR_WRONGUSAGE;
        }
        // Written as the loop goes, so an error in a later entry leaves earlier ones already
        // replaced while the count is still the old one. Callers must give up the record when this
        // function fails.
        regions[n] = r;
        vm_pop(vm, 1);
    }
    vm_set_top(vm, list - 1);
    *count = n;
    // An empty list sets the count to 0 but does not mark the regions as given.
    if (n > 0) *given = 1;
    return 0;
}

int backfill_read_options(VMState* vm, int table, DisplayDecl* decl) {
    table = absolute(vm, table);
    vm_push_string(vm, "backfill");
    vm_raw_get(vm, table);
    if (vm_is_nil(vm, -1)) {
        vm_pop(vm, 1);
        return 0;
    }
    vm_check_table(vm, vm_get_top(vm));
    const int t = vm_get_top(vm);
    BackfillSpec& b = decl->backfill;
    // Starts from defaults, so keys missing from a given "backfill" table do not keep values of an
    // earlier one.
    backfill_spec_init(&b);
    int rc = 0;
    size_t len = 0;
    if (const char* type = get_string(vm, t, "type", &len)) {
        b.type = backfill_type_value(type);
        if (b.type < 0) {
            // An unknown name must not leave a negative type in the record, so it is put back to 0
            // and the remaining keys are skipped.
            b.type = 0;
            rc = ERR_WRONGUSAGE;
        }
    }
    if (!rc) {
        get_field_uint(vm, t, "color", &b.color, nullptr);
        // Shares its field with "color" and is read after it, so "startcolor" wins when both are
        // given.
        get_field_uint(vm, t, "startcolor", &b.color, nullptr);
        get_field_uint(vm, t, "endcolor", &b.end_color, nullptr);
        get_field_int(vm, t, "x", &b.x, nullptr);
        get_field_int(vm, t, "y", &b.y, nullptr);
        get_field_int(vm, t, "brush", &b.brush, nullptr);
        get_field_int(vm, t, "scalepicture", &b.scale_picture, nullptr);
        get_field_int(vm, t, "hidetitlebar", &b.hide_title_bar, nullptr);
        get_field_int(vm, t, "smoothscale", &b.smooth_scale, nullptr);
        if (const char* file = get_string(vm, t, "brushfile", &len)) copy_text(b.brush_file, sizeof b.brush_file, file, len);
    }
    // Drops the backfill table on success and failure alike, leaving the stack as it was on entry.
    vm_set_top(vm, t - 1);
    return rc;
}

int display_read_mode_options(VMState* vm, int table, Display* d) {
    table = absolute(vm, table);
    size_t len = 0;
    if (const char* mode = get_string(vm, table, "mode", &len)) {
        int32_t v = display_mode_value(mode);
        if (v < 0) return ERR_WRONGUSAGE;
        d->decl.mode = v;
    }
    get_field_int(vm, table, "scrwidth", &d->decl.screen_width, nullptr);
    get_field_int(vm, table, "scrheight", &d->decl.screen_height, nullptr);
    get_field_int(vm, table, "scrdepth", &d->decl.screen_depth, nullptr);
    get_field_int(vm, table, "desktop", &d->decl.desktop, nullptr);
    // Uses the monitor stored in the record, which is why display_read_create_spec calls
    // display_read_options first.
    if (int rc = resolve_native(d, &d->decl.screen_width, true)) return rc;
    if (int rc = resolve_native(d, &d->decl.screen_height, false)) return rc;
    // Needed even without a "backfill" key, because backfill_read_options returns at once in that
    // case and would leave the field as it was.
    backfill_spec_init(&d->decl.backfill);
    return backfill_read_options(vm, table, &d->decl);
}

int display_read_options(VMState* vm, int table, Display* d, bool creating, DisplayOptionsSeen* seen) {
    table = absolute(vm, table);
    DisplayOptionsSeen local;
    // Lets callers that do not care what was given pass null; the marks are then written to a
    // local and dropped.
    if (!seen) seen = &local;
    // 1. Regions, switches, position, scale size and mode.
    if (int rc = display_read_regions(vm, table, "dragregion", d->drag_regions, &d->drag_count, &d->drag_given))
        return rc;
    std::memcpy(d->drag_regions_given, d->drag_regions, sizeof d->drag_regions);
    if (int rc = display_read_regions(vm, table, "sizeregion", d->size_regions, &d->size_count, &d->size_given))
        return rc;
    std::memcpy(d->size_regions_given, d->size_regions, sizeof d->size_regions);
    // The table decides which switches are options and which flag word each one lives in. The
    // three switches after the loop are read apart because they must also record that they were
    // given.
    for (const DisplaySwitch& s : DISPLAY_SWITCHES)
        if (s.kind & DISPSWITCH_OPTION)
            apply_switch(vm, table, s.name, (s.kind & DISPSWITCH_WORD2) ? &d->flags2 : &d->flags, s.bit);
    apply_given(vm, table, "smoothscale", &d->flags, DFLAG_SMOOTHSCALE, &d->flags2, DFLAG2_SMOOTHSCALE_GIVEN);
    apply_given(vm, table, "keepproportions", &d->flags, DFLAG_KEEPPROPORTIONS, &d->flags2,
                DFLAG2_KEEPPROPORTIONS_GIVEN);
    apply_given(vm, table, "scaleswitch", &d->flags2, DFLAG2_SCALESWITCH, &d->flags2, DFLAG2_SCALESWITCH_GIVEN);
    int found = 0;
    if (get_field_int(vm, table, "x", &d->x, &found)) {
        seen->x_given = 1;
        d->x_pending = 0;
    }
    if (get_field_int(vm, table, "y", &d->y, &found)) {
        seen->y_given = 1;
        d->y_pending = 0;
    }
    // Checks the stored value, not only a newly read one, so a position still at DISPLAY_CENTER is
    // marked as pending even when the key is absent.
    if (d->x == DISPLAY_CENTER) d->x_pending = 1;
    if (d->y == DISPLAY_CENTER) d->y_pending = 1;
    if (int rc = read_scale_size(vm, table, "scalewidth", &d->scale_width, &seen->scale_size_given)) return rc;
    if (int rc = read_scale_size(vm, table, "scaleheight", &d->scale_height, &seen->scale_size_given)) return rc;
    int32_t scale_mode = 0;
    found = 0;
    if (get_field_int(vm, table, "scalemode", &scale_mode, &found)) {
        // Auto and layer scaling exclude each other, so both bits are cleared before one is set.
        // SCALEMODE_NONE also resets the sizes read just above, so a "scalewidth" of 800 in the
        // same table ends as 0.
        d->flags &= ~(DFLAG_AUTOSCALE | DFLAG_LAYERSCALE);
        switch (scale_mode) {
            case SCALEMODE_NONE:
                d->scale_width = d->scale_height = 0;
                d->border_l = d->border_t = d->border_r = d->border_b = 0;
                break;
            case SCALEMODE_AUTO: d->flags |= DFLAG_AUTOSCALE; break;
            case SCALEMODE_LAYER: d->flags |= DFLAG_LAYERSCALE; break;
            default: return ERR_WRONGUSAGE;
        }
    }
    if (get_field_int(vm, table, "orientation", &d->orientation, nullptr)) seen->orientation_given = 1;
    get_field_int(vm, table, "immersivemode", &d->immersive_mode, nullptr);
    int32_t monitor = 0;
    found = 0;
    if (get_field_int(vm, table, "monitor", &monitor, &found)) {
        // Scripts count monitors from 1 and the record from 0. The upper limit is tested at the
        // end: with two monitors, 2 is stored as 1 and passes, while 3 is stored as 2 and fails.
        if (monitor <= 0) return ERR_MONITORRANGE;
        d->monitor = monitor - 1;
        if (!creating) {
            // An existing display that is given a monitor without a position gets centred, and
            // each axis is decided by itself. Runs after "x" and "y" are read, since it needs
            // their marks.
            if (!seen->x_given) d->x = DISPLAY_CENTER, d->x_pending = 1;
            if (!seen->y_given) d->y = DISPLAY_CENTER, d->y_pending = 1;
        }
    }
    if (creating) {
        ObjectId menu{};
        found = 0;
        if (get_field_object_id(vm, table, "menu", &menu, &found)) {
            // Without a menu lookup the identifier cannot be checked, so the option is refused
            // instead of storing a menu that may not exist.
            if (!g_display_menu_hooks.find) return ERR_UNSUPPORTEDFEAT;
            if (int rc = g_display_menu_hooks.find(menu)) return rc;
            d->menu = menu;
            d->has_menu = 1;
        }
    }
    // 3. The size (a given picture fixes it; none is given here yet).
    get_field_int(vm, table, "width", &d->width, nullptr);
    get_field_int(vm, table, "height", &d->height, nullptr);
    // 4. The fill.
    if (creating) {
        // Style 1, a plain colour, applies when no style is named. Existing displays skip this
        // block, since read_fill handles their fill once the picture is known.
        d->fill_style = 1;
        get_field_int(vm, table, "fillstyle", &d->fill_style, nullptr);
        switch (d->fill_style) {
            case 1: get_field_uint(vm, table, "color", &d->fill_color, nullptr); break;
            case 3:
                get_field_int(vm, table, "texturebrush", &d->texture_brush, nullptr);
                get_field_int(vm, table, "texturex", &d->texture_x, nullptr);
                get_field_int(vm, table, "texturey", &d->texture_y, nullptr);
                break;
            case 2:
                if (int rc = gradient_spec_read_prefixed(vm, table, &d->gradient, 0, 1)) return rc;
                break;
            default: return ERR_WRONGUSAGE;
        }
    }
    // 5. Native and empty sizes.
    if (int rc = resolve_native(d, &d->width, true)) return rc;
    if (int rc = resolve_native(d, &d->height, false)) return rc;
    // Stands after the NATIVE sizes are resolved, so the test sees real sizes, and before the
    // percentages below, which are taken from them.
    if (d->width <= 0 || d->height <= 0) return ERR_WRONGUSAGE;
    // 6. Title, scale sizes against the size, the scale fields, the monitor.
    size_t title_length = 0;
    if (const char* title = get_string(vm, table, "title", &title_length))
        copy_text(d->title_text, sizeof d->title_text, title, title_length);
    // Must come before the sign tests, so that a NATIVE scale size has become the monitor's size
    // by then and cannot be taken for a percentage.
    if (int rc = resolve_native(d, &d->scale_width, true)) return rc;
    if (int rc = resolve_native(d, &d->scale_height, false)) return rc;
    // Percentages wait until here because they need the final size: with a width of 800, "50%" was
    // stored as -50 and becomes 400.
    if (d->scale_width < 0) d->scale_width = percent_of(d->scale_width, d->width);
    if (d->scale_height < 0) d->scale_height = percent_of(d->scale_height, d->height);
    // These fields mirror the flag bits and are refreshed on each successful read, because other
    // code, display_adapter_flags among it, looks at the fields and not at the bits.
    d->auto_scale = (d->flags & DFLAG_AUTOSCALE) != 0;
    d->smooth_scale = (d->flags & DFLAG_SMOOTHSCALE) != 0;
    d->layer_scale = (d->flags & DFLAG_LAYERSCALE) != 0;
    if (d->monitor >= display_monitor_count()) return ERR_MONITORRANGE;
    return 0;
}

int display_read_create_spec(VMState* vm, int options, DisplaySpec* spec) {
    // Cleared first, so the caller finds no record after an error. Options of 0 mean that no table
    // was given, which succeeds with a null record.
    spec->record = nullptr;
    if (!options) return 0;
    // The guard deletes the half-filled record on the error returns below, so the readers may stop
    // at any point without undoing their changes.
    std::unique_ptr<Display, void (*)(Display*)> d(display_new_record(), [](Display* p) { display_delete_record(p); });
    if (!d) return ERR_MEM;
    options = absolute(vm, options);
    vm_check_table(vm, options);
    if (int rc = display_read_options(vm, options, d.get(), true, nullptr)) return rc;
    vm_push_string(vm, "scalemode");
    vm_raw_get(vm, options);
    // Only presence is recorded, which lets the caller tell an explicit scale mode from the
    // default.
    spec->mode_given = !vm_is_nil(vm, -1);
    vm_pop(vm, 1);
    int found = 0;
    // The picture is only named here, not looked up, so an identifier without a picture is not
    // noticed in this function.
    spec->picture_named = get_field_object_id(vm, options, "bgpic", &spec->picture, &found) != 0;
    bool factor_given = false;
    if (int rc = read_create_keys(vm, options, d.get(), &factor_given)) return rc;
    if (int rc = display_read_mode_options(vm, options, d.get())) return rc;
    if (int rc = read_usertags_option(vm, options, "usertags", nullptr, &d->user_tags)) return rc;
    // Ownership passes to the spec as the last step, once nothing can fail any more.
    spec->record = d.release();
    return 0;
}

void display_push_scale_switch(VMState* vm, const ScaleSwitchOptions& options) {
    // The new table is left on the stack top for the caller, and is empty when there are no
    // entries.
    vm_new_table(vm);
    for (int i = 0; i < options.count; ++i) set_field_int(vm, options.entries[i].key, options.entries[i].value);
}

int display_parse_placement(VMState* vm, int entry, DisplayPlacement* out) {
    entry = absolute(vm, entry);
    *out = DisplayPlacement{};
    // Anything unusable gives 0 with the stack as it was and *out at its defaults. The fields are
    // collected in a local and copied out only at the end, so a caller never sees half a
    // placement.
    if (!vm_is_table(vm, entry)) return 0;
    DisplayPlacement p{};
    const int32_t P = DISPLAY_PLACEMENT_MAX_POSITION, S = DISPLAY_PLACEMENT_MAX_SIZE;
    bool ok = placement_int(vm, entry, "x", -P, P, false, 0, &p.x) &&
              placement_int(vm, entry, "y", -P, P, false, 0, &p.y) &&
              placement_int(vm, entry, "width", 1, S, false, 0, &p.width) &&
              placement_int(vm, entry, "height", 1, S, false, 0, &p.height) &&
              placement_int(vm, entry, "scalewidth", 0, S, true, 0, &p.scale_width) &&
              placement_int(vm, entry, "scaleheight", 0, S, true, 0, &p.scale_height);
    if (!ok) return 0;
    p.scale_factor = 1.0;
    vm_push_string(vm, "scalefactor");
    vm_raw_get(vm, entry);
    if (!vm_is_nil(vm, -1)) {
        // A value of the wrong type becomes NaN, so the range test below refuses it together with
        // real NaNs. Factors above 0 and up to 16 are accepted.
        double f = vm_type(vm, -1) == VT_NUMBER ? vm_to_number(vm, -1) : NAN;
        ok = std::isfinite(f) && f > 0 && f <= 16;
        p.scale_factor = f;
    }
    vm_pop(vm, 1);
    if (!ok) return 0;
    vm_push_string(vm, "osdata");
    vm_raw_get(vm, entry);
    if (vm_is_nil(vm, -1)) {
        vm_pop(vm, 1);
    } else if (vm_type(vm, -1) != VT_STRING || vm_string_length(vm, -1) > size_t(DISPLAY_PLACEMENT_MAX_TEXT)) {
        vm_pop(vm, 1);
        return 0;
    } else {
        // The field holds a stack index, not the text, so it is valid only until the caller
        // removes that entry. Callers must restore the stack top when they are done.
        p.osdata = vm_get_top(vm);  // left on the stack for the caller
    }
    *out = p;
    return 1;
}

void display_save_placement_prefs(VMState* vm, const char* identifier, const PlacementPrefs& prefs) {
    int top = vm_get_top(vm);
    // The protected function captures nothing and receives its inputs through one pointer. The
    // struct lives in this frame, which is enough because the call finishes before the function
    // returns.
    struct Job {
        const PlacementPrefs* p;
        const char* identifier;
    } job{&prefs, identifier};
    vm_run_protected(
        vm,
        [](VMState* L, void* data) {
            Job* j = static_cast<Job*>(data);
            const PlacementPrefs& p = *j->p;
            // Preferences that cannot be loaded are replaced by an empty table, so a first save
            // works too. Loaded content that is not a table is replaced in the same way below.
            if (load_prefs_file(L, j->identifier, 0, nullptr)) vm_new_table(L);
            const int prefs = vm_get_top(L);
            if (!vm_is_table(L, prefs)) {
                vm_pop(L, 1);
                vm_new_table(L);
            }
            vm_push_string(L, "__placement");
            vm_raw_get(L, prefs);
            // A missing or damaged "__placement" is replaced by a new table that is also stored in
            // the preferences. The copy left on the stack top is the one filled below, so both
            // branches end with the same layout.
            if (!vm_is_table(L, -1)) {
                vm_pop(L, 1);
                vm_new_table(L);
                vm_push_string(L, "__placement");
                vm_push_value(L, -2);
                vm_raw_set(L, prefs);
            }
            const int all = vm_get_top(L);
            vm_new_table(L);
            set_field_int(L, "active", p.active);
            // An inactive placement is saved with its "active" mark alone, so the coordinates of
            // an earlier save disappear with the old entry.
            if (p.active) {
                set_field_int(L, "x", p.x);
                set_field_int(L, "y", p.y);
                set_field_int(L, "width", p.width);
                set_field_int(L, "height", p.height);
                set_field_double(L, "scalefactor", p.scale_factor);
                set_field_int(L, "scalewidth", p.scale_width);
                set_field_int(L, "scaleheight", p.scale_height);
                set_field_int(L, "autoscale", p.auto_scale);
                set_field_int(L, "layerscale", p.layer_scale);
                set_field_int(L, "sizeable", p.sizeable);
                set_field_string(L, "osdata", p.osdata);
            }
            // Entries are keyed by number, so only this one is replaced and those under other
            // numbers are written back unchanged.
            vm_push_number(L, p.number);
            vm_push_value(L, -2);
            vm_raw_set(L, all);
            save_prefs_file(L, j->identifier, prefs, nullptr);
        },
        &job);
    // Restores the stack whether the protected function finished or stopped early.
    vm_set_top(vm, top);
}

namespace {

// The fill keys of a display that is not being created: read only when the picture (the
// new one, else the current one) was made by a fill.
int read_fill(VMState* vm, int table, Display* work, const BGPic* picture) {
    if (!display_picture_made_by_fill(picture)) return 0;
    int found = 0;
    // Starts from the current style, so a table that gives only "color" recolours a plain fill
    // without naming the style.
    int32_t style = work->fill_style;
    get_field_int(vm, table, "fillstyle", &style, &found);
    // Depths outside 1 to 8 count as 8. The depth limits the pens of a palette display: at depth 4
    // the pens 0 to 15 pass and 16 gives ERR_PENRANGE.
    const int32_t depth = picture->depth >= 1 && picture->depth <= 8 ? picture->depth : 8;
    if (work->palette && style != 1) return ERR_PALETTEFILL;
    switch (style) {
        case 1: {
            uint32_t colour = work->fill_color;
            found = 0;
            if (work->palette) {
                if (get_field_uint(vm, table, "fillpen", &colour, &found) && colour >= (1u << depth))
                    return ERR_PENRANGE;
            } else {
                get_field_uint(vm, table, "color", &colour, &found);
            }
            work->fill_color = colour;
            break;
        }
        case 2: {
            // Read into a copy that starts from the current gradient, so an error leaves the
            // working record's gradient as it was.
            GradientSpec g = work->gradient;
            if (int rc = gradient_spec_read_prefixed(vm, table, &g, 0, 1)) return rc;
            work->gradient = g;
            break;
        }
        case 3:
            // texture fills of displays are not built yet
            return ERR_WRONGUSAGE;
        default: return ERR_WRONGUSAGE;
    }
    // Stored only after the style's own keys were accepted, so style and fill data change
    // together.
    work->fill_style = style;
    return 0;
}

// The "bgpic" key: the picture must exist and not be shown by another display.
int read_picture(VMState* vm, int table, Display* display, Display* work, BGPic** out) {
    *out = nullptr;
    ObjectId id{};
    int found = 0;
    if (!get_field_object_id(vm, table, "bgpic", &id, &found)) return 0;
    BGPic* p = nullptr;
    if (int rc = bgpic_find(vm, id, 0, &p)) return rc;
    // Naming the picture this display already shows is allowed; only a picture in use elsewhere is
    // refused.
    if (p != display->picture && display_shows_picture(p)) return ERR_MULTIBGPIC;
    // Replaces any "width" and "height" read earlier from the same table, because a picture fixes
    // the size of its display.
    bgpic_get_size(p, &work->width, &work->height);
    display_take_picture_fill(work, p);
    *out = p;
    return 0;
}

// Carries the table through the reader's untyped context pointer. It holds a stack index, so it
// means something only while display_set_attributes is running.
struct AttributeTable {
    VMState* vm;
    int table;
};

// One pass over the table: the working record (a copy of the display at its picture's
// size) takes the options, position, picture and fill it names.
int read_attribute_table(const void* context, Display* d, Display* work, DisplayOptionsSeen* seen,
                         BGPic** new_picture) {
    const auto& at = *static_cast<const AttributeTable*>(context);
    VMState* vm = at.vm;
    const int table = at.table;
    get_field_int(vm, table, "__fullscreenscale", &work->full_screen_scaled, nullptr);
    if (int rc = display_read_options(vm, table, work, false, seen)) return rc;
    // Completes the sizes only when one was named. The reader also reports whether the table has a
    // "scalemode" key, which the options pass does not record.
    if (seen->scale_size_given) display_complete_scale_size(work, d, table_has_key(vm, table, "scalemode"));
    if (seen->x_given || seen->y_given) {
        // Both axes are converted together, but only those that were given are stored; the other
        // keeps the value copied from the display.
        int32_t x = work->x, y = work->y;
        display_scale_position(d, &x, &y);
        if (seen->x_given) work->x = x;
        if (seen->y_given) work->y = y;
    }
    // The picture has to be read before the fill, because read_fill works only on a picture made
    // by a fill and takes its pen limit from that picture's depth.
    if (int rc = read_picture(vm, table, d, work, new_picture)) return rc;
    return read_fill(vm, table, work, *new_picture ? *new_picture : d->picture);
}

}  // namespace

int display_set_attributes(VMState* vm, int table, Display* d, int no_refresh) {
    // The index is fixed before use because the reader pushes values onto the same stack, which
    // would make a negative index point elsewhere.
    if (table < 0) table = vm_get_top(vm) + table + 1;
    vm_check_table(vm, table);
    // Lives in this frame and is passed by address, so the reader must not be kept after the call
    // below returns.
    const AttributeTable context{vm, table};
    return display_apply_attributes(vm, d, DisplayAttributeReader{read_attribute_table, &context}, no_refresh);
}
