// Decoded code: the form the interpreter runs. Before a function's code first runs it is
// checked (vm_scan_jumps) and decoded into one 64-bit word per instruction, at the same
// index:
//   bits 0-7    handler (an XOP_* value)
//   bits 8-15   A
//   bits 16-24  B             bits 25-33  C
//               (READ_GLOBAL, WRITE_GLOBAL: both together the interpreter's memo of the
//               global's node, written as it runs)
//   bits 34-63  signed: Bx, sBx or sJ in those formats; for the instructions followed by a
//               jump word (tests, ITERATOR_LOOP) the sJ of that jump
// The handlers below opcode 64 are the opcodes themselves and decode RK operands as
// they run; the variants from 64 on were chosen for operands known to be registers (R)
// or constants (K, a string constant KS): their B and C hold a register or a constant's
// index without the bias.
// XOP_GLOBAL_STEP is a READ_GLOBAL that starts the step and test of a numeric loop on a
// global variable (vm_is_global_step): when the variable, the step and the limit are
// numbers it does all five, else it is the plain read and the others follow one by one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "vm/vm_opcodes.h"

struct VMState;
struct VMProto;

using VMDecoded = uint64_t;

enum : uint8_t {
    XOP_SKIP = VM_NUM_OPCODES,  // unknown opcodes are skipped
    XOP_PLUS_RR = 64, XOP_PLUS_RK, XOP_PLUS_KR,
    XOP_MINUS_RR, XOP_MINUS_RK, XOP_MINUS_KR,
    XOP_TIMES_RR, XOP_TIMES_RK, XOP_TIMES_KR,
    XOP_DIVIDE_RR, XOP_DIVIDE_RK, XOP_DIVIDE_KR,
    XOP_MODULO_RR, XOP_MODULO_RK, XOP_MODULO_KR,
    XOP_EQUAL_RR, XOP_EQUAL_RK, XOP_EQUAL_KR,
    XOP_LESS_RR, XOP_LESS_RK, XOP_LESS_KR,
    XOP_LESS_EQUAL_RR, XOP_LESS_EQUAL_RK, XOP_LESS_EQUAL_KR,
    XOP_READ_FIELD_R, XOP_READ_FIELD_KS,
    XOP_WRITE_FIELD_RR, XOP_WRITE_FIELD_RK, XOP_WRITE_FIELD_KSR, XOP_WRITE_FIELD_KSK,
    XOP_PREPARE_METHOD_KS,
    XOP_JUMP_GOSUB,
    XOP_GLOBAL_STEP,
    XOP_COUNT
};

// The opcode each handler runs.
struct XopOpcodes {
    uint8_t op[XOP_COUNT];
    constexpr XopOpcodes() : op{}
    {
        for (int x = 0; x < 64; x++) op[x] = static_cast<uint8_t>(x < VM_NUM_OPCODES ? x : XOP_SKIP);
        const uint8_t three[] = {OP_PLUS, OP_MINUS, OP_TIMES, OP_DIVIDE, OP_MODULO,
                                 OP_TEST_EQUAL, OP_TEST_LESS, OP_TEST_LESS_EQUAL};
        for (int j = 0; j < 8; j++)
            for (int v = 0; v < 3; v++) op[XOP_PLUS_RR + 3 * j + v] = three[j];
        op[XOP_READ_FIELD_R] = op[XOP_READ_FIELD_KS] = OP_READ_FIELD;
        op[XOP_WRITE_FIELD_RR] = op[XOP_WRITE_FIELD_RK] = OP_WRITE_FIELD;
        op[XOP_WRITE_FIELD_KSR] = op[XOP_WRITE_FIELD_KSK] = OP_WRITE_FIELD;
        op[XOP_PREPARE_METHOD_KS] = OP_PREPARE_METHOD;
        op[XOP_JUMP_GOSUB] = OP_JUMP;
        op[XOP_GLOBAL_STEP] = OP_READ_GLOBAL;
    }
};
inline constexpr XopOpcodes vm_xop_opcodes;

// Fields of a decoded word.
constexpr uint32_t vm_xop(VMDecoded w) { return static_cast<uint32_t>(w & 0xffu); }
constexpr uint32_t vm_xa(VMDecoded w) { return static_cast<uint32_t>((w >> 8) & 0xffu); }
constexpr uint32_t vm_xb(VMDecoded w) { return static_cast<uint32_t>((w >> 16) & 0x1ffu); }
constexpr uint32_t vm_xc(VMDecoded w) { return static_cast<uint32_t>((w >> 25) & 0x1ffu); }
constexpr int32_t vm_xe(VMDecoded w) { return static_cast<int32_t>(static_cast<int64_t>(w) >> 34); }

// Whether every transfer of control of the instruction at idx lands inside the code: a
// jump's target, a loop's target, the jump word that follows a test (or an iterator loop)
// and its target, and the word after a number load that skips one. The decoder's scan and
// the bytecode verifier both rely on it.
bool vm_transfers_inside(std::span<const uint32_t> code, size_t idx);

// Whether p's code ends with a return or a plain jump and every instruction passes
// vm_transfers_inside: such code cannot leave its bounds (gosub returns and label jumps
// are checked where they happen), so the interpreter runs it without a bounds check per
// instruction. 1 when it passes, 2 when it does not (VMProto::jump_scan).
uint8_t vm_scan_jumps(const VMProto* p);

// Whether the decoded words at idx are the step and test of a numeric loop on a global:
//   READ_GLOBAL r K;  PLUS r r s;  WRITE_GLOBAL r K;  READ_GLOBAL r K;
//   TEST_LESS_EQUAL with r against a limit register l (either side), then its jump word,
// with s and l registers other than r.
bool vm_is_global_step(std::span<const VMDecoded> words, size_t idx);

// Decodes the code of p (which passed vm_scan_jumps) into its decoded words (counted VM
// memory, freed with the prototype).
VMDecoded* vm_decode_code(VMState* L, const VMProto* p);
