// AVI reader and writer: files ffmpeg makes decoded against ffmpeg's own decode; files we
// write checked by ffprobe and decoded by ffmpeg (pictures and sound samples); crafted
// files for the reader's acceptance rules and the bounds it keeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

#include "base/error_codes.h"
#include "codecs/avi_reader.h"
#include "codecs/avi_writer.h"
#include "codecs/jpeg.h"
#include "core/memory.h"
#include "files/vfs_stream.h"
#include "tests/codecs/anim/anim_helpers.h"
#include "tests/codecs/gif_ilbm/helpers.h"

using namespace c2;
using namespace anim_test;

namespace {

const char* const kFfmpeg = "/usr/bin/ffmpeg";
const char* const kFfprobe = "/usr/bin/ffprobe";

bool have_ffmpeg()
{
    std::FILE* f = std::fopen(kFfmpeg, "rb");
    if (!f) return false;
    std::fclose(f);
    return true;
}

// width * height * frames RGB words decoded by ffmpeg.
std::vector<uint32_t> ffmpeg_frames(const ScratchDir& dir, const std::string& avi, int* frames, int w, int h)
{
    const std::string raw = dir.file("decoded.rgb");
    if (run(std::string(kFfmpeg) + " -v error -y -i " + avi + " -map 0:v -f rawvideo -pix_fmt rgb24 " + raw) != 0)
        return {};
    const auto bytes = read_file(raw);
    std::vector<uint32_t> out(bytes.size() / 3);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = uint32_t(bytes[3 * i]) << 16 | uint32_t(bytes[3 * i + 1]) << 8 | bytes[3 * i + 2];
    *frames = int(out.size() / (size_t(w) * h));
    return out;
}

// ffprobe's flat answer as key -> value (quotes removed).
std::map<std::string, std::string> ffprobe(const ScratchDir& dir, const std::string& avi)
{
    const std::string out = dir.file("probe.txt");
    std::map<std::string, std::string> keys;
    if (run(std::string(kFfprobe) + " -v error -count_frames -show_streams -of flat " + avi + " > " + out) != 0) return keys;
    const auto bytes = read_file(out);
    std::string text(bytes.begin(), bytes.end());
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        const size_t eq = line.find('=');
        if (eq != std::string::npos) {
            std::string v = line.substr(eq + 1);
            if (v.size() >= 2 && v.front() == '"') v = v.substr(1, v.size() - 2);
            keys[line.substr(0, eq)] = v;
        }
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return keys;
}

std::vector<uint32_t> test_picture(int w, int h, int n)
{
    std::vector<uint32_t> px(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            // Smooth ramps (what Motion-JPEG is made for), shifted a little per frame.
            px[size_t(y) * w + x] = 0xFF000000u | uint32_t(20 + x * 150 / w + (n % 30) * 3) << 16 |
                                    uint32_t(30 + y * 180 / h) << 8 | uint32_t(100 + (x + y) * 60 / (w + h));
    return px;
}

AviReader* open_bytes(const std::vector<uint8_t>& bytes, int32_t* w = nullptr, int32_t* h = nullptr,
                      int32_t* frames = nullptr)
{
    return avi_open(memory_stream(bytes), w, h, frames);
}

// The "01dc" chunks of a file we wrote, by its idx1 (offsets from the file's start).
std::vector<std::pair<size_t, uint32_t>> video_chunks(const std::vector<uint8_t>& file)
{
    std::vector<std::pair<size_t, uint32_t>> out;
    for (size_t at = file.size() >= 8 ? file.size() - 8 : 0; at > 12; --at)
        if (std::memcmp(&file[at], "idx1", 4) == 0) {
            const uint32_t size = le32_at(file, at + 4);
            for (size_t e = at + 8; e + 16 <= at + 8 + size && e + 16 <= file.size(); e += 16)
                if (std::memcmp(&file[e], "01dc", 4) == 0) out.push_back({le32_at(file, e + 8), le32_at(file, e + 12)});
            break;
        }
    return out;
}

// Writes frames 64 x 48 test pictures with a first RIFF part of about part_limit bytes,
// further parts after it; false when the writer fails.
bool write_in_parts(const std::string& avi, int frames, int64_t part_limit)
{
    AviWriterParams p;
    p.width = 64;
    p.height = 48;
    AviWriter* w = nullptr;
    if (avi_writer_open(avi.c_str(), p, &w) != 0) return false;
    w->part_limit = part_limit;
    bool ok = true;
    for (int n = 0; n < frames && ok; ++n) {
        const auto px = test_picture(64, 48, n);
        ok = avi_writer_frame(w, px.data(), 64 * 4) == 0;
    }
    return avi_writer_close(w) == 0 && ok;
}

}  // namespace

TEST(AviReader, FfmpegMotionJpegFramesMatchFfmpegsDecode)
{
    if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg missing (make deps)";
    ScratchDir dir;
    const std::string avi = dir.file("t.avi");
    ASSERT_EQ(run(std::string(kFfmpeg) + " -v error -y -f lavfi -i testsrc=size=64x48:rate=10 -frames:v 12 -c:v mjpeg -an " +
                  avi),
              0);
    int count = 0;
    const auto reference = ffmpeg_frames(dir, avi, &count, 64, 48);
    ASSERT_EQ(count, 12);
    int32_t w = 0, h = 0, frames = 0;
    AviReader* r = avi_open(vfs_open(avi.c_str(), VFS_READ), &w, &h, &frames);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 48);
    EXPECT_EQ(frames, 12);
    // Frame 5 first (a seek through the index), then all in order, then backwards.
    std::vector<int32_t> order = {5};
    for (int32_t n = 0; n < 12; ++n) order.push_back(n);
    for (int32_t n : {11, 3, 0}) order.push_back(n);
    for (int32_t n : order) {
        uint32_t* px = avi_read_frame(r, n);
        ASSERT_NE(px, nullptr) << n;
        EXPECT_GT(psnr(px, &reference[size_t(n) * 64 * 48], 64 * 48), 40.0) << "frame " << n;
        EXPECT_EQ(px[0] >> 24, 0u);
        sys_free(px);
    }
    EXPECT_EQ(r->current_frame, 1);
    EXPECT_EQ(avi_read_frame(r, -1), nullptr);
    EXPECT_EQ(avi_read_frame(r, 12), nullptr);
    avi_close(r);
}

