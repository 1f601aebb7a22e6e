// The font folders: faces listed from their name tables with the style-name table's
// weights and slants, collections, bitmap-font sizes, broken files passed over, and
// faces found by name opened through the font manager.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <tuple>

#include "base/error_codes.h"
#include "runtime/errors.h"
#include "tests/text/fontfiles/fontfiles_fixture.h"
#include "tests/text/fontfiles/sfnt_edit.h"
#include "text/truetype.h"

namespace {

using sfnt_edit::Bytes;

Bytes vera(const char* file) { return sfnt_edit::read(std::string(sfnt_edit::kVeraFolder) + "/" + file); }

// A copy of the fields the tests compare, which stays usable after the next listing() frees the
// entries it came from.
struct Listed {
    std::string family;
    int32_t weight, slant, bitmap;
    bool collection;
    std::vector<uint8_t> sizes;
};

// The scanned list by full name (after a fresh scan).
std::map<std::string, Listed> listing(int no_plain_alias = 0)
{
    // Entries are dropped first because a full name already in the list is not added again, so
    // leftovers from an earlier scan could hide new ones.
    font_file_list_free();
    font_scan_folder(no_plain_alias);
    std::map<std::string, Listed> out;
    for (const FontFileEntry* e = font_file_list(); e; e = e->next)
        out[e->full_name] = {e->family, e->weight, e->slant, e->bitmap, e->collection_offset != 0, e->sizes};
    return out;
}

TEST_F(FontFiles, VeraFacesAreListedWithTheWeightAndSlantOfTheirStyleWords)
{
    for (const char* file : {"Vera.ttf", "VeraBd.ttf", "VeraBI.ttf", "VeraIt.ttf"})
        sfnt_edit::write(dir.file(file), vera(file));
    // The same bold face renamed: its style says Italic where Vera says Oblique.
    sfnt_edit::write(dir.file("VeraBoldItalic.TTF"), sfnt_edit::renamed(vera("VeraBI.ttf"), "Bitstream Vera Sans",
                                                                        "Bold Italic"));
    font_path_add(dir.path.c_str());
    const auto list = listing();
    // Five files give six names, because Vera.ttf is listed with its style word and again under
    // the plain family name. Bold sets weight 200, Oblique slant 110 and Italic slant 100; a face
    // whose style words set no weight gets 80.
    const std::tuple<const char*, int32_t, int32_t> expected[] = {
        {"Bitstream Vera Sans Roman", 80, 0},         {"Bitstream Vera Sans", 80, 0},
        {"Bitstream Vera Sans Bold", 200, 0},         {"Bitstream Vera Sans Bold Oblique", 200, 110},
        {"Bitstream Vera Sans Oblique", 80, 110},     {"Bitstream Vera Sans Bold Italic", 200, 100},
    };
    for (const auto& [name, weight, slant] : expected) {
        SCOPED_TRACE(name);
        auto it = list.find(name);
        ASSERT_NE(it, list.end());
        EXPECT_EQ(it->second.family, "Bitstream Vera Sans");
        EXPECT_EQ(it->second.weight, weight);
        EXPECT_EQ(it->second.slant, slant);
        EXPECT_EQ(it->second.bitmap, 0);
    }
    // The loop only proves that the expected names are there; the count rules out extra ones.
    EXPECT_EQ(list.size(), std::size(expected));

    // Found by full name without regard to case, and by family, weight and slant.
    FontFileMatch m{};
    // With a weight of -1 the name is taken as a full name. With a real weight, as in the next
    // lookups, it is the family, and weight and slant choose the face.
    ASSERT_TRUE(font_file_find("bitstream VERA sans bold oblique", -1, 0, 0, &m));
    EXPECT_EQ(std::string(m.path), dir.file("VeraBI.ttf"));
    EXPECT_EQ(m.temporary, 0);
    ASSERT_TRUE(font_file_find("Bitstream Vera Sans", 200, 100, 0, &m));
    EXPECT_EQ(std::string(m.path), dir.file("VeraBoldItalic.TTF"));
    ASSERT_TRUE(font_file_find("Bitstream Vera Sans", 80, 0, 0, &m));
    EXPECT_EQ(std::string(m.path), dir.file("Vera.ttf"));
    // Near misses find nothing: a slant of 111 does not fall back to the face with 110, and the
    // start of a full name is not enough.
    EXPECT_FALSE(font_file_find("Bitstream Vera Sans", 200, 110 + 1, 0, &m));
    EXPECT_FALSE(font_file_find("Bitstream Vera", -1, 0, 0, &m));

    // The font manager opens a face found by name with the TrueType engine.
    Font* f = open("Bitstream Vera Sans Bold Italic", 20);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->type, FONT_TRUETYPE);
    EXPECT_STREQ(f->name, "Bitstream Vera Sans Bold Italic");
    EXPECT_GT(ink(render_run(f, "Hello")), 50u);
}

