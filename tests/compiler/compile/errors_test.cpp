/*
 * Feeds faulty, oversized and damaged scripts to compile_to_chunk and checks the error code, line
 * and argument in the CompileResult. The small cases are written out as tables of source and
 * expected result, while the last test reads scripts from a folder and cuts or alters them. Every
 * compile writes into a new ChunkFunction, so a failed case leaves nothing behind for the next.
 * Damaged input that still compiles must also survive encoding and decoding.
 */
#include <gtest/gtest.h>

#include <string>

#include "compiler/compiler.h"
#include "base/error_codes.h"

namespace {

TEST(CompileErrors, CodeAndLine)
{
    struct { const char* src; int code; int line; } cases[] = {
        {"x = 1\nIf x\n  y = 2\n", ERR_IFWOENDIF, 2},
        {"x = 1\nWend", ERR_WENDWOWHILE, 2},
        {"For i = 1 To 3\n x = i\n", ERR_FORWONEXT, 1},
        {"x = 1\ns = \"abc\n", ERR_UNTERMINTDSTR, 2},
        {"x = 1..2", ERR_NUMCONCAT, 1},
        {"Function f()\n Label(a)\nEndFunction", ERR_LABINFUNC, 2},
        {"If x\n Label(a)\nEndIf", ERR_LABMAINBLK, 2},
        {"Label(a)\nx = 1\nLabel(A)", ERR_LABELDOUBLE, 3},
        {"x = 1\nGoto(nowhere)\n", ERR_LABELDECLA, 2},
        {"Function f()\n Goto(a)\nEndFunction", ERR_FUNCJMP, 2},
        {"x = 1\nBreak", ERR_NOBLOCKBREAK, 2},
        {"Switch x Case 1: Continue EndSwitch", ERR_NOLOOPCONT, 1},
        {"Switch x\nCase y: x = 1\nEndSwitch", ERR_CASECST, 2},
        {"Switch x\nCase {1}: x = 1\nEndSwitch", ERR_CASECST, 2},
        {"Switch x\nCase 1: FallThrough\nEndSwitch", ERR_NOFALLTHROUGH, 2},
        {"FallThrough", ERR_NOFALLTHROUGH, 1},
        {"Xor", ERR_UNIMPLCMD, 1},
        {"a.b[1] 5", ERR_EQUALEXPECTED, 1}, {"x 1", ERR_BRACKETOPEN, 1},
        {"a[1]\n", ERR_EQUALEXPECTED, 2},
        {"If x Then\n y = 1", ERR_SHORTIF, 2},
        {"While 1\n Break(101)\nWend", ERR_LOOPRANGE, 2},
        {"While 1\n Break(0)\nWend", ERR_LOOPRANGE, 2},
        {"While 1\n Break(1.5)\nWend", ERR_INTEXPECTED, 2},
        {"x = ?a.b(1)", ERR_UNEXPECTEDSYM, 1},
        {"x = ?a", ERR_UNEXPECTEDSYM, 1},
        {"f\n(1)", ERR_SYNTAXERROR, 2},
        {"x = f\n(1)", ERR_SYNTAXERROR, 2},
        {"Repeat\n x = 1\n", ERR_REPEATWOUNTIL, 1},
        {"Function f()\n", ERR_FUNCWOENDFUNC, 1},
        {"EndFunction", ERR_ENDFUNCWOFUNC, 1},
        {"Switch x\nDefault: y = 1", ERR_TOKENEXPECTED, 2},
        {"For i = 1, \n", ERR_UNEXPECTEDSYM, 2},
        {"For Local i = 1 3\nNext", ERR_TOKENEXPECTED, 1},
        {"For Local i 1 To 3\nNext", ERR_EQUALEXPECTED, 1},
        {"Function f(a, 1) EndFunction", ERR_FUNCARGS, 1},
        {"1 = x", ERR_BRACKETOPEN, 1},
        {"x = (1\n+ 2", ERR_BRACKETCLOSE, 1},
        {"If x\nElseIf y Then\nEndIf", ERR_REVDWORD, 2},
        {"@FOO {}", ERR_PREPROCSYM, 1},
        {"Next", ERR_NEXTWOFOR, 1},
        {"Block\n x = 1\nEndSwitch", ERR_ENDSWCHWOSWCH, 3},
    };
    for (auto& c : cases) {
        ChunkFunction f;
        std::string s = c.src;
        CompileResult r = compile_to_chunk(s.data(), s.size(), "t", f);
        // EXPECT lets the loop go on after a mismatch, and the streamed source tells which row
        // failed.
        EXPECT_EQ(r.code, c.code) << c.src;
        EXPECT_EQ(r.line, c.line) << c.src;
    }
}

TEST(CompileErrors, LabelNameIsTheArgument)
{
    ChunkFunction f;
    std::string s = "Goto(Missing)";
    CompileResult r = compile_to_chunk(s.data(), s.size(), "t", f);
    EXPECT_EQ(r.code, ERR_LABELDECLA);
    // The argument is the label as the compiler holds it, in lower case, not as the script spells
    // it. The same folding makes Label(a) and Label(A) duplicates in the table above.
    EXPECT_EQ(r.arg, "missing");
}

TEST(CompileErrors, Limits)
{
    std::string params, many;
    // Gives p0 to p100, 101 names, with a comma before each but the first.
    for (int i = 0; i < 101; i++) params += (i ? ",p" : "p") + std::to_string(i);
    struct { std::string src; int code; } cases[] = {
        {"Function f(" + params + ") EndFunction", ERR_MAXPARAMS},
        {std::string(300, '(') + "1" + std::string(300, ')'), ERR_SYNTAXLEVELS},
    };
    for (auto& c : cases) {
        ChunkFunction f;
        CompileResult r = compile_to_chunk(c.src.data(), c.src.size(), "t", f);
        // The nested source is 601 characters long (300 + 1 + 300), so the message shows just its
        // start.
        EXPECT_EQ(r.code, c.code) << c.src.substr(0, 40);
    }
    std::string locals;
    // Declares v0 to v200, one per line: 201 locals in the main chunk.
    for (int i = 0; i < 201; i++) locals += "Local v" + std::to_string(i) + "\n";
    ChunkFunction f;
    EXPECT_EQ(compile_to_chunk(locals.data(), locals.size(), "t", f).code, ERR_MAXLOCALS);
}

}  // namespace

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

