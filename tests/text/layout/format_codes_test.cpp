// The format-code parser over the built-in 8 x 8 font: what each code does to the runs'
// style, the escapes, literal mode, and every refusal with its code.
#include <gtest/gtest.h>

#include <string>

#include "tests/text/layout/layout_fixture.h"
#include "vm/vm_api.h"
#include "vm/vm_labels.h"

namespace {

// The last two fields default to 0, so most rows give only three values. A fourth sets uses_pens,
// and a row for literal mode has to write out the 0 for uses_pens before its own 1.
struct CodeCase {
    const char* text;
    int code;
    const char* shown;  // the runs' text joined with "|" (when code is 0)
    int uses_pens = 0;
    int literal = 0;
};

TEST_F(Layout, FormatCodesGiveTheirTextOrTheirError)
{
    // Colour codes are refused while pens are in use and [pen] while they are not, so the same
    // code can pass or fail by the fourth value. The rows also pin limits: a shadow size of 0 or
    // 65 and an edge size of 9 are refused, while the border row passes with 8. A closing code
    // with nothing left to close is a syntax error.
    const CodeCase cases[] = {
        {"[[x]]", 0, "[x]"},
        {"]", ERR_TEXTSYNTAX, ""},
        {"a ] b", ERR_TEXTSYNTAX, ""},
        {"[B]bold[/B]x", 0, "bold|x"},
        {"[ b ]x[ / b ]y", 0, "x|y"},
        {"[bx]", ERR_UNKTEXTFMT, ""},
        {"[bold]", ERR_UNKTEXTFMT, ""},
        {"[q]", ERR_UNKTEXTFMT, ""},
        {"[col=1]", ERR_UNKTEXTFMT, ""},
        {"[color]", ERR_TEXTARG, ""},
        {"[colorx=1]", ERR_TEXTARG, ""},
        {"[colour=1]", ERR_UNKTEXTFMT, ""},
        {"[color=]", ERR_VALUEEXPECTED, ""},
        {"[color=\"red\"]", ERR_VALUEEXPECTED, ""},
        {"[color=$FF0000]red", ERR_NOPALETTEMODE, "", 1},
        {"[bulletcolor=$FF]", ERR_NOPALETTEMODE, "", 1},
        {"[pen=2]x", ERR_PALETTEMODE, ""},
        {"[pen=2]x[/pen]y", 0, "x|y", 1},
        {"[color=$FF0000]a[/color][/color]", ERR_TEXTSYNTAX, ""},
        {"[/bulletcolor]", ERR_TEXTSYNTAX, ""},
        {"[shadow=$FF,65]", ERR_WRONGUSAGE, ""},
        {"[shadow=$FF,0]", ERR_WRONGUSAGE, ""},
        {"[edge=$FF,9]", ERR_WRONGUSAGE, ""},
        {"[shadowx]", ERR_SQBRACKETCLOSE, ""},
        {"[shadow=1,2,3,4]", ERR_SQBRACKETCLOSE, ""},
        {"[color=1 2]", ERR_SQBRACKETCLOSE, ""},
        {"[/b =1]", ERR_SQBRACKETCLOSE, ""},
        {"[b=1]", ERR_UNKTEXTFMT, ""},
        {"[b", ERR_SQBRACKETCLOSE, ""},
        {"[color=$ff", ERR_SQBRACKETCLOSE, ""},
        {"[b]x", 0, "[b]x", 0, 1},
        {"a]]b[[c", 0, "a]]b[[c", 0, 1},
        {"[border=$00FF00,8]x[/border][edge]y[/edge]", 0, "x|y|"},
        {"ex\xC2\xADtra", 0, "extra"},
        {"zero\xE2\x80\x8Bwidth", 0, "zerowidth"},
    };
    for (const CodeCase& c : cases) {
        SCOPED_TRACE(c.text);
        // A fresh Parsed for each row, because its destructor frees the runs and labels that this
        // parse hands over.
        Parsed p;
        parse(p, c.text, ParseOptions{.literal = c.literal, .uses_pens = c.uses_pens});
        EXPECT_EQ(p.code, c.code);
        if (c.code == 0) {
            std::string shown = p.joined();
            // A trailing empty piece marks text that ended right after a code.
            if (std::string(c.shown).ends_with("|")) shown += "|";
            // For the border row joined() gives "x|y" and the added bar makes "x|y|". An extra
            // empty run at the end would give "x|y||" and fail, so the row also proves that a
            // closing code at the end leaves no run.
            EXPECT_EQ(shown, c.shown);
        }
    }
    // These go through the message catalog and not through a parse, so they tie each code to its
    // wording.
    EXPECT_EQ(message(ERR_UNKTEXTFMT), "Text format tag after square bracket not recognized!");
    EXPECT_EQ(message(ERR_TEXTSYNTAX), "Syntax error in text format specification!");
    EXPECT_EQ(message(ERR_TEXTARG), "Not enough arguments to this text format tag!");
    EXPECT_EQ(message(ERR_NOPALETTEMODE), "This function cannot be used in palette mode!");
}

TEST_F(Layout, CodesChangeTheStyleOfTheRunsBehindThem)
{
    Parsed p;
    // Codes need not close in the order they were opened: [/b] comes while [i] is still open and
    // clears only the bold bit. [/i][/u] have no text between them and so make no run, which
    // leaves six.
    parse(p, "a[b]b[i]c[/b]d[u]e[/i][/u]f");
    ASSERT_EQ(p.code, 0);
    const auto runs = p.list();
    // Must stop the test on a mismatch, since the loop below indexes want by the number of runs.
    ASSERT_EQ(runs.size(), 6u);
    const uint32_t want[] = {TEXTSTYLE_NORMAL,
                             TEXTSTYLE_NORMAL | TEXTSTYLE_BOLD,
                             TEXTSTYLE_NORMAL | TEXTSTYLE_BOLD | TEXTSTYLE_ITALIC,
                             TEXTSTYLE_NORMAL | TEXTSTYLE_ITALIC,
                             TEXTSTYLE_NORMAL | TEXTSTYLE_ITALIC | TEXTSTYLE_UNDERLINED,
                             TEXTSTYLE_NORMAL};
    for (size_t i = 0; i < runs.size(); ++i) {
        EXPECT_EQ(runs[i]->style.style.style, want[i]) << i;
        // Each run is one character of 8 pixels, so run 2 starts at 16 although run 1 before it is
        // bold: the wider ink does not move the next run.
        EXPECT_EQ(runs[i]->x, int32_t(8 * i)) << i;  // the runs follow one another
        // The text has no blanks, so it is a single word, and a style change inside it starts no
        // new one.
        EXPECT_EQ(runs[i]->word_start, i == 0 ? 1 : 0) << i;
    }
    // Synthetic bold widens the ink by one pixel, italic by baseline / 2.
    EXPECT_EQ(runs[1]->extent.run.ink_right, runs[0]->extent.run.ink_right + 1);
}

TEST_F(Layout, ColourAndEffectValuesArePushedPoppedAndKept)
{
    Parsed p;
    // Gives the runs r, g, r, "w ", s, t and e. The second [color] nests in the first, so its
    // [/color] must bring back red and not the default.
    parse(p, "[color=$FF0000]r[color=0x00FF00]g[/color]r[/color]w [shadow=$112233]s[/shadow]"
             "[shadow=%101,7,6]t[edge=$445566,3]e");
    ASSERT_EQ(p.code, 0);
    const auto runs = p.list();
    ASSERT_EQ(runs.size(), 7u);
    EXPECT_EQ(runs[0]->style.style.colour, 0xFF0000u);
    EXPECT_EQ(runs[1]->style.style.colour, 0x00FF00u);
    EXPECT_EQ(runs[2]->style.style.colour, 0xFF0000u);
    // With both colours popped, the style is back at the one in params.
    EXPECT_EQ(runs[3]->style.style.colour, params.style.colour);
    // A shadow code with only a colour keeps the size and direction.
    EXPECT_EQ(runs[4]->style.style.shadow_colour, 0x112233u);
    EXPECT_EQ(runs[4]->style.style.shadow_size, params.style.shadow_size);
    EXPECT_EQ(runs[4]->style.style.shadow_direction, params.style.shadow_direction);
    EXPECT_TRUE(runs[4]->style.style.style & TEXTSTYLE_SHADOW);
    // %101 is binary, hence 5.
    EXPECT_EQ(runs[5]->style.style.shadow_colour, 5u);
    EXPECT_EQ(runs[5]->style.style.shadow_size, 7);
    EXPECT_EQ(runs[5]->style.style.shadow_direction, 6);
    // The second shadow is never closed, so this run carries it together with the border, and its
    // left extent adds up both.
    EXPECT_EQ(runs[6]->style.style.border_colour, 0x445566u);
    EXPECT_EQ(runs[6]->style.style.border_size, 3);
    // Shadow to the west and a border of 3 reach out of the run on the left.
    EXPECT_EQ(runs[6]->extent.left, -3 - 7);
    // The shadow falls to the other side, so only the border's 3 pixels count here.
    EXPECT_EQ(runs[6]->extent.right, 3);
}

TEST_F(Layout, ConstantValuesAreLookedUp)
{
    // The fixture's parse() passes no VM, and constants are looked up in one, so this test calls
    // the parser directly.
    VMState* vm = vm_open();
    ASSERT_NE(vm, nullptr);
    // LAYOUTNAME exists but holds a string, so it fails with ERR_VALUEEXPECTED, while a name that
    // is not registered gives ERR_FINDCST.
    static const ConstantEntry constants[] = {{"LAYOUTRED", nullptr, 0xFF0000}, {"LAYOUTNAME", "x", 0}, {}};
    vm_register_constants(vm, constants, 0);
    for (const auto& [text, code] : std::vector<std::pair<std::string, int>>{
             {"[color=#LAYOUTRED]x", 0}, {"[color=#LAYOUTNAME]x", ERR_VALUEEXPECTED}, {"[color=#NOSUCH]x", ERR_FINDCST}}) {
        SCOPED_TRACE(text);
        std::vector<char> buffer(text.size() + 1);
        // Two entries follow the fixture's sizing: one for the single [color] in each text, plus
        // one.
        int32_t stack[2] = {};
        TextRun* runs = nullptr;
        BulletLabel* labels = nullptr;
        int32_t ex = 0, h = 0, bw = 0;
        // The six zeros after the stack size are reuse_wrap, reuse_tabs, indent, tabs_as_blanks,
        // wrap and literal; the one after the alignment is uses_pens.
        EXPECT_EQ(text_parse_format_codes(vm, &params, text.data(), text.size(), buffer.data(), stack, 2, 0, 0, 0, 0, 0,
                                          0, TEXTALIGN_LEFT, 0, &runs, &labels, &ex, &h, &bw),
                  code);
        if (code == 0 && runs) {
            EXPECT_EQ(runs->style.style.colour, 0xFF0000u);
        }
        // No Parsed owns these, so each pass frees its own, on the refused rows too.
        text_runs_free(runs);
        bullet_labels_free(labels);
    }
    vm_close(vm);
}

TEST_F(Layout, CountsSizeTheColourStackAndTheWrapTable)
{
    // Case, and blanks or newlines after the bracket, do not matter to the count. The escaped
    // [[color is counted as well, so the result is an upper bound that may leave a stack entry
    // spare.
    const std::string t = "[color=1][ \n COLOR=2][pen=3][[color";
    EXPECT_EQ(text_count_code(t.data(), t.size(), "color"), 3u);
    EXPECT_EQ(text_count_code(t.data(), t.size(), "pen"), 1u);
    // Blank, tab, newline, return, soft hyphen and zero width space are six breaks, and the count
    // is one more, 7. The literal is split because the f would otherwise be read as part of the
    // hex escape.
    const std::string b = "a b\tc\nd\re\xC2\xAD" "f\xE2\x80\x8Bg";
    EXPECT_EQ(text_count_breaks(b.data(), b.size(), TEXT_ENCODING_UTF8), 7u);
    // Read as single bytes, the two UTF-8 sequences are no breaks, which leaves four and the extra
    // one.
    EXPECT_EQ(text_count_breaks(b.data(), b.size(), TEXT_ENCODING_ISO8859_1), 5u);
    // A sequence cut off at the end of the text is no break and is not read past.
    const std::string cut = "a\xE2\x80";
    EXPECT_EQ(text_count_breaks(cut.data(), cut.size(), TEXT_ENCODING_UTF8), 1u);
}

}  // namespace
