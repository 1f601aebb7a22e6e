/*
 * Builds catalog files in memory or in a temporary folder and checks what the catalog reader makes
 * of them, both as text with numbered lines and as IFF with explicit ids. make_iff supplies the
 * binary files, which some tests then damage at known places to get refusals. The CatalogFolder
 * fixture adds a private working directory and saved locale variables for the choice of folder by
 * language, linked files and translated messages. The text mode and the message catalog are
 * global, so the tests that change them put them back.
 */
#include "files/catalog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "files/applet_reader.h"
#include "core/text_encoding.h"
#include "runtime/errors.h"

namespace {

// Appends the high byte first, each cast keeping the low eight bits: 0x12345678 goes in as 12 34
// 56 78.
void put_be32(std::string& s, uint32_t v) {
    s += static_cast<char>(v >> 24);
    s += static_cast<char>(v >> 16);
    s += static_cast<char>(v >> 8);
    s += static_cast<char>(v);
}

// An IFF catalog: FORM, CTLG, an FVER chunk and a STRS chunk with the given entries
// (ISO-8859-1 texts, NUL-ended, padded to 4). `bad_length` replaces the length word of
// the last entry.
std::string make_iff(const std::vector<std::pair<uint32_t, std::string>>& entries, int64_t bad_length = -1) {
    std::string fver = "$VER: test.catalog 1.0 (01.01.2026) a version string long enough to pass 100 bytes";
    fver += '\0';
    while (fver.size() % 4) fver += '\0';
    std::string strs;
    for (size_t i = 0; i < entries.size(); ++i) {
        std::string text = entries[i].second + '\0';
        put_be32(strs, entries[i].first);
        // The length word counts the NUL but not the padding: "first" is stored with length 6 and
        // takes 8 bytes. A negative bad_length leaves all the lengths right.
        put_be32(strs, (i + 1 == entries.size() && bad_length >= 0) ? uint32_t(bad_length) : uint32_t(text.size()));
        while (text.size() % 4) text += '\0';
        strs += text;
    }
    // CTLG is followed at once by the FVER tag, which puts that tag at offset 12 of the finished
    // file, after FORM and its size.
    std::string body = "CTLGFVER";
    put_be32(body, uint32_t(fver.size()));
    body += fver;
    body += "STRS";
    put_be32(body, uint32_t(strs.size()));
    body += strs;
    std::string file = "FORM";
    put_be32(file, uint32_t(body.size()));
    return file + body;
}

// The ids are not in ascending order, so a lookup cannot count on sorted entries. The third text
// is split after \xdf because the following e would otherwise be read as part of the hex escape.
const std::vector<std::pair<uint32_t, std::string>> kLong = {
    {1, "first"}, {402, "Fehler"}, {7, "Gr\xfc\xdf" "e"}, {9, "Ein etwas l\xe4ngerer Text, damit die Datei gro\xdf ist"}};

// Puts the global text mode back in the destructor, so it is restored even when a failed ASSERT
// leaves the test early.
struct Restore {
    int mode = text_utf8_mode;
    ~Restore() { text_utf8_mode = mode; }
};

TEST(CatalogText, LinesEscapesAndCommentsAreNumberedAsWritten) {
    struct Case {
        const char* file;
        std::vector<const char*> expected;  // ids 0, 1, ...; the next id gives the default
    };
    // An unknown escape such as \x keeps its backslash and loses the letter. A comment swallows
    // its line break too, so "abc ; a note" and "def" make the single string "abc def". Blank
    // lines take no id, which is why b is id 1 in the first row.
    const Case cases[] = {
        {"a\n\n   \nb\n", {"a", "b"}},
        {"a\\tb\na\\x\n", {"a\tb", "a\\"}},
        {"\\n\\r\\;\\\\\\\"\\'|\\101\\0101\n", {"\n\r;\\\"'|A\b1"}},  // \0101 is octal 010 then '1'
        {"abc ; a note\ndef\n", {"abc def"}},
        {"; a comment on its own line\nx\n", {"x"}},
        {"ab\\\ncd\nef\\\r\ngh\n", {"abcd", "efgh"}},
        {"one\r\ntwo\r\n\r\n", {"one", "two"}},
        {"\xEF\xBB\xBFwith bom\nlast without break", {"with bom", "last without break"}},
        {"  lead\n\t\n", {"  lead"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Catalog* cat = cat_from_memory(c.file, std::strlen(c.file));
        ASSERT_NE(cat, nullptr);
        for (size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_STREQ(cat_get_string(cat, int(i), "default"), c.expected[i]) << "id " << i;
        EXPECT_STREQ(cat_get_string(cat, int(c.expected.size()), "default"), "default");
        EXPECT_STREQ(cat_get_string(cat, -1, "default"), "default");
        cat_close(cat);
    }
}

TEST(CatalogText, WithoutAnyStringIsRefused) {
    for (const char* file : {"", "\n\n", "   \n\t\r\n", "; only a comment\n"}) {
        SCOPED_TRACE(file);
        EXPECT_EQ(cat_from_memory(file, std::strlen(file)), nullptr);
    }
}

TEST(CatalogText, Latin1RunConvertsAndCaches) {
    Restore restore;
    const char file[] = "Gr\xc3\xbc\xc3\x9f" "e\n";
    Catalog* cat = cat_from_memory(file, sizeof file - 1);
    ASSERT_NE(cat, nullptr);
    // The mode changes after the catalog is built; the lookup then has to turn the UTF-8 pairs c3
    // bc and c3 9f into the single bytes fc and df.
    text_utf8_mode = 0;
    const char* first = cat_get_string(cat, 0, "x");
    EXPECT_STREQ(first, "Gr\xfc\xdf" "e");
    EXPECT_EQ(cat_get_string(cat, 0, "x"), first);  // same pointer: from the cache
    cat_close(cat);
}

TEST(CatalogIff, FindsEntriesAndConvertsToUtf8Once) {
    Restore restore;
    text_utf8_mode = 1;
    std::string file = make_iff(kLong);
    ASSERT_GT(file.size(), 100u);
    Catalog* cat = cat_from_memory(file.data(), file.size());
    ASSERT_NE(cat, nullptr);
    EXPECT_STREQ(cat_get_string(cat, 402, "Error"), "Fehler");
    EXPECT_STREQ(cat_get_string(cat, 1, "x"), "first");
    const char* s = cat_get_string(cat, 7, "x");
    EXPECT_STREQ(s, "Gr\xc3\xbc\xc3\x9f" "e");
    EXPECT_EQ(cat_get_string(cat, 7, "x"), s);
    EXPECT_STREQ(cat_get_string(cat, 3, "missing"), "missing");
    cat_close(cat);
}

TEST(CatalogIff, MalformedFilesAreRefusedNotReadPastTheEnd) {
    std::string good = make_iff(kLong);
    std::string no_strs = good.substr(0, good.find("STRS"));
    std::string no_fver = good;
    no_fver.replace(12, 4, "FVEX");
    std::string runs_past = make_iff(kLong, 5000);
    // The last text has 49 characters, so its right length word is 50 and its padded data takes 52
    // bytes; this one says 59, which passes the end by 7.
    std::string one_past = make_iff(kLong, uint32_t(kLong.back().second.size() + 1 + 1 + 8));
    // Added to an offset in 32 bits, such a length would wrap to a small number: 0xFFFFFFF0 + 50
    // gives 34. bad_length is 64 bits wide, so the value is not mistaken for a negative one.
    std::string huge = make_iff(kLong, 0xFFFFFFF0u);
    const std::pair<const char*, const std::string*> cases[] = {
        {"no STRS", &no_strs}, {"no FVER", &no_fver}, {"runs past", &runs_past}, {"one past", &one_past},
        {"huge", &huge}};
    for (auto [what, f] : cases) {
        // Exact-size heap copies so that the sanitizer sees any read past the end.
        std::vector<char> bytes(f->begin(), f->end());
        Catalog* cat = cat_from_memory(bytes.data(), bytes.size());
        EXPECT_EQ(cat, nullptr) << what;
        cat_close(cat);
    }
    // An entry cut short by the end of the file is refused too.
    std::string cut = good.substr(0, good.size() - 4);
    // The last four bytes hold the final letter, the NUL and two padding bytes, so 48 bytes remain
    // where the length word says 50.
    EXPECT_EQ(cat_from_memory(cut.data(), cut.size()), nullptr);
}

TEST(CatalogIff, SmallFormFileIsReadAsText) {
    // The version text runs from offset 20 to 104, so a cut at 100 falls inside it and no STRS is
    // left.
    std::string small = make_iff({{1, "x"}}).substr(0, 100);
    Catalog* cat = cat_from_memory(small.data(), small.size());
    ASSERT_NE(cat, nullptr);  // the bytes form one text line
    EXPECT_EQ(cat->strings, nullptr);
    EXPECT_STREQ(cat_get_string(cat, 402, "Error"), "Error");
    cat_close(cat);
}

// A private working folder with a Catalogs tree; the locale variables are restored.
class CatalogFolder : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/gx_catalog_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        old_cwd_ = cwd;
        ASSERT_EQ(chdir(dir_.c_str()), 0);
        for (const char* v : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
            const char* value = getenv(v);
            // The byte 01 marks a variable that was not set, which TearDown must unset again and
            // not set to an empty text.
            saved_.push_back({v, value ? std::string(value) : std::string("\x01")});
        }
        // Both take precedence over LANG, which the tests use to pick the language.
        unsetenv("LC_ALL");
        unsetenv("LC_MESSAGES");
    }
    // Failures here use ADD_FAILURE, which does not return, so the remaining clean-up still runs.
    // The old directory is entered before the temporary one is deleted.
    void TearDown() override {
        cat_close_message_catalog();
        if (chdir(old_cwd_.c_str()) != 0) ADD_FAILURE();
        for (auto& [name, value] : saved_) {
            if (value == "\x01") {
                unsetenv(name.c_str());
            } else {
                setenv(name.c_str(), value.c_str(), 1);
            }
        }
        std::string cmd = "rm -rf '" + dir_ + "'";
        if (std::system(cmd.c_str()) != 0) ADD_FAILURE();
    }
    // Works relative to the directory SetUp entered. The mkdir results are ignored because a
    // folder may be there from an earlier call. The unnamed stream closes at the end of its
    // statement, so the file is complete on return.
    void write(const std::string& folder, const std::string& name, const std::string& bytes) {
        std::string path = "Catalogs";
        mkdir(path.c_str(), 0755);
        path += "/" + folder;
        mkdir(path.c_str(), 0755);
        std::ofstream(path + "/" + name, std::ios::binary) << bytes;
    }
    std::string dir_, old_cwd_;
    std::vector<std::pair<std::string, std::string>> saved_;
};

TEST_F(CatalogFolder, LanguageSelectsTheFolder) {
    write("german", "App.catalog", make_iff(kLong));
    write("français", "App.catalog", "bonjour\n");
    struct Case {
        const char* lang;
        bool found;
        const char* id0;
        const char* id402;
    };
    const Case cases[] = {
        {"de_DE.UTF-8", true, "default", "Fehler"},  // IFF: id 0 is not in it
        {"fr_FR.UTF-8", true, "bonjour", "Error"},   // only under the native name
        {"en_GB.UTF-8", false, nullptr, "Error"},    // English: the built-in texts
        {"C", false, nullptr, "Error"},
        {"xx_XX", false, nullptr, "Error"},          // unknown language
        {"es_ES.UTF-8", false, nullptr, "Error"},    // no such folder
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lang);
        setenv("LANG", c.lang, 1);
        Catalog* cat = cat_open(nullptr, "App.catalog", nullptr, nullptr);
        EXPECT_EQ(cat != nullptr, c.found);
        if (cat) {
            EXPECT_STREQ(cat_get_string(cat, 0, "default"), c.id0);
        }
        // When no catalog was opened, cat is null and the lookup must still give the default text.
        EXPECT_STREQ(cat_get_string(cat, 402, "Error"), c.id402);
        cat_close(cat);
    }
}

TEST_F(CatalogFolder, LinkedFilesAreSearchedInsteadOfTheFolders) {
    // A container holding two catalogs after some other bytes, as an applet links them.
    std::string german = make_iff(kLong);
    std::string french = "salut\n";
    // The 37 filler bytes put the German catalog at offset 37 and the French one right behind it,
    // so both reads have to honour data_offset and data_size.
    std::string container = std::string(37, 'x') + german + french;
    std::ofstream("container.bin", std::ios::binary) << container;
    write("german", "App.catalog", "from the folder\n");  // must not be used
    std::vector<AppletLinkedFile> linked(2);
    linked[0].name = "German\\App.catalog";  // backslashes count as '/', case is ignored
    linked[0].container = dir_ + "/container.bin";
    linked[0].data_offset = 37;
    linked[0].data_size = uint32_t(german.size());
    linked[1].name = "fran\xc3\xa7" "ais/App.catalog";
    linked[1].container = dir_ + "/container.bin";
    linked[1].data_offset = uint32_t(37 + german.size());
    linked[1].data_size = uint32_t(french.size());
    Catalog* de = cat_open_language("App.catalog", 1, &linked);
    ASSERT_NE(de, nullptr);
    EXPECT_STREQ(cat_get_string(de, 402, "Error"), "Fehler");
    cat_close(de);
    Catalog* fr = cat_open_language("App.catalog", 4, &linked);
    ASSERT_NE(fr, nullptr);
    EXPECT_STREQ(cat_get_string(fr, 0, "x"), "salut");
    cat_close(fr);
    std::vector<AppletLinkedFile> none;
    // An empty list still replaces the folder search: Catalogs/german/App.catalog exists, yet
    // nothing is opened.
    EXPECT_EQ(cat_open_language("App.catalog", 1, &none), nullptr);
}

TEST_F(CatalogFolder, MessageCatalogTranslatesOnlyMatchingPlaceholders) {
    // 402 "Error"; 91 "Unknown error code!"; a translation with a "%d" where the
    // built-in text has none must not be used.
    std::string bad_placeholder = get_catalog_message(91);
    ASSERT_EQ(bad_placeholder.find('%'), std::string::npos);
    // Ids 91 and 553 carry directives that their built-in texts lack, and 552 carries a matching
    // %s, so one file holds translations to reject and to accept.
    write("german", "Glimmerix.catalog",
          make_iff({{402, "Fehler"}, {91, "Unbekannter Fehler %d %s!"}, {552, "Kein Plugin %s!"},
                    {553, "Plugin %n%s"}, {9, std::string(80, 'x')}}));
    setenv("LANG", "de_DE.UTF-8", 1);
    cat_install_error_hooks();  // as the start-up does
    ASSERT_NE(cat_install_message_catalog(nullptr), nullptr);
    EXPECT_STREQ(get_catalog_message(402), "Fehler");
    EXPECT_EQ(std::string(get_catalog_message(91)), bad_placeholder);
    EXPECT_EQ(format_error_printed(nullptr, 0, "x"), "Fehler: x\n");
    // The translated text is filled in by hand: an argument full of directives stays text.
    char message[256];
    set_error_arg_string("a%n%d%s");
    EXPECT_STREQ(error_message_for_code(ERR_FINDPLUGIN, message, sizeof message), "Kein Plugin a%n%d%s!");
    // A translation with a directive the built-in text lacks is never used.
    set_error_arg_string("b");
    EXPECT_STREQ(error_message_for_code(ERR_PLUGINDOUBLET, message, sizeof message),
                 "Plugin b has already been loaded!");
    cat_close_message_catalog();
    EXPECT_STREQ(get_catalog_message(402), "Error");
}

TEST(CatalogPlaceholders, SameDirectivesInSameOrder) {
    struct Case {
        const char* a;
        const char* b;
        int match;
    };
    // %% counts as plain text, so "100%% of %d" and "%d zu 100%%" both reduce to one %d and match.
    // Order and number both matter: "%s %d" differs from "%d %s".
    const Case cases[] = {
        {"File %s not found", "Datei %s fehlt", 1}, {"100%% of %d", "%d zu 100%%", 1},
        {"%s %d", "%d %s", 0},                       {"no args", "%s", 0},
        {"%s", "%s %s", 0},                          {"trailing %", "trailing %", 1},
        {"%n", "%s", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(cat_placeholders_match(c.a, c.b), c.match) << c.a << " | " << c.b;
}

}  // namespace
