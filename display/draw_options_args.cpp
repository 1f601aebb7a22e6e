// The draw options' readers: the standard draw tags of a script's options table, its
// filter list, shadow and border blocks, and SetDrawTagsDefault.
#include "display/draw_options.h"
#include "core/number_conv.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/error_codes.h"
#include "core/text_encoding.h"
#include "graphics/image_ops.h"
#include "graphics/image_source.h"
#include "graphics/palette_std.h"
#include "graphics/plane_prims.h"
#include "runtime/errors.h"
#include "runtime/handler_helpers.h"
#include "vm/vm_api.h"
#include "vm/vm_aux.h"
#include "vm/vm_call.h"

namespace {

// Reads a script's options table through the VM stack into a TransformSpec and a DrawAttrs.
// parse_standard_draw_tags leads: geometry comes first and ends in a matrix, then the attributes,
// the shadow, border and filter blocks, and last the name and group. Helpers push a field, read it
// and pop it on each path that returns, so table indices must be absolute before the first push.
// Errors are either returned as codes, often with the error argument set beforehand, or raised
// through the VM. The records are filled in place, so a failed parse can leave them partly
// changed.
int dopt_absolute(VMState* vm, int index) { return index < 0 ? vm_get_top(vm) + index + 1 : index; }

int32_t dopt_clamp_level(double v) { return draw_level_clamp(v); }

// NaN fails both comparisons and is refused.
bool in_unit(double v) { return v >= 0.0 && v <= 1.0; }

// A percent-of-255 argument: a number, or a text "n%".
double level_value(VMState* vm, int index, const char* key) {
    if (vm_type(vm, index) == VT_STRING) {
        const char* text = vm_to_string(vm, index);
        char* end = nullptr;
        double n = std::strtod(text, &end);
        // Refuses text that does not start with a number, and percentages outside 0 to 100. A
        // number without the percent sign is not limited here; read_filter_args clamps it.
        if (end == text || (*end == '%' && (n < 0 || n > 100))) {
            set_error_arg_string(key);
            vm_raise_error(vm, ERR_PERCENTFORMATSTR);
        }
        // "20%" gives 51, while "20" stays 20.
        return *end == '%' ? 255.0 * n / 100.0 : n;
    }
    return vm_check_number_field(vm, index, key);
}

// A number field of a filter element, at stack index: 0 with *out, or ERR_NUMTABLEARG
// with the field named. The filter list hands its errors back instead of raising them.
int filter_number(VMState* vm, int index, const char* key, double* out) {
    int status = 0;
    *out = vm_get_number_status(vm, index, &status);
    // *out has been written by now even when the read failed, so callers must not use it after an
    // error.
    if (!status) return 0;
    set_error_arg_string(key);
    return ERR_NUMTABLEARG;
}

// An optional number field of the filter element at stack index element: *out is left
// as it is when the field is absent; 0 or filter_number's error.
int filter_number_field(VMState* vm, int element, const char* key, double* out) {
    // element must be an absolute index, since this push would shift a relative one.
    vm_push_string(vm, key);
    vm_raw_get(vm, element);
    const int e = vm_is_nil(vm, -1) ? 0 : filter_number(vm, -1, key, out);
    vm_pop(vm, 1);
    return e;
}

// Reads the "args" list of a filter element (at the stack top) into the slot: 0 or the
// error of an argument that is not a number (a level may also be a text "n%").
int read_filter_args(VMState* vm, int args, int filter, FilterSlot* slot) {
    vm_raw_get_index(vm, args, 0);
    // A value at index 0 makes the list count from 0, otherwise from 1.
    const int first = vm_is_nil(vm, -1) ? 1 : 0;
    vm_pop(vm, 1);
    // These counters advance for absent arguments too, so a gap keeps its default and later values
    // stay in place. For tint, a nil first argument and "20%" as the second leave ints[0] at
    // 0xFFFFFF and set ints[1] to 51.
    int ni = 0, nr = 0;
    for (int k = 0; k < filter_arg_count(filter); ++k) {
        const char kind = filter_arg_kind(filter, k);
        vm_raw_get_index(vm, args, first + k);
        if (!vm_is_nil(vm, -1)) {
            double v = 0;
            if (kind == 'p' && vm_type(vm, -1) == VT_STRING) {
                v = level_value(vm, -1, "args");
            } else if (int e = filter_number(vm, -1, "args", &v)) {
                // Removes only the value read; the args list is left for the caller to pop.
                vm_pop(vm, 1);
                return e;
            }
            if (kind == 'r')
                slot->reals[nr] = static_cast<float>(v);
            else if (kind == 'p')
                slot->ints[ni] = dopt_clamp_level(v);
            else
                slot->ints[ni] = static_cast<int32_t>(num_to_i64(v));
        }
        vm_pop(vm, 1);
        (kind == 'r' ? nr : ni)++;
    }
    return 0;
}

// One element of the "filters" list, at the stack top; index is its place in the list.
// Its errors are handed back, except "args" that is not a table, which is raised as an
// error of the options table (at stack index options).
int read_filter_element(VMState* vm, int index, int options, FilterSlot* slots) {
    // Fixed as an absolute index, because the field reads below push more values.
    const int element = vm_get_top(vm);
    if (!vm_is_table(vm, element)) {
        set_error_arg_string("filters");
        return ERR_TABEXPECTED2;
    }
    vm_push_string(vm, "name");
    vm_raw_get(vm, element);
    if (vm_is_nil(vm, -1)) {
        vm_pop(vm, 1);
        char field[16];
        // An element without a name is reported by its place in the list. The buffer holds any
        // 32-bit int with its sign.
        std::snprintf(field, sizeof field, "%d", index);
        set_error_arg_string(field);
        return ERR_NOFILTERNAME;
    }
    size_t len = 0;
    int status = 0;
    const char* name = vm_try_get_string(vm, -1, &len, &status);
    if (status || !name) {
        vm_pop(vm, 1);
        set_error_arg_string("name");
        return ERR_STRTABLEARG;
    }
    char lower[32];
    // Cuts the copy to 31 characters plus the NUL; the length test below rejects longer names, so
    // a cut name can never match a filter.
    size_t n = len < sizeof lower - 1 ? len : sizeof lower - 1;
    for (size_t i = 0; i < n; ++i) lower[i] = static_cast<char>(name[i] >= 'A' && name[i] <= 'Z' ? name[i] + 32 : name[i]);
    lower[n] = 0;
    const int filter = len < sizeof lower ? filter_by_name(lower) : -1;
    if (filter < 0) {
        // name points at the string on the stack, so it is used before the pop.
        set_error_arg_string(name);
        vm_pop(vm, 1);
        return ERR_UNKNOWNFILTER;
    }
    vm_pop(vm, 1);
    FilterSlot* slot = &slots[filter];
    double disable = 0;
    if (int e = filter_number_field(vm, element, "disable", &disable)) return e;
    // Disabling clears only the flag: priority and arguments stay in the slot, and the element's
    // own are not read.
    if (disable != 0) {
        slot->enabled = 0;
        return 0;
    }
    double priority = 0;
    if (int e = filter_number_field(vm, element, "priority", &priority)) return e;
    vm_push_string(vm, "args");
    vm_raw_get(vm, element);
    if (!vm_is_nil(vm, -1) && !vm_is_table(vm, -1)) vm_raise_error(vm, arg_error_code(ERR_TABEXPECTED, options));
    // A refused element leaves the slot as it was.
    FilterSlot fresh = *slot;
    // Starts from the filter's table defaults, not from what the slot held. When a filter is
    // listed twice, the later element therefore replaces the earlier one whole.
    filter_slot_defaults(filter, &fresh);
    fresh.priority = static_cast<int8_t>(num_to_i32(priority));
    if (!vm_is_nil(vm, -1))
        if (int e = read_filter_args(vm, vm_get_top(vm), filter, &fresh)) {
            // Drops the args list; the element itself is popped by parse_filter_list.
            vm_pop(vm, 1);
            return e;
        }
    vm_pop(vm, 1);
    // Set only after every argument was read, since filter_slot_defaults cleared it.
    fresh.enabled = 1;
    *slot = fresh;
    return 0;
}

// A string option: 0 when absent, 1 with its text and length.
int string_field(VMState* vm, int table, const char* key, const char** text, size_t* len) {
    vm_push_string(vm, key);
    vm_raw_get(vm, table);
    // Only an absent field returns 0. An empty string returns 1 with length 0, so callers can
    // refuse it.
    if (vm_is_nil(vm, -1)) {
        vm_pop(vm, 1);
        return 0;
    }
    *text = vm_check_string_field(vm, -1, len, key);
    return 1;  // the string stays on the stack while the caller copies it
}

// "insertpos": a layer number or the name of a layer of the current background picture.
int read_insertpos(VMState* vm, int table, int32_t* pos) {
    vm_push_string(vm, "insertpos");
    vm_raw_get(vm, table);
    // The type itself decides: the text "3" is looked up as a layer name and is not taken as
    // position 3.
    const int t = vm_type(vm, -1);
    if (t == VT_NIL) {
        vm_pop(vm, 1);
        return 0;
    }
    int32_t value;
    if (t == VT_NUMBER) {
        value = num_to_i32(vm_to_number(vm, -1));
    } else if (t == VT_STRING) {
        const char* name = vm_to_string(vm, -1);
        value = draw_current_layer_by_name(name);
        if (value < 0) {
            // Set before the pop, while the name is still on the stack.
            set_error_arg_string(name);
            vm_pop(vm, 1);
            return ERR_FINDLAYER;
        }
    } else {
        vm_pop(vm, 1);
        return ERR_WRONGUSAGE;
    }
    vm_pop(vm, 1);
    // Only a number can be negative here, as an unknown name has already returned.
    if (value < 0) return ERR_INVINSERT;
    const int32_t n = draw_current_layer_count();
    // The highest place is one above the top layer: with 3 layers, 9 becomes 4. Without layers the
    // number is kept as given, and 0 passes through as "on top".
    if (n > 0 && value > n + 1) value = n + 1;
    *pos = value;
    return 0;
}

}  // namespace

