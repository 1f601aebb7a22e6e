// The applet writer read back by the applet reader, the player archive's directory
// checks, the patching of player images, and the unpacking of plugins linked into a
// program.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#include "compiler/applet_writer.h"
#include "compiler/compiler.h"
#include "compiler/exe_linker.h"
#include "files/applet_format.h"
#include "files/applet_reader.h"
#include "plugins/plugin_unpack.h"
#include "base/error_codes.h"
#include "runtime/errors.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Owns a fresh directory for one test. Because the destructor deletes the directory, a copy would
// delete it a second time at the end of its own life, so helpers take a TempDir by reference.
struct TempDir {
    std::string path;
    TempDir() {
        // mkdtemp writes the chosen name over the six X characters, so the template has to be a
        // writable array and not a pointer to a literal.
        char buf[] = "/tmp/gx_applet_test_XXXXXX";
        path = ::mkdtemp(buf);
    }
    // The recursive form is needed because tests create subdirectories and leave files behind. The
    // single quotes suffice since the path comes from the template above, which holds no quote.
    ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
    std::string file(const std::string& name) const { return path + "/" + name; }
};

void write_file(const std::string& path, const Bytes& data) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// A file that cannot be opened gives an empty vector and no error, so callers that care about the
// difference must compare sizes or contents.
Bytes read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Appends the most significant byte first: 0x01020304 becomes 01 02 03 04. The shift counter is
// signed because the loop ends when it drops from 0 to -8.
void be32(Bytes& b, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
}

void text(Bytes& b, const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }

// The names are sorted because readdir promises no order. A directory that cannot be opened gives
// the same empty list as an empty one.
std::vector<std::string> list_dir(const std::string& path) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(path.c_str())) {
        while (dirent* e = ::readdir(d))
            if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) names.push_back(e->d_name);
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Compiles a script and collects its declarations in info, which may be null when the script has
// none. The check is an EXPECT because an ASSERT cannot be used in a function that returns a
// value; the test goes on with whatever fn holds.
ChunkFunction compile_text(const char* source, PreprocessorInfo* info) {
    ChunkFunction fn;
    CompileOptions options;
    options.preprocessor = info;
    CompileResult r = compile_to_chunk(source, std::strlen(source), "test.gxs", fn, options);
    EXPECT_EQ(r.code, 0) << "line " << r.line;
    return fn;
}

// ---- the applet writer ----

TEST(AppletWriter, ContainerReadsBackWithSharedFileData) {
    TempDir dir;
    Bytes data(5000);
    // Multiplying by 7 walks through all 256 byte values before repeating, so a copy that starts
    // at a slightly wrong offset differs from the original. For example, index 37 gives 259,
    // stored as 3.
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7);
    write_file(dir.file("pic.bin"), data);
    write_file(dir.file("other.bin"), Bytes{1, 2, 3});
    // Declarations 1 and 2 name the same path on purpose, since the check for a shared copy rests
    // on it. Declaration 3 has other contents and must keep its own data.
    std::string script = "@APPTITLE \"Title\"\n@APPVERSION \"$VER: t 1.0\"\n@FILE 1, \"" + dir.file("pic.bin") +
                         "\"\n@FILE 2, \"" + dir.file("pic.bin") + "\"\n@FILE 3, \"" + dir.file("other.bin") +
                         "\"\nx = 1\n";
    PreprocessorInfo info;
    ChunkFunction fn = compile_text(script.c_str(), &info);
    ASSERT_EQ(info.entries.size(), 3u);

    AppletWriteRequest req;
    req.main = &fn;
    req.info = &info;
    req.option_bits = 0x11;
    req.quiet = true;
    // One record is enough to look for the inverted name in the raw file and the plain name after
    // reading.
    req.source_map.push_back({1, 9, 0, "a.txt", "unit"});
    uint32_t version_offset = 0;
    ASSERT_EQ(applet_write(req, dir.file("t.gxa"), false, &version_offset), 0);

    Bytes applet = read_file(dir.file("t.gxa"));
    // The two distinct files hold 5000 and 3 bytes, so a larger applet shows that both can be
    // embedded beside the header and code.
    ASSERT_GT(applet.size(), data.size() + 3);
    EXPECT_EQ(Bytes(applet.begin(), applet.begin() + 4), (Bytes{'G', 'X', 'A', 0}));
    EXPECT_EQ(Bytes(applet.end() - 3, applet.end()), (Bytes{'E', 'O', 'F'}));
    // The last three bytes are the end mark and the length is a multiple of four, so any padding
    // has to come before the mark and not after it.
    EXPECT_EQ(applet.size() % 4, 0u);
    ASSERT_GT(version_offset, 0u);
    // The reported offset counts from the start of the file, and the text there must end in a zero
    // byte because the string is built from a bare pointer.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(applet.data() + version_offset)), "$VER: t 1.0");
    // The source map's names are stored inverted: a.txt as 9E D1 8B 87 8B FF.
    const Bytes inverted = {0x9E, 0xD1, 0x8B, 0x87, 0x8B, 0xFF};
    // Each byte is XORed with FF: 'a' is 61 and becomes 9E. The final FF is the terminating zero,
    // which is inverted as well.
    EXPECT_NE(std::search(applet.begin(), applet.end(), inverted.begin(), inverted.end()), applet.end());

    AppletData a;
    ASSERT_EQ(applet_read_memory(applet.data(), applet.size(), "t.gxa", &a), 0);
    EXPECT_EQ(a.title, "Title");
    EXPECT_EQ(a.version, "$VER: t 1.0");
    EXPECT_EQ(a.options, 0x11);
    ASSERT_EQ(a.entries.size(), 3u);
    const AppletEntry &e1 = a.entries[0], &e2 = a.entries[1], &e3 = a.entries[2];
    EXPECT_EQ(e1.data_size, data.size());
    EXPECT_EQ(e1.data_offset, e2.data_offset);  // one copy serves both declarations
    EXPECT_EQ(e1.data_size, e2.data_size);
    EXPECT_EQ(e2.id, 2);
    EXPECT_EQ(e3.data_size, 3u);
    // Data offsets count from the start of the applet, so the slice can be taken straight from the
    // file's bytes.
    EXPECT_EQ(Bytes(applet.begin() + e1.data_offset, applet.begin() + e1.data_offset + e1.data_size), data);
    ASSERT_EQ(a.source_map.size(), 1u);
    EXPECT_EQ(a.source_map[0].file, "a.txt");
    ChunkFunction back;
    // The code travels as its own encoded chunk; decoding it shows that the container returned it
    // whole.
    ASSERT_EQ(chunk_decode_bytes(a.code, back), 0);
}

