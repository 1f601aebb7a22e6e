// The preprocessor through the compiler: constant expressions (read back through the
// declaration hook), the errors of the commands, and what the commands record.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>

#include "compiler/compiler.h"
#include "compiler/preprocessor.h"
#include "base/error_codes.h"

namespace {

// Feeds short scripts to the compiler and compares the error code, line and argument, the declared
// constants and the filled-in PreprocessorInfo with fixed expectations. Most tests go through
// compile(), which points the compiler's hooks and its preprocessor output at one Compiled value
// and hands that back. The table tests compile each row afresh, so no constant or setting carries
// over from one row to the next. The compiled chunk is dropped and no script is run, so whatever a
// test finds recorded was recorded during compilation.
struct Compiled {
    CompileResult result;
    std::map<std::string, LexConstant> declared;
    PreprocessorInfo info;
};

// The known map stands for constants defined outside the script, which the compiler asks for
// through the lookup hook. The declaration hook and the info pointer refer to the local c, so they
// are good for this one compile_to_chunk call and must not be kept beyond it.
Compiled compile(const std::string& src, std::map<std::string, LexConstant> known = {})
{
    Compiled c;
    CompileOptions opt;
    // Returning false leaves out untouched and tells the compiler that the name is unknown. A
    // script that reads such a name gets ERR_FINDCST, as the #missing row of the error table
    // expects.
    opt.constants = [known](const std::string& name, LexConstant& out) {
        auto it = known.find(name);
        if (it == known.end()) return false;
        out = it->second;
        return true;
    };
    // Storing through [] would let a second declaration of a name replace the first unnoticed, so
    // duplicates have to be caught by the compiler's ERR_CSTDOUBLEDEF and not by this map.
    opt.declare_constant = [&c](const std::string& name, const LexConstant& v) {
        c.declared[name] = v;
    };
    opt.preprocessor = &c.info;
    ChunkFunction main;
    c.result = compile_to_chunk(src.data(), src.size(), "test.gxs", main, opt);
    return c;
}

// Wraps the expression in a declaration of #v and reads the value back from the hook. If the
// compile fails, the expectation reports the expression and [] supplies a default-constructed
// constant, so the remaining rows still run.
double const_value(const std::string& expr)
{
    Compiled c = compile("Const #v = " + expr + "\n");
    EXPECT_EQ(c.result.code, 0) << expr;
    return c.declared["v"].number;
}

TEST(ConstExpr, Values)
{
    // Power groups from the right, 2 ^ (3 ^ 2) = 512, and binds tighter than the minus before it.
    // The integer operators work on 32 bits: 5000000000 wraps to 705032704, whose remainder by 7
    // is 5, where the unwrapped number would leave 2. Shift counts wrap as well, so 1 << 33 is 1
    // << 1, and >> fills with zeros, so -8 >> 1 is 0x7FFFFFFC. And and Or yield one of their
    // operands, as in 1 And 5 = 5. The -2147483648 by -1 rows hold a quotient that does not fit a
    // signed 32-bit integer.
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
    // Negative zero compares equal to zero, so a value check in the table could not tell them
    // apart; the sign bit can.
    EXPECT_TRUE(std::signbit(const_value("-0")));
}

TEST(ConstExpr, StringsAndLookups)
{
    // #base comes from the known map, 21 * 2 = 42. The DebugPrint line uses #S and #N for
    // constants declared in lower case, so a clean compile also proves that references ignore
    // case.
    Compiled c = compile("Const #s = \"a\" .. \"b\" .. [[c]]\nConst #n = #base * 2\n"
                         "DebugPrint(#S, #N)\n",
                         {{"base", LexConstant{false, 21, {}}}});
    ASSERT_EQ(c.result.code, 0);
    EXPECT_EQ(c.declared["s"].text, "abc");
    EXPECT_TRUE(c.declared["s"].is_string);
    EXPECT_EQ(c.declared["n"].number, 42);

    // long names are kept to 127 characters, and references are cut the same way
    std::string longname(140, 'q');
    c = compile("Const #" + longname + " = 3\nx = #" + longname + "\n");
    ASSERT_EQ(c.result.code, 0);
    // count() is used because [] would insert the missing name and hide a failure.
    EXPECT_EQ(c.declared.count(std::string(127, 'q')), 1u);
}

// One failing script with the code, the 1-based line and the argument it must report. An empty arg
// means that the error carries no argument. The resource tests further down share this type.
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
        {"%DISPLAYSIZE 640/480", ERR_EQUALEXPECTED, 1, ""},
    };
    for (const auto& c : cases) {
        // The known constant is there for the Const #known row: declaring a name that the lookup
        // hook already answers for counts as a double definition. No plugin hook is set, which is
        // why a well-formed @REQUIRE ends in ERR_FINDPLUGIN.
        Compiled r = compile(c.src, {{"known", LexConstant{false, 1, {}}}});
        EXPECT_EQ(r.result.code, c.code) << c.src;
        EXPECT_EQ(r.result.line, c.line) << c.src;
        EXPECT_EQ(r.result.arg, c.arg) << c.src;
    }
}

