// The anim file layer over real files: which reader a file goes to, the errors for files
// no loader reads, GIFs of one frame, frame delays and format names, reference counts.
#include <gtest/gtest.h>

#include "base/error_codes.h"
#include "codecs/anim_file.h"
#include "codecs/anim_plugins.h"
#include "codecs/avi_writer.h"
#include "core/memory.h"
#include "graphics/image_source.h"
#include "plugins/plugin_caps.h"
#include "tests/codecs/gif_ilbm/helpers.h"

using namespace c2;

namespace {

// Each frame is one flat colour: frame n is filled with palette index n % 4, so frame 1 is red and
// frame 2 green. Delays are given in hundredths of a second, 7 for the first frame, 8 for the
// second, which the layer reports as 70 and 80 ms.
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

// With out set, the caller takes over the opened anim and must call anim_free on it. Without out
// the anim is released here, so tests that want just the error code or the frame count leak
// nothing.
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
    // Three bytes are the start of a GIF signature but not a whole one, so the file counts as
    // unreadable by the loaders, not as a read error. A path that doesn't exist gives ERR_READFILE
    // instead.
    EXPECT_EQ(open_result(dir.file("short"), nullptr), ERR_OPENANIM2);
    EXPECT_EQ(open_result(dir.file("missing.gif"), nullptr), ERR_READFILE);
    // No native anim decoder on this platform: "native" alone reads nothing.
    EXPECT_EQ(open_result(dir.file("two.gif"), "native"), ERR_OPENANIM2);
    int32_t frames = 0;
    // A GIF of one frame still opens as an anim when asked directly; it is anim_is_anim_file that
    // turns it down. The two calls answer differently on purpose.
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
    // The count goes from 1 to 2 and back to 1, so f is still valid when its references field is
    // read. The last anim_free below ends its life, after the frame has been given back.
    anim_retain(f);
    anim_free(f);
    EXPECT_EQ(f->references, 1);
    auto* px = reinterpret_cast<uint32_t*>(anim_get_frame(f, 1, 0, nullptr, nullptr, nullptr, nullptr));
    ASSERT_NE(px, nullptr);
    // The top byte is masked off, so the check covers the colour alone: frame 1 holds index 1,
    // which is 0xFF0000.
    EXPECT_EQ(px[0] & 0xFFFFFF, 0xFF0000u);
    anim_free_frame(f, reinterpret_cast<uint8_t*>(px));
    anim_free(f);
}