TEST_F(FontFiles, FullNamesTakeOnlyStyleWordsTheyLackAndAreListedOnce)
{
    struct Case {
        const char* family;
        const char* style;
        const char* full;
        int32_t weight, slant;
    };
    // A style word is appended only if the family lacks it, compared without case. "Baz Italic"
    // with "Black italic" gains only "Black", yet its slant of 100 still comes from the style.
    // Runs of spaces shrink to one, as in "Bar demi-BOLD Oblique". "Condensed" joins the name but
    // sets neither value, so the weight stays at 80.
    const Case cases[] = {
        {"Foo Bold", "Bold", "Foo Bold", 200, 0},
        {"Bar", "demi-BOLD  Oblique", "Bar demi-BOLD Oblique", 180, 110},
        {"Baz Italic", "Black italic", "Baz Italic Black", 210, 100},
        {"Qux", "Condensed", "Qux Condensed", 80, 0},
        {"Quux", "Extra-black Roman", "Quux Extra-black Roman", 215, 0},
    };
    // The entries go straight into the list without a scan. All five share one path, so duplicates
    // must be judged by full name and not by file.
    for (const Case& c : cases) font_file_add("/x.ttf", c.family, c.style, 0, 0, 0, 0, {}, 0, {});
    // Equal full names (compared without regard to case) are listed once: the first.
    font_file_add("/second.ttf", "FOO", "bold", 0, 0, 0, 0, {}, 0, {});
    size_t count = 0;
    for (const FontFileEntry* e = font_file_list(); e; e = e->next) ++count;
    EXPECT_EQ(count, std::size(cases));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.full);
        const FontFileEntry* e = font_file_list();
        while (e && e->full_name != c.full) e = e->next;
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->weight, c.weight);
        EXPECT_EQ(e->slant, c.slant);
        // "FOO" with "bold" collides with "Foo Bold"; finding /x.ttf here shows that the later
        // /second.ttf did not replace it.
        EXPECT_EQ(e->path, "/x.ttf");
    }
}

