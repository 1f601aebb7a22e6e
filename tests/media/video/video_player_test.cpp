// The CDXL reader's checks and packet order, grabbing, and the player's threads over a
// file played to its end (state 4, one end event, every thread joined on stop).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/error_codes.h"
#include "display/display.h"
#include "display/frame_queue.h"
#include "core/event_queue.h"
#include "files/vfs_stream.h"
#include "graphics/bitmap.h"
#include "graphics/pixel_format.h"
#include "media/audio_channels.h"
#include "media/sound_stream.h"
#include "media/video_cdxl.h"
#include "media/video_player.h"

namespace {

struct Layout {
    uint16_t width = 16, height = 4;
    uint8_t planes = 2;
    uint16_t color_map = 8, audio = 0;
    uint32_t chunk = 0;        // 0: the natural size
    uint32_t second_chunk = 0; // 0: the same as the first
    int frames = 3;
};

void put_be(std::string& s, uint32_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) s.push_back(char(v >> (8 * i) & 0xFF));
}

// Frame n is filled with palette index n % 4 (plane bits all set or clear).
std::string cdxl_bytes(const Layout& l) {
    const uint32_t video = uint32_t(l.planes) * ((l.width + 15) / 16 * 2) * l.height;
    const uint32_t natural = 32 + l.color_map + video + l.audio;
    std::string out;
    for (int n = 0; n < l.frames; ++n) {
        const uint32_t size = n == 1 && l.second_chunk ? l.second_chunk : l.chunk ? l.chunk : natural;
        std::string c;
        c.push_back(1);
        c.push_back(0);
        put_be(c, size, 4);
        put_be(c, 0, 4);
        put_be(c, uint32_t(n), 4);
        put_be(c, l.width, 2);
        put_be(c, l.height, 2);
        c.push_back(0);
        c.push_back(char(l.planes));
        put_be(c, l.color_map, 2);
        put_be(c, l.audio, 2);
        c.append(8, '\0');
        for (int i = 0; i < l.color_map / 2; ++i) put_be(c, uint32_t(0x111 * i) & 0xFFF, 2);
        const uint32_t row_bytes = (l.width + 15) / 16 * 2;
        for (int p = 0; p < l.planes; ++p) c.append(row_bytes * l.height, char((n % 4) >> p & 1 ? 0xFF : 0));
        c.append(l.audio, char(n));
        c.resize(size, '\0');
        out += c;
    }
    return out;
}

std::string write_file(const std::string& bytes) {
    static int counter = 0;
    // ctest runs each case in a process of its own, side by side: the case's name keeps
    // their files apart.
    const char* test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::string name = std::string(::testing::TempDir()) + "video_test_" + test + "_" + std::to_string(counter++) + ".cdxl";
    FILE* f = std::fopen(name.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return name;
}

CdxlReader* open_layout(const Layout& l, VideoOpenInfo* info) {
    return cdxl_open(write_file(cdxl_bytes(l)).c_str(), info);
}

}  // namespace

TEST(VideoCdxl, RefusesChunksThatDoNotHoldTheirParts) {
    struct Case {
        const char* what;
        Layout layout;
    } cases[] = {
        {"a chunk as large as the file", [] { Layout l; l.chunk = 1000; l.frames = 1; return l; }()},
        {"chunk smaller than its parts", [] { Layout l; l.chunk = 40; return l; }()},
        {"colour map above 512 bytes", [] { Layout l; l.color_map = 514; return l; }()},
        {"nine planes", [] { Layout l; l.planes = 9; return l; }()},
        {"zero planes", [] { Layout l; l.planes = 0; return l; }()},
        {"a single chunk", [] { Layout l; l.frames = 1; return l; }()},
        {"a second chunk of another size", [] { Layout l; l.second_chunk = 200; return l; }()},
    };
    // The chunk size field itself 0: patched into a valid file.
    std::string zero = cdxl_bytes(Layout{});
    for (int i = 2; i < 6; ++i) zero[size_t(i)] = 0;
    VideoOpenInfo info{};
    EXPECT_EQ(cdxl_open(write_file(zero).c_str(), &info), nullptr) << "chunk size field 0";
    for (const Case& c : cases) {
        EXPECT_EQ(open_layout(c.layout, &info), nullptr) << c.what;
    }
    CdxlReader* r = open_layout(Layout{}, &info);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(cdxl_frame_count(r), 3u);
    cdxl_close(r);
}

TEST(VideoCdxl, FrameRateFollowsTheChunkSize) {
    const struct {
        uint32_t chunk;
        double fps;
    } rows[] = {{13000, 153600.0 / 13000}, {13001, 307200.0 / 13001}, {40000, 307200.0 / 40000},
                {40001, 614400.0 / 40001}};
    for (const auto& row : rows) {
        Layout l;
        l.chunk = row.chunk;
        VideoOpenInfo info{};
        CdxlReader* r = open_layout(l, &info);
        ASSERT_NE(r, nullptr) << row.chunk;
        EXPECT_DOUBLE_EQ(cdxl_fps(r), row.fps) << row.chunk;
        EXPECT_EQ(info.duration, uint32_t(3 / row.fps * 1000)) << row.chunk;
        cdxl_close(r);
    }
}

