// Gradient descriptions read from and written to script tables, and the arguments of
// the gradient and textured creators (see gradient_spec.h).
#include "pictures/gradient_spec.h"
#include "core/number_conv.h"

#include <cmath>
#include <cstring>
#include <string>

#include "base/error_codes.h"
#include "core/memory.h"
#include "graphics/argb_convert.h"
#include "graphics/bitmap_prims.h"
#include "runtime/errors.h"
#include "vm/vm_api.h"
#include "vm/vm_call.h"

namespace {

// Both bounds count as inside. NaN fails the comparisons, so it is refused like a value out of
// range.
bool in_unit(double v) { return v >= 0.0 && v <= 1.0; }

// A number argument (ERR_NUMEXPECTED otherwise).
double number_arg(VMState* vm, int index) {
    if (!vm_is_number(vm, index)) {
        set_error_arg_number(index);
        vm_raise_error(vm, ERR_NUMEXPECTED);
    }
    return vm_to_number(vm, index);
}

// An optional number argument, truncated; def when absent or nil.
int32_t opt_int_arg(VMState* vm, int index, int32_t def) {
    // An explicit nil counts as absent, so a script can skip a middle argument and still pass
    // later ones.
    if (index > vm_get_top(vm) || vm_is_nil(vm, index)) return def;
    return num_to_i32(number_arg(vm, index));
}

bool arg_present(VMState* vm, int index) { return index <= vm_get_top(vm) && !vm_is_nil(vm, index); }

}  // namespace

// Lays the table's settings over what the spec already holds; spec->type must be set before the
// call. Fields and stops are stored as they are read, so after an error the spec may be half
// changed.
int gradient_spec_parse(VMState* vm, int table, GradientSpec* spec, const char* centerx_key,
                        const char* centery_key, const char* balance_key, const char* border_key,
                        const char* colors_key, int* has_stops) {
    // The pushes below would shift what a negative index means, so it is made absolute: with 5
    // values on the stack, -1 becomes 5 - 1 + 1 = 5.
    if (table < 0) table = vm_get_top(vm) + table + 1;
    // For other types these four keys are not looked at, so an out-of-range value there gives no
    // error.
    if (spec->type == GRADIENT_RADIAL || spec->type == GRADIENT_CONICAL) {
        const char* keys[4] = {centerx_key, centery_key, balance_key, border_key};
        double* fields[4] = {&spec->center_x, &spec->center_y, &spec->balance, &spec->border};
        for (int k = 0; k < 4; ++k) {
            double v;
            if (get_field_double(vm, table, keys[k], &v, nullptr)) {
                if (!in_unit(v)) return ERR_WRONGUSAGE;
                *fields[k] = v;
            }
        }
    }
    vm_push_string(vm, colors_key);
    vm_raw_get(vm, table);
    // Without a colour list, the stops and stop_count already in the spec stay as they are.
    if (vm_is_nil(vm, -1)) {
        vm_pop(vm, 1);
        return 0;
    }
    if (!vm_is_table(vm, -1)) {
        vm_pop(vm, 1);
        return arg_error_code(ERR_TABEXPECTED, table);
    }
    const int list = vm_get_top(vm);
    int err = 0;
    int32_t count = 0;
    for (int i = 0;; ++i) {
        // The list is flat, with colour i at 2i and its position at 2i + 1: elements 0 to 3
        // holding $FF0000, 0, $0000FF, 1 give two stops. A nil in a colour slot ends the list.
        vm_raw_get_index(vm, list, 2 * i);
        if (vm_is_nil(vm, -1)) {
            vm_pop(vm, 1);
            break;
        }
        // Tested only once a further colour is found, so exactly GRADIENT_MAX_STOPS stops pass and
        // one more fails before the array could be overrun.
        if (count == GRADIENT_MAX_STOPS) {
            vm_pop(vm, 1);
            err = ERR_INTERNAL;
            break;
        }
        if (!vm_is_number(vm, -1)) {
            vm_pop(vm, 1);
            set_error_arg_string(colors_key);
            err = ERR_NUMTABLEARG;
            break;
        }
        const uint32_t color = num_to_u32(vm_to_number(vm, -1));
        vm_pop(vm, 1);
        vm_raw_get_index(vm, list, 2 * i + 1);
        const int t = vm_type(vm, -1);
        // The value must be taken before the pop. The 0.0 for a non-number is not stored, since
        // the type checks below leave the loop.
        const double position = t == VT_NUMBER ? vm_to_number(vm, -1) : 0.0;
        vm_pop(vm, 1);
        if (t == VT_NIL) {
            err = ERR_MISSINGPARAMTR;
            break;
        }
        if (t != VT_NUMBER) {
            set_error_arg_string(colors_key);
            err = ERR_NUMTABLEARG;
            break;
        }
        if (!in_unit(position)) {
            err = ERR_WRONGUSAGE;
            break;
        }
        spec->stops[count++] = GradientStopSpec{color, position};
    }
    // Each way out of the loop has popped its own element, so only the list itself is left to
    // remove.
    vm_pop(vm, 1);
    if (err) return err;
    // A single stop is refused, but an empty list passes and sets stop_count to 0.
    if (count == 1) return ERR_WRONGUSAGE;
    spec->stop_count = count;
    // The flag is only raised here, so a caller that passes it has to clear it first.
    if (count && has_stops) *has_stops = 1;
    return 0;
}

