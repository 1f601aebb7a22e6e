// The full edition's display recorder: what one display shows goes into a Motion-JPEG
// AVI file (codecs/avi_writer.h) at the recording's frame rate, with the recording
// status line (media/record_status.h) drawn into the bottom 8 rows of every frame, the
// mouse pointer drawn over it when asked, and a stereo 16-bit sound track that holds the
// samples, musics and modules played while it records (media/audio_channels.h,
// snd_record_begin).
//
// The recording clock starts when the recorder starts; frame n (from 0) stands for the
// time n * 1000000 / fps microseconds. After every present of the recorded display the
// frames due by then are written: those the display did not change in the meantime
// repeat the last picture taken, the last one takes the display's picture anew. At
// most fps pictures a second are taken; closing writes the frames due by then.
//
// Each pass of the display pump writes the frames due as well (display_recorder_tick).
//
// Threads: script thread only (presents, pump passes and shutdown).
#pragma once

#include <cstdint>
#include <string>

struct DisplayPort;

struct DisplayRecordParams {
    std::string path;          // the output file (absolute)
    int32_t fps = 50;          // frames per second, at least 1
    int32_t quality = 90;      // JPEG quality 0 to 100
    const char* title = nullptr;  // the script's name, or null
    // Where the status text (the time code and the megabytes of the last frame, as
    // record_status_short makes it) goes when the recording ends; empty: nowhere.
    std::string status_path;
    // Pointer pictures: the mouse pointer is drawn into every frame at the mouse
    // position (its top-left corner there), and the pointer commands act on it.
    bool pointer = false;
};

// Starts recording the display: 0, or the writer's error (ERR_WRONGUSAGE for a frame
// rate below 1, ERR_WRITEFILE, ERR_MEM). The recording then answers
// display_video_recording() with 1.
int display_recorder_start(DisplayPort* display, const DisplayRecordParams& params);
// The display presented something (the display blit's upward call).
void display_recorder_presented(DisplayPort* display);
// Writes the frames due now, completes and closes the file, then writes the status text
// to its file when one was given: 0 or the first write error (ERR_WRITEFILE with the
// status file's name when only that failed). Nothing happens without a recording.
int display_recorder_close();
// A pass of the display pump: the frames due by now (the display's tick hook).
void display_recorder_tick();
// Frames written so far (0 without a recording).
uint32_t display_recorder_frames();
// The recording's pointer (with pointer pictures): 1 while such a recording runs; the
// pointer becomes standard pointer type (0 the arrow, 1 the busy pointer, made here) or
// the custom picture (argb: width x height words, alpha kept; copied); hidden or shown.
int display_recorder_pointer_active();
void display_recorder_set_pointer(int32_t type, const uint32_t* argb, int32_t width, int32_t height);
void display_recorder_show_pointer(int show);
// Fills g_display_record_hooks (screen/display_blit.h).
void display_recorder_install();