TEST(AviWriter, FfprobeSeesMotionJpegAndStereoPcmAndFfmpegDecodesBoth)
{
    if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg missing (make deps)";
    ScratchDir dir;
    const std::string avi = dir.file("ours.avi");
    AviWriterParams p;
    p.width = 64;
    p.height = 48;
    p.fps = 24;
    p.quality = 90;
    p.title = "test title";
    p.audio_channels = 2;
    AviWriter* w = nullptr;
    ASSERT_EQ(avi_writer_open(avi.c_str(), p, &w), 0);
    EXPECT_EQ(avi_writer_audio_rate(w), 44088u);
    EXPECT_EQ(avi_writer_audio_per_frame(w), 1837u);
    std::vector<int16_t> sound;
    std::vector<std::vector<uint32_t>> pictures;
    for (int n = 0; n < 30; ++n) {
        // Sound for the first 20 frames only: the rest is silence.
        if (n < 20) {
            std::vector<int16_t> chunk(1837 * 2);
            for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = int16_t((n * 1000 + int(i) * 7) % 30000 - 15000);
            ASSERT_EQ(avi_writer_add_audio(w, chunk.data(), 1837), 0);
            sound.insert(sound.end(), chunk.begin(), chunk.end());
        } else {
            sound.insert(sound.end(), 1837 * 2, 0);
        }
        pictures.push_back(test_picture(64, 48, n));
        // Frame 29 repeats frame 28's picture.
        ASSERT_EQ(avi_writer_frame(w, n == 29 ? nullptr : pictures.back().data(), 64 * 4), 0);
    }
    pictures.back() = pictures[28];
    ASSERT_EQ(avi_writer_close(w), 0);

    auto probe = ffprobe(dir, avi);
    EXPECT_EQ(probe["streams.stream.0.codec_name"], "pcm_s16le");
    EXPECT_EQ(probe["streams.stream.0.channels"], "2");
    EXPECT_EQ(probe["streams.stream.0.sample_rate"], "44088");
    EXPECT_EQ(probe["streams.stream.1.codec_name"], "mjpeg");
    EXPECT_EQ(probe["streams.stream.1.width"], "64");
    EXPECT_EQ(probe["streams.stream.1.height"], "48");
    EXPECT_EQ(probe["streams.stream.1.nb_read_frames"], "30");

    // The sound samples exactly as added.
    const std::string raw = dir.file("sound.raw");
    ASSERT_EQ(run(std::string(kFfmpeg) + " -v error -y -i " + avi + " -map 0:a -f s16le " + raw), 0);
    const auto pcm = read_file(raw);
    ASSERT_EQ(pcm.size(), sound.size() * 2);
    EXPECT_EQ(std::memcmp(pcm.data(), sound.data(), pcm.size()), 0);

    // The pictures: ffmpeg's decode close to the source and to our reader's decode.
    int count = 0;
    const auto decoded = ffmpeg_frames(dir, avi, &count, 64, 48);
    ASSERT_EQ(count, 30);
    AviReader* r = avi_open(vfs_open(avi.c_str(), VFS_READ), nullptr, nullptr, nullptr);
    ASSERT_NE(r, nullptr);
    for (int n = 0; n < 30; ++n) {
        EXPECT_GT(psnr(&decoded[size_t(n) * 64 * 48], pictures[size_t(n)].data(), 64 * 48), 30.0) << n;
        uint32_t* px = avi_read_frame(r, n);
        ASSERT_NE(px, nullptr);
        EXPECT_GT(psnr(&decoded[size_t(n) * 64 * 48], px, 64 * 48), 40.0) << n;
        sys_free(px);
    }
    avi_close(r);
    // Every frame's JPEG carries "AVI1" at offset 6; the headers keep their size.
    const auto file = read_file(avi);
    const auto chunks = video_chunks(file);
    ASSERT_EQ(chunks.size(), 30u);
    for (const auto& [offset, size] : chunks) EXPECT_EQ(std::memcmp(&file[offset + 8 + 6], "AVI1", 4), 0);
    // The headers rewritten at close kept their size: the movi list follows them.
    ASSERT_EQ(std::memcmp(&file[12], "LIST", 4), 0);
    const size_t movi = 12 + 8 + le32_at(file, 16);
    EXPECT_EQ(std::memcmp(&file[movi + 8], "movi", 4), 0);
}

