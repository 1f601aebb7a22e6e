// IFF ILBM/PBM reader and writer: files netpbm's ppmtoilbm makes, decoded against
// ilbmtoppm and the source picture; files we write read back by ilbmtoppm and
// ImageMagick; crafted files for palette rules, HAM, colour ranges and refused sizes.
#include <gtest/gtest.h>

#include <cstring>

#include "base/error_codes.h"
#include "codecs/ilbm.h"
#include "codecs/image_probe.h"
#include "core/memory.h"
#include "files/vfs_stream.h"
#include "graphics/image_file.h"
#include "tests/codecs/gif_ilbm/helpers.h"

using namespace c2;

namespace {

struct Loaded {
    int result = -1;
    // No case expects a key of -99, so a reader that leaves the key unset shows up as a mismatch
    // and does not pass for -1, which means no key.
    int32_t width = 0, height = 0, depth = 0, key = -99, ranges = 0;
    std::vector<uint32_t> pixels;  // 32-bit words, or indices widened
    std::vector<uint32_t> palette;
    IlbmColorRange range[128] = {};
};

// Runs the reader over bytes in memory and copies what it returns into vectors, so a test has
// nothing to free. The FORM type at offset 8 decides between PBM and ILBM, and input shorter than
// 12 bytes counts as ILBM. A pen of -1 means no pen colour. After a failure the result code is
// still returned, so tests check it before they look at pixels.
Loaded load(const std::vector<uint8_t>& bytes, uint32_t flags = 0, int64_t pen = -1, uint32_t* caller_palette = nullptr)
{
    Loaded l;
    VfsStream* s = memory_stream(bytes);
    const int pbm = bytes.size() >= 12 && std::memcmp(bytes.data() + 8, "PBM ", 4) == 0;
    void* px = nullptr;
    uint32_t* pal = nullptr;
    l.result = ilbm_read(s, flags, pbm, caller_palette, pen, &l.key, &l.width, &l.height, &l.depth, &px, &pal, l.range,
                         &l.ranges);
    vfs_close(s);
    if (px) {
        const size_t n = static_cast<size_t>(l.width) * l.height;
        l.pixels.resize(n);
        // Indexed loads return one byte per pixel and other loads one 32-bit word, so the buffer
        // has to be read by the flag that was passed in.
        for (size_t i = 0; i < n; ++i)
            l.pixels[i] = (flags & IMGLOAD_INDEXED) ? static_cast<uint8_t*>(px)[i] : static_cast<uint32_t*>(px)[i];
    }
    // A returned palette has 256 entries whatever the depth. When none is returned the vector
    // stays empty, which tests use to check that there was no copy.
    if (pal) l.palette.assign(pal, pal + 256);
    sys_free(px);
    sys_free(pal);
    return l;
}

class IlbmOracle : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp also keeps the test body from running, so a machine without the tools
        // reports skipped tests and not failed ones.
        if (!have_tool("ppmtoilbm") || !have_tool("ilbmtoppm")) GTEST_SKIP() << "netpbm missing";
    }
    ScratchDir dir;
};

