/*
 * Compiles short scripts and examines the resulting instructions and constants without running
 * them. A test usually passes its source through compile_ok, picks the instructions of one opcode
 * with ops_with and decodes their operands, using rk_const where an operand names a constant. The
 * expected counts and register numbers are exact, so a change in the code generator can break a
 * test even if scripts still behave the same. One test also sends the chunk through the encoder
 * and decoder.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "compiler/compiler.h"
#include "vm/vm_opcodes.h"

namespace {

// A compile error is reported with its source and line, but the function is still returned, so
// tests check sizes with ASSERT before they index anything.
ChunkFunction compile_ok(const std::string& src)
{
    ChunkFunction f;
    CompileResult r = compile_to_chunk(src.data(), src.size(), "test", f);
    EXPECT_EQ(r.code, 0) << src << " line " << r.line;
    return f;
}

// Keeps the order of the code, so index 0 is the instruction emitted first. Nested functions are
// not searched; a test must pass the wanted entry of protos itself.
std::vector<uint32_t> ops_with(const ChunkFunction& f, uint32_t op)
{
    std::vector<uint32_t> out;
    for (uint32_t i : f.code)
        if (vm_get_op(i) == op) out.push_back(i);
    return out;
}

// Valid only for an operand that names a constant and not a register. An index outside the table
// throws instead of reading past the end.
const ChunkConstant& rk_const(const ChunkFunction& f, uint32_t rk)
{
    return f.constants.at(vm_rk_index(rk));
}

TEST(CodeGen, LocalsAreOneClearRange)
{
    auto f = compile_ok("local a, b, c");
    auto clears = ops_with(f, OP_CLEAR_RANGE);
    ASSERT_EQ(clears.size(), 1u);
    EXPECT_EQ(vm_get_a(clears[0]), 0u);
    // The second operand is the last register and not a count: 0 to 2 covers the three locals.
    EXPECT_EQ(vm_get_b(clears[0]), 2u);
}

TEST(CodeGen, ComplementFoldedNegationFoldedAdditionNot)
{
    // The complement works on 32 bits without a sign, so ~0 gives 4294967295. The sum stays an
    // instruction with both numbers as constant operands, which is why only two loads are
    // expected.
    auto f = compile_ok("x = ~0\ny = -5\nz = 2 + 3");
    auto loads = ops_with(f, OP_LOAD_CONST);
    ASSERT_EQ(loads.size(), 2u);
    EXPECT_DOUBLE_EQ(f.constants.at(vm_get_bx(loads[0])).number, 4294967295.0);
    EXPECT_DOUBLE_EQ(f.constants.at(vm_get_bx(loads[1])).number, -5.0);
    auto plus = ops_with(f, OP_PLUS);
    ASSERT_EQ(plus.size(), 1u);
    EXPECT_TRUE(vm_is_k(vm_get_b(plus[0])));
    EXPECT_TRUE(vm_is_k(vm_get_c(plus[0])));
    EXPECT_DOUBLE_EQ(rk_const(f, vm_get_b(plus[0])).number, 2.0);
    EXPECT_DOUBLE_EQ(rk_const(f, vm_get_c(plus[0])).number, 3.0);
}

TEST(CodeGen, ChainedConcatenationIsOneJoin)
{
    auto f = compile_ok("s = a .. b .. c .. d");
    auto joins = ops_with(f, OP_JOIN);
    ASSERT_EQ(joins.size(), 1u);
    // The operands sit in consecutive registers from B to C inclusive, so a difference of 3 means
    // four values joined at once.
    EXPECT_EQ(vm_get_c(joins[0]) - vm_get_b(joins[0]), 3u);
    EXPECT_EQ(ops_with(f, OP_READ_GLOBAL).size(), 4u);
}

TEST(CodeGen, GreaterIsLessTestWithTwoNumberLoads)
{
    auto f = compile_ok("x = a > b");
    auto tests = ops_with(f, OP_TEST_LESS);
    ASSERT_EQ(tests.size(), 1u);
    EXPECT_EQ(vm_get_a(tests[0]), 1u);
    auto loads = ops_with(f, OP_LOAD_NUMBER);
    // The comparison yields a number, so there is one load for each of its two outcomes.
    ASSERT_EQ(loads.size(), 2u);
    // a > b is b < a: the first operand register holds b, read second
    auto globals = ops_with(f, OP_READ_GLOBAL);
    ASSERT_EQ(globals.size(), 2u);
    EXPECT_EQ(vm_get_b(tests[0]), vm_get_a(globals[1]));
    EXPECT_EQ(vm_get_c(tests[0]), vm_get_a(globals[0]));
}

TEST(CodeGen, ConstructorFlushesEvery32Items)
{
    std::string src = "t = {";
    for (int i = 0; i < 40; i++) src += (i ? ", " : "") + std::to_string(i);
    src += "}";
    auto f = compile_ok(src);
    auto stores = ops_with(f, OP_STORE_LIST);
    ASSERT_EQ(stores.size(), 2u);
    // The operand is the zero-based index of the last item stored: 31 after the first 32 items and
    // 39 after the remaining 8.
    EXPECT_EQ(vm_get_bx(stores[0]), 31u);
    EXPECT_EQ(vm_get_bx(stores[1]), 39u);
    auto nt = ops_with(f, OP_NEW_TABLE);
    ASSERT_EQ(nt.size(), 1u);
    uint32_t b = vm_get_b(nt[0]);
    // The size hint is packed into one operand, with the low three bits shifted left by the rest.
    // For example, 29 has 5 in the low bits and 3 above, and 5 shifted by 3 gives 40.
    EXPECT_GE((b & 7u) << (b >> 3), 40u);
}

TEST(CodeGen, ConditionsTestedAtRunTime)
{
    // constants are tested at run time; nil is known false
    EXPECT_EQ(ops_with(compile_ok("while 1\n x = 1\nwend"), OP_TEST_TRUTH).size(), 1u);
    EXPECT_EQ(ops_with(compile_ok("if \"a\"\n x = 1\nendif"), OP_TEST_TRUTH).size(), 1u);
}

TEST(CodeGen, FieldNamesAreLowerCaseBracketKeysKeepCase)
{
    auto f = compile_ok("t.Field = 1\nt[\"Field\"] = 2");
    auto writes = ops_with(f, OP_WRITE_FIELD);
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(*rk_const(f, vm_get_b(writes[0])).text, "field");
    EXPECT_EQ(*rk_const(f, vm_get_b(writes[1])).text, "Field");
}

TEST(CodeGen, LabelJumpsResolved)
{
    // The label is written Done in one place and DONE in the other, so this also needs label names
    // to match in any letter case.
    auto f = compile_ok("goto(Done)\nx = 1\nlabel(DONE)\ngosub(s)\nlabel(s)\nreturn");
    std::vector<uint32_t> jumps;
    for (size_t pc = 0; pc < f.code.size(); pc++) {
        uint32_t i = f.code[pc];
        // Ordinary jumps have kind 0 and are skipped; a goto is marked 1 and a gosub 2.
        if (vm_get_op(i) == OP_JUMP && vm_get_jump_kind(i) != 0) jumps.push_back(static_cast<uint32_t>(pc));
    }
    ASSERT_EQ(jumps.size(), 2u);
    EXPECT_EQ(vm_get_jump_kind(f.code[jumps[0]]), 1u);
    EXPECT_EQ(vm_get_jump_kind(f.code[jumps[1]]), 2u);
    // the goto lands right behind the assignment, the gosub on the next instruction
    EXPECT_EQ(static_cast<int>(jumps[0]) + 1 + vm_get_sj(f.code[jumps[0]]), static_cast<int>(jumps[1]));
    // Distances count from the instruction after the jump, so a target directly behind the gosub
    // is a distance of 0.
    EXPECT_EQ(vm_get_sj(f.code[jumps[1]]), 0);
}

// Every value is one constant per function, whether it is first met among a function's
// few constants or after many (numbers by their bits: 0 and -0 stay two), and each
// nested function has its own constants and its arrays at their size.
TEST(CodeGen, ConstantsStoredOncePerFunction)
{
    // The counts lie well below, around and above 16, so that both small and larger constant
    // tables are covered.
    for (int count : {3, 15, 16, 17, 40}) {
        std::string body, names;
        // The second and third rounds repeat the same names and numbers and must add no constants.
        for (int round = 0; round < 3; round++)
            for (int k = 0; k < count; k++)
                body += "t.n" + std::to_string(k) + " = " + std::to_string(k) + ".5\n";
        body += "t.z = 0\nt.z = -0\nt.z = 0\nt.z = -0\n";
        // Both functions have the same body, so constants wrongly shared between them would leave
        // one table short. Since t is a parameter, its own name needs no constant.
        const std::string src = "Function f(t)\n" + body + "EndFunction\nFunction g(t)\n" + body +
                                "EndFunction\nt = {}\nf(t)\n";
        ChunkFunction main = compile_ok(src);
        ASSERT_EQ(main.protos.size(), 2u);
        for (const ChunkFunction& fn : main.protos) {
            std::vector<std::string> strings;
            std::vector<double> numbers;
            int zeros = 0, negative_zeros = 0;
            for (const ChunkConstant& k : fn.constants) {
                if (k.type == CHUNK_CONST_STRING) strings.push_back(*k.text);
                if (k.type != CHUNK_CONST_NUMBER) continue;
                numbers.push_back(k.number);
                // Zero and negative zero compare equal, so only the sign bit can tell them apart.
                if (k.number == 0) (std::signbit(k.number) ? negative_zeros : zeros)++;
            }
            // n0 .. n(count-1) and z; k + 0.5 for each k, 0 and -0
            EXPECT_EQ(strings.size(), static_cast<size_t>(count) + 1) << count;
            EXPECT_EQ(numbers.size(), static_cast<size_t>(count) + 2) << count;
            EXPECT_EQ(zeros, 1) << count;
            EXPECT_EQ(negative_zeros, 1) << count;
            std::sort(strings.begin(), strings.end());
            // unique finds neighbours only, hence the sort; it returns the end when nothing was
            // repeated.
            EXPECT_EQ(std::unique(strings.begin(), strings.end()), strings.end()) << count;
            EXPECT_EQ(fn.code.size(), fn.line_info.size());
            // Equal capacity and size mean that no spare room from growing the arrays is kept.
            EXPECT_EQ(fn.code.capacity(), fn.code.size());
            EXPECT_EQ(fn.constants.capacity(), fn.constants.size());
        }
    }
}

TEST(CodeGen, TreeLoadsThroughVerifier)
{
    // Mixes variable arguments, nested loops, fall-through, table constructors and a method, so
    // that many instruction forms reach the decoder together.
    const char* src =
        "Function f(a, b, ...) Local c = a + b For Local i = 1 To 3 c = c + i Next "
        "Return(c, arg.n) EndFunction\n"
        "t = {1, 2, x = 3, [4] = f(1, 2)}\nFor k, v In pairs(t) Do print(k)\n"
        "Switch t[0] Case 1: x = 1 FallThrough Case 2: x = 2 Default: x = 3 EndSwitch\n"
        "Function t:m() Return(self) EndFunction\nt:m()\n";
    auto f = compile_ok(src);
    auto bytes = chunk_encode_bytes(f);
    ChunkFunction back;
    EXPECT_EQ(chunk_decode_bytes(bytes, back), 0);
}

}  // namespace

namespace {

TEST(CodeGen, CallForms)
{
    struct { const char* src; uint32_t op; } cases[] = {
        {"err = ?f(1)", OP_INVOKE_CODE},
        {"Function g() Return(?f()) EndFunction", OP_INVOKE_TAIL_CODE},
        {"Function g() Return(f()) EndFunction", OP_INVOKE_TAIL},
        {"obj:m", OP_PREPARE_METHOD},
    };
    for (auto& c : cases) {
        auto f = compile_ok(c.src);
        // The two tail calls are inside a function body and so in the first nested function; the
        // other sources have only main code.
        const ChunkFunction& code = f.protos.empty() ? f : f.protos[0];
        EXPECT_EQ(ops_with(code, c.op).size(), 1u) << c.src;
    }
    // a bare name at statement level is called with no arguments and no results kept
    auto f = compile_ok("WaitLeftMouse");
    auto calls = ops_with(f, OP_INVOKE);
    ASSERT_EQ(calls.size(), 1u);
    // Both operands are one higher than the count they describe, so 1 means no arguments and,
    // below, no results.
    EXPECT_EQ(vm_get_b(calls[0]), 1u);
    EXPECT_EQ(vm_get_c(calls[0]), 1u);
}

TEST(CodeGen, NilConditionNeedsNoTest)
{
    auto f = compile_ok("While Nil\n x = 1\nWend");
    EXPECT_TRUE(ops_with(f, OP_TEST_TRUTH).empty());
}

TEST(CodeGen, BreakOutOfCapturingBlockClosesUpvalues)
{
    // The inner function captures m, and Break leaves the block early, so that path too must close
    // the captured variable before its register is used again.
    auto f = compile_ok("While 1\n Local m = 1\n g = Function() Return(m) EndFunction\n Break\nWend");
    EXPECT_GE(ops_with(f, OP_CLOSE_UPVALUES).size(), 1u);
}

}  // namespace
