// The preprocessor through the compiler: constant expressions (read back through the
// declaration hook), the errors of the commands, and what the commands record.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>

#include "compiler/compiler.h"
#include "compiler/preprocessor.h"
#include "runtime/core/error_codes.h"

namespace {

// What one compile leaves for the checks: its outcome, the constants that reached the declaration
// hook, and the settings the commands wrote.
struct Compiled {
    CompileResult result;
    std::map<std::string, LexConstant> declared;
    PreprocessorInfo info;
};

// Compiles a source with hooks that write into the returned struct. The chunk goes away with the
// call and is not run, so the tests judge compile time alone. `known` holds constants that exist
// before the source starts.
Compiled compile(const std::string& src, std::map<std::string, LexConstant> known = {})
{
    Compiled c;
    CompileOptions opt;
    // The map lookup is exact, so the keys of `known` must have the spelling the compiler asks
    // for; the tests give them in lower case.
    opt.constants = [known](const std::string& name, LexConstant& out) {
        auto it = known.find(name);
        if (it == known.end()) return false;
        out = it->second;
        return true;
    };
    opt.declare_constant = [&c](const std::string& name, const LexConstant& v) {
        c.declared[name] = v;
    };
    opt.preprocessor = &c.info;
    ChunkFunction main;
    c.result = compile_to_chunk(src.data(), src.size(), "test.gxs", main, opt);
    return c;
}

// Wraps the expression in a Const and reads back the number. After a failed compile operator[]
// just adds a default entry, and the expectation above it names the expression.
double const_value(const std::string& expr)
{
    Compiled c = compile("Const #v = " + expr + "\n");
    EXPECT_EQ(c.result.code, 0) << expr;
    return c.declared["v"].number;
}

TEST(ConstExpr, Values)
{
    // Powers group from the right, so 2 ^ 3 ^ 2 is 2 ^ 9 = 512, and they bind tighter than the
    // minus sign. Bit operations give unsigned 32-bit results: -8 is $FFFFFFF8, and one step to
    // the right makes it $7FFFFFFC = 2147483644. A shift count wraps at 32, so 1 << 33 is 2. Large
    // operands wrap before % too: 5000000000 becomes 705032704, whose remainder by 7 is 5, where
    // the full number would give 2.
    const struct { const char* expr; double value; } cases[] = {
        {"2 ^ 3 ^ 2", 512},         {"-2 ^ 2", -4},          {"7 \\ 2", 3},
        {"-7 \\ 2", -3},            {"-7 % 2", -1},          {"7 % -2", 1},
        {"~0", 4294967295.0},       {"~-5", 4294967295.0},   {"-1 | 0", 4294967295.0},
        {"1 << 33", 2},             {"1 << 31", 2147483648.0}, {"-8 >> 1", 2147483644},
        {"$F0 & $3C", 0x30},        {"5 ~ 3", 6},            {"3 = 3", 1},
        {"3 <> 3", 0},              {"2 < 3", 1},            {"3 <= 2", 0},
        {"1 And 5", 5},             {"0 And 5", 0},          {"0 Or 7", 7},
        {"4 Or 7", 4},              {"Not 0", 1},            {"Not 3", 0},
        {"1 + 2 * 3", 7},           {"(1 + 2) * 3", 9},      {"3/2*2", 3},
        {"1 Or 0 And 0", 1},        {"1 + 1 = 2", 1},        {"7.9 \\ 2", 3},
        {"-2147483648 \\ -1", 2147483648.0},                 {"-2147483648 % -1", 0},
        {"5000000000 % 7", 5},      {"4294967297 | 0", 1},   {"-1e12 | 0", 2147483648.0},
    };
    for (const auto& c : cases) EXPECT_EQ(const_value(c.expr), c.value) << c.expr;
    // EXPECT_EQ takes 0 and -0 as equal, so the sign bit needs its own check.
    EXPECT_TRUE(std::signbit(const_value("-0")));
}

TEST(ConstExpr, StringsAndLookups)
{
    // The lookup hook knows just `base`, so the DebugPrint line compiles because the compiler
    // itself finds the constants this source declared, even when written in the other case.
    Compiled c = compile("Const #s = \"a\" .. \"b\" .. [[c]]\nConst #n = #base * 2\n"
                         "DebugPrint(#S, #N)\n",
                         {{"base", LexConstant{false, 21, {}}}});
    ASSERT_EQ(c.result.code, 0);
    EXPECT_EQ(c.declared["s"].text, "abc");
    EXPECT_TRUE(c.declared["s"].is_string);
    EXPECT_EQ(c.declared["n"].number, 42);
}

struct ErrorCase {
    const char* src;
    int code;
    int line;
    const char* arg;
};

TEST(Preprocessor, Errors)
{
    const ErrorCase cases[] = {
        {"@ foo", ERR_UNEXPECTEDSYM, 1, ""},
        {"x = 1\n@BgPicX", ERR_PREPROCSYM, 2, "bgpicx"},
        {"%nothing", ERR_KEYWORD, 1, "nothing"},
        {"@VERSION 11, 0", ERR_VERSION, 1, "11.0"},
        {"%GLIMMERIX = 10/1", ERR_VERSION, 1, "10.1"},
        {"%GLIMMERIX = 10 1", ERR_TOKENEXPECTED, 1, "/"},
        {"@ERROR \"stop here\"", ERR_ERRORCALLED, 1, "stop here"},
        {"@ERROR 5", ERR_STRINGEXPECTED, 1, ""},
        {"@APPTITLE 5", ERR_STRINGEXPECTED, 1, ""},
        {"@OPTIONS quiet = 1", ERR_BRACEOPEN, 1, ""},
        {"@OPTIONS {5 = 1}", ERR_TAGEXPECTED, 1, ""},
        {"@OPTIONS {quiet 1}", ERR_EQUALEXPECTED, 1, ""},
        {"@OPTIONS {quiet = 1 nochdir = 1}", ERR_BRACECLOSE, 1, ""},
        {"@OPTIONS {Colour = 1}", ERR_UNKNOWNTAG, 1, "colour"},
        {"@OPTIONS {encoding = 2}", ERR_BADENCODING, 1, ""},
        {"@OPTIONS {encoding = 0}\n@OPTIONS {encoding = 1}", ERR_BADENCODING, 2, ""},
        {"@REQUIRE \"dir/plug\"", ERR_NOABSPATH, 1, ""},
        {"@REQUIRE \"plug\", 1 2", ERR_NOCOMMA, 1, ""},
        {"@REQUIRE \"plug\"", ERR_FINDPLUGIN, 1, "plug"},
        {"@LINKER {files = {1}}", ERR_STRINGEXPECTED, 1, ""},
        {"Const #a = 1\nConst #A = 2", ERR_CSTDOUBLEDEF, 2, "a"},
        {"Const #known = 1", ERR_CSTDOUBLEDEF, 1, "known"},
        {"Const a = 1", ERR_TOKENEXPECTED, 1, "#"},
        {"Const #a 1", ERR_EQUALEXPECTED, 1, ""},
        {"Const #a = \"x\" ..\n 5", ERR_SYNTAXERROR, 2, ""},
        {"Const #a = \"x\" + 1", ERR_UNEXPECTEDSYM, 1, ""},
        {"Const #a = #missing", ERR_FINDCST, 1, ""},
        {"Const #a = \"s\"\nConst #b = 1 + #a", ERR_VALUEEXPECTED, 2, ""},
        {"Const #a = (1 + 2", ERR_UNMPARENTHESES, 1, ""},
        {"Const #a = (1 +\n 2\n", ERR_UNMPARENTHESES, 1, ""},
        {"Const #a = 1 .. 2", ERR_WRONGOPCST, 1, ""},
        {"Const #a = 1 /\n 0", ERR_ZERODIVISION, 1, ""},
        {"Const #a = 7 \\ 0.5", ERR_ZERODIVISION, 1, ""},
        {"Const #a = 0 And (1 / 0)", ERR_ZERODIVISION, 1, ""},
        {"%CONSTANT = #b 5", ERR_TOKENEXPECTED, 1, "/"},
        {"%CONSTANT = #b/x", ERR_UNEXPECTEDSYM, 1, ""},
        {"%CONSTANT #b/1", ERR_EQUALEXPECTED, 1, ""},
        {"%CONSTANT = \"#b/1", ERR_UNTERMINTDSTR, 1, ""},
        {"x = 1 @ENDIF", ERR_ENDIFWOIF, 1, ""},
        {"@IF 1\nx = 1 @ENDIF", ERR_FIRSTPREPROC, 2, ""},
        {"@IF 1\n x = 1 @ELSE\n@ENDIF", ERR_FIRSTPREPROC, 2, ""},
        {"@ELSE", ERR_ELSEWOIF, 1, ""},
        {"@ELSEIF 1", ERR_ELSEWOIF, 1, ""},
        {"@ENDIF", ERR_ENDIFWOIF, 1, ""},
        {"@IF 1\n@ELSE\n@ELSEIF 1\n@ENDIF", ERR_ELSEIFAFTERELSE, 3, ""},
        {"@IF 0\n@ELSE\n@ELSE\n@ENDIF", ERR_ELSETWICE, 3, ""},
        {"@IF 0\n@IF 1\n@ELSE\n@ELSE\n@ENDIF\n@ENDIF", ERR_ELSETWICE, 4, ""},
        {"@IF 0\n@IF 1\n@ELSE\n@ELSEIF 1\n@ENDIF\n@ENDIF", ERR_ELSEIFAFTERELSE, 4, ""},
        {"x = 1\n@IF 1\nx = 2\n", ERR_IFWOENDIF, 2, ""},
        {"@IF 1\n@ENDIF\n@IF 0\nx = 2\n", ERR_IFWOENDIF, 3, ""},
        {"@IF 1\n@ELSEIF 1 / 0\n@ENDIF", ERR_ZERODIVISION, 2, ""},
        {"@IF #x ..", ERR_WRONGOPCST, 1, ""},
        {"@IF 1\nDebugPrint(#undeclared)\n@ENDIF", ERR_FINDCST, 2, ""},
        {"@IF 1\n\"open string\n@ENDIF", ERR_UNTERMINTDSTR, 2, ""},
        {"@IF 0\n/* never closed\n@ENDIF", ERR_IFWOENDIF, 1, ""},
        {"@BRUSH 1, \"b.png\"", ERR_UNIMPLCMD, 1, ""},
    };
    for (const auto& c : cases) {
        Compiled r = compile(c.src, {{"known", LexConstant{false, 1, {}}}});
        EXPECT_EQ(r.result.code, c.code) << c.src;
        EXPECT_EQ(r.result.line, c.line) << c.src;
        EXPECT_EQ(r.result.arg, c.arg) << c.src;
    }
}

// The 65th nested @IF fails. The second source also lacks one @ENDIF, yet the depth error wins
// over ERR_IFWOENDIF. In the third the outer @IF 0 counts as a level, so the 64 inside it make 65.
TEST(Preprocessor, SixtyFourOpenSections)
{
    std::string open64, close64;
    for (int i = 0; i < 64; i++) {
        open64 += "@IF 1\n";
        close64 += "@ENDIF\n";
    }
    EXPECT_EQ(compile(open64 + close64).result.code, 0);
    EXPECT_EQ(compile(open64 + "@IF 1\n" + close64).result.code, ERR_INTERNAL);
    // opened inside a skipped section
    EXPECT_EQ(compile("@IF 0\n" + open64 + close64 + "@ENDIF\n").result.code, ERR_INTERNAL);
}

// The mask tells which options the source set at all, run_flags the values they ended with.
// `consolemode` is set to 1 and then, in another spelling, to 0, so its bit stays in the mask but
// not in the flags. `enabledebug` works in reverse: 0 turns the NODEBUG bit on.
TEST(Preprocessor, CommandsRecordSettings)
{
    Compiled c = compile(
        "@APPTITLE \"" + std::string(300, 't') + "\"\n"
        "@APPAUTHOR \"me\"\n@APPAUTHOR \"you\"\n"
        "@OPTIONS {enabledebug = 0, quiet = 1, consolemode = 1, locksettings = 2.7,\n"
        "          dockybrush = 3, ConsoleMode = 0}\n"
        "@LINKER {files = {\"a.png\", \"b.png\"}, fonts = {}}\n"
        "  @WARNING \"careful\"\n");
    ASSERT_EQ(c.result.code, 0);
    EXPECT_EQ(c.info.title, std::string(255, 't'));
    EXPECT_EQ(c.info.author, "you");
    EXPECT_EQ(c.info.run_flags_mask, PP_OPT_NODEBUG | PP_OPT_QUIET | PP_OPT_CONSOLEMODE);
    EXPECT_EQ(c.info.run_flags, PP_OPT_NODEBUG | PP_OPT_QUIET);
    EXPECT_TRUE(c.info.has_lock_settings);
    EXPECT_EQ(c.info.lock_settings, 2);
    EXPECT_EQ(c.info.dock_brush, 3);
    EXPECT_EQ(c.info.linked_files, (std::vector<std::string>{"a.png", "b.png"}));
    EXPECT_EQ(c.info.warnings, (std::vector<std::string>{"(test.gxs: 7): careful"}));

    c = compile("@OPTIONS {enabledebug = 1}\n");
    EXPECT_EQ(c.info.run_flags_mask, PP_OPT_NODEBUG);
    EXPECT_EQ(c.info.run_flags, 0u);
}

TEST(Preprocessor, RequireWithAPluginHook)
{
    // Set up by hand because compile() installs no plugin hook, and without one @REQUIRE ends in
    // ERR_FINDPLUGIN, as a row of the Errors test shows.
    Compiled c;
    CompileOptions opt;
    std::string seen;
    opt.require_plugin = [&seen](const std::string& name, int version, int revision) {
        seen += name + " " + std::to_string(version) + "." + std::to_string(revision) + ";";
        return 0;
    };
    opt.preprocessor = &c.info;
    std::string src = "@REQUIRE \"one\", 2, 3\n"
                      "@REQUIRE \"two\", {Version = 4, revision = 1, link = 1, mode = \"x\"}\n"
                      "@REQUIRE \"two.gxp\", {link = 1}\n";
    ChunkFunction main;
    ASSERT_EQ(compile_to_chunk(src.data(), src.size(), "t", main, opt).code, 0);
    EXPECT_EQ(seen, "one 2.3;two 4.1;two.gxp 0.0;");
    ASSERT_EQ(c.info.requirements.size(), 3u);
    // Version, revision and link are taken out by the command itself, so `mode` is the one tag
    // left over.
    ASSERT_EQ(c.info.requirements[1].tags.size(), 1u);
    EXPECT_EQ(c.info.requirements[1].tags[0].key, "mode");
    EXPECT_EQ(c.info.requirements[1].tags[0].text, "x");
    // "two" then "two.gxp": both are listed; the other order lists the plugin once
    EXPECT_EQ(c.info.link_plugins, (std::vector<std::string>{"two", "two.gxp"}));
    // Names match without regard to case, and "two" counts as listed already when the entry
    // carries the extension.
    std::vector<std::string> list;
    pp_add_link_plugin(list, "Two.GXP");
    pp_add_link_plugin(list, "two");
    EXPECT_EQ(list, (std::vector<std::string>{"Two.GXP"}));
}

TEST(Preprocessor, CommandsStandAnywhereAStatementMay)
{
    // inside a function body that is never called, in a loop, after code on one line
    const char* src = "Function f()\n  @APPTITLE \"in function\"\nEndFunction\n"
                      "For i = 1 To 2\n  @APPAUTHOR \"in loop\"\nNext\n"
                      "x = 1 @APPVERSION \"after code\"\n";
    // compile() runs no code, so the settings must come from the compiler's own pass: a command
    // acts when it is read.
    Compiled c = compile(src);
    ASSERT_EQ(c.result.code, 0);
    EXPECT_EQ(c.info.title, "in function");
    EXPECT_EQ(c.info.author, "in loop");
    EXPECT_EQ(c.info.version, "after code");
}

}  // namespace
