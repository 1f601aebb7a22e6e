#include "media/record_status.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

RecordStatusInfo info_at(uint32_t seconds, uint32_t frames, uint32_t fps, uint64_t bytes, const char* path) {
    RecordStatusInfo i;
    i.elapsed_seconds = seconds;
    i.frame_counter = frames;
    i.frame_duration_us = fps ? 1000000 / fps : 0;
    i.bytes_written = bytes;
    i.output_path = path;
    return i;
}

struct LineCase {
    const char* what;
    RecordStatusInfo info;
    int32_t width;
    const char* line;
    const char* status;
};

TEST(RecordStatus, LinesAndShortForms) {
    const LineCase cases[] = {
        {"whole line, file part of the path", info_at(5, 253, 50, 0, "/tmp/x/out.avi"), 1000,
         "00:00:05:03 * Recording out.avi... (0 MB) * Glimmerix 10.0 [Linux] ", "00:00:05:03$0"},
        {"50 fps after 61 s and 3080 frames", info_at(61, 3080, 50, 0, "a.avi"), 88, "00:01:01:30",
         "00:01:01:30$0"},
        {"160 pixels show 20 characters", info_at(0, 1, 25, 0, "a.avi"), 160, "00:00:00:01 * Record",
         "00:00:00:01$0"},
        {"1572864 bytes are 1 MB", info_at(0, 0, 25, 1572864, "v.avi"), 800,
         "00:00:00:00 * Recording v.avi... (1 MB) * Glimmerix 10.0 [Linux] ", "00:00:00:00$1"},
        {"2 MB at 01:02:03:04", info_at(3723, 3723 * 25 + 4, 25, 2 * 1048576, "v.avi"), 8, "0",
         "01:02:03:04$2"},
        {"hours past 99 and a width below one character", info_at(360000, 0, 0, 0, "v"), 7, "",
         "100:00:00:0$0"},
        {"4 GB and more", info_at(0, 0, 25, 5ull << 30, "v"), 8 * 40, "00:00:00:00 * Recording v... (5120 MB) *",
         "00:00:00:00$5120"},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(record_status_line(c.info, c.width), c.line);
        EXPECT_EQ(record_status_short(c.info), c.status);
        char status[128];
        ArgbFrame none{nullptr, c.width, 8, c.width};
        video_record_status(c.info, none, 0, status, sizeof status);
        EXPECT_STREQ(status, c.status);
    }
}

// In UTF-8 mode the cut counts characters and never splits one; else it counts bytes.
TEST(RecordStatus, CutCountsCharactersInUtf8Mode) {
    RecordStatusInfo i = info_at(0, 0, 25, 0, "b\xc3\xbchne.avi");
    const int32_t width = 8 * 27;  // "00:00:00:00 * Recording bü" is 26 characters, then 'h'
    i.utf8 = true;
    EXPECT_EQ(record_status_line(i, width), "00:00:00:00 * Recording b\xc3\xbch");
    i.utf8 = false;
    EXPECT_EQ(record_status_line(i, width), "00:00:00:00 * Recording b\xc3\xbc");
    EXPECT_EQ(record_status_line(i, 8 * 26), "00:00:00:00 * Recording b\xc3");
}

constexpr uint32_t kUntouched = 0x12345678u;

std::vector<std::string> picture(const std::vector<uint32_t>& px, int w, int h) {
    std::vector<std::string> rows;
    for (int y = 0; y < h; ++y) {
        std::string r;
        for (int x = 0; x < w; ++x) {
            uint32_t v = px[y * w + x];
            r += v == kUntouched ? '-' : v == 0xFFFFFFFFu ? '#' : v == 0xFF000000u ? '.' : '?';
        }
        rows.push_back(r);
    }
    return rows;
}

// "!1" in a frame 20 pixels wide: the third cell is never drawn, rows above the line
// stay as they were, and a line starting 8 rows above the bottom fills exactly those.
TEST(RecordStatus, DrawsGlyphsIntoTheBottomRows) {
    const int w = 20, h = 10;
    std::vector<uint32_t> px(w * h, kUntouched);
    record_status_draw(ArgbFrame{px.data(), w, h, w}, 2, "!1x", false);
    const std::vector<std::string> want = {
        "--------------------", "--------------------", "....................",
        "...#......##........", "...#.......#........", "...#.......#......#.",
        "...#.......#.......#", "...........#.......#", "...#......###.....#.",
        "....................",
    };
    EXPECT_EQ(picture(px, w, h), want);
}

// A line partly below the frame and a stride wider than the frame: only pixels of the
// frame change (the sanitizers see any write past it).
TEST(RecordStatus, ClipsToTheFrame) {
    const int w = 9, h = 4, stride = 12;
    std::vector<uint32_t> px(stride * h, kUntouched);
    record_status_draw(ArgbFrame{px.data(), w, h, stride}, 1, "!!!!", false);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < stride; ++x) {
            const bool inside = y >= 1 && x < w;
            EXPECT_EQ(px[y * stride + x] != kUntouched, inside) << x << "," << y;
        }
    EXPECT_EQ(px[2 * stride + 3], 0xFFFFFFFFu);  // the stroke of "!" in the row below the top
}

}  // namespace
