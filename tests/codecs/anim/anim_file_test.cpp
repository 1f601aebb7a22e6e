// The anim file layer over real files: which reader a file goes to, the errors for files
// no loader reads, GIFs of one frame, frame delays and format names, reference counts.
#include <gtest/gtest.h>

#include "base/error_codes.h"
#include "codecs/anim_file.h"
#include "codecs/avi_writer.h"
#include "core/memory.h"
#include "tests/codecs/gif_ilbm/helpers.h"

using namespace c2;

namespace {

std::vector<uint8_t> gif_of(int frames)
{
    GifBuilder g(4, 3, {0x000000, 0xFF0000, 0x00FF00, 0x0000FF});
    for (int n = 0; n < frames; ++n) {
        g.control(1, -1, 7 + n);
        g.frame(0, 0, 4, 3, std::vector<uint8_t>(12, uint8_t(n % 4)), 2);
    }
    g.trailer();
    return g.bytes;
}

int open_result(const std::string& path, const char* loaders, AnimFile** out = nullptr, int32_t* frames = nullptr)
{
    AnimFile* f = nullptr;
    const int r = anim_open(path.c_str(), loaders, nullptr, nullptr, 0, 0, 0, &f, nullptr, nullptr, frames, nullptr,
                            nullptr, nullptr);
    if (out) *out = f;
    else anim_free(f);
    return r;
}

}  // namespace

TEST(AnimFile, FilesNoLoaderReadsAndGifsOfOneFrame)
{
    ScratchDir dir;
    write_file(dir.file("text.txt"), {'h', 'e', 'l', 'l', 'o', ' ', 'a', 'n', 'i', 'm', 's', '!', '\n'});
    write_file(dir.file("one.gif"), gif_of(1));
    write_file(dir.file("two.gif"), gif_of(2));
    write_file(dir.file("short"), {'G', 'I', 'F'});
    EXPECT_EQ(open_result(dir.file("text.txt"), nullptr), ERR_OPENANIM2);
    EXPECT_EQ(open_result(dir.file("short"), nullptr), ERR_OPENANIM2);
    EXPECT_EQ(open_result(dir.file("missing.gif"), nullptr), ERR_READFILE);
    // No native anim decoder on this platform: "native" alone reads nothing.
    EXPECT_EQ(open_result(dir.file("two.gif"), "native"), ERR_OPENANIM2);
    int32_t frames = 0;
    EXPECT_EQ(open_result(dir.file("one.gif"), "inbuilt", nullptr, &frames), 0);
    EXPECT_EQ(frames, 1);
    EXPECT_EQ(anim_is_anim_file(dir.file("one.gif").c_str(), nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(anim_is_anim_file(dir.file("two.gif").c_str(), nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(anim_is_anim_file(dir.file("text.txt").c_str(), nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(anim_is_anim_file(dir.file("missing.gif").c_str(), nullptr, nullptr, nullptr), 0);

    // The GIF through the layer: frames, delays in ms, the name; references.
    AnimFile* f = nullptr;
    ASSERT_EQ(open_result(dir.file("two.gif"), "default", &f, &frames), 0);
    EXPECT_EQ(frames, 2);
    EXPECT_STREQ(anim_format_name(f), "GIF ANIM");
    EXPECT_EQ(anim_file_is_iff(f), 0);
    EXPECT_EQ(anim_frame_delay(f, 0), 70);
    EXPECT_EQ(anim_frame_delay(f, 1), 80);
    anim_retain(f);
    anim_free(f);
    EXPECT_EQ(f->references, 1);
    auto* px = reinterpret_cast<uint32_t*>(anim_get_frame(f, 1, 0, nullptr, nullptr, nullptr, nullptr));
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(px[0] & 0xFFFFFF, 0xFF0000u);
    anim_free_frame(f, reinterpret_cast<uint8_t*>(px));
    anim_free(f);
}

TEST(AnimFile, PaletteModeGivesPensAndAPalette)
{
    ScratchDir dir;
    write_file(dir.file("two.gif"), gif_of(3));
    AnimFile* f = nullptr;
    ASSERT_EQ(anim_open(dir.file("two.gif").c_str(), nullptr, nullptr, nullptr, 0, 1, 0, &f, nullptr, nullptr, nullptr,
                        nullptr, nullptr, nullptr),
              0);
    uint32_t* palette = nullptr;
    int32_t depth = 0, key = 0;
    uint8_t* pens = anim_get_frame(f, 2, 0, &palette, &depth, &key, nullptr);
    ASSERT_NE(pens, nullptr);
    ASSERT_NE(palette, nullptr);
    EXPECT_EQ(pens[0], 2);
    EXPECT_EQ(palette[2] & 0xFFFFFF, 0x00FF00u);
    EXPECT_EQ(key, -1);
    anim_free_frame(f, pens);
    sys_free(palette);
    anim_free(f);
}

TEST(AnimFile, AviFilesOpenWithDelayZero)
{
    ScratchDir dir;
    const std::string path = dir.file("a.avi");
    AviWriterParams p;
    p.width = 8;
    p.height = 8;
    AviWriter* w = nullptr;
    ASSERT_EQ(avi_writer_open(path.c_str(), p, &w), 0);
    std::vector<uint32_t> px(64, 0xFF336699u);
    ASSERT_EQ(avi_writer_frame(w, px.data(), 32), 0);
    ASSERT_EQ(avi_writer_close(w), 0);
    AnimFile* f = nullptr;
    int32_t width = 0, frames = 0;
    ASSERT_EQ(anim_open(path.c_str(), "inbuilt", nullptr, nullptr, 0, 0, 0, &f, &width, nullptr, &frames, nullptr,
                        nullptr, nullptr),
              0);
    EXPECT_EQ(width, 8);
    EXPECT_EQ(frames, 1);
    EXPECT_STREQ(anim_format_name(f), "AVI MJPEG");
    EXPECT_EQ(anim_frame_delay(f, 0), 0);
    uint8_t* frame = anim_get_frame(f, 0, 0, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(frame, nullptr);
    anim_free_frame(f, frame);
    anim_free(f);
    // An AVI of one frame is an anim (only GIFs of one frame are pictures).
    EXPECT_EQ(anim_is_anim_file(path.c_str(), nullptr, nullptr, nullptr), 1);
}
