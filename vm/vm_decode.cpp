// The decoder: checks a function's jumps and turns its code into the decoded words the
// interpreter runs (see vm/vm_decode.h).
#include "vm/vm_decode.h"

#include "vm/vm_func.h"
#include "vm/vm_mem.h"
#include "vm/vm_value.h"

bool vm_transfers_inside(std::span<const uint32_t> code, size_t idx)
{
    // Signed arithmetic lets a backward jump past the start show up as a negative target. idx
    // itself must be inside the code.
    const long n = static_cast<long>(code.size());
    const long at = static_cast<long>(idx);
    auto inside = [n](long t) { return t >= 0 && t < n; };
    const uint32_t ins = code[idx];
    switch (vm_get_op(ins)) {
    case OP_JUMP:
        // Offsets count from the next word: at index 4 an offset of -5 reaches word 0, while -6
        // gives -1 and is refused.
        return inside(at + 1 + vm_get_sj(ins));
    case OP_TEST_EQUAL:
    case OP_TEST_LESS:
    case OP_TEST_LESS_EQUAL:
    case OP_TEST_TRUTH:
    case OP_ITERATOR_LOOP:
        // Taken: by the following jump word; not taken: past it.
        return at + 2 < n && vm_get_op(code[idx + 1]) == OP_JUMP &&
               inside(at + 2 + vm_get_sj(code[idx + 1]));
    case OP_NUMERIC_LOOP:
    case OP_ITERATOR_PREPARE:
        // Only the jump is checked; falling through is covered by vm_scan_jumps, which refuses
        // code whose last word could do so.
        return inside(at + 1 + vm_get_sbx(ins));
    case OP_LOAD_NUMBER:
        // A nonzero C skips a word, so the one after it must exist: a load at index 7 needs at
        // least 10 words.
        return vm_get_c(ins) == 0 || at + 2 < n;
    default:
        return true;
    }
}

uint8_t vm_scan_jumps(const VMProto* p)
{
    const long n = p->sizecode;
    if (n <= 0 || !p->code) return 2;
    // The last instruction must not fall through: a return or a plain jump.
    const uint32_t last = p->code[n - 1];
    // A gosub jump is refused here because it comes back to the word after it, which would lie
    // past the end.
    if (vm_get_op(last) != OP_LEAVE &&
        !(vm_get_op(last) == OP_JUMP && vm_get_jump_kind(last) == VM_JUMP_PLAIN))
        return 2;
    const std::span<const uint32_t> code(p->code, static_cast<size_t>(n));
    for (size_t idx = 0; idx < code.size(); idx++)
        if (!vm_transfers_inside(code, idx)) return 2;
    return 1;
}

namespace {

// The variant of a three-form operation (RR, RK, KR at first, first + 1, first + 2) for
// the operands b and c, or the generic opcode when both are constants.
uint8_t rk_variant(uint32_t op, uint8_t first, uint32_t* b, uint32_t* c)
{
    const bool kb = vm_is_k(*b), kc = vm_is_k(*c);
    // The generic handler decodes RK operands itself, so both must keep their bias.
    if (kb && kc) return static_cast<uint8_t>(op);
    // For OP_PLUS a b of 253 becomes constant 3 and the handler 64 + 2, XOP_PLUS_KR.
    if (kb) { *b = vm_rk_index(*b); return static_cast<uint8_t>(first + 2); }
    if (kc) { *c = vm_rk_index(*c); return static_cast<uint8_t>(first + 1); }
    return first;
}

bool is_string_const(const VMProto* p, uint32_t rk)
{
    // The index is compared with sizek before the constant is read; one out of range leaves the
    // instruction on its generic handler.
    return vm_is_k(rk) && vm_rk_index(rk) < static_cast<uint32_t>(p->sizek) &&
           p->k[vm_rk_index(rk)].tt == VT_STRING;
}

}  // namespace

bool vm_is_global_step(std::span<const VMDecoded> w, size_t idx)
{
    // The pattern takes six words including the jump, so in 8 words it can start at index 2 at the
    // latest.
    if (idx + 5 >= w.size()) return false;
    const uint32_t r = vm_xa(w[idx]);
    const int32_t key = vm_xe(w[idx]);
    // B and C are not compared, since in these words they hold the interpreter's memo.
    auto global = [&](VMDecoded x, uint32_t op) {
        return vm_xop(x) == op && vm_xa(x) == r && vm_xe(x) == key;
    };
    const VMDecoded plus = w[idx + 1], test = w[idx + 4];
    if (!global(w[idx], OP_READ_GLOBAL) || !global(w[idx + 2], OP_WRITE_GLOBAL) ||
        !global(w[idx + 3], OP_READ_GLOBAL))
        return false;
    // The step may not sit in r, because the read just before has overwritten r with the variable.
    if (vm_xop(plus) != XOP_PLUS_RR || vm_xa(plus) != r || vm_xb(plus) != r || vm_xc(plus) == r) return false;
    // Together with the return below this asks for exactly one side to be r, the other being the
    // limit.
    if (vm_xop(test) != XOP_LESS_EQUAL_RR || vm_xb(test) == vm_xc(test)) return false;
    return vm_xb(test) == r || vm_xc(test) == r;
}

