// GIF reader and writer: decoded pixels against ImageMagick's and netpbm's decoders,
// files we write read back by those tools and giflib's giftext, crafted files for the
// disposal, clipping and transparency rules, and write failures.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>

#include "base/error_codes.h"
#include "codecs/gif.h"
#include "codecs/ilbm.h"
#include "codecs/image_probe.h"
#include "core/memory.h"
#include "files/vfs_stream.h"
#include "graphics/bitmap.h"
#include "graphics/image_file.h"
#include "tests/codecs/gif_ilbm/helpers.h"

using namespace c2;

namespace {

// What a decode yields: the screen size and frame count reported when the file is opened, plus the
// frames that could be read. A failed decode leaves frames shorter than count, so tests check
// frames.size() before indexing.
struct Decoded {
    int32_t width = 0, height = 0;
    uint32_t count = 0;
    // One element per pixel, row by row with no padding, so pixel (x, y) is at y * width + x in
    // both output modes.
    std::vector<std::vector<uint32_t>> frames;  // 32-bit canvases, or indices widened
};

// Opens a file by path for tests that ask for frames themselves. The size and count go into d, and
// the caller must pass the returned reader to gif_close. Null means that either the file or the
// GIF could not be opened.
GifReader* open_path(const std::string& path, uint32_t flags, Decoded& d)
{
    VfsStream* s = vfs_open(path.c_str(), VFS_READ);
    if (!s) return nullptr;
    int32_t bits = 0;
    return gif_open(s, flags, &d.width, &d.height, &bits, &d.count);
}

// Every frame in order through the reader (32-bit output unless flags say otherwise).
Decoded decode_all(GifReader* r, Decoded d, uint32_t flags)
{
    // The order matters to the reader, since a frame may build on the canvas left by earlier ones.
    // Ascending order is the simple case; the random-order tests compare jumps with it or with
    // ImageMagick.
    for (uint32_t f = 0; f < d.count; ++f) {
        uint8_t* px = gif_frame_to_image(r, static_cast<int32_t>(f), nullptr, nullptr, nullptr);
        EXPECT_NE(px, nullptr) << "frame " << f;
        // Stops at the first failed frame and keeps those before it. The EXPECT above has already
        // marked the test as failed.
        if (!px) break;
        std::vector<uint32_t> frame(static_cast<size_t>(d.width) * d.height);
        // Indexed frames are one byte per pixel and get widened; other frames are four bytes per
        // pixel and are copied whole. The flags must be the ones the reader was opened with, or
        // the copy would use the wrong pixel size.
        if (flags & IMGLOAD_INDEXED)
            for (size_t i = 0; i < frame.size(); ++i) frame[i] = px[i];
        else
            std::memcpy(frame.data(), px, frame.size() * 4);
        d.frames.push_back(std::move(frame));
        // Each call to gif_frame_to_image hands over a buffer that the caller frees, so the pixels
        // are copied out first.
        sys_free(px);
    }
    return d;
}

// Decodes a whole GIF held in memory. If the open fails, frames stays empty, which callers notice
// through their frame count check.
Decoded decode_bytes(const std::vector<uint8_t>& bytes, uint32_t flags = 0)
{
    Decoded d;
    int32_t bits = 0;
    GifReader* r = gif_open(memory_stream(bytes), flags, &d.width, &d.height, &bits, &d.count);
    if (!r) return d;
    d = decode_all(r, d, flags);
    gif_close(r);
    return d;
}

// The frames ImageMagick shows (disposal applied), as PPM files.
std::vector<Picture> oracle_frames(const ScratchDir& dir, const std::string& gif)
{
    std::vector<Picture> out;
    // -coalesce flattens each frame onto the ones before it, giving full canvases like those the
    // reader returns, and +adjoin puts each into its own numbered file. A failed conversion gives
    // an empty list.
    if (run("convert " + gif + " -coalesce +adjoin " + dir.file("oracle_%d.ppm")) != 0) return out;
    for (int i = 0;; ++i) {
        Picture p = read_ppm(dir.file("oracle_" + std::to_string(i) + ".ppm"));
        // The number of frames is not known here, so the loop ends at the first file that yields
        // no pixels. A second call in the same directory could pick up leftover files of a longer
        // animation, so use a fresh directory for each call.
        if (p.rgb.empty()) break;
        out.push_back(std::move(p));
    }
    return out;
}

// Returns giflib's text dump of the file's blocks, which lets tests check the stored structure and
// not just the decoded pixels. The exit status is not looked at; a failed run shows up as a phrase
// the caller cannot find.
std::string giftext(const std::string& gif)
{
    ScratchDir d;
    run("giftext " + gif + " > " + d.file("t.txt"));
    std::ifstream in(d.file("t.txt"));
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Base for tests that need the outside decoders; without the tools they are skipped instead of
// failing. googletest builds a new fixture object for each test, so each one gets its own scratch
// directory.
class GifOracle : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!have_tool("convert") || !have_tool("giftext")) GTEST_SKIP() << "ImageMagick or giflib tools missing";
    }
    ScratchDir dir;
};

