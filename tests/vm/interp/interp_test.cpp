// Operators, comparisons, truth, field errors and the gosub stack, run through the loop.
#include <cmath>
#include <string>
#include <variant>

#include "base/error_codes.h"
#include "tests/vm/interp/vm_fixture.h"
#include "vm/vm_string.h"

using namespace proto_builder;

namespace {

// How an operand is made: a constant, or a new table.
struct Operand {
    // When true, load ignores k and emits a table constructor instead.
    bool table = false;
    Const k;
};
Operand K(Const c) { return Operand{false, std::move(c)}; }
Operand T() { return Operand{true, Nil{}}; }

// Loads operand into register reg, appending code and constants.
void load(ProtoSpec& s, int reg, const Operand& o)
{
    if (o.table) {
        s.code.push_back(abc(OP_NEW_TABLE, reg, 0, 0));
    } else {
        // The index is the size before the push, which is the place the new constant takes. Equal
        // constants are not merged.
        s.code.push_back(abx(OP_LOAD_CONST, reg, static_cast<uint32_t>(s.k.size())));
        s.k.push_back(o.k);
    }
}

// R0 := R1 op R2 (binary) or op R1 (unary); returns R0.
ProtoSpec op_program(uint32_t op, const Operand& a, const Operand* b)
{
    // The operands sit in R1 and R2 so that the result in R0 overwrites neither.
    ProtoSpec s;
    load(s, 1, a);
    if (b) {
        load(s, 2, *b);
        s.code.push_back(abc(op, 0, 1, 2));
    } else {
        s.code.push_back(abc(op, 0, 1, 0));
    }
    // The B field of OP_LEAVE is the number of results plus one, so 2 returns R0 alone.
    s.code.push_back(abc(OP_LEAVE, 0, 2, 0));
    return s;
}

// R0 := 1 when the test op with A = 1 takes its jump, else 0.
ProtoSpec test_program(uint32_t op, const Operand& a, const Operand& b)
{
    // When the jump is taken, it passes over the first OP_LOAD_NUMBER and the second sets R0 to 1.
    // Otherwise the test skips the jump, the first load sets R0 to 0, and its C of 1 skips the
    // second load.
    ProtoSpec s;
    load(s, 1, a);
    load(s, 2, b);
    s.code.push_back(abc(op, 1, 1, 2));
    s.code.push_back(jump(1));
    s.code.push_back(abc(OP_LOAD_NUMBER, 0, 0, 1));
    s.code.push_back(abc(OP_LOAD_NUMBER, 0, 1, 0));
    s.code.push_back(abc(OP_LEAVE, 0, 2, 0));
    return s;
}

// One row of an operator table. A unary row leaves b empty, and a row with an error code has its
// result ignored.
struct OpCase {
    const char* name;
    uint32_t op;
    Operand a;
    bool unary;
    Operand b;
    int error;      // 0: expect the number below
    double result;
};

class InterpTest : public VMFixture {
protected:
    void expect_number(const OpCase& c)
    {
        SCOPED_TRACE(c.name);
        ProtoSpec s = c.unary ? op_program(c.op, c.a, nullptr) : op_program(c.op, c.a, &c.b);
        int base = vm_get_top(L);
        int status = run(s, 1);
        // A failed assertion leaves only this helper, so the caller's loop still goes on to the
        // remaining rows.
        ASSERT_EQ(status, c.error);
        if (c.error) {
            // A failed run must leave nothing on the stack, neither operands nor partial results.
            EXPECT_EQ(vm_get_top(L), base);
            return;
        }
        ASSERT_EQ(vm_type(L, -1), VT_NUMBER);
        double r = vm_to_number(L, -1);
        // 0.0 and -0.0 compare equal, so the sign is checked apart; the row "-nil" expects -0.0.
        EXPECT_EQ(std::signbit(r), std::signbit(c.result));
        EXPECT_EQ(r, c.result);
        vm_pop(L, 1);
    }
};

}  // namespace

