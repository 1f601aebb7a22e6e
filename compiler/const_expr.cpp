/*
 * Evaluates constant expressions directly from the lexer's token stream, computing in double and
 * building no tree. pp_eval_constant reads an operand, then keeps applying operators that bind
 * tighter than its limit, recursing for each right operand; the priority table decides where each
 * level stops. The arithmetic lives in ce_apply_binary and ce_apply_unary, which first bring
 * operands of bitwise and integer operators to 32 bits. The current token and the nesting depth
 * are shared through the LexerState, and errors leave through lex_error.
 */
#include "compiler/const_expr.h"

#include <cmath>
#include <limits>

#include "compiler/lexer.h"
#include "compiler/preprocessor.h"
#include "base/error_codes.h"

namespace {

// An operator is taken when `left` exceeds the current limit; `right` becomes the limit for its
// right operand. Equal values group to the left (10-4-3 is 3), a smaller `right` groups to the
// right (2^3^2 is 2^9 = 512).
struct Priority {
    int left, right;
};

Priority priority(CEOperator op)
{
    switch (op) {
    case CE_OR: return {1, 1};
    case CE_AND: return {2, 2};
    case CE_NE: case CE_EQ: case CE_LT: case CE_LE: case CE_GT: case CE_GE: return {3, 3};
    case CE_CONCAT: return {5, 4};
    case CE_BOR: return {6, 6};
    case CE_BXOR: return {7, 7};
    case CE_BAND: return {8, 8};
    case CE_SHL: case CE_SHR: return {9, 9};
    case CE_ADD: case CE_SUB: return {10, 10};
    case CE_MUL: case CE_DIV: case CE_IDIV: case CE_MOD: return {11, 11};
    case CE_POW: return {14, 13};
    case CE_NONE: break;
    }
    return {-1, -1};
}

// Toward zero into the 64-bit range (NaN gives 0).
int64_t to_int64(double v)
{
    if (std::isnan(v)) return 0;
    // The bounds are tested before the cast because converting an out-of-range double to an
    // integer is undefined in C++.
    if (v <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    if (v >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
    return static_cast<int64_t>(v);
}

}  // namespace

// Asked only after an operand, so '-' and '~' mean subtraction and exclusive or here. CE_NONE
// tells the evaluator that the expression has ended.
CEOperator ce_binary_operator(int token)
{
    switch (token) {
    case TK_OR: return CE_OR;
    case TK_AND: return CE_AND;
    case TK_NE: return CE_NE;
    case '=': return CE_EQ;
    case '<': return CE_LT;
    case TK_LE: return CE_LE;
    case '>': return CE_GT;
    case TK_GE: return CE_GE;
    case TK_CONCAT: return CE_CONCAT;
    case '|': return CE_BOR;
    case '~': return CE_BXOR;
    case '&': return CE_BAND;
    case TK_SHL: return CE_SHL;
    case TK_SHR: return CE_SHR;
    case '+': return CE_ADD;
    case '-': return CE_SUB;
    case '*': return CE_MUL;
    case '/': return CE_DIV;
    case '\\': return CE_IDIV;
    case '%': return CE_MOD;
    case '^': return CE_POW;
    default: return CE_NONE;
    }
}

int ce_left_priority(CEOperator op) { return priority(op).left; }
int ce_right_priority(CEOperator op) { return priority(op).right; }

// Keeps the low 32 bits, so large values wrap: 4294967297 gives 1 and 2147483648 gives
// -2147483648.
int32_t ce_to_int32(double v)
{
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(to_int64(v))));
}

// Negative values stop at -2147483648 while positive ones wrap: -1 gives 0xFFFFFFFF, 4294967296
// gives 0.
uint32_t ce_to_bits(double v)
{
    if (std::isnan(v)) return 0;
    if (v < 0) {
        if (v <= -2147483648.0) return 0x80000000u;
        return static_cast<uint32_t>(static_cast<int32_t>(v));
    }
    if (v <= 4294967295.0) return static_cast<uint32_t>(v);
    return static_cast<uint32_t>(static_cast<uint64_t>(to_int64(v)));
}

// Clamps at both ends instead of wrapping.
uint32_t ce_to_unsigned(double v)
{
    if (std::isnan(v) || v < 0) return 0;
    if (v > 4294967295.0) return 4294967295u;
    return static_cast<uint32_t>(v);
}