// The same file is decoded by ilbmtoppm and by our reader, and both results must agree. Lossless
// cases are also compared with the source picture, which catches an error that both decoders might
// share. A width of 77 is no multiple of 16, so each plane row ends in padding bits that must not
// turn into pixels.
TEST_F(IlbmOracle, FilesFromPpmtoilbmDecodeAsIlbmtoppmDoes)
{
    struct Case {
        const char* options;
        int colours;
        bool lossless;  // the file holds the picture exactly
        // HAM: the bits of a component below the modified ones are 0 in our output
        // (the value shifted up) while ilbmtoppm keeps them from the previous pixel, so
        // only the bits a HAM pixel sets are compared.
        int low_bits;
    } cases[] = {
        {"", 200, true, 0},                        // 8 planes, ByteRun1
        {"-cmethod none", 200, true, 0},           // 8 planes, uncompressed
        {"", 5, true, 0},                          // 3 planes
        {"", 2, true, 0},                          // 1 plane
        {"-24force", 256, true, 0},                // 24 planes, ByteRun1
        {"-24force -cmethod none", 256, true, 0},  // 24 planes, uncompressed
        {"-ham6", 256, false, 4},
        {"-ham8", 256, false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.options) + " colours " + std::to_string(c.colours));
        const Picture src = pattern(77, 35, c.colours);
        write_ppm(dir.file("src.ppm"), src);
        ASSERT_EQ(run("ppmtoilbm " + std::string(c.options) + " " + dir.file("src.ppm") + " > " + dir.file("p.ilbm")),
                  0);
        ASSERT_EQ(run("ilbmtoppm " + dir.file("p.ilbm") + " > " + dir.file("o.ppm")), 0);
        const Picture oracle = read_ppm(dir.file("o.ppm"));
        const Loaded l = load(read_file(dir.file("p.ilbm")));
        ASSERT_EQ(l.result, 0);
        // Spreads a one-byte mask over the three components: low_bits 4 gives 0xF0F0F0, 2 gives
        // 0xFCFCFC and 0 keeps all 24 bits.
        const uint32_t keep = 0x010101u * ((0xFFu << c.low_bits) & 0xFF);
        Picture masked = oracle;
        std::vector<uint32_t> ours = l.pixels;
        for (auto& v : masked.rgb) v &= keep;
        for (auto& v : ours) v &= keep;
        EXPECT_EQ(differing(masked, l.width, l.height, ours.data()), 0);
        if (c.lossless) {
            EXPECT_EQ(differing(src, l.width, l.height, l.pixels.data()), 0);
        }
        // The comparisons above ignore the top byte, so it needs a check of its own.
        for (uint32_t p : l.pixels) ASSERT_EQ(p >> 24, 0u) << "IFF pixels carry no alpha";
    }
}

// Each file has to satisfy ilbmtoppm, ImageMagick where it is installed, and our own reader. An
// outside reader is needed because a mistake made alike in our writer and reader would cancel out.
// Depth 24 passes 32-bit pixels and no indices; the other depths pass indices, their row stride
// and a palette.
TEST_F(IlbmOracle, FilesWeWriteReadBackExactly)
{
    const bool magick = have_tool("convert");
    for (int depth : {1, 2, 4, 7, 8, 24}) {
        SCOPED_TRACE("depth " + std::to_string(depth));
        const int w = 83, h = 29;
        const Picture src = pattern(w, h, depth == 24 ? 256 : 1 << depth);
        const std::string path = dir.file("w" + std::to_string(depth) + ".ilbm");
        if (depth == 24) {
            ASSERT_EQ(
                ilbm_write_indices(path.c_str(), nullptr, nullptr, src.rgb.data(), w, h, nullptr, 0, nullptr, 24, -1),
                0);
        } else {
            std::vector<uint8_t> idx;
            std::vector<uint32_t> pal;
            to_indexed(src, idx, pal);
            // Rows of the index buffer are wider than the picture, as a locked bitmap's may be.
            std::vector<uint8_t> padded(static_cast<size_t>(w + 5) * h, 0xEE);
            // Only the first 83 bytes of each 88-byte row are picture. The 0xEE filler would show
            // up as wrong pixels if the writer took the width for the stride.
            for (int y = 0; y < h; ++y) std::memcpy(&padded[static_cast<size_t>(y) * (w + 5)], &idx[y * w], w);
            ASSERT_EQ(ilbm_write_indices(path.c_str(), nullptr, nullptr, nullptr, w, h, padded.data(), w + 5,
                                         pal.data(), depth, -1),
                      0);
        }
        ASSERT_EQ(run("ilbmtoppm " + path + " > " + dir.file("o.ppm")), 0);
        EXPECT_EQ(differing(read_ppm(dir.file("o.ppm")), w, h, src.rgb.data()), 0);
        if (magick) {
            ASSERT_EQ(run("convert ilbm:" + path + " " + dir.file("m.ppm")), 0);
            EXPECT_EQ(differing(read_ppm(dir.file("m.ppm")), w, h, src.rgb.data()), 0);
        }
        const auto bytes = read_file(path);
        // Must come before the byte reads below. 48 is the 12 bytes of the FORM header, 28 of the
        // BMHD chunk and 8 of the next chunk's header.
        ASSERT_GT(bytes.size(), 48u);
        // The FORM length is the file size - 8; BMHD says ByteRun1 and the plane count.
        const uint32_t form = uint32_t(bytes[4]) << 24 | bytes[5] << 16 | bytes[6] << 8 | bytes[7];
        EXPECT_EQ(form, bytes.size() - 8);
        // BMHD data starts at 20, after 12 bytes of FORM header and 8 of chunk header. Its byte 8
        // is the plane count and byte 10 the compression.
        EXPECT_EQ(bytes[20 + 8], depth);
        EXPECT_EQ(bytes[20 + 10], 1);
        const Loaded ours = load(bytes);
        ASSERT_EQ(ours.result, 0);
        EXPECT_EQ(differing(src, ours.width, ours.height, ours.pixels.data()), 0);
    }
}