TEST_F(InterpTest, ArithmeticAndBitOperators)
{
    // Bit operators work on unsigned 32-bit values: 4294967296 wraps to 0 and -1 becomes
    // 4294967295, which shifted right by 28 leaves 15. Shift counts are taken modulo 32, so 1 <<
    // 32 shifts by 0 and stays 1.
    const OpCase cases[] = {
        {"nil + 1", OP_PLUS, K(nil()), false, K(num(1)), 0, 1},
        {"-nil", OP_NEGATE, K(nil()), true, {}, 0, -0.0},
        {"7 \\ 2", OP_INT_DIVIDE, K(num(7)), false, K(num(2)), 0, 3},
        {"-7 \\ 2", OP_INT_DIVIDE, K(num(-7)), false, K(num(2)), 0, -3},
        {"-7 % 2", OP_MODULO, K(num(-7)), false, K(num(2)), 0, -1},
        {"5 \\ 0.5", OP_INT_DIVIDE, K(num(5)), false, K(num(0.5)), ERR_ZERODIVISION, 0},
        {"5 % 0.5", OP_MODULO, K(num(5)), false, K(num(0.5)), ERR_ZERODIVISION, 0},
        {"1 / 0", OP_DIVIDE, K(num(1)), false, K(num(0)), ERR_ZERODIVISION, 0},
        {"1 << 32", OP_SHIFT_LEFT, K(num(1)), false, K(num(32)), 0, 1},
        {"-1 >> 28", OP_SHIFT_RIGHT, K(num(-1)), false, K(num(28)), 0, 15},
        {"4294967296 | 0", OP_BIT_OR, K(num(4294967296.0)), false, K(num(0)), 0, 0},
        {"-1 | 0", OP_BIT_OR, K(num(-1)), false, K(num(0)), 0, 4294967295.0},
        {"~0", OP_BIT_NOT, K(num(0)), true, {}, 0, 4294967295.0},
        {"~nil", OP_BIT_NOT, K(nil()), true, {}, 0, 4294967295.0},
        {"\"10\" + 5", OP_PLUS, K(str("10")), false, K(num(5)), 0, 15},
        {"\"$ff\" - 0", OP_MINUS, K(str("$ff")), false, K(num(0)), 0, 255},
        {"\"abc\" + 5", OP_PLUS, K(str("abc")), false, K(num(5)), ERR_WRONGOP, 0},
        {"{} * 2", OP_TIMES, T(), false, K(num(2)), ERR_WRONGOP, 0},
        {"-{}", OP_NEGATE, T(), true, {}, ERR_WRONGOP, 0},
        {"2 ^ 10", OP_POWER, K(num(2)), false, K(num(10)), 0, 1024},
        {"6 & 3", OP_BIT_AND, K(num(6)), false, K(num(3)), 0, 2},
        {"6 ~ 3", OP_BIT_XOR, K(num(6)), false, K(num(3)), 0, 5},
    };
    for (const OpCase& c : cases) expect_number(c);
}

