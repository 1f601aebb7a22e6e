// Eval: a tokeniser and a precedence-climbing parser that computes a numeric expression
// while it parses it.
#include "libs/string_eval.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "libs/string_lib.h"
#include "base/error_codes.h"
#include "core/memory.h"
#include "core/text_encoding.h"
#include "runtime/errors.h"
#include "runtime/handler_helpers.h"
#include "vm/vm_api.h"
#include "vm/vm_aux.h"

namespace {

// Numbering starts at 256 because a single-character token is its own byte value and 0 stands for
// the end of the text.
enum : int32_t {
    TK_SHL = 256,
    TK_SHR = 257,
    TK_CONCAT = 258,
    TK_NE = 259,
    TK_LE = 260,
    TK_GE = 261,
    TK_AND = 262,
    TK_OR = 263,
    TK_NOT = 264,
    TK_NUMBER = 265,
};

// Serves both as the size of kPriority and as the id meaning "not a binary operator", so it must
// stay one above the highest operator id.
constexpr int kOpNone = 21;
// Bounds the name buffer in eval_next_token as well as the names that a script may declare.
constexpr int kNameMax = 64;
// Nesting of parentheses and unary operators; deeper expressions end with
// ERR_COMPLEXEXPR instead of exhausting the native stack.
constexpr int kMaxDepth = 200;

struct OperatorWord {
    const char* text;
    int32_t token;
};
const OperatorWord kWords[] = {
    {"<<", TK_SHL}, {">>", TK_SHR}, {"..", TK_CONCAT}, {"<>", TK_NE}, {"<=", TK_LE},
    {">=", TK_GE},  {"and", TK_AND}, {"or", TK_OR},    {"not", TK_NOT},
};

// left is compared with the limit of the running eval_parse call; right becomes the limit for
// parsing the right operand. Equal numbers make an operator group to the left, a smaller right one
// to the right.
struct Priority {
    int left;
    int right;
};
// Indexed by eval_operator_id. With {10, 10}, 10-4-3 is (10-4)-3 = 3, since the second minus is
// not above the limit 10. With {14, 13}, 2^3^2 is 2^(3^2) = 512, since 14 is above 13.
const Priority kPriority[kOpNone] = {
    {10, 10}, {10, 10}, {11, 11}, {11, 11}, {11, 11}, {11, 11}, {9, 9}, {9, 9}, {6, 6}, {8, 8}, {7, 7},
    {14, 13}, {5, 4},   {3, 3},   {3, 3},   {3, 3},   {3, 3},   {3, 3}, {3, 3}, {2, 2}, {1, 1},
};
// Lies between multiplication (11) and power (14), so -2^2 is -(2^2) = -4 while -2*3 negates the 2
// first.
constexpr int kUnaryPriority = 12;

// State shared by the tokeniser and the parser, which looks exactly one token ahead.
struct EvalLexer {
    VMState* vm;
    // The current token, read but not yet consumed by the parser.
    int32_t token;
    // First character after the current token; it stands at end + 1 once the terminating NUL has
    // been taken as a token.
    const char* cursor;
    const char* end;  // the terminating NUL of the text
    // Meaningful only while token is TK_NUMBER; variables arrive this way too, already replaced by
    // their value.
    double number;
    const char* names;    // NUL-ended names, the list ended by an empty name
    // values[i] belongs to the i-th name in names. Both lists are owned by the Blocks object in
    // string_cmd_eval.
    const double* values;
    // Nonzero lets an unknown name count as 0.
    int32_t nodeclare;
    // Nonzero lets names that are not in the list be looked up among the script's global
    // variables.
    int32_t mapvariables;
    int depth;
};

bool is_letter(unsigned char c) {
    const uint32_t u = text_char_upper(c);
    return u >= 'A' && u <= 'Z';
}
bool is_name_char(unsigned char c) {
    return is_letter(c) || (c >= '0' && c <= '9') || c == '_' || c == '$' || c == '!';
}

// The text at p equals word ignoring case and no name character follows it.
bool word_at(const char* p, const char* word, size_t len) {
    // The comparison stops at the text's NUL, so it never reads past the text.
    return text_ncasecmp(p, word, len) == 0 && !is_name_char(static_cast<unsigned char>(p[len]));
}

// Skips blanks, then tries numbers, operator words, listed variables and global variables in that
// order. It returns 0 or an error code.
int eval_next_token(EvalLexer* lx) {
    if (lx->cursor > lx->end) {  // nothing is read behind the terminating NUL
        lx->token = 0;
        return 0;
    }
    const char* p = lx->cursor;
    while (*p == ' ' || *p == '\t') ++p;
    lx->cursor = p;
    const unsigned char c = static_cast<unsigned char>(*p);
    // A sign is left to the parser as a unary operator. '%' is not accepted as the start of a
    // number here, so it stays the remainder operator although strlib_read_number knows it as a
    // binary prefix.
    if ((c >= '0' && c <= '9') || c == '$') {
        size_t used = 0;
        const double v = strlib_read_number(p, static_cast<size_t>(lx->end - p), &used);
        // Reached for a "$" with no hexadecimal digit behind it.
        if (used == 0) return ERR_SYNTAXERROR;
        lx->token = TK_NUMBER;
        lx->number = v;
        lx->cursor = p + used;
        return 0;
    }
    // Tried before the variables, so a variable called "and" cannot hide the operator. A longer
    // name such as "order" is not taken for "or".
    for (const OperatorWord& w : kWords) {
        const size_t len = std::strlen(w.text);
        if (word_at(p, w.text, len)) {
            lx->token = w.token;
            lx->cursor = p + len;
            return 0;
        }
    }
    if (is_letter(c) || c == '_') {
        if (lx->names) {
            size_t i = 0;
            // Steps from name to name over each NUL; the empty name at the end stops the loop. i
            // keeps pace to find the matching value.
            for (const char* n = lx->names; *n; n += std::strlen(n) + 1, ++i) {
                const size_t len = std::strlen(n);
                if (word_at(p, n, len)) {
                    lx->token = TK_NUMBER;
                    lx->number = lx->values[i];
                    lx->cursor = p + len;
                    return 0;
                }
            }
        }
        size_t len = 0;
        while (is_name_char(static_cast<unsigned char>(p[len]))) {
            // The limit guarantees that the lower-cased copy below fits its buffer together with
            // the NUL.
            if (++len > kNameMax) return ERR_SYNTAXERROR;
        }
        if (lx->mapvariables) {
            // Script identifiers are stored lower-cased.
            char name[kNameMax + 1];
            for (size_t k = 0; k < len; ++k) name[k] = static_cast<char>(text_l1_tolower(static_cast<unsigned char>(p[k])));
            name[len] = 0;
            vm_push_lstring(lx->vm, name, len);
            vm_raw_get(lx->vm, VM_GLOBALS_INDEX);
            const int t = vm_type(lx->vm, -1);
            double v = 0;
            // The error is held in rc so that the fetched value is popped before returning. Nil
            // passes as 0 when nodeclare is set; other values that are not numbers are errors.
            int rc = 0;
            if (t == VT_NUMBER)
                v = vm_to_number(lx->vm, -1);
            else if (!(t == VT_NIL && lx->nodeclare))
                rc = ERR_NUMBEREXPECTED;
            vm_pop(lx->vm, 1);
            if (rc) return rc;
            lx->token = TK_NUMBER;
            lx->number = v;
            lx->cursor = p + len;
            return 0;
        }
        if (lx->nodeclare) {
            lx->token = TK_NUMBER;
            lx->number = 0;
            lx->cursor = p + len;
            return 0;
        }
    }
    // Everything else becomes its own character code, the terminating NUL included. An unknown
    // name also ends up here as its first letter, which eval_parse rejects because it is neither a
    // value nor an operator.
    lx->token = c;
    lx->cursor = p + 1;
    return 0;
}

// These ids index kPriority and select the case in apply_binary, so the three must be changed
// together.
int eval_operator_id(int32_t token) {
    switch (token) {
        case '+': return 0;
        case '-': return 1;
        case '*': return 2;
        case '/': return 3;
        case '\\': return 4;
        case '%': return 5;
        case TK_SHL: return 6;
        case TK_SHR: return 7;
        case '|': return 8;
        case '&': return 9;
        case '~': return 10;
        case '^': return 11;
        case TK_CONCAT: return 12;
        case TK_NE: return 13;
        case '=': return 14;
        case '<': return 15;
        case TK_LE: return 16;
        case '>': return 17;
        case TK_GE: return 18;
        case TK_AND: return 19;
        case TK_OR: return 20;
        default: return kOpNone;
    }
}

// Keeps the low 32 bits without a sign, so -1 becomes 4294967295.
uint32_t bits32(double v) { return static_cast<uint32_t>(strlib_to_i64(v)); }

// The operands are passed by value, which lets eval_parse give the address of its left operand as
// out.
int apply_binary(int op, double a, double b, double* out) {
    switch (op) {
        case 0: *out = a + b; return 0;
        case 1: *out = a - b; return 0;
        case 2: *out = a * b; return 0;
        case 3:
            if (b == 0) return ERR_ZERODIVISION;
            *out = a / b;
            return 0;
        case 4:
        case 5: {
            const int32_t x = strlib_to_i32(a);
            const int32_t y = strlib_to_i32(b);
            // Tested after truncation, so a divisor of 0.5 also counts as zero.
            if (y == 0) return ERR_ZERODIVISION;
            if (y == -1) {
                // Also covers the lowest 32-bit value, whose quotient has no 32-bit form.
                *out = op == 4 ? -static_cast<double>(x) : 0;
                return 0;
            }
            *out = op == 4 ? static_cast<double>(x / y) : static_cast<double>(x % y);
            return 0;
        }
        // Masking the count to 0..31 keeps the shift defined in C++; a count of 33 shifts by 1.
        case 6: *out = static_cast<uint32_t>(bits32(a) << (strlib_to_i64(b) & 31)); return 0;
        // The left operand is unsigned, so zeros move in from the left: -1 shifted by 28 gives 15.
        case 7: *out = bits32(a) >> (strlib_to_i64(b) & 31); return 0;
        case 8: *out = bits32(a) | bits32(b); return 0;
        case 9: *out = bits32(a) & bits32(b); return 0;
        case 10: *out = bits32(a) ^ bits32(b); return 0;
        case 11: *out = std::pow(a, b); return 0;
        // Concatenation is recognised only to be refused with its own error code.
        case 12: return ERR_WRONGOPCST;
        case 13: *out = a != b; return 0;
        case 14: *out = a == b; return 0;
        case 15: *out = a < b; return 0;
        case 16: *out = a <= b; return 0;
        case 17: *out = a > b; return 0;
        case 18: *out = a >= b; return 0;
        // "and" and "or" yield one of their operands, not a plain 1: 3 and 5 is 5. Both sides are
        // computed before this point, so "0 and 1/0" still ends in ERR_ZERODIVISION.
        case 19: *out = (a == 0 || b == 0) ? 0 : b; return 0;
        case 20: *out = a != 0 ? a : b; return 0;
        default: return ERR_SYNTAXERROR;
    }
}

// Parses one operand and then takes in operators as long as their left priority is above limit.
// For 2+3*4 the right side of "+" is parsed with limit 10, "*" with 11 is taken in there, and 2+12
// = 14 results. The first operator not taken is returned through next_op and is still the current
// token.
int eval_parse(EvalLexer* lx, int limit, double* out, int* next_op) {
    // The matching decrement is reached only on success; an error ends the whole evaluation, so
    // the counter no longer matters then.
    if (++lx->depth > kMaxDepth) return ERR_COMPLEXEXPR;
    double v = 0;
    int rc;
    const int32_t t = lx->token;
    if (t == '(') {
        if ((rc = eval_next_token(lx))) return rc;
        int op;
        // -1 lies below every priority, so the inner expression runs on until a token that is no
        // binary operator, which must be the closing parenthesis.
        if ((rc = eval_parse(lx, -1, &v, &op))) return rc;
        if (lx->token != ')') return ERR_UNMPARENTHESES;
        if ((rc = eval_next_token(lx))) return rc;
    } else if (t == '-' || t == '~' || t == TK_NOT) {
        if ((rc = eval_next_token(lx))) return rc;
        int op;
        double operand;
        if ((rc = eval_parse(lx, kUnaryPriority, &operand, &op))) return rc;
        if (t == '-')
            v = -operand;
        else if (t == '~')
            v = static_cast<uint32_t>(~bits32(operand));
        else
            v = operand == 0 ? 1 : 0;
    } else if (t == TK_NUMBER) {
        v = lx->number;
        if ((rc = eval_next_token(lx))) return rc;
    } else {
        return ERR_VALUEEXPECTED;
    }
    // Worked out anew from the current token, so the op values left by the nested calls above are
    // not needed.
    int op = eval_operator_id(lx->token);
    while (op != kOpNone && kPriority[op].left > limit) {
        if ((rc = eval_next_token(lx))) return rc;
        double rhs;
        int following;
        if ((rc = eval_parse(lx, kPriority[op].right, &rhs, &following))) return rc;
        if ((rc = apply_binary(op, v, rhs, &v))) return rc;
        // The nested call stopped at this operator, so it needs no second lookup.
        op = following;
    }
    --lx->depth;
    *out = v;
    *next_op = op;
    return 0;
}

// Requiring name characters throughout also keeps NUL out of a name, which would otherwise split
// the NUL-separated list.
bool valid_variable_name(const char* s, size_t len) {
    if (len == 0 || len > kNameMax) return false;
    const unsigned char c0 = static_cast<unsigned char>(s[0]);
    if (!is_letter(c0) && c0 != '_') return false;
    for (size_t i = 0; i < len; ++i)
        if (!is_name_char(static_cast<unsigned char>(s[i]))) return false;
    return true;
}

// Owns the variable list for the duration of one evaluation; both blocks come from sys_alloc.
struct Blocks {
    char* names = nullptr;
    double* values = nullptr;
    ~Blocks() {
        sys_free(names);
        sys_free(values);
    }
};

}  // namespace