TEST(IlbmWriter, TransparentPenMarksMaskingAndFailuresAreReported)
{
    ScratchDir dir;
    const uint32_t pal[256] = {0x102030, 0x405060};
    const uint8_t idx[4 * 2] = {0, 1, 1, 0, 1, 0, 0, 1};
    const std::string path = dir.file("pen.ilbm");
    ASSERT_EQ(ilbm_write_indices(path.c_str(), nullptr, nullptr, nullptr, 4, 2, idx, 4, pal, 1, 1), 0);
    // With both flags the key comes back as a palette index, here the pen 1 given to the writer,
    // and not as a colour.
    const Loaded l = load(read_file(path), IMGLOAD_MASK | IMGLOAD_INDEXED);
    ASSERT_EQ(l.result, 0);
    EXPECT_EQ(l.key, 1);
    EXPECT_EQ(l.pixels[1], 1u);

    std::vector<uint32_t> big(400 * 400, 0x123456);
    // The multiplication scatters the values so that neighbouring pixels rarely match and the
    // packed data stays large.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint32_t>(i * 2654435761u) & 0xFFFFFF;
    // Every write to /dev/full fails for lack of space, but buffering decides when that shows. The
    // 4 by 4 picture is small enough to fail only when the file is closed, while 400 by 400
    // overflows the buffer and fails during a write.
    struct Case {
        int w, h, expected;
    } cases[] = {{4, 4, ERR_CLOSEFILE}, {400, 400, ERR_WRITE}};
    for (const Case& c : cases)
        EXPECT_EQ(ilbm_write_indices("/dev/full", nullptr, nullptr, big.data(), c.w, c.h, nullptr, 0, nullptr, 24, -1),
                  c.expected)
            << c.w;
    // The folder does not exist, so the file cannot even be created, and this has an error code of
    // its own.
    EXPECT_EQ(
        ilbm_write_indices("/nonexistent-dir/x.iff", nullptr, nullptr, big.data(), 4, 4, nullptr, 0, nullptr, 24, -1),
        ERR_WRITEFILE);
}

TEST(IlbmByteRun1, PackerOutputAndRoundTrip)
{
    // A control byte n up to 127 announces n + 1 literal bytes, and one above 128 repeats the next
    // byte 257 - n times. So 0xFD, 7 stands for four sevens, and 0x00, 1 for the single 1 after
    // them.
    struct Case {
        std::vector<uint8_t> row, packed;
    } cases[] = {
        {{0, 0}, {0xFF, 0x00}},  // the all-zero row of a 5-pixel-wide plane
        {{1, 2, 3}, {0x02, 1, 2, 3}},
        {{7, 7, 7, 7, 1}, {0xFD, 7, 0x00, 1}},
        {{1, 2, 2, 3}, {0x03, 1, 2, 2, 3}},  // a pair inside a literal stays literal
        {{1, 2, 5, 5, 5, 3}, {0x01, 1, 2, 0xFE, 5, 0x00, 3}},
    };
    for (const Case& c : cases) {
        uint8_t out[64];
        const size_t n = ilbm_pack_byterun1(c.row.data(), out, c.row.size());
        EXPECT_EQ(std::vector<uint8_t>(out, out + n), c.packed);
    }
    // Long rows of every kind unpack to themselves through the BODY decoder, and never
    // exceed the documented worst case.
    uint32_t seed = 12345;
    for (int trial = 0; trial < 200; ++trial) {
        const size_t width = 16 + (trial * 37) % 2000;
        const size_t rb = static_cast<size_t>(ilbm_rowbytes(static_cast<int32_t>(width)));
        std::vector<uint8_t> row(rb);
        for (size_t i = 0; i < rb; ++i) {
            // The seed is fixed, so a failing trial number can be repeated. The rows use the upper
            // bits because the low bits of such a generator repeat after short periods.
            seed = seed * 1103515245 + 12345;
            // Mode 0 is noise. Mode 1 makes runs of up to 150 bytes, more than the 128 one control
            // byte can cover. Mode 2 has three values and so many short runs. Mode 3 puts a 9 at
            // each odd place and 0 or 1 between, so no neighbours match and the row is all
            // literals.
            const int mode = trial % 4;
            row[i] = mode == 0   ? static_cast<uint8_t>(seed >> 16)
                     : mode == 1 ? static_cast<uint8_t>(i / 150)
                     : mode == 2 ? static_cast<uint8_t>((seed >> 16) % 3)
                                 : static_cast<uint8_t>(i % 2 ? 9 : (seed >> 20) & 1);
        }
        // The worst case is one control byte for each started group of 128 literals: a row of 250
        // bytes needs at most 252.
        std::vector<uint8_t> packed(rb + (rb + 127) / 128);
        const size_t n = ilbm_pack_byterun1(row.data(), packed.data(), rb);
        ASSERT_LE(n, packed.size());
        packed.resize(n);
        VfsStream* s = memory_stream(packed);
        // The filler makes a byte that the decoder failed to write differ from most rows, where a
        // zeroed buffer could hide it.
        std::vector<uint8_t> back(rb, 0xAA);
        ASSERT_EQ(
            ilbm_unpack_byterun1(s, back.data(), static_cast<uint32_t>(n), static_cast<int32_t>(width), 1, 1, 0, 0), 1);
        vfs_close(s);
        ASSERT_EQ(back, row) << "trial " << trial;
    }
}

