// The code generator of the script compiler, shared by the parser (compiler/parser.cpp)
// and its own implementation (compiler/codegen.cpp); nothing outside compiler/ includes
// it. The parser reads tokens and asks for code; the generator turns those requests
// into instructions of the function being built, through expression descriptors that
// carry a value not yet placed anywhere.
//
// Jump lists. Jumps whose target is not known yet are chained through their own offset
// fields: a list is named by the position of its first OP_JUMP, each jump's sJ holds the
// offset to the next jump of the list (get_jump follows it) and the last one holds
// NO_JUMP (-1, which as a real offset would jump to itself, so it is never a target).
// NO_JUMP is also the empty list. Patching a list walks it and overwrites each link with
// the real offset, so a jump belongs to at most one list and is patched exactly once.
// A jump may be controlled by the test instruction right before it (jump_control); an
// OP_TEST_TRUTH there can also copy the tested value when taken, which is how `And` and
// `Or` produce a value without extra loads (see patch_aux).
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "compiler/lexer.h"
#include "vm/vm_chunk.h"
#include "vm/vm_opcodes.h"

namespace gx_compiler {

constexpr int NO_JUMP = -1;   // the empty jump list; the link of a list's last jump
constexpr int NO_REG = 255;   // no register wanted (OP_TEST_TRUTH's A while unpatched)
constexpr int MAX_LOCALS = 200;
constexpr int MAX_UPVALUES = 32;
constexpr int MAX_PARAMS = 100;
constexpr int MAX_DEPTH = 200;
constexpr int MAX_CONSTANTS = 262143;
constexpr int MAX_SJ = VM_BIAS_SJ;    // largest jump distance either way
constexpr int MAX_SBX = VM_BIAS_SBX;  // the same for OP_NUMERIC_LOOP's 18-bit offset

// What an expression descriptor stands for; `info` and `aux` by kind:
//   VVOID      no value (an empty expression list)
//   VNIL, VTRUE, VFALSE   the constant itself, nothing emitted yet
//   VK         info = constant index
//   VLOCAL     info = the local's register
//   VUPVAL     info = upvalue index
//   VGLOBAL    info = constant index of the name
//   VINDEXED   info = table register, aux = key as register-or-constant operand
//   VJMP       info = position of the jump after a comparison; the jump is taken when
//              the comparison holds (it belongs to no list until the descriptor is used)
//   VRELOCABLE info = position of an emitted instruction whose A (the result register)
//              is still to be chosen
//   VNONRELOC  info = the register that holds the value
//   VCALL      info = position of the call instruction (its result count still open)
enum ExpKind { VVOID, VNIL, VTRUE, VFALSE, VK, VLOCAL, VUPVAL, VGLOBAL, VINDEXED, VJMP,
               VRELOCABLE, VNONRELOC, VCALL };

// An expression on its way from the parser to a register, an operand or a jump.
// `t` (true list) holds the jumps taken when the expression is true, `f` (false list)
// those taken when it is false: `a And b` leaves a's false exits in the result's false
// list, `a Or b` its true exits in the true list. Whoever finally needs the value
// (exp_to_reg) or the branch (go_if_true / go_if_false) patches them; a descriptor with
// non-empty lists is never dropped.
struct ExprDescriptor {
    ExpKind k = VVOID;
    int info = 0;
    int aux = 0;
    int t = NO_JUMP;
    int f = NO_JUMP;
};

inline void init_exp(ExprDescriptor& e, ExpKind k, int info)
{
    e.k = k;
    e.info = info;
    e.aux = 0;
    e.t = e.f = NO_JUMP;
}

// One block of statements. The lists hold plain jumps waiting for a target that is only
// known later:
//   break_list        `Break` out of this block (loops and Switch): patched to the first
//                     instruction after the block when it is left (leave_block), or, for
//                     the loops whose exit test follows the body, by the loop after the
//                     test (leave_block_keep leaves it alone).
//   continue_list     `Continue`: patched by the loop statement to where the next round
//                     starts (While: its condition; Repeat: the Until test; For: the
//                     step and test after the body).
//   fallthrough_list  `FallThrough` at the end of a Switch case: patched to the start of
//                     the next case's body (past its test); one left over when the Switch
//                     ends is an error reported at fallthrough_line.
// Jumps leaving a block whose locals are captured are preceded by OP_CLOSE_UPVALUES.
struct BlockScope {
    BlockScope* previous = nullptr;
    int break_list = NO_JUMP;
    int continue_list = NO_JUMP;
    int fallthrough_list = NO_JUMP;
    int fallthrough_line = 0;
    int active_locals = 0;             // locals active when the block was entered
    bool upvalue = false;              // a function captures one of the block's locals
    bool breakable = false;            // a loop or a Switch
    bool fallthrough_allowed = false;  // a Switch before its Default
    bool is_switch = false;
};

// A captured variable of the function: VLOCAL with the enclosing function's register,
// or VUPVAL with the enclosing function's upvalue index.
struct UpvalueDesc {
    ExpKind kind;
    int index;
};

// The state of one function being compiled; builders of nested functions chain to the
// enclosing one, each on the parser's C++ stack.
struct FunctionBuilder {
    ChunkFunction* f = nullptr;
    FunctionBuilder* enclosing = nullptr;
    BlockScope* block = nullptr;  // innermost open block
    int pc = 0;                   // position of the next instruction
    // Position last handed out as a jump target (get_label): instructions before and
    // after it cannot be merged (load_nil), since a jump may arrive in between.
    int last_target = -1;
    // The jump list whose target is the next instruction emitted. patch_to_here only
    // adds to it; code() patches it to the instruction's position just before emitting
    // (so a jump to "here" never needs a second pass), and jump() takes it over into its
    // own list, so jumps that would land on an unconditional jump go straight to that
    // jump's target.
    int pending = NO_JUMP;
    int free_reg = 0;       // first free register; registers below are in use
    int active_locals = 0;  // locals in scope; they occupy registers 0 .. active_locals - 1
    std::vector<UpvalueDesc> upvalues;
    std::vector<std::string> upvalue_names;
    int actvar[MAX_LOCALS] = {};  // active local i -> index of its record in f->locals
    // Constant index by the number's bits and by the string's text, kept once the
    // function has more constants than a scan finds quickly (constants_indexed).
    std::unordered_map<uint64_t, int> number_index;
    std::unordered_map<std::string, int> string_index;
    bool constants_indexed = false;
    int nil_index = -1;
    int level = 0;  // 0 for the main function, 1 for a function in it, ...
};

// Unary operators, in the order prefix() expects them.
enum UnOp { OPR_MINUS, OPR_NOT, OPR_BNOT, OPR_NOUNOPR };

// Binary operators; the arithmetic ones up to OPR_POW are in opcode order from OP_PLUS.
enum BinOp { OPR_ADD, OPR_SUB, OPR_MUL, OPR_DIV, OPR_IDIV, OPR_MOD, OPR_SHL, OPR_SHR,
             OPR_BOR, OPR_BAND, OPR_BXOR, OPR_POW, OPR_CONCAT, OPR_NE, OPR_EQ, OPR_LT,
             OPR_LE, OPR_GT, OPR_GE, OPR_AND, OPR_OR, OPR_NONE };

// Emits the code of the current function `fs`. Instructions get the line of the last
// token the parser consumed; errors are raised through the lexer (as CompileFailure).
struct CodeGen {
    explicit CodeGen(LexerState& lexer) : ls(lexer) {}

