// The code generator: instructions, jump lists, registers, constants and the conversion
// of expression descriptors into values, operands and branches (see codegen.h).
#include "compiler/codegen.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "base/error_codes.h"

namespace gx_compiler {

namespace {

// The number as the unsigned 32-bit integer that `~` works on (0 when out of range).
double u32_of(double x)
{
    if (std::isnan(x) || x < -9223372036854775808.0 || x >= 18446744073709551616.0) return 0;
    double t = std::trunc(x);
    uint32_t v;
    if (t < 0) v = static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(t)));
    else v = static_cast<uint32_t>(static_cast<uint64_t>(t));
    return static_cast<double>(v);
}

}  // namespace

// ================= instructions =================

// Appends an instruction; the pending jumps (those to "here") are patched to it first.
int CodeGen::code(VMInstruction i, int line)
{
    discharge_pending();
    if (fs->pc >= 2147483645) error(ERR_MEMCODE);
    fs->f->code.push_back(i);
    fs->f->line_info.push_back(line);
    return fs->pc++;
}

// ================= jump lists =================
// (How a list is kept is described at the top of codegen.h.)

// The next jump of the list after the one at pc, or NO_JUMP at its end.
int CodeGen::get_jump(int pc)
{
    int off = vm_get_sj(instr(pc));
    return off == NO_JUMP ? NO_JUMP : pc + 1 + off;
}
// Points the jump at pc to dest (a link to the next jump, or the final target).
void CodeGen::fix_jump(int pc, int dest)
{
    int off = dest - (pc + 1);
    if (off > MAX_SJ || off < -MAX_SJ) error(ERR_CTRLSTRUCT);
    vm_set_sj(instr(pc), off);
}
// The instruction that decides whether the jump at pc is taken: the test right before
// it, or the jump itself when it is unconditional.
int CodeGen::jump_control(int pc)
{
    if (pc >= 1 && (vm_opmodes[vm_get_op(instr(pc - 1))] & VM_OPM_TEST)) return pc - 1;
    return pc;
}
// Appends list l2 to list l1 (the last jump of l1 gets l2 as its link).
void CodeGen::concat(int& l1, int l2)
{
    if (l2 == NO_JUMP) return;
    if (l1 == NO_JUMP) { l1 = l2; return; }
    int list = l1, next;
    while ((next = get_jump(list)) != NO_JUMP) list = next;
    fix_jump(list, l2);
}
// Gives every jump of the list its final target. A jump after an OP_TEST_TRUTH (which
// copies R(B) into R(A) when it takes the jump) goes to ttarget when it is taken on a
// true value (C = 1) and to ftarget on a false one (C = 0), with A set to treg or freg,
// the register that wants the value there; NO_REG means none does and A becomes B, so
// the copy is harmless. Every other jump goes to dtarget.
void CodeGen::patch_aux(int list, int ttarget, int treg, int ftarget, int freg, int dtarget)
{
    while (list != NO_JUMP) {
        int next = get_jump(list);
        VMInstruction& ctl = instr(jump_control(list));
        if (vm_get_op(ctl) == OP_TEST_TRUTH) {
            if (vm_get_c(ctl) == 1) {
                vm_set_a(ctl, treg == NO_REG ? vm_get_b(ctl) : treg);
                fix_jump(list, ttarget);
            } else {
                vm_set_a(ctl, freg == NO_REG ? vm_get_b(ctl) : freg);
                fix_jump(list, ftarget);
            }
        } else {
            fix_jump(list, dtarget);
        }
        list = next;
    }
}
// Patches the jumps waiting for the next instruction to its position (code() calls it).
void CodeGen::discharge_pending()
{
    int list = fs->pending;
    fs->pending = NO_JUMP;
    patch_aux(list, fs->pc, NO_REG, fs->pc, NO_REG, fs->pc);
}
// The position of the next instruction, marked as a jump target.
int CodeGen::get_label()
{
    fs->last_target = fs->pc;
    return fs->pc;
}
// The list's jumps go to the next instruction emitted (they join fs->pending).
void CodeGen::patch_to_here(int list)
{
    get_label();
    concat(fs->pending, list);
}
// The list's jumps go to target, an instruction already emitted or the next one.
void CodeGen::patch_list(int list, int target)
{
    if (target == fs->pc) patch_to_here(list);
    else patch_aux(list, target, NO_REG, target, NO_REG, target);
}
// Emits an unconditional jump with no target yet and returns its list. The pending jumps
// are taken into that list rather than patched to the new jump, so they go wherever it
// goes without passing through it.
int CodeGen::jump()
{
    int held = fs->pending;
    fs->pending = NO_JUMP;
    int j = code(vm_make_jump(NO_JUMP), ls.last_line);
    concat(j, held);
    return j;
}
// A test instruction and the jump it controls; returns the jump's list.
int CodeGen::cond_jump(uint32_t op, int a, int b, int c)
{
    emit_abc(op, a, b, c);
    return jump();
}