int draw_tags_set_default(VMState* vm, int index) {
    TransformSpec t;
    DrawAttrs a;
    transform_copy_default(&t);
    draw_attrs_copy_default(&a);
    // Works on the copies, so a failed parse leaves the stored defaults alone. DRAWTAGS_RESET is
    // not needed because the copies already are the defaults, and source sizes of 0 mean there is
    // no image to measure against.
    const int err = parse_standard_draw_tags(vm, index, 0, 0, 0, 0, t.smoothscale, &t, &a, DRAWTAGS_NO_SIZE);
    if (err) return err;
    draw_tags_store_default(t, a);
    return 0;
}

int parse_filter_list(VMState* vm, int table, FilterSlot* slots, int* found, int* error) {
    *error = 0;
    // The pushes below would shift a negative index.
    table = dopt_absolute(vm, table);
    vm_push_string(vm, "filters");
    vm_raw_get(vm, table);
    if (vm_is_nil(vm, -1)) {
        vm_pop(vm, 1);
        return 0;
    }
    // Set as soon as the field exists, even if it then proves not to be a table. It is never
    // cleared here, so the caller must initialize it.
    if (found) *found = 1;
    const int list = vm_get_top(vm);
    if (!vm_is_table(vm, list)) {
        vm_pop(vm, 1);
        set_error_arg_string("filters");
        *error = ERR_TABEXPECTED2;
        // The return value is 0 for a failure as well as for an absent list; only *error tells
        // them apart.
        return 0;
    }
    // The list may start at index 0 or 1.
    vm_raw_get_index(vm, list, 0);
    int i = vm_is_nil(vm, -1) ? 1 : 0;
    vm_pop(vm, 1);
    for (;; ++i) {
        vm_raw_get_index(vm, list, i);
        // The first nil ends the list, so elements behind a gap are not read.
        if (vm_is_nil(vm, -1)) {
            vm_pop(vm, 1);
            break;
        }
        // Each element goes straight into slots, so those before a failing one remain applied.
        const int err = read_filter_element(vm, i, table, slots);
        vm_pop(vm, 1);
        if (err) {
            // The second pop removes the list itself, after the element above.
            vm_pop(vm, 1);
            *error = err;
            return 0;
        }
    }
    vm_pop(vm, 1);
    return 1;
}