// Integer division and remainder of values beyond the 64-bit range, NaN and the most
// negative integer by -1: no trap, no undefined conversion.
TEST_F(InterpTest, IntegerDivisionEdgesDoNotTrap)
{
    const double nan = std::nan("");
    // The expected values match operands outside the signed 64-bit range, and NaN, turning into
    // -2^63. Dividing that by -1 wraps back to -2^63 with remainder 0, and 5 divided by it
    // truncates to 0.
    const OpCase cases[] = {
        {"1e19 \\ -1", OP_INT_DIVIDE, K(num(1e19)), false, K(num(-1)), 0, -9223372036854775808.0},
        {"-2^63 \\ -1", OP_INT_DIVIDE, K(num(-9223372036854775808.0)), false, K(num(-1)), 0,
         -9223372036854775808.0},
        {"1e19 % -1", OP_MODULO, K(num(1e19)), false, K(num(-1)), 0, 0},
        {"NaN \\ -1", OP_INT_DIVIDE, K(num(nan)), false, K(num(-1)), 0, -9223372036854775808.0},
        {"9 \\ -1", OP_INT_DIVIDE, K(num(9)), false, K(num(-1)), 0, -9},
        {"5 \\ 1e300", OP_INT_DIVIDE, K(num(5)), false, K(num(1e300)), 0, 0},
        {"1e300 << 1", OP_SHIFT_LEFT, K(num(1e300)), false, K(num(1)), 0, 0},
    };
    for (const OpCase& c : cases) expect_number(c);
    EXPECT_EQ(vm_num_u32(nan), 0u);
    EXPECT_EQ(vm_num_trunc32(nan), INT32_MIN);
    // The literal rounds to 2^64 as a double, so the argument is exactly 2^64 - 4096. Its low 32
    // bits are 2^32 - 4096 = 4294963200, which shows that values above the signed 64-bit range
    // keep their low bits here.
    EXPECT_EQ(vm_num_u32(18446744073709551615.0 - 4096.0), 4294963200u);
}

TEST_F(InterpTest, ComparisonsAndTruth)
{
    struct Cmp {
        const char* name;
        uint32_t op;
        Operand a, b;
        int error;
        double result;
    };
    // Nil equals both 0 and the empty string, and orders as 0 beside a number. Ordered against a
    // non-empty string it gives 0 for both < and <=, so it does not act as an empty string there.
    // Two new tables are unequal because they are different objects. Strings compare over their
    // full length, past embedded zeros, and a prefix sorts before the longer string; those
    // operands need an explicit length, since a plain literal would end at the zero.
    const Cmp cases[] = {
        {"nil = \"\"", OP_TEST_EQUAL, K(nil()), K(str("")), 0, 1},
        {"nil = 0", OP_TEST_EQUAL, K(nil()), K(num(0)), 0, 1},
        {"nil = \"a\"", OP_TEST_EQUAL, K(nil()), K(str("a")), 0, 0},
        {"nil = {}", OP_TEST_EQUAL, K(nil()), T(), 0, 0},
        {"1 = \"1\"", OP_TEST_EQUAL, K(num(1)), K(str("1")), ERR_NUMSTRCMP, 0},
        {"{} = 1", OP_TEST_EQUAL, T(), K(num(1)), ERR_WRONGOP, 0},
        {"{} = {}", OP_TEST_EQUAL, T(), T(), 0, 0},
        {"nil < 1", OP_TEST_LESS, K(nil()), K(num(1)), 0, 1},
        {"-1 < nil", OP_TEST_LESS, K(num(-1)), K(nil()), 0, 1},
        {"nil < \"a\"", OP_TEST_LESS, K(nil()), K(str("a")), 0, 0},
        {"nil < {}", OP_TEST_LESS, K(nil()), T(), ERR_WRONGOP, 0},
        {"\"a\" < \"b\"", OP_TEST_LESS, K(str("a")), K(str("b")), 0, 1},
        {"\"a\\0b\" < \"a\\0c\"", OP_TEST_LESS, K(str(std::string("a\0b", 3))), K(str(std::string("a\0c", 3))), 0, 1},
        {"\"a\" < \"a\\0\"", OP_TEST_LESS, K(str("a")), K(str(std::string("a\0", 2))), 0, 1},
        {"1 < \"2\"", OP_TEST_LESS, K(num(1)), K(str("2")), ERR_NUMSTRCMP, 0},
        {"nil <= nil", OP_TEST_LESS_EQUAL, K(nil()), K(nil()), 0, 1},
        {"nil <= \"x\"", OP_TEST_LESS_EQUAL, K(nil()), K(str("x")), 0, 0},
        {"0 <= nil", OP_TEST_LESS_EQUAL, K(num(0)), K(nil()), 0, 1},
        {"\"b\" <= \"b\"", OP_TEST_LESS_EQUAL, K(str("b")), K(str("b")), 0, 1},
        {"{} <= {}", OP_TEST_LESS_EQUAL, T(), T(), ERR_WRONGOP, 0},
    };
    for (const Cmp& c : cases) {
        SCOPED_TRACE(c.name);
        int status = run(test_program(c.op, c.a, c.b), 1);
        // Unlike in expect_number, a mismatch here ends the whole test, as the assertion stands in
        // the test body.
        ASSERT_EQ(status, c.error);
        // A failed run leaves no result to read or pop.
        if (c.error) continue;
        EXPECT_EQ(vm_to_number(L, -1), c.result);
        vm_pop(L, 1);
    }

    // Zero of either sign, nil and the empty string are false. The value is not cut to an integer
    // first, so 0.5 is true, and so is NaN, which does not equal 0.
    const OpCase nots[] = {
        {"not 0", OP_LOGIC_NOT, K(num(0)), true, {}, 0, 1},
        {"not \"\"", OP_LOGIC_NOT, K(str("")), true, {}, 0, 1},
        {"not nil", OP_LOGIC_NOT, K(nil()), true, {}, 0, 1},
        {"not 0.5", OP_LOGIC_NOT, K(num(0.5)), true, {}, 0, 0},
        {"not -0", OP_LOGIC_NOT, K(num(-0.0)), true, {}, 0, 1},
        {"not NaN", OP_LOGIC_NOT, K(num(std::nan(""))), true, {}, 0, 0},
        {"not {}", OP_LOGIC_NOT, T(), true, {}, 0, 0},
    };
    for (const OpCase& c : nots) expect_number(c);
}