// Sections may nest 64 deep and the 65th is refused. Skipped sections count too: one @IF 0 around
// 64 nested ones makes 65, although none of the inner ones is compiled.
TEST(Preprocessor, SixtyFourOpenSections)
{
    std::string open64, close64;
    for (int i = 0; i < 64; i++) {
        open64 += "@IF 1\n";
        close64 += "@ENDIF\n";
    }
    EXPECT_EQ(compile(open64 + close64).result.code, 0);
    // This script is also one @ENDIF short, so the expected code shows that the depth limit is hit
    // before the missing @ENDIF can be noticed.
    EXPECT_EQ(compile(open64 + "@IF 1\n" + close64).result.code, ERR_INTERNAL);
    // opened inside a skipped section
    EXPECT_EQ(compile("@IF 0\n" + open64 + close64 + "@ENDIF\n").result.code, ERR_INTERNAL);
}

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
    // The title is cut from 300 to 255 characters without an error.
    EXPECT_EQ(c.info.title, std::string(255, 't'));
    // A repeated command replaces the earlier value.
    EXPECT_EQ(c.info.author, "you");
    // The mask has a bit for each run option the script named, and run_flags holds the values. The
    // second ConsoleMode = 0 overrides the first despite its spelling, so its bit stays in the
    // mask but is clear in the flags. The debug bit is inverted: enabledebug = 0 sets
    // PP_OPT_NODEBUG.
    EXPECT_EQ(c.info.run_flags_mask, PP_OPT_NODEBUG | PP_OPT_QUIET | PP_OPT_CONSOLEMODE);
    EXPECT_EQ(c.info.run_flags, PP_OPT_NODEBUG | PP_OPT_QUIET);
    EXPECT_TRUE(c.info.has_lock_settings);
    // A fractional setting is cut, not rounded: 2.7 becomes 2.
    EXPECT_EQ(c.info.lock_settings, 2);
    EXPECT_EQ(c.info.dock_brush, 3);
    EXPECT_EQ(c.info.linked_files, (std::vector<std::string>{"a.png", "b.png"}));
    EXPECT_EQ(c.info.warnings, (std::vector<std::string>{"(test.gxs: 7): careful"}));

    // Enabling debug leaves the flag clear but the mask bit set, which keeps "asked for" distinct
    // from "not mentioned".
    c = compile("@OPTIONS {enabledebug = 1}\n");
    EXPECT_EQ(c.info.run_flags_mask, PP_OPT_NODEBUG);
    EXPECT_EQ(c.info.run_flags, 0u);
}