// ================= registers =================
void CodeGen::check_stack(int n)
{
    int need = fs->free_reg + n;
    if (need > fs->f->max_stack) {
        if (need >= VM_MAX_REGISTERS) error(ERR_COMPLEXEXPR);
        fs->f->max_stack = static_cast<uint8_t>(need);
    }
}

// ================= constants =================
// Each value is stored once per function: numbers by their bit pattern (so 0 and -0
// stay apart), strings by their text, Nil in one slot made on first use.
int CodeGen::add_constant(ChunkConstant k)
{
    int n = static_cast<int>(fs->f->constants.size());
    if (n >= MAX_CONSTANTS) error(ERR_MEMCST);
    fs->f->constants.push_back(std::move(k));
    return n;
}
// A function's first constants are found by a scan, which costs less than keeping
// indexes for the few that most functions have; from kScannedConstants on the indexes
// are built from the constants so far and kept.
constexpr size_t kScannedConstants = 16;

void CodeGen::index_constants()
{
    const std::vector<ChunkConstant>& ks = fs->f->constants;
    for (size_t i = 0; i < ks.size(); i++) {
        if (ks[i].type == CHUNK_CONST_NUMBER) {
            uint64_t bits;
            std::memcpy(&bits, &ks[i].number, sizeof bits);
            fs->number_index.emplace(bits, static_cast<int>(i));
        } else if (ks[i].type == CHUNK_CONST_STRING) {
            fs->string_index.emplace(*ks[i].text, static_cast<int>(i));
        }
    }
    fs->constants_indexed = true;
}
int CodeGen::number_constant(double d)
{
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    const std::vector<ChunkConstant>& ks = fs->f->constants;
    if (!fs->constants_indexed && ks.size() >= kScannedConstants) index_constants();
    if (fs->constants_indexed) {
        auto it = fs->number_index.find(bits);
        if (it != fs->number_index.end()) return it->second;
    } else {
        for (size_t i = 0; i < ks.size(); i++) {
            if (ks[i].type != CHUNK_CONST_NUMBER) continue;
            uint64_t have;
            std::memcpy(&have, &ks[i].number, sizeof have);
            if (have == bits) return static_cast<int>(i);
        }
    }
    ChunkConstant k;
    k.type = CHUNK_CONST_NUMBER;
    k.number = d;
    int n = add_constant(std::move(k));
    if (fs->constants_indexed) fs->number_index.emplace(bits, n);
    return n;
}
int CodeGen::string_constant(const std::string& s)
{
    const std::vector<ChunkConstant>& ks = fs->f->constants;
    if (!fs->constants_indexed && ks.size() >= kScannedConstants) index_constants();
    if (fs->constants_indexed) {
        auto it = fs->string_index.find(s);
        if (it != fs->string_index.end()) return it->second;
    } else {
        for (size_t i = 0; i < ks.size(); i++)
            if (ks[i].type == CHUNK_CONST_STRING && *ks[i].text == s) return static_cast<int>(i);
    }
    ChunkConstant k;
    k.type = CHUNK_CONST_STRING;
    k.text = s;
    int n = add_constant(std::move(k));
    if (fs->constants_indexed) fs->string_index.emplace(s, n);
    return n;
}
int CodeGen::nil_constant()
{
    if (fs->nil_index < 0) fs->nil_index = add_constant(ChunkConstant{});
    return fs->nil_index;
}

// Nil into n registers from `from`; widens an OP_CLEAR_RANGE just before that overlaps
// or ends next to them instead, unless a jump may arrive between the two.
void CodeGen::load_nil(int from, int n)
{
    if (fs->pc > fs->last_target && fs->pc > 0) {
        VMInstruction& prev = instr(fs->pc - 1);
        if (vm_get_op(prev) == OP_CLEAR_RANGE) {
            int a = vm_get_a(prev), b = vm_get_b(prev);
            if (a <= from && from <= b + 1) {
                if (from + n - 1 > b) vm_set_b(prev, from + n - 1);
                return;
            }
        }
    }
    emit_abc(OP_CLEAR_RANGE, from, from + n - 1, 0);
}