TEST(AviWriter, TwoThousandFortyFiveFramesNeedTwoIndexPairs)
{
    if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg missing (make deps)";
    ScratchDir dir;
    const std::string avi = dir.file("long.avi");
    AviWriterParams p;
    p.width = 8;
    p.height = 8;
    p.fps = 1000;  // 44 sound frames per video frame keep the file small
    AviWriter* w = nullptr;
    ASSERT_EQ(avi_writer_open(avi.c_str(), p, &w), 0);
    for (int n = 0; n < 2045; ++n) {
        const auto px = test_picture(8, 8, n);
        ASSERT_EQ(avi_writer_frame(w, px.data(), 32), 0);
    }
    ASSERT_EQ(avi_writer_close(w), 0);
    const auto file = read_file(avi);
    // The super indexes in the headers: two entries in use, covering 2044 and 1 frames.
    std::vector<size_t> indx;
    for (size_t at = 12; at + 4 < 40000 && at + 4 < file.size(); ++at)
        if (std::memcmp(&file[at], "indx", 4) == 0) indx.push_back(at);
    ASSERT_EQ(indx.size(), 2u);
    for (size_t at : indx) EXPECT_EQ(le32_at(file, at + 12), 2u);
    EXPECT_EQ(le32_at(file, indx[1] + 32 + 12), 2044u);
    EXPECT_EQ(le32_at(file, indx[1] + 32 + 16 + 12), 1u);
    const auto chunks = video_chunks(file);
    ASSERT_EQ(chunks.size(), 2045u);
    long without = 0;
    for (const auto& [offset, size] : chunks) without += std::memcmp(&file[offset + 8 + 6], "AVI1", 4) != 0;
    EXPECT_EQ(without, 0);
    auto probe = ffprobe(dir, avi);
    EXPECT_EQ(probe["streams.stream.1.nb_read_frames"], "2045");
    AviReader* r = avi_open(vfs_open(avi.c_str(), VFS_READ), nullptr, nullptr, nullptr);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->total_frames, 2045);
    for (int32_t n : {2044, 2000, 0}) {
        uint32_t* px = avi_read_frame(r, n);
        ASSERT_NE(px, nullptr) << n;
        EXPECT_GT(psnr(px, test_picture(8, 8, n).data(), 64), 25.0) << n;
        sys_free(px);
    }
    avi_close(r);
}