TEST(AppletWriter, RecordsTreesAndListsReadBack) {
    TempDir dir;
    ::mkdir(dir.file("data").c_str(), 0755);
    ::mkdir(dir.file("data/sub").c_str(), 0755);
    // The two files differ in length and content, so exchanged tree records would show up in the
    // checks below.
    write_file(dir.file("data/a.txt"), Bytes{'A'});
    write_file(dir.file("data/sub/b.txt"), Bytes{'B', 'B'});
    write_file(dir.file("icon.png"), Bytes{'I', 'C', 'O', 'N'});
    PreprocessorInfo info;
    // The entries are built by hand below, so the script only supplies a main function and no
    // declarations are collected.
    ChunkFunction fn = compile_text("x = 1\n", nullptr);

    PreprocessorEntry display;
    display.type = RES_DISPLAY;
    display.id = 1;
    display.display.title = "Win";
    display.display.width = 320;
    display.display.drag_regions.push_back(PPRegion{14, 1, 2, 3, 4});
    display.display.gradient.stops = {{0xFF0000, 0.25}, {0x00FF00, 1.0}};
    display.display.menu = 7;
    display.display.scale_factor = 1.5;
    display.display.screen.backfill.type = BACKFILL_PICTURE;
    display.display.screen.backfill.brush = 9;
    PreprocessorEntry menu;
    menu.type = RES_MENU;
    // The first top item has one child and the second has none, which covers both the nested and
    // the empty submenu.
    menu.menu = {{"File", "", "", false, false, 0, {{"Open", "open", "O", true, true, 0, {}}}}, {"Help", "", "", false, false, 0, {}}};
    PreprocessorEntry palette;
    palette.type = RES_PALETTE_TABLE;
    palette.palette.type = PALETTE_GIVEN;
    // A depth of 3 bits means 2 to the power of 3, or 8 colours, which is why the loop fills 8
    // slots. Slot 7 becomes 0x777777.
    palette.palette.depth = 3;
    for (int i = 0; i < 8; ++i) palette.palette.colors[i] = 0x111111u * static_cast<uint32_t>(i);
    PreprocessorEntry tree;
    tree.type = RES_DIRECTORY;
    tree.linked = 1;
    tree.name = "data";
    tree.value = 1;  // recursive
    // The entry's name is relative, so this directory is the base under which "data" is found.
    tree.directory = dir.path;
    PreprocessorEntry icons;
    icons.type = RES_ICON_IMAGES;
    icons.directory = dir.path;
    PPIconImage file_image;
    file_image.image = "icon.png";
    // This image refers to brush 4 instead of a file, so the record has to carry a number and no
    // linked data.
    PPIconImage brush_image;
    brush_image.kind = ICON_KIND_BRUSH;
    brush_image.brush = 4;
    icons.icons = {file_image, brush_image};
    info.entries = {display, menu, palette, tree, icons};
    info.labels["start"] = 3;
    info.constants.push_back({"answer", LexConstant{false, 42, ""}});

    AppletWriteRequest req;
    req.main = &fn;
    req.info = &info;
    req.quiet = true;
    req.labels = {{"start", 3}};
    // The request carries two constants while info holds only one. Two are expected back, so the
    // lists in the request are the ones that get stored.
    req.constants = {{"answer", false, 42, ""}, {"name", true, 0, "text"}};
    uint32_t off;
    ASSERT_EQ(applet_write(req, dir.file("r.gxa"), false, &off), 0);
    Bytes applet = read_file(dir.file("r.gxa"));
    AppletData a;
    ASSERT_EQ(applet_read_memory(applet.data(), applet.size(), "r.gxa", &a), 0);
    ASSERT_EQ(a.entries.size(), 5u);
    const AppletEntry& d = a.entries[0];
    EXPECT_EQ(d.field("width"), 320);
    ASSERT_FALSE(d.regions.empty());
    // The whole row is compared, so the order of the five numbers is fixed along with their
    // values.
    EXPECT_EQ(d.regions[0], (std::vector<int32_t>{14, 1, 2, 3, 4}));
    EXPECT_EQ(d.gradient.stops.size(), 2u);
    EXPECT_EQ(d.field("menu"), 7);
    // The factor is stored as fixed point with 16 fraction bits: 1.5 times 65536 is 98304.
    EXPECT_EQ(d.field("scalefactor"), 98304);
    EXPECT_EQ(d.backfill.type, 4);
    // The brush number of a picture backfill comes back in the first slot of the values, next to
    // the type number 4.
    EXPECT_EQ(d.backfill.values[0], 9);
    ASSERT_EQ(a.entries[1].menu.size(), 2u);
    ASSERT_EQ(a.entries[1].menu[0].submenu.size(), 1u);
    EXPECT_EQ(a.entries[1].menu[0].submenu[0].id, "open");
    EXPECT_EQ(a.entries[2].colours.size(), 8u);
    EXPECT_EQ(a.entries[2].colours[7], 0x777777);
    const AppletEntry& t = a.entries[3];
    EXPECT_TRUE(t.linked);
    ASSERT_EQ(t.tree.size(), 2u);
    // The order is part of the check: the file a.txt comes before the folder sub, whose own file
    // sits among its children.
    EXPECT_EQ(t.tree[0].name, "a.txt");
    // Offsets inside a tree also count from the start of the applet and not from the start of the
    // tree.
    EXPECT_EQ(applet[t.tree[0].data_offset], 'A');
    ASSERT_TRUE(t.tree[1].is_directory);
    ASSERT_EQ(t.tree[1].children.size(), 1u);
    EXPECT_EQ(t.tree[1].children[0].data_size, 2u);
    const AppletEntry& ic = a.entries[4];
    ASSERT_EQ(ic.icons.size(), 2u);
    // The test never set a kind for this image, yet its record must read 44, the kind of an image
    // that comes from a file.
    EXPECT_EQ(ic.icons[0].kind, 44);
    EXPECT_EQ(ic.icons[0].image.data_size, 4u);
    EXPECT_EQ(applet[ic.icons[0].image.data_offset], 'I');
    EXPECT_EQ(ic.icons[1].brush, 4);
    ASSERT_EQ(a.labels.size(), 1u);
    EXPECT_EQ(a.labels[0].first, "start");
    EXPECT_EQ(a.labels[0].second, 3);
    ASSERT_EQ(a.constants.size(), 2u);
    // The second constant is a string, so its text has to survive while the first one carries only
    // a number.
    EXPECT_EQ(a.constants[1].text, "text");
}

