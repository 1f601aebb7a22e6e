// Instruction encoding of the script VM: the 32-bit word, opcode numbers,
// the per-opcode property table and field accessors/constructors.
//
// Word layout (bit 0 is the least significant):
//   0-5   opcode          24-31 A (8 bits)
//   15-23 B (9 bits)      6-14  C (9 bits)
//   6-23  Bx (18 bits, unsigned), sBx = Bx - 131071
//   6-29  sJ (24 bits) - 8388607, OP_JUMP only; bits 30-31 jump kind (2 = gosub)
#pragma once

#include <cstdint>

using VMInstruction = uint32_t;

enum VMOpcode : uint8_t {
    OP_COPY = 0,
    OP_LOAD_CONST = 1,
    OP_LOAD_NUMBER = 2,
    OP_CLEAR_RANGE = 3,
    OP_READ_UPVALUE = 4,
    OP_READ_GLOBAL = 5,
    OP_READ_FIELD = 6,
    OP_WRITE_GLOBAL = 7,
    OP_WRITE_UPVALUE = 8,
    OP_WRITE_FIELD = 9,
    OP_NEW_TABLE = 10,
    OP_PLUS = 11,
    OP_MINUS = 12,
    OP_TIMES = 13,
    OP_DIVIDE = 14,
    OP_INT_DIVIDE = 15,
    OP_MODULO = 16,
    OP_SHIFT_LEFT = 17,
    OP_SHIFT_RIGHT = 18,
    OP_BIT_OR = 19,
    OP_BIT_AND = 20,
    OP_BIT_XOR = 21,
    OP_POWER = 22,
    OP_NEGATE = 23,
    OP_LOGIC_NOT = 24,
    OP_BIT_NOT = 25,
    OP_JOIN = 26,
    OP_JUMP = 27,
    OP_TEST_EQUAL = 28,
    OP_TEST_LESS = 29,
    OP_TEST_LESS_EQUAL = 30,
    OP_TEST_TRUTH = 31,
    OP_INVOKE = 32,
    OP_INVOKE_TAIL = 33,
    OP_LEAVE = 34,
    OP_NUMERIC_LOOP = 35,
    OP_ITERATOR_LOOP = 36,
    OP_ITERATOR_PREPARE = 37,
    OP_STORE_LIST = 38,
    OP_STORE_LIST_OPEN = 39,
    OP_CLOSE_UPVALUES = 40,
    OP_MAKE_CLOSURE = 41,
    OP_PREPARE_METHOD = 42,
    OP_INVOKE_CODE = 43,
    OP_INVOKE_TAIL_CODE = 44,
};

constexpr int VM_NUM_OPCODES = 45;

// Field widths and positions.
constexpr int VM_SIZE_OP = 6;
constexpr int VM_SIZE_A = 8;
constexpr int VM_SIZE_B = 9;
constexpr int VM_SIZE_C = 9;
constexpr int VM_SIZE_BX = VM_SIZE_B + VM_SIZE_C;
constexpr int VM_SIZE_SJ = 24;
constexpr int VM_POS_OP = 0;
constexpr int VM_POS_C = 6;
constexpr int VM_POS_B = 15;
constexpr int VM_POS_A = 24;
constexpr int VM_POS_BX = 6;
constexpr int VM_POS_SJ = 6;
constexpr int VM_POS_JKIND = 30;

constexpr uint32_t VM_MAX_A = (1u << VM_SIZE_A) - 1;
constexpr uint32_t VM_MAX_B = (1u << VM_SIZE_B) - 1;
constexpr uint32_t VM_MAX_C = (1u << VM_SIZE_C) - 1;
constexpr uint32_t VM_MAX_BX = (1u << VM_SIZE_BX) - 1;
constexpr int32_t VM_BIAS_SBX = 131071;
constexpr int32_t VM_BIAS_SJ = 8388607;
constexpr uint32_t VM_MAX_SJFIELD = (1u << VM_SIZE_SJ) - 1;

