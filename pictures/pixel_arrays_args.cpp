// Brush pixel and pen arrays as script tables (see pixel_arrays_args.h).
#include "pictures/pixel_arrays_args.h"

#include <vector>

#include "base/error_codes.h"
#include "core/number_conv.h"
#include "pictures/brush.h"
#include "pictures/pixel_arrays.h"
#include "vm/vm_api.h"

namespace {

// The element at index i of the table: 0 with *out set, or the code for a missing or
// non-number element. The value is popped.
int table_number(VMState* vm, int table, int64_t i, double* out) {
    vm_raw_get_index(vm, table, static_cast<int>(i));
    int t = vm_type(vm, -1);
    if (t == VT_NIL || t == VT_NONE) {
        vm_pop(vm, 1);
        return ERR_NOTENOUGHPIXELS;
    }
    if (t != VT_NUMBER) {
        vm_pop(vm, 1);
        return ERR_NUMBEREXPECTED;
    }
    *out = vm_to_number(vm, -1);
    vm_pop(vm, 1);
    return 0;
}

// A number as the 32 bits of an ARGB value (negative numbers wrap, as -1 = $FFFFFFFF).
uint32_t to_u32(double d) { return num_to_u32_saturating(d); }

// The numbers of the table from index 0 until count, or until the first missing or
// non-number element, whose code goes to *stop (0 when all count were read).
std::vector<double> table_numbers(VMState* vm, int table, int64_t count, int* stop) {
    std::vector<double> values;
    values.reserve(static_cast<size_t>(count));
    *stop = 0;
    for (int64_t i = 0; i < count; ++i) {
        double d = 0;
        if ((*stop = table_number(vm, table, i, &d))) break;
        values.push_back(d);
    }
    return values;
}

}  // namespace

int brush_pixels_to_table(VMState* vm, Brush* brush, int transparency) {
    std::vector<uint32_t> values;
    if (int e = brush_read_argb(brush, transparency, &values)) return e;
    vm_new_table_sized(vm, static_cast<int>(values.size()), 0);
    const int t = vm_get_top(vm);
    for (size_t i = 0; i < values.size(); ++i) {
        vm_push_number(vm, static_cast<double>(values[i]));
        vm_raw_set_index(vm, t, static_cast<int>(i));
    }
    return 0;
}

int brush_pixels_from_table(VMState* vm, Brush* brush, int table, int transparency) {
    int stop = 0;
    const std::vector<double> numbers =
        table_numbers(vm, table, static_cast<int64_t>(brush->width) * brush->height, &stop);
    std::vector<uint32_t> values(numbers.size());
    for (size_t i = 0; i < numbers.size(); ++i) values[i] = to_u32(numbers[i]);
    if (int e = brush_write_argb(brush, values.data(), static_cast<int64_t>(values.size()), transparency)) return e;
    return stop;
}

int brush_pens_to_table(VMState* vm, Brush* brush) {
    std::vector<uint8_t> pens;
    if (int e = brush_read_pens(brush, &pens)) return e;
    vm_new_table_sized(vm, static_cast<int>(pens.size()), 0);
    const int t = vm_get_top(vm);
    for (size_t i = 0; i < pens.size(); ++i) {
        vm_push_number(vm, pens[i]);
        vm_raw_set_index(vm, t, static_cast<int>(i));
    }
    return 0;
}

int brush_pens_from_table(VMState* vm, Brush* brush, int table, int32_t max_pens, int32_t* largest) {
    int stop = 0;
    const std::vector<double> numbers =
        table_numbers(vm, table, static_cast<int64_t>(brush->width) * brush->height, &stop);
    if (int e = brush_write_pens(brush, numbers.data(), static_cast<int64_t>(numbers.size()), max_pens, largest))
        return e;
    return stop;
}
