/*
 * Drives the VM through its native interface and checks what the helpers leave behind: reference
 * numbers, lower-cased names, library tables, stack limits, argument checks and string buffers.
 * The fixture supplies the state L, and most results travel over its stack, so expected tops and
 * indexes depend on the pushes before them. Functions expected to raise an error run through
 * call_native, which turns the error into a return code.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/error_codes.h"
#include "core/text_encoding.h"
#include "tests/vm/interp/vm_fixture.h"
#include "vm/vm_aux.h"
#include "vm/vm_hooks.h"

namespace {

class Aux : public VMFixture {
protected:
    // Runs a native function protected with the given arguments already pushed.
    int call_native(VMCFunction f, int nargs, int nresults = 0) {
        // The function must sit below its arguments for the call. With nargs 2 the stack is arg1,
        // arg2, f, and inserting at -3 makes it f, arg1, arg2.
        vm_push_cfunction(L, f);
        vm_insert(L, -(nargs + 1));
        return vm_pcall(L, nargs, nresults, 0);
    }
};

int pushes_done = 0;

}  // namespace

TEST_F(Aux, ReferencesStartAtThreeAndReuseFreedNumbers) {
    vm_new_table(L);
    const int t = vm_get_top(L);
    int refs[3];
    for (int& r : refs) {
        vm_push_string(L, "v");
        r = vm_ref(L, t);
    }
    EXPECT_EQ(refs[0], 3);
    EXPECT_EQ(refs[1], 4);
    EXPECT_EQ(refs[2], 5);
    vm_unref(L, t, 4);
    vm_push_number(L, 7);
    EXPECT_EQ(vm_ref(L, t), 4);
    vm_raw_get_index(L, t, 4);
    EXPECT_EQ(vm_to_number(L, -1), 7);
    vm_pop(L, 1);
    // The one freed number is in use again, so the next comes from the end: 3, 4 and 5 are taken,
    // giving 6.
    vm_push_number(L, 8);
    EXPECT_EQ(vm_ref(L, t), 6);
    vm_push_nil(L);
    EXPECT_EQ(vm_ref(L, t), VM_NOREF);
    EXPECT_EQ(vm_get_top(L), t);
    vm_unref(L, t, VM_NOREF);  // ignored
    EXPECT_EQ(vm_get_size_raw(L, t), 6);
}

TEST(LowerName, AsciiAndEncodedNamesInBothEncodings) {
    const std::string long_name = "A" + std::string(200, 'B');
    struct Case {
        int utf8;
        std::string name, lowered;
    } cases[] = {
        {1, "PlaySample", "playsample"},
        {0, "PlaySample", "playsample"},
        {1, "GX_@[`{~9", "gx_@[`{~9"},  // only A..Z change among the ASCII bytes
        {1, "\xc3\x84RGER", "\xc3\xa4rger"},  // U+00C4 in UTF-8
        {0, "\xc4RGER", "\xe4rger"},  // the same letter in ISO-8859-1
        {1, long_name, "a" + std::string(VM_NAME_MAX - 1, 'b')},
        {0, long_name, "a" + std::string(VM_NAME_MAX - 1, 'b')},
    };
    // The encoding mode is global, so it is put back after the loop. The check inside is an
    // EXPECT, which carries on after a failure, so the restore is still reached.
    const int saved = text_utf8_mode;
    for (const Case& c : cases) {
        text_utf8_mode = c.utf8;
        char out[VM_NAME_MAX + 1];
        vm_lower_name(out, c.name.c_str());
        EXPECT_EQ(std::string(out), c.lowered) << c.name << " utf8=" << c.utf8;
    }
    text_utf8_mode = saved;
}

TEST_F(Aux, RegistrationLowerCasesAndCutsNames) {
    const std::string long_name(200, 'X');
    static int which = 0;
    auto first = [](VMState*) { which = 1; return 0; };
    auto second = [](VMState*) { which = 2; return 0; };
    const VMRegEntry list[] = {
        {"PlaySample", first}, {"playsample", second}, {long_name.c_str(), first},
        {"Skipped", nullptr}, {nullptr, nullptr}};
    ASSERT_EQ(vm_register_library(L, "Sound", list, 0), 1);
    const int lib = vm_get_top(L);

    vm_push_string(L, "playsample");
    vm_raw_get(L, lib);
    ASSERT_TRUE(vm_is_function(L, -1));
    ASSERT_EQ(vm_pcall(L, 0, 0, 0), 0);
    EXPECT_EQ(which, 2);  // the later entry wins

    // The 200-character name is cut to 127, so the key of 127 is found and the one of 128 is not.
    // "PlaySample" is absent because a raw lookup does not fold case, and "skipped" because its
    // function was null.
    struct { std::string key; bool present; } keys[] = {
        {"PlaySample", false}, {std::string(127, 'x'), true}, {std::string(128, 'x'), false},
        {"skipped", false}};
    for (const auto& k : keys) {
        vm_push_string(L, k.key.c_str());
        vm_raw_get(L, lib);
        EXPECT_EQ(vm_is_function(L, -1), k.present ? 1 : 0) << k.key.size();
        vm_pop(L, 1);
    }
    // The library table is stored under its own name, unchanged.
    vm_push_string(L, "Sound");
    vm_raw_get(L, VM_GLOBALS_INDEX);
    EXPECT_TRUE(vm_raw_equal(L, -1, lib));

    const VMRegEntry none[] = {{"a", nullptr}, {nullptr, nullptr}};
    EXPECT_EQ(vm_register_library(L, "Empty", none, 0), 0);
}

TEST_F(Aux, TwentyFirstPushInACommandIsMisuse) {
    pushes_done = 0;
    auto pusher = [](VMState* S) {
        // The counter moves after the push, so a push that raises is not counted: 20 succeed and
        // the 21st ends the function.
        for (int k = 0; k < 21; k++) {
            vm_push_number(S, k);
            pushes_done++;
        }
        return 0;
    };
    EXPECT_EQ(call_native(pusher, 0), ERR_STACK);
    EXPECT_EQ(pushes_done, 20);

    auto reserving = [](VMState* S) {
        // Asking for 25 slots first lifts the limit for this call; without it the 21st push would
        // fail as above.
        if (!vm_check_stack(S, 25)) return int(ERR_STACK);
        for (int k = 0; k < 25; k++) vm_push_number(S, k);
        return 0;
    };
    EXPECT_EQ(call_native(reserving, 0), 0);
}

TEST_F(Aux, TruthOfZeroDiffersBetweenInterfaceAndLanguage) {
    vm_push_number(L, 0);
    EXPECT_EQ(vm_to_boolean(L, -1), 1);
    EXPECT_TRUE(vm_is_false(L->top - 1));
    vm_push_nil(L);
    EXPECT_EQ(vm_to_boolean(L, -1), 0);
    EXPECT_EQ(vm_to_boolean(L, vm_get_top(L) + 1), 0);  // no value
}

TEST_F(Aux, ArgumentChecks) {
    struct Case {
        const char* what;
        void (*push)(VMState*);
        int number_code;   // result of vm_check_number: 0 ok, else the code
        int string_code;
    };
    const Case cases[] = {
        {"nil", [](VMState* S) { vm_push_nil(S); }, 0, 0},
        {"absent", [](VMState*) {}, ERR_NUMEXPECTED, ERR_STREXPECTED},
        {"\"0\"", [](VMState* S) { vm_push_string(S, "0"); }, 0, 0},
        {"\"zero\"", [](VMState* S) { vm_push_string(S, "zero"); }, ERR_NUMEXPECTED, 0},
        {"table", [](VMState* S) { vm_new_table(S); }, ERR_NUMEXPECTED, ERR_STREXPECTED},
    };
    for (const Case& c : cases) {
        // The stack is empty here, so nargs is 0 for the absent case and 1 for the rest. That
        // separates a nil argument, which passes both checks, from a missing one, which fails
        // them.
        c.push(L);
        const int nargs = vm_get_top(L);
        EXPECT_EQ(call_native([](VMState* S) { vm_check_number(S, 1); return 0; }, nargs),
                  c.number_code) << c.what;
        // The call used up the argument, so the value is pushed again for the second check.
        vm_set_top(L, 0);
        c.push(L);
        EXPECT_EQ(call_native([](VMState* S) { vm_check_string(S, 1, nullptr); return 0; },
                              nargs), c.string_code) << c.what;
        vm_set_top(L, 0);
    }
    // The failing argument's index is recorded for the message.
    vm_push_number(L, 1);
    vm_new_table(L);
    EXPECT_EQ(call_native([](VMState* S) { vm_check_number(S, 2); return 0; }, 2),
              ERR_NUMEXPECTED);
    EXPECT_EQ(vm_error_arg_is_number(), 1);
    EXPECT_STREQ(vm_error_arg_text(), "2");
    vm_set_top(L, 0);

    // From here the checks run directly on L with no protected call, using arguments that pass.
    // Each push takes the next index, 1 to 3, and index 4 has no value.
    vm_push_nil(L);
    EXPECT_EQ(vm_check_number(L, 1), 0);
    size_t len = 9;
    EXPECT_STREQ(vm_check_string(L, 1, &len), "");
    EXPECT_EQ(len, 0u);
    // As an unsigned field -1 wraps to 2^32 - 1. Below, -7.9 is cut toward zero, to -7 rather than
    // -8.
    vm_push_number(L, -1);
    EXPECT_EQ(vm_check_unsigned_field(L, 2, "x"), 4294967295u);
    vm_push_number(L, -7.9);
    EXPECT_EQ(vm_check_integer(L, 3), -7);
    EXPECT_EQ(vm_opt_number(L, 4, 2.5), 2.5);
}

TEST_F(Aux, BufferKeepsFewPiecesOnTheStack) {
    VMBuffer b;
    const int base = vm_get_top(L);
    vm_buffer_init(L, &b);
    std::string expect;
    int most = 0;
    for (int k = 0; k < 500; k++) {
        const std::string piece = std::to_string(k % 10) + "abcdefghi";
        vm_buffer_add_lstring(&b, piece.data(), piece.size());
        expect += piece;
        // Waiting pieces lie on the VM stack, so the highest top above base bounds how many were
        // held at once: at most 10 over 500 additions.
        most = std::max(most, vm_get_top(L) - base);
    }
    ASSERT_EQ(expect.size(), 5000u);
    EXPECT_LE(most, 10);
    vm_buffer_push_result(&b);
    EXPECT_EQ(vm_get_top(L), base + 1);
    ASSERT_EQ(vm_string_length(L, -1), 5000u);
    EXPECT_EQ(std::string(vm_to_string(L, -1), 5000), expect);

    // Values larger than the free room become pieces of their own, in order.
    vm_buffer_init(L, &b);
    vm_buffer_add_string(&b, "<");
    const std::string big(3000, 'z');
    vm_push_string(L, big.c_str());
    vm_buffer_add_value(&b);
    // The number joins as its text, so the result is "<", then 3000 times z, then 12.
    vm_push_number(L, 12);
    vm_buffer_add_value(&b);
    vm_buffer_push_result(&b);
    EXPECT_EQ(std::string(vm_to_string(L, -1)), "<" + big + "12");
}