// `out` is written only on success. The operands arrive by value, so the caller may pass the same
// variable as `a` and `out`.
int ce_apply_binary(CEOperator op, double a, double b, double& out)
{
    switch (op) {
    // Or and And yield an operand, not 1: 3 Or 5 is 3, 3 And 5 is 5. Both sides are already
    // evaluated, so a division by zero on the right is still an error.
    case CE_OR: out = a != 0 ? a : b; return 0;
    case CE_AND: out = (a != 0 && b != 0) ? b : 0; return 0;
    case CE_EQ: out = a == b ? 1 : 0; return 0;
    case CE_NE: out = a != b ? 1 : 0; return 0;
    case CE_LT: out = a < b ? 1 : 0; return 0;
    case CE_LE: out = a <= b ? 1 : 0; return 0;
    case CE_GT: out = a > b ? 1 : 0; return 0;
    case CE_GE: out = a >= b ? 1 : 0; return 0;
    case CE_CONCAT: return ERR_WRONGOPCST;
    case CE_BOR: out = ce_to_bits(a) | ce_to_bits(b); return 0;
    case CE_BXOR: out = ce_to_bits(a) ^ ce_to_bits(b); return 0;
    case CE_BAND: out = ce_to_bits(a) & ce_to_bits(b); return 0;
    // The count is taken modulo 32, so shifting by 32 changes nothing; a C++ shift by the full
    // width would be undefined.
    case CE_SHL: out = static_cast<uint32_t>(ce_to_bits(a) << (ce_to_bits(b) & 31)); return 0;
    case CE_SHR: out = ce_to_bits(a) >> (ce_to_bits(b) & 31); return 0;
    case CE_ADD: out = a + b; return 0;
    case CE_SUB: out = a - b; return 0;
    case CE_MUL: out = a * b; return 0;
    case CE_DIV:
        if (b == 0) return ERR_ZERODIVISION;
        out = a / b;
        return 0;
    case CE_IDIV: case CE_MOD: {
        // 64-bit arithmetic keeps -2147483648 \ -1 defined (2147483648, remainder 0)
        int64_t x = ce_to_int32(a), y = ce_to_int32(b);
        if (y == 0) return ERR_ZERODIVISION;
        out = static_cast<double>(op == CE_IDIV ? x / y : x % y);
        return 0;
    }
    case CE_POW: out = std::pow(a, b); return 0;
    case CE_NONE: break;
    }
    return ERR_SYNTAXERROR;
}

double ce_apply_unary(int token, double a)
{
    if (token == '-') return -a;
    if (token == TK_NOT) return a == 0 ? 1 : 0;
    return static_cast<double>(~ce_to_unsigned(a));
}

// Returns the first operator it did not apply, which is still the current token, or CE_NONE. For
// 1+2*3 the call for the right side of + has limit 10, takes * (11) and returns 6, giving 7.
CEOperator pp_eval_constant(PPContext& ctx, int limit, bool pp_mode, double& out)
{
    LexerState& ls = ctx.ls;
    struct Level {
        LexerState& ls;
        explicit Level(LexerState& s) : ls(s)
        {
            // Checked before the increment: a throwing constructor runs no destructor, so the
            // depth stays balanced.
            if (ls.depth >= MAX_SYNTAX_LEVELS) lex_error(ls, ERR_SYNTAXLEVELS);
            ++ls.depth;
        }
        ~Level() { ls.depth--; }
        Level(const Level&) = delete;
        Level& operator=(const Level&) = delete;
    } level(ls);
    int tok = ls.token;
    double v = 0;
    if (tok == '-' || tok == TK_NOT || tok == '~') {
        pp_next(ctx, pp_mode);
        pp_eval_constant(ctx, CE_UNARY_PRIORITY, pp_mode, v);
        v = ce_apply_unary(tok, v);
    } else if (tok == '(') {
        // Remembered so that a missing ')' is reported at the line of its '('.
        int32_t line = ls.line;
        pp_next(ctx, pp_mode);
        // Every operator's left priority is above -1, so the whole parenthesised expression is
        // read.
        pp_eval_constant(ctx, -1, pp_mode, v);
        if (ls.token != ')') lex_error(ls, ERR_UNMPARENTHESES, line);
        pp_next_after_operand(ctx, pp_mode);
    } else if (tok == TK_NUMBER) {
        v = ls.value.number;
        pp_next_after_operand(ctx, pp_mode);
    } else {
        lex_error(ls, ERR_VALUEEXPECTED);
    }
    CEOperator op = ce_binary_operator(ls.token);
    while (op != CE_NONE && ce_left_priority(op) > limit) {
        // Taken before the right operand is read, which may move on to a later line.
        int32_t line = ls.line;
        if (op == CE_CONCAT) lex_error(ls, ERR_WRONGOPCST, line);
        pp_next(ctx, pp_mode);
        double rhs = 0;
        CEOperator next_op = pp_eval_constant(ctx, ce_right_priority(op), pp_mode, rhs);
        if (int rc = ce_apply_binary(op, v, rhs, v)) lex_error(ls, rc, line);
        op = next_op;
    }
    out = v;
    return op;
}
