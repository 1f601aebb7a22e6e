/*
 * Runs the lexer over short strings and checks the tokens, values, line numbers and errors that
 * come out. Most tests go through lex_all, which sets up a LexerState with two known constants and
 * pulls tokens until TK_EOS; one_number narrows that to a single numeral. Lexical errors arrive as
 * a thrown CompileFailure carrying code and line, so the error test catches them instead of
 * looking at a return value.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compiler/lexer.h"
#include "base/error_codes.h"

namespace {

// Keeps both value fields whatever the kind; the tests read number for TK_NUMBER and text for
// names and strings.
struct Tok {
    int kind;
    double number;
    std::string text;
};

// TK_EOS ends the loop and is not stored, so a size of 1 means the source held exactly one token.
// When the lexer throws, the tokens gathered so far are lost with the exception.
std::vector<Tok> lex_all(const std::string& src, bool utf8 = true)
{
    LexerState ls;
    ls.utf8 = utf8;
    // The names here are in lower case, yet " #ANSWER" and " #Greeting" are found, so the lexer
    // folds a name before it asks. Returning false leads to ERR_FINDCST.
    ls.constants = [](const std::string& name, LexConstant& out) {
        if (name == "answer") { out.number = 42; return true; }
        if (name == "greeting") { out.is_string = true; out.text = "Hi"; return true; }
        return false;
    };
    lex_set_input(ls, src.data(), src.size(), "test");
    std::vector<Tok> out;
    for (;;) {
        // A new TokenValue per token keeps the number or text of one token from showing up in the
        // next.
        TokenValue v;
        int k = lex_next_token(ls, v);
        if (k == TK_EOS) break;
        out.push_back({k, v.number, v.text});
    }
    return out;
}

double one_number(const std::string& src, bool utf8 = true)
{
    auto t = lex_all(src, utf8);
    EXPECT_EQ(t.size(), 1u) << src;
    EXPECT_EQ(t.at(0).kind, TK_NUMBER) << src;
    // The EXPECT checks above do not stop the function, so at() is used: on an empty list it
    // throws, where [] would read out of bounds.
    return t.at(0).number;
}

TEST(Lexer, Numerals)
{
    // With utf8 off, a character constant packs its bytes with the first one highest: 'AB' is 65 *
    // 256 + 66 = 16706. With utf8 on, the bytes must form one code point, so C3 A9 gives 0xE9. The
    // space in " #ANSWER" matters, because a first line that starts with # is skipped.
    struct { const char* src; double value; bool utf8; } cases[] = {
        {"0x1F", 31, true}, {"0X1F", 31, true}, {"$1F", 31, true}, {"$ff", 255, true},
        {".5", 0.5, true}, {"1.25e2", 125, true}, {"3", 3, true}, {"'A'", 65, true},
        {"'AB'", 16706, false}, {"'\xC3\xA9'", 0xE9, true}, {"'\xE2\x82\xAC'", 0x20AC, true},
        {"'\\65'", 65, true}, {"'\\n'", 10, true}, {"true", 1, true}, {"FALSE", 0, true},
        {" #ANSWER", 42, true}, {"'\xFF\xFF\xFF\xFF'", 4294967295.0, false},
    };
    for (auto& c : cases) EXPECT_DOUBLE_EQ(one_number(c.src, c.utf8), c.value) << c.src;
}

TEST(Lexer, StringsAndEscapes)
{
    // Number escapes are decimal even with a leading zero: \066 is 66, the letter B. In long
    // brackets a line end right after the opening is dropped, CR LF becomes one LF, and inner
    // bracket pairs stay in the text.
    struct { const char* src; std::string text; } cases[] = {
        {"\"a\\tb\"", "a\tb"}, {"\"\\65\\066x\"", "ABx"}, {"\"q\\\"\\'\\?\\[\\]\\\\\"", "q\"'?[]\\"},
        {"\"a\\\nb\"", "a\nb"}, {"[[x[[y]]z]]", "x[[y]]z"}, {"[[\nline]]", "line"},
        {"[[a\r\nb]]", "a\nb"}, {"\"KeepCase\"", "KeepCase"}, {" #Greeting", "Hi"},
    };
    for (auto& c : cases) {
        auto t = lex_all(c.src);
        ASSERT_EQ(t.size(), 1u) << c.src;
        EXPECT_EQ(t[0].kind, TK_STRING) << c.src;
        EXPECT_EQ(t[0].text, c.text) << c.src;
    }
}

TEST(Lexer, OperatorsNamesAndComments)
{
    // The checks below go by token position: 0 is IF, 1 is MyVar, 2 is =>, and so on up to a at
    // 12. There is no == token; it comes out as two = tokens, at 13 and 14.
    auto t = lex_all("# first line ignored\nIF MyVar=>b =< c <> d << >> .. ... a==b ; comment\n"
                     "/* spans\nlines */ x.y n$! Then");
    ASSERT_GE(t.size(), 3u);
    EXPECT_EQ(t[0].kind, TK_IF);
    EXPECT_EQ(t[1].text, "myvar");
    EXPECT_EQ(t[2].kind, TK_GE);
    EXPECT_EQ(t[4].kind, TK_LE);
    EXPECT_EQ(t[6].kind, TK_NE);
    EXPECT_EQ(t[8].kind, TK_SHL);
    EXPECT_EQ(t[9].kind, TK_SHR);
    EXPECT_EQ(t[10].kind, TK_CONCAT);
    EXPECT_EQ(t[11].kind, TK_DOTS);
    EXPECT_EQ(t[13].kind, '=');
    EXPECT_EQ(t[14].kind, '=');
}

