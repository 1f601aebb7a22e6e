// The bytecode verifier: a symbolic pass over a prototype's code that checks every
// register number, constant index, upvalue index, nested prototype index and jump target
// the interpreter relies on, and optionally traces the last writer of one register.
#include "vm/vm_debug.h"

#include <cstddef>

#include "vm/vm_opcodes.h"

namespace {

// Opcode numbers of the instruction set (kept private to the verifier).
enum Op : int {
    kCopy = 0, kLoadConst = 1, kLoadNumber = 2, kClearRange = 3, kReadUpvalue = 4,
    kReadGlobal = 5, kReadField = 6, kWriteGlobal = 7, kWriteUpvalue = 8, kWriteField = 9,
    kNewTable = 10, kJoin = 26, kJump = 27, kInvoke = 32, kInvokeTail = 33, kLeave = 34,
    kNumericLoop = 35, kIteratorLoop = 36, kIteratorPrepare = 37, kStoreList = 38,
    kStoreListOpen = 39, kCloseUpvalues = 40, kMakeClosure = 41, kPrepareMethod = 42,
    kInvokeCode = 43, kInvokeTailCode = 44,
    kOpCount = 45,
};

// Property bits: format in bits 0-1, then B register, B RK, C RK, writes A, Bx constant, test.
enum : uint8_t {
    kFmtABC = 0, kFmtABx = 1, kFmtAsBx = 2, kFmtSJ = 3,
    kBReg = 1 << 2, kBRK = 1 << 3, kCRK = 1 << 4, kSetsA = 1 << 5, kBxConst = 1 << 6,
    kTest = 1 << 7,
};

constexpr uint8_t kModes[kOpCount] = {
    0x24, 0x61, 0x20, 0x24, 0x20, 0x61, 0x34, 0x41, 0x00, 0x18, 0x20,   // 0-10
    0x38, 0x38, 0x38, 0x38, 0x38, 0x38, 0x38, 0x38, 0x38, 0x38, 0x38, 0x38,  // 11-22
    0x24, 0x24, 0x24, 0x34, 0x03, 0x98, 0x98, 0x98, 0xa4,              // 23-31
    0x00, 0x00, 0x00, 0x02, 0x80, 0x02, 0x01, 0x01, 0x00, 0x21, 0x34,  // 32-42
    0x00, 0x00,                                                          // 43-44
};

// The verifier's view of the instruction set must be the interpreter's.
static_assert(kOpCount == VM_NUM_OPCODES);
static_assert(int(kJump) == int(OP_JUMP) && int(kLeave) == int(OP_LEAVE) && int(kMakeClosure) == int(OP_MAKE_CLOSURE) &&
              int(kInvokeTailCode) == int(OP_INVOKE_TAIL_CODE) && int(kNewTable) == int(OP_NEW_TABLE) &&
              int(kNumericLoop) == int(OP_NUMERIC_LOOP) && int(kIteratorPrepare) == int(OP_ITERATOR_PREPARE));
constexpr bool same_modes() {
    for (int k = 0; k < kOpCount; k++)
        if (kModes[k] != vm_opmodes[k]) return false;
    return true;
}
static_assert(same_modes());

constexpr int kBxBias = 131071;
constexpr int kSJBias = 8388607;

inline int op_of(uint32_t i) { return static_cast<int>(i & 0x3f); }
inline int arg_a(uint32_t i) { return static_cast<int>(i >> 24); }
inline int arg_b(uint32_t i) { return static_cast<int>((i >> 15) & 0x1ff); }
inline int arg_c(uint32_t i) { return static_cast<int>((i >> 6) & 0x1ff); }
inline int arg_bx(uint32_t i) { return static_cast<int>((i >> 6) & 0x3ffff); }
inline int arg_sbx(uint32_t i) { return arg_bx(i) - kBxBias; }
inline int arg_sj(uint32_t i) { return static_cast<int>((i >> 6) & 0xffffff) - kSJBias; }

// Largest array part and log2 hash size a table constructor may ask for.
constexpr uint64_t kMaxNewTableArray = uint64_t{1} << 26;
constexpr int kMaxNewTableHashLog = 26;

struct Checker {
    const VerifyProto& p;
    int size;

    bool reg_ok(int r) const { return r >= 0 && r < p.max_stack; }
    bool const_ok(int k) const {
        return k >= 0 && static_cast<size_t>(k) < p.constant_types.size();
    }
    bool rk_ok(int x) const {
        return x < VERIFY_RK_CONST ? reg_ok(x) : const_ok(x - VERIFY_RK_CONST);
    }
    bool target_ok(long t) const { return t >= 0 && t < size; }
};

bool is_call(int op) {
    return op == kInvoke || op == kInvokeTail || op == kInvokeCode || op == kInvokeTailCode;
}

}  // namespace