TEST_F(FontFiles, StyleWordsAndRegularStyles)
{
    // Lookup ignores case and takes a hyphenated style such as "ULTRA-LIGHT" as one word. "Semi"
    // by itself already gives 180.
    const std::tuple<const char*, int, int32_t> rows[] = {
        {"thin", FONT_STYLE_WEIGHT, 0},    {"ULTRA-LIGHT", FONT_STYLE_WEIGHT, 40}, {"Book", FONT_STYLE_WEIGHT, 75},
        {"Medium", FONT_STYLE_WEIGHT, 100}, {"Semi", FONT_STYLE_WEIGHT, 180},       {"ultrabold", FONT_STYLE_WEIGHT, 205},
        {"Heavy", FONT_STYLE_WEIGHT, 210}, {"Italic", FONT_STYLE_SLANT, 100},      {"oblique", FONT_STYLE_SLANT, 110},
    };
    for (const auto& [word, kind, value] : rows) {
        SCOPED_TRACE(word);
        const FontStyleName* row = font_style_name_lookup(word);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->kind, kind);
        EXPECT_EQ(row->value, value);
    }
    // Only a whole single word matches: "Bolder" is not taken for Bold, and a style of several
    // words has to be split before the lookup.
    for (const char* word : {"Bolder", "", "Bold Italic", "Condensed"}) EXPECT_EQ(font_style_name_lookup(word), nullptr);
    // Being regular is a separate question from having a weight: "Book" has a row with weight 75
    // and still counts as regular, while "Medium" with 100 does not.
    for (const char* style : {"", "REGULAR", "Plain", "normal", "Book", "roman"})
        EXPECT_TRUE(font_style_is_regular(style)) << style;
    EXPECT_TRUE(font_style_is_regular(nullptr));
    // One word that is not regular is enough to make the whole style not regular, as in "Regular
    // Italic".
    for (const char* style : {"Bold", "Regular Italic", "Medium"}) EXPECT_FALSE(font_style_is_regular(style)) << style;
}

TEST_F(FontFiles, RegularFacesAreAliasedUnderTheirFamilyUnlessAsked)
{
    sfnt_edit::write(dir.file("Vera.ttf"), vera("Vera.ttf"));
    font_path_add(dir.path.c_str());
    // The style of Vera.ttf is Roman, a regular one, so the face gets a second entry under its
    // family name. Passing 1 leaves out that alias and keeps the full name.
    EXPECT_EQ(listing(0).size(), 2u);
    const auto once = listing(1);
    ASSERT_EQ(once.size(), 1u);
    EXPECT_EQ(once.begin()->first, "Bitstream Vera Sans Roman");
}