// ---- crafted files

std::vector<uint8_t> rgb_bytes(const std::vector<uint32_t>& colours)
{
    std::vector<uint8_t> out;
    for (uint32_t c : colours) out.insert(out.end(), {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)});
    return out;
}

// An uncompressed ILBM of the given indices.
std::vector<uint8_t> ilbm(int w, int h, int planes, const std::vector<uint8_t>& indices,
                          const std::vector<uint32_t>& cmap, int masking = 0, int transparent = 0, uint32_t camg = 0,
                          int extra_planes_in_bmhd = -1)
{
    // BMHD comes first and BODY last, so the palette and mode chunks are already read when the
    // pixels are decoded. An empty cmap or a camg of 0 leaves its chunk out altogether.
    Iff f;
    f.chunk("BMHD", bmhd(w, h, extra_planes_in_bmhd >= 0 ? extra_planes_in_bmhd : planes, masking, 0, transparent));
    if (!cmap.empty()) f.chunk("CMAP", rgb_bytes(cmap));
    if (camg) f.chunk("CAMG", be32(camg));
    f.chunk("BODY", ilbm_body_rows(indices, w, h, planes));
    return f.form("ILBM");
}

// Up to 32 entries each component fits its byte, so a loaded colour can be compared with the entry
// directly. Entry 3 is 24, 243, 15, or 0x18F30F.
std::vector<uint32_t> ramp(int n)
{
    std::vector<uint32_t> c(n);
    for (int i = 0; i < n; ++i) c[i] = static_cast<uint32_t>((i * 8) << 16 | (255 - i * 4) << 8 | (i * 5));
    return c;
}