// ================= expressions =================
// Fixes how many results a call expression yields (-1: all); with one, the call's base
// register holds the value.
void CodeGen::set_call_results(ExprDescriptor& e, int n)
{
    if (e.k != VCALL) return;
    vm_set_c(instr(e.info), n + 1);
    if (n == 1) {
        e.k = VNONRELOC;
        e.info = vm_get_a(instr(e.info));
    }
}
// Turns a variable into a value: a local is its register, other variables get their
// read instruction (result register still open), a call keeps one result.
void CodeGen::discharge_vars(ExprDescriptor& e)
{
    switch (e.k) {
    case VLOCAL: e.k = VNONRELOC; break;
    case VUPVAL: e.info = emit_abc(OP_READ_UPVALUE, 0, e.info, 0); e.k = VRELOCABLE; break;
    case VGLOBAL: e.info = emit_abx(OP_READ_GLOBAL, 0, e.info); e.k = VRELOCABLE; break;
    case VINDEXED:
        if (!vm_is_k(e.aux)) free_register(e.aux);
        free_register(e.info);
        e.info = emit_abc(OP_READ_FIELD, 0, e.info, e.aux);
        e.k = VRELOCABLE;
        break;
    case VCALL: set_call_results(e, 1); break;
    default: break;
    }
}
// Puts the value (not its jump lists) into reg.
void CodeGen::discharge_to_reg(ExprDescriptor& e, int reg)
{
    discharge_vars(e);
    switch (e.k) {
    case VNIL: load_nil(reg, 1); break;
    case VTRUE: case VFALSE: emit_abc(OP_LOAD_NUMBER, reg, e.k == VTRUE ? 1 : 0, 0); break;
    case VK: emit_abx(OP_LOAD_CONST, reg, e.info); break;
    case VRELOCABLE: vm_set_a(instr(e.info), reg); break;
    case VNONRELOC:
        if (reg != e.info) emit_abc(OP_COPY, reg, e.info, 0);
        break;
    default: return;  // VVOID or VJMP: nothing to do
    }
    e.info = reg;
    e.k = VNONRELOC;
}
// True when a jump of the list does not deliver the value by itself, i.e. its control is
// not an OP_TEST_TRUTH that copies on the truth `cond` (1 for a true list, 0 for false).
bool CodeGen::need_value(int list, int cond)
{
    for (; list != NO_JUMP; list = get_jump(list)) {
        VMInstruction i = instr(jump_control(list));
        if (vm_get_op(i) != OP_TEST_TRUTH || static_cast<int>(vm_get_c(i)) != cond) return true;
    }
    return false;
}
int CodeGen::code_load_bool(int reg, int value, int skip)
{
    get_label();
    return emit_abc(OP_LOAD_NUMBER, reg, value, skip);
}
// The expression's value in reg, its jump lists resolved: where the jumps deliver no value
// themselves, loads of 0 and 1 are emitted for them to land on (jumped over by the code
// that computed the value directly); value-copying tests go to the end with reg as A.
void CodeGen::exp_to_reg(ExprDescriptor& e, int reg)
{
    discharge_to_reg(e, reg);
    if (e.k == VJMP) concat(e.t, e.info);
    if (e.t != NO_JUMP || e.f != NO_JUMP) {
        int load_false = NO_JUMP, load_true = NO_JUMP;
        if (need_value(e.t, 1) || need_value(e.f, 0)) {
            int over = (e.k == VJMP) ? NO_JUMP : jump();
            load_false = code_load_bool(reg, 0, 1);
            load_true = code_load_bool(reg, 1, 0);
            patch_to_here(over);
        }
        int end = get_label();
        patch_aux(e.f, load_false, NO_REG, end, reg, load_false);
        patch_aux(e.t, end, reg, load_true, NO_REG, load_true);
    }
    e.t = e.f = NO_JUMP;
    e.info = reg;
    e.k = VNONRELOC;
}
void CodeGen::exp_to_next_reg(ExprDescriptor& e)
{
    discharge_vars(e);
    free_exp(e);
    reserve(1);
    exp_to_reg(e, fs->free_reg - 1);
}
// The value in some register (the one it is in already when possible); returns it.
int CodeGen::exp_to_any_reg(ExprDescriptor& e)
{
    discharge_vars(e);
    if (e.k == VNONRELOC) {
        if (e.t == NO_JUMP && e.f == NO_JUMP) return e.info;
        if (e.info >= fs->active_locals) {
            exp_to_reg(e, e.info);
            return e.info;
        }
    }
    exp_to_next_reg(e);
    return e.info;
}
// A value (constant, register or relocatable instruction) with no jump lists left.
void CodeGen::exp_to_val(ExprDescriptor& e)
{
    if (e.t != NO_JUMP || e.f != NO_JUMP) exp_to_any_reg(e);
    else discharge_vars(e);
}
// A register-or-constant operand: Nil and constants that fit stay constants.
int CodeGen::exp_to_rk(ExprDescriptor& e)
{
    exp_to_val(e);
    switch (e.k) {
    case VNIL:
        if (fs->f->constants.size() <= VM_MAX_RK_CONST || nil_constant() <= static_cast<int>(VM_MAX_RK_CONST)) {
            int k = nil_constant();
            if (k <= static_cast<int>(VM_MAX_RK_CONST)) { e.info = k; e.k = VK; return k + VM_RK_BIAS; }
        }
        break;
    case VK:
        if (e.info <= static_cast<int>(VM_MAX_RK_CONST)) return e.info + VM_RK_BIAS;
        break;
    default: break;
    }
    return exp_to_any_reg(e);
}
// Assigns ex to the variable var; the value's register is freed.
void CodeGen::store_var(const ExprDescriptor& var, ExprDescriptor& ex)
{
    switch (var.k) {
    case VLOCAL:
        free_exp(ex);
        exp_to_reg(ex, var.info);
        return;
    case VUPVAL: {
        int r = exp_to_any_reg(ex);
        emit_abc(OP_WRITE_UPVALUE, r, var.info, 0);
        break;
    }
    case VGLOBAL: {
        int r = exp_to_any_reg(ex);
        emit_abx(OP_WRITE_GLOBAL, r, var.info);
        break;
    }
    case VINDEXED: {
        int c = exp_to_rk(ex);
        emit_abc(OP_WRITE_FIELD, var.info, var.aux, c);
        break;
    }
    default: error(ERR_SYNTAXERROR);
    }
    free_exp(ex);
}
// `obj:name`: the method into a new register, the object into the one after it.
void CodeGen::method_self(ExprDescriptor& e, ExprDescriptor& key)
{
    exp_to_any_reg(e);
    free_exp(e);
    int func = fs->free_reg;
    reserve(2);
    emit_abc(OP_PREPARE_METHOD, func, e.info, exp_to_rk(key));
    free_exp(key);
    e.info = func;
    e.k = VNONRELOC;
}
void CodeGen::indexed(ExprDescriptor& t, ExprDescriptor& k)
{
    t.aux = exp_to_rk(k);
    t.k = VINDEXED;
}
// ================= conditions =================