TEST(VideoCdxl, SoundFollowsItsPictureWithTheSameTimeStamp) {
    Layout l;
    l.audio = 6;
    VideoOpenInfo info{};
    CdxlReader* r = open_layout(l, &info);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(info.audio_channels, 1u);
    std::vector<std::pair<uint32_t, double>> order;
    VideoPacket p{};
    while (cdxl_next_packet(r, &p) == 0) {
        order.emplace_back(p.audio, p.time_stamp);
        if (p.audio) {
            int16_t pcm[16];
            AudioFrameArgs a{pcm, sizeof pcm, 0, 0};
            cdxl_decode_audio(r, p.data, &a);
            EXPECT_EQ(a.filled, 12);
            EXPECT_EQ(a.done, 1);
            EXPECT_EQ(pcm[0], int16_t(int(order.size() / 2 - 1) * 256));
        }
        cdxl_packet_free(p.data);
    }
    ASSERT_EQ(order.size(), 6u);
    for (size_t i = 0; i < 6; i += 2) {
        EXPECT_EQ(order[i].first, 0u);
        EXPECT_EQ(order[i + 1].first, 1u);
        EXPECT_EQ(order[i].second, order[i + 1].second);
    }
    // A seek past the end lands on the last frame.
    cdxl_seek(r, 1000000);
    ASSERT_EQ(cdxl_next_packet(r, &p), 0);
    EXPECT_DOUBLE_EQ(p.time_stamp, 2 / cdxl_fps(r));
    cdxl_packet_free(p.data);
    cdxl_close(r);
}

// The state word once the refresh thread set it to 4 (ended), or after 20 seconds.
int32_t wait_for_end(const std::atomic<int32_t>& state) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (state.load() != 4 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return state.load();
}

// The player's open record of a CDXL file (held for the call).
VideoPlaybackOpen open_params(const std::string& path) {
    static std::string held;
    held = path;
    VideoPlaybackOpen o;
    o.file = held.c_str();
    return o;
}

// The start of video `id` on the display at (x, y) at width x height.
VideoStartParams start_on(Display* d, int32_t id, int32_t x, int32_t y, int32_t width, int32_t height) {
    VideoStartParams s;
    s.id = ObjectId{id, nullptr};
    s.display = d;
    s.x = x;
    s.y = y;
    s.width = width;
    s.height = height;
    return s;
}

// A playback of a clip of `frames` pictures with sound, 76.8 pictures a second; null
// when it cannot be opened.
VideoPlayback* open_sound_clip(int frames, std::atomic<int32_t>* state) {
    Layout l;
    l.frames = frames;
    l.audio = 20;
    l.chunk = 2000;
    VideoPlayback* p = nullptr;
    VideoOpenInfo info{};
    EXPECT_EQ(video_playback_new(open_params(write_file(cdxl_bytes(l))), state, &p, &info), 0);
    return p;
}

TEST(VideoPlayer, GrabbingTheSameFrameTwiceDecodesOnce) {
    std::atomic<int32_t> state{0};
    VideoPlayback* p = nullptr;
    VideoOpenInfo info{};
    Layout l;
    l.frames = 4;
    ASSERT_EQ(video_playback_new(open_params(write_file(cdxl_bytes(l))), &state, &p, &info), 0);
    const uint32_t* px = nullptr;
    int32_t w = 0, h = 0;
    ASSERT_EQ(video_grab_frame_internal(p, 2, 0, 15, 0, &px, &w, &h), 0);
    EXPECT_EQ(video_grab_decodes(p), 3u);
    EXPECT_EQ(px[0], 0x222222u);  // frame 2: palette index 2
    ASSERT_EQ(video_grab_frame_internal(p, 2, 0, 15, 0, &px, &w, &h), 0);
    EXPECT_EQ(video_grab_decodes(p), 3u);
    // An earlier frame rewinds.
    ASSERT_EQ(video_grab_frame_internal(p, 1, 0, 15, 0, &px, &w, &h), 0);
    EXPECT_EQ(video_grab_decodes(p), 5u);
    EXPECT_EQ(px[0], 0x111111u);
    EXPECT_EQ(video_grab_frame_internal(p, 9, 0, 15, 0, &px, &w, &h), ERR_VIDEOFRAME);
    video_playback_free(p);
}

// The threaded case: a 50-frame clip with sound played to its end with no display.
TEST(VideoPlayer, PlaysToTheEndOnceAndJoinsOnStop) {
    ASSERT_EQ(evq_init(), 0);
    snd_set_event("onvideoend", 1);
    std::atomic<int32_t> state{1};
    VideoPlayback* p = open_sound_clip(50, &state);
    ASSERT_NE(p, nullptr);
    VideoStartParams s;
    s.id = ObjectId{7, nullptr};
    s.width = 16;
    s.height = 4;
    for (int round = 0; round < 2; ++round) {
        state.store(1);
        ASSERT_EQ(video_play_start(p, s), 0);
        EXPECT_EQ(wait_for_end(state), 4);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        int ends = 0, kind = 0, a = 0, b = 0;
        ObjectId id{};
        while (evq_pop(&kind, &id, &a, &b))
            if (kind == EVK_VIDEO_END && id.number == 7) ends++;
        EXPECT_EQ(ends, 1);
        video_play_stop(p, 1);
        EXPECT_EQ(video_playback_playing(p), 0);
    }
    video_playback_free(p);
    snd_channels_close();
    snd_set_event("onvideoend", 0);
    evq_free();
}