// Every header block the writer stores reads back as written, and an entry's head keeps
// its value, flags and line.
TEST(AppletWriter, HeaderBlocksAndEntryHeadReadBack) {
    TempDir dir;
    const char* script =
        "@APPTITLE \"Title\"\n@APPAUTHOR \"Author\"\n@APPCOPYRIGHT \"(C) Someone\"\n"
        "@APPDESCRIPTION \"What it does\"\n@APPIDENTIFIER \"org.example.app\"\n@APPVERSION \"$VER: a 2.1\"\n"
        "@BRUSH 4, \"pic.png\", {Transparency = 16711935, LoadPalette = True, TransparentPen = 7, Link = False}\n"
        "x = 1\n";
    PreprocessorInfo info;
    ChunkFunction fn = compile_text(script, &info);
    ASSERT_EQ(info.entries.size(), 1u);
    // The script has no declaration for these three, so they are set by hand, with different
    // values to reveal fields that change places.
    info.dock_brush = 12;
    info.dock_context_menu = 3;
    info.no_docky = 1;
    // Both container forms must give the same fields back. The plain form runs first and the
    // compressed one then replaces it under the same name.
    for (bool compress : {false, true}) {
        AppletWriteRequest req;
        req.main = &fn;
        req.info = &info;
        req.option_bits = 0x104;
        req.utf8 = false;
        req.lock_settings = true;
        req.compress = compress;
        req.temp_dir = dir.path;
        // The second round finds the file of the first one; without this flag the writer would
        // refuse with ERR_USERABORT.
        req.overwrite = true;
        req.quiet = true;
        uint32_t version_offset = 0;
        ASSERT_EQ(applet_write(req, dir.file("h.gxa"), false, &version_offset), 0);
        AppletData a;
        // Reading goes through the file function here, which has to recognise both forms by
        // itself.
        ASSERT_EQ(applet_read_file(dir.file("h.gxa").c_str(), 0, &a), 0) << compress;
        EXPECT_EQ(a.compressed, compress);
        EXPECT_EQ(a.version_major, 10);
        EXPECT_EQ(a.version_minor, 0);
        const std::pair<const std::string*, const char*> strings[] = {
            {&a.title, "Title"},          {&a.author, "Author"},
            {&a.copyright, "(C) Someone"}, {&a.description, "What it does"},
            {&a.identifier, "org.example.app"}, {&a.version, "$VER: a 2.1"}};
        for (const auto& [got, want] : strings) EXPECT_EQ(*got, want);
        // The value needs more than eight bits, so storing it in a single byte would lose the
        // 0x100.
        EXPECT_EQ(a.options, 0x104);
        EXPECT_EQ(a.docky_brush, 12);
        EXPECT_EQ(a.docky_context_menu, 3);
        EXPECT_EQ(a.no_docky, 1);
        // Zero is the stored form of utf8 set to false in the request.
        EXPECT_EQ(a.encoding, 0);
        EXPECT_TRUE(a.locked_display);
        ASSERT_EQ(a.entries.size(), 1u);
        const AppletEntry& e = a.entries[0];
        EXPECT_EQ(e.type, RES_BRUSH);
        EXPECT_EQ(e.id, 4);
        EXPECT_EQ(e.name, "pic.png");
        // Link = False keeps only the name in the applet, so no bytes are stored. That is also why
        // pic.png need not exist in this test.
        EXPECT_EQ(e.data_size, 0u);
        // The Transparency colour, 0xFF00FF in hexadecimal, travels in the entry's general value
        // field.
        EXPECT_EQ(e.value, 16711935);
        // The pen number shares the flags word with the single bits: 7 is shifted up to its place
        // beside the two load flags.
        const uint32_t flags = IMAGE_LOAD_PALETTE | IMAGE_LOAD_TRANSPEN | (7u << IMAGE_TRANSPEN_SHIFT);
        EXPECT_EQ(static_cast<uint32_t>(e.flags), flags);
        EXPECT_EQ(e.line, info.entries[0].line);
        // Equality alone would also hold if both lines were zero, so this makes sure that a real
        // line was recorded.
        EXPECT_GT(e.line, 0);
    }
}

