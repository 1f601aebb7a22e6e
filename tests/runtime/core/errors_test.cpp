/*
 * Checks the runtime's error layer: the numbers and messages of the built-in codes, how a message
 * is filled from the error argument, the report texts, and whether a raised error throws. The
 * argument, context, tags and hooks are process-wide state, so a test first sets them and then
 * asks for the message or report. The fixture resets them before and after each of its tests. The
 * last test works without the fixture and checks the route by which the VM hands its error
 * argument to the runtime.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>

#include "base/error_codes.h"
#include "runtime/error_messages.h"
#include "runtime/errors.h"
#include "runtime/tags.h"
#include "tests/runtime/core/builtin_error_table.h"
#include "vm/vm_error.h"

namespace {

// A row of the checked-in list: the header's constant (compiled from the name, so a
// missing name does not build), the name and the number it must have.
struct BuiltinError {
    int header_code;
    const char* name;
    int number;
};
// The bare name is pasted into the constant and also turned into text, so both come from one table
// entry and cannot drift apart.
#define GX_BUILTIN_ERROR_ROW(name, number) BuiltinError{ERR_##name, #name, number}
const BuiltinError kBuiltinErrors[] = {GX_BUILTIN_ERROR_TABLE(GX_BUILTIN_ERROR_ROW)};
#undef GX_BUILTIN_ERROR_ROW

class Errors : public ::testing::Test {
protected:
    void SetUp() override {
        errors_reset();
        runtime_tags_reset();
        g_error_hooks = ErrorHooks{};
    }
    // Resets again so that a hook or tag set by the last test, such as the catalog lambda, cannot
    // reach other tests in the program.
    void TearDown() override { SetUp(); }

    static std::string message(int code) {
        char buf[2048];
        // The returned pointer may lie in `buf`, so the text is copied into a string before the
        // buffer goes.
        return error_message_for_code(code, buf, sizeof buf);
    }
};

TEST_F(Errors, TableGivesEveryNamedCodeAMessage) {
    std::set<int> codes;
    for (size_t i = 0; i < g_error_name_count; ++i) {
        const ErrorName& n = g_error_names[i];
        ASSERT_GE(n.code, ERR_FIRST_BUILTIN) << n.name;
        ASSERT_LE(n.code, ERR_LAST_BUILTIN) << n.name;
        EXPECT_TRUE(codes.insert(n.code).second) << "duplicate code for " << n.name;
        // The id table is indexed by the offset from the first code, which is why the range
        // asserts come before it.
        int id = g_error_catalog_ids[n.code - ERR_FIRST_BUILTIN];
        if (n.code == ERR_OPENFONT || n.code == ERR_ERRORCALLED || n.code == ERR_CONFIG2) {
            EXPECT_EQ(id, -1) << n.name;
            continue;
        }
        ASSERT_GE(id, 0) << n.name;
        ASSERT_LT(id, ERROR_MESSAGE_ROWS) << n.name;
        EXPECT_STRNE(g_error_messages[id].text, "") << n.name;
        // 99999 is no known code and yields the fallback text, so a difference proves that the
        // code has a message of its own.
        EXPECT_NE(message(n.code), message(99999)) << n.name;
    }
    // The ids serve as row numbers above, which works while each row's id equals its index.
    for (int i = 0; i < ERROR_MESSAGE_ROWS; ++i) EXPECT_EQ(g_error_messages[i].id, i);
}

// Each listed code: the header gives its name the number, the runtime names it once with
// that number and has a message for it; the runtime names no code the list leaves out.
TEST_F(Errors, EveryListedCodeIsNamedOnceWithItsNumberAndAMessage) {
    std::map<std::string, int> listed;
    std::set<int> numbers;
    for (const BuiltinError& e : kBuiltinErrors) {
        const std::string name = std::string("ERR_") + e.name;
        EXPECT_EQ(e.header_code, e.number) << name;
        EXPECT_TRUE(listed.emplace(name, e.number).second) << name << " listed twice";
        EXPECT_TRUE(numbers.insert(e.number).second) << e.number << " listed twice";
        int named = 0;
        for (size_t i = 0; i < g_error_name_count; ++i) {
            if (name != g_error_names[i].name) continue;
            ++named;
            EXPECT_EQ(g_error_names[i].code, e.number) << name;
        }
        EXPECT_EQ(named, 1) << name;
        // 1064 and 1239 print the text they were raised with; 1265 has no message.
        if (e.number == ERR_OPENFONT || e.number == ERR_ERRORCALLED || e.number == ERR_CONFIG2) continue;
        const std::string text = message(e.number);
        EXPECT_NE(text, "") << name;
        EXPECT_NE(text, message(99999)) << name;
    }
    for (size_t i = 0; i < g_error_name_count; ++i)
        EXPECT_EQ(listed.count(g_error_names[i].name), 1u) << g_error_names[i].name << " is not listed";
}

// 1045 shows just the file name, cut at / or \, while 1052 shows a plain path in full. For a
// linked name the part between * and ? counts, so "/a/b/linked.png" becomes linked.png, and a name
// that cannot be split is shown as unknown. 1239 and 1064 return the argument text as it is, %s
// included.
TEST_F(Errors, MessagesForCodes) {
    struct Case {
        int code;
        const char* text;
        int number;
        const char* expect;
    } cases[] = {
        {1000, "", 0, "Out of memory!"},
        {0, "", 0, "No error occurred!"},
        {5, "", 0, "Unknown error code!"},
        {-3, "", 0, "Unknown error code!"},
        {1265, "", 0, "Unknown error code!"},
        {1700, "", 0, "Unknown error code!"},
        {1045, "/d/pic.png", 0, "Cannot read file pic.png !"},
        {1045, "C:\\dir\\pic.png", 0, "Cannot read file pic.png !"},
        {1052, "/d/pic.png", 0, "Cannot write to file /d/pic.png !"},
        {1138, "", 3, "Number expected in argument 3!"},
        {1189, "width", 0, "Number expected in table argument \"width\"!"},
        {1239, "my own %s text", 0, "my own %s text"},
        {1064, "Cannot open font x with size 9!", 0, "Cannot open font x with size 9!"},
        {1463, "", 0, "Malformed pattern! (ends with \"%\")"},
        {1045, ":::chunk100:20*/a/b/linked.png?/x/applet.gxa", 0, "Cannot read file linked.png !"},
        {1052, ":::chunk100:20*linked.png?c", 0, "Cannot write to file linked.png !"},
        {1045, ":::chunkjunk", 0, "Cannot read file unknown !"},
    };
    for (const Case& c : cases) {
        set_error_arg_string(c.text);
        set_error_arg_number(c.number);
        EXPECT_EQ(message(c.code), c.expect) << c.code << " " << c.text;
    }
}