// Builds its own options because compile() sets no plugin hook. The hook returns 0 to accept each
// plugin and notes the name, version and revision it was asked for.
TEST(Preprocessor, RequireWithAPluginHook)
{
    Compiled c;
    CompileOptions opt;
    std::string seen;
    opt.require_plugin = [&seen](const std::string& name, int version, int revision) {
        seen += name + " " + std::to_string(version) + "." + std::to_string(revision) + ";";
        return 0;
    };
    opt.preprocessor = &c.info;
    // The three forms cover positional numbers, a tag table and a table without a version. In the
    // last one both numbers reach the hook as 0.
    std::string src = "@REQUIRE \"one\", 2, 3\n"
                      "@REQUIRE \"two\", {Version = 4, revision = 1, link = 1, mode = \"x\"}\n"
                      "@REQUIRE \"two.gxp\", {link = 1}\n";
    ChunkFunction main;
    ASSERT_EQ(compile_to_chunk(src.data(), src.size(), "t", main, opt).code, 0);
    EXPECT_EQ(seen, "one 2.3;two 4.1;two.gxp 0.0;");
    ASSERT_EQ(c.info.requirements.size(), 3u);
    // Version, revision and link are consumed by the command itself, so just the unknown tag,
    // mode, is kept for the plugin.
    ASSERT_EQ(c.info.requirements[1].tags.size(), 1u);
    EXPECT_EQ(c.info.requirements[1].tags[0].key, "mode");
    EXPECT_EQ(c.info.requirements[1].tags[0].text, "x");
    // "two" then "two.gxp": both are listed; the other order lists the plugin once
    EXPECT_EQ(c.info.link_plugins, (std::vector<std::string>{"two", "two.gxp"}));
    std::vector<std::string> list;
    // Here the name with the suffix comes first, and the later bare "two" is taken as the same
    // plugin although the case differs too. The first spelling is the one that stays.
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
    // No function is called and no loop is run, yet all three values must be there. Unlike @IF and
    // @ENDIF inside an open section, these commands may also follow other code on their line.
    Compiled c = compile(src);
    ASSERT_EQ(c.result.code, 0);
    EXPECT_EQ(c.info.title, "in function");
    EXPECT_EQ(c.info.author, "in loop");
    EXPECT_EQ(c.info.version, "after code");
}

}  // namespace

