// The recording status line: its text and its drawing in the built-in font.
#include "media/record_status.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/text_encoding.h"
#include "text/bitmap_font.h"

namespace {

constexpr uint32_t kBlack = 0xFF000000u;
constexpr uint32_t kWhite = 0xFFFFFFFFu;
constexpr int kFallbackGlyph = TOPAZ_GLYPHS - 1;

// The result is a view into the caller's path, so it must not outlive it. "video/out.avi" gives
// "out.avi", a path without a slash comes back whole, and one ending in a slash gives an empty
// name.
std::string_view file_part(std::string_view path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The shift divides by 1048576 and drops the rest, so 3000000 bytes show as 2. The clamp keeps
// huge sums from wrapping when narrowed to 32 bits.
uint32_t megabytes(uint64_t bytes) { return static_cast<uint32_t>(std::min<uint64_t>(bytes >> 20, UINT32_MAX)); }

// The frame within the current second: frames so far minus the frames of the whole
// seconds (truncated, clamped to 32 bits).
int32_t frame_in_second(const RecordStatusInfo& info) {
    // Without a duration there is no rate to divide by, so the running count itself is returned.
    if (info.frame_duration_us == 0) return static_cast<int32_t>(info.frame_counter);
    const double fps = 1000000.0 / info.frame_duration_us;
    // With 33366 us per frame the rate is about 29.97, so ten seconds hold 299.7 frames, cut to
    // 299, and frame 310 shows as 11.
    const double whole = std::trunc(static_cast<double>(info.elapsed_seconds) * fps);
    // Converting a double beyond the range of uint32_t is undefined, hence the test before the
    // cast.
    const uint32_t base = whole >= 4294967295.0 ? UINT32_MAX : static_cast<uint32_t>(whole);
    return static_cast<int32_t>(info.frame_counter - base);
}

// The glyph of a character of the built-in font (characters 32 to 255, else the fallback).
const uint8_t* glyph_of(uint32_t c) {
    return g_topaz_glyphs[c >= 32 && c <= 255 ? static_cast<int>(c - 32) : kFallbackGlyph];
}

// Bit 0x80 of each row is the leftmost pixel. Only set bits are painted, so the background has to
// be filled beforehand, and each pixel is clipped on its own, so a glyph may hang over any edge.
void draw_glyph(const ArgbFrame& f, int32_t x, int32_t y, const uint8_t* rows) {
    for (int r = 0; r < 8; ++r) {
        const int32_t py = y + r;
        if (py < 0 || py >= f.height) continue;
        uint32_t* line = f.pixels + py * f.stride;
        for (int c = 0; c < 8; ++c) {
            const int32_t px = x + c;
            if (px >= 0 && px < f.width && (rows[r] & (0x80 >> c))) line[px] = kWhite;
        }
    }
}

}  // namespace

std::string record_status_format(const RecordStatusInfo& info) {
    const uint32_t s = info.elapsed_seconds;
    // Views need not end in a NUL, which %s requires, so both names are copied into strings first.
    const std::string file(file_part(info.output_path));
    const std::string program(info.program);
    // snprintf stops at 511 bytes and a NUL, which bounds the line however long the names are.
    char text[512];
    std::snprintf(text, sizeof text, "%.2d:%.2d:%.2d:%.2d * Recording %s... (%u MB) * %s",
                  static_cast<int>(s / 3600), static_cast<int>((s / 60) % 60), static_cast<int>(s % 60),
                  frame_in_second(info), file.c_str(), megabytes(info.bytes_written), program.c_str());
    return text;
}

std::string record_status_line(const RecordStatusInfo& info, int32_t width) {
    std::string line = record_status_format(info);
    // Only whole character cells count: a width of 644 gives 80, and a width of zero or less gives
    // an empty line.
    const size_t limit = width > 0 ? static_cast<size_t>(width / 8) : 0;
    size_t cut = limit;
    if (info.utf8) {
        // For UTF-8 the limit is in characters and has to be turned into a byte offset, otherwise
        // the cut could fall inside a multi-byte character.
        cut = text_utf8_length(line.c_str(), line.size()) > limit ? text_utf8_offset(line.c_str(), limit)
                                                                  : line.size();
    }
    if (cut < line.size()) line.resize(cut);
    return line;
}

std::string record_status_short(const RecordStatusInfo& info) {
    const std::string line = record_status_format(info);
    char text[128];
    // The 11 characters are four two-digit fields and three colons, so this cut depends on the
    // start of the format in record_status_format.
    std::snprintf(text, sizeof text, "%.11s$%u", line.c_str(), megabytes(info.bytes_written));
    return text;
}

void record_status_draw(const ArgbFrame& frame, int32_t y, std::string_view line, bool utf8) {
    if (!frame.pixels || frame.width <= 0) return;
    // Both ends are clipped to the frame: y at height - 4 fills four rows, and a negative y starts
    // at row 0.
    for (int32_t py = std::max(y, 0); py < std::min(y + 8, frame.height); ++py)
        std::fill_n(frame.pixels + py * frame.stride, frame.width, kBlack);
    int32_t x = 0;
    const char* p = line.data();
    const char* end = p + line.size();
    while (p < end && x < frame.width) {
        uint32_t c = static_cast<uint8_t>(*p);
        if (utf8) {
            const int n = text_utf8_decode_bounded(p, end, &c);
            // When the decoder reports no length the loop still moves on one byte, so it cannot
            // stall on malformed text.
            p += n > 0 ? n : 1;
        } else {
            ++p;
        }
        draw_glyph(frame, x, y, glyph_of(c));
        x += 8;
    }
}

void video_record_status(const RecordStatusInfo& info, const ArgbFrame& frame, int32_t y, char* status,
                         size_t size) {
    // The temporary string lives until the call returns, so the view passed to the drawing stays
    // valid. A frame without pixels draws nothing, yet the status text below is still made.
    record_status_draw(frame, y, record_status_line(info, frame.width), info.utf8);
    if (!status || size == 0) return;
    const std::string text = record_status_short(info);
    // One byte is kept for the NUL. The test for a zero size above keeps this subtraction from
    // wrapping.
    const size_t n = std::min(text.size(), size - 1);
    text.copy(status, n);
    status[n] = 0;
}