// RK operands: below this value a register, from it on constant (x - VM_RK_BIAS).
constexpr uint32_t VM_RK_BIAS = 250;
constexpr int VM_MAX_REGISTERS = 250;
constexpr uint32_t VM_MAX_RK_CONST = VM_MAX_B - VM_RK_BIAS;  // 261

// Jump kinds of OP_JUMP (bits 30-31).
constexpr uint32_t VM_JUMP_PLAIN = 0;
constexpr uint32_t VM_JUMP_GOSUB = 2;

// Items per list flush of a table constructor.
constexpr uint32_t VM_LIST_FLUSH = 32;

// ---- accessors ----
constexpr uint32_t vm_get_op(VMInstruction i) { return i & 0x3fu; }
constexpr uint32_t vm_get_a(VMInstruction i) { return i >> VM_POS_A; }
constexpr uint32_t vm_get_b(VMInstruction i) { return (i >> VM_POS_B) & VM_MAX_B; }
constexpr uint32_t vm_get_c(VMInstruction i) { return (i >> VM_POS_C) & VM_MAX_C; }
constexpr uint32_t vm_get_bx(VMInstruction i) { return (i >> VM_POS_BX) & VM_MAX_BX; }
constexpr int32_t vm_get_sbx(VMInstruction i) { return int32_t(vm_get_bx(i)) - VM_BIAS_SBX; }
constexpr int32_t vm_get_sj(VMInstruction i) { return int32_t((i >> VM_POS_SJ) & VM_MAX_SJFIELD) - VM_BIAS_SJ; }
constexpr uint32_t vm_get_jump_kind(VMInstruction i) { return i >> VM_POS_JKIND; }
constexpr bool vm_is_k(uint32_t rk) { return rk >= VM_RK_BIAS; }
constexpr uint32_t vm_rk_index(uint32_t rk) { return rk - VM_RK_BIAS; }
constexpr uint32_t vm_rk_const(uint32_t k) { return k + VM_RK_BIAS; }

// ---- constructors ----
constexpr VMInstruction vm_make_abc(uint32_t op, uint32_t a, uint32_t b, uint32_t c)
{
    return (op & 0x3fu) | ((a & VM_MAX_A) << VM_POS_A) | ((b & VM_MAX_B) << VM_POS_B) |
           ((c & VM_MAX_C) << VM_POS_C);
}
constexpr VMInstruction vm_make_abx(uint32_t op, uint32_t a, uint32_t bx)
{
    return (op & 0x3fu) | ((a & VM_MAX_A) << VM_POS_A) | ((bx & VM_MAX_BX) << VM_POS_BX);
}
constexpr VMInstruction vm_make_asbx(uint32_t op, uint32_t a, int32_t sbx)
{
    return vm_make_abx(op, a, uint32_t(sbx + VM_BIAS_SBX));
}
constexpr VMInstruction vm_make_jump(int32_t sj, uint32_t kind = VM_JUMP_PLAIN)
{
    return uint32_t(OP_JUMP) | ((uint32_t(sj + VM_BIAS_SJ) & VM_MAX_SJFIELD) << VM_POS_SJ) |
           ((kind & 3u) << VM_POS_JKIND);
}

// ---- setters: replace one field of an instruction word, keeping the others ----
constexpr void vm_set_op(VMInstruction& i, uint32_t op) { i = (i & ~0x3fu) | (op & 0x3fu); }
constexpr void vm_set_a(VMInstruction& i, uint32_t a)
{
    i = (i & ~(VM_MAX_A << VM_POS_A)) | ((a & VM_MAX_A) << VM_POS_A);
}
constexpr void vm_set_b(VMInstruction& i, uint32_t b)
{
    i = (i & ~(VM_MAX_B << VM_POS_B)) | ((b & VM_MAX_B) << VM_POS_B);
}
constexpr void vm_set_c(VMInstruction& i, uint32_t c)
{
    i = (i & ~(VM_MAX_C << VM_POS_C)) | ((c & VM_MAX_C) << VM_POS_C);
}
// The offset of an OP_JUMP; its jump kind stays.
constexpr void vm_set_sj(VMInstruction& i, int32_t sj)
{
    i = (i & ~(VM_MAX_SJFIELD << VM_POS_SJ)) |
        ((uint32_t(sj + VM_BIAS_SJ) & VM_MAX_SJFIELD) << VM_POS_SJ);
}

