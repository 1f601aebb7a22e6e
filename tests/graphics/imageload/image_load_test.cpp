// Loading through the image loader chain the start-up wires: every built-in format saved
// by type and read back, target sizes, the alpha and palette requirements, the errors
// of unknown and missing files with their messages, probing, and the decoded-image cache.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <vector>

#include "tests/codecs/png_jpeg_bmp/codecs_support.h"
#include "base/error_codes.h"
#include "core/memory.h"
#include "graphics/argb_convert.h"
#include "graphics/bitmap.h"
#include "graphics/image_cache.h"
#include "graphics/image_load.h"
#include "graphics/image_source.h"
#include "tests/graphics/common/pixel_access.h"
#include "runtime/errors.h"
#include "startup/engine.h"

namespace {

// Writes small images into a scratch directory with the savers, loads them back through the loader
// chain and compares sizes, pixels, error codes and messages. The fixture initialises the engine
// once, then moves each test into its own directory, so the bare file names in the tests resolve
// there. Expected pixels come from one generated pattern or from a small palette, and both sides
// are reduced to plain colour words before they are compared. A successful load hands the caller a
// reference that must be released, while a failed one leaves the source pointer null. The cache
// test also swaps a global load hook to count decodes and has to put it back.
constexpr int32_t W = 7, H = 5;

// Opaque colours that differ in every channel from pixel to pixel.
std::vector<uint32_t> pattern()
{
    // The factors keep each channel below 256 at 7 x 5, so nothing carries into the next one: red
    // peaks at 6 * 36 = 216, green at 4 * 60 = 240 and blue at 54 + 160 = 214. A larger W or H
    // needs smaller factors.
    std::vector<uint32_t> p(W * H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            p[y * W + x] = 0xFF000000u | uint32_t(x * 36) << 16 | uint32_t(y * 60) << 8 | uint32_t(x * 9 + y * 40);
    return p;
}

// The loaded pixels as width x height words; the readers leave the top byte 0 in files
// without alpha, so only the colour is kept unless `alpha`.
std::vector<uint32_t> pixels_of(ImageSource* source, int32_t width, int32_t height, int32_t row, int alpha = 0)
{
    std::vector<uint32_t> out;
    // The row length counts 32-bit words, not bytes, and may exceed the width. Indexing with y *
    // row + x skips such padding, so the result is tightly packed.
    auto* p = static_cast<const uint32_t*>(imgsrc_pixels(source));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) out.push_back(alpha ? p[y * row + x] : p[y * row + x] & 0xFFFFFFu);
    return out;
}

// Applies the same mask as pixels_of does by default, so the two results can be compared directly:
// 0xFF102030 becomes 0x102030. The argument is taken by value, which leaves the caller's vector
// with its top bytes.
std::vector<uint32_t> colours(std::vector<uint32_t> argb)
{
    for (uint32_t& v : argb) v &= 0xFFFFFFu;
    return argb;
}

// Only the code is passed in, yet the expected texts contain a file name, so that name comes from
// state left by the failed load. Call this before anything else can fail. The returned string is
// built while the local buffer still exists.
std::string message_for(int code)
{
    char buffer[512];
    return error_message_for_code(code, buffer, sizeof buffer);
}

class ImageLoad : public testing::Test {
protected:
    static void SetUpTestSuite() { startup_engine_init(); }
    ScratchDir dir;
    // Captured when the fixture is constructed, before SetUp changes the directory.
    std::filesystem::path previous = std::filesystem::current_path();
    void SetUp() override { std::filesystem::current_path(dir.path); }
    void TearDown() override
    {
        // Cached images are dropped before the test ends, so no entry carries over to the next
        // one. The working directory is restored here because members are destroyed after
        // TearDown, and the process should have left the scratch directory by then.
        image_cache_free_all();
        std::filesystem::current_path(previous);
    }
};

// Each built-in writer's file, read back through the chain with its format code.
TEST_F(ImageLoad, EachFormatSavedByTypeLoadsBack)
{
    const std::vector<uint32_t> argb = pattern();
    // Only the first four entries matter, since the indices are masked to 0..3. Pixel (5, 4) gets
    // index 9 & 3 = 1 and so expects red, 0xFF0000.
    uint32_t palette[256] = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF};
    Bitmap* indices = bitmap_new_palette(W, H, 1);
    ASSERT_NE(indices, nullptr);
    ASSERT_TRUE(pixel_access::fill_bytes(indices, W, H, [](int32_t x, int32_t y) { return uint8_t((x + y) & 3); }));
    std::vector<uint32_t> from_palette;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) from_palette.push_back(0xFF000000u | palette[(x + y) & 3]);

    struct Case {
        int32_t format;
        const char* file;
        bool palette_image;
        int tolerance;  // per channel; JPEG is lossy
    };
    // BMP, PNG and ILBM appear twice because they take both true-colour and palette input. JPEG
    // appears only with ARGB pixels and GIF only with indices.
    const Case cases[] = {
        {IMGFMT_BMP, "a.bmp", false, 0}, {IMGFMT_PNG, "a.png", false, 0},  {IMGFMT_JPEG, "a.jpg", false, 40},
        {IMGFMT_GIF, "a.gif", true, 0},  {IMGFMT_ILBM, "a.iff", false, 0}, {IMGFMT_BMP, "p.bmp", true, 0},
        {IMGFMT_PNG, "p.png", true, 0},  {IMGFMT_ILBM, "p.iff", true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // One pixel source is given and the other is null: ARGB words or the index bitmap. The -1
        // names no transparent pen, and the depth of 2 matches the four palette colours.
        ASSERT_EQ(image_save_by_type(c.format, c.palette_image ? nullptr : argb.data(), W, H, c.file, nullptr, nullptr,
                                     -1, c.palette_image ? indices : nullptr, palette, 2, 0, 95),
                  0);
        ImageLoadOptions options{};
        ImageSource* source = nullptr;
        // The vector flag starts at 1 so that the check for 0 proves the load wrote it.
        int32_t w = 0, h = 0, row = 0, vector = 1;
        ASSERT_EQ(imgsrc_load(c.file, &options, &source, &w, &h, &row, &vector), 0);
        // The options work in both directions: the format starts as zero and the load fills in the
        // one it recognised.
        EXPECT_EQ(options.format, c.format);
        EXPECT_EQ(source->kind, IMGSRC_FILE);
        EXPECT_EQ(w, W);
        EXPECT_EQ(h, H);
        EXPECT_EQ(vector, 0);
        const std::vector<uint32_t> got = pixels_of(source, w, h, row);
        const std::vector<uint32_t> want = colours(c.palette_image ? from_palette : argb);
        for (size_t i = 0; i < want.size(); ++i)
            for (int shift = 0; shift < 32; shift += 8) {
                // The shift binds tighter than the mask, so this extracts one byte: 0x102030 at
                // shift 8 gives 0x20. At shift 24 both sides are 0, because the top byte was
                // masked off earlier.
                const int a = int(got[i] >> shift & 255), b = int(want[i] >> shift & 255);
                ASSERT_LE(std::abs(a - b), c.tolerance) << "pixel " << i << " channel shift " << shift;
            }
        imgsrc_release(source);

        // Probing identifies the file again by name alone, without a loaded source, and returns 1
        // when a reader recognises it.
        int32_t format = -1, pw = 0, ph = 0;
        EXPECT_EQ(
            is_picture_probe(c.file, nullptr, nullptr, nullptr, nullptr, &format, &pw, &ph, nullptr, nullptr, nullptr),
            1);
        EXPECT_EQ(format, c.format);
        EXPECT_EQ(pw, W);
        EXPECT_EQ(ph, H);
    }
    bitmap_free(indices);

    // GIF holds palette images only; numbers no saver registered are unknown.
    EXPECT_NE(
        image_save_by_type(IMGFMT_GIF, argb.data(), W, H, "t.gif", nullptr, nullptr, -1, nullptr, nullptr, 8, 0, 0), 0);
    EXPECT_EQ(image_save_by_type(9, argb.data(), W, H, "t.x", nullptr, nullptr, -1, nullptr, nullptr, 8, 0, 0),
              ERR_UNKNOWNIMGOUT);
    // These answers agree with the case table above. An unregistered number simply answers 0 here,
    // whereas saving with it returns an error.
    EXPECT_EQ(image_format_supports_palette(IMGFMT_JPEG), 0);
    EXPECT_EQ(image_format_supports_truecolor(IMGFMT_GIF), 0);
    EXPECT_EQ(image_format_supports_truecolor(9), 0);
}