TEST(AviWriter, FurtherRiffPartsPastThePartLimit)
{
    if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg missing (make deps)";
    ScratchDir dir;
    const std::string avi = dir.file("parts.avi");
    // A first part of about 20 frames instead of 1 GB.
    ASSERT_TRUE(write_in_parts(avi, 60, 200000));
    const auto file = read_file(avi);
    // The first part's size leads to the "AVIX" part, whose size leads to the end.
    const size_t second = 8 + le32_at(file, 4);
    ASSERT_LT(second + 12, file.size());
    EXPECT_EQ(std::memcmp(&file[second], "RIFF", 4), 0);
    EXPECT_EQ(std::memcmp(&file[second + 8], "AVIX", 4), 0);
    EXPECT_EQ(second + 8 + le32_at(file, second + 4), file.size());
    auto probe = ffprobe(dir, avi);
    EXPECT_EQ(probe["streams.stream.1.nb_read_frames"], "60");
    int count = 0;
    const auto decoded = ffmpeg_frames(dir, avi, &count, 64, 48);
    ASSERT_EQ(count, 60);
    // Frames of the second part are found by scanning past the first part's index.
    AviReader* r = avi_open(vfs_open(avi.c_str(), VFS_READ), nullptr, nullptr, nullptr);
    ASSERT_NE(r, nullptr);
    for (int32_t n : {59, 5, 40}) {
        uint32_t* px = avi_read_frame(r, n);
        ASSERT_NE(px, nullptr) << n;
        EXPECT_GT(psnr(px, &decoded[size_t(n) * 64 * 48], 64 * 48), 40.0) << n;
        sys_free(px);
    }
    avi_close(r);
}

TEST(AviReader, CraftedFilesAcceptanceAndBounds)
{
    const auto pic = test_picture(16, 16, 1);
    const auto jpeg = jpeg_of(pic, 16, 16, 90);
    const auto jpeg2 = jpeg_of(test_picture(16, 16, 2), 16, 16, 90);
    AviSpec good;
    good.frames = {jpeg, jpeg2, jpeg};
    // What the JPEG decoder makes of each frame: the reader must hand out exactly that.
    auto decoded = [](const std::vector<uint8_t>& j) {
        int w = 0, h = 0;
        uint32_t* px = nullptr;
        EXPECT_EQ(jpeg_read(j.data(), uint32_t(j.size()), 0, 0, &w, &h, &px), 0);
        std::vector<uint32_t> out(px, px + 256);
        for (auto& v : out) v &= 0xFFFFFF;
        sys_free(px);
        return out;
    };
    const std::vector<uint32_t> expect[2] = {decoded(jpeg), decoded(jpeg2)};
    struct Case {
        const char* name;
        AviSpec spec;
        bool opens;
    };
    std::vector<Case> cases;
    auto with = [&](const char* name, bool opens, auto change) {
        AviSpec s = good;
        change(s);
        cases.push_back({name, s, opens});
    };
    with("plain", true, [](AviSpec&) {});
    with("idx1 relative to movi", true, [](AviSpec& s) { s.idx1_movi_relative = true; });
    with("idx1 with more entries than frames", true, [](AviSpec& s) { s.idx1_extra_entries = 40; });
    with("idx1 naming a stream past the count", true, [](AviSpec& s) { s.idx1_bad_stream = 7; });
    with("no idx1", true, [](AviSpec& s) { s.idx1 = false; });
    with("PCM sound stream before the video", true, [](AviSpec& s) { s.extra_audio_streams = 1; });
    with("17 stream headers for 16 streams", false, [](AviSpec& s) {
        s.extra_audio_streams = 16;
        s.streams = 16;
    });
    with("17 streams", false, [](AviSpec& s) { s.streams = 17; });
    with("sound not PCM", false, [](AviSpec& s) {
        s.extra_audio_streams = 1;
        s.audio_format = 85;
    });
    with("another codec", false, [](AviSpec& s) { s.handler = "XVID"; });
    with("no frames", false, [](AviSpec& s) { s.total_frames = 0; });
    for (const auto& c : cases) {
        int32_t frames = 0;
        const auto file = avi_file(c.spec);
        AviReader* r = open_bytes(file, nullptr, nullptr, &frames);
        EXPECT_EQ(r != nullptr, c.opens) << c.name;
        if (!r) continue;
        EXPECT_EQ(frames, 3) << c.name;
        for (int32_t n : {2, 0, 1, 1}) {
            uint32_t* px = avi_read_frame(r, n);
            ASSERT_NE(px, nullptr) << c.name << " frame " << n;
            EXPECT_EQ(std::vector<uint32_t>(px, px + 256), expect[n == 1]) << c.name << " frame " << n;
            sys_free(px);
        }
        avi_close(r);
    }
    // A file that ends with its movi list cannot be opened.
    auto bytes = avi_file(good);
    const auto chopped = std::vector<uint8_t>(bytes.begin(), bytes.end() - long(8 + 16 * 3));
    EXPECT_EQ(open_bytes(chopped), nullptr);
}