// ---- property table (vm_opmodes) ----
enum VMOpFormat : uint8_t { VM_FMT_ABC = 0, VM_FMT_ABX = 1, VM_FMT_ASBX = 2, VM_FMT_SJ = 3 };
constexpr uint8_t VM_OPM_B_REG = 0x04;
constexpr uint8_t VM_OPM_B_RK = 0x08;
constexpr uint8_t VM_OPM_C_RK = 0x10;
constexpr uint8_t VM_OPM_SETS_A = 0x20;
constexpr uint8_t VM_OPM_BX_K = 0x40;
constexpr uint8_t VM_OPM_TEST = 0x80;

inline constexpr uint8_t vm_opmodes[VM_NUM_OPCODES] = {
    0x24, 0x61, 0x20, 0x24, 0x20, 0x61, 0x34, 0x41, 0x00, 0x18, 0x20,  // 0-10
    0x38, 0x38, 0x38, 0x38, 0x38, 0x38, 0x38, 0x38, 0x38, 0x38, 0x38, 0x38,  // 11-22
    0x24, 0x24, 0x24, 0x34, 0x03, 0x98, 0x98, 0x98, 0xa4,  // 23-31
    0x00, 0x00, 0x00, 0x02, 0x80, 0x02, 0x01, 0x01, 0x00, 0x21, 0x34, 0x00, 0x00,  // 32-44
};

constexpr VMOpFormat vm_op_format(uint32_t op) { return VMOpFormat(vm_opmodes[op] & 3u); }

// Opcode names as the disassembler prints them (without the OP_ prefix).
inline constexpr const char* vm_opnames[VM_NUM_OPCODES] = {
    "COPY", "LOAD_CONST", "LOAD_NUMBER", "CLEAR_RANGE", "READ_UPVALUE", "READ_GLOBAL",
    "READ_FIELD", "WRITE_GLOBAL", "WRITE_UPVALUE", "WRITE_FIELD", "NEW_TABLE", "PLUS",
    "MINUS", "TIMES", "DIVIDE", "INT_DIVIDE", "MODULO", "SHIFT_LEFT", "SHIFT_RIGHT",
    "BIT_OR", "BIT_AND", "BIT_XOR", "POWER", "NEGATE", "LOGIC_NOT", "BIT_NOT", "JOIN",
    "JUMP", "TEST_EQUAL", "TEST_LESS", "TEST_LESS_EQUAL", "TEST_TRUTH", "INVOKE",
    "INVOKE_TAIL", "LEAVE", "NUMERIC_LOOP", "ITERATOR_LOOP", "ITERATOR_PREPARE",
    "STORE_LIST", "STORE_LIST_OPEN", "CLOSE_UPVALUES", "MAKE_CLOSURE", "PREPARE_METHOD",
    "INVOKE_CODE", "INVOKE_TAIL_CODE",
};

// ---- register use ----
// Which registers an instruction reads and writes, as a function of its operands. RK
// operands are described by the property bits above (VM_OPM_B_RK, VM_OPM_C_RK); these
// ranges name every other register. The verifier requires each range inside the frame,
// and the interpreter takes its register windows from the same helpers, so an instruction
// the verifier accepts cannot reach past its frame.

// Counts of calls and returns are stored plus one; 0 means "up to the stack top".
constexpr int32_t vm_count_operand(uint32_t x) { return int32_t(x) - 1; }

// OP_LEAVE with C == 1 returns from a gosub (it uses no register); every other C returns
// from the function with B - 1 values from R(A).
constexpr bool vm_leave_is_gosub(uint32_t c) { return c == 1; }

// OP_ITERATOR_LOOP copies the iterator, its state and the control value R(A)..R(A+2) to
// R(A+C+3)..R(A+C+5), calls there for C + 1 results and moves them to R(A+2)..R(A+C+2).
constexpr uint32_t vm_iterator_call_slot(uint32_t c) { return c + 3; }
constexpr uint32_t vm_iterator_results(uint32_t c) { return c + 1; }