// Frame 1 is a lime box that must vanish before frame 2 draws its blue one, so frame 2 is right
// only if the canvas from before frame 1 was brought back.
TEST_F(GifOracle, ThreeFramesWithRestoreToPreviousMatchEveryFrameInAnyOrder)
{
    write_ppm(dir.file("base.ppm"), pattern(37, 29, 180));
    const std::string gif = dir.file("anim.gif");
    ASSERT_EQ(run("convert -dispose None " + dir.file("base.ppm") +
                  " -dispose Previous -page 37x29+4+3 -size 11x9 xc:lime"
                  " -dispose None -page 37x29+9+6 -size 7x7 xc:blue " +
                  gif),
              0);
    // Confirms that convert really stored disposal 3 (restore to previous). Without it the test
    // could pass without touching that rule.
    ASSERT_NE(giftext(gif).find("Disposal Mode: 3"), std::string::npos);
    const auto expected = oracle_frames(dir, gif);
    ASSERT_EQ(expected.size(), 3u);

    Decoded d;
    GifReader* r = open_path(gif, 0, d);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(d.count, 3u);
    // The order covers forward steps, the same frame twice, steps back, and a jump from 0 to 2
    // where the reader must account for frame 1 without being asked for it.
    for (int f : {0, 1, 2, 2, 1, 0, 2}) {
        uint8_t* px = gif_frame_to_image(r, f, nullptr, nullptr, nullptr);
        ASSERT_NE(px, nullptr);
        EXPECT_EQ(differing(expected[f], d.width, d.height, reinterpret_cast<uint32_t*>(px)), 0) << "frame " << f;
        // Every pixel a frame draws is opaque.
        EXPECT_EQ(reinterpret_cast<uint32_t*>(px)[0] >> 24, 0xFFu);
        sys_free(px);
    }
    gif_close(r);
}

