// Bitmap font files opened through the font manager: the contents file's sizes, mono and
// colour font files, and font files whose tables, strike or planes lie where the file
// does not reach.
#include <gtest/gtest.h>

#include <cstring>

#include "base/error_codes.h"
#include "graphics/bitmap.h"
#include "runtime/errors.h"
#include "tests/graphics/common/pixel_access.h"
#include "tests/text/fonts/fonts_fixture.h"
#include "text/bitmap_font.h"

namespace {

using font_files::FontFile;
using pixel_access::bit_at;
using pixel_access::byte_at;

// The contents file lists sizes 8 and 11 only. A request for 9 has to fail instead of settling for
// the nearest size or scaling one.
TEST_F(BitmapFonts, ContentsFileOffersOnlyItsSizes)
{
    install({{8, font_files::simple(8)}, {11, font_files::simple(11)}});
    int rc = 0;
    EXPECT_EQ(open("testfont", 9, &rc), nullptr);
    EXPECT_EQ(rc, ERR_OPENFONT);
    char message[256];
    // Only the code is passed in, yet the text names the font and size, so the details must be
    // kept from the failed open. Another failing open in between would change them.
    EXPECT_STREQ(error_message_for_code(ERR_OPENFONT, message, sizeof message),
                 "Cannot open font testfont with size 9!");

    Font* f = open("testfont.font", 11, &rc);
    ASSERT_NE(f, nullptr) << rc;
    EXPECT_EQ(f->type, FONT_BITMAP);
    EXPECT_EQ(f->height, 11);
    // The builder puts the baseline at ysize - 2, so 11 gives 9. Size 8 would give 6, which shows
    // that the 11 entry was the one loaded.
    EXPECT_EQ(f->baseline, 9);
    EXPECT_EQ(f->size, 11);
    EXPECT_STREQ(f->name, "testfont");
    EXPECT_STREQ(f->format_name, "Amiga bitmap");
    EXPECT_EQ(f->engine, FONT_ENGINE_NATIVE);
    ASSERT_NE(font_list_head(), nullptr);
    EXPECT_STREQ(font_list_head()->name, "testfont");
    // The same key without the ending shares the font.
    EXPECT_EQ(open("testfont", 11), f);
    EXPECT_NE(open("testfont", 8), f);
}

TEST_F(BitmapFonts, GlyphsOutsideTheCharacterRangeDrawTheFallback)
{
    // Glyphs are 5 pixels wide but still lie 8 bits apart in the strike, and xsize stays 8. The
    // pen therefore moves 8 pixels per character while at most 5 columns are inked.
    install({{8, font_files::simple(8, 5)}});
    Font* f = open("testfont", 8);
    ASSERT_NE(f, nullptr);
    Bitmap* mask = new_plane_for_bitmap(nullptr, 40, 8, 1, nullptr, 0);
    const FontTarget target{mask, nullptr, nullptr};
    const FontClip clip{0, 0, 40, 8};
    // 'A' is glyph 0, 'B' glyph 1, anything else the fallback (glyph 2): rows 0xFF >> g,
    // cut to the 5-pixel glyph width.
    ASSERT_EQ(font_render_run(f, &target, 0, 0, u8("AB@z"), 4, 0, 0, 0, &clip, -1), 0);
    // '@' is the code just below lochar 'A' and 'z' is above hichar 'B', so both ends of the range
    // are tried.
    const int glyph_of[4] = {0, 1, 2, 2};
    for (int c = 0; c < 4; ++c)
        for (int col = 0; col < 8; ++col) {
            // For glyph 2 the row is 0x3F: columns 0 and 1 are clear, 2 to 4 set, and 5 to 7 clear
            // because of the width cut. All rows of a glyph are alike, so reading row 3 is enough.
            const bool want = col < 5 && ((0xFF >> glyph_of[c]) & (0x80 >> col));
            EXPECT_EQ(bit_at(mask, c * 8 + col, 3), want) << c << "," << col;
        }
    plane_free(mask);
}

TEST_F(BitmapFonts, ProportionalWidthsComeFromCharspace)
{
    FontFile file = font_files::simple(8, 4);
    file.flags = 0x20;
    // One advance per glyph, the fallback last. The values differ from both the glyph width 4 and
    // xsize 8, so a measure that used either of those would give another total.
    file.charspace = {5, 9, 3};
    install({{8, file}});
    Font* f = open("testfont", 8);
    ASSERT_NE(f, nullptr);
    RunExtent e{};
    ASSERT_EQ(font_measure(f, u8("AB?"), 3, 0, 1, 0, &e), 0);
    // Each advance gains the 1 pixel of extra spacing passed to font_measure: 5 + 1, 9 + 1 and 3 +
    // 1 make 20. '?' lies below 'A' and takes the fallback's 3.
    EXPECT_EQ(e.width, 6 + 10 + 4);
    EXPECT_EQ(e.ink_left, 0);
    // The third glyph starts at 16, after steps of 6 and 10.
    EXPECT_EQ(e.ink_right, 16 + 3);
}

TEST_F(BitmapFonts, ColourFontUsesThePickedNumberOfPlanesFromTheStartOfTheList)
{
    FontFile file = font_files::simple(8);
    file.style = 0x40;
    file.depth = 2;
    // The value 2 has just bit 1 set. The set bits give how many planes to read, not which list
    // entries, so the plane used is entry 0.
    file.plane_pick = 2;  // one plane: the first offset of the list
    // The second plane is solid, so reading it by mistake would ink all eight columns instead of
    // four.
    std::vector<uint8_t> first(8 * 3, 0), second(8 * 3, 0xFF);
    for (int y = 0; y < 8; ++y) first[y * 3] = 0xF0;  // glyph 'A': left half
    file.planes = {first, second};
    file.colours = {0x000, 0xF00, 0x0F0};
    install({{8, file}});
    Font* f = open("testfont", 8);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->type, FONT_COLOUR);
    EXPECT_EQ(font_depth(f), 2u);
    EXPECT_EQ(font_transparent_pen(f), 0);
    ASSERT_NE(font_palette(f), nullptr);
    // Each 4-bit channel is widened by repeating its digit: 0xF00 becomes 0xFF0000.
    EXPECT_EQ(font_palette(f)[1], 0xFF0000u);
    EXPECT_EQ(font_palette(f)[2], 0x00FF00u);