// OP_STORE_LIST stores R(A+1)..R(A+n) into the table in R(A), n = (Bx mod 32) + 1; the
// rest of Bx is the first index.
constexpr uint32_t vm_store_list_count(uint32_t bx) { return (bx & (VM_LIST_FLUSH - 1)) + 1; }

// A range of registers R(first)..R(last); empty when last < first.
struct VMRegRange {
    int32_t first = 0;
    int32_t last = -1;
    constexpr bool empty() const { return last < first; }
};

// The registers one instruction reads and the ones it writes (beyond its RK operands).
// Open counts (B or C 0 on calls and returns) name R(A) only: the values up to the stack
// top were written by the instruction before, which the verifier checks on its own.
struct VMRegUse {
    VMRegRange reads;
    VMRegRange writes;
};

constexpr VMRegUse vm_reg_use(VMInstruction i)
{
    const int32_t a = int32_t(vm_get_a(i)), b = int32_t(vm_get_b(i)), c = int32_t(vm_get_c(i));
    const auto one = [](int32_t r) { return VMRegRange{r, r}; };
    const auto span = [](int32_t first, int32_t last) { return VMRegRange{first, last}; };
    switch (vm_get_op(i)) {
    case OP_COPY:
    case OP_NEGATE:
    case OP_LOGIC_NOT:
    case OP_BIT_NOT:
    case OP_READ_FIELD:
    case OP_TEST_TRUTH: return {one(b), one(a)};
    case OP_LOAD_CONST:
    case OP_LOAD_NUMBER:
    case OP_READ_UPVALUE:
    case OP_READ_GLOBAL:
    case OP_NEW_TABLE:
    case OP_MAKE_CLOSURE: return {{}, one(a)};
    case OP_CLEAR_RANGE: return {{}, span(a, b)};
    case OP_WRITE_GLOBAL:
    case OP_WRITE_UPVALUE:
    case OP_WRITE_FIELD:
    case OP_CLOSE_UPVALUES:
    case OP_STORE_LIST_OPEN: return {one(a), {}};
    case OP_PLUS: case OP_MINUS: case OP_TIMES: case OP_DIVIDE: case OP_INT_DIVIDE:
    case OP_MODULO: case OP_SHIFT_LEFT: case OP_SHIFT_RIGHT: case OP_BIT_OR: case OP_BIT_AND:
    case OP_BIT_XOR: case OP_POWER: return {{}, one(a)};
    case OP_JOIN: return {span(b, c), one(a)};
    case OP_JUMP:
    case OP_TEST_EQUAL:
    case OP_TEST_LESS:
    case OP_TEST_LESS_EQUAL: return {};
    case OP_INVOKE:
    case OP_INVOKE_TAIL:
    case OP_INVOKE_CODE:
    case OP_INVOKE_TAIL_CODE: {
        const int32_t nargs = vm_count_operand(uint32_t(b)), nres = vm_count_operand(uint32_t(c));
        return {span(a, a + (nargs > 0 ? nargs : 0)), span(a, a + (nres > 1 ? nres - 1 : 0))};
    }
    case OP_LEAVE: {
        if (vm_leave_is_gosub(uint32_t(c))) return {};
        const int32_t n = vm_count_operand(uint32_t(b));
        return {span(a, a + (n > 1 ? n - 1 : 0)), {}};
    }
    case OP_NUMERIC_LOOP: return {span(a, a + 2), span(a, a + 2)};  // strings become numbers
    case OP_ITERATOR_PREPARE: return {span(a, a), span(a, a + 1)};
    case OP_ITERATOR_LOOP: {
        const int32_t call = a + int32_t(vm_iterator_call_slot(uint32_t(c)));
        const int32_t results_end = call + int32_t(vm_iterator_results(uint32_t(c))) - 1;
        return {span(a, a + 2), span(a + 2, results_end > call + 2 ? results_end : call + 2)};
    }
    case OP_STORE_LIST: return {span(a, a + int32_t(vm_store_list_count(vm_get_bx(i)))), {}};
    case OP_PREPARE_METHOD: return {one(b), span(a, a + 1)};
    default: return {};
    }
}