TEST_F(GifOracle, InterlacedAndIndexedOutputMatch)
{
    write_ppm(dir.file("base.ppm"), pattern(53, 41, 220));
    const std::string gif = dir.file("i.gif");
    ASSERT_EQ(run("convert " + dir.file("base.ppm") + " -interlace GIF " + gif), 0);
    // Guards the premise: if convert had ignored the option, the comparison below would say
    // nothing about interlacing.
    ASSERT_NE(giftext(gif).find("Image is Interlaced"), std::string::npos);
    const auto expected = oracle_frames(dir, gif);
    ASSERT_EQ(expected.size(), 1u);
    const Decoded rgb = decode_bytes(read_file(gif));
    ASSERT_EQ(rgb.frames.size(), 1u);
    EXPECT_EQ(differing(expected[0], rgb.width, rgb.height, rgb.frames[0].data()), 0);

    // Indexed output with the palette copy gives the same colours.
    VfsStream* s = vfs_open(gif.c_str(), VFS_READ);
    // The size, depth and count pointers may be null when the caller does not want them. The
    // palette copy needs its own flag here as well as a pointer in the frame call.
    GifReader* r = gif_open(s, IMGLOAD_INDEXED | IMGLOAD_GETPALETTE, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(r, nullptr);
    uint32_t* palette = nullptr;
    uint8_t* idx = gif_frame_to_image(r, 0, &palette, nullptr, nullptr);
    ASSERT_TRUE(idx && palette);
    std::vector<uint32_t> mapped(expected[0].rgb.size());
    // Looks each index up in the returned palette, so a wrong index or a wrong palette entry both
    // show as differing pixels.
    for (size_t i = 0; i < mapped.size(); ++i) mapped[i] = palette[idx[i]];
    EXPECT_EQ(differing(expected[0], rgb.width, rgb.height, mapped.data()), 0);
    sys_free(idx);
    sys_free(palette);
    gif_close(r);
}

// Writes frames of indices through the writer; returns the close result.
int write_gif(const std::string& path, int w, int h, std::vector<std::vector<uint8_t>> frames,
              const std::vector<uint32_t>& palette, int depth, bool optimise, int delay_ms = 0)
{
    // The frames parameter is taken by value because the writer may change the index buffers when
    // optimising. Those changes stay in this copy, and the caller's frames keep their original
    // pixels.
    GifWriter* gw = nullptr;
    int r = gif_write_open(path.c_str(), nullptr, nullptr, w, h, &gw);
    if (r) return r;
    for (auto& f : frames) {
        r = gif_write_frame_indices(gw, f.data(), w, delay_ms, palette.data(), depth, -1, optimise, frames.size() > 1);
        if (r) {
            // The writer is closed even after a failed frame, but the frame's error is the one
            // returned. The close result is reported only if every frame was written, which is how
            // the failure test tells ERR_WRITE from ERR_CLOSEFILE.
            gif_write_close(gw);
            return r;
        }
    }
    return gif_write_close(gw);
}

// Writes one still per depth and decodes it with ImageMagick, netpbm if present, and our own
// reader, so an error shared by our writer and reader cannot hide. It then checks the block layout
// byte by byte.
TEST_F(GifOracle, StillsWeWriteReadBackExactlyAtEveryDepth)
{
    const bool netpbm = have_tool("giftopnm");
    for (int depth : {1, 2, 3, 5, 8}) {
        SCOPED_TRACE("depth " + std::to_string(depth));
        // A 1000-pixel-wide picture makes codes reach 12 bits and the table restart.
        const int w = depth == 8 ? 1000 : 97, h = depth == 8 ? 300 : 31;
        // Uses 2^depth colours, the most a table of that depth can hold: 2 at depth 1, 256 at
        // depth 8.
        const Picture p = pattern(w, h, 1 << depth);
        std::vector<uint8_t> idx;
        std::vector<uint32_t> pal;
        to_indexed(p, idx, pal);
        const std::string gif = dir.file("still" + std::to_string(depth) + ".gif");
        // The 125 ms delay is not a whole number of hundredths. It is expected to be cut to 12,
        // not rounded up to 13, as the DelayTime check below shows.
        ASSERT_EQ(write_gif(gif, w, h, {idx}, pal, depth, false, 125), 0);

        ASSERT_EQ(run("convert " + gif + " " + dir.file("im.ppm")), 0);
        EXPECT_EQ(differing(read_ppm(dir.file("im.ppm")), w, h, p.rgb.data()), 0);
        if (netpbm) {
            ASSERT_EQ(run("giftopnm " + gif + " > " + dir.file("np.ppm")), 0);
            EXPECT_EQ(differing(read_ppm(dir.file("np.ppm")), w, h, p.rgb.data()), 0);
        }
        const Decoded ours = decode_bytes(read_file(gif));
        ASSERT_EQ(ours.frames.size(), 1u);
        EXPECT_EQ(differing(p, w, h, ours.frames[0].data()), 0);

        // The layout giflib reports: the looping block, the delay in hundredths, a
        // local table, disposal 1 without transparency.
        const std::string t = giftext(gif);
        EXPECT_NE(t.find("GIF89 application block"), std::string::npos);
        EXPECT_NE(t.find("DelayTime: 12"), std::string::npos);
        EXPECT_NE(t.find("Image Has Color Map."), std::string::npos);
        EXPECT_NE(t.find("Disposal Mode: 1"), std::string::npos);
        EXPECT_NE(t.find("Transparency on: no"), std::string::npos);
        // Header, global table, control extension and looping block come first; the
        // descriptor's packed byte gives 2^depth entries, the minimum code size follows
        // the local table.
        const auto bytes = read_file(gif);
        EXPECT_EQ(bytes.back(), 0x3B);
        // Skips the 13 header bytes, 256 * 3 = 768 bytes of global table, the 8-byte control
        // extension and the 3 bytes that introduce the application block. The 11-character
        // identifier follows, so the range ends at 3 + 11 = 14.
        EXPECT_EQ(std::string(bytes.begin() + 13 + 768 + 8 + 3, bytes.begin() + 13 + 768 + 8 + 14), "NETSCAPE2.0");
        // The looping block takes 19 bytes: 3 to introduce it, 11 of identifier, 1 sub-block
        // length, 3 of data and 1 terminator.
        const size_t descriptor = 13 + 768 + 8 + 19;
        // Makes sure that the furthest byte read below exists. The descriptor is 10 bytes and the
        // local table 3 << depth, for example 24 bytes at depth 3.
        ASSERT_GT(bytes.size(), descriptor + 10 + (3u << depth));
        EXPECT_EQ(bytes[descriptor], 0x2C);
        EXPECT_EQ(bytes[descriptor + 9], 0x80 | (depth - 1));
        // GIF does not allow a minimum code size below 2, so a two-colour picture with a 1-bit
        // table still uses 2. From depth 2 up the two are equal.
        EXPECT_EQ(bytes[descriptor + 10 + (3u << depth)], depth <= 2 ? 2 : depth);
    }
}

// Each later frame should be stored as the smallest rectangle around its changes. The test reads
// the rectangles from giftext, then checks that both decoders still rebuild the full pictures.
TEST_F(GifOracle, OptimisedAnimStoresOnlyChangedRectangles)
{
    const int w = 40, h = 30;
    const Picture p = pattern(w, h, 100);
    std::vector<uint8_t> f0;
    std::vector<uint32_t> pal;
    to_indexed(p, f0, pal);
    // The picture uses indices below 100, so 255 never stands for a real pixel and the writer can
    // use it as the transparent one.
    pal[255] = 0x123456;  // the index kept free for unchanged pixels
    auto f1 = f0;         // unchanged
    auto f2 = f0;
    // The modulo keeps the new index among the 100 picture colours while making sure that it
    // differs from the old one: 99 becomes 0.
    f2[20 * w + 10] = static_cast<uint8_t>((f2[20 * w + 10] + 1) % 100);  // one pixel at (10, 20)
    auto f3 = f2;
    for (int y = 5; y < 9; ++y)
        for (int x = 30; x < 33; ++x) f3[y * w + x] = 3;
    std::vector<std::vector<uint8_t>> frames = {f0, f1, f2, f3};
    const std::string gif = dir.file("opt.gif");
    ASSERT_EQ(write_gif(gif, w, h, frames, pal, 8, true, 50), 0);

    const std::string t = giftext(gif);
    std::regex rect("Left = (\\d+), Top = (\\d+), Width = (\\d+), Height = (\\d+)");
    std::vector<std::string> rects;
    // Collects the position and size of each image block in file order, so rects[n] belongs to
    // frame n.
    for (auto it = std::sregex_iterator(t.begin(), t.end(), rect); it != std::sregex_iterator(); ++it)
        rects.push_back((*it)[1].str() + "," + (*it)[2].str() + "," + (*it)[3].str() + "," + (*it)[4].str());
    ASSERT_EQ(rects.size(), 4u);
    EXPECT_EQ(rects[0], "0,0,40,30");
    // An unchanged frame is not dropped, since its delay and place in the sequence still count; it
    // is stored as a 2x1 block in the corner.
    EXPECT_EQ(rects[1], "0,0,2,1");
    EXPECT_EQ(rects[2], "10,20,1,1");
    // The block painted in frame 3 spans columns 30 to 32 and rows 5 to 8, hence 3 wide and 4
    // high. The pixel changed in frame 2 stays as it is and must not widen the rectangle.
    EXPECT_EQ(rects[3], "30,5,3,4");

    const auto expected = oracle_frames(dir, gif);
    ASSERT_EQ(expected.size(), 4u);
    const Decoded ours = decode_bytes(read_file(gif));
    ASSERT_EQ(ours.frames.size(), 4u);
    for (size_t f = 0; f < 4; ++f) {
        std::vector<uint32_t> want(frames[f].size());
        // The caller's buffers hold the free index where pixels did not change; compare
        // with the pictures as they were.
        const std::vector<uint8_t>& original = f == 0 ? f0 : f == 1 ? f0 : f == 2 ? f2 : f3;
        for (size_t i = 0; i < want.size(); ++i) want[i] = pal[original[i]];
        EXPECT_EQ(differing(expected[f], w, h, want.data()), 0) << "ImageMagick, frame " << f;
        EXPECT_EQ(differing(expected[f], w, h, ours.frames[f].data()), 0) << "ours, frame " << f;
    }
}

TEST(GifWriter, FailedWritesAndClosesAreReported)
{
    const Picture p = pattern(300, 300, 256);
    std::vector<uint8_t> idx;
    std::vector<uint32_t> pal;
    to_indexed(p, idx, pal);
    // A small file fails only when the buffered bytes meet the full device at close; a
    // large one fails on a write already.
    struct Case {
        int w, h, expected;
    } cases[] = {{8, 8, ERR_CLOSEFILE}, {300, 300, ERR_WRITE}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.w);
        // /dev/full is a Linux device that accepts an open but fails writes with "no space left".
        // The 8x8 case reads only the first 64 indices of the large picture.
        const int r = write_gif("/dev/full", c.w, c.h, {idx}, pal, 8, false);
        EXPECT_EQ(r, c.expected);
    }
    GifWriter* gw = nullptr;
    // A missing directory fails at open, and a zero width is refused with its own error code.
    EXPECT_EQ(gif_write_open("/nonexistent-dir/x.gif", nullptr, nullptr, 4, 4, &gw), ERR_WRITEFILE);
    EXPECT_EQ(gif_write_open("/tmp/never.gif", nullptr, nullptr, 0, 4, &gw), ERR_BADDIMENSIONS);
}

