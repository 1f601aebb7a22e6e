// What the display, screen, backfill, application icon, menu, icon list and palette
// declarations record, their error cases, and the include mechanism's source map.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>
#include <string>
#include <unistd.h>

#include "compiler/compiler.h"
#include "compiler/preprocessor.h"
#include "base/error_codes.h"

namespace {

// Holds the result next to what the preprocessor recorded, so a test can check both after one
// compile.
struct Compiled {
    CompileResult result;
    PreprocessorInfo info;
};

// The chunk itself is dropped; these tests care only about the result and the recorded
// declarations. The name stands for the main source in the line map and in warnings, which is why
// the include tests pass main.gxs.
Compiled compile(const std::string& src, const char* name = "test.gxs")
{
    Compiled c;
    CompileOptions opt;
    opt.preprocessor = &c.info;
    ChunkFunction main;
    c.result = compile_to_chunk(src.data(), src.size(), name, main, opt);
    return c;
}

// Finds the entry of a type by its zero-based position among entries of that type, in the order
// they were recorded. The result points into info, so it must not be used after that info is
// replaced.
const PreprocessorEntry* find_entry(const PreprocessorInfo& info, int32_t type, int index = 0)
{
    for (const PreprocessorEntry& e : info.entries)
        if (e.type == type && index-- == 0) return &e;
    return nullptr;
}

// A null arg means the row does not check the argument.
struct ErrorCase {
    const char* source;
    int code;
    const char* arg;
};

// Compiles each row by itself and checks the code, and the argument where one is given. Lines are
// not compared here.
void expect_errors(const ErrorCase* cases, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        Compiled c = compile(cases[i].source);
        EXPECT_EQ(c.result.code, cases[i].code) << cases[i].source;
        if (cases[i].arg) {
            EXPECT_EQ(c.result.arg, cases[i].arg) << cases[i].source;
        }
    }
}

TEST(DisplayDecl, FieldsAndFlags)
{
    // The first declaration sets many fields at once, the second has its own id and a single
    // field, and the third is empty to show the defaults. Borderless is given twice on purpose.
    Compiled c = compile(
        "@DISPLAY {Title = \"Main\", Width = 320, Height = 200, Borderless = 1, Borderless = 0,\n"
        "  Sizeable = True, Monitor = 1, ScaleMode = 2, ScaleWidth = \"50%\", SmoothScale = 0,\n"
        "  Mode = \"FullScreen\", ScrDepth = 16, VSync = 1, Menu = 3, BGPic = 7,\n"
        "  DragRegion = {{x = 0, y = 0, width = 10, height = 5}, {}, {type = 1, x = 1, y = 2,\n"
        "  width = 3, height = 4}}, Backfill = {type = \"color\", color = $FF0000}}\n"
        "@DISPLAY 2, {Hidden = 1}\n"
        "@DISPLAY {}\n");
    ASSERT_EQ(c.result.code, 0) << c.result.line;
    const PreprocessorEntry* e = find_entry(c.info, RES_DISPLAY);
    ASSERT_NE(e, nullptr);
    const PPDisplay& d = e->display;
    // A declaration without an id belongs to display 1.
    EXPECT_EQ(e->id, 1);
    EXPECT_EQ(e->value, -1);
    EXPECT_EQ(d.title, "Main");
    EXPECT_EQ(d.width, 320);
    EXPECT_EQ(d.height, 200);
    EXPECT_EQ(d.x, -100000);  // centred unless given
    // The later Borderless = 0 wins over the earlier 1, so the flag ends up clear.
    EXPECT_EQ(d.flags & DISP_BORDERLESS, 0u);
    EXPECT_NE(d.flags & DISP_SIZEABLE, 0u);
    EXPECT_NE(d.flags & DISP_ACTIVE, 0u);
    EXPECT_NE(d.flags & DISP_LAYERSCALE, 0u);
    EXPECT_NE(d.flags & DISP_BGPIC, 0u);
    EXPECT_EQ(d.flags & DISP_SMOOTHSCALE, 0u);
    // A clear smooth-scale flag could mean either 0 or not given, so a second flag records that
    // the script set it.
    EXPECT_NE(d.flags2 & DISP2_SMOOTHSCALE_GIVEN, 0u);
    EXPECT_NE(d.flags2 & DISP2_VSYNC, 0u);
    // Scripts count monitors from 1, the record from 0.
    EXPECT_EQ(d.monitor, 0);
    // A percentage is stored as a negative number, which sets "50%" apart from a plain width of
    // 50.
    EXPECT_EQ(d.scale_width, -50);
    EXPECT_EQ(d.screen.mode, DISPLAY_MODE_FULLSCREEN);
    EXPECT_EQ(d.screen.depth, 16);
    EXPECT_EQ(d.menu, 3);
    EXPECT_EQ(d.bgpic, 7);
    // ASSERT, because the lines below index both regions.
    ASSERT_EQ(d.drag_regions.size(), 2u);  // the empty table is skipped
    // This region gave no type and gets 14, while the next one keeps the type = 1 it gave.
    EXPECT_EQ(d.drag_regions[0].shape, 14);
    EXPECT_EQ(d.drag_regions[1].shape, 1);
    EXPECT_EQ(d.drag_regions[1].height, 4);
    // A Backfill inside @DISPLAY is stored in that display's own screen settings, not in the
    // global ones that @BACKFILL writes.
    EXPECT_EQ(d.screen.backfill.type, BACKFILL_COLOR);
    EXPECT_EQ(d.screen.backfill.color, 0xFF0000u);

    const PreprocessorEntry* second = find_entry(c.info, RES_DISPLAY, 1);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->id, 2);
    EXPECT_NE(second->display.flags & DISP_HIDDEN, 0u);
    EXPECT_EQ(second->display.flags & DISP_ACTIVE, 0u);  // only display 1 starts active
    // every @DISPLAY appends, also for an id declared before
    const PreprocessorEntry* third = find_entry(c.info, RES_DISPLAY, 2);
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(third->id, 1);
    // The fields below were not given, so these are the defaults for title, width and mode.
    EXPECT_EQ(third->display.title, "Glimmerix");
    EXPECT_EQ(third->display.width, 640);
    EXPECT_EQ(third->display.screen.mode, DISPLAY_MODE_WINDOWED);
}

