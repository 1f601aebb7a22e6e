// Crafted headers, header-only probes, and damaged files: every reader ends with its
// error code or a picture of the stated size, never a crash, a hang or a read outside
// its buffers (these tests run under the sanitizers).
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "base/error_codes.h"
#include "codecs/bmp.h"
#include "codecs/image_probe.h"
#include "codecs/jpeg.h"
#include "codecs/png.h"
#include "files/vfs_stream.h"
#include "tests/codecs/png_jpeg_bmp/codecs_support.h"

namespace {

void put16(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    b[at] = uint8_t(v), b[at + 1] = uint8_t(v >> 8);
}
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// A BMP of the given header fields: palette (4 bytes an entry) after a header of
// header_size bytes, then the bit-field masks when given, then the pixel data.
std::vector<uint8_t> bmp_file(int32_t width, int32_t height, int bits, uint32_t compression,
                              const std::vector<uint32_t>& palette, const std::vector<uint8_t>& data,
                              uint32_t header_size = 40, const std::vector<uint32_t>& masks = {})
{
    std::vector<uint8_t> b(14 + std::max<uint32_t>(header_size, 40), 0);
    b[0] = 'B', b[1] = 'M';
    put32(b, 14, header_size);
    put32(b, 18, uint32_t(width));
    put32(b, 22, uint32_t(height));
    put16(b, 26, 1);
    put16(b, 28, uint32_t(bits));
    put32(b, 30, compression);
    put32(b, 46, uint32_t(palette.size()));
    for (size_t i = 0; i < masks.size(); ++i) {
        if (14 + 40 + 4 * i + 4 > b.size()) b.resize(14 + 40 + 4 * i + 4);
        put32(b, 54 + 4 * i, masks[i]);
    }
    for (uint32_t c : palette) b.insert(b.end(), {uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16), 0});
    put32(b, 10, uint32_t(b.size()));
    b.insert(b.end(), data.begin(), data.end());
    put32(b, 2, uint32_t(b.size()));
    return b;
}

TEST(BmpRead, SizesAreRefusedBeforeTheyDriveAnAllocation)
{
    struct Case {
        int32_t width, height;
    } cases[] = {{0, 4}, {4, 0}, {-3, 4}, {4, -4}, {1 << 20, 1 << 20}, {65536, 65536}, {INT32_MAX, 2}, {2, INT32_MAX}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        Loaded l = load_memory(bmp_file(c.width, c.height, 24, 0, {}, std::vector<uint8_t>(16, 0x7F)), 0);
        EXPECT_EQ(l.error, ERR_LOADPICTURE2);
    }
}

TEST(BmpRead, PixelLayoutsOfEachDepth)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        std::vector<uint32_t> expect;  // rows top to bottom
    } cases[] = {
        // 16-bit without bit fields is 5-5-5.
        {"rgb555", bmp_file(3, 1, 16, 0, {}, {0x00, 0x7C, 0xE0, 0x03, 0x1F, 0x00, 0, 0}), {0xF80000, 0x00F800, 0x0000F8}},
        // Bit fields 5-6-5: 0xF800 is pure red, 0x07E0 pure green.
        {"bitfields565", bmp_file(3, 1, 16, 3, {}, {0x00, 0xF8, 0xE0, 0x07, 0x1F, 0x00, 0, 0}, 40, {0xF800, 0x07E0, 0x1F}),
         {0xF80000, 0x00FC00, 0x0000F8}},
        // 32-bit bit fields in an unusual order: red in bits 8-15, green 16-23, blue 24-31.
        {"bitfields32", bmp_file(1, 1, 32, 3, {}, {0x00, 0x11, 0x22, 0x33}, 40, {0xFF00, 0xFF0000, 0xFF000000}),
         {0x112233}},
        // 24-bit rows are padded to 4 bytes, the first stored row is the bottom one.
        {"rgb24", bmp_file(3, 2, 24, 0, {}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0, 10, 11, 12, 13, 14, 15, 16, 17, 18, 0, 0, 0}),
         {0x0C0B0A, 0x0F0E0D, 0x121110, 0x030201, 0x060504, 0x090807}},
        // A V4 (108-byte) header: the palette starts at 14 + 108.
        {"v4_palette", bmp_file(2, 1, 8, 0, {0x112233, 0x445566}, {1, 0, 0, 0}, 108), {0x445566, 0x112233}},
        // 4 bits without a colours-used count read 16 entries; the left pixel is the high nibble.
        {"bits4", bmp_file(3, 1, 4, 0, {0, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80, 0x90, 0xA0, 0xB0, 0xC0, 0xD0, 0xE0, 0xF0},
                           {0xF1, 0x20, 0, 0}),
         {0xF0, 0x10, 0x20}},
        // Rows the file does not hold stay 0: only the bottom row is stored.
        {"short_data", bmp_file(2, 3, 24, 0, {}, {1, 2, 3, 4, 5, 6, 0, 0}), {0, 0, 0, 0, 0x030201, 0x060504}},
    };
    cases[5].file[46] = 0;  // colours used 0: the depth's 16 entries
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Loaded l = load_memory(c.file, 0);
        ASSERT_EQ(l.error, 0);
        EXPECT_EQ(l.argb, c.expect);
    }
}