namespace {

// Which tags are known depends on the command: gradientcolors is refused for @BRUSH but accepted
// for @BGPIC, and scalewidth is refused for @ANIM but accepted for @BRUSH. An id must come out as
// an integer, so 1.5 fails, while 3/2*2 passes in the next test because it evaluates to 3.
TEST(Resources, DeclarationErrors)
{
    const ErrorCase cases[] = {
        {"@BRUSH 1.5, \"b.png\"", ERR_INTEXPECTED, 1, ""},
        {"@BRUSH #undeclared, \"b.png\"", ERR_FINDCST, 1, ""},
        {"@SAMPLE \"s.wav\"", ERR_VALUEEXPECTED, 1, ""},
        {"@BRUSH 1 \"b.png\"", ERR_NOCOMMA, 1, ""},
        {"@BRUSH 1, 2", ERR_STRINGEXPECTED, 1, ""},
        {"@BRUSH 1, \"b.png\", loadalpha", ERR_BRACEOPEN, 1, ""},
        {"@BRUSH 1, \"b.png\", {gradientcolors = {}}", ERR_UNKNOWNTAG, 1, "gradientcolors"},
        {"@ANIM 1, \"a.gif\", {scalewidth = 2}", ERR_UNKNOWNTAG, 1, "scalewidth"},
        {"@FILE 1, \"f.txt\", {loader = \"x\"}", ERR_UNKNOWNTAG, 1, "loader"},
        {"@FONT 1, \"sans\"", ERR_NOCOMMA, 1, ""},
        {"@BRUSH 1, \"b\", {loader = 5}", ERR_STRINGEXPECTED, 1, ""},
        {"%BUTTON 1 = 10/20 30", ERR_TOKENEXPECTED, 1, "/"},
        {"%BUTTON x = 1/2/3/4", ERR_VALUEEXPECTED, 1, ""},
        {"%SAMPLE(1) \"s.wav\"", ERR_EQUALEXPECTED, 1, ""},
        {"%KEYDOWN 1 = 5", ERR_STRINGEXPECTED, 1, ""},
    };
    for (const auto& c : cases) {
        Compiled r = compile(c.src);
        EXPECT_EQ(r.result.code, c.code) << c.src;
        EXPECT_EQ(r.result.line, c.line) << c.src;
        EXPECT_EQ(r.result.arg, c.arg) << c.src;
    }
}

TEST(Resources, EntriesRecordTheDeclarations)
{
    // Twelve declarations give eleven entries, because the second catalog replaces the first. The
    // others keep script order, so the indexes below follow the order of the lines here.
    Compiled c = compile(
        "Function never()\n  @BRUSH 3/2*2, \"b.png\", {loadalpha = 1, loadtransparency = 1,\n"
        "      scalewidth = \"50%\", Width = 64, transparency = -5}\nEndFunction\n"
        "@BRUSH 3, \"again.png\", {}\n"
        "@SPRITE 4, \"s.png\", {transparentpen = 3, frames = 8}\n"
        "@ANIM 5, \"a.gif\", {loadpalette = 1, transparentpen = 3, usertags = {Mode = \"fast\", n = 2}}\n"
        "@BGPIC 1, \"p.png\", {gradientcolors = {$FF, 0, $FF00, 1}, scaleheight = 20.9}\n"
        "@CATALOG \"first.catalog\"\n@CATALOG \"second.catalog\"\n"
        "@FONT 2, \":::default_sans\", 12, {link = 1, engine = 4, cache = 0, charmap = 2}\n"
        "@DIRECTORY 6, \"data\", {recursive = 0}\n"
        "%BUTTON 7 = 10/20/--30/-40\n%KEYDOWN(8) = \"esc\"\n%MODULE 9 = \"m.mod\"\n");
    ASSERT_EQ(c.result.code, 0) << c.result.line;
    const auto& e = c.info.entries;
    // The checks below index the list directly, so a short list has to end the test here.
    ASSERT_EQ(e.size(), 11u);
    // the brush in a function that never runs is declared all the same
    EXPECT_EQ(e[0].type, RES_BRUSH);
    EXPECT_EQ(e[0].id, 3);
    EXPECT_EQ(e[0].line, 2);
    // With loadalpha given, loadtransparency adds no flag of its own.
    EXPECT_EQ(e[0].flags, IMAGE_LOAD_ALPHA);
    EXPECT_EQ(e[0].value, 0);  // a negative colour becomes 0
    // A percentage is stored as a negative number, "50%" as -50, which sets it apart from a size
    // in plain units such as width = 64.
    EXPECT_EQ(e[0].image.scale_width, -50);
    EXPECT_EQ(e[0].image.width, 64);
    EXPECT_EQ(e[0].linked, 1);
    EXPECT_FALSE(e[0].directory.empty());
    EXPECT_EQ(e[1].id, 3);  // a second brush of the same id is a second entry
    // Minus one marks a colour that was not given. That is why a negative colour in the script has
    // to become 0: kept as it was, it could pass for "none".
    EXPECT_EQ(e[1].value, -1);
    EXPECT_EQ(e[1].image.global_alpha, -1);
    EXPECT_EQ(e[2].flags, 0u);  // a pen without loadpalette sets nothing
    EXPECT_EQ(e[2].image.frames, 8);
    // The pen number sits in the top byte of the flags, 3 << 24, and counts because loadpalette is
    // set as well.
    EXPECT_EQ(e[3].flags, IMAGE_LOAD_PALETTE | IMAGE_LOAD_TRANSPEN | (3u << 24));
    ASSERT_EQ(e[3].user_tags.size(), 2u);
    EXPECT_EQ(e[3].user_tags[0].key, "mode");
    EXPECT_EQ(e[3].user_tags[1].number, 2);
    EXPECT_EQ(e[4].type, RES_BGPIC);
    // The flat list is read as pairs of colour and position, so four numbers make two stops.
    ASSERT_EQ(e[4].bgpic.gradient.stops.size(), 2u);
    EXPECT_EQ(e[4].bgpic.gradient.stops[1].color, 0xFF00u);
    EXPECT_EQ(e[4].bgpic.scale_height, 20);
    EXPECT_EQ(e[5].type, RES_CATALOG);  // only the last catalog stays
    EXPECT_EQ(e[5].name, "second.catalog");
    EXPECT_EQ(e[6].type, RES_FONT);
    EXPECT_EQ(e[6].linked, 0);  // built-in fonts are never linked
    EXPECT_EQ(e[6].value, 12);
    // The engine number is in the low bits, and the character map is in the top byte, 2 << 24.
    EXPECT_EQ(e[6].flags, 4u | 0x10000u | (2u << 24));
    EXPECT_EQ(e[7].value, 0);
    EXPECT_EQ(e[8].type, RES_BUTTON);
    // Two minus signs cancel, so --30 is 30, while -40 stays negative.
    EXPECT_EQ((std::vector<int32_t>{e[8].rect[0], e[8].rect[1], e[8].rect[2], e[8].rect[3]}),
              (std::vector<int32_t>{10, 20, 30, -40}));
    EXPECT_EQ(e[9].type, RES_KEYDOWN);
    EXPECT_EQ(e[9].name, "esc");
    // A key name is not a file, so there is nothing to link.
    EXPECT_EQ(e[9].linked, 0);
    // %MODULE is recorded under the music type.
    EXPECT_EQ(e[10].type, RES_MUSIC);
    EXPECT_EQ(e[10].linked, 1);
}

// Each "1, 0, " is one stop, so the first script has exactly the 64 allowed and also shows that a
// trailing comma is accepted. The second adds a 65th.
TEST(Resources, GradientStopLimit)
{
    std::string stops;
    for (int i = 0; i < 64; i++) stops += "1, 0, ";
    EXPECT_EQ(compile("@BGPIC 1, \"p\", {gradientcolors = {" + stops + "}}").result.code, 0);
    EXPECT_EQ(compile("@BGPIC 1, \"p\", {gradientcolors = {" + stops + "1, 0}}").result.code,
              ERR_INTERNAL);
}

}  // namespace

