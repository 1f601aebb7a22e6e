// The file names of the images of an @ICON declaration reach the run's records: from a
// compiled script directly, and from an applet through its name area.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "compiler/applet_writer.h"
#include "compiler/compiler.h"
#include "compiler/preprocessor.h"
#include "files/applet_reader.h"
#include "startup/applet_resources.h"
#include "startup/preprocessor_results.h"

namespace {

// The first two images come from files, one with and one without a selected picture, and the third
// takes brushes 5 and 6. The file paths are relative, which matters when the applet is written.
const char kScript[] =
    "@ICON 1, {{Image = \"icons/a.png\", SelImage = \"icons/a_sel.png\"}, {Image = \"b.png\"},\n"
    "  {Type = 3, Image = 5, SelImage = 6}}\n"
    "x = 1\n";

struct Expected {
    int kind;
    const char* image;
    const char* selected;
};
// The brush image has empty names because its pictures are given by number; images that state no
// type are expected as kind 44.
const Expected kImages[] = {{44, "icons/a.png", "icons/a_sel.png"}, {44, "b.png", ""}, {3, "", ""}};

// Checks the records of either route. Sizes are checked only with with_data, since a script run
// links no files. A failed ASSERT leaves this helper but not the test that called it.
void expect_images(const AppletEntry& e, bool with_data) {
    ASSERT_EQ(e.icons.size(), std::size(kImages));
    for (size_t i = 0; i < std::size(kImages); ++i) {
        const AppletIconImage& img = e.icons[i];
        EXPECT_EQ(img.kind, kImages[i].kind) << i;
        EXPECT_EQ(img.image.name, kImages[i].image) << i;
        EXPECT_EQ(img.selected_image.name, kImages[i].selected) << i;
        if (with_data && img.kind == 44) {
            EXPECT_GT(img.image.data_size, 0u) << i;
        }
    }
    EXPECT_EQ(e.icons[2].brush, 5);
    EXPECT_EQ(e.icons[2].selected_brush, 6);
}

struct TempDir {
    std::string path;
    TempDir() {
        char buf[] = "/tmp/gx_icon_records_XXXXXX";
        path = ::mkdtemp(buf);
    }
    ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
};

TEST(IconRecords, ScriptRunKeepsTheImageNames) {
    // The declarations are collected in state that outlives a test, so it is cleared before and
    // after.
    startup_pp_reset();
    CompileOptions options;
    startup_pp_options(nullptr, options);
    ChunkFunction fn;
    // The length leaves out the terminating zero that sizeof counts.
    CompileResult r = compile_to_chunk(kScript, sizeof kScript - 1, "icons.gxs", fn, options);
    ASSERT_EQ(r.code, 0) << r.line;
    // Moves the collected declarations into the records that applet_declared returns, so it must
    // follow the compilation.
    startup_take_pp_results(nullptr);
    const DeclaredResources& d = applet_declared();
    ASSERT_EQ(d.entries.size(), 1u);
    EXPECT_EQ(d.entries[0].type, RES_ICON_IMAGES);
    expect_images(d.entries[0], false);
    applet_declared_reset();
    startup_pp_reset();
}

TEST(IconRecords, AppletRunReadsTheImageNames) {
    TempDir dir;
    ASSERT_EQ(::mkdir((dir.path + "/icons").c_str(), 0755), 0);
    // Each file contains its own path as text, which lets the last check recognise the linked
    // copy.
    for (const char* f : {"icons/a.png", "icons/a_sel.png", "b.png"}) std::ofstream(dir.path + "/" + f) << f;
    char cwd[4096];
    ASSERT_TRUE(::getcwd(cwd, sizeof cwd));
    // The script's relative names are looked up from the current directory while compiling and
    // writing.
    ASSERT_EQ(::chdir(dir.path.c_str()), 0);
    PreprocessorInfo info;
    CompileOptions options;
    options.preprocessor = &info;
    ChunkFunction fn;
    CompileResult r = compile_to_chunk(kScript, sizeof kScript - 1, "icons.gxs", fn, options);
    ASSERT_EQ(r.code, 0) << r.line;
    AppletWriteRequest req;
    req.main = &fn;
    req.info = &info;
    req.quiet = true;
    uint32_t off = 0;
    const std::string applet_path = dir.path + "/icons.gxa";
    // The result is kept and checked after changing back, so a failed write does not leave later
    // tests in a directory that is about to be deleted.
    int rc = applet_write(req, applet_path, false, &off);
    ASSERT_EQ(::chdir(cwd), 0);
    ASSERT_EQ(rc, 0);

    std::ifstream in(applet_path, std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration.
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    AppletData a;
    ASSERT_EQ(applet_read_memory(bytes.data(), bytes.size(), "icons.gxa", &a), 0);
    ASSERT_EQ(a.entries.size(), 1u);
    expect_images(a.entries[0], true);
    // the linked copy holds the file's bytes
    const AppletImageFile& sel = a.entries[0].icons[0].selected_image;
    EXPECT_EQ(std::string(bytes.begin() + sel.data_offset, bytes.begin() + sel.data_offset + sel.data_size),
              "icons/a_sel.png");
}

}  // namespace