// ---- crafted files

const std::vector<uint32_t> kGrey4 = {0x000000, 0x555555, 0xAAAAAA, 0xFFFFFF};

std::vector<uint8_t> solid(int w, int h, uint8_t v) { return std::vector<uint8_t>(static_cast<size_t>(w) * h, v); }

// Checks that drawing, saving for disposal 3 and clearing for disposal 2 all stay within the
// screen, in 32-bit and in indexed output.
TEST(GifCrafted, FramesAndDisposalsReachingPastTheScreenAreClipped)
{
    // A 16x12 screen; frame 1 (disposal 3) and frame 2 (disposal 2) hang over the right
    // and bottom edges; frame 3 lies wholly outside.
    GifBuilder g(16, 12, kGrey4, 0);
    g.control(0, -1, 0);
    g.frame(0, 0, 16, 12, solid(16, 12, 1), 2);
    g.control(3, -1, 0);
    // Placed at (10, 8) with size 20x9, only columns 10 to 15 and rows 8 to 11 are on the screen.
    g.frame(10, 8, 20, 9, solid(20, 9, 2), 2);
    g.control(2, -1, 0);
    g.frame(12, 0, 30, 30, solid(30, 30, 3), 2);
    g.control(0, -1, 0);
    g.frame(40, 40, 5, 5, solid(5, 5, 2), 2);
    g.trailer();
    for (uint32_t flags : {0u, uint32_t(IMGLOAD_INDEXED)}) {
        const Decoded d = decode_bytes(g.bytes, flags);
        ASSERT_EQ(d.frames.size(), 4u);
        auto at = [&](int f, int x, int y) {
            const uint32_t v = d.frames[f][static_cast<size_t>(y) * 16 + x];
            // 32-bit pixels carry alpha in the top byte while the table entries do not, so it is
            // masked off before comparing.
            return flags ? v : v & 0xFFFFFF;
        };
        auto colour = [&](int i) { return flags ? uint32_t(i) : kGrey4[i]; };
        EXPECT_EQ(at(1, 15, 11), colour(2));
        EXPECT_EQ(at(1, 9, 11), colour(1));
        // Frame 1 restored, frame 2 drawn over columns 12 and up.
        EXPECT_EQ(at(2, 11, 11), colour(1));
        EXPECT_EQ(at(2, 12, 0), colour(3));
        EXPECT_EQ(at(2, 15, 11), colour(3));
        // Frame 2 disposed to the background (index 0) on the screen part only.
        EXPECT_EQ(at(3, 12, 5), colour(0));
        EXPECT_EQ(at(3, 11, 5), colour(1));
    }
}