// ---- Parsers -----------------------------------------------------------------------

int parse_shadow_tags(VMState* vm, int table, ShadowBlock* s, int* found) {
    table = dopt_absolute(vm, table);
    int any = 0;
    get_field_int(vm, table, "shadow", &s->on, &any);
    // on may come from the defaults rather than from this table, so a script can then change the
    // colour or size without repeating "shadow". While it is off, the detail fields are not read
    // at all.
    if (s->on) {
        get_field_uint(vm, table, "shadowcolor", &s->color, &any);
        get_field_int(vm, table, "shadowpen", &s->pen, &any);
        get_field_int(vm, table, "shadowdir", &s->direction, &any);
        get_field_int(vm, table, "shadowsize", &s->size, &any);
        get_field_double(vm, table, "shadowradius", &s->radius, &any);
        get_field_double(vm, table, "shadowsigma", &s->sigma, &any);
    }
    // Only ever set to 1, so a caller can pass one flag through several parsers.
    if (found && any) *found = 1;
    // Size 0 is allowed. Radius and sigma are independent: setting "shadowradius" to 9 leaves
    // sigma at its earlier value. The negated test also refuses a NaN sigma.
    if (s->on && (s->radius < 1.0 || s->size < 0 || !(s->sigma > 0.0))) return ERR_WRONGUSAGE;
    return 0;
}