namespace {

// Every prefix of a script full of commands (and every prefix with the rest replaced by
// stray bytes) compiles or fails with an error code; nothing crashes or hangs.
TEST(Preprocessor, CutScriptsFailCleanly)
{
    // The script need not compile as a whole; it is meant to put as many constructs as possible
    // under the cut, among them strings, comments, nested sections, tag tables and both rectangle
    // and constant forms.
    const std::string src =
        "Const #a = (1 << 4) | 3\nConst #s = \"x\" .. \"y\"\n"
        "@IF #a > 2\n  @IF 0\n  \"bad\n  @ELSE\n x = 1\n  @ENDIF\n@ELSEIF 1 / 0\n/* c */\n"
        "@ELSE\n@ENDIF\n@OPTIONS {quiet = 1, encoding = 1}\n@BRUSH 1, \"b\", {x = 1}\n"
        "%CONSTANT = \"#old\"/-1\n%BUTTON(2) = 1/2/3/4\n@WARNING \"w\"\n";
    // At n = 0 the tail stands alone, and at n = src.size() it follows the complete script.
    for (size_t n = 0; n <= src.size(); n++) {
        // The empty tail is the plain cut. The others each start a construct that then has no end,
        // such as an open string or comment.
        for (const char* tail : {"", "@", "%", "#", "(", "\"", "/*", "..", "{"}) {
            Compiled c = compile(src.substr(0, n) + tail);
            if (c.result.code != 0) {
                // Success is fine too; what must not appear is a non-zero code below 1000.
                EXPECT_GE(c.result.code, 1000) << n << tail;
            }
        }
    }
}

}  // namespace