TEST(BmpRead, Rle8RunsDeltasAndDamagedRuns)
{
    // 6 x 3: delta to (3, 1 row up), a run of two 5s, end of bitmap.
    Loaded l = load_memory(bmp_file(6, 3, 8, 1, std::vector<uint32_t>(8, 0), {0, 2, 3, 1, 2, 5, 0, 1}), IMGLOAD_INDEXED);
    ASSERT_EQ(l.error, 0);
    std::vector<uint8_t> expect(18, 0);
    expect[6 + 3] = expect[6 + 4] = 5;  // second row from the bottom of three is row 1
    EXPECT_EQ(l.index, expect);

    // Runs past the row end, deltas past the top, an absolute run past the data: no
    // write outside the picture, and the decoded part is kept.
    const std::vector<uint8_t> damaged[] = {
        {200, 7, 0, 0, 0, 2, 255, 255, 9, 9},
        {0, 2, 0, 200, 3, 3},
        {0, 250, 1, 2, 3},
        {3, 4},
    };
    for (const auto& data : damaged) {
        Loaded d = load_memory(bmp_file(4, 2, 8, 1, std::vector<uint32_t>(256, 0), data), IMGLOAD_INDEXED);
        ASSERT_EQ(d.error, 0);
        ASSERT_EQ(d.index.size(), 8u);
    }
    Loaded d = load_memory(bmp_file(4, 2, 8, 1, std::vector<uint32_t>(256, 0), {3, 4}), IMGLOAD_INDEXED);
    EXPECT_EQ(d.index, (std::vector<uint8_t>{0, 0, 0, 0, 4, 4, 4, 0}));
}

TEST(BmpRead, RefusedLayoutsAndIndexedOutput)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        uint32_t flags;
        int error;
    } cases[] = {
        {"rle4", bmp_file(2, 2, 4, 2, std::vector<uint32_t>(16, 0), {0, 0, 0, 0}), 0, ERR_LOADPICTURE2},
        {"bits7", bmp_file(2, 2, 7, 0, {}, {0, 0, 0, 0}), 0, ERR_LOADPICTURE2},
        {"core_header", bmp_file(2, 2, 24, 0, {}, {0, 0, 0, 0}, 12), 0, ERR_LOADPICTURE2},
        {"indexed_24", bmp_file(2, 2, 24, 0, {}, {0, 0, 0, 0}), IMGLOAD_INDEXED, ERR_NOPALETTE},
        {"palette_only", bmp_file(2, 2, 8, 0, {0xABCDEF}, {}), IMGLOAD_INDEXED | IMGLOAD_PALETTEONLY | IMGLOAD_GETPALETTE, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Loaded l = load_memory(c.file, c.flags);
        EXPECT_EQ(l.error, c.error);
    }
    Loaded p = load_memory(cases[4].file, cases[4].flags);
    ASSERT_EQ(p.palette.size(), 256u);
    EXPECT_EQ(p.palette[0], 0xABCDEFu);
    EXPECT_TRUE(p.index.empty());

    // The reader itself: a file shorter than its magic is a read error.
    MemoryFileName name;
    const uint8_t one = 'B';
    vfs_memory_name_init(&name, &one, 1);
    VfsStream* s = vfs_open_memory(&name, VFS_READ);
    int w, h;
    int32_t depth;
    void* px;
    uint32_t* pal;
    EXPECT_EQ(bmp_read(s, 0, &w, &h, &depth, &px, &pal), ERR_READ);
    vfs_close(s);
}