// A video shown by a layer: the refresh thread posts whole pictures at source size aimed
// at the playback's layer slot, the queue keeps only the newest, and a stop takes the
// posted frame back; a stop with detach forgets the layer, one without keeps it.
TEST(VideoPlayer, LayerFramesArePostedWholeForTheLayer) {
    Layout l;
    l.frames = 12;
    l.chunk = 2000;
    std::atomic<int32_t> state{1};
    VideoPlayback* p = nullptr;
    VideoOpenInfo info{};
    ASSERT_EQ(video_playback_new(open_params(write_file(cdxl_bytes(l))), &state, &p, &info), 0);
    Display d;
    d.picture_width = d.picture_height = 4;  // smaller than the picture: a layer is not clipped to it
    ASSERT_EQ(display_frame_queue_init(&d), 0);
    alignas(8) static char layer_record[64];
    auto* layer = reinterpret_cast<Layer*>(layer_record);
    VideoStartParams s = start_on(&d, 3, 9, 9, 4, 2);
    s.layer = layer;
    for (int detach = 0; detach < 2; ++detach) {
        state.store(1);
        ASSERT_EQ(video_play_start(p, s), 0);
        ASSERT_EQ(wait_for_end(state), 4);
        ASSERT_EQ(display_frame_queue_length(&d), 1) << "only the newest frame waits";
        const FrameQueueEntry* e = d.frame_queue.head;
        ASSERT_NE(e->target, nullptr);
        EXPECT_EQ(*e->target, layer);
        EXPECT_EQ(e->x, 0);
        EXPECT_EQ(e->y, 0);
        EXPECT_EQ(e->width, int32_t(info.width));
        EXPECT_EQ(e->height, info.height);
        video_play_stop(p, detach);
        EXPECT_EQ(display_frame_queue_length(&d), 0);
        EXPECT_EQ(video_playback_layer(p), detach ? nullptr : layer);
        s.layer = nullptr;  // the second start plays in the layer the playback kept
    }
    video_playback_free(p);
    display_frame_queue_free(&d);
}

namespace {

// The colour of the first pixel of a posted frame's bitmap as 0xRRGGBB (a grey of the
// test pictures' palette), all bits set for any other colour.
uint32_t first_pixel(Bitmap* b) {
    BitmapLock lock{};
    if (!bitmap_lock(b, 0, &lock)) return 0xFFFFFFFFu;
    uint32_t px = 0;
    std::memcpy(&px, lock.pixels, size_t(lock.bytes_per_pixel));
    const PixelFormat format = lock.pixel_format;
    bitmap_unlock(&lock);
    for (uint32_t grey = 0; grey < 4; ++grey)
        if (gfx_color_to_pixel(0x111111u * grey, format, 0) == px) return 0x111111u * grey;
    return 0xFFFFFFFFu;
}

}  // namespace

// A seek of a paused video with its threads running: the sought picture is posted at
// once at the presented size (twice the source here), the position is the sought one
// until the video resumes, and playback goes on from there to the end.
TEST(VideoPlayer, PausedSeekPostsTheSoughtPictureAtOnce) {
    std::atomic<int32_t> state{1};
    VideoPlayback* p = open_sound_clip(200, &state);
    ASSERT_NE(p, nullptr);
    Display d;
    d.picture_width = d.picture_height = 64;
    ASSERT_EQ(display_frame_queue_init(&d), 0);
    ASSERT_EQ(video_play_start(p, start_on(&d, 5, 2, 3, 32, 8)), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    video_playback_pause(p);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // 1030 ms is picture 79 (79.1): palette index 3.
    ASSERT_EQ(video_playback_seek(p, 1030), 0);
    EXPECT_EQ(video_playback_position_ms(p), 1030u);
    ASSERT_EQ(display_frame_queue_length(&d), 1);
    const FrameQueueEntry* e = d.frame_queue.head;
    EXPECT_EQ(e->target, nullptr);
    EXPECT_EQ(e->x, 2);
    EXPECT_EQ(e->y, 3);
    EXPECT_EQ(e->width, 32);
    EXPECT_EQ(e->height, 8);
    EXPECT_EQ(first_pixel(e->bitmap), 0x333333u);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(video_playback_position_ms(p), 1030u) << "a paused video stays where it was sought";
    video_playback_resume(p);
    EXPECT_EQ(wait_for_end(state), 4);
    EXPECT_GE(video_playback_position_ms(p), 1030u);
    video_play_stop(p, 1);
    video_playback_free(p);
    display_frame_queue_free(&d);
    snd_channels_close();
}
