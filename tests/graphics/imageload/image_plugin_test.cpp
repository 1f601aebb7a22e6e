// Image plugins in the loader chain and as savers, with the TIMG test plugin built beside
// this test: files it wrote load back through the real chain (raster and vector, at the
// natural and at other sizes), probing asks it, flag 0x200 keeps it out, and formats
// nobody registered are refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/error_codes.h"
#include "files/vfs_names.h"
#include "graphics/argb_convert.h"
#include "graphics/bitmap.h"
#include "graphics/image_cache.h"
#include "graphics/image_load.h"
#include "graphics/image_plugins.h"
#include "graphics/image_source.h"
#include "tests/graphics/common/pixel_access.h"
#include "plugins/plugin_caps.h"
#include "plugins/plugin_library.h"
#include "plugins/plugin_loader.h"
#include "runtime/errors.h"
#include "startup/engine.h"
#include "tests/test_support/scratch_dir.h"
#include "vm/vm_call.h"
#include "vm/vm_state.h"

namespace {

constexpr int32_t kFormat = 321, kPaletteFormat = 322;

// A raster TIMG file of the given pixels.
void write_timg(const std::string& path, int32_t w, int32_t h, int flags, const std::vector<uint32_t>& pixels)
{
    std::ofstream out(path, std::ios::binary);
    const char head[9] = {'T', 'I', 'M', 'G', char(w), char(w >> 8), char(h), char(h >> 8), char(flags)};
    out.write(head, 9);
    for (uint32_t v : pixels) {
        const char b[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
        out.write(b, 4);
    }
}

// The plugin's vector drawing at w x h.
uint32_t gradient(int32_t x, int32_t y, int32_t w, int32_t h)
{
    return 0xFF000040u | uint32_t(w > 1 ? 255 * x / (w - 1) : 0) << 16 | uint32_t(h > 1 ? 255 * y / (h - 1) : 0) << 8;
}

std::vector<uint32_t> rows_of(ImageSource* source, int32_t w, int32_t h, int32_t row)
{
    std::vector<uint32_t> out;
    auto* p = static_cast<const uint32_t*>(imgsrc_pixels(source));
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) out.push_back(p[y * row + x]);
    return out;
}

class ImagePlugin : public testing::Test {
protected:
    static void SetUpTestSuite() { startup_engine_init(); }
    ScratchDir dir;
    std::filesystem::path previous = std::filesystem::current_path();
    VMState* vm = nullptr;
    PluginInfo* plugin = nullptr;

