/*
 * Checks the applet reader on bytes made from text descriptions. A description goes through
 * build_applet together with one shared compiled chunk, the local read helper parses the result,
 * and the tests look at the returned code and the filled AppletData. The large kGolden description
 * feeds the plain, compressed, appended, truncated and corrupted cases, with check_golden holding
 * the values expected from it. Its offsets are written out by hand, so a change near its start
 * shifts the numbers in both places.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "applet_builder.h"
#include "compiler/compiler.h"
#include "files/applet_reader.h"
#include "base/error_codes.h"
#include "runtime/errors.h"
#include "vm/vm_chunk.h"

namespace {

// Compiled once, on the first call, and then copied out, so tests can compare the code they read
// with the same bytes they put in. The size passed leaves out the literal's NUL.
std::vector<uint8_t> compiled_chunk() {
    static std::vector<uint8_t> bytes = [] {
        const char src[] = "Local x = 1 + 2\n";
        ChunkFunction fn;
        CompileResult r = compile_to_chunk(src, sizeof src - 1, "test", fn);
        EXPECT_EQ(r.code, 0);
        return chunk_encode_bytes(fn);
    }();
    return bytes;
}

// The name "app.gxa" is what entries later report as their container. The defaults stand for
// running an applet in UTF-8 mode.
int read(const std::vector<uint8_t>& bytes, AppletData* a, int mode = APPLET_RUN, bool utf8 = true) {
    return applet_read_memory(bytes.data(), bytes.size(), "app.gxa", a, mode, utf8);
}

// After the magic, a byte selects the section: 10 is the version, here 10.0, and 1 is the code.
const char kSmallest[] = "GXA u8 10 u8 10 u8 0 u8 1 code end";

// Every kind of block the reader knows, with payloads of version 10.0.
const char kGolden[] = R"(
GXA
u8 10 u8 10 u8 0
u8 0 be32 16 raw "brush.png\x00PIXELS"          # data area at offset 12
u8 11 cstr "Golden"
u8 12 cstr "\xFFVER: Golden 1.0"
u8 13 cstr "(c) nobody"
u8 14 cstr "Author"
u8 15 cstr "Every block"
u8 34 cstr "com.example.golden"
u8 35 u8 1
u8 36 be32 5
u8 29
u8 2 be32 6
  # brush 5, linked, one user tag
  u8 1 be32 5 be32 12 be32 10 be32 22 be32 6 be32 -1 be32 0 be32 3 str16 "" str16 ""
  be32 1 be32 14 cstr "Quality" u8 1 cstr "high"
  be16 64 be16 32 be16 0 be16 0 be16 -1 u8 0 be32 0 be32 0 be32 0 be32 1
  # display 1
  u8 10 be32 1 be32 0 be32 0 be32 0 be32 0 be32 -1 be32 0 be32 4 str16 "" str16 "" be32 0
  be32 0 be32 -100000 be32 -100000 be32 800 be32 600 be32 255 be32 1024 be32 0 be32 0 be32 0
  be32 1 be32 0 be32 0 be32 0 be32 800 be32 20
  be32 0
  str16 "Main"
  u8 1 be32 0 be16 0 be32 0 be32 0 be32 0
  u8 2 fix6 0.5 fix6 0.25 fix6 0.5 fix6 0 u8 1 be32 255 fix6 1
  str16 "" u8 0 u8 0 u8 1 be32 7 u8 1 u8 0 be16 0 be16 0 u8 0 u8 0
  u8 4 be32 1 be32 2 be32 3 be32 4 be32 5 u8 1 u8 1
  str16 "" str16 "" str16 "" str16 "Sub" be32 65536 be32 0 u8 0 be32 0 be32 0
  # menu 7: File > Quit
  u8 13 be32 7 be32 0 be32 0 be32 0 be32 0 be32 0 be32 0 be32 5 str16 "" str16 "" be32 0
  str16 "File" str16 "f" str16 "" be32 0 u8 2
    str16 "Quit" str16 "q" str16 "Q" be32 0 u8 0
  u8 0
  # linked directory 2 with sub/a.txt
  u8 18 be32 2 be32 0 be32 0 be32 0 be32 0 be32 1 be32 0 be32 6 str16 "" str16 "" be32 0
  u8 2 be16 3 raw "sub" u8 1 be16 5 raw "a.txt" be32 22 be32 6 u8 0 u8 0
  # palette 3 with 8 colours
  u8 21 be32 3 be32 0 be32 0 be32 0 be32 0 be32 0 be32 0 be32 7 str16 "" str16 "" be32 0
  be32 -984 be32 -1 u8 3 be32 0 be32 1 be32 2 be32 3 be32 4 be32 5 be32 6 be32 7
  # icon 1 made of brushes 10 and 11
  u8 16 be32 1 be32 0 be32 0 be32 0 be32 0 be32 0 be32 0 be32 8 str16 "" str16 "" be32 0
  u8 3 be32 1 be32 10 be32 11 u8 0
u8 9 be32 2 be32 12 cstr "start" be32 40 cstr "loop"
u8 33 be32 1 be32 1 be32 10 be32 0 istr "a.txt" istr "main"
u8 26 be32 3 be32 0 cstr "font.ttf" be32 4 raw "TTF!" cstr "shared" be32 -1 be32 6 be32 22 cstr "dropped" be32 -2
u8 31 cstr "#MAX" u8 0 double 42 cstr "#NAME" u8 1 cstr "x" cstr ""
u8 32 be32 3 be32 4 be32 5 u8 1
u8 1 code
u8 0 u8 0 raw "ICO" be16 16 be16 16 u8 1 be32 4 raw "PNG!" be16 0
end
)";

TEST(AppletReader, SmallestApplet) {
    AppletData a;
    ASSERT_EQ(read(build_applet(kSmallest, compiled_chunk()), &a), 0);
    EXPECT_EQ(a.version_major, 10);
    EXPECT_EQ(a.version_minor, 0);
    EXPECT_TRUE(a.entries.empty());
    EXPECT_TRUE(a.linked_files.empty());
    EXPECT_TRUE(a.icons.empty());
    EXPECT_EQ(a.code, compiled_chunk());
    ChunkFunction fn;
    // The bytes kept in the applet must still decode as a chunk, not just compare equal.
    EXPECT_EQ(chunk_decode_bytes(std::span<const uint8_t>(a.code), fn), 0);
}

TEST(AppletReader, RefusedApplets) {
    struct Case {
        const char* description;
        int mode;
        int code;
    };
    // Versions 10.1 and 11.0 are too new. Lengths and counts of -1 or far beyond the data must be
    // refused as read errors. The last two cases use include mode: version 6.0, or section 35
    // holding 0, means a different encoding from the UTF-8 that the helper passes, and an included
    // applet may not differ.
    const Case cases[] = {
        {"GXA u8 10 u8 10 u8 1 u8 1 code end", APPLET_RUN, ERR_APPLETVERSION},
        {"GXA u8 10 u8 11 u8 0 u8 1 code end", APPLET_RUN, ERR_APPLETVERSION},
        {"GXA u8 37 u8 1 code end", APPLET_RUN, ERR_UNKNOWNSEC},
        {"GXA u8 10 u8 10 u8 0", APPLET_RUN, ERR_UNEXPECTEDEOF},
        {"GXA", APPLET_RUN, ERR_UNEXPECTEDEOF},
        {"raw \"GXB\" u8 0 u8 1 code", APPLET_RUN, ERR_NOAPPLET},
        {"GXA u8 1 be32 1000", APPLET_RUN, ERR_READ},
        {"GXA u8 0 be32 -1 u8 1 code", APPLET_RUN, ERR_READ},
        {"GXA u8 2 be32 100000000", APPLET_RUN, ERR_READ},
        {"GXA u8 9 be32 -1 be32 0 cstr \"a\"", APPLET_RUN, ERR_READ},
        {"GXA u8 11 raw \"no terminator\"", APPLET_RUN, ERR_READ},
        {"GXA u8 26 be32 1 be32 0 cstr \"f\" be32 -3 u8 1 code", APPLET_RUN, ERR_READ},
        {"GXA u8 26 be32 1 be32 0 cstr \"f\" be32 100 raw \"x\"", APPLET_RUN, ERR_READ},
        {"GXA u8 31 cstr \"#A\" u8 7 u8 1 code", APPLET_RUN, ERR_READ},
        // name outside the file
        {"GXA u8 2 be32 1 u8 8 be32 1 be32 1000 be32 4 be32 0 be32 0 be32 0 be32 0 be32 0 "
         "str16 \"\" str16 \"\" be32 0 u8 1 code end",
         APPLET_RUN, ERR_READ},
        // a user tag count larger than the rest of the file
        {"GXA u8 2 be32 1 u8 8 be32 1 be32 0 be32 0 be32 0 be32 0 be32 0 be32 0 be32 0 "
         "str16 \"\" str16 \"\" be32 200000000 u8 1 code end",
         APPLET_RUN, ERR_READ},
        // palette depth beyond 8 bits
        {"GXA u8 2 be32 1 u8 21 be32 1 be32 0 be32 0 be32 0 be32 0 be32 0 be32 0 be32 0 "
         "str16 \"\" str16 \"\" be32 0 be32 -984 be32 -1 u8 31 u8 1 code end",
         APPLET_RUN, ERR_READ},
        {"GXA u8 10 u8 6 u8 0 u8 1 code end", APPLET_INCLUDE, ERR_DIFFENCODING},
        {"GXA u8 35 u8 0 u8 1 code end", APPLET_INCLUDE, ERR_DIFFENCODING},
    };
    for (const Case& c : cases) {
        // Prints the description with a failure, since the checks are shared by the whole table.
        SCOPED_TRACE(c.description);
        AppletData a;
        EXPECT_EQ(read(build_applet(c.description, compiled_chunk()), &a, c.mode), c.code);
    }
    AppletData a;
    // Read again because the message needs the version recorded by the latest refusal: the first
    // case asks for 10.1, while the second one in the loop asked for 11.0. The code alone does not
    // carry that number.
    ASSERT_EQ(read(build_applet(cases[0].description, compiled_chunk()), &a), ERR_APPLETVERSION);
    char msg[256];
    EXPECT_STREQ(error_message_for_code(ERR_APPLETVERSION, msg, sizeof msg),
                 "This applet requires at least Glimmerix 10.1!");
    char unknown[256];
    EXPECT_STREQ(error_message_for_code(ERR_UNKNOWNSEC, unknown, sizeof unknown), "Unknown section in applet!");
}

TEST(AppletReader, NestingIsCapped) {
    std::string deep_menu = "GXA u8 2 be32 1 u8 13 be32 7 be32 0 be32 0 be32 0 be32 0 be32 0 be32 0 be32 0 "
                            "str16 \"\" str16 \"\" be32 0 ";
    // The final 2 marks an item that opens a submenu, as File does in kGolden, so 5000 rounds go
    // 5000 levels deep. The reader has to give an error code instead of following them down.
    for (int i = 0; i < 5000; ++i) deep_menu += "str16 \"\" str16 \"\" str16 \"\" be32 0 u8 2 ";
    std::string deep_tree = "GXA u8 2 be32 1 u8 20 be32 7 be32 0 be32 0 be32 0 be32 0 be32 0 be32 0 be32 0 "
                            "str16 \"\" str16 \"\" be32 0 ";
    // The same for directories: 2 opens one, and the next round lands inside it.
    for (int i = 0; i < 5000; ++i) deep_tree += "u8 2 be16 1 raw \"d\" ";
    for (const std::string& d : {deep_menu, deep_tree}) {
        AppletData a;
        EXPECT_EQ(read(build_applet(d + " u8 1 code end", compiled_chunk()), &a), ERR_READ);
    }
}

// Returns void because the ASSERT macros leave the function with a plain return. Pass false for
// icons_read when the icons were packed inside the zlib stream.
void check_golden(const AppletData& a, bool icons_read = true) {
    EXPECT_EQ(a.title, "Golden");
    // The file holds the byte FF before "VER", and the reader gives it back as a dollar sign.
    EXPECT_EQ(a.version, "$VER: Golden 1.0");
    EXPECT_EQ(a.copyright, "(c) nobody");
    EXPECT_EQ(a.author, "Author");
    EXPECT_EQ(a.description, "Every block");
    EXPECT_EQ(a.identifier, "com.example.golden");
    EXPECT_TRUE(a.locked_display);
    EXPECT_EQ(a.options, 3);
    EXPECT_EQ(a.docky_brush, 4);
    EXPECT_EQ(a.no_docky, 1);
    // Brush, display, menu, directory, palette and icon, kept in file order; the indexes below
    // depend on that.
    ASSERT_EQ(a.entries.size(), 6u);

    const AppletEntry& brush = a.entries[0];
    EXPECT_EQ(brush.name, "brush.png");
    EXPECT_TRUE(brush.linked);
    // Offsets count from the start of the file: 4 bytes of magic, 3 of version and 5 of section
    // header put the data area at 12, and the name with its NUL takes 10 more.
    EXPECT_EQ(brush.data_offset, 22u);
    EXPECT_EQ(brush.container, "app.gxa");
    ASSERT_EQ(brush.user_tags.size(), 1u);
    EXPECT_EQ(brush.user_tags[0].name, "Quality");
    EXPECT_EQ(brush.user_tags[0].text, "high");
    EXPECT_EQ(brush.field("width"), 64);
    // Stored as the two bytes FF FF, so the reader has to widen it as a signed number.
    EXPECT_EQ(brush.field("globalalpha"), -1);
    EXPECT_EQ(brush.field("display"), 1);

    const AppletEntry& display = a.entries[1];
    // The name offset and length are both 0, which means no name at all, not an empty one.
    EXPECT_FALSE(display.has_name);
    EXPECT_EQ(display.field("x"), -100000);
    EXPECT_EQ(display.field("width"), 800);
    EXPECT_EQ(display.field("menu"), 7);
    EXPECT_EQ(display.field("scalefactor"), 65536);
    // Written as 250000 millionths and turned back into a fraction by the reader.
    EXPECT_DOUBLE_EQ(display.gradient.centre_y, 0.25);
    ASSERT_EQ(display.gradient.stops.size(), 1u);
    EXPECT_DOUBLE_EQ(display.gradient.stops[0].second, 1.0);
    EXPECT_EQ(display.backfill.type, 4);
    EXPECT_EQ(display.backfill.values[4], 5);
    ASSERT_EQ(display.regions.size(), 2u);  // one drag region and the separator
    // The description gives a count of 1 and then the values 0, 0, 0, 800 and 20, so 800 sits at
    // index 3.
    EXPECT_EQ(display.regions[0][3], 800);

    const AppletEntry& menu = a.entries[2];
    ASSERT_EQ(menu.menu.size(), 1u);
    EXPECT_EQ(menu.menu[0].title, "File");
    ASSERT_EQ(menu.menu[0].submenu.size(), 1u);
    EXPECT_EQ(menu.menu[0].submenu[0].hotkey, "Q");

    const AppletEntry& dir = a.entries[3];
    EXPECT_TRUE(dir.linked);
    ASSERT_EQ(dir.tree.size(), 1u);
    EXPECT_TRUE(dir.tree[0].is_directory);
    ASSERT_EQ(dir.tree[0].children.size(), 1u);
    EXPECT_EQ(dir.tree[0].children[0].name, "a.txt");
    // The file shares the six PIXELS bytes at offset 22 with the brush; linked data may be used by
    // more than one owner.
    EXPECT_EQ(dir.tree[0].children[0].data_size, 6u);

    // The file gives a depth and no colour count: depth 3 means 2 to the power 3, so 8 colours
    // follow.
    EXPECT_EQ(a.entries[4].colours, (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7}));
    ASSERT_EQ(a.entries[5].icons.size(), 1u);
    EXPECT_EQ(a.entries[5].icons[0].selected_brush, 11);

    ASSERT_EQ(a.labels.size(), 2u);
    EXPECT_EQ(a.labels[1], (std::pair<std::string, int32_t>("loop", 40)));
    ASSERT_EQ(a.source_map.size(), 1u);
    // Both names are stored inverted, with FF as their end, and must come back as plain text.
    EXPECT_EQ(a.source_map[0].file, "a.txt");
    EXPECT_EQ(a.source_map[0].unit, "main");
    // Three files are described and two are kept. Size 4 means the bytes follow in place, -1 means
    // a size and an offset into the data area follow, here 6 bytes at 22, and -2 leaves the file
    // out. The refused cases show that -3 is an error.
    ASSERT_EQ(a.linked_files.size(), 2u);
    EXPECT_EQ(a.linked_files[0].name, "font.ttf");
    EXPECT_EQ(a.linked_files[0].data_size, 4u);
    EXPECT_EQ(a.linked_files[1].data_offset, 22u);
    // The type byte selects a number for 0 or a text for 1, and an empty name ends the list
    // without becoming a constant.
    ASSERT_EQ(a.constants.size(), 2u);
    EXPECT_DOUBLE_EQ(a.constants[0].number, 42);
    EXPECT_EQ(a.constants[1].text, "x");
    EXPECT_EQ(a.code, compiled_chunk());
    if (!icons_read) {  // a compressed applet keeps its icons behind the zlib stream
        EXPECT_TRUE(a.icons.empty());
        return;
    }
    ASSERT_EQ(a.icons.size(), 1u);
    EXPECT_EQ(a.icons[0].width, 16);
    EXPECT_EQ(a.icons[0].flags, 1);
    EXPECT_EQ(a.icons[0].length, 4u);
}

TEST(AppletReader, GoldenAppletPlainAndCompressed) {
    std::vector<uint8_t> plain = build_applet(kGolden, compiled_chunk());
    AppletData a;
    ASSERT_EQ(read(plain, &a), 0);
    check_golden(a);
    // The reported offset counts from the start of the applet, so it can index the input directly.
    EXPECT_EQ(std::string(plain.begin() + a.linked_files[0].data_offset,
                          plain.begin() + a.linked_files[0].data_offset + 4),
              "TTF!");
    EXPECT_EQ(std::string(plain.begin() + a.icons[0].offset, plain.begin() + a.icons[0].offset + 4), "PNG!");
    EXPECT_EQ(plain.size() % 4, 0u);

    // Compressed: the icon section follows the zlib stream uncompressed.
    std::vector<uint8_t> body = build_applet(R"(GXA u8 10 u8 10 u8 0 u8 1 code end)", compiled_chunk());
    // No magic is written here: the builder emits just what the tokens name, so this is a bare
    // icon section. The final zero width ends the icon list.
    std::vector<uint8_t> icons = build_applet(R"(raw "ICO" be16 32 be16 32 u8 2 be32 3 raw "IMG" be16 0)", {});
    std::vector<uint8_t> packed = compress_applet(body, icons);
    AppletData z;
    ASSERT_EQ(read(packed, &z), 0);
    EXPECT_TRUE(z.compressed);
    EXPECT_EQ(z.code, compiled_chunk());
    ASSERT_EQ(z.icons.size(), 1u);
    // The offset counts in the packed file, past the zlib stream, and not in the inflated bytes.
    EXPECT_EQ(std::string(packed.begin() + z.icons[0].offset, packed.begin() + z.icons[0].offset + 3), "IMG");

    AppletData g;
    // No tail is given, and the golden icons are now inside the stream, so none are found. The
    // other values, offsets included, must match the plain applet.
    ASSERT_EQ(read(compress_applet(plain), &g), 0);
    check_golden(g, false);
}

TEST(AppletReader, AppendedToAProgramFile) {
    std::vector<uint8_t> plain = build_applet(kGolden, compiled_chunk());
    // An array and not a pointer to a literal, because mkstemp writes the real name into it.
    char path[] = "/tmp/gx_applet_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    std::string program(1000, 'P');
    ASSERT_EQ(write(fd, program.data(), program.size()), 1000);
    ASSERT_EQ(write(fd, plain.data(), plain.size()), static_cast<ssize_t>(plain.size()));
    close(fd);
    AppletData a;
    // The applet begins right after the 1000 bytes of program, and the caller supplies that
    // position.
    EXPECT_EQ(applet_read_file(path, 1000, &a), 0);
    EXPECT_EQ(a.icons.size(), 1u);
    ASSERT_EQ(a.icons.size(), 1u);
    // Icon offsets count from the start of the file, program included, so 1000 is taken off to
    // index plain. 996 is 1000 less the four bytes compared.
    EXPECT_EQ(std::string(plain.begin() + (a.icons[0].offset - 1000), plain.begin() + (a.icons[0].offset - 996)),
              "PNG!");
    EXPECT_EQ(a.entries.size(), 6u);
    AppletData b;
    // At offset 0 the reader meets the program's bytes instead of the magic; a file that cannot be
    // opened gives a different code.
    EXPECT_EQ(applet_read_file(path, 0, &b), ERR_NOAPPLET);
    AppletData c;
    EXPECT_EQ(applet_read_file("/no/such/applet", 0, &c), ERR_READFILE);
    unlink(path);
}

TEST(AppletReader, VersionGate) {
    AppletData a;
    ASSERT_EQ(read(build_applet("GXA u8 10 u8 6 u8 0 u8 1 code end", compiled_chunk()), &a), 0);
    EXPECT_EQ(a.encoding, 0);  // applets older than 7.0 run in ISO-8859-1 mode
    // An equal version is enough. A failed check also leaves the wanted version, "9.5", as the
    // argument for the error message, and a null applet passes the check for 10.0.
    EXPECT_EQ(applet_require_version(&a, 6, 0), 1);
    EXPECT_EQ(applet_require_version(&a, 9, 5), 0);
    EXPECT_STREQ(error_arg_string(), "9.5");
    EXPECT_EQ(applet_require_version(nullptr, 10, 0), 1);
}

TEST(AppletReader, EveryTruncationIsAnError) {
    for (const std::vector<uint8_t>& whole :
         {build_applet(kGolden, compiled_chunk()), compress_applet(build_applet(kGolden, compiled_chunk()))}) {
        // Stops one byte short of the full size, so each input lacks at least its last byte; n = 0
        // covers empty input.
        for (size_t n = 0; n < whole.size(); ++n) {
            std::vector<uint8_t> cut(whole.begin(), whole.begin() + n);
            AppletData a;
            int r = read(cut, &a);
            // Cutting inside the icon section or the padding after the code loses only
            // the icons; everything before the code must fail.
            if (r == 0) {
                EXPECT_EQ(a.code, compiled_chunk()) << n;
            } else {
                // Failures must be positive error codes, not a negative value from some inner
                // call.
                EXPECT_GT(r, 0) << n;
            }
        }
    }
}

TEST(AppletReader, RandomCorruptionsEndInACode) {
    // Built once and copied for each round, so damage from one round does not carry into the next.
    const std::vector<uint8_t> golden = build_applet(kGolden, compiled_chunk());
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        // The low bits of such a generator repeat after few steps, the lowest one simply
        // alternating, so the bottom eight are dropped. The fixed seed makes each run damage the
        // same bytes.
        return (seed >> 8) & 0xFFFFFF;
    };
    for (int round = 0; round < 3000; ++round) {
        std::vector<uint8_t> bytes = golden;
        int flips = 1 + static_cast<int>(next() % 4);
        for (int i = 0; i < flips; ++i) {
            // Leaves the four magic bytes alone, so the damage reaches the section readers instead
            // of ending at the magic check.
            size_t at = 4 + next() % (bytes.size() - 4);
            switch (next() % 3) {
                case 0: bytes[at] = static_cast<uint8_t>(next()); break;
                case 1: bytes[at] = 0xFF; break;
                // Cuts the applet off at this position, so later flips work on the shorter data.
                default: bytes.resize(at); break;
            }
            // With just the magic left, the next round of the loop would divide by zero when
            // picking a position.
            if (bytes.size() <= 4) break;
        }
        AppletData a;
        int r = read(bytes, &a);
        // Success is allowed, since a changed byte may still make a valid applet. The real demand
        // is that the call returns, without crashing or hanging, and with no negative code.
        EXPECT_GE(r, 0);
    }
}

}  // namespace
