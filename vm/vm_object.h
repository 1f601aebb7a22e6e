// Object utilities: raw equality, text to number, number to text, chunk identifiers,
// integer logarithm.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vm/vm_value.h"

int vm_raw_equal_values(const VMValue* a, const VMValue* b);
// 1 and *out set when the whole text (white space after it allowed) is a number.
int vm_str_to_number(const char* s, double* out);
int vm_str_to_number_len(const char* s, size_t len, double* out);
// "%.14g" text of x into buf (at least 32 bytes); returns its length.
int vm_number_to_text(double x, char* buf);
inline constexpr size_t VM_IDSIZE = 60;
void vm_chunk_id(char* out, const char* source, size_t size);
int vm_log2(uint32_t x);
// 1 and *out set when x has an exact int32 value.
inline int vm_number_to_int(double x, int* out)
{
    if (x >= -2147483648.0 && x <= 2147483647.0) {
        int i = static_cast<int>(x);
        if (static_cast<double>(i) == x) { *out = i; return 1; }
    }
    return 0;
}
// Converts a string value to a number value in *out (numbers copy); 0 when it is none.
const VMValue* vm_to_number_value(const VMValue* v, VMValue* out);
// Converts a number (or nil) in the slot to its string; 0 for other types.
int vm_to_string_value(VMState* L, VMValue* v);