TEST(AnimFile, PaletteModeGivesPensAndAPalette)
{
    ScratchDir dir;
    write_file(dir.file("two.gif"), gif_of(3));
    AnimFile* f = nullptr;
    // The 1 in the sixth argument asks for palette mode; open_result passes 0 there, so anim_open
    // is called directly.
    ASSERT_EQ(anim_open(dir.file("two.gif").c_str(), nullptr, nullptr, nullptr, 0, 1, 0, &f, nullptr, nullptr, nullptr,
                        nullptr, nullptr, nullptr),
              0);
    uint32_t* palette = nullptr;
    int32_t depth = 0, key = 0;
    uint8_t* pens = anim_get_frame(f, 2, 0, &palette, &depth, &key, nullptr);
    ASSERT_NE(pens, nullptr);
    ASSERT_NE(palette, nullptr);
    // In this mode a pixel is one byte, the palette index. Frame 2 is filled with index 2, whose
    // palette entry is green, and the key of -1 means no transparent pen.
    EXPECT_EQ(pens[0], 2);
    EXPECT_EQ(palette[2] & 0xFFFFFF, 0x00FF00u);
    EXPECT_EQ(key, -1);
    anim_free_frame(f, pens);
    // The palette is a separate allocation owned by the caller and goes to sys_free, while the
    // pens go back through anim_free_frame.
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
    // 32 is the row size in bytes: 8 pixels of 4 bytes. The writer has to be closed before the
    // file is opened for reading below.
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

namespace {

// A fake ANIM plugin: every file named "*.fake" is an anim of 3 frames of 2 x 2 pixels
// whose colour is the frame number; vector frames when g_vector is set.
int g_vector = 0, g_frames_out = 0, g_vectors_out = 0, g_closed = 0;
uint32_t g_palette[256];
GxpAnimOpenRecord g_open_seen{};

// Returning null tells the layer that this plugin doesn't read the file. The length test comes
// first because p.size() - 5 would wrap around for names under five characters.
void* fake_open(const char* path, GxpAnimOpenRecord* r)
{
    const std::string p = path;
    if (p.size() < 5 || p.substr(p.size() - 5) != ".fake") return nullptr;
    // The record is copied before the results are filled in, so the tests see what the layer
    // passed in.
    g_open_seen = *r;
    r->width = 2;
    r->height = 2;
    r->frames = 3;
    r->vector = g_vector;
    // The handle just has to be non-null, as the other fake functions ignore it; the palette's
    // address serves.
    return &g_palette;
}

// The pixels live inside the frame and stay zero until fake_get draws them, so they are valid just
// as long as the frame itself.
struct VectorFrame {
    int32_t n;
    uint32_t pixels[4];
};

void* fake_load(void*, int32_t n, GxpAnimFrameRecord* r)
{
    if (n < 0 || n >= 3) return nullptr;
    r->palette = g_palette;
    r->depth = 8;
    // Frame 1 alone has a transparent pen, so a test can tell a passed-on key of 5 from the -1 of
    // the others.
    r->transparent_pen = n == 1 ? 5 : -1;
    if (g_vector) {
        ++g_vectors_out;
        return new VectorFrame{n, {}};
    }
    ++g_frames_out;
    auto* px = new uint32_t[4];
    for (int i = 0; i < 4; ++i) px[i] = 0xFF000000u | uint32_t(n);
    return px;
}

// g_frames_out and g_vectors_out count frames handed out and not yet returned; zero after a
// release proves that the frame came back to the plugin.
void fake_free(void* px)
{
    --g_frames_out;
    delete[] static_cast<uint32_t*>(px);
}

void* fake_get(void* frame, GxpAnimFrameRecord*)
{
    auto* v = static_cast<VectorFrame*>(frame);
    // The extra 0x100 sets these pixels apart from raster ones: vector frame 2 gives 0xFF000102,
    // where a raster frame 2 would give 0xFF000002.
    for (auto& p : v->pixels) p = 0xFF000100u | uint32_t(v->n);
    return v->pixels;
}

void fake_free_vector(void* frame)
{
    --g_vectors_out;
    delete static_cast<VectorFrame*>(frame);
}

int32_t fake_delay(void*, int32_t n) { return 40 * (n + 1); }
void fake_close(void*) { ++g_closed; }
const char* fake_format(void*) { return "Fake ANIM"; }

}  // namespace

// Registers the fake plugin for each test. The plugin list refers to the fixture's own PluginInfo,
// as the loader check below shows, so TearDown must empty the lists before the fixture is
// destroyed.
class AnimPlugin : public testing::Test {
protected:
    void SetUp() override
    {
        plugin.module_name = "fakeanim";
        plugin.capabilities = PLUGINCAPS_ANIM;
        plugin.OpenAnim = reinterpret_cast<GxpEntry>(&fake_open);
        plugin.LoadFrame = reinterpret_cast<GxpEntry>(&fake_load);
        plugin.FreeFrame = reinterpret_cast<GxpEntry>(&fake_free);
        plugin.GetFrameDelay = reinterpret_cast<GxpEntry>(&fake_delay);
        plugin.CloseAnim = reinterpret_cast<GxpEntry>(&fake_close);
        plugin.GetFrame = reinterpret_cast<GxpEntry>(&fake_get);
        plugin.FreeVectorFrame = reinterpret_cast<GxpEntry>(&fake_free_vector);
        plugin.GetAnimFormat = reinterpret_cast<GxpEntry>(&fake_format);
        plugin.ext_flags[GXP_EXT_INDEX_ANIM] = GXP_EXT_ANIM_FRAMES | GXP_EXT_ANIM_FORMAT;
        ASSERT_EQ(plugin_list_add(&plugin, PLUGINCAPS_ANIM), 0);
        // These are globals of the file, so values left by an earlier test would spoil the counts.
        // A test that wants vector frames sets g_vector after this and before it opens the anim.
        g_vector = g_frames_out = g_vectors_out = g_closed = 0;
        for (int i = 0; i < 256; ++i) g_palette[i] = uint32_t(i) * 0x010101u;
    }
    void TearDown() override { plugin_type_lists_free(); }
    PluginInfo plugin{};
};

TEST_F(AnimPlugin, RasterFramesComeFromThePluginAndGoBackToIt)
{
    ScratchDir dir;
    write_file(dir.file("a.fake"), {1, 2, 3});
    AnimFile* f = nullptr;
    int32_t frames = 0, vector = -1;
    PluginInfo* loader = nullptr;
    ASSERT_EQ(anim_open(dir.file("a.fake").c_str(), "plugin", "adapter-x", nullptr, 0, 0, 1, &f, nullptr, nullptr,
                        &frames, nullptr, &vector, &loader),
              0);
    // The 1 in the seventh argument of anim_open reaches the plugin as this flag.
    EXPECT_EQ(g_open_seen.flags, GXP_ANIM_TRANSPARENCY);
    EXPECT_STREQ(g_open_seen.adapter, "adapter-x");
    EXPECT_EQ(frames, 3);
    EXPECT_EQ(vector, 0);
    EXPECT_EQ(loader, &plugin);
    EXPECT_STREQ(anim_format_name(f), "Fake ANIM");
    EXPECT_EQ(anim_frame_delay(f, 2), 120);
    uint32_t* palette = nullptr;
    int32_t depth = 0, key = 0;
    auto* px = reinterpret_cast<uint32_t*>(anim_get_frame(f, 1, 0, &palette, &depth, &key, nullptr));
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(px[3], 0xFF000001u);
    ASSERT_NE(palette, nullptr);
    EXPECT_NE(palette, g_palette);  // the caller's own copy
    EXPECT_EQ(palette[7], 0x070707u);
    EXPECT_EQ(depth, 8);
    EXPECT_EQ(key, 5);
    sys_free(palette);
    anim_free_frame(f, reinterpret_cast<uint8_t*>(px));
    // The count was 1 after the load; zero shows that anim_free_frame called the plugin's
    // FreeFrame and didn't free the pixels itself.
    EXPECT_EQ(g_frames_out, 0);
    EXPECT_EQ(anim_get_frame(f, 3, 0, nullptr, nullptr, nullptr, nullptr), nullptr);
    anim_free(f);
    EXPECT_EQ(g_closed, 1);
    // "inbuilt" leaves the plugin out: the file is in no built-in format.
    EXPECT_EQ(anim_open(dir.file("a.fake").c_str(), "inbuilt", nullptr, nullptr, 0, 0, 0, &f, nullptr, nullptr, nullptr,
                        nullptr, nullptr, nullptr),
              ERR_OPENANIM2);
}

TEST_F(AnimPlugin, VectorFramesComeWithTheirImageSource)
{
    ScratchDir dir;
    write_file(dir.file("v.fake"), {1, 2, 3});
    g_vector = 1;
    AnimFile* f = nullptr;
    ASSERT_EQ(anim_open(dir.file("v.fake").c_str(), nullptr, nullptr, nullptr, 0, 0, 0, &f, nullptr, nullptr, nullptr,
                        nullptr, nullptr, nullptr),
              0);
    ImageSource* source = nullptr;
    auto* px = reinterpret_cast<uint32_t*>(anim_get_frame(f, 2, 1, nullptr, nullptr, nullptr, &source));
    ASSERT_NE(px, nullptr);
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(px[0], 0xFF000102u);
    // The frame is held by the image source, not by the pixel pointer. The count stays at 1
    // through anim_free_frame and drops to 0 with imgsrc_release, so px must not be read after
    // that release.
    EXPECT_EQ(g_vectors_out, 1);
    anim_free_frame(f, reinterpret_cast<uint8_t*>(px));  // the pixels stay the source's
    EXPECT_EQ(g_vectors_out, 1);
    imgsrc_release(source);
    EXPECT_EQ(g_vectors_out, 0);
    // Without a wish for the source it is released at once.
    px = reinterpret_cast<uint32_t*>(anim_get_frame(f, 0, 0, nullptr, nullptr, nullptr, nullptr));
    // The pixels belong to the vector frame, which is already gone when the call returns, so there
    // is no pointer to hand back.
    EXPECT_EQ(px, nullptr);
    EXPECT_EQ(g_vectors_out, 0);
    anim_free(f);
}