// Saving a bitmap: a true-colour bitmap as GIF is reduced to 1 << depth colours first;
// as PNG it is written as it is.
TEST_F(ImageLoad, SavingABitmapReducesForPaletteFormats)
{
    const std::vector<uint32_t> argb = pattern();
    Bitmap* bitmap = bitmap_new(W, H, 0, nullptr);
    ASSERT_NE(bitmap, nullptr);
    // The source stride is in bytes here, W * 4 = 28, unlike the row length of a loaded image,
    // which is in pixels.
    ASSERT_EQ(argb_to_bitmap_rows(argb.data(), 0, 0, W * 4, bitmap, 0, 0, W, H), 0);
    struct Case {
        int32_t format;
        const char* file;
        size_t most_colours;
    };
    // With depth 2 the GIF may hold at most 1 << 2 = 4 colours. The PNG limit is the pixel count,
    // 35, which restricts nothing; its exact comparison below does the real work.
    for (const Case c : {Case{IMGFMT_GIF, "b.gif", 4}, Case{IMGFMT_PNG, "b.png", size_t(W * H)}}) {
        SCOPED_TRACE(c.file);
        ASSERT_EQ(image_save_object(c.format, bitmap, W, H, c.file, nullptr, nullptr, nullptr, -1, nullptr, nullptr,
                                    nullptr, 2, -1, 90, 0, 0),
                  0);
        ImageLoadOptions options{};
        ImageSource* source = nullptr;
        int32_t w = 0, h = 0, row = 0;
        ASSERT_EQ(imgsrc_load(c.file, &options, &source, &w, &h, &row, nullptr), 0);
        EXPECT_EQ(options.format, c.format);
        const std::vector<uint32_t> got = pixels_of(source, w, h, row);
        const std::set<uint32_t> distinct(got.begin(), got.end());
        EXPECT_LE(distinct.size(), c.most_colours);
        // The lower bound catches a reduction that collapses the picture to one flat colour.
        EXPECT_GT(distinct.size(), 1u);
        if (c.format == IMGFMT_PNG) {
            EXPECT_EQ(got, colours(argb));
        }
        imgsrc_release(source);
    }
    bitmap_free(bitmap);
}

