// Instruction words for hand-made test code.
#pragma once
#include <cstdint>

namespace tw {
// The opcode sits in bits 0 to 5, C from 6, B from 15, A from 24. Nothing is masked, so C = 512
// would spill into B.
inline uint32_t abc(int op, int a, int b, int c) {
    return uint32_t(op) | uint32_t(c) << 6 | uint32_t(b) << 15 | uint32_t(a) << 24;
}
inline uint32_t abx(int op, int a, int bx) {
    return uint32_t(op) | uint32_t(bx) << 6 | uint32_t(a) << 24;
}
// Stored with a bias: -6 becomes 131065.
inline uint32_t asbx(int op, int a, int sbx) { return abx(op, a, sbx + 131071); }
// 27 is JUMP in the enum below.
inline uint32_t jump(int sj) { return 27u | uint32_t(sj + 8388607) << 6; }
enum {
    COPY = 0, LOAD_CONST = 1, LOAD_NUMBER = 2, CLEAR_RANGE = 3, READ_UPVALUE = 4,
    READ_GLOBAL = 5, READ_FIELD = 6, WRITE_GLOBAL = 7, NEW_TABLE = 10, PLUS = 11, JOIN = 26,
    JUMP = 27, TEST_EQUAL = 28, TEST_TRUTH = 31, INVOKE = 32, LEAVE = 34, NUMERIC_LOOP = 35,
    ITERATOR_LOOP = 36, ITERATOR_PREPARE = 37, STORE_LIST = 38, MAKE_CLOSURE = 41,
    PREPARE_METHOD = 42,
};
}  // namespace tw