TEST_F(InterpTest, ConcatenationConvertsNumbersAndNil)
{
    // R1 .. R2 .. R3
    ProtoSpec s;
    // Nil joins as empty text and 1.5 as "1.5", which makes "a1.5". OP_JOIN takes the whole
    // register range from B to C.
    s.k = {nil(), str("a"), num(1.5)};
    s.code = {abx(OP_LOAD_CONST, 1, 0), abx(OP_LOAD_CONST, 2, 1), abx(OP_LOAD_CONST, 3, 2),
              abc(OP_JOIN, 0, 1, 3), abc(OP_LEAVE, 0, 2, 0)};
    ASSERT_EQ(run(s, 1), 0);
    EXPECT_STREQ(vm_to_string(L, -1), "a1.5");

    ProtoSpec bad;
    load(bad, 1, K(str("a")));
    load(bad, 2, T());
    // A table operand raises the join's own code, not the ERR_WRONGOP that arithmetic gives.
    bad.code.push_back(abc(OP_JOIN, 0, 1, 2));
    bad.code.push_back(abc(OP_LEAVE, 0, 2, 0));
    EXPECT_EQ(run(bad, 1), ERR_CONCAT);
}

TEST_F(InterpTest, MissingFieldRaisesWithTheKey)
{
    // The error argument shows a string key in quotes and a number key bare, so the two kinds can
    // be told apart.
    struct Case {
        Const key;
        const char* arg;
    } cases[] = {{str("x"), "\"x\""}, {num(2.5), "2.5"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arg);
        ProtoSpec s;
        s.k = {c.key};
        s.code = {abc(OP_NEW_TABLE, 1, 0, 0), abc(OP_READ_FIELD, 0, 1, kst(0)), abc(OP_LEAVE, 0, 2, 0)};
        EXPECT_EQ(run(s, 1), ERR_FIELDINIT);
        EXPECT_STREQ(vm_error_arg_text(), c.arg);
    }
    // A missing global is nil; a missing method is nil.
    ProtoSpec g;
    g.k = {str("nosuch")};
    // R0 gets the missing global and R1 the missing method; OP_LEAVE with B = 3 returns both.
    g.code = {abx(OP_READ_GLOBAL, 0, 0), abc(OP_NEW_TABLE, 2, 0, 0), abc(OP_PREPARE_METHOD, 1, 2, kst(0)),
              abc(OP_LEAVE, 0, 3, 0)};
    ASSERT_EQ(run(g, 2), 0);
    EXPECT_TRUE(vm_is_nil(L, -1));
    EXPECT_TRUE(vm_is_nil(L, -2));
    // Indexing a number names the variable.
    ProtoSpec n;
    n.k = {num(3), str("f")};
    // The local's range has to cover the failing read at instruction 1, or the message could not
    // name the register "count".
    n.locals = {{"count", 1, 3}};
    n.code = {abx(OP_LOAD_CONST, 0, 0), abc(OP_READ_FIELD, 1, 0, kst(1)), abc(OP_LEAVE, 1, 2, 0)};
    EXPECT_EQ(run(n, 1), ERR_TABLEDECLA);
    EXPECT_STREQ(vm_error_arg_text(), "count{}");
}

