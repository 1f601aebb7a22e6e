// The status line of a display recording: a time code, the output file, the megabytes
// written and the program's name, drawn in the built-in 8x8 font into the bottom rows
// of each recorded frame, and its short form (the time code and the megabytes) that the
// recorder keeps and may write to its status file when the recording ends.
//
// Threads: whichever thread writes the frames; nothing here is shared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The program's name as the line shows it (with its trailing blank).
inline constexpr std::string_view kRecordStatusProgram = "Glimmerix 10.0 [Linux] ";

// What the line is made of, from the recording state.
struct RecordStatusInfo {
    uint32_t elapsed_seconds = 0;    // whole seconds of recording
    uint32_t frame_counter = 0;      // frames written so far, from 1
    uint32_t frame_duration_us = 0;  // 1000000 / frames per second; 0 counts every frame as frame 0 of no second
    uint64_t bytes_written = 0;      // the positions of the video file and its companion stream, summed
    std::string_view output_path;    // the line shows its file part
    bool utf8 = false;               // the cut counts characters (else bytes)
    std::string_view program = kRecordStatusProgram;
};

// A 32-bit ARGB frame: stride in pixels.
struct ArgbFrame {
    uint32_t* pixels;
    int32_t width;
    int32_t height;
    ptrdiff_t stride;
};

// "%.2d:%.2d:%.2d:%.2d * Recording %s... (%u MB) * %s": hours, minutes, seconds, the
// frame within the second, the file part of the output path, the megabytes (rounded
// down) and the program's name; not cut.
std::string record_status_format(const RecordStatusInfo& info);
// The line cut to width / 8 characters (8 pixels each).
std::string record_status_line(const RecordStatusInfo& info, int32_t width);
// The short form: the time code (the first 11 characters of the line), "$" and the
// megabytes, e.g. "01:02:03:04$2".
std::string record_status_short(const RecordStatusInfo& info);
// Fills rows y to y + 7 of the frame (those inside it) with opaque black and draws line
// on them in opaque white with the built-in 8x8 font, one character per 8 pixels from
// x 0; what falls outside the frame is left out.
void record_status_draw(const ArgbFrame& frame, int32_t y, std::string_view line, bool utf8);
// The recorder's call for one frame: draws the cut line at row y of the frame (when it
// has pixels) and puts the short form into status (at most size - 1 bytes and a NUL).
void video_record_status(const RecordStatusInfo& info, const ArgbFrame& frame, int32_t y, char* status,
                         size_t size);
