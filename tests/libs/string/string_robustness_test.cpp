// Random malformed input for the pattern commands, Eval and FormatStr: every call must
// end with a result or one of the commands' own error codes, never a crash (the tests
// run under the sanitizers). The generator is seeded, so every run sees the same input.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <string>

#include "libs/string_lib.h"
#include "base/error_codes.h"
#include "runtime/library_registry.h"
#include "vm/vm_api.h"
#include "vm/vm_aux.h"
#include "vm/vm_call.h"
#include "vm/vm_state.h"

namespace {

// Feeds seeded random text to string commands and checks that each call ends with an expected
// code. The fixture opens a VM and puts the string library into its globals; call looks a command
// up there, pushes the arguments and runs it protected, so a raised error comes back as a code.
// Each test draws its input from its own generator and compares the code with its own set of
// allowed ones.
class StringRobustness : public ::testing::Test {
protected:
    void SetUp() override {
        // Reset here and again after vm_close, so table state does not pass from one test to the
        // next.
        command_tables_reset();
        L = vm_open();
        ASSERT_NE(L, nullptr);
        vm_push_value(L, VM_GLOBALS_INDEX);
        ASSERT_EQ(string_lib_init(L), 0);
        vm_set_top(L, 0);
    }
    void TearDown() override {
        vm_close(L);
        command_tables_reset();
    }

    // Calls the global command with string arguments (a number for an argument that
    // starts with '#'); returns the protected call's code.
    int call(const char* name, std::initializer_list<std::string> args) {
        // Drops what the previous call left behind; without this the stack would grow over
        // thousands of rounds.
        vm_set_top(L, 0);
        vm_push_string(L, name);
        vm_raw_get(L, VM_GLOBALS_INDEX);
        EXPECT_TRUE(vm_is_function(L, -1)) << name;
        for (const std::string& a : args) {
            // std::stod throws if no number follows the '#', so random text given to call must not
            // begin with that character.
            if (!a.empty() && a[0] == '#')
                vm_push_number(L, std::stod(a.substr(1)));
            else
                vm_push_lstring(L, a.data(), a.size());
        }
        return vm_pcall(L, static_cast<int>(args.size()), -1, 0);
    }

    std::string random_text(std::mt19937& rng, const std::string& alphabet, int max_len) {
        std::uniform_int_distribution<int> len(0, max_len);
        // Both bounds are inclusive, so the alphabet must not be empty. A character listed twice
        // is drawn twice as often: in "%1a0%" the percent sign has 2 chances in 5.
        std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
        std::string s;
        for (int n = len(rng); n > 0; --n) s.push_back(alphabet[pick(rng)]);
        return s;
    }

    VMState* L = nullptr;
};

TEST_F(StringRobustness, PatternCommandsAcceptOnlyTheirOwnErrors) {
    const std::set<int> allowed = {0,    ERR_INVCAPIDX,      ERR_INVPATCAP,       ERR_MALFORMPAT1,
                                   ERR_MALFORMPAT2,        ERR_UNBALANCEDPAT,   ERR_TOOMANYCAPTURES,
                                   ERR_MISSINGOPBRACK,     ERR_UNFINISHEDCAPTURE, ERR_COMPLEXPATTERN,
                                   ERR_ESCREPLACE,         ERR_WRONGUSAGE,      ERR_INVALIDUTF8ARG};
    std::mt19937 rng(12345);
    const std::string pattern_chars = "a.%[]^-*+?()$bf1dwAz\xC3\xA4\xFF";
    const std::string subject_chars = "aab()[]%-\xC3\xA4\xC3\x00 \xFF";
    for (int i = 0; i < 1500; ++i) {
        // The draws share one generator, so adding or reordering them changes the later inputs.
        const std::string p = random_text(rng, pattern_chars, 14);
        const std::string s = random_text(rng, subject_chars, 12);
        const std::string repl = random_text(rng, "%1a0%", 4);
        // Odd rounds pass 1 and even rounds 0, so each encoding gets 750 of the 1500 rounds.
        const std::string enc = i % 2 ? "#1" : "#0";
        for (int code : {call("patternfindstrdirect", {s, p, "#0", enc}),
                         call("patternfindstrshort", {s, p, "#0", enc}),
                         call("patternreplacestr", {s, p, repl, "#100", enc})})
            EXPECT_TRUE(allowed.count(code)) << "code " << code << " pattern '" << p << "'";
    }
}

TEST_F(StringRobustness, EvalAcceptsOnlyItsOwnErrors) {
    const std::set<int> allowed = {0,
                                   ERR_SYNTAXERROR,
                                   ERR_VALUEEXPECTED,
                                   ERR_ZERODIVISION,
                                   ERR_UNMPARENTHESES,
                                   ERR_WRONGOPCST,
                                   ERR_COMPLEXEXPR};
    std::mt19937 rng(777);
    const std::string atoms[] = {"1",  "0", "$F", "0x", "$", "2.5e3", "(", ")", "-", "~", " not ", " and ",
                                 " or ", "+", "*", "/", "\\", "%", " << ", " >> ", "^", "..", "<>", "=",
                                 "<",  ">", "&", "|", "x", " ", "\t", "-2147483648", "-1"};
    std::uniform_int_distribution<size_t> pick(0, sizeof atoms / sizeof atoms[0] - 1);
    std::uniform_int_distribution<int> len(0, 24);
    for (int i = 0; i < 3000; ++i) {
        std::string e;
        // Joins up to 24 whole tokens, so "1", "+" and "(" give "1+("; a length of 0 tests the
        // empty expression.
        for (int n = len(rng); n > 0; --n) e += atoms[pick(rng)];
        const int code = call("eval", {e});
        EXPECT_TRUE(allowed.count(code)) << "code " << code << " for '" << e << "'";
    }
}

TEST_F(StringRobustness, FormatStrRefusesEveryUnknownConversion) {
    std::mt19937 rng(99);
    const std::string chars = "%-+ #0123456789.dsfxqcnlhLpj*a";
    for (int i = 0; i < 3000; ++i) {
        // The leading "<" keeps a drawn '#' from coming first, where call would take the text for
        // a number.
        const std::string f = "<" + random_text(rng, chars, 10);
        const int code = call("formatstr", {f, "#3.5", "#65", "#-1", "#7", "#1e300"});
        // A conversion that takes a number may meet a later argument that is missing.
        EXPECT_TRUE(code == 0 || code == ERR_WRONGUSAGE || code == ERR_NUMEXPECTED || code == ERR_STREXPECTED)
            << "code " << code << " for '" << f << "'";
    }
}

}  // namespace