TEST(GifCrafted, TransparencyKeepsEarlierPixelsAndReportsTheKey)
{
    GifBuilder g(8, 4, kGrey4, 0);
    g.control(1, -1, 7);
    g.frame(0, 0, 8, 4, solid(8, 4, 2), 2);
    std::vector<uint8_t> holes = solid(8, 4, 3);
    // With 8 pixels per row, these are the pixels (1, 0) and (1, 1).
    holes[1] = holes[9] = 1;  // index 1 is transparent in frame 1
    g.control(1, 1, 0);
    g.frame(0, 0, 8, 4, holes, 2);
    g.trailer();
    const Decoded d = decode_bytes(g.bytes);
    ASSERT_EQ(d.frames.size(), 2u);
    // The hole shows frame 0's colour 2 and is still opaque, because something was drawn there
    // earlier.
    EXPECT_EQ(d.frames[1][1], 0xFF000000u | kGrey4[2]);
    EXPECT_EQ(d.frames[1][0], 0xFF000000u | kGrey4[3]);

    // A still with a transparent colour, 32-bit with IMGLOAD_MASK and a cleared canvas:
    // key -2 and alpha 0 where nothing was drawn. Indexed: the index is the key.
    GifBuilder s(8, 4, kGrey4, 2);
    s.control(0, 1, 0);
    s.frame(0, 0, 8, 4, holes, 2);
    s.trailer();
    struct Case {
        uint32_t flags;
        int32_t key;
        uint32_t hole;
    } cases[] = {{IMGLOAD_MASK | IMGLOAD_CLEARCANVAS, -2, 0u},
                 {IMGLOAD_MASK, -2, kGrey4[2]},
                 {IMGLOAD_MASK | IMGLOAD_INDEXED, 1, 2u},
                 {0, -1, kGrey4[2]}};
    for (const Case& c : cases) {
        GifReader* r = gif_open(memory_stream(s.bytes), c.flags, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(r, nullptr);
        // Starts at a value that no case expects, so a reader that leaves the key unset is caught.
        int32_t key = 99;
        uint8_t* px = gif_frame_to_image(r, 0, nullptr, nullptr, &key);
        ASSERT_NE(px, nullptr);
        EXPECT_EQ(key, c.key) << c.flags;
        const uint32_t hole = (c.flags & IMGLOAD_INDEXED) ? px[1] : reinterpret_cast<uint32_t*>(px)[1];
        EXPECT_EQ(hole, c.hole) << c.flags;
        sys_free(px);
        gif_close(r);
    }
}

// Interlaced rows are stored in four passes: every 8th from 0, every 8th from 4, every 4th from 2,
// every 2nd from 1. Height 5 is stored as 0, 4, 2, 1, 3. At heights 1, 2 and 3 some passes have no
// rows and must be skipped.
TEST(GifCrafted, InterlacedRowOrderForEveryHeight)
{
    for (int h : {1, 2, 3, 5, 8, 13}) {
        std::vector<uint8_t> rows(static_cast<size_t>(h) * 3);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < 3; ++x) rows[y * 3 + x] = static_cast<uint8_t>(y * 3 + x);
        std::vector<uint32_t> grey(64);
        for (int i = 0; i < 64; ++i) grey[i] = static_cast<uint32_t>(i);
        GifBuilder g(3, h, grey);
        g.frame(0, 0, 3, h, rows, 6, true);
        g.trailer();
        const Decoded d = decode_bytes(g.bytes, IMGLOAD_INDEXED);
        ASSERT_EQ(d.frames.size(), 1u) << h;
        for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(d.frames[0][i], rows[i]) << "height " << h << " at " << i;
    }
}

