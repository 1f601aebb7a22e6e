// Compile-time constant expressions: the numbers of preprocessor arguments, `Const`
// values and @IF conditions. Values are doubles; integer division, remainder and the
// bit operators work on 32-bit integers (the VM's run-time `\` and `%` use 64 bits).
#pragma once

#include <cstdint>

struct PPContext;

// Binary operators of constant expressions, with the parser's priorities.
enum CEOperator {
    CE_NONE = 0,
    CE_OR, CE_AND,
    CE_NE, CE_EQ, CE_LT, CE_LE, CE_GT, CE_GE,
    CE_CONCAT,
    CE_BOR, CE_BXOR, CE_BAND, CE_SHL, CE_SHR,
    CE_ADD, CE_SUB,
    CE_MUL, CE_DIV, CE_IDIV, CE_MOD,
    CE_POW,
};

constexpr int CE_UNARY_PRIORITY = 12;

// How deep expressions and blocks may nest (LexerState::depth) before the compile stops
// with "Too many syntax levels!"; constant expressions count on the same depth.
constexpr int MAX_SYNTAX_LEVELS = 200;

// The binary operator a token stands for, or CE_NONE.
CEOperator ce_binary_operator(int token);
int ce_left_priority(CEOperator op);
int ce_right_priority(CEOperator op);

// Operand conversions.
int32_t ce_to_int32(double v);      // toward zero, low 32 bits of the 64-bit integer
uint32_t ce_to_bits(double v);      // 32-bit pattern of a bit-operator operand
uint32_t ce_to_unsigned(double v);  // clamped to 0 .. 4294967295, toward zero

// Combines two operands; 0, or the error code (1089 division by zero, 1187 `..`).
int ce_apply_binary(CEOperator op, double a, double b, double& out);
// The unary operators '-', TK_NOT and '~'.
double ce_apply_unary(int token, double a);

// Evaluates the expression starting at the current token, continuing while binary
// operators bind tighter than `limit` (-1: the whole expression). The current token is
// the one after the expression on return; the operator that stopped it is returned.
// With pp_mode an undeclared `#` constant reads as 0. Each operand nested in a unary
// operator, parentheses or a binary right-hand side takes one syntax level.
CEOperator pp_eval_constant(PPContext& ctx, int limit, bool pp_mode, double& out);
