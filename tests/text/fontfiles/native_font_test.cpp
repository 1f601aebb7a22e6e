// The system's fonts through fontconfig: families with style words matched to the
// installed DejaVu files, opened as native fonts that measure and draw; families that
// are not installed are refused, never replaced by another family.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/error_codes.h"
#include "platform/os_fonts.h"
#include "runtime/errors.h"
#include "tests/text/fontfiles/fontfiles_fixture.h"
#include "tests/text/fontfiles/sfnt_edit.h"
#include "text/truetype.h"

namespace {

const char* kDejaVu = "/usr/share/fonts/truetype/dejavu";

class NativeFonts : public FontFiles {
protected:
    NativeFonts() : FontFiles(true) {}
    // The loaders a script's SetFont and OpenFont use by default (the native engine): the
    // installed fonts are in the font folders' list too, where the built-in engine would
    // take them first.
    Font* open(const char* name, int32_t size, int* rc = nullptr, const char* loaders = "plugin|native")
    {
        return FontFiles::open(name, size, rc, loaders);
    }
    void SetUp() override
    {
        if (!std::filesystem::exists(std::string(kDejaVu) + "/DejaVuSans.ttf")) GTEST_SKIP() << "no DejaVu fonts";
        FontFiles::SetUp();
    }
};

std::string file_of(Font* f)
{
    const char* path = nullptr;
    const uint8_t* data = nullptr;
    size_t size = 0;
    ttf_face_source(f, &path, &data, &size);
    return path ? std::filesystem::path(path).filename().string() : "";
}

TEST_F(NativeFonts, DejaVuSansOpensAsANativeFontThatMeasuresAndDraws)
{
    Font* f = open("DejaVu Sans", 20);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->type, FONT_NATIVE);
    EXPECT_EQ(font_attribute_engine(f), FONTENGINE_NATIVE);
    EXPECT_EQ(font_attribute_type(f), FONTTYPE_VECTOR);
    EXPECT_EQ(f->height, 20);
    EXPECT_STREQ(f->name, "DejaVu Sans");
    EXPECT_EQ(file_of(f), "DejaVuSans.ttf");
    EXPECT_EQ(f->list_entry ? std::string(f->list_entry->loader) : "", "native");
    // An equal key shares the listed font.
    EXPECT_EQ(open("DejaVu Sans", 20), f);

    RunExtent e{};
    font_measure(f, reinterpret_cast<const uint8_t*>("Hello"), 5, TEXTSTYLE_ANTIALIAS, 0, 0, &e);
    EXPECT_GT(e.width, 30);
    EXPECT_LT(e.width, 60);
    EXPECT_EQ(e.height, 20);
    EXPECT_LT(e.ink_top, -10);
    const auto pixels = render_run(f, "Hello");
    EXPECT_GT(ink(pixels), 100u);
    // Anti-aliased glyphs have edges between empty and full.
    size_t partial = 0;
    for (uint8_t v : pixels) partial += v > 0 && v < 255;
    EXPECT_GT(partial, 20u);

    // The font's scale reaches the glyphs.
    font_set_scale(f, 2.0, 2.0);
    RunExtent wide{};
    font_measure(f, reinterpret_cast<const uint8_t*>("Hello"), 5, TEXTSTYLE_ANTIALIAS, 0, 0, &wide);
    EXPECT_NEAR(wide.width, 2 * e.width, 4);
    EXPECT_GT(ink(render_run(f, "Hello", 200, 60)), 2 * ink(pixels));
}

TEST_F(NativeFonts, StyleWordsChooseTheInstalledFace)
{
    const std::pair<const char*, const char*> cases[] = {
        {"DejaVu Sans Bold", "DejaVuSans-Bold.ttf"},
        {"dejavu sans oblique", "DejaVuSans-Oblique.ttf"},
        {"DejaVu Sans Italic", "DejaVuSans-Oblique.ttf"},
        {"DejaVu Sans Bold Italic", "DejaVuSans-BoldOblique.ttf"},
        {"DejaVu Sans Bold Oblique", "DejaVuSans-BoldOblique.ttf"},
        {"DejaVu Sans Extralight", "DejaVuSans-ExtraLight.ttf"},
        {"DejaVu Sans Mono Bold", "DejaVuSansMono-Bold.ttf"},
        {"DejaVu Serif", "DejaVuSerif.ttf"},
    };
    for (const auto& [name, file] : cases) {
        SCOPED_TRACE(name);
        Font* f = open(name, 16);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->type, FONT_NATIVE);
        EXPECT_EQ(file_of(f), file);
        EXPECT_GT(ink(render_run(f, "Ag")), 20u);
    }
}