TEST(GifCrafted, DataBytesAfterTheLastPixelAreNotTakenForBlocks)
{
    // The first frame's last data sub-block carries bytes after its end code that look
    // like a trailer and an image descriptor; the second frame must still be found.
    GifBuilder g(4, 2, kGrey4);
    g.control(0, -1, 0);
    auto data = plain_lzw(solid(4, 2, 1), 2);
    data.pop_back();                                       // the terminator
    // A length byte of 4 and then four bytes that look like block starts. The reader has to step
    // over them by the length, up to the zero terminator, and not scan for the next marker.
    data.insert(data.end(), {4, 0x3B, 0x2C, 0x3B, 0x21});  // an extra sub-block
    data.push_back(0);
    g.bytes.push_back(0x2C);
    g.bytes.insert(g.bytes.end(), {0, 0, 0, 0, 4, 0, 2, 0, 0});
    g.bytes.insert(g.bytes.end(), data.begin(), data.end());
    g.control(0, -1, 0);
    g.frame(0, 0, 4, 2, solid(4, 2, 3), 2);
    g.trailer();
    const Decoded d = decode_bytes(g.bytes, IMGLOAD_INDEXED);
    ASSERT_EQ(d.frames.size(), 2u);
    EXPECT_EQ(d.frames[1][0], 3u);
}