uint32_t verify_symbolic_exec(const VerifyProto& p, int end_pos, int reg) {
    const int size = static_cast<int>(p.code.size());
    const Checker ck{p, size};

    // Whole-function properties.
    if (size < 1) return 0;
    if (p.max_stack < 0 || p.max_stack > VERIFY_MAX_STACK) return 0;
    if (p.line_info_count != 0 && p.line_info_count != size) return 0;
    if (op_of(p.code[size - 1]) != kLeave) return 0;
    if (p.param_count < 0 || p.param_count > p.max_stack) return 0;
    if (p.is_main && p.upvalue_count != 0) return 0;
    if (end_pos < 0 || end_pos > size) return 0;
    if (reg >= 0 && !ck.reg_ok(reg)) return 0;

    int last = size - 1;  // the last instruction stands for "nothing wrote it"
    for (int pc = 0; pc < end_pos; pc++) {
        const uint32_t i = p.code[pc];
        const int op = op_of(i);
        // Opcodes without a definition never appear in compiled code.
        if (op >= kOpCount) return 0;
        const uint8_t mode = kModes[op];
        const int a = arg_a(i);
        int b = 0, c = 0;
        if (op != kJump && !ck.reg_ok(a)) return 0;
        switch (mode & 3) {
            case kFmtABC:
                b = arg_b(i);
                c = arg_c(i);
                if ((mode & kBReg) && !ck.reg_ok(b)) return 0;
                if ((mode & kBRK) && !ck.rk_ok(b)) return 0;
                if ((mode & kCRK) && !ck.rk_ok(c)) return 0;
                break;
            case kFmtABx:
                b = arg_bx(i);
                if ((mode & kBxConst) && !ck.const_ok(b)) return 0;
                break;
            case kFmtAsBx:
                b = arg_sbx(i);
                break;
            default:
                break;
        }
        if (mode & kTest) {
            if (pc + 2 >= size) return 0;
            if (op_of(p.code[pc + 1]) != kJump) return 0;
        }
        if ((mode & kSetsA) && a == reg) last = pc;

        switch (op) {
            case kLoadNumber:
                if (c != 0 && pc + 2 >= size) return 0;
                break;
            case kClearRange:
                if (a <= reg && reg <= b) last = pc;
                break;
            case kReadUpvalue:
            case kWriteUpvalue:
                if (b >= p.upvalue_count) return 0;
                break;
            case kReadGlobal:
            case kWriteGlobal:
                if (p.constant_types[b] != 4) return 0;
                break;
            case kNewTable: {
                const int shift = b >> 3;
                if (shift >= 40 || (uint64_t(b & 7) << shift) > kMaxNewTableArray) return 0;
                if (c > kMaxNewTableHashLog) return 0;
                break;
            }
            case kJoin:
                if (c >= VERIFY_RK_CONST || b >= c) return 0;
                break;
            case kJump: {
                const long target = long(pc) + 1 + arg_sj(i);
                if (!ck.target_ok(target)) return 0;
                // Follow a forward jump that stays before the end (skipped code is not traced).
                if (reg >= 0 && target > pc && target <= end_pos) pc = int(target) - 1;
                break;
            }
            case kInvoke:
            case kInvokeTail:
            case kInvokeCode:
            case kInvokeTailCode:
                if (reg >= 0 && a <= reg) last = pc;
                if (b != 0 && !ck.reg_ok(a + b - 1)) return 0;
                if (c == 0) {
                    if (pc + 1 >= size) return 0;
                    const uint32_t n = p.code[pc + 1];
                    const int nop = op_of(n);
                    const bool takes_all =
                        ((is_call(nop) || nop == kLeave) && arg_b(n) == 0) ||
                        nop == kStoreListOpen;
                    if (!takes_all) return 0;
                } else if (c >= 2 && !ck.reg_ok(a + c - 2)) {
                    return 0;
                }
                break;
            case kLeave:
                if (c == 0 && b >= 2 && !ck.reg_ok(a + b - 2)) return 0;
                break;
            case kNumericLoop:
            case kIteratorPrepare: {
                // Control value, limit and step (loop) or iterator and state (prepare).
                if (!ck.reg_ok(a + (op == kNumericLoop ? 2 : 1))) return 0;
                if (!ck.target_ok(long(pc) + 1 + b)) return 0;
                if (reg >= 0 && reg >= a && reg <= a + 2) last = pc;
                break;
            }
            case kIteratorLoop:
                // Reads R(A)..R(A+2), calls from R(A+C+3) and writes R(A+2)..R(A+C+5).
                if (!ck.reg_ok(a + c + 5)) return 0;
                if (reg >= 0 && reg >= a + 2) last = pc;
                break;
            case kStoreList:
                if (!ck.reg_ok(a + (b & 31) + 1)) return 0;
                break;
            case kMakeClosure: {
                if (static_cast<size_t>(b) >= p.nested_upvalues.size()) return 0;
                const int nup = p.nested_upvalues[b];
                if (pc + nup >= size) return 0;
                for (int j = 1; j <= nup; j++) {
                    const int pop = op_of(p.code[pc + j]);
                    if (pop != kReadUpvalue && pop != kCopy) return 0;
                }
                break;
            }
            case kPrepareMethod:
                if (!ck.reg_ok(a + 1)) return 0;
                if (a + 1 == reg) last = pc;
                break;
            default:
                break;
        }
    }
    return p.code[last];
}

int verify_proto(const VerifyProto& p) {
    return verify_symbolic_exec(p, static_cast<int>(p.code.size()), -1) != 0 ? 1 : 0;
}
