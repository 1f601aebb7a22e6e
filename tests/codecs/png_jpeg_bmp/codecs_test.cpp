// Reading pictures ImageMagick makes and writing pictures ImageMagick reads back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "base/error_codes.h"
#include "codecs/bmp.h"
#include "codecs/image_probe.h"
#include "codecs/jpeg.h"
#include "codecs/png.h"
#include "files/vfs_stream.h"
#include "tests/codecs/png_jpeg_bmp/codecs_support.h"

namespace {

// A photo-like picture with odd sizes (row padding), and a copy with an alpha ramp.
const char* kSource = "-size 37x23 -seed 5 plasma:fractal -depth 8";
// The shell sees the brackets as \( and \), so it passes them on instead of opening a subshell.
// The gradient has the same 37x23 size as the plasma, and its brightness becomes the picture's
// opacity, which gives rows of differing alpha.
const char* kSourceAlpha =
    "-size 37x23 -seed 5 plasma:fractal \\( -size 37x23 gradient: \\) -alpha off -compose CopyOpacity -composite "
    "-depth 8";

// Runs convert with the arguments and returns the path of the file it writes. The arguments stay
// unquoted so that the shell splits them into words. A failing command is recorded by EXPECT and
// the path is still returned, so the caller goes on and must check what it reads.
std::string make(const ScratchDir& dir, const std::string& name, const std::string& args)
{
    std::string path = dir.file(name);
    // Arguments ending in a format prefix ("PNG:") take the path right after it.
    const char* gap = !args.empty() && args.back() == ':' ? "" : " ";
    // With arguments ending in "PNG:" the command ends in PNG:'/dir/x.png', which the shell joins
    // to one word. A space there would make the prefix an argument of its own.
    EXPECT_TRUE(sh(im_convert() + " " + args + gap + "'" + path + "'")) << args;
    return path;
}

// Pixels of our 32-bit output that differ from ImageMagick's RGBA decoding; alpha is
// compared only when the picture carries one.
long differing(const Loaded& ours, const std::vector<uint8_t>& rgba, bool with_alpha)
{
    // Sizes that do not match give -1, which fails the callers' comparison with 0 and keeps the
    // loop inside both vectors.
    if (rgba.size() != ours.argb.size() * 4) return -1;
    long n = 0;
    for (size_t i = 0; i < ours.argb.size(); ++i) {
        uint32_t p = ours.argb[i];
        const uint8_t* q = &rgba[4 * i];
        // Our words hold alpha in the top byte, then red, green and blue, so 0x80FF4020 matches
        // the bytes FF 40 20 80. The casts drop whatever lies above the wanted byte.
        bool same = uint8_t(p >> 16) == q[0] && uint8_t(p >> 8) == q[1] && uint8_t(p) == q[2];
        if (with_alpha && uint8_t(p >> 24) != q[3]) same = false;
        // Adds one per pixel, however many of its channels differ.
        n += !same;
    }
    return n;
}

// Peak signal-to-noise ratio in decibels, where higher means closer. A mean squared error of about
// 6.5 gives 40 and one of about 206 gives 25, the two limits the tests use.
double psnr_rgb(const std::vector<uint32_t>& ours, const std::vector<uint8_t>& rgb)
{
    // Zero lies below every limit the tests ask for, so a picture of the wrong size fails there.
    if (rgb.size() != ours.size() * 3) return 0;
    double se = 0;
    for (size_t i = 0; i < ours.size(); ++i)
        for (int c = 0; c < 3; ++c) {
            // The shifts 16, 8 and 0 pick red, green and blue, the order of the bytes in rgb.
            double d = double(uint8_t(ours[i] >> (16 - 8 * c))) - rgb[3 * i + c];
            se += d * d;
        }
    // Equal pictures would divide by zero below; 99 stands for them and passes every limit.
    if (se == 0) return 99;
    // The error is averaged over channel bytes, not pixels, hence the size of rgb.
    return 10 * std::log10(255.0 * 255.0 / (se / double(rgb.size())));
}

// Colour type, bit depth and interlace are checked against the bytes of the file, while depth is
// what our reader reports. The two can differ: a 16-bit RGBA file reports 32, and an 8-bit grey
// file with alpha reports 24.
struct PngCase {
    const char* name;
    std::string args;   // ImageMagick arguments making the file
    uint32_t flags;
    int colour_type, bit_depth, interlace;
    bool alpha;         // compare the alpha bytes
    int depth;          // bits per pixel the reader reports
};

// Both decoders read the same file, so what ImageMagick loses while making it, by cutting colours
// or bits, does not count as a difference. Only the decoding is compared.
TEST(PngRead, PicturesOfEveryColourTypeMatchImageMagick)
{
    ScratchDir dir;
    const std::string src = kSource, srca = kSourceAlpha;
    // The defines force the colour type and bit depth, since ImageMagick otherwise picks a layout
    // from the picture's content. In PNG, type 0 is grey, 2 true colour, 3 palette, 4 grey with
    // alpha and 6 true colour with alpha.
    const PngCase cases[] = {
        {"grey8", src + " -colorspace Gray -define png:color-type=0 -define png:bit-depth=8", 0, 0, 8, 0, false, 8},
        {"grey2", src + " -colorspace Gray -define png:color-type=0 -define png:bit-depth=2", 0, 0, 2, 0, false, 2},
        {"rgb", src + " -define png:color-type=2", 0, 2, 8, 0, false, 24},
        {"palette", src + " -colors 40 -define png:color-type=3 -define png:bit-depth=8", 0, 3, 8, 0, false, 8},
        {"palette_trns", srca + " -colors 40 PNG8:", IMGLOAD_MASK, 3, 8, 0,
         true, 8},
        {"grey_alpha", srca + " -colorspace Gray -define png:color-type=4", 0, 4, 8, 0, true, 24},
        {"rgba", srca + " -define png:color-type=6", 0, 6, 8, 0, true, 32},
        {"rgba16", srca + " -depth 16 -define png:color-type=6 -define png:bit-depth=16", 0, 6, 16, 0, true, 32},
        {"rgb_interlaced", src + " -interlace PNG -define png:color-type=2", 0, 2, 8, 1, false, 24},
        {"grey2_interlaced", src + " -colorspace Gray -interlace PNG -define png:color-type=0 -define png:bit-depth=2",
         0, 0, 2, 1, false, 2},
    };
    for (const PngCase& c : cases) {
        SCOPED_TRACE(c.name);
        // PNG8: is kept where a case names it; the others get PNG:, which make() joins to the
        // path.
        std::string args = c.args.back() == ':' ? c.args : c.args + " PNG:";
        std::string path = make(dir, std::string(c.name) + ".png", args);
        std::vector<uint8_t> file = read_bytes(path);
        // Makes the reads up to index 28 valid. The header chunk's data begin at 16, after the
        // 8-byte signature, the length and the type; width and height take 8 bytes, so bit depth
        // is at 24, colour type at 25 and interlace at 28.
        ASSERT_GT(file.size(), 29u);
        ASSERT_EQ(file[24], c.bit_depth);  // the file is of the kind the case names
        ASSERT_EQ(file[25], c.colour_type);
        ASSERT_EQ(file[28], c.interlace);
        Loaded ours = load_path(path, c.flags);
        ASSERT_EQ(ours.error, 0);
        EXPECT_EQ(ours.width, 37);
        EXPECT_EQ(ours.height, 23);
        EXPECT_EQ(ours.request.kind, IMGFMT_PNG);
        EXPECT_STREQ(ours.request.format_name, "PNG");
        EXPECT_EQ(ours.request.depth, c.depth);
        // Only types with an alpha channel set this. The palette_trns case has its alpha bytes
        // compared too, yet expects false here and reports its transparency through
        // transparent_key.
        EXPECT_EQ(ours.request.alpha, c.colour_type == 4 || c.colour_type == 6);
        EXPECT_EQ(differing(ours, im_rgba(path), c.alpha), 0);
        if (c.colour_type == 3 && c.alpha) {
            EXPECT_EQ(ours.request.transparent_key, IMG_TRANSPARENT_ALPHA);
        }
    }
}

// Loads one file twice, as 32-bit pixels and as indices, and requires each index looked up in the
// palette to give the colour of the same pixel.
TEST(PngRead, IndexedOutputGivesPaletteIndicesOfThe32BitPixels)
{
    ScratchDir dir;
    std::string pal = make(dir, "pal.png", std::string(kSourceAlpha) + " -colors 30 PNG8:");
    Loaded rgb = load_path(pal, 0);
    Loaded idx = load_path(pal, IMGLOAD_INDEXED | IMGLOAD_GETPALETTE | IMGLOAD_MASK);
    ASSERT_EQ(rgb.error, 0);
    ASSERT_EQ(idx.error, 0);
    // The palette has 256 entries even for a picture of at most 30 colours, so the lookups below
    // stay in range for any index byte.
    ASSERT_EQ(idx.palette.size(), 256u);
    ASSERT_EQ(idx.index.size(), rgb.argb.size());
    // Alpha is masked off the 32-bit side only, so the palette entries in use must have a top byte
    // of 0. Palette entry 0x00204060 matches pixel 0xFF204060.
    for (size_t i = 0; i < idx.index.size(); ++i) ASSERT_EQ(idx.palette[idx.index[i]], rgb.argb[i] & 0xFFFFFF) << i;
    // The key is a fully transparent index: its pixels have alpha 0 in 32-bit output.
    ASSERT_GE(idx.request.transparent_key, 0);
    // Checks one direction only: pixels with other indices may have any alpha.
    for (size_t i = 0; i < idx.index.size(); ++i)
        if (idx.index[i] == idx.request.transparent_key) {
            EXPECT_EQ(rgb.argb[i] >> 24, 0u);
        }

    // 2-bit grey: indices 0 to 3 over the four-step grey palette.
    std::string grey = make(dir, "g2.png", std::string(kSource) +
                                               " -colorspace Gray -define png:color-type=0 -define png:bit-depth=2 PNG:");
    Loaded g = load_path(grey, IMGLOAD_INDEXED | IMGLOAD_GETPALETTE);
    ASSERT_EQ(g.error, 0);
    // A 2-bit sample v scales to v x 85 in each channel, and 85 is 0x55.
    const uint32_t steps[4] = {0x000000, 0x555555, 0xAAAAAA, 0xFFFFFF};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(g.palette[i], steps[i]);
    bool seen[4] = {};
    // Indices must be the raw 2-bit samples, not values scaled to 8 bits: 2, not 0xAA. The bound
    // also keeps seen[v] inside its four entries.
    for (uint8_t v : g.index) {
        ASSERT_LT(v, 4);
        seen[v] = true;
    }
    // Holds once a single index was seen, so it catches an empty index vector, over which the loop
    // would pass without a check.
    EXPECT_TRUE(seen[0] || seen[1] || seen[2] || seen[3]);

    // True-colour pictures have no palette to give.
    std::string rgbfile = make(dir, "rgb.png", std::string(kSource) + " -define png:color-type=2 PNG:");
    EXPECT_EQ(load_path(rgbfile, IMGLOAD_INDEXED).error, ERR_NOPALETTE);
}

// The three numbers are the header fields expected in the file. Compression is 0 for plain rows
// and 1 for 8-bit run lengths.
struct BmpCase {
    const char* name;
    std::string args;
    int bits, compression, header_size;
};

TEST(BmpRead, PicturesOfEveryDepthMatchImageMagick)
{
    ScratchDir dir;
    const std::string src = kSource;
    // BMP rows are padded to a multiple of 4 bytes. A width of 37 needs that at each uncompressed
    // depth here: 111 bytes become 112 at 24 bits, 37 become 40 at 8, 19 become 20 at 4 and 5
    // become 8 at 1.
    const BmpCase cases[] = {
        {"bits1", src + " -colors 2 -type Palette BMP3:", 1, 0, 40},
        {"bits4", src + " -colors 16 -type Palette BMP3:", 4, 0, 40},
        {"bits8", src + " -colors 200 -type Palette -compress None BMP3:", 8, 0, 40},
        {"bits24", src + " -type TrueColor BMP3:", 24, 0, 40},
        {"rle8", src + " -colors 200 -type Palette -compress RLE BMP3:", 8, 1, 40},
        // A V5 header: the palette follows the 124-byte header, not offset 54.
        {"v5_bits8", src + " -colors 60 -type Palette -compress None BMP:", 8, 0, 124},
    };
    for (const BmpCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = make(dir, std::string(c.name) + ".bmp", c.args);
        std::vector<uint8_t> f = read_bytes(path);
        ASSERT_GT(f.size(), 54u);
        // A 14-byte file header comes first, so the info header's size is at 14, its bit count at
        // 28 and its compression at 30. The fields are little-endian and the expected values fit
        // in one byte, so the low byte is enough.
        ASSERT_EQ(f[28], c.bits);
        ASSERT_EQ(f[30], c.compression);
        ASSERT_EQ(f[14], c.header_size);
        Loaded ours = load_path(path, 0);
        ASSERT_EQ(ours.error, 0);
        EXPECT_EQ(ours.width, 37);
        EXPECT_EQ(ours.height, 23);
        EXPECT_EQ(ours.request.depth, c.bits);
        EXPECT_STREQ(ours.request.format_name, "BMP");
        EXPECT_EQ(differing(ours, im_rgba(path), false), 0);
    }
}

// An Exif block with one directory entry, orientation, put after the start of image.
std::vector<uint8_t> with_exif_orientation(const std::vector<uint8_t>& jpeg, int orientation)
{
    // A little-endian TIFF header whose first directory is at offset 8. It has one entry: tag
    // 0x0112, type 3 (16-bit), count 1, then the value padded to 4 bytes. The last four zeros say
    // that no directory follows.
    const uint8_t tiff[] = {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0,
                            uint8_t(orientation), 0, 0, 0, 0, 0, 0, 0};
    // The two zeros after the marker FF E1 hold the place of the segment length, filled in once
    // the size is known.
    std::vector<uint8_t> app1 = {0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
    app1.insert(app1.end(), tiff, tiff + sizeof tiff);
    // The length is big-endian and counts itself but not the marker: 10 + 26 = 36 bytes in all, so
    // 34 is stored.
    app1[2] = uint8_t((app1.size() - 2) >> 8);
    app1[3] = uint8_t(app1.size() - 2);
    std::vector<uint8_t> out = jpeg;
    // The first two bytes are the start-of-image marker, which must stay in front.
    out.insert(out.begin() + 2, app1.begin(), app1.end());
    return out;
}

// djpeg does not apply the Exif orientation, so ImageMagick turns its output before the
// comparison. Our reader has to do that turn by itself.
TEST(JpegRead, PicturesMatchTheReferenceDecoder)
{
    ScratchDir dir;
    // The oriented pictures are 40x30 and not square, so a missing quarter turn already shows in
    // the size: orientations 6 and 8 must give 30x40.
    struct Case {
        const char* name;
        std::string args;
        int orientation;  // 0: none added
        const char* turn; // how ImageMagick turns the reference decoding
    } cases[] = {
        {"baseline", std::string(kSource) + " -quality 90", 0, ""},
        {"progressive", std::string(kSource) + " -interlace JPEG -quality 80", 0, ""},
        {"grey", std::string(kSource) + " -colorspace Gray -quality 90", 0, ""},
        {"subsampled", std::string(kSource) + " -sampling-factor 2x2 -quality 75", 0, ""},
        {"orientation6", std::string("-size 40x30 -seed 9 plasma:fractal -depth 8 -quality 92"), 6, "-rotate 90"},
        {"orientation3", std::string("-size 40x30 -seed 9 plasma:fractal -depth 8 -quality 92"), 3, "-rotate 180"},
        {"orientation8", std::string("-size 40x30 -seed 9 plasma:fractal -depth 8 -quality 92"), 8, "-rotate 270"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = make(dir, std::string(c.name) + ".jpg", c.args + " JPEG:");
        // Written back to the same path, so djpeg and our reader get the same bytes, Exif block
        // included.
        if (c.orientation) write_bytes(path, with_exif_orientation(read_bytes(path), c.orientation));
        std::string ppm = dir.file(std::string(c.name) + ".ppm");
        ASSERT_TRUE(sh("djpeg -pnm '" + path + "' > '" + ppm + "'"));
        std::string fix = c.turn;
        // read_ppm gives three bytes per pixel, so the grey picture is made true colour first. Its
        // turn is empty, so nothing is lost by replacing it.
        if (std::string(c.name) == "grey") fix = "-type TrueColor";  // djpeg writes grey as PGM
        if (!fix.empty()) {
            ASSERT_TRUE(sh(im_convert() + " '" + ppm + "' " + fix + " PPM:'" + ppm + "'"));
        }
        int w = 0, h = 0;
        std::vector<uint8_t> ref = read_ppm(ppm, &w, &h);
        ASSERT_FALSE(ref.empty());
        Loaded ours = load_path(path, 0);
        ASSERT_EQ(ours.error, 0);
        ASSERT_EQ(ours.width, w);
        ASSERT_EQ(ours.height, h);
        EXPECT_STREQ(ours.request.format_name, "JPEG");
        // A limit instead of equality, since JPEG decoders may round differently.
        EXPECT_GT(psnr_rgb(ours.argb, ref), 40.0);
        // JPEG has no alpha, and our reader leaves the top byte 0, not 255.
        for (uint32_t p : ours.argb) ASSERT_EQ(p >> 24, 0u);
    }
}

TEST(JpegRead, AdobeCmykMatchesImageMagicksConversion)
{
    ScratchDir dir;
    // ImageMagick writes CMYK JPEGs with the Adobe marker and inverted samples.
    std::string path = make(dir, "cmyk.jpg", std::string(kSource) + " -colorspace CMYK -quality 95 JPEG:");
    std::vector<uint8_t> f = read_bytes(path);
    Loaded adobe = load_memory(f, 0);
    ASSERT_EQ(adobe.error, 0);
    // Against ImageMagick's own CMYK to RGB conversion.
    std::vector<uint8_t> rgba = im_rgba(path);
    ASSERT_EQ(rgba.size(), adobe.argb.size() * 4);
    std::vector<uint8_t> rgb;
    // Drops the alpha byte of each pixel, because psnr_rgb wants exactly three bytes per pixel.
    for (size_t i = 0; i < rgba.size(); i += 4) rgb.insert(rgb.end(), {rgba[i], rgba[i + 1], rgba[i + 2]});
    EXPECT_GT(psnr_rgb(adobe.argb, rgb), 40.0);
    // Orientation 6 does not turn a CMYK picture, in a full load or a header read.
    std::vector<uint8_t> turned = with_exif_orientation(f, 6);
    // 37x23 is not square, so a turn would show as 23x37. The header read has to report the same
    // size as the full load, or a caller would prepare for the wrong shape.
    for (uint32_t flags : {0u, uint32_t(IMGLOAD_HEADERONLY)}) {
        Loaded t = load_memory(turned, flags);
        ASSERT_EQ(t.error, 0);
        EXPECT_EQ(t.width, 37);
        EXPECT_EQ(t.height, 23);
    }
    // A last argument of 1 means inverted samples: 245, 235, 225, 255 then stand for the inks 10,
    // 20, 30, 0, and both calls must give one colour. The next two lines fix the ends of the
    // scale: no ink is white, and full cyan takes away all red.
    EXPECT_EQ(jpeg_cmyk_to_rgb(255 - 10, 255 - 20, 255 - 30, 255, 1), jpeg_cmyk_to_rgb(10, 20, 30, 0, 0));
    EXPECT_EQ(jpeg_cmyk_to_rgb(0, 0, 0, 0, 0), 0xFFFFFFu);
    EXPECT_EQ(jpeg_cmyk_to_rgb(255, 0, 0, 0, 0), 0x00FFFFu);
}

// The source picture as 32-bit words (alpha from the file or 0).
std::vector<uint32_t> source_pixels(const ScratchDir& dir, const char* args, int* w, int* h)
{
    // The pixels come through our own PNG reader, so the writer tests build on the reader being
    // right.
    std::string path = make(dir, "source.png", std::string(args) + " -define png:color-type=6 PNG:");
    Loaded l = load_path(path, 0);
    *w = l.width;
    *h = l.height;
    return l.argb;
}

// Writes the picture's RGBA bytes as a raw file and has ImageMagick make a PNG of them.
std::string reference_png(const ScratchDir& dir, const std::string& name, const std::vector<uint32_t>& argb, int w,
                          int h, bool alpha)
{
    // Without alpha each pixel gets 255, whatever its word holds, so the reference is opaque:
    // 0x80FF4020 becomes FF 40 20 FF instead of FF 40 20 80.
    std::vector<uint8_t> raw;
    for (uint32_t p : argb) raw.insert(raw.end(), {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p), uint8_t(alpha ? p >> 24 : 255)});
    std::string r = dir.file(name + ".rgba"), out = dir.file(name + ".ref.png");
    write_bytes(r, raw);
    // Raw bytes have no header, so size and depth must be given ahead of the input file.
    EXPECT_TRUE(sh(im_convert() + " -size " + std::to_string(w) + "x" + std::to_string(h) + " -depth 8 'RGBA:" + r +
                   "' '" + out + "'"));
    return out;
}

// Each file is checked twice: ImageMagick compares it with a reference it made from raw bytes,
// without our writers, and then our own reader loads it. An error shared by our writer and reader
// would still show in the first check.
TEST(Writers, PngAndBmpAreReadBackByImageMagickUnchanged)
{
    ScratchDir dir;
    int w = 0, h = 0;
    std::vector<uint32_t> argb = source_pixels(dir, kSourceAlpha, &w, &h);
    ASSERT_EQ(w, 37);
    // The pattern uses indices 0 to 7 only, so one buffer serves both depth 3 and depth 8. In row
    // 0, columns 0 to 2 get 0, columns 21 to 23 get 7 and column 24 starts again at 0.
    std::vector<uint8_t> index(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) index[size_t(y) * w + x] = uint8_t((x / 3 + y) & 7);
    const uint32_t palette8[256] = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0x00FFFF, 0xFF00FF, 0x808080};
    std::vector<uint32_t> expanded, expanded_pen2;
    // The expected 32-bit pixels of the indexed cases. All are opaque except pen 2 in the second
    // list, which keeps its colour with alpha 0: 0x0000FF00.
    for (uint8_t i : index) {
        expanded.push_back(palette8[i] | 0xFF000000u);
        expanded_pen2.push_back(i == 2 ? palette8[i] : palette8[i] | 0xFF000000u);
    }
    // Depth 0 goes with the 32-bit pixels, and a pen of -1 means no transparent pen. Zero would
    // not do for that, as it is a pen like any other.
    struct Case {
        const char* name;
        bool png, indexed, alpha;
        int depth, pen;
        const std::vector<uint32_t>* expect;
    } cases[] = {
        {"png_rgb", true, false, false, 0, -1, &argb},
        {"png_rgba", true, false, true, 0, -1, &argb},
        {"png_index3_pen2", true, true, true, 3, 2, &expanded_pen2},
        {"png_index8", true, true, false, 8, -1, &expanded},
        {"bmp_rgb", false, false, false, 0, -1, &argb},
        {"bmp_index3", false, true, false, 3, -1, &expanded},
        {"bmp_index8", false, true, false, 8, -1, &expanded},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out = dir.file(std::string(c.name) + (c.png ? ".png" : ".bmp"));
        int r;
        if (c.png) {
            PngWriteJob job{};
            job.path = out.c_str();
            job.pixels = argb.data();
            job.bytes_per_row = w * 4;
            // The 32-bit pixels are set in every case; a non-null index pointer is what makes the
            // output indexed.
            job.index_pixels = c.indexed ? index.data() : nullptr;
            job.index_bytes_per_row = w;
            job.palette = palette8;
            job.transparent_pen = c.pen;
            job.width = w, job.height = h, job.depth = c.depth, job.alpha = c.alpha;
            png_write(&job);
            r = job.result;
        } else {
            r = bmp_write(out.c_str(), nullptr, nullptr, argb.data(), w, h, c.indexed ? index.data() : nullptr, w,
                          palette8, c.depth, -1);
        }
        ASSERT_EQ(r, 0);
        std::string ref = reference_png(dir, c.name, *c.expect, w, h, c.alpha);
        EXPECT_EQ(im_differing_pixels(out, ref), 0);
        // And our own reader gives the pixels back.
        Loaded back = load_path(out, c.alpha ? uint32_t(IMGLOAD_MASK) : 0u);
        ASSERT_EQ(back.error, 0);
        for (size_t i = 0; i < back.argb.size(); ++i) {
            // Files without alpha are compared by colour only, since the expected words of png_rgb
            // and bmp_rgb still carry the alpha ramp of the source.
            uint32_t m = c.alpha ? 0xFFFFFFFFu : 0xFFFFFF;
            ASSERT_EQ(back.argb[i] & m, (*c.expect)[i] & m) << i;
        }
    }
}

TEST(Writers, IndexedLayoutsFollowTheDepth)
{
    ScratchDir dir;
    uint8_t idx[6] = {0, 1, 2, 3, 4, 5};
    uint32_t pal[256] = {0x102030};
    // PNG stores indices in 1, 2, 4 or 8 bits, so depth 3 goes up to 4 bits with 16 entries and
    // depth 6 to 8 bits with 256. The transparency table ends at the pen: pen 2 takes 3 entries,
    // pen 0 takes 1, and -1 leaves the table out.
    struct Case {
        int depth, pen;
        int bit_depth, plte_entries, trns_entries;
    } cases[] = {{3, 2, 4, 16, 3}, {6, -1, 8, 256, 0}, {1, 0, 1, 2, 1}, {2, -1, 2, 4, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.depth);
        std::string out = dir.file("d" + std::to_string(c.depth) + ".png");
        uint8_t masked[6];
        // Keeps the indices within what the file can hold, so that reading them back can give the
        // same values. At 1 bit they become 0, 1, 0, 1, 0, 1; at 4 bits they stay as they are.
        for (int i = 0; i < 6; ++i) masked[i] = uint8_t(idx[i] & ((1 << c.bit_depth) - 1));
        PngWriteJob job{};
        job.path = out.c_str();
        job.index_pixels = masked;
        job.index_bytes_per_row = 3;
        job.palette = pal;
        job.transparent_pen = c.pen;
        job.width = 3, job.height = 2, job.depth = c.depth;
        png_write(&job);
        ASSERT_EQ(job.result, 0);
        std::vector<uint8_t> f = read_bytes(out);
        EXPECT_EQ(f[24], c.bit_depth);
        // Walks the chunks from the end of the signature and returns the data length of the first
        // one of this type, or 0 when there is none, which is how an absent tRNS is expected.
        auto chunk_length = [&](const char* type) -> long {
            for (size_t at = 8; at + 8 <= f.size();) {
                // The length is big-endian. The cast comes before the shift by 24 because a byte
                // of 0x80 or more would not fit a signed int there.
                uint32_t len = uint32_t(f[at]) << 24 | f[at + 1] << 16 | f[at + 2] << 8 | f[at + 3];
                if (!std::memcmp(&f[at + 4], type, 4)) return long(len);
                // Steps over the length, type and checksum, 4 bytes each, as well as the data.
                at += 12 + len;
            }
            return 0;
        };
        // Three bytes per entry: 16 entries make 48 bytes and 256 make 768.
        EXPECT_EQ(chunk_length("PLTE"), 3 * c.plte_entries);
        EXPECT_EQ(chunk_length("tRNS"), c.trns_entries);
        Loaded back = load_path(out, IMGLOAD_INDEXED);
        ASSERT_EQ(back.error, 0);
        EXPECT_EQ(back.index, std::vector<uint8_t>(masked, masked + 6));
    }
    // BMP: a depth-3 picture is 4 bits with 16 entries, data at 118; a 1 x 1 24-bit one
    // has one 4-byte row in a 60-byte file.
    std::string b3 = dir.file("d3.bmp"), b24 = dir.file("one.bmp");
    // 118 is the 14-byte file header, the 40-byte info header and 16 palette entries of 4 bytes.
    ASSERT_EQ(bmp_write(b3.c_str(), nullptr, nullptr, nullptr, 3, 2, idx, 3, pal, 3, -1), 0);
    std::vector<uint8_t> f3 = read_bytes(b3);
    EXPECT_EQ(f3[28], 4);
    EXPECT_EQ(f3[10], 118);
    uint32_t one = 0x123456;
    ASSERT_EQ(bmp_write(b24.c_str(), nullptr, nullptr, &one, 1, 1, nullptr, 0, nullptr, 0, -1), 0);
    std::vector<uint8_t> f24 = read_bytes(b24);
    ASSERT_EQ(f24.size(), 60u);
    EXPECT_EQ(f24[2], 60);
    // BMP stores blue first, so 0x123456 lies in the file as 56 34 12.
    EXPECT_EQ(f24[54], 0x56);
    EXPECT_EQ(f24[56], 0x12);
}

TEST(Writers, JpegOfAOnePixelPictureAtQuality100IsComplete)
{
    // The encoded stream is far larger than width x height x 3 bytes.
    uint32_t pixel = 0x00C08040;
    JpegEncodeJob job{};
    job.pixels = &pixel;
    job.bytes_per_row = 4;
    job.width = job.height = 1;
    job.quality = 100;
    jpeg_write(&job);
    ASSERT_EQ(job.error, 0);
    // 3 is the size of the one pixel's raw bytes. The check also keeps the reads of the last two
    // bytes in range.
    ASSERT_GT(job.size, 3u);
    // The bytes are copied before job.result is freed; keep this order.
    std::vector<uint8_t> data(job.data, job.data + job.size);
    jpeg_buffer_free(job.result);
    // FF D9 is the end-of-image marker, so finding it last shows that the stream was not cut off.
    EXPECT_EQ(data[data.size() - 2], 0xFF);
    EXPECT_EQ(data[data.size() - 1], 0xD9);
    Loaded back = load_memory(data, 0);
    ASSERT_EQ(back.error, 0);
    ASSERT_EQ(back.argb.size(), 1u);
    // Compares blue, green and red in turn, near 0x40, 0x80 and 0xC0. The margin of 3 allows for
    // rounding in the lossy colour conversion.
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(int((back.argb[0] >> (8 * c)) & 255), int((pixel >> (8 * c)) & 255), 3);
}

TEST(Writers, JpegIsReadBackByImageMagickAsWeReadIt)
{
    ScratchDir dir;
    int w = 0, h = 0;
    std::vector<uint32_t> argb = source_pixels(dir, kSource, &w, &h);
    for (uint32_t order : {0u, 1u}) {
        SCOPED_TRACE(order);
        std::vector<uint32_t> in = argb;
        if (order)  // bytes alpha, red, green, blue in memory
            for (uint32_t& p : in) {
                // The array lists the bytes in memory order and memcpy puts them back unchanged,
                // so the result does not depend on the machine. On a little-endian one 0x80FF4020
                // becomes 0x2040FF80.
                uint8_t b[4] = {uint8_t(p >> 24), uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p)};
                std::memcpy(&p, b, 4);
            }
        JpegEncodeJob job{};
        job.pixels = in.data();
        job.bytes_per_row = w * 4;
        job.width = w, job.height = h, job.quality = 95, job.byte_order = order;
        jpeg_write(&job);
        ASSERT_EQ(job.error, 0);
        std::vector<uint8_t> data(job.data, job.data + job.size);
        jpeg_buffer_free(job.result);
        std::string path = dir.file("w.jpg");
        write_bytes(path, data);
        Loaded ours = load_path(path, 0);
        ASSERT_EQ(ours.error, 0);
        // Both decoders read the same file and must agree exactly. Only the comparison with the
        // source pixels below has to allow for the loss of encoding.
        EXPECT_EQ(differing(ours, im_rgba(path), false), 0);
        std::vector<uint8_t> src_rgb;
        for (uint32_t p : argb) src_rgb.insert(src_rgb.end(), {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p)});
        EXPECT_GT(psnr_rgb(ours.argb, src_rgb), 25.0);  // a noisy picture at quality 95
    }
}

}  // namespace