// A VJMP's comparison made to take its jump on the opposite result.
void CodeGen::invert_jump(ExprDescriptor& e)
{
    VMInstruction& ctl = instr(jump_control(e.info));
    vm_set_a(ctl, vm_get_a(ctl) ^ 1);
}
// OP_TEST_TRUTH and its jump, taken (copying the value) when the value's falseness is not
// `cond`: cond 0 jumps when it is false, cond 1 when it is true. A `Not x` just emitted
// is taken back and x tested the other way round.
int CodeGen::jump_on_cond(ExprDescriptor& e, int cond)
{
    if (e.k == VRELOCABLE) {
        VMInstruction ie = instr(e.info);
        if (vm_get_op(ie) == OP_LOGIC_NOT) {
            fs->pc--;
            fs->f->code.pop_back();
            fs->f->line_info.pop_back();
            return cond_jump(OP_TEST_TRUTH, NO_REG, vm_get_b(ie), !cond);
        }
    }
    exp_to_any_reg(e);
    free_exp(e);
    return cond_jump(OP_TEST_TRUTH, NO_REG, e.info, cond);
}
// Code that falls through when e is true: the jumps taken when it is false join e.f,
// the true list is patched to here and emptied.
void CodeGen::go_if_true(ExprDescriptor& e)
{
    int pc;
    discharge_vars(e);
    switch (e.k) {
    case VTRUE: pc = NO_JUMP; break;
    case VFALSE: pc = jump(); break;
    case VJMP: invert_jump(e); pc = e.info; break;
    default: pc = jump_on_cond(e, 0); break;
    }
    concat(e.f, pc);
    patch_to_here(e.t);
    e.t = NO_JUMP;
}
// Falls through when e is false: the jumps taken when it is true join e.t.
void CodeGen::go_if_false(ExprDescriptor& e)
{
    int pc;
    discharge_vars(e);
    switch (e.k) {
    case VNIL: case VFALSE: pc = NO_JUMP; break;
    case VTRUE: pc = jump(); break;
    case VJMP: pc = e.info; break;
    default: pc = jump_on_cond(e, 1); break;
    }
    concat(e.t, pc);
    patch_to_here(e.f);
    e.f = NO_JUMP;
}
bool CodeGen::is_number_constant(const ExprDescriptor& e, double& out)
{
    if (e.k != VK || e.t != NO_JUMP || e.f != NO_JUMP) return false;
    const ChunkConstant& k = fs->f->constants[e.info];
    if (k.type != CHUNK_CONST_NUMBER) return false;
    out = k.number;
    return true;
}
// ================= operators =================