TEST(IlbmCrafted, ExtraHalfBriteAndHam)
{
    // 6 planes with Extra-Half-Brite: index 35 shows entry 3 halved.
    const auto cmap = ramp(32);
    const Loaded ehb = load(ilbm(2, 1, 6, {35, 3}, cmap, 0, 0, 0x80));
    ASSERT_EQ(ehb.result, 0);
    // The mask removes the bit that the shift carries from one component into the next: 0x18F30F
    // becomes 0x0C7907.
    EXPECT_EQ(ehb.pixels[0], (cmap[3] >> 1) & 0x7F7F7F);
    EXPECT_EQ(ehb.pixels[1], cmap[3]);

    // Extra-Half-Brite beside 24 planes leaves the palette alone (it has no
    // 2^23 entries to fill); the picture loads as true colour.
    std::vector<uint8_t> planes24;
    Iff f;
    f.chunk("BMHD", bmhd(3, 1, 24, 0, 0, 0));
    f.chunk("CAMG", be32(0x80));
    std::vector<uint8_t> body(2 * 24, 0);
    // Planes 0 to 7 hold red, 8 to 15 green and 16 to 23 blue, lowest bit first. Three pixels take
    // 2 bytes per plane, so plane 16 starts at byte 32, and 0x80 is its leftmost pixel.
    body[16 * 2] = 0x80;  // blue bit 0 of pixel 0
    f.chunk("BODY", body);
    const Loaded tc = load(f.form("ILBM"), IMGLOAD_GETPALETTE);
    ASSERT_EQ(tc.result, 0);
    EXPECT_EQ(tc.pixels[0], 1u);
    EXPECT_TRUE(tc.palette.empty()) << "no palette copy above 8 bits";

    // HAM6: a row starting 0x2F sets red 0xF0; then blue and green change.
    const Loaded ham = load(ilbm(4, 1, 6, {0x2F, 0x15, 0x3A, 0x02}, ramp(16), 0, 0, 0x800));
    ASSERT_EQ(ham.result, 0);
    EXPECT_EQ(ham.depth, 24);
    EXPECT_EQ(ham.pixels[0], 0xF00000u);
    EXPECT_EQ(ham.pixels[1], 0xF00050u);
    EXPECT_EQ(ham.pixels[2], 0xF0A050u);
    EXPECT_EQ(ham.pixels[3], ramp(16)[2]);
    // HAM pixels are not palette indices, so an indexed load has to be refused.
    EXPECT_EQ(load(ilbm(4, 1, 6, {0x2F, 0x15, 0x3A, 0x02}, ramp(16), 0, 0, 0x800), IMGLOAD_INDEXED).result,
              ERR_NOPALETTE);

    // HAM8 (8 planes): components take 6 bits.
    const Loaded ham8 = load(ilbm(2, 1, 8, {0xBF, 0x41}, ramp(64), 0, 0, 0x800));
    ASSERT_EQ(ham8.result, 0);
    EXPECT_EQ(ham8.pixels[0], 0xFC0000u);
    EXPECT_EQ(ham8.pixels[1], 0xFC0004u);
}

TEST(IlbmCrafted, TransparencyPenAndKeyColourRules)
{
    const std::vector<uint32_t> two = {0x112233, 0x445566};
    // A key of -1 means that no transparent colour is reported. In the rows with IMGLOAD_INDEXED
    // the two pixel values are indices, in the others colours. Where a key colour is made up,
    // 0xA8A8B7 differs from the 0xA8A8A8 in the palette, so transparent pixels can still be told
    // from those of index 1.
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        uint32_t flags;
        int64_t pen;
        int32_t key;
        uint32_t pixel0, pixel1;  // pixels of index 0 and index 1
    } cases[] = {
        {"1 plane, pen colour", ilbm(2, 1, 1, {0, 1}, two), 0, 0x00FF00, 0x112233, 0x112233, 0x00FF00},
        {"1 plane, no pen, no flags", ilbm(2, 1, 1, {0, 1}, two), 0, -1, -1, 0x112233, 0x445566},
        {"masking 2 with MASK gets a key colour", ilbm(2, 1, 2, {0, 1}, {0x112233, 0xA8A8A8, 0, 0}, 2, 0), IMGLOAD_MASK,
         -1, 0xA8A8B7, 0xA8A8B7, 0xA8A8A8},
        {"masking 2 without flags keeps colours", ilbm(2, 1, 2, {0, 1}, two, 2, 0), 0, -1, -1, 0x112233, 0x445566},
        {"transparent colour beyond the palette is ignored", ilbm(2, 1, 2, {0, 1}, two, 2, 300), IMGLOAD_MASK, -1, -1,
         0x112233, 0x445566},
        {"indexed with MASK reports the index", ilbm(2, 1, 2, {0, 1}, two, 2, 1), IMGLOAD_MASK | IMGLOAD_INDEXED, -1, 1,
         0, 1},
        {"indexed ignores a transparent colour of 4 at depth 2", ilbm(2, 1, 2, {0, 1}, two, 2, 4),
         IMGLOAD_MASK | IMGLOAD_INDEXED, -1, -1, 0, 1},
    };
    for (const Case& c : cases) {
        const Loaded l = load(c.file, c.flags, c.pen);
        ASSERT_EQ(l.result, 0) << c.what;
        EXPECT_EQ(l.key, c.key) << c.what;
        EXPECT_EQ(l.pixels[0], c.pixel0) << c.what;
        EXPECT_EQ(l.pixels[1], c.pixel1) << c.what;
    }
    // A caller palette up to its first -1 entry wins; the file fills the rest.
    uint32_t caller[256];
    // The entries after the caller's own must be -1. Zeros would count as given colours and hide
    // the file's palette.
    std::fill(caller, caller + 256, 0xFFFFFFFFu);
    caller[0] = 0xABCDEF;
    const Loaded merged = load(ilbm(2, 1, 1, {0, 1}, two), 0, -1, caller);
    ASSERT_EQ(merged.result, 0);
    EXPECT_EQ(merged.pixels[0], 0xABCDEFu);
    EXPECT_EQ(merged.pixels[1], 0x445566u);
}