// Only the first five signature bytes decide, so GIF89z opens while GIF90a does not. 65535 * 65535
// is about 4.29 * 10^9 pixels, far above 2^28 = 268435456.
TEST(GifCrafted, RefusedScreensAndSignatures)
{
    struct Case {
        const char* what;
        int w, h;
        const char* sig;
        bool opens;
    } cases[] = {
        {"zero width", 0, 5, "GIF89a", false},
        {"zero height", 5, 0, "GIF89a", false},
        {"above 2^28 pixels", 65535, 65535, "GIF89a", false},
        {"any sixth byte", 4, 4, "GIF89z", true},
        {"GIF87a", 4, 4, "GIF87a", true},
        {"not a GIF", 4, 4, "GIF90a", false},
    };
    for (const Case& c : cases) {
        GifBuilder g(c.w, c.h, kGrey4);
        std::memcpy(g.bytes.data(), c.sig, 6);
        g.frame(0, 0, 4, 4, solid(4, 4, 1), 2);
        g.trailer();
        GifReader* r = gif_open(memory_stream(g.bytes), 0, nullptr, nullptr, nullptr, nullptr);
        EXPECT_EQ(r != nullptr, c.opens) << c.what;
        // The refused cases reach this with a null reader, so gif_close has to accept null.
        gif_close(r);
    }
    // Header-only mode reports the size of a screen it would refuse to decode.
    GifBuilder g(65535, 65535, kGrey4);
    int32_t w = 0, h = 0, bits = 0;
    // Null is the normal result in this mode, as there is no reader to use afterwards; the answer
    // comes through the pointers. The four-entry table gives 2 bits.
    EXPECT_EQ(gif_open(memory_stream(g.bytes), IMGLOAD_HEADERONLY, &w, &h, &bits, nullptr), nullptr);
    EXPECT_EQ(w, 65535);
    EXPECT_EQ(bits, 2);
}

// The sequential decode is the reference for the jumps. Frame 5, for example, is all 2 from key
// frame 3 with columns 4 and 5 set to 3, and none of the columns drawn before frame 3 may remain.
TEST(GifCrafted, RandomAccessRestartsAtKeyFramesAndDelaysAreMilliseconds)
{
    // Frames 0 and 3 cover the screen (key frames); the others add a column each.
    GifBuilder g(6, 2, kGrey4);
    for (int f = 0; f < 7; ++f) {
        g.control(1, -1, f * 5);
        if (f == 0 || f == 3)
            g.frame(0, 0, 6, 2, solid(6, 2, static_cast<uint8_t>(f == 0 ? 1 : 2)), 2);
        else
            g.frame(f % 6, 0, 1, 2, solid(1, 2, 3), 2);
    }
    g.trailer();
    const Decoded seq = decode_bytes(g.bytes, IMGLOAD_INDEXED);
    ASSERT_EQ(seq.frames.size(), 7u);
    GifReader* r = gif_open(memory_stream(g.bytes), IMGLOAD_INDEXED, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(r, nullptr);
    // Mixes steps forward, jumps back across key frame 3 (6 to 2) and jumps ahead over it (2 to 4,
    // 0 to 6).
    for (int f : {5, 6, 2, 4, 0, 6, 3}) {
        uint8_t* px = gif_frame_to_image(r, f, nullptr, nullptr, nullptr);
        ASSERT_NE(px, nullptr);
        for (int i = 0; i < 12; ++i) EXPECT_EQ(px[i], seq.frames[f][i]) << "frame " << f << " pixel " << i;
        sys_free(px);
    }
    // Frame 4 stores 4 * 5 = 20 hundredths of a second, which is 200 ms.
    EXPECT_EQ(gif_frame_delay(r, 4), 200);
    EXPECT_EQ(r->frame_table[3].key_frame, 1);
    EXPECT_EQ(r->frame_table[4].key_frame, 0);
    // There are seven frames, 0 to 6, so 7 is the first index out of range and gives null.
    EXPECT_EQ(gif_frame_to_image(r, 7, nullptr, nullptr, nullptr), nullptr);
    gif_close(r);
}

TEST(GifCrafted, ImageLoaderEntryGivesFrameZeroAndPaletteOnly)
{
    GifBuilder g(5, 3, kGrey4);
    g.frame(0, 0, 5, 3, solid(5, 3, 2), 2);
    g.trailer();
    struct Case {
        uint32_t flags;
        bool pixels, palette;
    } cases[] = {{0, true, false},
                 {IMGLOAD_GETPALETTE | IMGLOAD_INDEXED, true, true},
                 {IMGLOAD_PALETTEONLY | IMGLOAD_GETPALETTE | IMGLOAD_INDEXED, false, true}};
    for (const Case& c : cases) {
        ImageLoadRequest req{};
        req.flags = c.flags;
        ImageReadResult res;
        VfsStream* s = memory_stream(g.bytes);
        ASSERT_EQ(gif_read_image(s, &req, 0xFFFFFFFF, 0, &res), 0) << c.flags;
        EXPECT_EQ(res.width, 5);
        EXPECT_EQ(req.depth, 2);
        EXPECT_EQ(res.pixels != nullptr, c.pixels);
        EXPECT_EQ(res.palette != nullptr, c.palette);
        if (res.palette) {
            // Palette entries come back as plain RGB with a zero top byte, unlike opaque 32-bit
            // pixels, which have 0xFF there.
            EXPECT_EQ(res.palette[3], 0xFFFFFFu);
        }
        sys_free(res.pixels);
        sys_free(res.palette);
        vfs_close(s);  // the reader leaves the caller's stream open
    }
}

}  // namespace