    Bitmap* image = bitmap_new_palette(16, 8, 1);
    ASSERT_NE(image, nullptr);
    const FontTarget target{image, nullptr, nullptr};
    const FontClip clip{0, 0, 16, 8};
    ASSERT_EQ(font_render_run(f, &target, 0, 0, u8("A"), 1, 0, 0, 0, &clip, -1), 0);
    // Inked pixels get pen 1, although the picked bit is bit 1, whose own value would be 2.
    for (int x = 0; x < 8; ++x) EXPECT_EQ(byte_at(image, x, 2), x < 4 ? 1 : 0) << x;
    plane_free(image);
}

TEST_F(BitmapFonts, BrokenFontFilesAreRefused)
{
    struct Case {
        const char* what;
        // The lambdas capture nothing, so they convert to plain function pointers and the table
        // can be a simple array.
        void (*breakage)(FontFile&);
    } cases[] = {
        {"glyph past the end of its strike row",
         [](FontFile& f) {
             // A strike row is 3 bytes, or 24 bits. Bits 20 to 24 are asked for, one more than the
             // row holds.
             f.glyphs[1] = {20, 5};
         }},
        {"glyph offset past the strike",
         [](FontFile& f) {
             f.glyphs[2] = {0xFFF0, 1};
         }},
        {"strike past the end of the file", [](FontFile& f) { f.strike_shift = 4000; }},
        {"file cut inside the strike", [](FontFile& f) { f.cut = 5; }},
        {"no glyph table", [](FontFile& f) { f.hichar = 'A' - 1; }},
        {"colour plane past the end",
         [](FontFile& f) {
             f.style = 0x40;
             f.depth = 1;
             f.plane_pick = 1;
             // The builder writes planes last, so the cut shortens only this 24-byte plane; the
             // colour table before it stays whole and cannot be the cause of the refusal.
             f.planes = {std::vector<uint8_t>(8 * 3, 0xFF)};
             f.colours = {0x000, 0xFFF};
             f.cut = 10;  // the end of the plane
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Built anew for each case, so one breakage does not carry over into the next.
        FontFile file = font_files::simple(8);
        c.breakage(file);
        install({{8, file}});
        int rc = 0;
        EXPECT_EQ(open("testfont", 8, &rc), nullptr);
        EXPECT_EQ(rc, ERR_OPENFONT);
    }
    // The same font unbroken opens.
    install({{8, font_files::simple(8)}});
    // The same name and size were refused six times just before, so this also shows that a failed
    // open leaves nothing behind that blocks a later good one.
    EXPECT_NE(open("testfont", 8), nullptr);
}

TEST_F(BitmapFonts, ContentsFilesThatAreNotFontListsAreRefused)
{
    // The id differs from the 0x0F00 the builder writes by default; the entry itself is well
    // formed.
    font_files::write(dir.file("outline.font"), font_files::contents({{"outline/8", 8}}, 0x0F03));
    // A bare header: it promises 5 entries, but the file ends after its 4 bytes.
    font_files::write(dir.file("short.font"), {0x0F, 0x00, 0x00, 0x05});
    // The entry starts like a linked font's name but lacks the offset and size that must follow.
    font_files::write(dir.file("incomplete.font"), font_files::contents({{"::incomplete", 8}}));
    for (const char* name : {"outline", "short", "incomplete", "missing"}) {
        SCOPED_TRACE(name);
        int rc = 0;
        EXPECT_EQ(open(name, 8, &rc), nullptr);
        EXPECT_EQ(rc, ERR_OPENFONT);
    }
}

TEST_F(BitmapFonts, FileSearchSkipsAbsoluteNamesAndTriesFoldersInOrder)
{
    char path[1024];
    EXPECT_FALSE(font_find_amiga_file("/abs/name", path, sizeof path));
    EXPECT_FALSE(font_find_amiga_file("vol:name", path, sizeof path));
    ScratchDir second;
    // Only the second folder holds the file at first, so the search has to go on past a folder
    // without it.
    font_files::write(second.file("testfont.font"), font_files::contents({}));
    font_path_add(second.path.c_str());
    ASSERT_TRUE(font_find_amiga_file("testfont", path, sizeof path));
    EXPECT_EQ(std::string(path), second.file("testfont.font"));
    // The folder added first wins.
    font_files::write(dir.file("testfont.font"), font_files::contents({}));
    // The ending is given this time and must not be added twice.
    ASSERT_TRUE(font_find_amiga_file("testfont.font", path, sizeof path));
    EXPECT_EQ(std::string(path), dir.file("testfont.font"));
}

}  // namespace

namespace {

// A container file whose bytes from `start` are a linked bitmap font: the flags word 0,
// the contents file, then the font file it names by offset and size in the container.
TEST_F(BitmapFonts, LinkedBitmapFontOpensFromItsContainer)
{
    const std::vector<uint8_t> font = font_files::build(font_files::simple(8));
    const size_t start = 16;
    const size_t contents_size = 4 + 260;
    // Offsets count from the container's start: 16 + 4 + 264 = 284, the first byte after the
    // contents file.
    const size_t font_at = start + 4 + contents_size;
    const std::string entry =
        "::linkedfont" + std::to_string(font_at) + ":" + std::to_string(font.size()) + "*testfont/8";
    // Filler that is not zero, so a reader that ignored the start offset would not find the flags
    // word 0.
    std::vector<uint8_t> container(start, 0xAA);
    container.insert(container.end(), {0, 0, 0, 0});
    const std::vector<uint8_t> contents = font_files::contents({{entry, 8}});
    // The entry text already holds font_at, which was worked out from this size; if the sizes
    // differed, the entry would point at the wrong bytes.
    ASSERT_EQ(contents.size(), contents_size);
    container.insert(container.end(), contents.begin(), contents.end());
    container.insert(container.end(), font.begin(), font.end());
    const std::string path = dir.file("applet.bin");
    font_files::write(path, container);
    // The chunk size, 4 + 264 = 268, covers the flags word and the contents file. The font file
    // lies just after the chunk and is reached only through the entry's own offset and size.
    const std::string name =
        ":::chunk" + std::to_string(start) + ":" + std::to_string(4 + contents_size) + "*testfont.font?" + path;
    Font* f = nullptr;
    ASSERT_EQ(font_open(name.c_str(), 8, 0, 0, 0, 1, "native", nullptr, nullptr, &f), 0);
    EXPECT_EQ(f->type, FONT_BITMAP);
    EXPECT_EQ(f->height, 8);
    // A TrueType-only loader list does not take a bitmap font.
    EXPECT_EQ(font_open(name.c_str(), 8, 0, 0, 0, 1, "inbuilt", nullptr, nullptr, &f), ERR_OPENFONT);
}

}  // namespace