TEST_F(Errors, OutsideTextIsNeverAFormat) {
    // %s, %d and %% are replaced in one pass: the inserted %n%n is not scanned again, and %n and
    // %x in the template stay as plain text.
    int a = register_user_error("Bad %s and %d and %n %x %%!");
    set_error_arg_string("%n%n");
    set_error_arg_number(7);
    EXPECT_EQ(message(a), "Bad %n%n and 7 and %n %x %!");
}

TEST_F(Errors, MessagesAreCutToTheBuffer) {
    // 3000 characters are cut to 1023; below, the 8-byte buffer keeps 7 and the terminator.
    set_error_arg_string(std::string(3000, 'x').c_str());
    EXPECT_EQ(std::strlen(error_arg_string()), 1023u);
    char small[8];
    error_message_for_code(1000, small, sizeof small);
    EXPECT_STREQ(small, "Out of ");
}

TEST_F(Errors, UserErrorsStartAfterBuiltins) {
    // Relies on the reset in SetUp, as another test registers an error too and would move the
    // numbers.
    EXPECT_EQ(register_user_error("First!"), 1683);
    EXPECT_EQ(register_user_error("Second %d!"), 1684);
    set_error_arg_number(4);
    EXPECT_EQ(message(1683), "First!");
    EXPECT_EQ(message(1684), "Second 4!");
    EXPECT_EQ(message(1685), "Unknown error code!");
}