TEST_F(NativeFonts, FamiliesThatAreNotInstalledAreRefused)
{
    // fontconfig would offer a substitute for each of these; none is taken.
    for (const char* name : {"Glimmerix No Such Family", "DejaVu", "Sans", "DejaVu Sans Bold Bold Bold", "Bold",
                             "DejaVu Sans Condensed Wide"}) {
        SCOPED_TRACE(name);
        int rc = 0;
        EXPECT_EQ(open(name, 20, &rc), nullptr);
        EXPECT_EQ(rc, ERR_OPENFONT);
        char message[512];
        EXPECT_EQ(std::string(error_message_for_code(ERR_OPENFONT, message, sizeof message)),
                  std::string("Cannot open font ") + name + " with size 20!");
    }
    OsFontMatch m{};
    EXPECT_EQ(os_font_match("", 80, 0, &m), 0);
    EXPECT_EQ(os_font_match(nullptr, 80, 0, &m), 0);
    ASSERT_EQ(os_font_match("DEJAVU SANS", 200, 0, &m), 1);
    EXPECT_STREQ(m.family, "DejaVu Sans");
    EXPECT_EQ(m.weight, 200);
    EXPECT_EQ(m.slant, 0);
}

// fontconfig reads the configuration FONTCONFIG_FILE names: one that knows only a
// collection the test writes, so its second face is matched inside the collection.
TEST_F(FontFiles, AnInstalledCollectionFaceIsWrittenOutAndRemovedAtClose)
{
    using sfnt_edit::renamed;
    const auto vera = [](const char* file) { return sfnt_edit::read(std::string(sfnt_edit::kVeraFolder) + "/" + file); };
    std::filesystem::create_directory(dir.file("fonts"));
    sfnt_edit::write(dir.file("fonts/pack.ttc"), sfnt_edit::collection({renamed(vera("Vera.ttf"), "Glimmerix Pack", "Regular"),
                                                                        renamed(vera("VeraBd.ttf"), "Glimmerix Pack", "Bold")}));
    std::ofstream(dir.file("fonts.conf")) << "<?xml version=\"1.0\"?>\n<fontconfig><dir>" << dir.file("fonts")
                                          << "</dir><cachedir>" << dir.file("cache") << "</cachedir></fontconfig>\n";
    const char* previous = std::getenv("FONTCONFIG_FILE");
    const std::string saved = previous ? previous : "";
    setenv("FONTCONFIG_FILE", dir.file("fonts.conf").c_str(), 1);
    os_font_shutdown();

    Font* f = open("Glimmerix Pack Bold", 20, nullptr, "plugin|native");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->type, FONT_NATIVE);
    EXPECT_STREQ(f->name, "Glimmerix Pack Bold");
    const char* path = nullptr;
    const uint8_t* data = nullptr;
    size_t size = 0;
    ttf_face_source(f, &path, &data, &size);
    ASSERT_NE(path, nullptr);
    const std::string temp = path;
    EXPECT_EQ(temp.find(dir.path), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(temp));
    // It draws as the bold face on its own does.
    sfnt_edit::write(dir.file("bold.ttf"), vera("VeraBd.ttf"));
    Font* direct = open(dir.file("bold.ttf").c_str(), 20);
    ASSERT_NE(direct, nullptr);
    const auto pixels = render_run(f, "Packed 42");
    EXPECT_GT(ink(pixels), 100u);
    EXPECT_EQ(pixels, render_run(direct, "Packed 42"));
    int rc = 0;
    EXPECT_EQ(open("DejaVu Sans", 20, &rc, "native"), nullptr);  // this configuration knows no other fonts

    font_list_free();
    EXPECT_FALSE(std::filesystem::exists(temp));
    if (previous)
        setenv("FONTCONFIG_FILE", saved.c_str(), 1);
    else
        unsetenv("FONTCONFIG_FILE");
    os_font_shutdown();
    ASSERT_EQ(font_list_init(nullptr), 0);
}

}  // namespace
