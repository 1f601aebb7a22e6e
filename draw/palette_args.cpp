// Cycle-range tables read from the VM stack.
#include "draw/palette_args.h"

#include "draw/palette_apply.h"

#include "base/error_codes.h"
#include "core/memory.h"
#include "display/layer.h"
#include "pictures/bgpic.h"
#include "runtime/errors.h"
#include "runtime/object_types.h"
#include "runtime/handler_helpers.h"
#include "vm/vm_api.h"

// Turns script tables on the VM stack into the plain structures the palette operations take.
// pal_read_cycle_table reads a list that starts at index 0 and ends at the first nil; it hands
// over an array the caller must free with sys_free, or null and 0 for an empty list or an error.
// pal_apply starts from the request's own type and id, lets the options table override them, and
// passes the result to pal_apply_run.
int pal_read_cycle_table(VMState* vm, int table, int32_t pen_limit, CycleRange** ranges, int32_t* count) {
    // Made absolute because the pushes below would shift a relative index: with 5 values on the
    // stack, -1 becomes 5.
    if (table < 0) table = vm_get_top(vm) + table + 1;
    *ranges = nullptr;
    *count = 0;
    int32_t n = 0;
    while (true) {
        vm_raw_get_index(vm, table, n);
        const bool end = vm_is_nil(vm, -1);
        vm_pop(vm, 1);
        if (end) break;
        // Keeps the byte size of the array within the int32_t range.
        if (n == INT32_MAX / static_cast<int32_t>(sizeof(CycleRange))) return ERR_MEM;
        ++n;
    }
    if (n == 0) return 0;
    auto* out = static_cast<CycleRange*>(sys_alloc(sizeof(CycleRange) * static_cast<size_t>(n), 1));
    if (!out) return ERR_MEM;
    for (int32_t i = 0; i < n; ++i) {
        vm_raw_get_index(vm, table, i);
        const int element = vm_get_top(vm);
        if (!vm_is_table(vm, element)) {
            vm_pop(vm, 1);
            sys_free(out);
            return ERR_TABLEORNIL;
        }
        int32_t active = 1, reverse = 0, rate = 0, low = 0, high = 0;
        // Reading a field may throw, and the array has no owner yet, so it is freed before the
        // error travels on.
        try {
            get_field_int(vm, element, "active", &active, nullptr);
            get_field_int(vm, element, "reverse", &reverse, nullptr);
            get_field_int(vm, element, "rate", &rate, nullptr);
            get_field_int(vm, element, "low", &low, nullptr);
            get_field_int(vm, element, "high", &high, nullptr);
        } catch (...) {
            sys_free(out);
            throw;
        }
        // Popped before the range check so that both the error return and the next round find the
        // stack balanced.
        vm_pop(vm, 1);
        if (low < 0 || low >= pen_limit || high < 0 || high >= pen_limit) {
            sys_free(out);
            return ERR_PENRANGE;
        }
        out[i] = CycleRange{static_cast<int16_t>(rate),
                            static_cast<uint16_t>((active ? CYCLE_ACTIVE : 0) | (reverse ? CYCLE_REVERSE : 0)),
                            static_cast<uint8_t>(low), static_cast<uint8_t>(high)};
    }
    *ranges = out;
    *count = n;
    return 0;
}

namespace {

// The "id" of a layer target: a position, or the name of a layer of the current picture.
int layer_id_field(VMState* vm, int index, ObjectId* id) {
    vm_push_string(vm, "id");
    vm_raw_get(vm, index);
    const int type = vm_type(vm, -1);
    // A string is taken as a name even if it looks like a number: "3" looks for a layer called 3.
    if (type == VT_STRING) {
        const char* name = vm_to_string(vm, -1);
        const int32_t n = g_current_bgpic ? find_layer_index_by_name(g_current_bgpic, name) : 0;
        if (n <= 0) {
            // The name is recorded while its string is still on the stack.
            set_error_arg_string(name);
            vm_pop(vm, 1);
            return ERR_FINDLAYER;
        }
        *id = ObjectId{n, nullptr};
    }
    vm_pop(vm, 1);
    // Without an "id" field, the id from the request stays in force.
    if (type == VT_STRING || type == VT_NIL) return 0;
    int given = 0;
    get_field_object_id(vm, index, "id", id, &given);
    return 0;
}

}  // namespace

int pal_apply(VMState* vm, const PalApplyRequest& r, int64_t* result) {
    PalApplyOptions o;
    o.type = r.default_type;
    o.id = r.id;
    const int index = r.options_index;
    if (index > 0 && vm_get_top(vm) >= index && !vm_is_nil(vm, index)) {
        if (!vm_is_table(vm, index)) return arg_error_code(ERR_TABEXPECTED, index);
        // The type is read first because it decides how "id" is understood.
        get_field_int(vm, index, "type", &o.type, nullptr);
        int given = 0;
        if (o.type == OBJTYPE_LAYER) {
            if (int e = layer_id_field(vm, index, &o.id)) return e;
        } else {
            ObjectId id{};
            get_field_object_id(vm, index, "id", &id, &given);
            if (given) o.id = id;
        }
        get_field_int(vm, index, "frame", &o.frame, &o.frame_given);
        int32_t remap = 0, flag = 0;
        given = 0;
        get_field_int(vm, index, "remap", &remap, &given);
        // Left at -1 when absent, so that pal_apply_run can choose the default for the operation.
        if (given) o.remap = remap != 0;
        get_field_int(vm, index, "clippen", &o.clip_pen, nullptr);
        flag = 1;
        get_field_int(vm, index, "dither", &flag, nullptr);
        o.dither = flag != 0;
        flag = 0;
        get_field_int(vm, index, "copycycletable", &flag, nullptr);
        o.copy_cycles = flag != 0;
    }
    return pal_apply_run(vm, r, o, result);
}