TEST_F(InterpTest, TablesListsAndLoops)
{
    // t = {10, 20, 30}; sum with a numeric loop over keys 0..2
    ProtoSpec s;
    s.k = {num(10), num(20), num(30), num(0), num(2), num(1)};
    // The loop falls into its body with index 0, then adds the step and jumps back while the index
    // is within the limit. The offset -3 counts from the instruction after the loop, 12, and so
    // lands on 9. The sum runs 10, 30, 60; a list starting at key 1 would instead raise a
    // missing-field error at key 0.
    s.code = {
        abc(OP_NEW_TABLE, 0, 3, 0),
        abx(OP_LOAD_CONST, 1, 0), abx(OP_LOAD_CONST, 2, 1), abx(OP_LOAD_CONST, 3, 2),
        abx(OP_STORE_LIST, 0, 2),                      // keys 0..2
        abx(OP_LOAD_CONST, 4, 3),                      // sum = 0
        abx(OP_LOAD_CONST, 5, 3), abx(OP_LOAD_CONST, 6, 4), abx(OP_LOAD_CONST, 7, 5),
        abc(OP_READ_FIELD, 1, 0, 5),                   // 9: body
        abc(OP_PLUS, 4, 4, 1),
        asbx(OP_NUMERIC_LOOP, 5, -3),
        abc(OP_LEAVE, 4, 2, 0),
    };
    // Registers up to R7 are in use, so the frame needs at least 8 slots.
    s.max_stack = 10;
    ASSERT_EQ(run(s, 1), 0);
    EXPECT_EQ(vm_to_number(L, -1), 60);
}

TEST_F(InterpTest, GosubDepthAndEmptyReturn)
{
    ProtoSpec deep;
    // The gosub jumps to itself, pushing one position per round until the stack is full.
    deep.code = {gosub(-1), abc(OP_LEAVE, 0, 1, 0)};
    EXPECT_EQ(run(deep), ERR_INTERNAL);
    EXPECT_EQ(L->global->gosub->depth, VM_GOSUB_DEPTH);
    // The failed run leaves the stack full, so it is emptied by hand before the next programs use
    // it.
    L->global->gosub->depth = 0;

    ProtoSpec empty;
    // C = 1 makes OP_LEAVE a gosub return, and nothing has been pushed for it to return to.
    empty.code = {abc(OP_LEAVE, 0, 0, 1)};
    EXPECT_EQ(run(empty), ERR_RETWOGOSUB);

    ProtoSpec ok;
    // The gosub goes to instruction 3, and the return at 4 comes back to 1, which loads the 7 that
    // is returned.
    ok.code = {gosub(2), abc(OP_LOAD_NUMBER, 0, 7, 0), abc(OP_LEAVE, 0, 2, 0),
               abc(OP_LOAD_NUMBER, 1, 5, 0), abc(OP_LEAVE, 0, 0, 1)};
    ASSERT_EQ(run(ok, 1), 0);
    EXPECT_EQ(vm_to_number(L, -1), 7);
    EXPECT_EQ(L->global->gosub->depth, 0);
}

