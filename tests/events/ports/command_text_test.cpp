// Building and splitting the command texts that ports carry.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/error_codes.h"
#include "core/command_text.h"

using namespace std::string_literals;

namespace {

// Checks that command_text_split and command_text_build are inverses wherever the format allows
// it. Tables of texts and argument lists are run through the two functions, first splitting alone,
// then building followed by splitting, then exact output and refusals. Split arguments come back
// as one string with NUL between neighbours, so the count is compared separately.
struct SplitCase {
    std::string text;
    std::string command;
    std::string args;
    // Everything after the first space, with its quotes and repeated spaces kept.
    std::string rawargs;
    // Tells no arguments from one empty argument, since args is empty for both: "play" gives 0,
    // "play " gives 1.
    int argc;
};

TEST(CommandTextSplit, FollowsTheQuotingRules) {
    const SplitCase cases[] = {
        {R"(play "a b" c)", "play", "a b\0c"s, R"("a b" c)", 2},
        {"play", "play", "", "", 0},
        {"play ", "play", "", "", 1},
        {R"(go "x y z")", "go", "x y z", R"("x y z")", 1},
        {"go a  b", "go", "a\0\0b"s, "a  b", 3},
        {R"(go "a b)", "go", "a b", R"("a b)", 1},  // an open quote runs to the end
        {" x", "", "x", "x", 1},
        // Quotes inside an argument toggle and vanish: why the sender refuses them.
        {R"(say "he said "hi there"")", "say", "he said hi\0there"s, R"("he said "hi there"")", 2},
        {R"(say "he "x y" z")", "say", "he x\0y z"s, R"("he "x y" z")", 2},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(c.text);
        CommandText split = command_text_split(c.text);
        EXPECT_EQ(split.command, c.command);
        EXPECT_EQ(split.args, c.args);
        EXPECT_EQ(split.rawargs, c.rawargs);
        EXPECT_EQ(split.argc, c.argc);
    }
}

// Puts NUL between arguments but not after the last, as split.args has it: {"", ""} becomes a
// single NUL, while {} and {""} both become an empty string.
std::string joined(const std::vector<std::string_view>& arguments) {
    std::string out;
    for (size_t i = 0; i < arguments.size(); ++i) {
        if (i) out.push_back('\0');
        out.append(arguments[i]);
    }
    return out;
}

TEST(CommandTextBuild, ArgumentsSurviveTheRoundTrip) {
    const std::vector<std::vector<std::string_view>> cases = {
        {"my file", "x"},
        {""},
        {"", ""},
        {"a  b", " lead", "trail "},
        {"tab\tand\nnewline", "back\\slash\\", "it's"},
        {},
    };
    for (const auto& arguments : cases) {
        std::string text;
        ASSERT_EQ(command_text_build("open", arguments, &text), 0);
        SCOPED_TRACE(text);
        CommandText split = command_text_split(text);
        EXPECT_EQ(split.command, "open");
        EXPECT_EQ(split.args, joined(arguments));
        // Needed beside the args check, which cannot tell {} from {""}.
        EXPECT_EQ(split.argc, static_cast<int>(arguments.size()));
    }
}

TEST(CommandTextBuild, WritesEachArgumentInQuotes) {
    const std::vector<std::string_view> arguments = {"my file", "x"};
    std::string text;
    ASSERT_EQ(command_text_build("load", arguments, &text), 0);
    EXPECT_EQ(text, R"(load "my file" "x")");
    ASSERT_EQ(command_text_build(R"(odd"word)", {}, &text), 0);  // the command word travels as it is
    EXPECT_EQ(command_text_split(text).command, R"(odd"word)");
}

TEST(CommandTextBuild, RefusesWhatTheFormatCannotCarry) {
    struct Case {
        std::string command;
        // Owning strings rather than views of literals, so that the argument with an embedded NUL
        // keeps its full length.
        std::vector<std::string> arguments;
    };
    const Case cases[] = {
        {"", {}},
        {"two words", {}},
        {"nul\0x"s, {}},
        {"say", {R"(he said "hi")"}},
        {"say", {"fine", "\""}},
        {"say", {"cut\0short"s}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        std::vector<std::string_view> views(c.arguments.begin(), c.arguments.end());
        // Starts non-empty to prove that a refusal clears the output instead of leaving old text
        // in it.
        std::string text = "left over";
        EXPECT_EQ(command_text_build(c.command, views, &text), ERR_WRONGUSAGE);
        EXPECT_TRUE(text.empty());
    }
}

}  // namespace