int parse_border_tags(VMState* vm, int table, int edge_names, BorderBlock* b, int* found) {
    table = dopt_absolute(vm, table);
    int any = 0;
    // Unlike the shadow, the border's colour, pen and size are read even while it is off, and they
    // stay in the record.
    get_field_int(vm, table, "border", &b->on, &any);
    get_field_uint(vm, table, "bordercolor", &b->color, &any);
    get_field_int(vm, table, "borderpen", &b->pen, &any);
    get_field_int(vm, table, "bordersize", &b->size, &any);
    // These names write the same fields as the ones above and are read later, so they win:
    // "bordersize" 2 with "edgesize" 3 gives 3, and "outlinethickness" overrides both.
    if (edge_names) {
        get_field_uint(vm, table, "edgecolor", &b->color, &any);
        get_field_int(vm, table, "edgesize", &b->size, &any);
        get_field_int(vm, table, "outlinethickness", &b->size, &any);
    }
    if (found && any) *found = 1;
    if (b->on && b->size < 1) return ERR_WRONGUSAGE;
    return 0;
}

int parse_standard_draw_tags(VMState* vm, int options_index, int32_t source_width, int32_t source_height,
                             int32_t width, int32_t height, int32_t smooth_default, TransformSpec* t, DrawAttrs* a,
                             uint32_t flags) {
    // A size equal to the source is no request: 200 for a source of 200 becomes 0. The adjusted
    // values matter only to the reset below.
    if (width == source_width) width = 0;
    if (height == source_height) height = 0;
    // Without DRAWTAGS_RESET, t and a must already hold valid values, because options that are
    // absent leave their fields as they are.
    if (flags & DRAWTAGS_RESET) reset_draw_tags(t, a, width, height, smooth_default, flags);

    // The table counts only as the very last argument; with anything behind it, it is treated as
    // absent.
    const bool present = vm_get_top(vm) == options_index && !vm_is_nil(vm, options_index);
    if (present && !vm_is_table(vm, options_index) && (flags & DRAWTAGS_NEED_TABLE))
        return arg_error_code(ERR_TABEXPECTED, options_index);
    if (!present || !vm_is_table(vm, options_index)) {
        // A size requested by the caller must still reach the matrix when the script gave no
        // options.
        if (t->width || t->height) transform_spec_compute(t, source_width, source_height);
        return 0;
    }
    const int tbl = options_index;

    double m[4];
    // A given matrix takes precedence: scale, size and rotation options are not even read beside
    // it.
    if (get_field_double4(vm, tbl, "transform", m, nullptr)) {
        // Both diagonal entries must be non-zero, so {0, 1, -1, 0} is refused.
        if (m[0] == 0 || m[3] == 0) return ERR_WRONGUSAGE;
        for (double v : m)
            if (!std::isfinite(v)) return ERR_WRONGUSAGE;
        t->given_matrix = Matrix2x2{m[0], m[1], m[2], m[3]};
        t->matrix = t->given_matrix;
        t->matrix_given = 1;
    } else {
        int found = 0, scale_found = 0;
        // Factors and angles that are no numbers, or infinite, place nothing anywhere.
        if (get_field_double(vm, tbl, "scalex", &t->scalex, &scale_found) && !(t->scalex != 0 && std::isfinite(t->scalex)))
            return ERR_WRONGUSAGE;
        if (get_field_double(vm, tbl, "scaley", &t->scaley, &scale_found) && !(t->scaley != 0 && std::isfinite(t->scaley)))
            return ERR_WRONGUSAGE;
        found = scale_found;
        // Explicit scale factors rule out "width" and "height" from the table, so the two ways of
        // sizing do not compete.
        if (!scale_found && !(flags & DRAWTAGS_NO_SIZE)) {
            get_field_int(vm, tbl, "width", &t->width, &found);
            get_field_int(vm, tbl, "height", &t->height, &found);
            // The size may have come from the caller through the reset, so found is set even when
            // the table names neither field.
            if (t->width || t->height) {
                found = 1;
                // A width of 50 for a source of 200 gives a factor of 0.25. The test of
                // source_width prevents a division by zero when no source size is known.
                if (t->width && t->width != source_width && source_width)
                    t->scalex = static_cast<double>(t->width) / source_width;
                if (t->height && t->height != source_height && source_height)
                    t->scaley = static_cast<double>(t->height) / source_height;
            }
        }
        if (!(flags & DRAWTAGS_NO_ROTATE)) {
            if (get_field_double(vm, tbl, "rotate", &t->rotate, &found)) {
                if (!std::isfinite(t->rotate)) return ERR_WRONGUSAGE;
                // 450 becomes 90 and -450 becomes -90. 720 becomes 0 and so counts as no rotation
                // below.
                t->rotate = std::fmod(t->rotate, 360.0);
            }
            if (t->rotate != 0) {
                // The reset left the default record's smoothscale in place; a turned image takes
                // the caller's instead. This has to precede the read of "smoothscale", which lets
                // the script override both.
                if (flags & DRAWTAGS_KEEP_SMOOTH) t->smoothscale = smooth_default;
                if (t->scalex != 1 || t->scaley != 1) t->scaled_and_rotated = 1;
            }
        }
        // With none of the options present, the matrix t already holds is kept and not computed
        // again.
        if (found)
            transform_spec_compute(t, source_width, source_height);
        else
            t->matrix_given = 0;
    }

    get_field_int(vm, tbl, "smoothscale", &t->smoothscale, nullptr);
    if (get_field_double(vm, tbl, "anchorx", &t->anchorx, nullptr) && !in_unit(t->anchorx)) return ERR_WRONGUSAGE;
    if (get_field_double(vm, tbl, "anchory", &t->anchory, nullptr) && !in_unit(t->anchory)) return ERR_WRONGUSAGE;
    // A caller that needs only the geometry passes no attributes and is finished here.
    if (!a) return 0;

    get_field_int(vm, tbl, "hidden", &a->hidden, nullptr);
    double level;
    if (get_field_number_or_percent(vm, tbl, "transparency", 255.0, 0, &level, nullptr, nullptr))
        a->transparency = dopt_clamp_level(level);
    // "tint" and "tintcolor" are short forms for the tint filter's slot, with the colour in
    // ints[0] and the level in ints[1]. A tint element in "filters" is read later and replaces
    // them.
    FilterSlot& tint = a->filters[FILTER_TINT];
    if (get_field_number_or_percent(vm, tbl, "tint", 255.0, 0, &level, nullptr, nullptr)) {
        tint.ints[1] = dopt_clamp_level(level);
        // Level 0 switches the tint off, even one that the defaults had enabled.
        tint.enabled = tint.ints[1] != 0;
    }
    uint32_t tint_color;
    // A colour alone does not enable the tint.
    if (get_field_uint(vm, tbl, "tintcolor", &tint_color, nullptr)) tint.ints[0] = static_cast<int32_t>(tint_color);

    if (int err = read_insertpos(vm, tbl, &a->insertpos)) return err;
    get_field_int(vm, tbl, "globaltransparency", &a->globaltransparency, nullptr);
    if (int err = parse_shadow_tags(vm, tbl, &a->shadow, nullptr)) return err;
    if (int err = parse_border_tags(vm, tbl, 0, &a->border, nullptr)) return err;
    // The result of parse_filter_list is ignored because 0 can simply mean an absent list; this
    // code alone reports a failure.
    int filter_error = 0;
    parse_filter_list(vm, tbl, a->filters, nullptr, &filter_error);
    if (filter_error) return filter_error;

    int any_filter = 0;
    for (const FilterSlot& f : a->filters) any_filter |= f.enabled;
    // Worked out last from the whole record, so effects inherited from the defaults count as well
    // as those in this table.
    a->has_effects = (a->hidden || a->transparency || any_filter || a->shadow.on || a->border.on) ? 1 : 0;

    const char* text = nullptr;
    size_t len = 0;
    if (string_field(vm, tbl, "name", &text, &len)) {
        // 255 bytes are the longest name, as the NUL needs the last place.
        if (len == 0 || len >= DRAW_NAME_SIZE) {
            vm_pop(vm, 1);
            return len == 0 ? ERR_WRONGUSAGE : ERR_NAMETOOLONG;
        }
        std::memcpy(a->name, text, len + 1);
        vm_pop(vm, 1);
    }
    if (string_field(vm, tbl, "group", &text, &len)) {
        int err = 0;
        // Relies on the name having been read first. The group may not equal the object's name,
        // ignoring case, and a name already in the record counts too.
        if (a->name[0] && text_casecmp(text, a->name) == 0)
            err = ERR_GROUPNAMEUSED;
        else if (len == 0)
            err = ERR_WRONGUSAGE;
        else if (len >= DRAW_GROUP_SIZE)
            err = ERR_NAMETOOLONG;
        else
            std::memcpy(a->group, text, len + 1);
        // Comes after the comparison and the copy, which both still need the string, and serves
        // success and failure alike.
        vm_pop(vm, 1);
        if (err) return err;
    }
    return 0;
}