TEST_F(InterpTest, GosubReturnInAnotherFunctionIsRefused)
{
    // main pushes a gosub position, then calls g, whose gosub return must not jump into
    // main's code.
    ProtoSpec g;
    g.code = {abc(OP_LEAVE, 0, 0, 1)};
    ProtoSpec main;
    main.protos = {g};
    // The gosub skips to instruction 2 and leaves position 1 on the gosub stack while g runs, so
    // the stack is not empty when g tries to return through it.
    main.code = {gosub(1), abc(OP_LEAVE, 0, 1, 0), abx(OP_MAKE_CLOSURE, 0, 0),
                 abc(OP_INVOKE, 0, 1, 1), abc(OP_LEAVE, 0, 1, 0)};
    EXPECT_EQ(run(main), ERR_RETWOGOSUB);
}

namespace {
// These carry the chosen mode into lab_native and the call counts back out; each run has to reset
// the counts first.
int g_lab_calls, g_mark_calls, g_lab_mode;
int lab_native(VMState* L)
{
    g_lab_calls++;
    // The second call asks for no jump, otherwise the repeating mode would never end.
    if (g_lab_calls > 1) return 0;
    // The offset is relative to the call position, so the target instruction has the position
    // subtracted.
    L->global->label_jump_offset = 3 - L->global->call_position;  // label at instruction 3
    return g_lab_mode;
}
int mark_native(VMState*)
{
    g_mark_calls++;
    return 0;
}
ProtoSpec label_program()
{
    ProtoSpec s;
    s.k = {str("lab"), str("mark")};
    // The call at 1 jumps to the label at 3, which calls mark and returns through the gosub stack.
    // Execution then goes on at 2, or makes the call to lab again in the repeating mode, which
    // gives the expected counts of 1 and 2.
    s.code = {abx(OP_READ_GLOBAL, 0, 0), abc(OP_INVOKE, 0, 1, 1), abc(OP_LEAVE, 0, 1, 0),
              abx(OP_READ_GLOBAL, 1, 1), abc(OP_INVOKE, 1, 1, 1), abc(OP_LEAVE, 0, 0, 1)};
    return s;
}
}  // namespace