// The entry head's fields keep their places and byte order.
TEST(AppletFormat, EntryHeadIsBigEndianInFieldOrder) {
    AppletEntryHead h;
    h.type = RES_FONT_FILE;
    // A negative id must keep its sign: -2 is stored as FF FF FF FE and has to decode to -2 again.
    h.id = -2;
    h.name_offset = 0x01020304;
    h.name_size = 5;
    // The top bit is set here and in the flags, so decoding through a signed type or a wrong shift
    // would be noticed.
    h.data_offset = 0xA0B0C0D0;
    h.data_size = 6;
    h.value = -1;
    h.flags = 0x80000001u;
    h.line = 77;
    uint8_t bytes[APPLET_ENTRY_HEAD_SIZE];
    applet_encode_entry_head(h, bytes);
    // One type byte followed by eight fields of four bytes makes 33 bytes. There is no padding
    // after the type, so the id starts at offset 1.
    const Bytes expected = {22,   0xFF, 0xFF, 0xFF, 0xFE, 1,    2,    3,    4,    0,    0, 0, 5, 0xA0, 0xB0, 0xC0, 0xD0,
                            0,    0,    0,    6,    0xFF, 0xFF, 0xFF, 0xFF, 0x80, 0,    0, 1, 0, 0,    0,    77};
    EXPECT_EQ(Bytes(bytes, bytes + sizeof bytes), expected);
    AppletEntryHead back = applet_decode_entry_head(bytes);
    EXPECT_EQ(back.type, h.type);
    EXPECT_EQ(back.id, h.id);
    EXPECT_EQ(back.name_offset, h.name_offset);
    EXPECT_EQ(back.name_size, h.name_size);
    EXPECT_EQ(back.data_offset, h.data_offset);
    EXPECT_EQ(back.data_size, h.data_size);
    EXPECT_EQ(back.value, h.value);
    EXPECT_EQ(back.flags, h.flags);
    EXPECT_EQ(back.line, h.line);
}