TEST(Lexer, CommentsCountLines)
{
    LexerState ls;
    std::string src = "#!x\n/* a\nb\n*/ ; c\nname";
    lex_set_input(ls, src.data(), src.size(), "t");
    TokenValue v;
    EXPECT_EQ(lex_next_token(ls, v), TK_NAME);
    EXPECT_EQ(ls.line, 5);
}

TEST(Lexer, ErrorsWithLines)
{
    // An unclosed string or comment is reported on the line where it begins. 'AB' fails here
    // because lex_all has utf8 on by default, while the numeral test reads it with utf8 off.
    struct { const char* src; int code; int line; } cases[] = {
        {"x\n\"abc\nd\"", ERR_UNTERMINTDSTR, 2}, {"\"abc", ERR_UNTERMINTDSTR, 1},
        {"[[abc", ERR_UNTERMINTDSTR, 1}, {"\n\n/* never closed", ERR_COMMENTSTRUCT, 3},
        {"1..2", ERR_NUMCONCAT, 1}, {"$", ERR_WRONGHEX, 1}, {"0x", ERR_WRONGHEX, 1},
        {"$1F.5", ERR_HEXPOINT, 1}, {"''", ERR_CHRCSTEMPTY, 1}, {"'ABCDE'", ERR_CHRCSTLEN, 1},
        {"\"\\q\"", ERR_UNKNOWNSEQ, 1}, {"\"\\256\"", ERR_NOCHAR, 1},
        {" #nosuch", ERR_FINDCST, 1}, {" # 1", ERR_SYNTAXERROR, 1}, {"x\n#1", ERR_SYNTAXERROR, 2},
        {"\x01", ERR_SYNTAXERROR, 1}, {"1e+", ERR_VALUEEXPECTED, 1},
        {"'AB'", ERR_INVALIDUTF8, 1}, {"\"a\\\rb\"", ERR_UNKNOWNSEQ, 1},
        {"dim a", ERR_SQBRACKETOPEN, 1}, {"dim a[2", ERR_SQBRACKETCLOSE, 1},
        {"dim a[x]", ERR_VALUEEXPECTED, 1}, {"setvartype x", ERR_BRACKETOPEN, 1},
        {"setvartype(x 3)", ERR_NOCOMMA, 1}, {"x\ndim\n a[#nosuch]", ERR_FINDCST, 3},
        {"dim a[\"s\"]", ERR_VALUEEXPECTED, 1}, {"setvartype(x, 3", ERR_BRACKETCLOSE, 1},
    };
    // The two names sit on either side of the limit: 255 bytes pass and 256 raise ERR_INTERNAL.
    std::string long_dim = "dim " + std::string(256, 'n') + "[1]";
    std::string long_ok = "dim " + std::string(255, 'n') + "[1]";
    EXPECT_NO_THROW(lex_all(long_ok));
    try {
        lex_all(long_dim);
        ADD_FAILURE() << "no error for a 256-byte dim name";
    } catch (const CompileFailure& f) {
        EXPECT_EQ(f.code, ERR_INTERNAL);
    }
    for (auto& c : cases) {
        try {
            lex_all(c.src);
            // Reached only if lex_all did not throw; otherwise control goes straight to the
            // handler.
            ADD_FAILURE() << "no error for " << c.src;
        } catch (const CompileFailure& f) {
            EXPECT_EQ(f.code, c.code) << c.src;
            EXPECT_EQ(f.line, c.line) << c.src;
        }
    }
}

TEST(Lexer, DimGeneratesLoopsAndKeepsLines)
{
    auto t = lex_all("dim a[2][3]\nx");
    // Local a = {} ... Next Next, then x
    ASSERT_FALSE(t.empty());
    EXPECT_EQ(t.front().kind, TK_LOCAL);
    // The script's own x must come last, after the tokens generated for dim have been handed out.
    EXPECT_EQ(t.back().kind, TK_NAME);
    EXPECT_EQ(t.back().text, "x");
    int fors = 0, nexts = 0;
    for (auto& k : t) {
        // Each comparison adds 0 or 1. Two dimensions need two nested loops, hence two For and two
        // Next.
        fors += k.kind == TK_FOR;
        nexts += k.kind == TK_NEXT;
    }
    EXPECT_EQ(fors, 2);
    EXPECT_EQ(nexts, 2);
    // setvartype without a size generates nothing
    auto s = lex_all("setvartype(x, 3) y");
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].text, "y");
}

}  // namespace