// Run vm_scan_jumps first: the reads of code[idx + 1] below rely on its promise that a jump word
// follows each test.
uint64_t* vm_decode_code(VMState* L, const VMProto* p)
{
    const long n = p->sizecode;
    uint64_t* x = vm_new_array<uint64_t>(L, static_cast<size_t>(n));
    for (long idx = 0; idx < n; idx++) {
        const uint32_t ins = p->code[idx];
        const uint32_t op = vm_get_op(ins);
        uint32_t a = vm_get_a(ins), b = vm_get_b(ins), c = vm_get_c(ins);
        int32_t extra = 0;
        // Unknown opcodes also skip the format lookup below, which is made only for opcodes in
        // range.
        uint8_t xop = op < VM_NUM_OPCODES ? static_cast<uint8_t>(op) : static_cast<uint8_t>(XOP_SKIP);
        if (op < VM_NUM_OPCODES) {
            switch (vm_op_format(op)) {
            case VM_FMT_ABX: extra = static_cast<int32_t>(vm_get_bx(ins)); break;
            case VM_FMT_ASBX: extra = vm_get_sbx(ins); break;
            case VM_FMT_SJ: extra = vm_get_sj(ins); break;
            default: break;
            }
        }
        switch (op) {
        case OP_PLUS: xop = rk_variant(op, XOP_PLUS_RR, &b, &c); break;
        case OP_MINUS: xop = rk_variant(op, XOP_MINUS_RR, &b, &c); break;
        case OP_TIMES: xop = rk_variant(op, XOP_TIMES_RR, &b, &c); break;
        case OP_DIVIDE: xop = rk_variant(op, XOP_DIVIDE_RR, &b, &c); break;
        case OP_MODULO: xop = rk_variant(op, XOP_MODULO_RR, &b, &c); break;
        case OP_TEST_EQUAL:
        case OP_TEST_LESS:
        case OP_TEST_LESS_EQUAL: {
            const uint8_t first = op == OP_TEST_EQUAL ? XOP_EQUAL_RR
                                  : op == OP_TEST_LESS ? XOP_LESS_RR : XOP_LESS_EQUAL_RR;
            xop = rk_variant(op, first, &b, &c);
            extra = vm_get_sj(p->code[idx + 1]);  // vm_scan_jumps: a jump word follows
            break;
        }
        case OP_TEST_TRUTH:
        case OP_ITERATOR_LOOP:
            // The offset is copied unchanged and still counts from the word after the jump, so the
            // target is idx + 2 + extra.
            extra = vm_get_sj(p->code[idx + 1]);
            break;
        case OP_READ_FIELD:
            // A constant key that is not a string stays on the generic handler, with C still
            // biased.
            if (!vm_is_k(c)) xop = XOP_READ_FIELD_R;
            else if (is_string_const(p, c)) { xop = XOP_READ_FIELD_KS; c = vm_rk_index(c); }
            break;
        case OP_WRITE_FIELD: {
            const bool kb_string = is_string_const(p, b);
            // With a constant key that is not a string nothing is touched, as the generic handler
            // expects both operands biased.
            if (!vm_is_k(b) || kb_string) {
                // The variant is chosen while c still carries its bias; once c is turned into an
                // index, vm_is_k could no longer tell it from a register.
                xop = kb_string ? (vm_is_k(c) ? XOP_WRITE_FIELD_KSK : XOP_WRITE_FIELD_KSR)
                                : (vm_is_k(c) ? XOP_WRITE_FIELD_RK : XOP_WRITE_FIELD_RR);
                if (kb_string) b = vm_rk_index(b);
                if (vm_is_k(c)) c = vm_rk_index(c);
            }
            break;
        }
        case OP_PREPARE_METHOD:
            if (is_string_const(p, c)) { xop = XOP_PREPARE_METHOD_KS; c = vm_rk_index(c); }
            break;
        case OP_JUMP:
            if (vm_get_jump_kind(ins) == VM_JUMP_GOSUB) xop = XOP_JUMP_GOSUB;
            break;
        case OP_READ_GLOBAL:
        case OP_WRITE_GLOBAL:
            b = c = 0;  // the interpreter's memo of the global's node starts empty
            break;
        default:
            break;
        }
        // Widening extra with its sign before the shift lets vm_xe get it back by an arithmetic
        // shift: -1 fills bits 34-63 and reads as -1.
        x[idx] = uint64_t(xop) | (uint64_t(a) << 8) | (uint64_t(b) << 16) | (uint64_t(c) << 25) |
                 (static_cast<uint64_t>(static_cast<int64_t>(extra)) << 34);
    }
    // A second pass, because the pattern is matched on the decoded handlers of later words. Going
    // upwards, those words are not yet rewritten. Only the handler byte changes, so the word can
    // still run as a plain read.
    const std::span<const VMDecoded> words(x, static_cast<size_t>(n));
    for (long idx = 0; idx < n; idx++)
        if (vm_is_global_step(words, static_cast<size_t>(idx))) x[idx] = (x[idx] & ~uint64_t{0xff}) | XOP_GLOBAL_STEP;
    return x;
}