std::vector<uint8_t> png_chunk(const char* type, const std::vector<uint8_t>& data)
{
    std::vector<uint8_t> c(8 + data.size());
    for (int i = 0; i < 4; ++i) c[i] = uint8_t(data.size() >> (24 - 8 * i)), c[4 + i] = uint8_t(type[i]);
    std::copy(data.begin(), data.end(), c.begin() + 8);
    uint32_t crc = uint32_t(crc32(0, c.data() + 4, uInt(c.size() - 4)));
    c.insert(c.end(), {uint8_t(crc >> 24), uint8_t(crc >> 16), uint8_t(crc >> 8), uint8_t(crc)});
    return c;
}

std::vector<uint8_t> png_with_ihdr(uint32_t w, uint32_t h)
{
    std::vector<uint8_t> f = {0x89, 'P', 'N', 'G', 13, 10, 26, 10};
    std::vector<uint8_t> ihdr = {uint8_t(w >> 24), uint8_t(w >> 16), uint8_t(w >> 8), uint8_t(w),
                                 uint8_t(h >> 24), uint8_t(h >> 16), uint8_t(h >> 8), uint8_t(h), 8, 6, 0, 0, 0};
    auto c = png_chunk("IHDR", ihdr);
    f.insert(f.end(), c.begin(), c.end());
    auto idat = png_chunk("IDAT", {0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01});
    f.insert(f.end(), idat.begin(), idat.end());
    auto end = png_chunk("IEND", {});
    f.insert(f.end(), end.begin(), end.end());
    return f;
}

TEST(PngRead, HugeOrEmptyHeadersAreRefused)
{
    const uint32_t sizes[][2] = {{0, 10}, {10, 0}, {100000, 100000}, {1u << 28, 2}, {0x7FFFFFFF, 1}};
    for (const auto& s : sizes) {
        SCOPED_TRACE(testing::Message() << s[0] << " x " << s[1]);
        EXPECT_EQ(load_memory(png_with_ihdr(s[0], s[1]), 0).error, ERR_LOADPICTURE2);
    }
}

TEST(JpegRead, DamagedAndCutStreams)
{
    ScratchDir dir;
    std::string path = dir.file("big.jpg");
    ASSERT_TRUE(sh(im_convert() + " -size 300x200 -seed 2 plasma:fractal -quality 95 '" + path + "'"));
    std::vector<uint8_t> f = read_bytes(path);
    ASSERT_GT(f.size(), 8192u);

    EXPECT_EQ(load_memory({0xFF, 0xD8}, 0).error, ERR_LOADPICTURE2);
    {
        // An empty stream is an error at the first fill, not a picture.
        MemoryFileName name;
        const uint8_t none = 0;
        vfs_memory_name_init(&name, &none, 0);
        VfsStream* s = vfs_open_memory(&name, VFS_READ);
        uint32_t* px = nullptr;
        int w = 0, h = 0;
        EXPECT_EQ(jpeg_read(s, 0, 0, 0, &w, &h, &px), ERR_LOADPICTURE2);
        EXPECT_EQ(px, nullptr);
        vfs_close(s);
    }

    // Cut after its first 4096 bytes: still a picture of the full size.
    Loaded cut = load_memory(std::vector<uint8_t>(f.begin(), f.begin() + 4096), 0);
    ASSERT_EQ(cut.error, 0);
    EXPECT_EQ(cut.width, 300);
    EXPECT_EQ(cut.height, 200);

    // A frame header claiming 60000 x 60000 is refused before the pixels are allocated.
    std::vector<uint8_t> huge = f;
    for (size_t i = 2; i + 9 < huge.size(); ++i)
        if (huge[i] == 0xFF && huge[i + 1] == 0xC0) {
            huge[i + 5] = 0xEA, huge[i + 6] = 0x60, huge[i + 7] = 0xEA, huge[i + 8] = 0x60;
            break;
        }
    EXPECT_EQ(load_memory(huge, 0).error, ERR_LOADPICTURE2);
    Loaded header = load_memory(huge, IMGLOAD_HEADERONLY);
    ASSERT_EQ(header.error, 0);
    EXPECT_EQ(header.width, 60000);
}