namespace {

TEST(Preprocessor, SkippedTextIsNeverRead)
{
    // Outside a skipped section much of this text would be an error, such as the unterminated
    // strings. An @ELSEIF 1 after a taken branch is skipped although its condition is true. In the
    // last row @ENDIF appears in a string, after code and in a comment, and none of these closes
    // the section, because it has to stand first on its line. The other rows vary indentation,
    // case and line endings.
    const char* const sources[] = {
        "@IF 0\n\"unterminated\n@ENDIF\n",
        "@IF 0\n'toolong'\n@ENDIF\n",
        "@IF 0\n#undefined_constant\n@ENDIF\n",
        "@IF 0\ndim x[#nope]\n@ENDIF\n",
        "@IF 0 /* a comment\n */ \"unterminated\n@ENDIF\n",
        "  @IF 0\n\t\"bad\n\t  @ENDIF\n",
        "@if 0\n\"bad\n@EndIf\n",
        "@IF 1\n@ELSE\n\"bad\n@ENDIF\n",
        "@IF 1\n@ELSEIF 1\n\"bad\n@ELSE\n\"bad\n@ENDIF\n",
        "@IF 0\r\n\"bad\r\n@ENDIF\r\n",
        "@IF 0\nx = \"@ENDIF\" @ENDIF ; @ENDIF\n@ENDIF\n",
    };
    for (const char* src : sources) {
        Compiled c = compile(src);
        EXPECT_EQ(c.result.code, 0) << src << " line " << c.result.line;
    }
}

}  // namespace

namespace {

TEST(Resources, OlderImageSpecs)
{
    // Options come before the file name, separated by slashes, and their keywords ignore case.
    // Slashes inside an unquoted name belong to it, so pics/b.iff stays whole, while trailing
    // blanks, a comment or a carriage return do not. The colour may follow its keyword after a
    // slash or a blank, and without one the value is -1.
    const struct {
        const char* src;
        int32_t type, id;
        const char* name;
        int64_t value;
        uint32_t flags;
    } cases[] = {
        {"%BRUSH 1 = ALPHACHANNEL/TRANSPARENTCOLOR/$FF00FF/pics/b.iff\n", RES_BRUSH, 1,
         "pics/b.iff", 0xFF00FF, IMAGE_LOAD_ALPHA},
        {"%BRUSH 1 = alphachannel / TransparentColor $FF00FF / pics/b.iff /* note */\n",
         RES_BRUSH, 1, "pics/b.iff", 0xFF00FF, IMAGE_LOAD_ALPHA},
        {"%BRUSH(2) = pics/b.iff\n", RES_BRUSH, 2, "pics/b.iff", -1, 0},
        {"%BGPIC 3 = \"my pic.png\"\n", RES_BGPIC, 3, "my pic.png", -1, 0},
        {"%ANIM 4 = ALPHACHANNEL/\"a b.gif\"\n", RES_ANIM, 4, "a b.gif", -1, IMAGE_LOAD_ALPHA},
        {"%ANIM 5 = anim.gif\r\n", RES_ANIM, 5, "anim.gif", -1, 0},
    };
    for (const auto& c : cases) {
        Compiled r = compile(c.src);
        ASSERT_EQ(r.result.code, 0) << c.src;
        // The single entry is read through entries[0] next, so any other count must stop the test.
        ASSERT_EQ(r.info.entries.size(), 1u) << c.src;
        const PreprocessorEntry& e = r.info.entries[0];
        EXPECT_EQ(e.type, c.type) << c.src;
        EXPECT_EQ(e.id, c.id) << c.src;
        EXPECT_EQ(e.name, c.name) << c.src;
        EXPECT_EQ(e.value, c.value) << c.src;
        EXPECT_EQ(e.flags, c.flags) << c.src;
        EXPECT_EQ(e.linked, 1) << c.src;
    }
    // TRANSPARENTCOLOR needs a number and then a slash before the file name. Here x is no number,
    // and in the next check the slash after 5 is missing.
    EXPECT_EQ(compile("%BRUSH 1 = TRANSPARENTCOLOR/x/b.iff").result.code, ERR_SYNTAXERROR);
    EXPECT_EQ(compile("%BRUSH 1 = TRANSPARENTCOLOR/5 b.iff").result.code, ERR_SYNTAXERROR);
    // the line after the spec is compiled as usual
    EXPECT_EQ(compile("%BRUSH 1 = b.iff\nx = 1\n").result.code, 0);
}

}  // namespace