TEST_F(Errors, CatalogTranslatesAndFallsBack) {
    g_error_hooks.catalog = [](int id, const char* def) -> const char* {
        return id == g_error_catalog_ids[0] ? "Kein Speicher!" : def;
    };
    EXPECT_EQ(message(1000), "Kein Speicher!");
    EXPECT_EQ(message(1003), "User abort!");
}

TEST_F(Errors, ReportLayouts) {
    set_runtime_tags(nullptr, RTAG_LINE_INFO, 1, 0);
    // The function name ---- stands for no function, so this report leaves the function part out.
    error_context_set("/home/u/game.gxs", "----", 12);
    EXPECT_EQ(build_error_report(nullptr, "Out of memory!", 0),
              "Out of memory!\nFile: game.gxs (current line: 12)");
    error_context_set("/home/u/game.gxs", "f", 12);
    EXPECT_EQ(build_error_report(nullptr, "Out of memory!", 0),
              "Out of memory!\nFile: game.gxs (current line: 12 - In function: f)");
    // A last argument of 1 drops the location even with line info switched on.
    EXPECT_EQ(build_error_report(nullptr, "Out of memory!", 1), "Out of memory!");
    set_runtime_tags(nullptr, RTAG_LINE_INFO, 0, 0);
    EXPECT_EQ(build_error_report(nullptr, "Out of memory!", 0), "Out of memory!");

    EXPECT_EQ(format_error_printed("game.gxs", 12, "Oops!"), "game.gxs:12: Oops!\n");
    EXPECT_EQ(format_error_printed(nullptr, 0, "Oops!"), "Error: Oops!\n");
    EXPECT_EQ(format_error_machine("game.gxs", 12, "Oops!"), "@_gxerror12:game.gxs*Oops!");
    EXPECT_EQ(format_error_machine(nullptr, 0, "Oops!"), "@_gxerror0:\"\"*Oops!");
}

// The platform has no system requester: the report is written to stderr.
TEST_F(Errors, ReportGoesToStderrWithoutARequester) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(format_error_report(nullptr, "Stack overflow!", 0, REQICON_ERROR), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Stack overflow!\n");
}

TEST_F(Errors, RaiseCommandErrorThrowsOrDrops) {
    try {
        raise_command_error(nullptr, 1174);
        FAIL() << "no throw";
    } catch (const VMError& e) {
        EXPECT_EQ(e.code, 1174);
    }
    EXPECT_EQ(last_raised_error(), 1174);

    set_runtime_tags(nullptr, RTAG_RAISE_ERRORS, 0, 0);
    // Set so that the dropped error can be seen to clear it: the line goes to -1 and the function
    // back to ----.
    error_context_set("s", "fn", 4);
    EXPECT_NO_THROW(raise_command_error(nullptr, 1041));
    EXPECT_EQ(last_raised_error(), 1041);
    EXPECT_EQ(error_context_line(), -1);
    EXPECT_STREQ(error_context_function(), "----");

    set_runtime_tags(nullptr, RTAG_RAISE_ERRORS, 1, RTAG_CALLBACKS, 1, 0);
    EXPECT_THROW(raise_command_error(nullptr, 1041), VMError);
}

}  // namespace

#include "vm/vm_hooks.h"

namespace {

// Without the fixture this test does its own resets. The hooks must go as well, or later VM tests
// would still write into the runtime's argument.
TEST(ErrorsVmHooks, RuntimeKeepsTheVmsErrorArgument) {
    errors_reset();
    errors_install_vm_hooks();
    vm_set_error_arg_string("abc.png");
    EXPECT_STREQ(error_arg_string(), "abc.png");
    vm_set_error_arg_number(7);
    EXPECT_EQ(error_arg_number(), 7);
    vm_hooks_reset();
    errors_reset();
}

}  // namespace