// An IFF ILBM of a BMHD (and a CAMG when camg is not 0).
std::vector<uint8_t> ilbm_header(int w, int h, int planes, int masking, uint32_t camg)
{
    std::vector<uint8_t> f = {'F', 'O', 'R', 'M', 0, 0, 0, 60, 'I', 'L', 'B', 'M', 'B', 'M', 'H', 'D', 0, 0, 0, 20};
    std::vector<uint8_t> bmhd(20, 0);
    bmhd[0] = uint8_t(w >> 8), bmhd[1] = uint8_t(w), bmhd[2] = uint8_t(h >> 8), bmhd[3] = uint8_t(h);
    bmhd[8] = uint8_t(planes), bmhd[9] = uint8_t(masking);
    f.insert(f.end(), bmhd.begin(), bmhd.end());
    if (camg) f.insert(f.end(), {'C', 'A', 'M', 'G', 0, 0, 0, 4, uint8_t(camg >> 24), uint8_t(camg >> 16),
                                 uint8_t(camg >> 8), uint8_t(camg)});
    return f;
}

// A GIF with a 256-entry global palette, a comment extension of comment_bytes, and a
// graphic control extension with the transparency bit.
std::vector<uint8_t> gif_header(int comment_bytes)
{
    std::vector<uint8_t> f = {'G', 'I', 'F', '8', '9', 'a', 7, 0, 5, 0, 0xF7, 0, 0};
    f.resize(13 + 768, 0);
    if (comment_bytes) {
        f.insert(f.end(), {0x21, 0xFE});
        for (int left = comment_bytes; left > 0; left -= 255) {
            int n = left > 255 ? 255 : left;
            f.push_back(uint8_t(n));
            f.insert(f.end(), size_t(n), 'c');
        }
        f.push_back(0);
    }
    f.insert(f.end(), {0x21, 0xF9, 4, 1, 0, 0, 0, 0, 0x3B});
    return f;
}