TEST_F(ImageLoad, TargetSizes)
{
    // One flat colour keeps its value under any resampling, so the same pixel check holds for
    // every target size.
    std::vector<uint32_t> big(200 * 100, 0xFF102030u);
    ASSERT_EQ(image_save_by_type(IMGFMT_PNG, big.data(), 200, 100, "big.png", nullptr, nullptr, -1, nullptr, nullptr, 0,
                                 0, 0),
              0);
    struct Case {
        double scale;
        int32_t width, height, want_w, want_h;
    };
    // A negative size is a percentage, so -50 turns width 200 into 100, and a zero height stays at
    // the natural 100. A nonzero scale overrides width and height: 0.5 gives 100 x 50 despite the
    // 300s. Scale 0.001 would give 0.2 x 0.1 and is raised to 1 x 1. Explicit sizes such as 30 x 7
    // ignore the aspect ratio.
    for (const Case c : {Case{0, -50, 0, 100, 100}, Case{1, 0, 0, 200, 100}, Case{0.001, 0, 0, 1, 1},
                         Case{0.5, 300, 300, 100, 50}, Case{0, 30, 7, 30, 7}}) {
        SCOPED_TRACE(testing::Message() << c.scale << " " << c.width << "x" << c.height);
        ImageLoadOptions options{};
        options.scale = c.scale;
        options.width = c.width;
        options.height = c.height;
        ImageSource* source = nullptr;
        int32_t w = 0, h = 0, row = 0;
        ASSERT_EQ(imgsrc_load("big.png", &options, &source, &w, &h, &row, nullptr), 0);
        EXPECT_EQ(w, c.want_w);
        EXPECT_EQ(h, c.want_h);
        EXPECT_EQ(row, c.want_w);
        const std::vector<uint32_t> got = pixels_of(source, w, h, row);
        EXPECT_EQ(got, std::vector<uint32_t>(size_t(w) * h, 0x102030u));
        imgsrc_release(source);
    }
}