    virtual const char* plugin_file() const { return GX_TIMG_PLUGIN; }
    void SetUp() override
    {
        ASSERT_FALSE(dir.path.empty());
        std::filesystem::current_path(dir.path);
        // The plugin is loaded from a private copy, as the discovery loads plugins.
        const std::string copy = dir.file(std::filesystem::path(plugin_file()).filename().string());
        std::filesystem::copy_file(plugin_file(), copy);
        std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
        PluginNode* node = nullptr;
        ASSERT_EQ(load_plugin_file(copy.c_str(), 0, &node), 0) << error_arg_string();
        plugin = plugin_descriptor(node->plugin);
        vm = vm_open();
        ASSERT_NE(vm, nullptr);
        struct Data {
            PluginNode* node;
            int rc;
        } data{node, -1};
        ASSERT_EQ(vm_run_protected(
                      vm,
                      [](VMState* L, void* p) {
                          auto* d = static_cast<Data*>(p);
                          d->rc = register_saver_formats(L, d->node);
                      },
                      &data),
                  0);
        ASSERT_EQ(data.rc, 0);
    }
    void TearDown() override
    {
        image_cache_free_all();
        if (vm) {
            plugin_libraries_free(vm);
            vm_close(vm);
        }
        plugins_free_all();
        std::filesystem::current_path(previous);
    }
};

TEST_F(ImagePlugin, RecordLayoutsAreTheContract)
{
    static_assert(offsetof(GxpImageRecord, user_tags) == 72 && sizeof(GxpImageRecord) == 80);
    static_assert(offsetof(GxpSaveRecord, format) == 48 && offsetof(GxpSaveRecord, user_tags) == 64);
    ASSERT_NE(plugin, nullptr);
    EXPECT_EQ(find_saver_plugin(kFormat, PLUGINCAPS_SAVEIMAGE, nullptr), plugin);
}

// Raster files load through the plugin with its row length, size options, format name and
// the alpha rules; flag 0x200 and a chain without plugins leave it out.
TEST_F(ImagePlugin, RasterLoadsThroughThePlugin)
{
    std::vector<uint32_t> px;
    for (int i = 0; i < 4 * 2; ++i) px.push_back(0x80000000u | uint32_t(i * 0x102030));
    write_timg("a.timg", 4, 2, 2, px);
    std::vector<uint32_t> opaque = px;
    for (uint32_t& v : opaque) v |= 0xFF000000u;
    write_timg("o.timg", 4, 2, 0, opaque);

    ImageLoadOptions options{};
    options.flags = IMGOPT_ALPHA | IMGOPT_KEEP_ALPHA;
    ImageSource* source = nullptr;
    int32_t w = 0, h = 0, row = 0, vector = 1;
    ASSERT_EQ(imgsrc_load("a.timg", &options, &source, &w, &h, &row, &vector), 0);
    EXPECT_EQ(source->kind, IMGSRC_DEFERRED);
    EXPECT_EQ(source->maker, plugin);
    EXPECT_EQ(options.loader, plugin);
    EXPECT_EQ(options.format, IMGFMT_PLUGIN);
    EXPECT_STREQ(options.format_name, "TIMG raster");
    EXPECT_EQ(options.alpha, 1);
    EXPECT_EQ(w, 4);
    EXPECT_EQ(h, 2);
    EXPECT_EQ(vector, 0);
    EXPECT_EQ(rows_of(source, w, h, row), px);
    ASSERT_NE(options.alpha_plane, nullptr);
    plane_free(options.alpha_plane);
    imgsrc_release(source);

    struct Case {
        const char* file;
        const char* loaders;
        int32_t flags;
        int32_t width, height;
        int code;
        int32_t want_w, want_h;
    };
    const Case cases[] = {
        {"o.timg", nullptr, 0, -50, 0, 0, 2, 2},                     // percent of the natural width
        {"o.timg", nullptr, IMGOPT_COMPACT, 8, 4, 0, 8, 4},          // scaled up
        {"o.timg", nullptr, IMGOPT_ALPHA, 0, 0, ERR_NOALPHA, 0, 0},  // the file has no alpha
        {"o.timg", nullptr, IMGOPT_ALPHA | IMGOPT_ALPHA_OPTIONAL, 0, 0, 0, 4, 2},
        {"o.timg", nullptr, IMGOPT_PEN, 0, 0, ERR_NOTRANSPARENCY, 0, 0},
        {"o.timg", nullptr, IMGOPT_PALETTE, 0, 0, ERR_NOPALETTE, 0, 0},  // the plugin gives none
        {"o.timg", nullptr, IMGOPT_NO_PLUGINS, 0, 0, ERR_LOADPICTURE2, 0, 0},
        {"o.timg", "inbuilt|native", 0, 0, 0, ERR_LOADPICTURE2, 0, 0},
        {"o.timg", "plugin", 0, 0, 0, 0, 4, 2},
        {"missing.timg", "plugin", 0, 0, 0, ERR_READFILE, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.file << " flags " << c.flags << " " << c.width << "x" << c.height);
        ImageLoadOptions o{};
        o.loaders = c.loaders;
        o.flags = c.flags;
        o.width = c.width;
        o.height = c.height;
        source = nullptr;
        w = h = row = 0;
        EXPECT_EQ(imgsrc_load(c.file, &o, &source, &w, &h, &row, nullptr), c.code);
        if (c.code) {
            EXPECT_EQ(source, nullptr);
            EXPECT_EQ(o.palette, nullptr);
            continue;
        }
        ASSERT_NE(source, nullptr);
        EXPECT_EQ(w, c.want_w);
        EXPECT_EQ(h, c.want_h);
        if (c.width == 0) {
            EXPECT_EQ(rows_of(source, w, h, row), opaque);
        }
        if (c.flags & IMGOPT_COMPACT) {
            EXPECT_EQ(row, w);
        }
        imgsrc_release(source);
    }
}

// A vector image is drawn by the plugin at the requested size, and drawn again through
// TransformImage when a scale factor asks for another size; probing reports it.
TEST_F(ImagePlugin, VectorImagesAreRenderedAtTheTargetSize)
{
    write_timg("v.timg", 10, 10, 1, {});
    struct Case {
        int32_t width, height;
        double scale;
        int32_t want_w, want_h;
    };
    const Case cases[] = {{0, 0, 0, 10, 10}, {30, 20, 0, 30, 20}, {0, 0, 2.0, 20, 20}, {0, 0, 0.001, 1, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " scale " << c.scale);
        ImageLoadOptions o{};
        o.width = c.width;
        o.height = c.height;
        o.scale = c.scale;
        ImageSource* source = nullptr;
        int32_t w = 0, h = 0, row = 0, vector = 0;
        ASSERT_EQ(imgsrc_load("v.timg", &o, &source, &w, &h, &row, &vector), 0);
        EXPECT_EQ(vector, 1);
        EXPECT_STREQ(o.format_name, "TIMG vector");
        int32_t nw = 0, nh = 0;
        imgsrc_size(source, &nw, &nh);
        EXPECT_EQ(nw, 10);
        EXPECT_EQ(nh, 10);
        ASSERT_EQ(w, c.want_w);
        ASSERT_EQ(h, c.want_h);
        const std::vector<uint32_t> got = rows_of(source, w, h, row);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) ASSERT_EQ(got[y * w + x], gradient(x, y, w, h)) << x << "," << y;
        imgsrc_release(source);
    }