TEST(AppletWriter, CompressedApplet) {
    TempDir dir;
    PreprocessorInfo info;
    ChunkFunction fn = compile_text("@APPVERSION \"$VER: z 2.0\"\ny = 2\n", &info);
    AppletWriteRequest req;
    req.main = &fn;
    req.info = &info;
    req.compress = true;
    req.quiet = true;
    req.temp_dir = dir.path;
    // Starting from 7 shows that the writer really stores the zero checked below and does not just
    // leave the variable alone.
    uint32_t version_offset = 7;
    ASSERT_EQ(applet_write(req, dir.file("z.gxa"), false, &version_offset), 0);
    EXPECT_EQ(version_offset, 0u);
    Bytes applet = read_file(dir.file("z.gxa"));
    // The third letter tells the two forms apart: Z for a compressed applet, where a plain one has
    // A.
    EXPECT_EQ(Bytes(applet.begin(), applet.begin() + 4), (Bytes{'G', 'X', 'Z', 0}));
    EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{"z.gxa"});  // the stage is gone
    AppletData a;
    ASSERT_EQ(applet_read_file(dir.file("z.gxa").c_str(), 0, &a), 0);
    EXPECT_EQ(a.version, "$VER: z 2.0");
}

TEST(AppletWriter, FailuresLeaveNoFile) {
    TempDir dir;
    PreprocessorInfo info;
    std::string script = "@FILE 1, \"" + dir.file("missing.bin") + "\"\n";
    // Compilation succeeds although the file is missing; the file is only needed when the applet
    // is written, so the error belongs to the writer.
    ChunkFunction fn = compile_text(script.c_str(), &info);
    AppletWriteRequest req;
    req.main = &fn;
    req.info = &info;
    req.quiet = true;
    uint32_t off;
    EXPECT_EQ(applet_write(req, dir.file("m.gxa"), false, &off), ERR_READFILE);
    // Neither a partly written applet nor a working file may remain after the failure.
    EXPECT_TRUE(list_dir(dir.path).empty());
    // An existing applet is not overwritten without OVERWRITE: nobody can be asked.
    write_file(dir.file("old.gxa"), Bytes{'o', 'l', 'd'});
    PreprocessorInfo none;
    ChunkFunction fn2 = compile_text("x = 1\n", &none);
    // The request holds pointers, so both the function and the declarations have to be replaced
    // here and must outlive the calls below.
    req.main = &fn2;
    req.info = &none;
    EXPECT_EQ(applet_write(req, dir.file("old.gxa"), false, &off), ERR_USERABORT);
    // The refusal must come before the target is opened for writing, or the old content would
    // already be lost.
    EXPECT_EQ(read_file(dir.file("old.gxa")), (Bytes{'o', 'l', 'd'}));
    req.overwrite = true;
    // Only the flag changed since the refused call, so the flag alone decides.
    EXPECT_EQ(applet_write(req, dir.file("old.gxa"), false, &off), 0);
}

// ---- the player archive ----

Bytes archive(uint8_t version, const std::vector<std::pair<std::string, Bytes>>& entries,
              int64_t bad_offset_entry = -1, uint32_t extra_size = 0) {
    // Builds an archive from a 10-byte header, a directory and the data. Each directory entry is
    // the name's length, the name, the data offset and the data size. The last two parameters
    // damage one offset or the last size while everything else stays consistent.
    Bytes out = {'G', 'X', 'S', 'Y', 'S', 'A', 'R', 'C', version, 0};
    // The 4 counts the zero word that closes the directory. For one entry named x64-linux the
    // directory takes 4 + 12 + 9 = 25 bytes, so its data starts at offset 35.
    size_t dir = 4;
    for (const auto& e : entries) dir += 12 + e.first.size();
    uint32_t offset = static_cast<uint32_t>(out.size() + dir);
    for (size_t i = 0; i < entries.size(); ++i) {
        be32(out, static_cast<uint32_t>(entries[i].first.size()));
        text(out, entries[i].first);
        be32(out, int64_t(i) == bad_offset_entry ? 0x7FFFFFF0u : offset);
        const bool last = i + 1 == entries.size();
        // The surplus goes to the last entry only, because there it must reach past the end of the
        // file. In an earlier entry it could still fall on the data that follows.
        be32(out, static_cast<uint32_t>(entries[i].second.size()) + (last ? extra_size : 0));
        // The running offset uses the true size, so a falsified entry does not shift the ones
        // behind it.
        offset += static_cast<uint32_t>(entries[i].second.size());
    }
    // A name length of zero ends the directory.
    be32(out, 0);
    for (const auto& e : entries) out.insert(out.end(), e.second.begin(), e.second.end());
    return out;
}