TEST(IlbmCrafted, ChunksRangesPaletteOnlyAndPbm)
{
    // A 3-colour CMAP (odd length, padded) followed by other chunks, and colour ranges.
    Iff f;
    f.chunk("BMHD", bmhd(2, 1, 2, 0, 0, 0));
    // Nine bytes of data, so the reader must step over a pad byte here to find the next chunk, and
    // again after the 3 bytes of ANNO.
    f.chunk("CMAP", rgb_bytes({0x010203, 0x040506, 0x070809}));
    f.chunk("ANNO", {'h', 'i', '!'});
    // After two unused bytes come the rate 0x0A00 and the flags 1 as big-endian words, then the
    // low index 2 and the high index 3.
    f.chunk("CRNG", {0, 0, 0x0A, 0, 0, 1, 2, 3});
    f.chunk("BODY", ilbm_body_rows({2, 1}, 2, 1, 2));
    const Loaded l = load(f.form("ILBM"));
    ASSERT_EQ(l.result, 0);
    EXPECT_EQ(l.pixels[0], 0x070809u);
    ASSERT_EQ(l.ranges, 1);
    EXPECT_EQ(l.range[0].rate, 0x0A00);
    EXPECT_EQ(l.range[0].flags, 1);
    EXPECT_EQ(l.range[0].high, 3);

    // 128 ranges load; a 129th fails.
    for (int n : {128, 129}) {
        Iff g;
        g.chunk("BMHD", bmhd(2, 1, 1, 0, 0, 0));
        for (int i = 0; i < n; ++i) g.chunk("CRNG", {0, 0, 0, 1, 0, 0, 0, 1});
        g.chunk("BODY", ilbm_body_rows({0, 1}, 2, 1, 1));
        EXPECT_EQ(load(g.form("ILBM")).result, n == 128 ? 0 : ERR_LOADPICTURE2) << n;
    }

    // Palette only (indexed): no BODY is needed once a CMAP was read.
    Iff p;
    // With 0 planes in the header the depth comes from the palette: 20 colours need 5 bits, as 4
    // bits give only 16.
    p.chunk("BMHD", bmhd(2, 1, 0, 0, 0, 0));
    p.chunk("CMAP", rgb_bytes(ramp(20)));
    const Loaded pal = load(p.form("ILBM"), IMGLOAD_INDEXED | IMGLOAD_PALETTEONLY | IMGLOAD_GETPALETTE);
    ASSERT_EQ(pal.result, 0);
    EXPECT_EQ(pal.depth, 5);
    ASSERT_EQ(pal.palette.size(), 256u);
    EXPECT_EQ(pal.palette[19], ramp(20)[19]);
    EXPECT_EQ(load(p.form("ILBM")).result, ERR_LOADPICTURE2) << "a full load needs a BODY";

    // PBM of odd width, uncompressed and ByteRun1: the pad byte of each row is dropped.
    const std::vector<uint8_t> rows = {1, 2, 3, 0xEE, 4, 5, 6, 0xEE};
    for (int compression : {0, 1}) {
        Iff b;
        b.chunk("BMHD", bmhd(3, 2, 8, 0, compression, 0));
        b.chunk("CMAP", rgb_bytes(ramp(8)));
        b.chunk("BODY", compression ? std::vector<uint8_t>{3, 1, 2, 3, 0xEE, 3, 4, 5, 6, 0xEE} : rows);
        const Loaded pb = load(b.form("PBM "), IMGLOAD_INDEXED);
        ASSERT_EQ(pb.result, 0) << compression;
        EXPECT_EQ(pb.pixels, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6})) << compression;
    }
}