TEST(Probe, HeaderOnlyAnswers)
{
    ScratchDir dir;
    auto made = [&](const char* name, const std::string& args) {
        std::string p = dir.file(name);
        EXPECT_TRUE(sh(im_convert() + " " + args + "'" + p + "'"));
        return read_bytes(p);
    };
    std::vector<uint8_t> jpeg6 = made("o.jpg", "-size 40x30 xc:red JPEG:");
    {
        // Orientation 6 after the start of image: the size is reported turned.
        const uint8_t app1[] = {0xFF, 0xE1, 0, 34, 'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1,
                                0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, 6, 0, 0, 0, 0, 0, 0};
        jpeg6.insert(jpeg6.begin() + 2, app1, app1 + sizeof app1);
    }
    std::vector<uint8_t> bmp_top_down = bmp_file(5, -7, 24, 0, {}, std::vector<uint8_t>(7 * 16, 0));
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        int error, kind, width, height, depth, alpha, mask;
    } cases[] = {
        {"png_palette_trns", made("t.png", "-size 9x4 xc:none -fill red -draw 'point 1,1' PNG8:"),
         0, IMGFMT_PNG, 9, 4, 8, 0, 1},
        {"png_rgba", made("a.png", "-size 9x4 xc:red -alpha set -define png:color-type=6 PNG:"), 0, IMGFMT_PNG, 9, 4, 32, 1, 0},
        {"jpeg_orientation6", jpeg6, 0, IMGFMT_JPEG, 30, 40, 24, 0, 0},
        {"bmp_top_down", bmp_top_down, 0, IMGFMT_BMP, 5, 7, 24, 0, 0},
        {"tiff", made("t.tif", "-size 13x6 xc:blue -depth 8 -type TrueColor -compress None TIFF:"), 0, IMGFMT_TIFF, 13, 6, 24, 0, 0},
        {"tiff_alpha", made("ta.tif", "-size 13x6 xc:blue -depth 8 -alpha set -compress None TIFF:"), 0, IMGFMT_TIFF, 13, 6, 32, 1, 0},
        {"gif", made("g.gif", "-size 11x3 xc:green GIF:"), 0, IMGFMT_GIF, 11, 3, -1, 0, 0},
        {"gif_key", gif_header(0), 0, IMGFMT_GIF, 7, 5, 8, 0, 1},
        {"gif_key_after_1000", gif_header(400), 0, IMGFMT_GIF, 7, 5, 8, 0, 0},
        {"ilbm", ilbm_header(320, 200, 5, 2, 0), 0, IMGFMT_ILBM, 320, 200, 5, 0, 1},
        {"ilbm_ham", ilbm_header(320, 200, 6, 0, 0x800), 0, IMGFMT_ILBM, 320, 200, 24, 0, 0},
        {"one_byte", {'B'}, ERR_LOADPICTURE2, IMGFMT_UNKNOWN, 0, 0, -1, -1, -1},
        {"empty", {}, ERR_LOADPICTURE2, IMGFMT_UNKNOWN, 0, 0, -1, -1, -1},
        {"text", {'h', 'e', 'l', 'l', 'o'}, ERR_LOADPICTURE2, IMGFMT_UNKNOWN, 0, 0, -1, -1, -1},
        {"jpeg_without_frame", {0xFF, 0xD8, 0xFF, 0xE0, 0, 4, 0, 0}, ERR_LOADPICTURE2, IMGFMT_UNKNOWN, 0, 0, -1, -1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Loaded l = load_memory(c.file, IMGLOAD_HEADERONLY);
        ASSERT_EQ(l.error, c.error);
        if (c.error) continue;
        EXPECT_EQ(l.request.kind, c.kind);
        EXPECT_EQ(l.width, c.width);
        EXPECT_EQ(l.height, c.height);
        if (c.depth >= 0) {
            EXPECT_EQ(l.request.depth, c.depth);
        }
        EXPECT_EQ(l.request.alpha, c.alpha);
        EXPECT_EQ(l.request.mask, c.mask);
        EXPECT_TRUE(l.argb.empty());
    }
}

TEST(Probe, FullLoadsDispatchByMagic)
{
    ScratchDir dir;
    std::string tif = dir.file("t.tif"), gif = dir.file("g.gif");
    ASSERT_TRUE(sh(im_convert() + " -size 13x6 xc:blue -compress None '" + tif + "'"));
    ASSERT_TRUE(sh(im_convert() + " -size 13x6 -seed 4 plasma:fractal -colors 20 '" + gif + "'"));
    // TIFF is answered only for header reads.
    EXPECT_EQ(load_memory(read_bytes(tif), 0).error, ERR_LOADPICTURE2);
    // A GIF reaches the GIF reader: frame 0 with ImageMagick's colours.
    Loaded g = load_path(gif, 0);
    ASSERT_EQ(g.error, 0);
    EXPECT_EQ(g.request.kind, IMGFMT_GIF);
    EXPECT_STREQ(g.request.format_name, "GIF");
    std::vector<uint8_t> rgba = im_rgba(gif);
    ASSERT_EQ(rgba.size(), g.argb.size() * 4);
    for (size_t i = 0; i < g.argb.size(); ++i)
        ASSERT_EQ(g.argb[i] & 0xFFFFFF, uint32_t(rgba[4 * i]) << 16 | rgba[4 * i + 1] << 8 | rgba[4 * i + 2]) << i;
    // "FORM" with "PBM " is the IFF reader's, under its own name, though the header
    // probe does not answer it.
    const std::string seeds = std::string(GX_SOURCE_DIR) + "/tests/codecs/gif_ilbm/seeds/";
    for (uint32_t flags : {0u, uint32_t(IMGLOAD_HEADERONLY)}) {
        Loaded p = load_path(seeds + "odd.pbm.iff", flags);
        ASSERT_EQ(p.error, 0);
        EXPECT_STREQ(p.request.format_name, "IFF PBM");
        EXPECT_EQ(p.request.kind, IMGFMT_ILBM);
        EXPECT_GT(p.width, 0);
        EXPECT_EQ(p.argb.empty(), flags != 0);
    }
    // The platform entry of the loader chain decodes nothing on this system.
    ImageLoadRequest req{};
    int w = 0, h = 0;
    ImageFile* file = nullptr;
    EXPECT_EQ(image_probe_and_load(nullptr, IMAGE_LOADER_NATIVE, &req, &file, &w, &h), ERR_LOADPICTURE2);
    EXPECT_EQ(file, nullptr);
}

