// The interpreter loop and the value semantics of the operators, shared with the
// native interface.
#pragma once

#include <string>

#include "vm/vm_state.h"

struct VMProto;

// Runs the script function of the current call record (and the script functions it
// calls) until it returns. Returns the slot of its first result (results run to the top),
// or null when a call yielded or an operand was impossible.
VMValue* vm_execute(VMState* L);

// Truth: nil, false, 0, -0 and a string whose first byte is zero are false.
bool vm_is_false(const VMValue* v);

// Field access with metamethods. The result is returned by value; metamethod calls may
// move the stack, so no pointer into it survives these calls.
VMValue vm_index(VMState* L, const VMValue* obj, const VMValue* key, int depth);
void vm_new_index(VMState* L, const VMValue* obj, const VMValue* key, const VMValue* val);

// Comparisons (raise 1030 / 1130 as the language says).
int vm_equal_values(VMState* L, const VMValue* a, const VMValue* b);
int vm_less_than(VMState* L, const VMValue* a, const VMValue* b, int nocase);
int vm_less_equal(VMState* L, const VMValue* a, const VMValue* b);
// Concatenates `count` values ending at register `last` of the stack; the result lands in
// the lowest of them.
void vm_concat_values(VMState* L, int count, VMValue* last);
// a op b with the operand conversions and metamethod fallback of `event` (TM_ADD ...).
VMValue vm_arith(VMState* L, const VMValue* a, const VMValue* b, int event);
// Converts a number (with "%.14g") or nil (to "") in place; 1 when v is then a string.
int vm_value_to_string(VMState* L, VMValue* v);
// The metamethod of o for event, or null.
const VMValue* vm_get_tm(VMState* L, const VMValue* o, int event);

// Pure number operations (exposed for tests and the constant folder).
double vm_num_int_divide(double a, double b, int* zero);
double vm_num_modulo(double a, double b, int* zero);
uint32_t vm_num_u32(double x);
int32_t vm_num_trunc32(double x);

// Prints the code of p (and its nested prototypes) into out.
void vm_disassemble(const VMProto* p, std::string& out);