// Every cut of a valid script, and every script with one byte changed, either compiles
// or reports an error code; nothing crashes or hangs.
TEST(CompileErrors, DamagedScriptsReportCodes)
{
    for (const auto& entry : std::filesystem::directory_iterator(GX_COMPILER_SCRIPTS)) {
        // The folder also holds the .out files with expected output, which are not scripts.
        if (entry.path().extension() != ".gxs") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        const std::string text = ss.str();
        // Steps of 7 keep the run short: a 20-byte script is cut to 0, 7 and 14 bytes. The first
        // cut is an empty source.
        for (size_t cut = 0; cut < text.size(); cut += 7) {
            ChunkFunction f;
            // The byte after the cut is still script text, not a terminator, so the compiler has
            // to stop by the length it is given.
            CompileResult r = compile_to_chunk(text.data(), cut, "t", f);
            // Which error a cut causes depends on where it falls, so any code from ERR_MEM up is
            // accepted.
            EXPECT_TRUE(r.code == 0 || r.code >= ERR_MEM) << entry.path() << " cut " << cut;
            if (r.code == 0) {
                ChunkFunction back;
                EXPECT_EQ(chunk_decode_bytes(chunk_encode_bytes(f), back), 0)
                    << entry.path() << " cut " << cut;
            }
        }
        const char bytes[] = {'(', ')', '"', '[', '\n', '\0', '#', '.', '@', '{'};
        // Since 11 leaves remainder 1 when divided by the ten bytes, positions 0, 11, 22 pick
        // bytes 0, 1, 2 and so on, and a long script meets all ten.
        for (size_t pos = 0; pos < text.size(); pos += 11) {
            // A new copy each round keeps the damage to one byte at a time.
            std::string damaged = text;
            damaged[pos] = bytes[pos % sizeof bytes];
            ChunkFunction f;
            CompileResult r = compile_to_chunk(damaged.data(), damaged.size(), "t", f);
            EXPECT_TRUE(r.code == 0 || r.code >= ERR_MEM) << entry.path() << " pos " << pos;
            if (r.code == 0) {
                // what compiles passes the loader's bytecode verifier
                ChunkFunction back;
                EXPECT_EQ(chunk_decode_bytes(chunk_encode_bytes(f), back), 0)
                    << entry.path() << " pos " << pos;
            }
        }
    }
}

}  // namespace