TEST_F(InterpTest, NativeLabelJumps)
{
    set_global_function(L, "lab", lab_native);
    set_global_function(L, "mark", mark_native);
    struct Case {
        int mode, lab_calls;
    } cases[] = {{VM_NATIVE_GOSUB_LABEL, 1}, {VM_NATIVE_GOSUB_LABEL_REPEAT, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        g_lab_calls = g_mark_calls = 0;
        g_lab_mode = c.mode;
        ASSERT_EQ(run(label_program()), 0);
        EXPECT_EQ(g_lab_calls, c.lab_calls);
        EXPECT_EQ(g_mark_calls, 1);
        EXPECT_EQ(L->global->gosub->depth, 0);
    }
    // A label jump asked for inside a nested function is refused: the label belongs to
    // the entry function.
    ProtoSpec inner = label_program();
    ProtoSpec main;
    main.protos = {inner};
    main.code = {abx(OP_MAKE_CLOSURE, 0, 0), abc(OP_INVOKE, 0, 1, 1), abc(OP_LEAVE, 0, 1, 0)};
    // Without this reset the count left by the loop would make lab_native return 0, and no jump
    // would be requested.
    g_lab_calls = g_mark_calls = 0;
    g_lab_mode = VM_NATIVE_GOSUB_LABEL;
    EXPECT_EQ(run(main), ERR_INTERNAL);
    EXPECT_EQ(g_mark_calls, 0);
}

namespace {
int g_seen_wanted;
int wanted_native(VMState* L)
{
    g_seen_wanted = vm_results_wanted(L);
    return 0;
}
}  // namespace

// A native is told how many of its results the call takes: 0 for a statement, n for n
// targets, -1 (all) for an open count, a tail call, a call that hands back a code and
// a call made through the API.
TEST_F(InterpTest, NativesKnowTheResultsTheCallTakes)
{
    set_global_function(L, "w", wanted_native);
    struct Case {
        uint32_t op, c;
        // For OP_INVOKE the count is C - 1: C = 4 gives 3 and C = 0 gives -1. OP_INVOKE_CODE
        // reports -1 even with C = 1.
        int wanted;
    } cases[] = {{OP_INVOKE, 1, 0},      {OP_INVOKE, 2, 1},      {OP_INVOKE, 4, 3}, {OP_INVOKE, 0, -1},
                 {OP_INVOKE_CODE, 1, -1}, {OP_INVOKE_TAIL, 0, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.op << " C " << c.c);
        ProtoSpec s;
        s.k = {str("w")};
        s.code = {abx(OP_READ_GLOBAL, 0, 0), abc(c.op, 0, 1, c.c), abc(OP_LEAVE, 0, 1, 0)};
        // No row expects -2, so a native that was never called shows up as a mismatch.
        g_seen_wanted = -2;
        ASSERT_EQ(run(s), 0);
        EXPECT_EQ(g_seen_wanted, c.wanted);
        vm_set_top(L, 0);
        // The next call from native code does not inherit the count.
        vm_push_value(L, VM_GLOBALS_INDEX);
        vm_push_string(L, "w");
        vm_raw_get(L, -2);
        ASSERT_EQ(vm_pcall(L, 0, 0, 0), 0);
        EXPECT_EQ(g_seen_wanted, -1);
        vm_set_top(L, 0);
    }
}

namespace {
int g_newindex_calls;
int count_newindex(VMState*)
{
    // Returns without storing, so the absent global stays nil and the test can tell that the write
    // went through here.
    g_newindex_calls++;
    return 0;
}
}  // namespace

// Writing a global that exists changes it in place; only an absent one asks the globals'
// __newindex (which here stores nothing).
TEST_F(InterpTest, GlobalWritesAskNewindexForAbsentNamesOnly)
{
    vm_push_value(L, VM_GLOBALS_INDEX);
    vm_push_string(L, "present");
    vm_push_number(L, 1);
    // A raw write made before the metatable is attached, so the handler is not involved in
    // creating "present".
    vm_raw_set(L, -3);
    vm_new_table(L);
    vm_push_string(L, "__newindex");
    vm_push_cfunction(L, count_newindex);
    // Index -3 is now the new metatable, which lies above the globals table on the stack.
    vm_raw_set(L, -3);
    vm_set_metatable(L, -2);
    vm_set_top(L, 0);
    ProtoSpec s;
    s.k = {str("present"), str("absent")};
    // Three writes run, two to "present" and one to "absent", and only the latter may reach the
    // handler.
    s.code = {abc(OP_LOAD_NUMBER, 0, 7, 0), abx(OP_WRITE_GLOBAL, 0, 0), abx(OP_WRITE_GLOBAL, 0, 1),
              abx(OP_WRITE_GLOBAL, 0, 0), abc(OP_LEAVE, 0, 1, 0)};
    g_newindex_calls = 0;
    ASSERT_EQ(run(s), 0);
    EXPECT_EQ(g_newindex_calls, 1);
    vm_push_value(L, VM_GLOBALS_INDEX);
    vm_push_string(L, "present");
    vm_raw_get(L, -2);
    EXPECT_EQ(vm_to_number(L, -1), 7);
    vm_push_string(L, "absent");
    // The value read before is still on the stack, so the globals table is one place deeper than
    // in the first read.
    vm_raw_get(L, -3);
    EXPECT_TRUE(vm_is_nil(L, -1));
    vm_set_top(L, 0);
}