TEST(AviReader, FramesThatCannotBeDecodedGiveNoneAndTheReaderGoesOn)
{
    const auto pic = test_picture(16, 16, 1);
    AviSpec s;
    // Frame 1: a picture of another size than the file's; frame 2: no JPEG at all.
    s.frames = {jpeg_of(pic, 16, 16, 90), jpeg_of(test_picture(32, 16, 1), 32, 16, 90), {1, 2, 3, 4, 5},
                without_huffman_tables(jpeg_of(pic, 16, 16, 90))};
    auto bytes = avi_file(s);
    AviReader* r = open_bytes(bytes);
    ASSERT_NE(r, nullptr);
    uint32_t* first = avi_read_frame(r, 0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(avi_read_frame(r, 1), nullptr);
    EXPECT_EQ(avi_read_frame(r, 2), nullptr);
    // Without Huffman tables the standard ones are used: the same pixels as with them.
    uint32_t* standard = avi_read_frame(r, 3);
    ASSERT_NE(standard, nullptr);
    EXPECT_EQ(std::memcmp(first, standard, 16 * 16 * 4), 0);
    sys_free(first);
    sys_free(standard);
    avi_close(r);

    // A chunk whose size reaches past the end of the file.
    for (size_t at = 0; at + 8 < bytes.size(); ++at)
        if (std::memcmp(&bytes[at], "00dc", 4) == 0) {
            bytes[at + 4] = 0xF0, bytes[at + 5] = 0xFF, bytes[at + 6] = 0xFF, bytes[at + 7] = 0x7F;
            break;
        }
    r = open_bytes(bytes);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(avi_read_frame(r, 0), nullptr);
    avi_close(r);
}

TEST(AviReader, UncompressedFramesAreTurnedTopDown)
{
    AviSpec s;
    s.width = 3;
    s.height = 2;
    s.handler = "DIB ";
    // Bottom row first, blue, green, red.
    s.frames = {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}, {1, 2, 3}};
    const auto file = avi_file(s);
    AviReader* r = open_bytes(file);
    ASSERT_NE(r, nullptr);
    uint32_t* px = avi_read_frame(r, 0);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(std::vector<uint32_t>(px, px + 6),
              (std::vector<uint32_t>{0x0C0B0A, 0x0F0E0D, 0x121110, 0x030201, 0x060504, 0x090807}));
    sys_free(px);
    EXPECT_EQ(avi_read_frame(r, 1), nullptr);  // a frame of the wrong size
    avi_close(r);
}