TEST(PlayerArchive, DirectoryIsCheckedBeforeItIsTrusted) {
    TempDir dir;
    const Bytes player = {1, 2, 3, 4, 5};
    // In both name length cases the wanted key stands behind the long name, so the search has to
    // pass it: 64 bytes stop the search with an error, 63 do not.
    struct Case {
        const char* what;
        Bytes archive;
        const char* wanted;
        int code;
    } cases[] = {
        {"found, any letter case", archive(50, {{"mac16", {9}}, {"x64-linux", player}}), "X64-Linux", 0},
        {"version other than 50", archive(49, {{"x64-linux", player}}), "x64-linux", ERR_SYSTOOOLD},
        {"short header", Bytes{'G', 'X'}, "x64-linux", ERR_SYSTOOOLD},
        {"key missing", archive(50, {{"x86-linux", player}}), "x64-linux", ERR_KEYNOTFOUND},
        {"name of 64 bytes", archive(50, {{std::string(64, 'n'), player}, {"x64-linux", player}}), "x64-linux",
         ERR_READ},
        {"name of 63 bytes is fine", archive(50, {{std::string(63, 'n'), player}, {"x64-linux", player}}),
         "x64-linux", 0},
        {"offset past the end", archive(50, {{"x64-linux", player}}, 0), "x64-linux", ERR_READ},
        {"size past the end", archive(50, {{"x64-linux", player}}, -1, 100), "x64-linux", ERR_READ},
        {"directory cut short", Bytes{'G', 'X', 'S', 'Y', 'S', 'A', 'R', 'C', 50, 0, 0, 0, 0, 9, 'x'},
         "x64-linux", ERR_READ},
    };
    for (const Case& c : cases) {
        write_file(dir.file("Glimmerix.sys"), c.archive);
        Bytes out;
        EXPECT_EQ(sysarchive_read_entry(dir.file("Glimmerix.sys"), c.wanted, &out), c.code) << c.what;
        // The output is compared only on success; nothing is required of it after an error.
        if (c.code == 0) {
            EXPECT_EQ(out, player) << c.what;
        }
    }
    Bytes out;
    EXPECT_EQ(sysarchive_read_entry(dir.file("none.sys"), "x64-linux", &out), ERR_READFILE);
    char message[512];
    get_error_text(nullptr, ERR_READFILE, message, sizeof message, nullptr, nullptr);
    EXPECT_STREQ(message, "Cannot read file Glimmerix.sys !");  // reports show a path's file part
}

// ---- patching the player image ----

Bytes image_with(size_t size, size_t at, std::initializer_list<uint32_t> words) {
    // The 0x55 filler occurs in none of the markers, so a hit can only come from the words placed
    // here. The caller must leave room for four bytes per word after the start position.
    Bytes img(size, 0x55);
    size_t p = at;
    for (uint32_t w : words)
        for (int s = 24; s >= 0; s -= 8) img[p++] = uint8_t(w >> s);
    return img;
}

TEST(PlayerImage, MarkerSearchAndVersionSlot) {
    const uint32_t a = 0xDEADC0DE, b = 0xC0DECAFE, c = 0xC0CAC01A;
    EXPECT_EQ(exe_find_marker(image_with(400, 100, {a, b, c}), a, b, c), 100);
    EXPECT_EQ(exe_find_marker(image_with(400, 101, {a, b, c}), a, b, c), -1);  // odd offsets are not searched
    EXPECT_EQ(exe_find_marker(image_with(400, 370, {a, b, c}), a, b, c), -1);  // within the last 32 bytes
    EXPECT_EQ(exe_find_marker(image_with(32, 0, {a, b, c}), a, b, c), -1);
    Bytes twice = image_with(400, 100, {a, b, c});
    // Copies the 12 bytes of the marker from offset 100 to offset 200, which leaves two complete
    // blocks in the image.
    for (size_t i = 0; i < 12; ++i) twice[200 + i] = twice[100 + i];
    EXPECT_EQ(exe_find_marker(twice, a, b, c), EXE_BLOCK_TWICE);  // no copy can be told from the block
    // One changed bit in the first word of the copy is enough to make the block at 100 the only
    // one again.
    twice[201] ^= 1;
    EXPECT_EQ(exe_find_marker(twice, a, b, c), 100);

    // The icon area's opening text, at any offset, found once or refused when repeated.
    const std::string area = "___GXSICONRESERVED__";
    Bytes icons(2000, 0);
    // Offset 301 is odd, so the stepping used for the three-word marker would miss this text.
    std::copy(area.begin(), area.end(), icons.begin() + 301);
    EXPECT_EQ(exe_find_icon_area(icons), 301);
    std::copy(area.begin(), area.end(), icons.begin() + 1200);
    EXPECT_EQ(exe_find_icon_area(icons), EXE_BLOCK_TWICE);

    const uint32_t v0 = 0xDEADBEEF, v1 = 0xFEEDF00D, v2 = 0xBEEFF00D;
    Bytes img = image_with(1000, 300, {v0, v1, v2});
    EXPECT_FALSE(exe_patch_version(img, 200, "$VER: x"));  // the slot would start before the image
    // The version slot is the 256 bytes directly before the marker, so a marker at 300 puts the
    // slot at 44. A marker at 200 would put it at -56.
    ASSERT_TRUE(exe_patch_version(img, 300, "$VER: x 1.0"));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(img.data() + 44)), "$VER: x 1.0");
    // The byte just before the slot still holds the filler, so nothing was written too early.
    EXPECT_EQ(img[43], 0x55);
    EXPECT_EQ(img[300], 0xDE);  // the marker itself stays

    // A long text is cut to 255 bytes, before a character that would be split.
    std::string long_text = "$VER: " + std::string(248, 'a') + "\xC3\xA4\xC3\xA4";  // 254 + 2 + 2 bytes
    ASSERT_TRUE(exe_patch_version(img, 300, long_text));
    std::string placed(reinterpret_cast<const char*>(img.data() + 44));
    // The text before the two-byte characters is 254 bytes long. A cut at exactly 255 would keep
    // half of the first character, so that character is dropped whole.
    EXPECT_EQ(placed.size(), 254u);
    // Offset 299 is the last byte of the slot. It stays zero even for the longest text, so a
    // reader always finds an end.
    EXPECT_EQ(img[299], 0);
}