// A unary operator applied to e. `-` and `~` on a number constant are folded; `Not`
// exchanges the jump lists, since what was a true exit becomes a false one.
void CodeGen::prefix(UnOp op, ExprDescriptor& e)
{
    double d;
    if (op == OPR_MINUS || op == OPR_BNOT) {
        if (is_number_constant(e, d)) {
            double r = op == OPR_MINUS ? -d : static_cast<double>(~static_cast<uint32_t>(u32_of(d)));
            e.info = number_constant(r);
            return;
        }
        int r = exp_to_any_reg(e);
        free_exp(e);
        e.info = emit_abc(op == OPR_MINUS ? OP_NEGATE : OP_BIT_NOT, 0, r, 0);
        e.k = VRELOCABLE;
        return;
    }
    // logical not
    discharge_vars(e);
    switch (e.k) {
    case VNIL: case VFALSE: e.k = VTRUE; break;
    case VTRUE: e.k = VFALSE; break;
    case VJMP: invert_jump(e); break;
    case VK: case VRELOCABLE: case VNONRELOC: {
        int r = exp_to_any_reg(e);
        free_exp(e);
        e.info = emit_abc(OP_LOGIC_NOT, 0, r, 0);
        e.k = VRELOCABLE;
        break;
    }
    default: break;
    }
    std::swap(e.t, e.f);
}
// The left operand once the binary operator is read, before the right one is parsed:
// `And` / `Or` branch on it, `..` needs it in a register (consecutive joins then form one
// OP_JOIN over a register range), the others want an operand.
void CodeGen::infix(BinOp op, ExprDescriptor& v)
{
    switch (op) {
    case OPR_AND: go_if_true(v); break;
    case OPR_OR: go_if_false(v); break;
    case OPR_CONCAT: exp_to_next_reg(v); break;
    default: exp_to_rk(v); break;
    }
}
// Combines both operands into e1. `And` / `Or` merge the jump lists left open by infix;
// a comparison becomes a VJMP.
void CodeGen::postfix(BinOp op, ExprDescriptor& e1, ExprDescriptor& e2)
{
    switch (op) {
    case OPR_AND:
        discharge_vars(e2);
        concat(e2.f, e1.f);
        e1 = e2;
        return;
    case OPR_OR:
        discharge_vars(e2);
        concat(e2.t, e1.t);
        e1 = e2;
        return;
    case OPR_CONCAT:
        exp_to_val(e2);
        if (e2.k == VRELOCABLE && vm_get_op(instr(e2.info)) == OP_JOIN) {
            free_exp(e1);
            vm_set_b(instr(e2.info), e1.info);
            e1.k = VRELOCABLE;
            e1.info = e2.info;
        } else {
            exp_to_next_reg(e2);
            free_exp(e2);
            free_exp(e1);
            e1.info = emit_abc(OP_JOIN, 0, e1.info, e2.info);
            e1.k = VRELOCABLE;
        }
        return;
    default: break;
    }
    int o2 = exp_to_rk(e2);
    int o1 = exp_to_rk(e1);
    free_exp(e2);
    free_exp(e1);
    if (op <= OPR_POW) {
        e1.info = emit_abc(uint32_t(OP_PLUS) + op, 0, o1, o2);
        e1.k = VRELOCABLE;
        return;
    }
    switch (op) {
    case OPR_EQ: e1.info = cond_jump(OP_TEST_EQUAL, 1, o1, o2); break;
    case OPR_NE: e1.info = cond_jump(OP_TEST_EQUAL, 0, o1, o2); break;
    case OPR_LT: e1.info = cond_jump(OP_TEST_LESS, 1, o1, o2); break;
    case OPR_LE: e1.info = cond_jump(OP_TEST_LESS_EQUAL, 1, o1, o2); break;
    case OPR_GT: e1.info = cond_jump(OP_TEST_LESS, 1, o2, o1); break;
    default: e1.info = cond_jump(OP_TEST_LESS_EQUAL, 1, o2, o1); break;
    }
    e1.k = VJMP;
}

}  // namespace gx_compiler
