// The command-line scanner, the option-file reader, the apply step and the small
// parsers, without running a program.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "base/error_codes.h"
#include "startup/options.h"

namespace {

// Carries one command line through the stages: parsing fills the slots, the script path and the
// user arguments, an option file may change them, and applying turns the slots into settings.
struct Parsed {
    RunState rs;
    AppletSettings as;
    OptionSlots slots;
    int rc = 0;
};

// Puts a program name in front, as argv[0], so the tests list only real arguments. With allow set,
// a command line without a script is accepted.
Parsed parse(std::vector<const char*> args, const OptionEntry* table = g_full_options, bool allow = false) {
    Parsed p;
    args.insert(args.begin(), "glimmerix");
    p.rc = startup_parse_argv(static_cast<int>(args.size()), args.data(), table, &p.rs, &p.slots, allow);
    return p;
}

TEST(CommandLine, ValuesFlagsAndUserArguments) {
    // Names match in any letter case, and a value may follow after = or as the next argument.
    // -Quiet takes no value, so the -foo after it starts a new option.
    Parsed p = parse({"script.gxs", "-SCRWIDTH=640", "-scrheight", "480", "-Quiet", "-foo", "bar", "-baz",
                      "-nosound", "second.gxs"});
    ASSERT_EQ(p.rc, 0);
    EXPECT_EQ(p.rs.script_path, "script.gxs");
    EXPECT_EQ(p.rs.script_arg, "script.gxs");
    EXPECT_STREQ(p.slots.value(SLOT_SCRWIDTH), "640");
    EXPECT_STREQ(p.slots.value(SLOT_SCRHEIGHT), "480");
    EXPECT_TRUE(p.slots.has(SLOT_QUIET));
    EXPECT_TRUE(p.slots.has(SLOT_NOSOUND));
    // foo takes the bare argument after it; baz, followed by an option, has no value; the
    // second bare argument is ignored.
    ASSERT_EQ(p.rs.user_args.size(), 2u);
    EXPECT_EQ(p.rs.user_args[0].name, "foo");
    EXPECT_EQ(p.rs.user_args[0].value, "bar");
    EXPECT_FALSE(p.rs.user_args[1].has_value);
    EXPECT_EQ(p.rs.user_args[1].name, "baz");
}

TEST(CommandLine, Errors) {
    struct Case {
        std::vector<const char*> args;
        int rc;
    } cases[] = {
        {{"s.gxs", "-scrwidth"}, ERR_ARGS},          // value missing at the end
        {{"s.gxs", "-scrwidth", "-quiet"}, ERR_ARGS},  // an option where a value is due
        {{"-quiet"}, ERR_CONFIG},                      // no script
        {{}, ERR_CONFIG},
        {{"s.gxs", "-quiet"}, 0},
        {{"a file with blanks.gxs"}, 0},
    };
    // The empty argument list has no last element, so the failure message must check before
    // calling back().
    for (const Case& c : cases) EXPECT_EQ(parse(c.args).rc, c.rc) << (c.args.empty() ? "" : c.args.back());
    EXPECT_EQ(parse({"a file with blanks.gxs"}).rs.script_path, "a file with blanks.gxs");
    // The same lone -quiet that gave ERR_CONFIG above passes once a missing script is allowed.
    EXPECT_EQ(parse({"-quiet"}, g_full_options, true).rc, 0);
}

TEST(CommandLine, EditionTables) {
    // GLOBALPLUGINS is the player's alone; COMPILE the full edition's.
    EXPECT_NE(option_find(g_player_options, "globalplugins", 13), nullptr);
    EXPECT_EQ(option_find(g_full_options, "globalplugins", 13), nullptr);
    EXPECT_EQ(option_find(g_player_options, "compile", 7), nullptr);
    EXPECT_NE(option_find(g_full_options, "COMPILE", 7), nullptr);
    // The player's table doesn't know compile, so the option isn't an error: it becomes a user
    // argument and takes out.gxa with it, which leaves one entry.
    Parsed p = parse({"s.gxs", "-compile", "out.gxa"}, g_player_options);
    ASSERT_EQ(p.rc, 0);
    EXPECT_EQ(p.rs.user_args.size(), 1u);
}

TEST(OptionFile, LinesOverrideAndSkip) {
    // The option file is read into the slots the command line has already filled, so the checks
    // show which of the two wins.
    Parsed p = parse({"s.gxs", "-quiet", "-nosound"});
    ASSERT_EQ(p.rc, 0);
    const char* text =
        "# comment\r\n"
        "[section]\n"
        "  QUIET = no\n"
        "nosound=1\n"
        "winwidth = \"50%\"  \n"
        "scrwidth=  800\t\n"
        "custom = some value  \n"
        "empty=\n";
    ASSERT_EQ(startup_parse_ini_text(text, g_full_options, &p.rs, &p.slots), 0);
    // "no" in the file clears the flag that -quiet had set, while nosound=1 leaves its flag on.
    EXPECT_FALSE(p.slots.has(SLOT_QUIET));
    EXPECT_TRUE(p.slots.has(SLOT_NOSOUND));
    // The quotes are removed and the blanks after them ignored. An unquoted value, such as 800
    // below, is trimmed at both ends.
    EXPECT_STREQ(p.slots.value(SLOT_WINWIDTH), "50%");
    EXPECT_STREQ(p.slots.value(SLOT_SCRWIDTH), "800");
    // custom and empty aren't known options, so they are kept as user arguments, the second with
    // an empty value.
    ASSERT_EQ(p.rs.user_args.size(), 2u);
    EXPECT_EQ(p.rs.user_args[0].value, "some value");
    EXPECT_EQ(p.rs.user_args[1].value, "");
    // Refused in turn: a name starting with a digit, a missing =, an unclosed quote, a leading
    // dash, and text after the closing quote. Each gets a fresh Parsed, so no state carries over.
    for (const char* bad : {"1quiet=1\n", "quiet 1\n", "quiet=\"open\n", "-x=1\n", "quiet=\"a\" junk\n"}) {
        Parsed q;
        EXPECT_EQ(startup_parse_ini_text(bad, g_full_options, &q.rs, &q.slots), ERR_INISYNTAX) << bad;
    }
    Parsed q;
    // A name of 128 characters is too long to be accepted.
    EXPECT_EQ(startup_parse_ini_text(std::string(128, 'k') + "=1\n", g_full_options, &q.rs, &q.slots),
              ERR_INISYNTAX);
}

TEST(OptionFile, PathBesideScript) {
    EXPECT_EQ(startup_ini_path("dir/s.gxs"), "dir/s.ini");
    // The dot in dir.v2 belongs to the folder, so only the part after the last slash is searched
    // for an extension, and .ini is appended. In a.b.gxa only the last extension is replaced.
    EXPECT_EQ(startup_ini_path("dir.v2/script"), "dir.v2/script.ini");
    EXPECT_EQ(startup_ini_path("a.b.gxa"), "a.b.ini");
}

TEST(Numbers, Forms) {
    // used counts the characters that belong to the number. "50%" uses 2, leaving the percent sign
    // to the caller, and "$-10" uses 4 and gives -16, as the sign may follow the hex prefix.
    struct Case {
        const char* text;
        double value;
        int used;
        int error;
    } cases[] = {
        {"640", 640, 3, 0},  {"-12.5e1", -125, 7, 0}, {"$100", 256, 4, 0}, {"0x1F", 31, 4, 0},
        {"%101", 5, 4, 0},   {"50%", 50, 2, 0},       {".5", 0.5, 2, 0},   {"$-10", -16, 4, 0},
        {"abc", 0, 0, ERR_VALUEEXPECTED}, {"", 0, 0, ERR_VALUEEXPECTED},   {"$", 0, 0, ERR_SYNTAXERROR},
        {"0xg", 0, 0, ERR_SYNTAXERROR},
    };
    for (const Case& c : cases) {
        // The starting values can't be mistaken for results, so the checks fail if the parser
        // leaves either of them unset.
        int used = -1, err = -1;
        double v = parse_number_text(c.text, &used, &err);
        EXPECT_EQ(err, c.error) << c.text;
        if (!c.error) {
            EXPECT_DOUBLE_EQ(v, c.value) << c.text;
            EXPECT_EQ(used, c.used) << c.text;
        }
    }
}

// VIDEOOUT and its companions: the strategy words and their sums, the rate and quality
// read as given, and the conflict with COMPILE (found before the output file is made).
TEST(Apply, VideoOptions) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("gx_video_options_" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(dir);
    const std::string out = (dir / "v.avi").string();
    // The sums show the values of the words: raw is 1, wait 2 and verbose 4. With neither raw nor
    // wait given, wait is assumed, so no option gives 2 and "verbose" alone gives 2 + 4 = 6.
    // Combining wait with raw, or repeating raw, is a different error from an unknown word or
    // separator.
    struct Case {
        std::vector<const char*> extra;
        int rc;
        uint32_t strategy;
    } cases[] = {
        {{}, 0, 2},
        {{"-videostrategy", "verbose"}, 0, 6},
        {{"-videostrategy", "RAW+Verbose"}, 0, 5},
        {{"-videostrategy", "wait+verbose"}, 0, 6},
        {{"-videostrategy", "wait+raw"}, ERR_WRONGVSTRATEGY, 0},
        {{"-videostrategy", "raw+raw"}, ERR_WRONGVSTRATEGY, 0},
        {{"-videostrategy", "fast"}, ERR_VIDEOSTRATEGY, 0},
        {{"-videostrategy", "wait-raw"}, ERR_VIDEOSTRATEGY, 0},
    };
    for (const Case& c : cases) {
        // The cases share one output path, so -overwrite keeps a file left by an earlier case from
        // getting in the way of the next.
        std::vector<const char*> args{"s.gxs", "-videoout", out.c_str(), "-overwrite", "-videofps", "10",
                                      "-videoquality", "70"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        Parsed q = parse(args);
        ASSERT_EQ(q.rc, 0);
        ASSERT_EQ(startup_apply_options(nullptr, q.slots, &q.rs, &q.as, true), c.rc) << (c.extra.empty() ? "" : c.extra[1]);
        if (c.rc) continue;
        EXPECT_EQ(q.rs.video_strategy, c.strategy);
        EXPECT_EQ(q.rs.video_fps, 10u);
        EXPECT_EQ(q.rs.video_quality, 70u);
        EXPECT_EQ(q.rs.video_out_path, out);
    }
    // Any file left by the loop has to go first, or the fopen check below would find it and say
    // nothing about the refused command line.
    std::remove(out.c_str());
    Parsed q = parse({"s.gxs", "-videoout", out.c_str(), "-compile", "x.gxa"});
    ASSERT_EQ(q.rc, 0);
    EXPECT_EQ(startup_apply_options(nullptr, q.slots, &q.rs, &q.as, true), ERR_CONSOLEARG);
    FILE* f = std::fopen(out.c_str(), "rb");
    EXPECT_EQ(f, nullptr);
    if (f) std::fclose(f);
    std::filesystem::remove_all(dir);
}

TEST(Apply, SettingsAndErrors) {
    Parsed p = parse({"s.gxs", "-winwidth", "50%", "-winheight", "$100", "-monitor", "2", "-fullscreen",
                      "-borderless", "-autoscale", "-scalefactor", "1.5", "-skipplugins", "a|b", "-compile",
                      "out.gxa", "-nosmoothscale", "-smoothscale"});
    ASSERT_EQ(p.rc, 0);
    ASSERT_EQ(startup_apply_options(nullptr, p.slots, &p.rs, &p.as, true), 0);
    const DisplayOverrides& ov = p.as.overrides;
    // A percentage is stored as a negative number, which sets 50% apart from 50 pixels. The height
    // $100 is hexadecimal, hence 256.
    EXPECT_EQ(ov.win_width, -50);
    EXPECT_EQ(ov.win_height, 256);
    // Monitors count from 1 on the command line and from 0 in the settings.
    EXPECT_EQ(ov.monitor, 1);
    EXPECT_EQ(ov.mode, 2);
    EXPECT_DOUBLE_EQ(ov.scale_factor, 1.5);
    EXPECT_EQ(p.as.display_flags & 0x41u, 0x41u);
    EXPECT_EQ(p.as.display_flags & 0x80u, 0u);  // the negated form wins
    EXPECT_EQ(p.rs.skip_plugins, (std::vector<std::string>{"a", "b"}));
    // With -compile and no -exetype, the output is an applet.
    EXPECT_EQ(p.rs.exe_types, uint32_t(EXETYPE_APPLET));

    // The first three pairs exclude each other. The backfill cases show that each kind needs its
    // own companions: color alone is refused, texture can't have both a brush and a brush file,
    // and gradient is accepted with a start and an end color.
    struct Case {
        std::vector<const char*> args;
        int rc;
    } cases[] = {
        {{"s.gxs", "-window", "-fullscreen"}, ERR_CONSOLEARG},
        {{"s.gxs", "-autofullscreen", "-layerfullscreen"}, ERR_CONSOLEARG},
        {{"s.gxs", "-autoscale", "-layerscale"}, ERR_CONSOLEARG},
        {{"s.gxs", "-numchannels", "0"}, ERR_CONSOLEARG},
        {{"s.gxs", "-monitor", "0"}, ERR_MONITORRANGE},
        {{"s.gxs", "-encoding", "latin9"}, ERR_BADENCODING},
        {{"s.gxs", "-winwidth", "wide"}, ERR_VALUEEXPECTED},
        {{"s.gxs", "-exetype", "linux64"}, ERR_ARGS},  // only with COMPILE
        {{"s.gxs", "-compile", "x", "-exetype", "linux64+beos"}, ERR_EXETYPE},
        {{"s.gxs", "-backfill", "color"}, ERR_BACKFILL},
        {{"s.gxs", "-backfill", "texture", "-brush", "1", "-brushfile", "x.png"}, ERR_BACKFILL},
        {{"s.gxs", "-backfill", "plaid", "-startcolor", "$ff"}, ERR_BACKFILL},
        {{"s.gxs", "-backfill", "gradient", "-startcolor", "$ff0000", "-endcolor", "$ff"}, 0},
        {{"s.gxs", "-compile", "x", "-exetype", "win64|LINUX64"}, 0},
    };
    for (const Case& c : cases) {
        Parsed q = parse(c.args);
        ASSERT_EQ(q.rc, 0);
        EXPECT_EQ(startup_apply_options(nullptr, q.slots, &q.rs, &q.as, true), c.rc) << c.args[1];
    }
    Parsed q = parse({"s.gxs", "-compile", "x", "-exetype", "win64|LINUX64"});
    // The return code isn't checked again, since the same arguments already gave 0 in the table
    // above.
    startup_apply_options(nullptr, q.slots, &q.rs, &q.as, true);
    EXPECT_EQ(q.rs.exe_types, uint32_t(EXETYPE_WIN64 | EXETYPE_LINUX64));
}

TEST(QuietScan, OptionsDeclaration) {
    // The scan has to follow the script's own syntax: a declaration inside a comment or a string
    // doesn't count, nor does a longer word such as @optionsx. The name quiet matches in any
    // letter case, and true, 1 and $10 all switch it on.
    struct Case {
        const char* text;
        int quiet;
    } cases[] = {
        {"@OPTIONS {quiet = true}", 1},
        {"@options {Quiet=1, other = 2}", 1},
        {"@options {other = \"x\", quiet = $10}", 1},
        {"@options {quiet = false}", 0},
        {"; @options {quiet = true}\n", 0},
        {"/* @options {quiet = true} */", 0},
        {"x = \"@options {quiet = true}\"", 0},
        {"@optionsx {quiet = true}", 0},
        {"", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(startup_scan_options(c.text, std::strlen(c.text), nullptr), c.quiet) << c.text;
    std::string entry;
    // After C++ has processed the literal, the script text holds two backslashes, and the scanner
    // reduces that escape to the single one expected below.
    const char* t = "@APPENTRY \"sub\\\\main.gxs\"\n";
    startup_scan_options(t, std::strlen(t), &entry);
    EXPECT_EQ(entry, "sub\\main.gxs");
}

TEST(BarList, Split) {
    // Empty parts are kept, so n bars always give n + 1 strings: three bars give four here, and
    // the empty text gives one empty string.
    EXPECT_EQ(split_bar_list("a|bc||d"), (std::vector<std::string>{"a", "bc", "", "d"}));
    EXPECT_EQ(split_bar_list(""), (std::vector<std::string>{""}));
}

}  // namespace