int gradient_spec_from_table(VMState* vm, int n, GradientSpec* spec) {
    // Kept aside so that the requested type survives the reset to defaults.
    const int32_t type = spec->type;
    gradient_spec_default(spec, 0);
    spec->type = type;
    switch (type) {
        // The H and V types are folded into GRADIENT_LINEAR, V with angle 90; argument n is
        // ignored for both.
        case GRADIENT_LINEAR_H: spec->type = GRADIENT_LINEAR; break;
        case GRADIENT_LINEAR_V:
            spec->type = GRADIENT_LINEAR;
            spec->angle = 90;
            break;
        case GRADIENT_LINEAR:
        case GRADIENT_CONICAL: spec->angle = opt_int_arg(vm, n, 0); break;
        default: break;
    }
    if (!arg_present(vm, n + 1)) return 0;
    if (!vm_is_table(vm, n + 1)) return arg_error_code(ERR_TABEXPECTED, n + 1);
    return gradient_spec_parse(vm, n + 1, spec, "centerx", "centery", "balance", "border", "colors", nullptr);
}

int gradient_spec_read_prefixed(VMState* vm, int table, GradientSpec* spec, int keep_stops, int reset) {
    if (table < 0) table = vm_get_top(vm) + table + 1;
    if (reset) gradient_spec_default(spec, keep_stops);
    // The type has to be read before gradient_spec_parse, which uses it to decide whether the
    // centre, balance and border keys count.
    get_field_int(vm, table, "gradientstyle", &spec->type, nullptr);
    get_field_uint(vm, table, "gradientstartcolor", &spec->start_color, nullptr);
    get_field_uint(vm, table, "gradientendcolor", &spec->end_color, nullptr);
    get_field_int(vm, table, "gradientangle", &spec->angle, nullptr);
    return gradient_spec_parse(vm, table, spec, "gradientcenterx", "gradientcentery", "gradientbalance",
                               "gradientborder", "gradientcolors", nullptr);
}

// Expects the target table on top of the stack and leaves it there.
void gradient_spec_write(VMState* vm, const char* prefix, const GradientSpec& spec) {
    const std::string p = prefix ? prefix : "";
    auto key = [&p](const char* name) { return p + name; };
    set_field_int(vm, key("style").c_str(), spec.type);
    set_field_uint(vm, key("startcolor").c_str(), spec.start_color);
    set_field_uint(vm, key("endcolor").c_str(), spec.end_color);
    set_field_int(vm, key("angle").c_str(), spec.angle);
    set_field_double(vm, key("centerx").c_str(), spec.center_x);
    set_field_double(vm, key("centery").c_str(), spec.center_y);
    set_field_double(vm, key("balance").c_str(), spec.balance);
    set_field_double(vm, key("border").c_str(), spec.border);
    if (spec.stop_count == 0) return;
    vm_push_string(vm, key("colors").c_str());
    vm_new_table(vm);
    for (int32_t i = 0; i < spec.stop_count && i < GRADIENT_MAX_STOPS; ++i) {
        vm_push_number(vm, spec.stops[i].color);
        vm_raw_set_index(vm, -2, 2 * i);
        vm_push_number(vm, spec.stops[i].position);
        vm_raw_set_index(vm, -2, 2 * i + 1);
    }
    // Counted from the top, the list is at -1, its key at -2 and the target table at -3.
    vm_raw_set(vm, -3);
}

// ---- Creators ----------------------------------------------------------------------

int gradient_object_read(VMState* vm, const GradientArgPositions& pos, int32_t default_width,
                         int32_t default_height, GradientObjectArgs* out) {
    // Filled locally, so *out changes only on success.
    GradientObjectArgs a{};
    a.id = get_new_object_id_arg(vm, 1);
    a.spec.type = num_to_i32(number_arg(vm, pos.type));
    a.spec.start_color = num_to_u32(number_arg(vm, pos.start_color));
    a.spec.end_color = num_to_u32(number_arg(vm, pos.end_color));
    a.width = opt_int_arg(vm, pos.width, default_width);
    a.height = opt_int_arg(vm, pos.height, default_height);
    // Checked before the angle and options are read, so a bad size is the error reported first.
    if (a.width <= 0 || a.height <= 0) return ERR_BADDIMENSIONS;
    if (int err = gradient_spec_from_table(vm, pos.angle, &a.spec)) return err;
    *out = a;
    return 0;
}

int textured_object_read(VMState* vm, int32_t default_width, int32_t default_height, TexturedObjectArgs* out) {
    TexturedObjectArgs a{};
    a.id = get_new_object_id_arg(vm, 1);
    get_object_id_arg(&a.brush, vm, 2);
    a.width = opt_int_arg(vm, 3, default_width);
    a.height = opt_int_arg(vm, 4, default_height);
    a.offset_x = opt_int_arg(vm, 5, 0);
    a.offset_y = opt_int_arg(vm, 6, 0);
    // Only the size is checked; offsets may be negative or larger than the object.
    if (a.width <= 0 || a.height <= 0) return ERR_BADDIMENSIONS;
    *out = a;
    return 0;
}