TEST(PlayerImage, FailedPermissionChangeIsReported) {
    TempDir dir;
    write_file(dir.file("prog"), Bytes{1});
    ASSERT_EQ(exe_make_executable(dir.file("prog")), 0);
    struct stat st;
    ASSERT_EQ(::stat(dir.file("prog").c_str(), &st), 0);
    // The mask includes the special bits above the permissions, so the mode must be exactly 0755
    // and not merely contain the execute bits.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(exe_make_executable(dir.file("gone/prog")), ERR_SETFILEATTR);
    char message[512];
    get_error_text(nullptr, ERR_SETFILEATTR, message, sizeof message, nullptr, nullptr);
    // Only the error code is passed in, so the path in the text must have been remembered by the
    // failing call. Fetch the text before another error can replace it.
    EXPECT_EQ(std::string(message), "Cannot set file attributes of " + dir.file("gone/prog") + "!");
}

// ---- plugins linked into a program ----

Bytes packed(const Bytes& plain) {
    // On entry to compress2, n is the room in the buffer; afterwards it is the number of bytes
    // used. The resize depends on that second meaning.
    uLongf n = compressBound(static_cast<uLong>(plain.size()));
    Bytes z(n);
    compress2(z.data(), &n, plain.data(), static_cast<uLong>(plain.size()), Z_DEFAULT_COMPRESSION);
    z.resize(n);
    Bytes out;
    text(out, "PLPK");
    be32(out, 0);
    out.insert(out.end(), z.begin(), z.end());
    return out;
}

// Builds a block of the mark, a flags word and the entries, each with a zero-terminated name, a
// size and its bytes. Flag 1 declares the entries packed but packs nothing here, so callers pass
// data that is already packed. One entry "one" with a single byte gives 18 bytes.
Bytes plugin_block(uint32_t flags, const std::vector<std::pair<std::string, Bytes>>& entries) {
    Bytes b;
    text(b, "GXP!");
    be32(b, flags);
    for (const auto& [name, data] : entries) {
        text(b, name);
        b.push_back(0);
        be32(b, static_cast<uint32_t>(data.size()));
        b.insert(b.end(), data.begin(), data.end());
    }
    // An empty name closes the list, so no entry count is stored.
    b.push_back(0);
    return b;
}

struct Program {
    std::string path;
    uint32_t offset;
};

// Puts the block behind the imitation player and an applet's first four bytes behind the block.
// With an empty block the applet mark lands at offset 1000 itself.
Program program_with(const TempDir& dir, const Bytes& block) {
    Bytes file(1000 + block.size(), 0x90);  // 1000 bytes stand for the player
    std::copy(block.begin(), block.end(), file.begin() + 1000);
    text(file, "GXA");
    file.push_back(0);
    write_file(dir.file("prog"), file);
    return {dir.file("prog"), 1000};
}

TEST(LinkedPlugins, StoredAndPackedEntriesUnpackIntoAPrivateFolder) {
    const Bytes alpha = {'a', 'l', 'p', 'h', 'a', 0, 1, 2};
    Bytes beta(40000);
    // The period of 251 does not fit evenly into buffers sized by powers of two, so repeated or
    // exchanged pieces of the data would be noticed.
    for (size_t i = 0; i < beta.size(); ++i) beta[i] = uint8_t(i % 251);
    for (uint32_t flags : {0u, 1u}) {
        TempDir dir, tmp;
        // The stored variant lists alpha twice with different bytes, to see which one wins. The
        // packed variant has to yield the same two files.
        Bytes block = flags ? plugin_block(1, {{"alpha", packed(alpha)}, {"beta", packed(beta)}})
                            : plugin_block(0, {{"alpha", alpha}, {"beta", beta}, {"alpha", {7, 7}}});
        Program prog = program_with(dir, block);
        // The offset goes in as the start of the appended data and is moved by the call, so each
        // round works on a copy.
        uint32_t offset = prog.offset;
        ASSERT_EQ(extract_linked_plugins(prog.path.c_str(), &offset, tmp.path.c_str()), 0) << flags;
        EXPECT_EQ(offset, prog.offset + block.size());  // the applet follows the block
        const std::string folder = linked_plugins_folder();
        ASSERT_FALSE(folder.empty());
        // Searching backwards from position 0 can match only at the start, so this asks whether
        // the folder lies inside the given temporary directory.
        EXPECT_EQ(folder.rfind(tmp.path + "/", 0), 0u);
        struct stat st;
        ASSERT_EQ(::stat(folder.c_str(), &st), 0);
        // Only the owner may enter the folder, so other users cannot replace a plugin between
        // unpacking and loading.
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_EQ(list_dir(folder), (std::vector<std::string>{"alpha.gxp", "beta.gxp"}));
        EXPECT_EQ(read_file(folder + "/alpha.gxp"), alpha);  // a later entry of the same name is skipped
        EXPECT_EQ(read_file(folder + "/beta.gxp"), beta);
        EXPECT_EQ(linked_plugins_cleanup(), 0);
        // The folder itself must be gone too, not only the files in it.
        EXPECT_TRUE(list_dir(tmp.path).empty());
        // The remembered folder has to be cleared, because the second round unpacks again in the
        // same process.
        EXPECT_TRUE(linked_plugins_folder().empty());
    }
}