TEST(DisplayDecl, OlderCommandsWriteTheNewestDisplayOne)
{
    // Three displays are declared, with ids 1, 2 and 1, so the newest display 1 is the third
    // entry, at index 2. The % commands that follow must change that entry and leave the others as
    // they are.
    Compiled c = compile("@DISPLAY {Title = \"first\"}\n@DISPLAY 2, {}\n@DISPLAY {Title = \"second\"}\n"
                         "%TITLE = \"renamed\"\n%DISPLAYSIZE = 320/-200\n%DISPLAYCOLOR = $FF\n"
                         "%DISPLAYDESKTOP()\n");
    ASSERT_EQ(c.result.code, 0) << c.result.line;
    // The earlier entry with the same id keeps its title.
    EXPECT_EQ(find_entry(c.info, RES_DISPLAY, 0)->display.title, "first");
    const PPDisplay& d = find_entry(c.info, RES_DISPLAY, 2)->display;
    EXPECT_EQ(d.title, "renamed");
    EXPECT_EQ(d.width, 320);
    // The sign of the height is kept, not turned positive or refused.
    EXPECT_EQ(d.height, -200);
    EXPECT_EQ(d.color, 0xFFu);
    EXPECT_EQ(d.screen.desktop, 1);
    // The % commands changed an existing entry and did not append a fourth.
    EXPECT_EQ(find_entry(c.info, RES_DISPLAY, 3), nullptr);

    // with no display declared, the older commands make display 1
    c = compile("%TITLE = \"made\"\n");
    // The new compile replaced the old entries, so the reference d from above must not be used
    // from here on.
    ASSERT_EQ(c.result.code, 0);
    ASSERT_NE(find_entry(c.info, RES_DISPLAY), nullptr);
    EXPECT_EQ(find_entry(c.info, RES_DISPLAY)->id, 1);
    EXPECT_EQ(find_entry(c.info, RES_DISPLAY)->display.title, "made");
    EXPECT_EQ(compile("%TITLE = 5\n").result.code, ERR_STRINGEXPECTED);
}