TEST(IlbmCrafted, HeaderSizesAreCheckedBeforeAnyAllocation)
{
    // 16384 * 16384 is exactly 2^28, so that case passes the size limit and fails because its BODY
    // is far too short. 65535 * 65535 is already above the limit.
    struct Case {
        const char* what;
        int w, h, planes;
        int expected;
    } cases[] = {
        {"zero width", 0, 4, 1, ERR_LOADPICTURE2},
        {"zero height", 4, 0, 1, ERR_LOADPICTURE2},
        {"above 2^28 pixels", 65535, 65535, 1, ERR_LOADPICTURE2},
        {"just at 2^28 pixels but a tiny body", 16384, 16384, 1, ERR_LOADPICTURE2},
        {"12 planes", 4, 4, 12, ERR_LOADPICTURE2},
        {"0 planes", 4, 4, 0, ERR_LOADPICTURE2},
        {"fine", 4, 4, 1, 0},
    };
    for (const Case& c : cases) {
        Iff f;
        f.chunk("BMHD", bmhd(c.w, c.h, c.planes, 0, 0, 0));
        // The body holds 4 rows of 2 bytes per plane, just right for the 4 by 4 case that must
        // load. At least one plane is counted, so the 0-plane file fails for its header and not
        // for an empty body.
        f.chunk("BODY", std::vector<uint8_t>(static_cast<size_t>(4) * std::max(1, c.planes) * 2, 0));
        EXPECT_EQ(load(f.form("ILBM")).result, c.expected) << c.what;
    }
    // A chunk that claims more than the file holds ends the walk as a missing BODY.
    Iff g;
    g.chunk("BMHD", bmhd(4, 4, 1, 0, 0, 0));
    auto bytes = g.form("ILBM");
    // The data of this chunk starts at offset 48, and 48 + 0xFFFFFFF0 wraps to 32 in 32 bits. An
    // end position computed that way would land back inside the file.
    bytes.insert(bytes.end(), {'C', 'M', 'A', 'P', 0xFF, 0xFF, 0xFF, 0xF0, 1, 2, 3});
    EXPECT_EQ(load(bytes).result, ERR_LOADPICTURE2);
    // Header-only mode reports the size and depth.
    const Loaded h = load(ilbm(5, 3, 4, std::vector<uint8_t>(15, 1), ramp(16)), IMGLOAD_HEADERONLY);
    EXPECT_EQ(h.result, 0);
    EXPECT_EQ(h.width, 5);
    EXPECT_EQ(h.depth, 4);
    EXPECT_TRUE(h.pixels.empty());
}

TEST(IlbmCrafted, ImageLoaderEntryReadsIlbmAndPbm)
{
    struct Case {
        std::vector<uint8_t> file;
        uint32_t flags;
        int32_t depth;
    } cases[] = {{ilbm(2, 1, 1, {0, 1}, {0x112233, 0x445566}), 0, 1},
                 {ilbm(2, 1, 1, {0, 1}, {0x112233, 0x445566}), IMGLOAD_PENCOLOR, 1}};
    for (const Case& c : cases) {
        ImageLoadRequest req{};
        req.flags = c.flags;
        req.pen_color = 0x00FF00;
        ImageReadResult res;
        VfsStream* s = memory_stream(c.file);
        // The pen is a separate argument here, with 0xFFFFFFFF for none. The depth goes back
        // through the request and is the file's own, 1, although the pixels are 32-bit words.
        ASSERT_EQ(ilbm_read_image(s, &req, (c.flags & IMGLOAD_PENCOLOR) ? 0x00FF00 : 0xFFFFFFFF, 0, &res), 0);
        vfs_close(s);
        EXPECT_EQ(req.depth, c.depth);
        ASSERT_NE(res.pixels, nullptr);
        EXPECT_EQ(static_cast<uint32_t*>(res.pixels)[1], (c.flags & IMGLOAD_PENCOLOR) ? 0x00FF00u : 0x445566u);
        // Both buffers belong to the caller after a successful read.
        sys_free(res.pixels);
        sys_free(res.palette);
    }
}

}  // namespace