TEST(LinkedPlugins, CleanupDeletesOnlyWhatItWrote) {
    TempDir dir, tmp;
    Program prog = program_with(dir, plugin_block(0, {{"one", {1}}}));
    uint32_t offset = prog.offset;
    ASSERT_EQ(extract_linked_plugins(prog.path.c_str(), &offset, tmp.path.c_str()), 0);
    const std::string folder = linked_plugins_folder();
    // A file that the unpacker did not create stands for something another party put into the
    // folder.
    write_file(folder + "/stranger", Bytes{5});
    EXPECT_EQ(linked_plugins_cleanup(), ERR_DELETEFILE);  // the folder is not emptied blindly
    // The plugin one.gxp has been deleted while the foreign file remains. The TempDir destructor
    // removes what is left.
    EXPECT_EQ(list_dir(folder), std::vector<std::string>{"stranger"});
}

TEST(LinkedPlugins, BadBlocks) {
    Bytes truncated = plugin_block(0, {{"a", Bytes(100, 1)}});
    // The block is 115 bytes long and 65 remain, 51 of them data. With the four bytes of the
    // applet mark behind them that is 55, still fewer than the 100 announced.
    truncated.resize(truncated.size() - 50);
    Bytes bad_stream = packed(Bytes(1000, 3));
    // Bytes 8 and 9 are the zlib header, so damaging 12 and 13 leaves the beginning valid and the
    // error appears only while inflating.
    bad_stream[12] ^= 0xFF;
    bad_stream[13] ^= 0xFF;
    Bytes cut = packed(Bytes(5000, 9));
    // This keeps the 8-byte head and four bytes of the stream. The entry's size is taken from the
    // shortened data, so the block around it is well formed and only the stream is incomplete.
    cut.resize(12);
    struct Case {
        const char* what;
        Bytes block;
        int code;
    } cases[] = {
        {"name with a folder", plugin_block(0, {{"sub/x", {1}}}), ERR_NOABSPATH},
        {"name leaving the folder", plugin_block(0, {{"..", {1}}}), ERR_NOABSPATH},
        {"name over 255 bytes", plugin_block(0, {{std::string(300, 'n'), {1}}}), ERR_NAMETOOLONG},
        {"packed entry without PLPK", plugin_block(1, {{"a", Bytes(20, 1)}}), ERR_PAKFORMAT},
        {"damaged stream", plugin_block(1, {{"a", bad_stream}}), ERR_ZLIBDATA},
        {"stream cut short", plugin_block(1, {{"a", cut}}), ERR_ZLIBDATA},
        {"data cut short", truncated, ERR_READ},
    };
    for (const Case& c : cases) {
        TempDir dir, tmp;
        Program prog = program_with(dir, c.block);
        uint32_t offset = prog.offset;
        EXPECT_EQ(extract_linked_plugins(prog.path.c_str(), &offset, tmp.path.c_str()), c.code) << c.what;
        // Cleaning up after a failed unpacking has to succeed and leave nothing behind. It also
        // keeps one case from affecting the next.
        EXPECT_EQ(linked_plugins_cleanup(), 0) << c.what;
        EXPECT_TRUE(list_dir(tmp.path).empty()) << c.what;
    }
    // Appended data that starts with the applet: nothing to unpack, the offset stays.
    TempDir dir, tmp;
    Program prog = program_with(dir, Bytes{});
    uint32_t offset = prog.offset;
    EXPECT_EQ(extract_linked_plugins(prog.path.c_str(), &offset, tmp.path.c_str()), 0);
    // The applet already begins at this offset, so moving it would make a later reader miss the
    // applet.
    EXPECT_EQ(offset, prog.offset);
    EXPECT_TRUE(linked_plugins_folder().empty());
    EXPECT_EQ(extract_linked_plugins(dir.file("absent").c_str(), &offset, tmp.path.c_str()), ERR_READFILE);
}

}  // namespace