    int32_t vector = 0, format = -1, w = 0, h = 0, depth = 0, alpha = -1, transparency = -1;
    EXPECT_EQ(
        is_picture_probe("v.timg", nullptr, nullptr, nullptr, &vector, &format, &w, &h, &depth, &alpha, &transparency),
        1);
    EXPECT_EQ(vector, 1);
    EXPECT_EQ(format, IMGFMT_PLUGIN);
    EXPECT_EQ(w, 10);
    EXPECT_EQ(h, 10);
    EXPECT_EQ(depth, 32);
    EXPECT_EQ(alpha, 0);
    EXPECT_EQ(transparency, 0);
    EXPECT_EQ(is_picture_probe("v.timg", "inbuilt|native", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr),
              0);
    EXPECT_EQ(is_picture_probe("missing.timg", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr),
              0);
}

// Saving through the saver plugin: true colour with and without alpha, a palette image
// with its pen, a true-colour bitmap reduced first for a palette-only format, and the
// refusals of unregistered numbers.
TEST_F(ImagePlugin, SavingThroughTheSaverPlugin)
{
    constexpr int32_t W = 5, H = 3;
    std::vector<uint32_t> argb;
    for (int i = 0; i < W * H; ++i) argb.push_back(uint32_t(0x11 * i) << 24 | uint32_t(0x0A0B0C * i));
    auto load = [&](const char* file) {
        ImageLoadOptions o{};
        ImageSource* source = nullptr;
        int32_t w = 0, h = 0, row = 0;
        std::vector<uint32_t> out;
        EXPECT_EQ(imgsrc_load(file, &o, &source, &w, &h, &row, nullptr), 0);
        if (!source) return out;
        EXPECT_EQ(w, W);
        EXPECT_EQ(h, H);
        out = rows_of(source, w, h, row);
        imgsrc_release(source);
        return out;
    };

    ASSERT_EQ(
        image_save_by_type(kFormat, argb.data(), W, H, "alpha.timg", nullptr, nullptr, -1, nullptr, nullptr, 32, 1, 90),
        0);
    EXPECT_EQ(load("alpha.timg"), argb);
    ASSERT_EQ(image_save_by_type(kFormat, argb.data(), W, H, "opaque.timg", nullptr, nullptr, -1, nullptr, nullptr, 32,
                                 0, 90),
              0);
    std::vector<uint32_t> opaque = argb;
    for (uint32_t& v : opaque) v |= 0xFF000000u;
    EXPECT_EQ(load("opaque.timg"), opaque);

    // A palette image: indices through the palette, the pen's pixels transparent.
    uint32_t palette[256] = {0x102030, 0x405060, 0x708090, 0xA0B0C0};
    Bitmap* indices = bitmap_new_palette(W, H, 1);
    ASSERT_NE(indices, nullptr);
    ASSERT_TRUE(pixel_access::fill_bytes(indices, W, H, [](int32_t x, int32_t y) { return uint8_t((x + y) & 3); }));
    ASSERT_EQ(image_save_by_type(kFormat, nullptr, W, H, "pal.timg", nullptr, nullptr, 2, indices, palette, 2, 0, 90),
              0);
    std::vector<uint32_t> want;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const int i = (x + y) & 3;
            want.push_back(i == 2 ? palette[i] : 0xFF000000u | palette[i]);
        }
    EXPECT_EQ(load("pal.timg"), want);

    EXPECT_EQ(image_format_supports_truecolor(kFormat), 1);
    EXPECT_EQ(image_format_supports_palette(kFormat), 1);
    EXPECT_EQ(image_format_supports_truecolor(kPaletteFormat), 0);
    EXPECT_EQ(image_format_supports_palette(kPaletteFormat), 1);

    // A true-colour bitmap of four colours saved in the palette-only format keeps them.
    Bitmap *bitmap = nullptr, *no_alpha = nullptr;
    std::vector<uint32_t> four;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) four.push_back(0xFF000000u | palette[(x + y) & 3]);
    ASSERT_EQ(create_bitmap_from_argb(four.data(), -1, W, H, W, 0, 0, nullptr, &bitmap, nullptr, &no_alpha), 0);
    ASSERT_EQ(no_alpha, nullptr);
    EXPECT_EQ(image_save_object(kPaletteFormat, bitmap, W, H, "reduced.timg", nullptr, nullptr, nullptr, -1, nullptr,
                                nullptr, nullptr, 2, -1, 90, 0, 0),
              0);
    EXPECT_EQ(load("reduced.timg"), four);
    // The same bitmap in the true-colour format goes as ARGB.
    EXPECT_EQ(image_save_object(kFormat, bitmap, W, H, "object.timg", nullptr, nullptr, nullptr, -1, nullptr, nullptr,
                                nullptr, 32, -1, 90, 0, 0),
              0);
    EXPECT_EQ(load("object.timg"), four);

    for (int32_t format : {9, 320, 323}) {
        SCOPED_TRACE(format);
        EXPECT_EQ(
            image_save_by_type(format, argb.data(), W, H, "x.timg", nullptr, nullptr, -1, nullptr, nullptr, 32, 0, 90),
            ERR_UNKNOWNIMGOUT);
        EXPECT_EQ(image_save_object(format, bitmap, W, H, "x.timg", nullptr, nullptr, nullptr, -1, nullptr, nullptr,
                                    nullptr, 2, -1, 90, 0, 0),
                  ERR_UNKNOWNIMGOUT);
    }
    EXPECT_FALSE(std::filesystem::exists("x.timg"));
    // The plugin refuses a file it cannot write.
    EXPECT_EQ(image_save_by_type(kFormat, argb.data(), W, H, "no/such/dir.timg", nullptr, nullptr, -1, nullptr, nullptr,
                                 32, 0, 90),
              ERR_SAVEIMAGE);
    bitmap_free(bitmap);
    bitmap_free(indices);
}