TEST(DisplayDecl, Errors)
{
    // Where an unknown key or mode is reported, the argument names it, with the key in lower case:
    // Colour comes back as colour. A coordinate of 100000 gets the same code as a region that
    // lacks its height.
    const ErrorCase cases[] = {
        {"@DISPLAY {ScaleMode = 3}\n", ERR_WRONGUSAGE, nullptr},
        {"@DISPLAY {Mode = \"windwed\"}\n", ERR_UNKNOWNTAG, "windwed"},
        {"@DISPLAY {Colour = 1}\n", ERR_UNKNOWNTAG, "colour"},
        {"@DISPLAY {Title = 3}\n", ERR_STRINGEXPECTED, nullptr},
        {"@DISPLAY 1.5, {}\n", ERR_INTEXPECTED, nullptr},
        {"@DISPLAY 2 {}\n", ERR_NOCOMMA, nullptr},
        {"@DISPLAY {DragRegion = {{x = 1, y = 2, width = 3}}}\n", ERR_MISSINGPARAMTR, nullptr},
        {"@DISPLAY {DragRegion = {{x = 100000, y = 2, width = 3, height = 4}}}\n", ERR_MISSINGPARAMTR,
         nullptr},
        {"@DISPLAY {SizeRegion = {{x = 1, y = 2, width = 3, height = 4, depth = 1}}}\n", ERR_UNKNOWNTAG,
         "depth"},
    };
    expect_errors(cases, std::size(cases));

    // at most 63 regions
    auto regions = [](int n) {
        // Each region is followed by a comma, the last one too, so the case that compiles also
        // shows that a trailing comma in a table is accepted.
        std::string s = "@DISPLAY {DragRegion = {";
        for (int i = 0; i < n; i++) s += "{x = 1, y = 1, width = 1, height = 1},";
        return s + "}}\n";
    };
    EXPECT_EQ(compile(regions(63)).result.code, 0);
    // One region more than the limit fails the whole declaration instead of being dropped.
    EXPECT_EQ(compile(regions(64)).result.code, ERR_INTERNAL);
}

TEST(ScreenAndBackfill, LegacySettings)
{
    // These two commands fill the single global screen record and, unlike @DISPLAY, do not append
    // entries.
    Compiled c = compile(
        "@SCREEN {Mode = \"ask\", Width = 800, Height = 600, Depth = 24, HideTitleBar = 1}\n"
        "@BACKFILL {Type = \"Gradient\", StartColor = $000000, EndColor = $FFFFFF}\n");
    ASSERT_EQ(c.result.code, 0);
    EXPECT_EQ(c.info.screen.mode, DISPLAY_MODE_ASK);
    EXPECT_EQ(c.info.screen.width, 800);
    EXPECT_EQ(c.info.screen.height, 600);
    EXPECT_EQ(c.info.screen.depth, 24);
    EXPECT_EQ(c.info.screen.desktop, -1);  // not given
    EXPECT_EQ(c.info.screen.backfill.type, BACKFILL_GRADIENT);
    // StartColor is stored in the same field that a plain colour backfill uses, with end_color
    // beside it.
    EXPECT_EQ(c.info.screen.backfill.color, 0u);
    EXPECT_EQ(c.info.screen.backfill.end_color, 0xFFFFFFu);
    EXPECT_TRUE(c.info.entries.empty());

    // a picture backfill from a file declares a brush with the next automatic id
    c = compile("@BACKFILL {Type = \"picture\", BrushFile = \"bg.png\", LinkBrushFile = 0}\n"
                "@BACKFILL {Type = \"texture\", BrushFile = \"tex.png\"}\n");
    ASSERT_EQ(c.result.code, 0);
    const PreprocessorEntry* b1 = find_entry(c.info, RES_BRUSH);
    const PreprocessorEntry* b2 = find_entry(c.info, RES_BRUSH, 1);
    // Both pointers are read below, so a missing brush has to stop the test here.
    ASSERT_TRUE(b1 && b2);
    EXPECT_GE(b1->id, PP_BACKFILL_BRUSH_BASE);
    // The second brush takes the id after the first, so the two declarations do not share one.
    EXPECT_EQ(b2->id, b1->id + 1);
    EXPECT_EQ(b1->name, "bg.png");
    EXPECT_EQ(b1->linked, 0);
    // A brush file is linked unless LinkBrushFile = 0 says otherwise.
    EXPECT_EQ(b2->linked, 1);
    // There is one global backfill, so the second declaration replaces the first, though both
    // brushes stay recorded.
    EXPECT_EQ(c.info.screen.backfill.brush, b2->id);

    // The first three rows name a valid type but leave out what it needs: a gradient without its
    // start and end colours, a colour fill without Color, a picture without a brush. All give
    // ERR_BACKFILL, while a misspelt type or key gives ERR_UNKNOWNTAG with the word.
    const ErrorCase cases[] = {
        {"@BACKFILL {Type = \"gradient\", Color = 5}\n", ERR_BACKFILL, nullptr},
        {"@BACKFILL {Type = \"color\"}\n", ERR_BACKFILL, nullptr},
        {"@BACKFILL {Type = \"picture\"}\n", ERR_BACKFILL, nullptr},
        {"@BACKFILL {Type = \"stripes\"}\n", ERR_UNKNOWNTAG, "stripes"},
        {"@BACKFILL {Shade = 1}\n", ERR_UNKNOWNTAG, "shade"},
        {"@SCREEN {Mode = \"tiny\"}\n", ERR_UNKNOWNTAG, "tiny"},
        {"@SCREEN {Size = 1}\n", ERR_UNKNOWNTAG, "size"},
        // the value of an unknown key is read first: its own error comes before 1222
        {"@SCREEN {Size = #nothere}\n", ERR_FINDCST, nullptr},
    };
    expect_errors(cases, std::size(cases));
}