TEST_F(ImageLoad, AlphaAndPenRequirements)
{
    std::vector<uint32_t> argb = pattern();
    // Only the fourth pixel of the first row is translucent; its neighbours keep 0xFF.
    argb[3] = 0x40FFFFFFu;
    ASSERT_EQ(
        image_save_by_type(IMGFMT_PNG, argb.data(), W, H, "alpha.png", nullptr, nullptr, -1, nullptr, nullptr, 0, 1, 0),
        0);
    ASSERT_EQ(image_save_by_type(IMGFMT_JPEG, argb.data(), W, H, "flat.jpg", nullptr, nullptr, -1, nullptr, nullptr, 0,
                                 0, 90),
              0);
    struct Case {
        const char* file;
        int32_t flags;
        int error;
    };
    // A bare requirement fails when the file cannot meet it, and adding the matching OPTIONAL flag
    // turns the same load into a success.
    const Case cases[] = {
        {"flat.jpg", IMGOPT_ALPHA, ERR_NOALPHA},          {"flat.jpg", IMGOPT_ALPHA | IMGOPT_ALPHA_OPTIONAL, 0},
        {"flat.jpg", IMGOPT_PEN, ERR_NOTRANSPARENCY},     {"flat.jpg", IMGOPT_PEN | IMGOPT_PEN_OPTIONAL, 0},
        {"flat.jpg", IMGOPT_PALETTE_ONLY, ERR_NOPALETTE}, {"alpha.png", IMGOPT_ALPHA | IMGOPT_KEEP_ALPHA, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.file << " flags " << c.flags);
        ImageLoadOptions options{};
        options.flags = c.flags;
        ImageSource* source = nullptr;
        EXPECT_EQ(imgsrc_load(c.file, &options, &source, nullptr, nullptr, nullptr, nullptr), c.error);
        if (c.error) {
            EXPECT_EQ(source, nullptr);
            EXPECT_EQ(options.alpha_plane, nullptr);
            EXPECT_EQ(std::string(error_arg_string()), c.file);
            continue;
        }
        // The kept alpha plane does not depend on the source: it is read after this release and
        // freed separately by the caller.
        imgsrc_release(source);
        if (c.flags & IMGOPT_KEEP_ALPHA) {
            ASSERT_NE(options.alpha_plane, nullptr);
            uint8_t* p = nullptr;
            int32_t row = 0;
            void* lock = bitmap_lock_pixels(options.alpha_plane, &p, &row, 0);
            ASSERT_NE(lock, nullptr);
            // The plane holds one byte per pixel, and both samples lie in row 0, so the row length
            // is not needed.
            EXPECT_EQ(p[3], 0x40);
            EXPECT_EQ(p[4], 0xFF);
            bitmap_unlock_pixels(lock);
            plane_free(options.alpha_plane);
        }
    }
}

