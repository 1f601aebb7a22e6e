// The display recorder (see display_recorder.h).
#include "media/display_recorder.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/error_codes.h"
#include "codecs/avi_writer.h"
#include "files/vfs_stream.h"
#include "core/memory.h"
#include "graphics/bitmap.h"
#include "graphics/bitmap_prims.h"
#include "graphics/blit_core.h"
#include "media/record_status.h"
#include "pictures/bgpic.h"
#include "runtime/errors.h"
#include "platform/os.h"
#include "screen/display_blit.h"

namespace {

struct Recorder {
    AviWriter* writer = nullptr;
    int32_t display_number = 0;  // the recorded display (numbers are not reused while it lives)
    int32_t width = 0, height = 0;
    uint32_t frame_us = 0;
    uint64_t start_us = 0;
    uint32_t frames = 0;          // written so far
    bool picture_pending = false;  // the display presented since the last picture was taken
    int error = 0;                 // first write failure: nothing more is written
    std::string path;
    std::string status_path;
    std::vector<uint32_t> picture;  // the last picture taken, without the status line
    std::vector<uint32_t> frame;    // the picture with the status line, as written
    char status[128] = {};
};

Recorder* g_recorder = nullptr;

uint64_t now_us() {
    TimeValue t{};
    os_get_time(&t);
    return uint64_t(t.seconds) * 1000000 + t.microseconds;
}

// Frames due by now: frame n is due from n * frame_us on.
uint64_t frames_due(const Recorder& r) {
    const uint64_t now = now_us();
    const uint64_t passed = now > r.start_us ? now - r.start_us : 0;
    return passed / r.frame_us + 1;
}

// Takes what the display shows into the picture (the part both sizes share; the
// rest stays as it was). A display without an RGB buffer keeps the last picture.
void take_picture(Recorder& r, DisplayPort* display) {
    BlitDisplayView view;
    if (!g_display_blit_hooks.view || !g_display_blit_hooks.view(display, &view) || !view.background_rgb) return;
    Bitmap* b = view.background_rgb;
    const int32_t w = std::min(r.width, b->width), h = std::min(r.height, b->height);
    uint32_t* px = bitmap_read_argb(b, 0, 0, w, h, LOCK_READ_ONLY);
    if (!px) return;
    for (int32_t y = 0; y < h; ++y)
        std::memcpy(r.picture.data() + size_t(y) * size_t(r.width), px + size_t(y) * size_t(w), size_t(w) * 4);
    sys_free(px);
}

void write_frame(Recorder& r) {
    if (r.error) return;
    r.frame = r.picture;
    RecordStatusInfo info;
    info.frame_counter = r.frames + 1;
    info.frame_duration_us = r.frame_us;
    info.elapsed_seconds = uint32_t(uint64_t(r.frames) * r.frame_us / 1000000);
    info.bytes_written = r.writer->total_video_bytes + r.writer->total_audio_frames * 4;
    info.output_path = r.path;
    const ArgbFrame f{r.frame.data(), r.width, r.height, r.width};
    video_record_status(info, f, r.height - 8, r.status, sizeof r.status);
    r.error = avi_writer_frame(r.writer, r.frame.data(), r.width * 4);
    if (!r.error) ++r.frames;
}

// Writes the frames due before now with the last picture, then takes the display's
// picture anew when it presented since, whether or not the frame due now was written
// already: the frames asked for later must show it, not the older one. The frame due now
// is written unless it was (at_close: also when a pending picture came after it).
void catch_up(Recorder& r, DisplayPort* display, bool at_close) {
    const uint64_t due = frames_due(r);
    while (!r.error && r.frames + 1 < due) write_frame(r);
    const bool presented = r.picture_pending;
    if (presented && display) take_picture(r, display);
    r.picture_pending = false;
    if (r.frames >= due && !(at_close && presented)) return;
    write_frame(r);
}

// The status text, without a terminator, as the whole of its file.
int write_status(const Recorder& r) {
    VfsStream* f = vfs_open(r.status_path.c_str(), VFS_WRITE);
    const size_t n = std::strlen(r.status);
    const bool ok = f && vfs_write(f, r.status, n) == n;
    const bool closed = f && vfs_close(f) != 0;
    if (ok && closed) return 0;
    set_error_arg_string(r.status_path.c_str());
    return ERR_WRITEFILE;
}

}  // namespace

int display_recorder_start(DisplayPort* display, const DisplayRecordParams& params) {
    if (g_recorder || !display) return ERR_WRONGUSAGE;
    BlitDisplayView view;
    if (!g_display_blit_hooks.view || !g_display_blit_hooks.view(display, &view)) return ERR_WRONGUSAGE;
    auto* r = new Recorder;
    r->display_number = display->number;
    r->width = view.picture_width;
    r->height = view.picture_height;
    AviWriterParams p;
    p.width = r->width;
    p.height = r->height;
    p.fps = params.fps;
    p.quality = std::clamp(params.quality, 0, 100);
    p.title = params.title;
    if (int rc = avi_writer_open(params.path.c_str(), p, &r->writer)) {
        delete r;
        return rc;
    }
    r->frame_us = uint32_t(1000000 / params.fps);
    r->path = params.path;
    r->status_path = params.status_path;
    r->picture.assign(size_t(r->width) * size_t(r->height), 0xFF000000u);
    take_picture(*r, display);
    r->start_us = now_us();
    r->picture_pending = true;
    g_recorder = r;
    g_display_recording = 1;
    return 0;
}

void display_recorder_presented(DisplayPort* display) {
    Recorder* r = g_recorder;
    if (!r || !display || display->number != r->display_number) return;
    r->picture_pending = true;
    catch_up(*r, display, false);
}

int display_recorder_close() {
    Recorder* r = g_recorder;
    if (!r) return 0;
    g_recorder = nullptr;
    g_display_recording = 0;
    DisplayPort* d = g_display_blit_hooks.current ? g_display_blit_hooks.current() : nullptr;
    catch_up(*r, d && d->number == r->display_number ? d : nullptr, true);
    int rc = r->error;
    const int closed = avi_writer_close(r->writer);
    if (!rc) rc = closed;
    if (!r->status_path.empty()) {
        const int written = write_status(*r);
        if (!rc) rc = written;
    }
    delete r;
    return rc;
}

uint32_t display_recorder_frames() { return g_recorder ? g_recorder->frames : 0; }

void display_recorder_install() { g_display_record_hooks.presented = display_recorder_presented; }
