// Placement and layout over the built-in fonts: tabs, word wrapping with trimming and soft
// hyphens, the stored wrap table, lists and their labels, alignment of the lines, the
// rendered images, the option readers, and the measuring cost of long paragraphs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graphics/bitmap.h"
#include "tests/display/drawopts/options_table.h"
#include "tests/graphics/common/pixel_access.h"
#include "tests/text/layout/layout_fixture.h"
#include "text/text_layout_args.h"
#include "vm/vm_api.h"

namespace {

using pixel_access::bit_at;

struct Place {
    int32_t x, y;
    std::string text;
};

std::vector<Place> places(const Parsed& p)
{
    std::vector<Place> v;
    for (const TextRun* r = p.runs; r; r = r->next) v.push_back({r->x, r->y, std::string(r->text, size_t(r->length))});
    return v;
}

void expect_places(const Parsed& p, const std::vector<Place>& want)
{
    const auto got = places(p);
    ASSERT_EQ(got.size(), want.size()) << p.joined();
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].text, want[i].text) << i;
        EXPECT_EQ(got[i].x, want[i].x) << i << " " << want[i].text;
        EXPECT_EQ(got[i].y, want[i].y) << i << " " << want[i].text;
    }
}

// ---- tabs ----

TEST_F(Layout, TabsGoToTheNextStopOrToANewLineAtTheWrapWidth)
{
    params.tab_stops[0] = 100;
    params.tab_stops[1] = 200;
    params.tab_count = 2;
    struct Case {
        std::string text;
        int32_t wrap;
        std::vector<Place> want;
    };
    const std::string fifteen(15, 'a');  // 120 pixels
    const Case cases[] = {
        {"ab\tc", 150, {{0, 0, "ab"}, {100, 0, "c"}}},
        {fifteen + "\tb", 150, {{0, 0, fifteen}, {0, 8, "b"}}},  // the stop 200 lies beyond the wrap width
        {fifteen + "\tb", 0, {{0, 0, fifteen}, {200, 0, "b"}}},
        {std::string(26, 'a') + "\tb", 0, {{0, 0, std::string(26, 'a')}, {0, 8, "b"}}},  // no stop further right
        {"\t\tx", 0, {{200, 0, "x"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<int32_t> positions(4, 77);
        params.tab_positions = positions.data();
        Parsed p;
        parse(p, c.text, ParseOptions{.wrap = c.wrap});
        ASSERT_EQ(p.code, 0);
        expect_places(p, c.want);
        // The decisions are stored, and a reused table gives the same places without the
        // wrap width that made them.
        Parsed again;
        parse(again, c.text, ParseOptions{.reuse_tabs = 1});
        expect_places(again, c.want);
        params.tab_positions = nullptr;
    }
    // With tabs as blanks a tab is a blank of the run.
    Parsed blank;
    parse(blank, "a\tb", ParseOptions{.tabs_as_blanks = 1});
    expect_places(blank, {{0, 0, "a b"}});
}

// ---- word wrapping ----

TEST_F(Layout, WrappingBreaksBeforeTheWordThatPassesTheWidth)
{
    struct Case {
        std::string text;
        int32_t wrap;
        int32_t align;
        std::vector<Place> want;
    };
    const Case cases[] = {
        {"aaa bbb ccc", 80, TEXTALIGN_LEFT, {{0, 0, "aaa bbb "}, {0, 8, "ccc"}}},
        {"aaa bbb ccc", 88, TEXTALIGN_LEFT, {{0, 0, "aaa bbb ccc"}}},
        // Two blanks stay at a wrapped line's end when left-aligned and not underlined.
        {"aaa  bbb", 48, TEXTALIGN_LEFT, {{0, 0, "aaa  "}, {0, 8, "bbb"}}},
        {"aaa  bbb", 48, TEXTALIGN_CENTER, {{0, 0, "aaa"}, {0, 8, "bbb"}}},
        {"[u]aaa  bbb", 48, TEXTALIGN_LEFT, {{0, 0, "aaa"}, {0, 8, "bbb"}}},
        // A word longer than the wrap width stays on its line.
        {std::string(20, 'w'), 80, TEXTALIGN_LEFT, {{0, 0, std::string(20, 'w')}}},
        {"a " + std::string(20, 'w'), 80, TEXTALIGN_LEFT, {{0, 0, "a "}, {0, 8, std::string(20, 'w')}}},
        // A newline ends the line; the next one starts at 0.
        {"ab\ncd", 0, TEXTALIGN_LEFT, {{0, 0, "ab"}, {0, 8, "cd"}}},
        // A style change inside a word: the word's runs move together.
        {"aaaa bb[b]bb", 64, TEXTALIGN_LEFT, {{0, 0, "aaaa "}, {0, 8, "bb"}, {16, 8, "bb"}}},
        // Soft hyphens: a break behind one shows a hyphen; one where no line breaks shows nothing.
        {"aaaa ex\xC2\xADtra", 64, TEXTALIGN_LEFT, {{0, 0, "aaaa ex-"}, {0, 8, "tra"}}},
        {"aaaa ex\xC2\xADtra", 0, TEXTALIGN_LEFT, {{0, 0, "aaaa extra"}}},
        {"aaaa ex\xC2\xAD\xC2\xADtra", 64, TEXTALIGN_LEFT, {{0, 0, "aaaa ex-"}, {0, 8, "tra"}}},
        // Justified text keeps every word as a run and leaves the blanks out.
        {"aa bb", 0, TEXTALIGN_JUSTIFIED, {{0, 0, "aa"}, {24, 0, "bb"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Parsed p;
        parse(p, c.text, ParseOptions{.wrap = c.wrap, .align = c.align});
        ASSERT_EQ(p.code, 0);
        expect_places(p, c.want);
    }
}

TEST_F(Layout, TheFirstLineStartsAtTheIndentAndTheEndIsReported)
{
    Parsed p;
    parse(p, "ab cd", ParseOptions{.wrap = 40, .indent = 16});
    ASSERT_EQ(p.code, 0);
    expect_places(p, {{16, 0, "ab "}, {0, 8, "cd"}});
    EXPECT_EQ(p.end_x, 16);
    EXPECT_EQ(p.height, 8);
    Parsed nl;
    parse(nl, "\n");
    EXPECT_EQ(nl.end_x, 0);
    EXPECT_EQ(nl.height, 8);
    params.line_spacing = 3;
    Parsed spaced;
    parse(spaced, "a\nb");
    expect_places(spaced, {{0, 0, "a"}, {0, 11, "b"}});
}

TEST_F(Layout, AStoredWrapTableGivesTheSameBreaksWithoutMeasuring)
{
    const std::string text = "one two three four five six seven eight nine ten";
    std::vector<int32_t> table(text_count_breaks(text.data(), text.size(), TEXT_ENCODING_UTF8), -1);
    params.wrap_table = table.data();
    Parsed first;
    parse(first, text, ParseOptions{.wrap = 100});
    ASSERT_EQ(first.code, 0);
    ASSERT_GT(params.wrap_table_count, 0);
    Parsed again;
    parse(again, text, ParseOptions{.reuse_wrap = 1});
    ASSERT_EQ(again.code, 0);
    const auto a = places(first), b = places(again);
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].text, b[i].text);
        EXPECT_EQ(a[i].y, b[i].y);
    }
    EXPECT_GT(a.back().y, 0);
    params.wrap_table = nullptr;
    params.wrap_table_count = 0;
}

// A 10 KB paragraph costs a bounded number of measured bytes per byte of text, however
// long its lines are (re-measuring the waiting text at every word end would grow with the
// square of the line length).
TEST_F(Layout, LongWrappedParagraphsAreMeasuredInLinearTime)
{
    Font* sans = open(":::default_sans", 16);
    ASSERT_NE(sans, nullptr);
    std::string text;
    const char* words[] = {"lorem", "ipsum", "dolor", "sit", "amet", "consectetur", "adipiscing", "elit", "sed"};
    for (size_t i = 0; text.size() < 10240; ++i) text += std::string(words[i % 9]) + " ";
    for (Font* f : {topaz, sans}) {
        params.font = f;
        for (int32_t wrap : {600, 1 << 28}) {
            SCOPED_TRACE(std::to_string(wrap));
            const uint64_t before = font_measured_bytes();
            Parsed p;
            parse(p, text, ParseOptions{.wrap = wrap});
            ASSERT_EQ(p.code, 0);
            const uint64_t cost = font_measured_bytes() - before;
            EXPECT_LT(cost, 4 * text.size());
            if (wrap == 600) {
                for (const TextRun* r = p.runs; r; r = r->next)
                    EXPECT_LE(r->x + r->extent.needed_width, 600 + 8) << std::string(r->text, size_t(r->length));
            }
        }
    }
}

// ---- lists ----

TEST_F(Layout, ListLabelsCountInEveryForm)
{
    struct Case {
        int32_t bullet, counter;
        const char* label;
    };
    const Case cases[] = {
        {BULLET_NUMERIC, 0, "1. "},          {BULLET_NUMERICSINGLE, 9, "10) "},  {BULLET_NUMERICDOUBLE, 2, "(3) "},
        {BULLET_LALPHA, 0, "a. "},           {BULLET_LALPHA, 1, "b. "},          {BULLET_LALPHA, 25, "z. "},
        {BULLET_LALPHA, 26, "aa. "},         {BULLET_UALPHASINGLE, 27, "BB) "}, {BULLET_LROMAN, 1993, "mcmxciv. "},
        {BULLET_UROMANDOUBLE, 3, "(IV) "},   {BULLET_DASH, 5, "- "},            {BULLET_NONE, 0, ""},
        {0x263A, 0, "\xE2\x98\xBA "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(text_bullet_label(c.bullet, c.counter, true, true), c.label);
    }
    EXPECT_EQ(text_bullet_label(BULLET_CIRCLE, 0, true, true), "\xE2\x80\xA2 ");
    EXPECT_EQ(text_bullet_label(BULLET_CIRCLE, 0, true, false), "* ");
    EXPECT_EQ(text_bullet_label(BULLET_CROSS, 0, false, false), "\xD7 ");
}

TEST_F(Layout, ListItemsGetBulletsByDepth)
{
    params.list_mode = 1;
    for (int k = 0; k < TEXT_LIST_LEVELS; ++k) {
        params.list_bullets[k] = BULLET_NUMERIC;
        params.list_indents[k] = 2;
    }
    Parsed p;
    parse(p, "a\n\tb\n\tc\nd");
    ASSERT_EQ(p.code, 0);
    EXPECT_EQ(p.blank_width, 8);
    // Bullets at the item's x, the text behind the widest label of its sub-list; each tab
    // indents by two blanks.
    expect_places(p, {{0, 0, "1. "},
                      {24, 0, "a"},
                      {16, 8, "1. "},
                      {40, 8, "b"},
                      {16, 16, "2. "},
                      {40, 16, "c"},
                      {0, 24, "2. "},
                      {24, 24, "d"}});
    const auto runs = p.list();
    EXPECT_EQ(runs[0]->bullet, BULLET_NUMERIC);
    EXPECT_EQ(runs[6]->item, 3);
    EXPECT_EQ(params.list_line_count, 4);

    // Tabs only before a line's first character (codes are none, escaped brackets are),
    // one level deeper than the line before at most (a line without text counts).
    const std::pair<const char*, int> depths[] = {
        {"a\n\t\tb", ERR_WRONGUSAGE}, {"a\tb", ERR_WRONGUSAGE},   {"\t\ta", ERR_WRONGUSAGE},
        {"[[\ta", ERR_WRONGUSAGE},     {"a\n[b]\tb", 0},          {"a\n\t\n\t\tb", 0},
    };
    for (const auto& [text, code] : depths) {
        SCOPED_TRACE(text);
        Parsed e;
        parse(e, text);
        EXPECT_EQ(e.code, code);
        if (code) {
            EXPECT_EQ(e.runs, nullptr);
        }
    }
    // The spacing of the shallower level goes before an item.
    params.list_spacings[0] = 3;
    params.list_spacings[1] = 50;
    Parsed spaced;
    parse(spaced, "a\n\tb\nc");
    ASSERT_EQ(spaced.code, 0);
    const auto sr = spaced.list();
    ASSERT_EQ(sr.size(), 6u);
    EXPECT_EQ(sr[2]->y, 8 + 3);
    EXPECT_EQ(sr[4]->y, 16 + 6);
    params.list_spacings[0] = params.list_spacings[1] = 0;
    params.frame = 5;
    Parsed frame;
    parse(frame, "a\nb");
    EXPECT_EQ(frame.code, ERR_ANIMFRAME);
}

// ---- layout ----

// The columns of the last set pixel of each 8-pixel line of a mask.
std::vector<int32_t> last_ink_columns(Bitmap* mask, int32_t lines)
{
    std::vector<int32_t> out;
    for (int32_t l = 0; l < lines; ++l) {
        int32_t last = -1;
        for (int32_t y = l * 8; y < l * 8 + 8; ++y)
            for (int32_t x = 0; x < mask->width; ++x)
                if (bit_at(mask, x, y)) last = std::max(last, x);
        out.push_back(last);
    }
    return out;
}

TEST_F(Layout, RightAlignedLinesEndOnTheWidestLinesLastInkPixel)
{
    Parsed p;
    parse(p, "MM\nMMMM\nM", ParseOptions{.align = TEXTALIGN_RIGHT});
    ASSERT_EQ(p.code, 0);
    LayoutResult r{};
    ASSERT_EQ(text_layout(&params, 0, 500, 0, TEXTALIGN_RIGHT, 0, p.runs, &r, p.blank_width, 0, nullptr, 0), 0);
    EXPECT_EQ(r.width, 32);  // not the wrap width
    EXPECT_EQ(r.x_offset, 0);
    ASSERT_NE(r.mask, nullptr);
    ASSERT_NE(r.image, nullptr);
    const auto last = last_ink_columns(r.mask, 3);
    EXPECT_EQ(last[1], 24 + 5);  // topaz's M has ink in columns 2 to 5
    EXPECT_EQ(last[0], last[1]);
    EXPECT_EQ(last[2], last[1]);
    // The widest line stays where it is: its first ink column is the M's column 2.
    int32_t first = -1;
    for (int32_t x = 0; x < r.width && first < 0; ++x)
        for (int32_t y = 8; y < 16; ++y)
            if (bit_at(r.mask, x, y)) first = x;
    EXPECT_EQ(first, 2);
    text_layout_result_free(&r);
}

TEST_F(Layout, JustifiedLinesAreFilledExceptALooseLastLine)
{
    struct Case {
        const char* text;
        std::vector<Place> want;
    };
    const Case cases[] = {
        // The second line's gap (32) goes to its one word start; the last line keeps its place.
        {"aaaaaaaaa bb cc ddddddd e f",
         {{0, 0, "aaaaaaaaa"}, {0, 8, "bb"}, {56, 8, "cc"}, {0, 16, "ddddddd"}, {64, 16, "e"}, {0, 24, "f"}}},
        // A last line whose gap per word start exceeds two blanks stays left-aligned ...
        {"aaaaaaaaa bb c", {{0, 0, "aaaaaaaaa"}, {0, 8, "bb"}, {24, 8, "c"}}},
        // ... one with a gap of at most two blanks is filled.
        {"aaaaaaaaa bbb ccc", {{0, 0, "aaaaaaaaa"}, {0, 8, "bbb"}, {48, 8, "ccc"}}},
        // The pixels go one at a time, left to right, to the word starts.
        {"aaaaaaaaaaa b c d\nx", {{0, 0, "aaaaaaaaaaa"}, {0, 8, "b"}, {40, 8, "c"}, {80, 8, "d"}, {0, 16, "x"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Parsed p;
        parse(p, c.text, ParseOptions{.wrap = 80 + (c.text[10] == 'a' ? 16 : 0), .align = TEXTALIGN_JUSTIFIED});
        ASSERT_EQ(p.code, 0);
        LayoutResult r{};
        ASSERT_EQ(text_layout(&params, 0, 96, 0, TEXTALIGN_JUSTIFIED, 1, p.runs, &r, p.blank_width, 0, nullptr, 0), 0);
        expect_places(p, c.want);
    }
}

TEST_F(Layout, ImagesHoldTheTextWithItsEffects)
{
    // One line: the indent comes off, the image starts at the text.
    Parsed p;
    parse(p, "[edge=$00FF00,1]I[/edge] [shadow=$FF0000,2,3]I", ParseOptions{.indent = 40});
    ASSERT_EQ(p.code, 0);
    LayoutResult r{};
    ASSERT_EQ(text_layout(&params, 40, 0, 0, TEXTALIGN_LEFT, 0, p.runs, &r, 0, 0, nullptr, 0), 0);
    EXPECT_EQ(r.indent, 40);
    EXPECT_EQ(r.x_offset, -1);  // the border reaches one pixel left
    EXPECT_EQ(r.y_offset, -1);
    EXPECT_EQ(r.width, 1 + 24 + 2);
    EXPECT_EQ(r.height, 8 + 2 + 2);
    ASSERT_NE(r.image, nullptr);
    ASSERT_NE(r.mask, nullptr);
    // Text pixels are white, the border green, the shadow red.
    int white = 0, green = 0, red = 0;
    for (int32_t y = 0; y < r.height; ++y)
        for (int32_t x = 0; x < r.width; ++x) {
            if (!bit_at(r.mask, x, y)) continue;
            const uint32_t c = pixel_access::word_at(r.image, x, y) & 0xFFFFFF;
            white += c == 0xFFFFFF;
            green += c == 0x00FF00;
            red += c == 0xFF0000;
        }
    EXPECT_GT(white, 10);
    EXPECT_GT(green, 10);
    EXPECT_GT(red, 4);
    text_layout_result_free(&r);

    // A word longer than the wrap width overflows its line, and the image is cut there.
    Parsed wide;
    parse(wide, std::string(20, 'w'), ParseOptions{.wrap = 80});
    ASSERT_EQ(wide.code, 0);
    ASSERT_EQ(text_layout(&params, 0, 80, 0, TEXTALIGN_LEFT, 0, wide.runs, &r, 0, 0, nullptr, 0), 0);
    EXPECT_EQ(r.width, 80);
    EXPECT_EQ(r.height, 9);
    text_layout_result_free(&r);

    // An anti-aliased font gets an alpha plane instead of a mask.
    params.font = open(":::default_sans", 16);
    params.style.style |= TEXTSTYLE_ANTIALIAS;
    Parsed aa;
    parse(aa, "Hello");
    ASSERT_EQ(aa.code, 0);
    ASSERT_EQ(text_layout(&params, 0, 0, 1, TEXTALIGN_LEFT, 0, aa.runs, &r, 0, 0, nullptr, 0), 0);
    ASSERT_NE(r.alpha, nullptr);
    EXPECT_EQ(r.mask, nullptr);
    int covered = 0;
    for (int32_t y = 0; y < r.height; ++y)
        for (int32_t x = 0; x < r.width; ++x) covered += pixel_access::byte_at(r.alpha, x, y) > 0;
    EXPECT_GT(covered, 50);
    text_layout_result_free(&r);
}

// ---- option readers ----

TEST_F(Layout, TabsAndListOptionsAreReadFromTables)
{
    using namespace options_table;
    VMState* vm = vm_open();
    ASSERT_NE(vm, nullptr);
    struct Case {
        Value options;
        int code;
    };
    {
        vm_set_top(vm, 0);
        push(vm, tab({{"tabs", lst({300, 100, 200})}}));
        int given = 0;
        ASSERT_EQ(text_read_tabs_option(vm, 1, &params, &given), 0);
        EXPECT_EQ(given, 1);
        ASSERT_EQ(params.tab_count, 3);
        EXPECT_EQ(params.tab_stops[0], 100);
        EXPECT_EQ(params.tab_stops[2], 300);
    }
    std::vector<Value> many;
    for (int i = 0; i < 32; ++i) many.push_back(i);
    const std::vector<std::pair<Value, int>> tabs = {
        {tab({}), 0}, {tab({{"tabs", 5}}), ERR_TABEXPECTED3}, {tab({{"tabs", lst({1, "x"})}}), ERR_NUMTABLEARG},
        {tab({{"tabs", lst(many)}}), ERR_INTERNAL}};
    for (const auto& [options, code] : tabs) {
        vm_set_top(vm, 0);
        push(vm, options);
        int given = 0;
        EXPECT_EQ(text_read_tabs_option(vm, 1, &params, &given), code);
        if (code == ERR_NUMTABLEARG) {
            EXPECT_STREQ(error_arg_string(), "tabs");
        }
    }

    vm_set_top(vm, 0);
    push(vm, tab({{"deflistindent", 6}, {"listbullet", lst({BULLET_LROMAN, BULLET_DASH})}, {"listspacing", lst({-2})}}));
    int given = 0;
    ASSERT_EQ(text_read_list_options(vm, 1, &params, 1, &given), 0);
    EXPECT_EQ(given, 1);
    EXPECT_EQ(params.list_bullets[0], BULLET_LROMAN);
    EXPECT_EQ(params.list_bullets[1], BULLET_DASH);
    EXPECT_EQ(params.list_bullets[2], 1);
    EXPECT_EQ(params.list_indents[31], 6);
    EXPECT_EQ(params.list_offsets[5], 0);
    EXPECT_EQ(params.list_spacings[0], -2);
    const std::vector<std::pair<Value, int>> lists = {{tab({{"deflistoffset", -1}}), ERR_WRONGUSAGE},
                                                      {tab({{"listindent", lst({-1})}}), ERR_WRONGUSAGE},
                                                      {tab({{"listbullet", 3}}), ERR_TABEXPECTED3}};
    for (const auto& [options, code] : lists) {
        vm_set_top(vm, 0);
        push(vm, options);
        EXPECT_EQ(text_read_list_options(vm, 1, &params, 0, &given), code);
    }
    vm_close(vm);
}

}  // namespace