// The older "tessivane" plugin gets linked files in the name form it knows, and its own
// opens reach the file being loaded whatever name it passes.
class LegacyImagePlugin : public ImagePlugin {
protected:
    const char* plugin_file() const override { return GX_TESSIVANE_PLUGIN; }
};

TEST_F(LegacyImagePlugin, LinkedFilesAreHandedOverInTheOlderForm)
{
    const std::vector<uint32_t> px = {0xFF112233u, 0xFF445566u, 0xFF778899u};
    write_timg("pic.timg", 3, 1, 0, px);
    std::string bytes = "junk!!!";
    {
        std::ifstream in("pic.timg", std::ios::binary);
        bytes += std::string(std::istreambuf_iterator<char>(in), {});
        std::ofstream out("pack.bin", std::ios::binary);
        out << bytes << "trailer";
    }
    char name[1024];
    ASSERT_TRUE(vfs_make_chunk_name("pic.timg", name, sizeof name, 7, uint32_t(bytes.size() - 7), 0,
                                    dir.file("pack.bin").c_str()));
    ImageLoadOptions options{};
    ImageSource* source = nullptr;
    int32_t w = 0, h = 0, row = 0;
    ASSERT_EQ(imgsrc_load(name, &options, &source, &w, &h, &row, nullptr), 0);
    EXPECT_EQ(options.loader, plugin);
    EXPECT_EQ(w, 3);
    EXPECT_EQ(h, 1);
    EXPECT_EQ(rows_of(source, w, h, row), px);
    imgsrc_release(source);
    // The redirection ends with the load: a plain file is not the plugin's any more.
    EXPECT_EQ(imgsrc_load("pic.timg", &options, nullptr, nullptr, nullptr, nullptr, nullptr), ERR_LOADPICTURE2);
}

}  // namespace