TEST(AppIcon, FileAndTable)
{
    // The file form makes an entry, and the table form fills the fixed icon slots instead, so the
    // two can stand side by side in one script.
    Compiled c = compile("@APPICON \"first.ico\"\n@APPICON \"second.ico\"\n"
                         "@APPICON {Ic32x32 = \"a32.png\", Ic16x16s = \"s16.png\", DefaultIcon = \"32X32\"}\n");
    ASSERT_EQ(c.result.code, 0);
    // only the last icon file counts
    ASSERT_NE(find_entry(c.info, RES_APPICON), nullptr);
    EXPECT_EQ(find_entry(c.info, RES_APPICON)->name, "second.ico");
    // The second file took the place of the first rather than adding another entry.
    EXPECT_EQ(find_entry(c.info, RES_APPICON, 1), nullptr);
    const PPIconSlot* slots = c.info.icons;
    EXPECT_EQ(slots[2].file, "a32.png");
    EXPECT_EQ(slots[10].file, "s16.png");
    // DefaultIcon marks slots 2 and 12 and must leave the rest unmarked, so the loop checks every
    // slot. The capital X in "32X32" shows that the size is matched without regard to case.
    for (int i = 0; i < PP_ICON_SLOTS; i++)
        EXPECT_EQ(slots[i].standard, i == 2 || i == 12) << slots[i].name;

    const ErrorCase cases[] = {
        {"@APPICON {DefaultIcon = \"33x33\"}\n", ERR_WRONGUSAGE, nullptr},
        {"@APPICON {Ic20x20 = \"x.png\"}\n", ERR_UNKNOWNTAG, "ic20x20"},
        {"@APPICON {Ic16x16 = 5}\n", ERR_STRINGEXPECTED, nullptr},
    };
    expect_errors(cases, std::size(cases));
    // An empty table is valid and not reported as a missing icon.
    EXPECT_EQ(compile("@APPICON {}\n").result.code, 0);
}