TEST_F(ImageLoad, UnknownAndMissingFiles)
{
    // The file exists and can be read, but its repeated byte matches no reader. That separates the
    // unknown-format error from the read error of a missing file.
    write_bytes("junk.bin", std::vector<uint8_t>(300, 0x5A));
    struct Case {
        const char* file;
        int error;
        const char* message;
    };
    for (const Case c :
         {Case{"junk.bin", ERR_LOADPICTURE2, "Image file \"junk.bin\" is in an unknown/unsupported format!"},
          Case{"gone.bin", ERR_READFILE, "Cannot read file gone.bin !"}}) {
        SCOPED_TRACE(c.file);
        ImageLoadOptions options{};
        ImageSource* source = nullptr;
        EXPECT_EQ(imgsrc_load(c.file, &options, &source, nullptr, nullptr, nullptr, nullptr), c.error);
        EXPECT_EQ(source, nullptr);
        EXPECT_EQ(message_for(c.error), c.message);
        // Probing reports both failures as a plain 0.
        EXPECT_EQ(is_picture_probe(c.file, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr),
                  0);
    }
}

// Counts the decodes that reach the readers.
int g_decodes = 0;
// Keeps the hook that was installed before the test, for forwarding and for restoring it
// afterwards.
decltype(ImageLoadHooks::probe_and_load) g_real_probe = nullptr;
int counting_probe(VfsStream* stream, int loader, ImageLoadRequest* request, ImageFile** file, int* w, int* h)
{
    // Header-only requests decode no pixels, so they are passed on without being counted.
    if (!(request->flags & IMGLOAD_HEADERONLY)) ++g_decodes;
    return g_real_probe(stream, loader, request, file, w, h);
}

TEST_F(ImageLoad, CacheSharesOneDecode)
{
    const std::vector<uint32_t> argb = pattern();
    ASSERT_EQ(
        image_save_by_type(IMGFMT_PNG, argb.data(), W, H, "c.png", nullptr, nullptr, -1, nullptr, nullptr, 0, 1, 0), 0);
    // The real hook must be saved before it is replaced; otherwise counting_probe would end up
    // calling itself without end.
    g_real_probe = g_image_load_hooks.probe_and_load;
    g_image_load_hooks.probe_and_load = counting_probe;
    g_decodes = 0;

    ImageCacheData first, second, third;
    ImageLoadOptions options{};
    ASSERT_EQ(image_cache_load("c.png", &options, &first), 0);
    // The options are reset before each load because a load writes its results into them.
    options = ImageLoadOptions{};
    ASSERT_EQ(image_cache_load("C.PNG", &options, &second), 0);  // names match without regard to case
    EXPECT_EQ(g_decodes, 1);
    EXPECT_EQ(first.source, second.source);
    EXPECT_EQ(pixels_of(second.source, second.width, second.height, second.row_length), colours(argb));
    EXPECT_EQ(std::string(second.format_name), "PNG");

    // The entry has no alpha plane: asking for alpha is a miss and decodes again.
    ImageCacheData none;
    // A lookup alone never decodes; it reports the miss as an error.
    EXPECT_EQ(image_cache_lookup("c.png", 1, &none), ERR_CACHEERROR);
    options = ImageLoadOptions{};
    options.flags = IMGOPT_ALPHA;
    ASSERT_EQ(image_cache_load("c.png", &options, &third), 0);
    EXPECT_EQ(g_decodes, 2);
    EXPECT_NE(third.source, first.source);
    EXPECT_NE(third.alpha, nullptr);
    g_image_load_hooks.probe_and_load = g_real_probe;

    // The cache emptied under its users: every holder's reference stays good.
    image_cache_free_all();
    // The cache's own reference is gone, leaving those of first and second, which share one
    // source. The third load has a separate source.
    EXPECT_EQ(first.source->refcount, 2);
    // Releasing through first and second takes the shared count from 2 to 0. The alpha plane,
    // palette and ranges are freed per holder.
    for (ImageCacheData* d : {&first, &second, &third}) {
        imgsrc_release(d->source);
        plane_free(d->alpha);
        sys_free(d->palette);
        sys_free(d->ranges);
    }
}

}  // namespace
