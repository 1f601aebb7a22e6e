/*
 * Feeds hand-made instruction words to the bytecode verifier and checks its verdicts. A Proto
 * holds the parts of a prototype, a case edits some of them, and view() turns the result into the
 * VerifyProto that the verifier takes. The first test compares verify_proto() with a pass or fail
 * per case; the second asks verify_symbolic_exec() which instruction last wrote a register before
 * a given position. Nothing here is executed, so the words need to obey just the rules under test.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/vm/chunk/code_words.h"
#include "vm/vm_debug.h"

using namespace tw;

namespace {

// A small editable prototype; view() hands it to the verifier.
struct Proto {
    std::vector<uint32_t> code;
    int max_stack = 10;
    int upvalues = 0;
    int params = 0;
    bool is_main = false;
    // 0 means no line information, which is accepted for code of any length.
    int line_info = 0;
    // 4 marks a string and 3 a number, so constants 0 and 2 can name a global and constant 1
    // cannot.
    std::vector<uint8_t> ktypes{4, 3, 4};
    // One nested function with one upvalue: MAKE_CLOSURE of index 0 needs one capture after it,
    // and index 1 does not exist.
    std::vector<uint8_t> nested{1};
    // Built anew from the fields per call, so an edit of code is seen by the next call.
    VerifyProto view() const {
        VerifyProto v;
        v.code = code;
        v.line_info_count = line_info;
        v.max_stack = max_stack;
        v.upvalue_count = upvalues;
        v.param_count = params;
        v.is_main = is_main;
        v.constant_types = ktypes;
        v.nested_upvalues = nested;
        return v;
    }
};

// B = 1 returns B - 1 = 0 values. Code must end in a return, so many cases close with this word.
const uint32_t kRet = abc(LEAVE, 0, 1, 0);

// make gets a Proto with default fields. Its empty code is refused as it stands, so a case that
// tests another rule must set code too.
struct Case {
    const char* what;
    std::function<void(Proto&)> make;
    bool passes;
};

}  // namespace

// Many limits are tested in pairs, one value on the edge and one past it. An expected failure says
// no more than that the prototype is refused, so the rest of such a case has to be valid, or it
// would succeed for another reason.
TEST(Verifier, AcceptsAndRejectsPrototypes) {
    // Unless a case changes it, the frame is R0 to R9. Jumps count from the next instruction:
    // jump(0) at index 0 reaches 1 and jump(1) reaches 2, past a two-word code. An operand from
    // 250 up names a constant, so C=260 is constant 10 and needs 11 of them. INVOKE 5, 6 has B - 1
    // = 5 arguments in R6 to R10, one too many; LEAVE 5, 6 returns R5 to R9 and fits. A numeric
    // loop takes A to A + 2, hence 7 passes and 8 fails.
    const Case cases[] = {
        {"plain return", [](Proto& p) { p.code = {kRet}; }, true},
        {"empty code", [](Proto& p) { p.code = {}; }, false},
        {"stack size 250", [](Proto& p) { p.max_stack = 250; p.code = {kRet}; }, true},
        {"stack size 251", [](Proto& p) { p.max_stack = 251; p.code = {kRet}; }, false},
        {"ends with a jump", [](Proto& p) { p.code = {kRet, jump(-2)}; }, false},
        {"line info count neither 0 nor code size",
         [](Proto& p) { p.code = {kRet}; p.line_info = 2; }, false},
        {"line info count equal to code size",
         [](Proto& p) { p.code = {kRet}; p.line_info = 1; }, true},
        {"main function with upvalues",
         [](Proto& p) { p.is_main = true; p.upvalues = 1; p.code = {kRet}; }, false},
        {"parameters above the frame size",
         [](Proto& p) { p.max_stack = 2; p.params = 3; p.code = {kRet}; }, false},
        {"register A beyond the frame",
         [](Proto& p) { p.code = {abc(COPY, 10, 0, 0), kRet}; }, false},
        {"register B beyond the frame",
         [](Proto& p) { p.code = {abc(COPY, 0, 10, 0), kRet}; }, false},
        {"constant index in range", [](Proto& p) { p.code = {abx(LOAD_CONST, 0, 2), kRet}; },
         true},
        {"constant index out of range",
         [](Proto& p) { p.code = {abx(LOAD_CONST, 0, 3), kRet}; }, false},
        {"read field C=260 with 11 constants",
         [](Proto& p) { p.ktypes.assign(11, 4); p.code = {abc(READ_FIELD, 0, 1, 260), kRet}; },
         true},
        {"read field C=260 with 10 constants",
         [](Proto& p) { p.ktypes.assign(10, 4); p.code = {abc(READ_FIELD, 0, 1, 260), kRet}; },
         false},
        {"global name is a number constant",
         [](Proto& p) { p.code = {abx(READ_GLOBAL, 0, 1), kRet}; }, false},
        {"global name is a string constant",
         [](Proto& p) { p.code = {abx(WRITE_GLOBAL, 0, 0), kRet}; }, true},
        {"upvalue index beyond the count",
         [](Proto& p) { p.upvalues = 1; p.code = {abc(READ_UPVALUE, 0, 1, 0), kRet}; }, false},
        {"test not followed by a jump",
         [](Proto& p) { p.code = {abc(TEST_EQUAL, 1, 0, 1), kRet, kRet}; }, false},
        {"test followed by a jump",
         [](Proto& p) { p.code = {abc(TEST_EQUAL, 1, 0, 1), jump(0), kRet}; }, true},
        {"load-number skip past the end",
         [](Proto& p) { p.code = {abc(LOAD_NUMBER, 0, 1, 1), kRet}; }, false},
        {"jump before the code", [](Proto& p) { p.code = {jump(-2), kRet}; }, false},
        {"jump past the code", [](Proto& p) { p.code = {jump(1), kRet}; }, false},
        {"jump to the last instruction", [](Proto& p) { p.code = {jump(0), kRet}; }, true},
        {"join with B not below C",
         [](Proto& p) { p.code = {abc(JOIN, 0, 3, 3), kRet}; }, false},
        {"join with a constant C",
         [](Proto& p) { p.code = {abc(JOIN, 0, 1, 251), kRet}; }, false},
        {"call taking all results followed by a copy",
         [](Proto& p) { p.code = {abc(INVOKE, 0, 1, 0), abc(COPY, 1, 0, 0), kRet}; }, false},
        {"call taking all results followed by an open return",
         [](Proto& p) { p.code = {abc(INVOKE, 0, 1, 0), abc(LEAVE, 0, 0, 0)}; }, true},
        {"call arguments beyond the frame",
         [](Proto& p) { p.code = {abc(INVOKE, 5, 6, 1), kRet}; }, false},
        {"call results beyond the frame",
         [](Proto& p) { p.code = {abc(INVOKE, 5, 1, 7), kRet}; }, false},
        {"return values beyond the frame",
         [](Proto& p) { p.code = {abc(LEAVE, 5, 7, 0)}; }, false},
        // Every C but 1 returns B - 1 values.
        {"return A=0 B=253 C=252",
         [](Proto& p) { p.max_stack = 250; p.code = {abc(LEAVE, 0, 253, 252)}; }, false},
        {"return values beyond the frame with C=2",
         [](Proto& p) { p.code = {abc(LEAVE, 5, 7, 2)}; }, false},
        {"return values inside the frame with C=2",
         [](Proto& p) { p.code = {abc(LEAVE, 5, 6, 2)}; }, true},
        {"gosub return ignores B", [](Proto& p) { p.code = {abc(LEAVE, 0, 253, 1)}; }, true},
        {"store list beyond the frame",
         [](Proto& p) { p.code = {abx(STORE_LIST, 5, 4), kRet}; }, false},
        {"method register beyond the frame",
         [](Proto& p) { p.code = {abc(PREPARE_METHOD, 9, 0, 250), kRet}; }, false},
        {"closure of a missing prototype",
         [](Proto& p) { p.code = {abx(MAKE_CLOSURE, 0, 1), abc(COPY, 0, 0, 0), kRet}; }, false},
        {"closure with its capture",
         [](Proto& p) { p.code = {abx(MAKE_CLOSURE, 0, 0), abc(COPY, 0, 1, 0), kRet}; }, true},
        {"closure capture of the wrong kind",
         [](Proto& p) { p.code = {abx(MAKE_CLOSURE, 0, 0), abc(PLUS, 0, 1, 1), kRet}; }, false},
        {"closure capture missing at the end",
         [](Proto& p) { p.nested = {2}; p.code = {abx(MAKE_CLOSURE, 0, 0), kRet}; }, false},
        {"numeric loop in range",
         [](Proto& p) { p.code = {asbx(NUMERIC_LOOP, 7, -1), kRet}; }, true},
        {"numeric loop registers beyond the frame",
         [](Proto& p) { p.code = {asbx(NUMERIC_LOOP, 8, -1), kRet}; }, false},
        {"numeric loop target before the code",
         [](Proto& p) { p.code = {asbx(NUMERIC_LOOP, 0, -2), kRet}; }, false},
        {"numeric loop target past the code",
         [](Proto& p) { p.code = {asbx(NUMERIC_LOOP, 0, 1), kRet}; }, false},
        {"iterator prepare target past the code",
         [](Proto& p) { p.code = {asbx(ITERATOR_PREPARE, 0, 5), kRet}; }, false},
        {"iterator prepare registers beyond the frame",
         [](Proto& p) { p.code = {asbx(ITERATOR_PREPARE, 9, 0), kRet}; }, false},
        // The call at R(A+C+3) takes C + 1 results: R(6)..R(9) for C = 3, up to R(11) for 4.
        {"iterator loop in range",
         [](Proto& p) { p.code = {abc(ITERATOR_LOOP, 0, 0, 3), jump(-2), kRet}; }, true},
        {"iterator loop results beyond the frame",
         [](Proto& p) { p.code = {abc(ITERATOR_LOOP, 0, 0, 4), jump(-2), kRet}; }, false},
        {"iterator loop A=4 C=198 in a frame of 250",
         [](Proto& p) { p.max_stack = 250; p.code = {abc(ITERATOR_LOOP, 4, 0, 198), jump(-2), kRet}; },
         false},
        {"iterator loop copies beyond the frame",
         [](Proto& p) { p.code = {abc(ITERATOR_LOOP, 4, 0, 1), jump(-2), kRet}; }, false},
        {"iterator loop not followed by a jump",
         [](Proto& p) { p.code = {abc(ITERATOR_LOOP, 0, 0, 0), kRet, kRet}; }, false},
        {"new table of moderate size",
         [](Proto& p) { p.code = {abc(NEW_TABLE, 0, (4 << 3) | 5, 4), kRet}; }, true},
        {"new table with a huge array shift",
         [](Proto& p) { p.code = {abc(NEW_TABLE, 0, 511, 0), kRet}; }, false},
        {"new table with a huge hash size",
         [](Proto& p) { p.code = {abc(NEW_TABLE, 0, 0, 200), kRet}; }, false},
        {"opcode 45", [](Proto& p) { p.code = {45u, kRet}; }, false},
        {"opcode 63", [](Proto& p) { p.code = {63u, kRet}; }, false},
    };
    for (const Case& c : cases) {
        // A new Proto per case keeps the edits of one from leaking into the next.
        Proto p;
        c.make(p);
        EXPECT_EQ(verify_proto(p.view()), c.passes ? 1 : 0) << c.what;
    }
}

TEST(Verifier, TracesTheLastWriterOfARegister) {
    Proto p;
    const uint32_t get = abx(READ_GLOBAL, 2, 0);
    // Operand 250 is constant 0, a string used as the key.
    const uint32_t field = abc(READ_FIELD, 3, 2, 250);
    // Register 2 is written at 0 and again at 1; the jump at 3 leads to 5, over the copy at 4.
    p.code = {abx(LOAD_CONST, 2, 1), get, field, jump(1), abc(COPY, 2, 0, 0),
              abc(INVOKE, 3, 1, 1), kRet};
    // The load at 0 also writes register 2, but the later global read wins.
    EXPECT_EQ(verify_symbolic_exec(p.view(), 3, 2), get);
    EXPECT_EQ(verify_symbolic_exec(p.view(), 3, 3), field);
    // The forward jump skips the copy, so register 2 is still the global read.
    EXPECT_EQ(verify_symbolic_exec(p.view(), 5, 2), get);
    // The call writes its register and everything above.
    EXPECT_EQ(verify_symbolic_exec(p.view(), 6, 4), abc(INVOKE, 3, 1, 1));
    // Nothing wrote register 1: the last instruction stands for it.
    EXPECT_EQ(verify_symbolic_exec(p.view(), 6, 1), kRet);
    // A failing check anywhere before the end gives 0.
    p.code[0] = abx(LOAD_CONST, 2, 9);
    // Constant 9 is out of range with three constants. The load at 0 is not the last writer of
    // register 2, and still its failure decides the result.
    EXPECT_EQ(verify_symbolic_exec(p.view(), 3, 2), 0u);
}