TEST(MenuDecl, TreeAndErrors)
{
    // Each menu item is a table with its title first, then named fields, then at most one nested
    // table that holds its submenu. An empty table inside a submenu is a separator.
    Compiled c = compile(
        "@MENU 1, {{\"File\", {{\"Open\", id = \"open\", hotkey = \"O\"}, {},\n"
        "  {\"Recent\", flags = 4, {{\"a.txt\"}}}}}, {\"Help\", flags = 2}}\n");
    ASSERT_EQ(c.result.code, 0) << c.result.line;
    const PreprocessorEntry* e = find_entry(c.info, RES_MENU);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->linked, 0);
    ASSERT_EQ(e->menu.size(), 2u);
    const PPMenuNode& file = e->menu[0];
    EXPECT_EQ(file.title, "File");
    // The separator counts as an item, so File has three: Open, the separator and Recent.
    ASSERT_EQ(file.submenu.size(), 3u);
    EXPECT_EQ(file.submenu[0].id, "open");
    EXPECT_EQ(file.submenu[0].hotkey, "O");
    EXPECT_TRUE(file.submenu[1].title.empty());  // separator
    EXPECT_EQ(file.submenu[2].flags, 4u);
    // Recent carries both flags and a submenu; neither pushes the other out.
    ASSERT_EQ(file.submenu[2].submenu.size(), 1u);
    EXPECT_EQ(e->menu[1].flags, 2u);

    // The flags value 9 combines 8 and 1 and is refused. Item D sits on a fourth level, one deeper
    // than allowed, and the row with B and C gives one item two submenus.
    const ErrorCase cases[] = {
        {"@MENU 1, {{\"A\", flags = 9}}\n", ERR_RADIOTOGGLEMENU, nullptr},
        {"@MENU 1, {{}}\n", ERR_STRINGEXPECTED, nullptr},  // separator at the top level
        {"@MENU 1, {}\n", ERR_EMPTYMENUTREE, nullptr},
        {"@MENU 1, {{\"A\", {{\"B\", {{\"C\", {{\"D\"}}}}}}}}\n", ERR_MENUCOMPLEXITY, nullptr},
        {"@MENU 1, {{\"A\", {{\"B\"}}, {{\"C\"}}}}\n", ERR_DOUBLEMENU, nullptr},
        {"@MENU 1, {{\"A\", icon = \"x\"}}\n", ERR_UNKNOWNTAG, "icon"},
        {"@MENU 1, {{\"A\", id = 5}}\n", ERR_STRINGEXPECTED, nullptr},
    };
    expect_errors(cases, std::size(cases));
    // three levels are allowed
    EXPECT_EQ(compile("@MENU 1, {{\"A\", {{\"B\", {{\"C\"}}}}}}\n").result.code, 0);
}

TEST(IconAndPaletteTables, Records)
{
    // The trailing comma in the last palette is deliberate and must be accepted.
    Compiled c = compile(
        "@ICON 1, {{Image = \"a.png\", SelImage = \"b.png\", Standard = 1},\n"
        "          {Type = 3, Image = 5, LoadPalette = 1}}\n"
        "@PALETTE 2, {Colors = {$FF0000, $00FF00, $0000FF}}\n"
        "@PALETTE 3, {}\n"
        "@PALETTE 4, {Depth = 1, TransparentPen = 0, Colors = {1, 2, 3},}\n");
    ASSERT_EQ(c.result.code, 0) << c.result.line;
    const PreprocessorEntry* icons = find_entry(c.info, RES_ICON_IMAGES);
    ASSERT_NE(icons, nullptr);
    ASSERT_EQ(icons->icons.size(), 2u);
    EXPECT_EQ(icons->icons[0].kind, ICON_KIND_FILE);
    EXPECT_EQ(icons->icons[0].image, "a.png");
    EXPECT_EQ(icons->icons[0].selected_image, "b.png");
    // The flags follow from the fields given: SelImage sets ICON_SELECTED and Standard = 1 sets
    // ICON_STANDARD.
    EXPECT_EQ(icons->icons[0].flags, ICON_SELECTED | ICON_STANDARD);
    EXPECT_EQ(icons->icons[1].kind, ICON_KIND_BRUSH);
    // With Type = 3 the Image field is a brush number; without a Type it has to be a file name,
    // and a number there is an error, as the table below shows.
    EXPECT_EQ(icons->icons[1].brush, 5);
    EXPECT_EQ(icons->icons[1].flags, ICON_LOADPALETTE);

    const PreprocessorEntry* p2 = find_entry(c.info, RES_PALETTE_TABLE, 0);
    const PreprocessorEntry* p3 = find_entry(c.info, RES_PALETTE_TABLE, 1);
    const PreprocessorEntry* p4 = find_entry(c.info, RES_PALETTE_TABLE, 2);
    // The entries come back in declaration order, so index 0 is palette 2.
    ASSERT_TRUE(p2 && p3 && p4);
    EXPECT_EQ(p2->palette.type, PALETTE_GIVEN);
    // Depth counts bits: 1 bit holds two colours and 2 bits hold four, so three colours need 2.
    EXPECT_EQ(p2->palette.depth, 2);  // the smallest depth that holds three colours
    EXPECT_EQ(p2->palette.colors[2], 0x0000FFu);
    EXPECT_EQ(p3->palette.type, PALETTE_DEFAULT);
    // With neither Colors nor Depth given, the depth is 8 and no transparent pen is set.
    EXPECT_EQ(p3->palette.depth, 8);
    EXPECT_EQ(p3->palette.transparent_pen, -1);
    // Three colours do not fit in 1 bit, yet a depth written in the script is not raised.
    EXPECT_EQ(p4->palette.depth, 1);  // given depth is kept
    EXPECT_EQ(p4->palette.transparent_pen, 0);

    std::string many = "@PALETTE 1, {Colors = {";
    // 257 colours are one more than the 256 that depth 8 can hold.
    for (int i = 0; i < 257; i++) many += "1,";
    many += "}}\n";
    // One row points into the text of many, so that string must stay alive and unchanged until
    // expect_errors returns.
    const ErrorCase cases[] = {
        {"@ICON 1, {{SelImage = \"b.png\"}}\n", ERR_MISSINGFIELD, "Image"},
        {"@ICON 1, {}\n", ERR_MISSINGFIELD, "Image"},
        {"@ICON 1, {{Image = \"a\"}, 3}\n", ERR_MISSINGFIELD, "Image"},
        {"@ICON 1, {{Type = 7, Image = \"a\"}}\n", ERR_WRONGUSAGE, nullptr},
        {"@ICON 1, {{Image = 5}}\n", ERR_STRINGEXPECTED, nullptr},
        {"@PALETTE 1, {Depth = 9}\n", ERR_DEPTHRANGE, nullptr},
        {many.c_str(), ERR_DEPTHRANGE, nullptr},
        {"@PALETTE 1, {Pens = 3}\n", ERR_UNKNOWNTAG, "pens"},
    };
    expect_errors(cases, std::size(cases));
}