// Loads every truncation and seeded corruptions of a file in every output mode: each
// load ends with an error or a picture of the original's size.
void damage_all(const std::vector<uint8_t>& file, unsigned seed)
{
    const uint32_t modes[] = {0, IMGLOAD_MASK, IMGLOAD_INDEXED | IMGLOAD_GETPALETTE, IMGLOAD_HEADERONLY};
    Loaded whole = load_memory(file, 0);
    ASSERT_EQ(whole.error, 0);
    for (size_t n = 0; n < file.size(); n += 1 + n / 64) {
        std::vector<uint8_t> cut(file.begin(), file.begin() + long(n));
        for (uint32_t m : modes) {
            Loaded l = load_memory(cut, m);
            if (l.error == 0 && !(m & IMGLOAD_HEADERONLY)) {
                EXPECT_EQ(l.width, whole.width) << n;
                EXPECT_EQ(l.height, whole.height) << n;
            }
        }
    }
    std::mt19937 rng(seed);
    for (int round = 0; round < 300; ++round) {
        std::vector<uint8_t> bad = file;
        int flips = 1 + int(rng() % 8);
        for (int i = 0; i < flips; ++i) bad[rng() % bad.size()] = uint8_t(rng());
        for (uint32_t m : modes) {
            Loaded l = load_memory(bad, m);
            if (l.error == 0 && !(m & (IMGLOAD_HEADERONLY))) {
                size_t n = size_t(l.width) * size_t(l.height);
                EXPECT_TRUE(l.argb.size() == n || l.index.size() == n);
            }
        }
    }
}

TEST(Damage, TruncatedAndCorruptedFilesOfEachFormat)
{
    ScratchDir dir;
    const struct {
        const char* name;
        const char* args;
    } files[] = {
        {"p.png", "-size 23x11 -seed 3 plasma:fractal -colors 12 -define png:color-type=3 PNG:"},
        {"i.png", "-size 23x11 -seed 3 plasma:fractal -alpha set -interlace PNG -define png:color-type=6 PNG:"},
        {"j.jpg", "-size 23x11 -seed 3 plasma:fractal -quality 80 JPEG:"},
        {"pj.jpg", "-size 23x11 -seed 3 plasma:fractal -interlace JPEG JPEG:"},
        {"b.bmp", "-size 23x11 -seed 3 plasma:fractal -type TrueColor BMP3:"},
        {"r.bmp", "-size 23x11 -seed 3 plasma:fractal -colors 40 -type Palette -compress RLE BMP3:"},
        {"f.bmp", "-size 23x11 -seed 3 plasma:fractal -colors 40 -type Palette BMP:"},
    };
    unsigned seed = 11;
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        std::string path = dir.file(f.name);
        ASSERT_TRUE(sh(im_convert() + " " + f.args + "'" + path + "'"));
        damage_all(read_bytes(path), seed++);
    }
}

}  // namespace