namespace {

// The writers' bitmap fronts: a palette bitmap is written as its indices; a bitmap that
// cannot be locked as indices is refused by the GIF writer (ERR_LOCKBMAP) and gives
// clear planes in an ILBM.
TEST(CodecWriters, IndexBitmapsAreLockedOrRefused)
{
    ScratchDir dir;
    const uint32_t palette[256] = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF};
    Bitmap* indexed = bitmap_new_palette(6, 3, 1);
    Bitmap* rgb = bitmap_new(6, 3, 0, nullptr);
    ASSERT_TRUE(indexed && rgb);
    uint8_t* px = nullptr;
    int32_t bpr = 0;
    void* lock = bitmap_lock_pixels(indexed, &px, &bpr, 1);
    ASSERT_NE(lock, nullptr);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 6; ++x) px[y * bpr + x] = static_cast<uint8_t>((x + y) % 4);
    bitmap_unlock_pixels(lock);

    const std::string gif = dir.file("b.gif");
    GifWriter* gw = nullptr;
    ASSERT_EQ(gif_write_open(gif.c_str(), nullptr, nullptr, 6, 3, &gw), 0);
    // The two refused frames go to the same writer as the good one below. The single decoded frame
    // at the end shows that a refusal neither breaks the writer nor leaves a frame in the file.
    EXPECT_EQ(gif_write_frame(gw, rgb, 0, palette, 2, -1, 0, 0), ERR_LOCKBMAP);
    Bitmap* small = bitmap_new_palette(5, 3, 1);
    EXPECT_EQ(gif_write_frame(gw, small, 0, palette, 2, -1, 0, 0), ERR_WRONGUSAGE) << "narrower than the screen";
    EXPECT_EQ(ilbm_write(dir.file("s.iff").c_str(), nullptr, nullptr, nullptr, 6, 3, small, palette, 2, -1),
              ERR_WRONGUSAGE);
    plane_free(small);
    EXPECT_EQ(gif_write_frame(gw, indexed, 0, palette, 2, -1, 0, 0), 0);
    ASSERT_EQ(gif_write_close(gw), 0);
    const Decoded d = decode_bytes(read_file(gif), IMGLOAD_INDEXED);
    ASSERT_EQ(d.frames.size(), 1u);
    // The last pixel, (5, 2), sits at 3 * 6 - 1 = 17 in the unpadded output and holds 7 % 4 = 3.
    // Reading it also shows that the bitmap's row stride was respected.
    EXPECT_EQ(d.frames[0][3 * 6 - 1], uint32_t((5 + 2) % 4));

    for (Bitmap* b : {indexed, rgb}) {
        const std::string iff = dir.file("b.iff");
        ASSERT_EQ(ilbm_write(iff.c_str(), nullptr, nullptr, nullptr, 6, 3, b, palette, 2, -1), 0);
        VfsStream* s = vfs_open(iff.c_str(), VFS_READ);
        int32_t key, w, h, depth, n;
        void* out = nullptr;
        uint32_t* pal = nullptr;
        ASSERT_EQ(ilbm_read(s, IMGLOAD_INDEXED, 0, nullptr, -1, &key, &w, &h, &depth, &out, &pal, nullptr, &n), 0);
        vfs_close(s);
        // The same pixel is 3 for the palette bitmap and 0 for the RGB one, whose planes are
        // written clear.
        EXPECT_EQ(static_cast<uint8_t*>(out)[3 * 6 - 1], b == indexed ? 3 : 0);
        sys_free(out);
    }
    // Bitmaps from bitmap_new_palette are released with plane_free, the one from bitmap_new with
    // bitmap_free.
    plane_free(indexed);
    bitmap_free(rgb);
}

}  // namespace