int string_cmd_eval(VMState* vm) {
    check_arg_count(vm, 1, 2, 0, 0);
    size_t len;
    const char* expr = vm_check_string(vm, 1, &len);
    EvalLexer lx{};
    lx.vm = vm;
    Blocks blocks;  // freed on every way out, errors raised by the checks included
    if (strlib_has_arg(vm, 2)) {
        vm_check_table(vm, 2);
        int32_t flag = 0;
        int found = 0;
        // found tells a missing field from one that is 0; either way the option stays off.
        get_field_int(vm, 2, "nodeclare", &flag, &found);
        lx.nodeclare = found ? flag : 0;
        found = 0;
        flag = 0;
        get_field_int(vm, 2, "mapvariables", &flag, &found);
        lx.mapvariables = found ? flag : 0;
        vm_push_string(vm, "variables");
        vm_get_table(vm, 2);
        const int list = vm_get_top(vm);
        if (!vm_is_nil(vm, list)) {
            vm_check_table(vm, list);
            std::string names;
            std::vector<double> values;
            // Entries are read from index 0 up to the first nil.
            for (int i = 0;; ++i) {
                vm_raw_get_index(vm, list, i);
                if (vm_is_nil(vm, -1)) {
                    vm_pop(vm, 1);
                    break;
                }
                const int item = vm_get_top(vm);
                vm_check_table(vm, item);
                vm_push_string(vm, "name");
                vm_get_table(vm, item);
                if (vm_is_nil(vm, -1)) return ERR_WRONGUSAGE;
                if (vm_type(vm, -1) != VT_STRING) {
                    set_error_arg_string("name");
                    return ERR_STRTABLEARG;
                }
                size_t nl;
                const char* n = vm_to_string(vm, -1);
                nl = vm_string_length(vm, -1);
                if (!valid_variable_name(n, nl)) return ERR_WRONGUSAGE;
                names.append(n, nl);
                names.push_back('\0');
                vm_pop(vm, 1);
                vm_push_string(vm, "value");
                vm_get_table(vm, item);
                // An entry without a value field declares its variable as 0.
                double value = 0;
                if (!vm_is_nil(vm, -1)) {
                    if (vm_type(vm, -1) != VT_NUMBER) {
                        set_error_arg_string("value");
                        return ERR_NUMTABLEARG;
                    }
                    value = vm_to_number(vm, -1);
                }
                values.push_back(value);
                // Removes the value and the entry's table, so that the next round starts with list
                // on top again.
                vm_pop(vm, 2);
            }
            if (!values.empty()) {
                // The extra NUL forms the closing empty name: "a" and "bc" are stored as a, NUL,
                // b, c, NUL, NUL.
                names.push_back('\0');
                // names and values are destroyed at the end of this block, before parsing starts,
                // so the lexer needs copies that live as long as blocks.
                blocks.names = static_cast<char*>(sys_alloc(names.size(), 0));
                blocks.values = static_cast<double*>(sys_alloc(values.size() * sizeof(double), 0));
                if (!blocks.names || !blocks.values) return ERR_MEM;
                std::memcpy(blocks.names, names.data(), names.size());
                std::memcpy(blocks.values, values.data(), values.size() * sizeof(double));
                lx.names = blocks.names;
                lx.values = blocks.values;
            }
        }
        vm_pop(vm, 1);
    }
    lx.cursor = expr;
    // This is the first NUL. If the string has one in the middle, parsing stops there with the
    // cursor short of expr + len + 1, and the test after the parse reports a syntax error.
    lx.end = expr + std::strlen(expr);
    double v = 0;
    int op = kOpNone;
    // eval_parse expects its first token to be loaded already.
    int rc = eval_next_token(&lx);
    if (!rc) rc = eval_parse(&lx, -1, &v, &op);
    // Complete only when the last token was the string's terminating NUL.
    if (!rc && (lx.token != 0 || lx.cursor != expr + len + 1)) rc = ERR_SYNTAXERROR;
    if (rc) return rc;
    vm_push_number(vm, v);
    return 1;
}