TEST(AviReader, ANegativeVideoHeightReadsTheRowsTopDown)
{
    // One clip in both row orders: uncompressed rows stored the other way round, and
    // Motion-JPEG frames (top row first whatever the height says) unchanged.
    AviSpec bottom_up;
    bottom_up.width = 3;
    bottom_up.height = 2;
    bottom_up.handler = "DIB ";
    bottom_up.frames = {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18},
                        {21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38}};
    AviSpec top_down = bottom_up;
    top_down.top_down = true;
    for (auto& f : top_down.frames) std::rotate(f.begin(), f.begin() + 9, f.end());
    AviSpec jpeg;
    jpeg.frames = {jpeg_of(test_picture(16, 16, 1), 16, 16, 90), jpeg_of(test_picture(16, 16, 9), 16, 16, 90)};
    AviSpec jpeg_top_down = jpeg;
    jpeg_top_down.top_down = true;
    // A height of neither sign of the main header's still refuses the file.
    AviSpec other = bottom_up;
    other.height = 3;
    auto other_file = avi_file(other);
    for (size_t at = 0; at + 12 <= other_file.size(); ++at)
        if (std::memcmp(&other_file[at], "strf", 4) == 0) {
            const int32_t h = -2;
            std::memcpy(&other_file[at + 16], &h, 4);
            break;
        }
    EXPECT_EQ(open_bytes(other_file), nullptr);

    auto frames_of = [](const AviSpec& spec) {
        std::vector<std::vector<uint32_t>> out;
        const auto file = avi_file(spec);
        int32_t frames = 0;
        AviReader* r = open_bytes(file, nullptr, nullptr, &frames);
        EXPECT_NE(r, nullptr);
        if (!r) return out;
        EXPECT_EQ(frames, 2);
        for (int32_t n = 0; n < 2; ++n) {
            uint32_t* px = avi_read_frame(r, n);
            EXPECT_NE(px, nullptr) << n;
            if (px) out.emplace_back(px, px + spec.width * spec.height);
            sys_free(px);
        }
        avi_close(r);
        return out;
    };
    const auto want = frames_of(bottom_up);
    ASSERT_EQ(want.size(), 2u);
    EXPECT_EQ(want[0], (std::vector<uint32_t>{0x0C0B0A, 0x0F0E0D, 0x121110, 0x030201, 0x060504, 0x090807}));
    EXPECT_EQ(frames_of(top_down), want);
    const auto jpeg_want = frames_of(jpeg);
    ASSERT_EQ(jpeg_want.size(), 2u);
    EXPECT_EQ(frames_of(jpeg_top_down), jpeg_want);
}

TEST(AviReader, TheHeadersFrameCountStandsOnlyWhenTheMoviListsHoldIt)
{
    // Reported frames per avih total over a file of three video chunks: a total the
    // chunks do not reach gives 0 (nothing may be sized from it), but the reader still
    // hands out the frames that are there.
    const auto jpeg = jpeg_of(test_picture(16, 16, 1), 16, 16, 90);
    struct Case {
        const char* name;
        int total;
        bool idx1;
        int32_t reported;
    };
    const Case cases[] = {
        {"as many as held", 3, true, 3},
        {"fewer than held", 2, true, 2},
        {"one more than held", 4, true, 0},
        {"2^24", 0x01000000, true, 0},
        {"2^31 - 1", 0x7FFFFFFF, true, 0},
        {"2^31 - 1 without idx1", 0x7FFFFFFF, false, 0},
    };
    for (const Case& c : cases) {
        AviSpec s;
        s.frames = {jpeg, jpeg, jpeg};
        s.total_frames = c.total;
        s.idx1 = c.idx1;
        const auto file = avi_file(s);
        int32_t frames = -1;
        AviReader* r = open_bytes(file, nullptr, nullptr, &frames);
        ASSERT_NE(r, nullptr) << c.name;
        EXPECT_EQ(frames, c.reported) << c.name;
        for (int32_t n : {2, 0, 1}) {
            if (n >= c.total) continue;
            uint32_t* px = avi_read_frame(r, n);
            EXPECT_NE(px, nullptr) << c.name << " frame " << n;
            sys_free(px);
        }
        if (c.total > 3) {
            EXPECT_EQ(avi_read_frame(r, 3), nullptr) << c.name;
        }
        avi_close(r);
    }

    // The last chunk reaching past the end of the file is not held.
    AviSpec s;
    s.frames = {jpeg, jpeg};
    s.idx1 = false;
    auto file = avi_file(s);
    size_t last = 0;
    for (size_t at = 0; at + 8 <= file.size(); ++at)
        if (std::memcmp(&file[at], "00dc", 4) == 0) last = at;
    const uint32_t past = uint32_t(file.size() - last);
    std::memcpy(&file[last + 4], &past, 4);
    int32_t frames = -1;
    AviReader* r = open_bytes(file, nullptr, nullptr, &frames);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(frames, 0);
    avi_close(r);
}

