// The bytecode verifier: a symbolic pass over a prototype's code that checks every
// register number, constant index, upvalue index, nested prototype index and jump target
// the interpreter relies on, and optionally traces the last writer of one register.
#include "vm/vm_debug.h"

#include <cstddef>

#include "vm/vm_decode.h"
#include "vm/vm_opcodes.h"

namespace {

// Largest array part and log2 hash size a table constructor may ask for.
constexpr uint64_t kMaxNewTableArray = uint64_t{1} << 26;
constexpr int kMaxNewTableHashLog = 26;

struct Checker {
    const VerifyProto& p;

    bool reg_ok(int r) const { return r >= 0 && r < p.max_stack; }
    bool const_ok(int k) const {
        return k >= 0 && static_cast<size_t>(k) < p.constant_types.size();
    }
    bool rk_ok(int x) const {
        return x < VERIFY_RK_CONST ? reg_ok(x) : const_ok(x - VERIFY_RK_CONST);
    }
    bool range_ok(const VMRegRange& r) const { return r.empty() || (reg_ok(r.first) && reg_ok(r.last)); }
};

bool is_call(uint32_t op) {
    return op == OP_INVOKE || op == OP_INVOKE_TAIL || op == OP_INVOKE_CODE || op == OP_INVOKE_TAIL_CODE;
}

}  // namespace

uint32_t verify_symbolic_exec(const VerifyProto& p, int end_pos, int reg) {
    const int size = static_cast<int>(p.code.size());
    const Checker ck{p};

    // Whole-function properties.
    if (size < 1) return 0;
    if (p.max_stack < 0 || p.max_stack > VERIFY_MAX_STACK) return 0;
    if (p.line_info_count != 0 && p.line_info_count != size) return 0;
    if (vm_get_op(p.code[size - 1]) != OP_LEAVE) return 0;
    if (p.param_count < 0 || p.param_count > p.max_stack) return 0;
    if (p.is_main && p.upvalue_count != 0) return 0;
    if (end_pos < 0 || end_pos > size) return 0;
    if (reg >= 0 && !ck.reg_ok(reg)) return 0;

    int last = size - 1;  // the last instruction stands for "nothing wrote it"
    for (int pc = 0; pc < end_pos; pc++) {
        const uint32_t i = p.code[pc];
        const uint32_t op = vm_get_op(i);
        // Opcodes without a definition never appear in compiled code.
        if (op >= VM_NUM_OPCODES) return 0;
        const uint8_t mode = vm_opmodes[op];
        const int a = static_cast<int>(vm_get_a(i));
        int b = 0, c = 0;
        // Every register the instruction names, as the instruction set describes it.
        const VMRegUse use = vm_reg_use(i);
        if (!ck.range_ok(use.reads) || !ck.range_ok(use.writes)) return 0;
        switch (vm_op_format(op)) {
            case VM_FMT_ABC:
                b = static_cast<int>(vm_get_b(i));
                c = static_cast<int>(vm_get_c(i));
                if ((mode & VM_OPM_B_REG) && !ck.reg_ok(b)) return 0;
                if ((mode & VM_OPM_B_RK) && !ck.rk_ok(b)) return 0;
                if ((mode & VM_OPM_C_RK) && !ck.rk_ok(c)) return 0;
                break;
            case VM_FMT_ABX:
                b = static_cast<int>(vm_get_bx(i));
                if ((mode & VM_OPM_BX_K) && !ck.const_ok(b)) return 0;
                break;
            case VM_FMT_ASBX:
                b = vm_get_sbx(i);
                break;
            default:
                break;
        }
        // Jumps, loops, tests and skips land inside the code (the decoder's own check).
        if (!vm_transfers_inside(p.code, static_cast<size_t>(pc))) return 0;
        if ((mode & VM_OPM_SETS_A) && a == reg) last = pc;

        switch (op) {
            case OP_CLEAR_RANGE:
                if (a <= reg && reg <= b) last = pc;
                break;
            case OP_READ_UPVALUE:
            case OP_WRITE_UPVALUE:
                if (b >= p.upvalue_count) return 0;
                break;
            case OP_READ_GLOBAL:
            case OP_WRITE_GLOBAL:
                if (p.constant_types[b] != 4) return 0;
                break;
            case OP_NEW_TABLE: {
                const int shift = b >> 3;
                if (shift >= 40 || (uint64_t(b & 7) << shift) > kMaxNewTableArray) return 0;
                if (c > kMaxNewTableHashLog) return 0;
                break;
            }
            case OP_JOIN:
                if (c >= VERIFY_RK_CONST || b >= c) return 0;
                break;
            case OP_JUMP: {
                // Follow a forward jump that stays before the end (skipped code is not traced).
                const long target = long(pc) + 1 + vm_get_sj(i);
                if (reg >= 0 && target > pc && target <= end_pos) pc = int(target) - 1;
                break;
            }
            case OP_INVOKE:
            case OP_INVOKE_TAIL:
            case OP_INVOKE_CODE:
            case OP_INVOKE_TAIL_CODE:
                if (reg >= 0 && a <= reg) last = pc;
                if (c == 0) {
                    // All results: the next instruction must take them up to the top.
                    if (pc + 1 >= size) return 0;
                    const uint32_t n = p.code[pc + 1];
                    const uint32_t nop = vm_get_op(n);
                    const bool takes_all =
                        ((is_call(nop) || nop == OP_LEAVE) && vm_get_b(n) == 0) ||
                        nop == OP_STORE_LIST_OPEN;
                    if (!takes_all) return 0;
                }
                break;
            case OP_NUMERIC_LOOP:
            case OP_ITERATOR_PREPARE:
                if (reg >= 0 && reg >= a && reg <= a + 2) last = pc;
                break;
            case OP_ITERATOR_LOOP:
                if (reg >= 0 && reg >= a + 2) last = pc;
                break;
            case OP_MAKE_CLOSURE: {
                if (static_cast<size_t>(b) >= p.nested_upvalues.size()) return 0;
                const int nup = p.nested_upvalues[b];
                if (pc + nup >= size) return 0;
                for (int j = 1; j <= nup; j++) {
                    const uint32_t pop = vm_get_op(p.code[pc + j]);
                    if (pop != OP_READ_UPVALUE && pop != OP_COPY) return 0;
                }
                break;
            }
            case OP_PREPARE_METHOD:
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