    LexerState& ls;
    FunctionBuilder* fs = nullptr;

    [[noreturn]] void error(int code, int line = -1, std::string arg = {})
    {
        lex_error(ls, code, line, std::move(arg));
    }

    // ---- instructions ----
    int code(VMInstruction i, int line);
    int emit_abc(uint32_t op, int a, int b, int c) { return code(vm_make_abc(op, a, b, c), ls.last_line); }
    int emit_abx(uint32_t op, int a, int bx) { return code(vm_make_abx(op, a, bx), ls.last_line); }
    VMInstruction& instr(int pc) { return fs->f->code[pc]; }
    void fix_line(int line) { fs->f->line_info[fs->pc - 1] = line; }

    // ---- jump lists ----
    int get_jump(int pc);
    void fix_jump(int pc, int dest);
    int jump_control(int pc);
    void concat(int& l1, int l2);
    void patch_aux(int list, int ttarget, int treg, int ftarget, int freg, int dtarget);
    void discharge_pending();
    int get_label();
    void patch_to_here(int list);
    void patch_list(int list, int target);
    int jump();
    int cond_jump(uint32_t op, int a, int b, int c);

    // ---- registers ----
    void check_stack(int n);
    void reserve(int n)
    {
        check_stack(n);
        fs->free_reg += n;
    }
    void free_register(int reg)
    {
        if (reg >= fs->active_locals && reg < VM_MAX_REGISTERS) fs->free_reg--;
    }
    void free_exp(const ExprDescriptor& e)
    {
        if (e.k == VNONRELOC) free_register(e.info);
    }

    // ---- constants ----
    int add_constant(ChunkConstant k);
    void index_constants();
    int number_constant(double d);
    int string_constant(const std::string& s);
    int nil_constant();
    void load_nil(int from, int n);

    // ---- expressions ----
    void set_call_results(ExprDescriptor& e, int n);
    void discharge_vars(ExprDescriptor& e);
    void discharge_to_reg(ExprDescriptor& e, int reg);
    bool need_value(int list, int cond);
    int code_load_bool(int reg, int value, int skip);
    void exp_to_reg(ExprDescriptor& e, int reg);
    void exp_to_next_reg(ExprDescriptor& e);
    int exp_to_any_reg(ExprDescriptor& e);
    void exp_to_val(ExprDescriptor& e);
    int exp_to_rk(ExprDescriptor& e);
    void store_var(const ExprDescriptor& var, ExprDescriptor& ex);
    void method_self(ExprDescriptor& e, ExprDescriptor& key);
    void indexed(ExprDescriptor& t, ExprDescriptor& k);

    // ---- conditions and operators ----
    void invert_jump(ExprDescriptor& e);
    int jump_on_cond(ExprDescriptor& e, int cond);
    void go_if_true(ExprDescriptor& e);
    void go_if_false(ExprDescriptor& e);
    bool is_number_constant(const ExprDescriptor& e, double& out);
    void prefix(UnOp op, ExprDescriptor& e);
    void infix(BinOp op, ExprDescriptor& v);
    void postfix(BinOp op, ExprDescriptor& e1, ExprDescriptor& e2);
};

}  // namespace gx_compiler