TEST(AviReader, TheFrameCountIsCheckedOverEveryRiffPart)
{
    // A written file of more than one RIFF part: idx1 covers the first only, the walk
    // over the movi lists finds the frames of all.
    ScratchDir dir;
    const std::string avi = dir.file("parts.avi");
    ASSERT_TRUE(write_in_parts(avi, 40, 100000));
    const auto file = read_file(avi);
    size_t parts = 0;
    for (size_t at = 8 + le32_at(file, 4); at + 12 <= file.size(); at += 8 + le32_at(file, at + 4)) {
        ASSERT_EQ(std::memcmp(&file[at + 8], "AVIX", 4), 0);
        ++parts;
    }
    ASSERT_GE(parts, 1u);
    size_t avih = 0;
    while (avih + 4 < file.size() && std::memcmp(&file[avih], "avih", 4) != 0) ++avih;
    ASSERT_LT(avih + 4, file.size());
    for (uint32_t total : {40u, 39u, 1u, 41u, 0x7FFFFFFFu}) {
        auto patched = file;
        std::memcpy(&patched[avih + 8 + 16], &total, 4);
        int32_t frames = -1;
        AviReader* r = open_bytes(patched, nullptr, nullptr, &frames);
        ASSERT_NE(r, nullptr) << total;
        EXPECT_EQ(frames, total <= 40 ? int32_t(total) : 0) << total;
        uint32_t* px = avi_read_frame(r, std::min<int32_t>(39, int32_t(total) - 1));
        EXPECT_NE(px, nullptr) << total;
        sys_free(px);
        avi_close(r);
    }
}

TEST(AviWriter, OpenAndUseFailures)
{
    ScratchDir dir;
    AviWriterParams p;
    p.width = 16;
    p.height = 16;
    AviWriter* w = nullptr;
    p.fps = 0;
    EXPECT_EQ(avi_writer_open(dir.file("a.avi").c_str(), p, &w), ERR_WRONGUSAGE);
    p.fps = 25;
    p.audio_channels = 3;
    EXPECT_EQ(avi_writer_open(dir.file("a.avi").c_str(), p, &w), ERR_WRONGUSAGE);
    p.audio_channels = 0;
    EXPECT_EQ(avi_writer_open((dir.path + "/missing/a.avi").c_str(), p, &w), ERR_WRITEFILE);
    EXPECT_EQ(w, nullptr);
    // A writer closed without frames still makes a file the reader refuses cleanly.
    ASSERT_EQ(avi_writer_open(dir.file("empty.avi").c_str(), p, &w), 0);
    EXPECT_EQ(avi_writer_add_audio(w, nullptr, 0), ERR_WRONGUSAGE);  // no sound format given
    EXPECT_EQ(avi_writer_close(w), 0);
    EXPECT_EQ(avi_open(vfs_open(dir.file("empty.avi").c_str(), VFS_READ), nullptr, nullptr, nullptr), nullptr);
    // A frame before any picture is a video chunk of size 0, which reads as no frame.
    ASSERT_EQ(avi_writer_open(dir.file("first.avi").c_str(), p, &w), 0);
    EXPECT_EQ(avi_writer_frame(w, nullptr, 0), 0);
    const auto pic = test_picture(16, 16, 0);
    EXPECT_EQ(avi_writer_frame(w, pic.data(), 60), ERR_WRONGUSAGE);  // rows shorter than the frame
    EXPECT_EQ(avi_writer_frame(w, pic.data(), 64), 0);
    EXPECT_EQ(avi_writer_close(w), 0);
    AviReader* r = avi_open(vfs_open(dir.file("first.avi").c_str(), VFS_READ), nullptr, nullptr, nullptr);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(avi_read_frame(r, 0), nullptr);
    uint32_t* px = avi_read_frame(r, 1);
    ASSERT_NE(px, nullptr);
    EXPECT_GT(psnr(px, pic.data(), 256), 30.0);
    sys_free(px);
    avi_close(r);
}