TEST_F(FontFiles, BrokenAndForeignFilesAddNothing)
{
    const Bytes face = vera("VeraBd.ttf");
    Bytes no_magic = sfnt_edit::collection({face});
    // Turns the tag "ttcf" into "ttcg" and leaves the rest of the collection as it was.
    no_magic[3] = 'g';
    Bytes huge_count = sfnt_edit::collection({face});
    // The face count follows the four-byte tag and the four-byte version, so it sits at byte 8.
    sfnt_edit::put32(huge_count, 8, 0x7FFFFFFF);
    Bytes name_past_end = face;
    // Table records are 16 bytes each and start at byte 12, with the table's offset 8 bytes into
    // the record. The new offset lies far past the file and so close to the signed 32-bit limit
    // that adding 16 would already overflow it.
    for (uint32_t i = 0; i < sfnt_edit::be16(face, 4); ++i)
        if (std::memcmp(&face[12 + i * 16], "name", 4) == 0) sfnt_edit::put32(name_past_end, 12 + i * 16 + 8, 0x7FFFFFF0);
    Bytes no_sfnt = face;
    no_sfnt[0] = 'X';
    // Builds a face with the family "Long" and a style name of the given number of bytes. Each
    // record lists platform, encoding, language, name id and data; id 1 is the family and id 2 the
    // style.
    const auto long_style = [&](size_t bytes) {
        return sfnt_edit::with_names(face, {{3, 1, 1033, 1, sfnt_edit::utf16("Long")},
                                            {3, 1, 1033, 2, Bytes(bytes, 'A')}});
    };
    struct Case {
        const char* what;
        const char* file;
        Bytes bytes;
    };
    // The altered faces all start from VeraBd.ttf, which lists normally in the first test, so an
    // empty result comes from the named defect and not from the font.
    const Case cases[] = {
        {"a collection without ttcf", "pair.ttc", no_magic},
        {"a plain face named as a collection", "plain.ttc", face},
        {"a collection claiming 2^31 faces", "many.ttc", huge_count},
        {"a name table past the end", "past.ttf", name_past_end},
        {"no sfnt version", "nosfnt.otf", no_sfnt},
        {"a cut file", "cut.ttf", Bytes(face.begin(), face.begin() + 100)},
        {"an empty file", "empty.ttf", {}},
        {"a 600-byte name record", "long.ttf", long_style(600)},
        {"a 512-byte name record", "long2.ttf", long_style(512)},
        {"a face in a file of another kind", "face.txt", face},
        {"a short name", ".ttf", face},
        {"a folder of a font's name", "folder.ttf", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir folder;
        // A folder may carry a font's ending, so the scan cannot decide by name alone. This row
        // leaves its bytes unused.
        if (std::string(c.file) == "folder.ttf")
            std::filesystem::create_directory(folder.file(c.file));
        else
            sfnt_edit::write(folder.file(c.file), c.bytes);
        // Drops the folder of the previous case, which is already deleted, so each scan sees one
        // folder with one item in it.
        font_paths_clear();
        font_path_add(folder.path.c_str());
        EXPECT_TRUE(listing().empty());
    }
    // One byte less than the limit is read.
    ScratchDir folder;
    sfnt_edit::write(folder.file("long.ttf"), long_style(510));
    font_paths_clear();
    font_path_add(folder.path.c_str());
    const auto list = listing();
    ASSERT_EQ(list.size(), 1u);
    // The 510 bytes come out as 510 letters and not as 255 two-byte units, although the record is
    // marked as Windows Unicode.
    EXPECT_EQ(list.begin()->first, "Long " + std::string(510, 'A'));
}

TEST_F(FontFiles, NameRecordsOfOtherLanguagesAreSkipped)
{
    const Bytes face = vera("Vera.ttf");
    using sfnt_edit::utf16;
    const Bytes mac_fr = {'F', 'r', 'a', 'n', 'c', 'a', 'i', 's'};
    // Records are taken in order. The French one (1036) and the Macintosh one with language 2 are
    // passed over, British English (2057) supplies the family, and the platform 0 record supplies
    // the style in spite of its language number 77.
    sfnt_edit::write(dir.file("names.ttf"), sfnt_edit::with_names(face, {
                                                                        {3, 1, 1036, 1, utf16("Francais")},
                                                                        {1, 0, 2, 1, mac_fr},
                                                                        {3, 1, 2057, 1, utf16("British")},
                                                                        {0, 3, 77, 2, utf16("Bold")},
                                                                        {3, 1, 1033, 1, utf16("Later")},
                                                                    }));
    font_path_add(dir.path.c_str());
    const auto list = listing();
    ASSERT_EQ(list.size(), 1u);
    // Both names were known after the fourth record: the fifth is not read.
    EXPECT_EQ(list.begin()->first, "British Bold");
    EXPECT_EQ(list.begin()->second.weight, 200);
}

TEST_F(FontFiles, CollectionFacesAreWrittenOutPrivatelyAndRemovedAtClose)
{
    sfnt_edit::write(dir.file("pair.ttc"), sfnt_edit::collection({vera("Vera.ttf"), vera("VeraBd.ttf")}));
    sfnt_edit::write(dir.file("solo.ttf"), vera("VeraSeBd.ttf"));
    font_path_add(dir.path.c_str());
    const auto list = listing();
    ASSERT_TRUE(list.count("Bitstream Vera Sans Bold"));
    // A face inside a collection starts after the collection's header, so an offset of 0 is free
    // to mean a plain file. That is what the flag in Listed is made from.
    EXPECT_TRUE(list.at("Bitstream Vera Sans Bold").collection);
    EXPECT_TRUE(list.at("Bitstream Vera Sans Roman").collection);
    EXPECT_FALSE(list.at("Bitstream Vera Serif Bold").collection);

    FontFileMatch m{};
    EXPECT_FALSE(font_file_find("Bitstream Vera Sans Bold", -1, 0, 1, &m));  // plain files only
    EXPECT_TRUE(font_file_find("Bitstream Vera Serif Bold", -1, 0, 1, &m));

    Font* packed = open("Bitstream Vera Sans Bold", 20);
    ASSERT_NE(packed, nullptr);
    const char* path = nullptr;
    const uint8_t* data = nullptr;
    size_t size = 0;
    ttf_face_source(packed, &path, &data, &size);
    ASSERT_NE(path, nullptr);
    // Copied because the name is still needed after font_list_free below, which closes the font
    // that supplied the pointer.
    const std::string temp = path;
    const std::filesystem::path folder = std::filesystem::path(temp).parent_path();
    // The written file must lie outside the scanned folder, where a later scan would pick it up,
    // and must not carry the collection's name.
    EXPECT_EQ(temp.find(dir.path), std::string::npos);
    EXPECT_EQ(temp.find("pair"), std::string::npos);
    struct stat st{};
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    // Only the owner may enter, list or change the folder that holds the extracted faces.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(std::filesystem::exists(temp));

    // The face written out draws exactly as the stand-alone file does.
    sfnt_edit::write(dir.file("direct.ttf"), vera("VeraBd.ttf"));
    // Opened by path, since the full name would lead back to the face in the collection.
    Font* direct = open(dir.file("direct.ttf").c_str(), 20);
    ASSERT_NE(direct, nullptr);
    const auto a = render_run(packed, "Quick Brown 0123");
    // Checked first so that two blank renderings cannot pass as equal.
    EXPECT_GT(ink(a), 100u);
    EXPECT_EQ(a, render_run(direct, "Quick Brown 0123"));

    // Each lookup writes a new file; closing every font removes them and the folder.
    ASSERT_TRUE(font_file_find("Bitstream Vera Sans Roman", -1, 0, 0, &m));
    EXPECT_EQ(m.temporary, 1);
    EXPECT_NE(std::string(m.path), temp);
    // This file was handed out by a lookup but never opened as a font, so the test deletes it
    // itself before checking that the folder goes.
    std::filesystem::remove(m.path);
    font_list_free();
    EXPECT_FALSE(std::filesystem::exists(temp));
    EXPECT_FALSE(std::filesystem::exists(folder));
    ASSERT_EQ(font_list_init(nullptr), 0);
}

TEST_F(FontFiles, CollectionFacesWithTablesPastTheFileAreNotWritten)
{
    Bytes pair = sfnt_edit::collection({vera("Vera.ttf"), vera("VeraBd.ttf")});
    // The second face's first table runs past the end of the file.
    const uint32_t second = sfnt_edit::be32(pair, 16);
    // The first 12 skips the face's own header to its first table record, and the second 12
    // reaches the length field in that record.
    sfnt_edit::put32(pair, second + 12 + 12, 0x7FFFFFFF);
    sfnt_edit::write(dir.file("pair.ttc"), pair);
    font_path_add(dir.path.c_str());
    // There is no call to listing() here: the lookups pick up the added folder without being told
    // to scan.
    FontFileMatch m{};
    EXPECT_FALSE(font_file_find("Bitstream Vera Sans Bold", -1, 0, 0, &m));
    int rc = 0;
    EXPECT_EQ(open("Bitstream Vera Sans Bold", 20, &rc, "inbuilt"), nullptr);
    EXPECT_EQ(rc, ERR_OPENFONT);
    // The damage stays with the second face. The first one is still written out to a temporary
    // file, which the test then has to remove.
    EXPECT_TRUE(font_file_find("Bitstream Vera Sans", -1, 0, 0, &m));
    std::filesystem::remove(m.path);
}

// A bitmap-font contents file: the id, the entry count and 260-byte entries whose
// height sits at byte 256.
Bytes contents(uint32_t id, const std::vector<uint32_t>& heights)
{
    Bytes b;
    sfnt_edit::append16(b, id);
    sfnt_edit::append16(b, static_cast<uint32_t>(heights.size()));
    for (uint32_t h : heights) {
        // An offset is kept instead of a pointer, because resize may move the buffer. The added
        // 260 bytes start as zeros.
        const size_t at = b.size();
        b.resize(at + 260);
        std::snprintf(reinterpret_cast<char*>(&b[at]), 256, "x/%u", h);
        sfnt_edit::put16(b, at + 256, h);
    }
    return b;
}

TEST_F(FontFiles, BitmapFontsListTheirDistinctSizes)
{
    // Four heights leave two sizes. The second 8 is a repeat, and 264 does not fit the byte a size
    // is held in; its low byte (264 is 0x108) would be 8 again.
    sfnt_edit::write(dir.file("tiny.font"), contents(0x0F00, {8, 11, 8, 264}));
    sfnt_edit::write(dir.file("colour.FONT"), contents(0x0F02, {7}));
    // The id decides the treatment: 0x0F00 and 0x0F02 list as bitmap fonts, 0x0F03 is listed as an
    // outline font whose height of 9 is ignored, and 0x0F01 is not listed at all.
    sfnt_edit::write(dir.file("outline.font"), contents(0x0F03, {9}));
    sfnt_edit::write(dir.file("other.font"), contents(0x0F01, {9}));
    // The header claims five entries but a single byte follows. The font is still listed, just
    // without sizes.
    sfnt_edit::write(dir.file("cut.font"), Bytes{0x0F, 0x00, 0x00, 0x05, 'a'});
    font_path_add(dir.path.c_str());
    const auto list = listing();
    // These files are listed under the file name without its ending, and the ending may be in
    // either case.
    ASSERT_TRUE(list.count("tiny"));
    EXPECT_EQ(list.at("tiny").sizes, (std::vector<uint8_t>{8, 11}));
    EXPECT_EQ(list.at("tiny").bitmap, 1);
    EXPECT_EQ(list.at("colour").sizes, (std::vector<uint8_t>{7}));
    EXPECT_EQ(list.at("outline").bitmap, 0);
    EXPECT_TRUE(list.at("outline").sizes.empty());
    EXPECT_TRUE(list.at("cut").sizes.empty());
    EXPECT_FALSE(list.count("other"));
    // Bitmap fonts are never handed out as outline faces.
    FontFileMatch m{};
    EXPECT_FALSE(font_file_find("tiny", -1, 0, 0, &m));
}

TEST_F(FontFiles, FoldersThatCannotBeScannedReportTheFolderLayersError)
{
    EXPECT_EQ(font_scan_dir(dir.file("missing").c_str(), 0, 0), ERR_LOCK2);
    char message[512];
    // Only the code is passed in, so the folder's name in the text must have been kept by the
    // failed scan. The message is therefore read before the next failure.
    EXPECT_EQ(std::string(error_message_for_code(ERR_LOCK2, message, sizeof message)),
              "Error locking " + dir.file("missing") + "!");
    sfnt_edit::write(dir.file("plain"), {1, 2, 3});
    // A path that exists but is a file gets a different error from one that is missing.
    EXPECT_EQ(font_scan_dir(dir.file("plain").c_str(), 0, 0), ERR_NOTADIR);
    // Subfolders are entered only when asked.
    std::filesystem::create_directory(dir.file("sub"));
    sfnt_edit::write(dir.file("sub/VeraBd.ttf"), vera("VeraBd.ttf"));
    // Starting from an empty list makes the null check below mean that this scan added nothing.
    // Finding no fonts is not an error, so the scan still returns 0.
    font_file_list_free();
    EXPECT_EQ(font_scan_dir(dir.path.c_str(), 0, 0), 0);
    EXPECT_EQ(font_file_list(), nullptr);
    EXPECT_EQ(font_scan_dir(dir.path.c_str(), 0, 1), 0);
    ASSERT_NE(font_file_list(), nullptr);
    EXPECT_EQ(font_file_list()->full_name, "Bitstream Vera Sans Bold");
}

}  // namespace