// Includes, read from a scratch folder.
class Includes : public ::testing::Test {
protected:
    // Makes a new folder with a lib folder inside and moves into it, so that relative names such
    // as lib/a.gxs resolve there. The working directory belongs to the whole process, so these
    // tests must not run side by side in threads.
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the six X characters, so this has to be a writable
        // array and not a pointer to a literal.
        char tmpl[] = "/tmp/gx_pp_XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        std::filesystem::create_directories(dir_ + "/lib");
        char cwd[4096];
        ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
        // Kept for TearDown, which has to go back to where the test run started.
        saved_ = cwd;
        ASSERT_EQ(::chdir(dir_.c_str()), 0);
    }
    void TearDown() override
    {
        // Leaves the folder before deleting it, so the process does not stay in a directory that
        // is gone and later tests find their relative paths again.
        ASSERT_EQ(::chdir(saved_.c_str()), 0);
        std::filesystem::remove_all(dir_);
    }
    void write(const std::string& name, const std::string& text)
    {
        // The temporary stream closes at the end of the statement, so the file is complete before
        // the compiler opens it. Binary mode keeps line ends and the byte order mark as given.
        std::ofstream(dir_ + "/" + name, std::ios::binary) << text;
    }
    std::string path(const std::string& name) { return dir_ + "/" + name; }
    std::string dir_, saved_;
};

TEST_F(Includes, SourceMapTracesEveryLine)
{
    write("lib/a.gxs", "a1 = 1\n@INCLUDE \"b.gxs\"\na3 = 3\n");   // b resolves next to a
    write("lib/b.gxs", "\xEF\xBB\xBF" "b1 = 1\nb2 = 2\n");       // the mark keeps the lines
    // The second include spells the path to a.gxs differently. It must be recognised as the same
    // file, or its lines would be compiled twice.
    write("main.gxs", "m1 = 1\n@INCLUDE \"lib/a.gxs\"\nm3 = 3\n@INCLUDE \"lib/../lib/a.gxs\"\nm5 = 5\n");
    std::ifstream in(path("main.gxs"));
    std::string src((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Compiled c = compile(src, "main.gxs");
    ASSERT_EQ(c.result.code, 0) << c.result.line << " " << c.result.arg;
    ASSERT_NE(c.info.includes, nullptr);
    // Two files are recorded, a.gxs and b.gxs; the main source does not count as an include.
    EXPECT_EQ(c.info.includes->included.size(), 2u);  // a.gxs once, under both names

    // each global line maps to one file and line; walk them and collect what is seen
    std::vector<std::pair<std::string, int32_t>> seen;
    // The three sources have ten lines between them, so 40 goes well past the end, and numbers
    // that map to no line are skipped.
    for (int32_t line = 1; line <= 40; line++) {
        std::string file;
        int32_t l = 0;
        if (!pp_map_line(c.info, line, &file, &l)) continue;
        // Only the file name is kept, since the folder part differs from run to run.
        seen.emplace_back(std::filesystem::path(file).filename().string(), l);
    }
    auto has = [&](const char* f, int32_t l) {
        for (const auto& [file, line] : seen)
            if (file == f && line == l) return true;
        return false;
    };
    EXPECT_TRUE(has("main.gxs", 1));
    EXPECT_TRUE(has("main.gxs", 3));
    EXPECT_TRUE(has("main.gxs", 5));
    EXPECT_TRUE(has("a.gxs", 1));
    EXPECT_TRUE(has("a.gxs", 3));
    EXPECT_TRUE(has("b.gxs", 1));
    EXPECT_TRUE(has("b.gxs", 2));
}

TEST_F(Includes, ErrorsNameTheIncludedFile)
{
    const struct {
        const char* included;
        int code;
        int line;
    } cases[] = {
        {"x = 1\n\ny = (1 + 2\nz = 3\n", ERR_BRACKETCLOSE, 3},  // the line of the open bracket
        {"@ERROR \"stop\"\n", ERR_ERRORCALLED, 1},
        {"\n\n\n@DISPLAY {Mode = \"bad\"}\n", ERR_UNKNOWNTAG, 4},
    };
    for (const auto& k : cases) {
        // Overwrites the same file for each case, so the including source can stay the same.
        write("lib/inc.gxs", k.included);
        std::string src = "a = 1\n@INCLUDE \"lib/inc.gxs\"\n";
        Compiled c = compile(src, "main.gxs");
        EXPECT_EQ(c.result.code, k.code) << k.included;
        std::string file;
        int32_t line = 0;
        ASSERT_TRUE(pp_map_line(c.info, c.result.line, &file, &line)) << k.included;
        EXPECT_EQ(std::filesystem::path(file).filename(), "inc.gxs");
        EXPECT_EQ(line, k.line) << k.included;
    }
    // a missing file is an error of the including line
    Compiled c = compile("a = 1\n\n@INCLUDE \"nothere.gxs\"\n", "main.gxs");
    EXPECT_EQ(c.result.code, ERR_READFILE);
    // The file was never entered, so the line is that of the @INCLUDE itself, and the argument is
    // the name as written.
    EXPECT_EQ(c.result.line, 3);
    EXPECT_EQ(c.result.arg, "nothere.gxs");
    EXPECT_EQ(compile("@INCLUDE 3\n").result.code, ERR_STRINGEXPECTED);
}

TEST_F(Includes, DeclarationsKeepTheirFileAndFolder)
{
    write("lib/decl.gxs", "@FILE 1, \"data.txt\"\n@WARNING \"careful\"\n");
    Compiled c = compile("\n@INCLUDE \"lib/decl.gxs\"\n@WARNING \"main\"\n", "main.gxs");
    ASSERT_EQ(c.result.code, 0);
    const PreprocessorEntry* f = find_entry(c.info, RES_FILE);
    ASSERT_NE(f, nullptr);
    // The entry remembers the folder of the file that declared it, here lib, and not that of the
    // main script.
    EXPECT_EQ(std::filesystem::path(f->directory).filename(), "lib");
    ASSERT_EQ(c.info.warnings.size(), 2u);
    // Warnings come in the order they are met, each with the name of its own file and the line
    // inside it, not the line in the expanded source.
    EXPECT_EQ(c.info.warnings[0], "(decl.gxs: 2): careful");
    EXPECT_EQ(c.info.warnings[1], "(main.gxs: 3): main");
}

}  // namespace
