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
#include "media/audio_channels.h"
#include "media/record_status.h"
#include "pictures/bgpic.h"
#include "runtime/errors.h"
#include "platform/os.h"
#include "screen/backend.h"
#include "screen/display_blit.h"

namespace {

// A pointer picture: ARGB words with alpha.
struct RecordPointer {
    std::vector<uint32_t> pixels;
    int32_t width = 0, height = 0;
};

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
    bool pointer_on = false;      // pointer pictures asked for
    bool pointer_hidden = false;
    RecordPointer pointer;        // drawn into each frame (none while empty)
    RecordPointer standard[2];    // the arrow and the busy pointer
    int32_t mouse_x = 0, mouse_y = 0;  // the mouse in the display, read at each present
    std::vector<int16_t> sound;        // one frame's share of the sound track (stereo)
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

constexpr int32_t kRecordPointerSize = 46;

// The built-in pointers: a white arrow with a black edge, and a black ring with a white
// core for busy; the rest transparent.
void recorder_standard_pointers(Recorder& r) {
    const int32_t n = kRecordPointerSize;
    for (RecordPointer& p : r.standard) {
        p.width = p.height = n;
        p.pixels.assign(size_t(n) * size_t(n), 0);
    }
    for (int32_t y = 0; y < 32; ++y)
        for (int32_t x = 0; x <= y / 2; ++x) {
            const bool edge = x == 0 || x == y / 2 || y == 31;
            r.standard[0].pixels[size_t(y) * n + x] = edge ? 0xFF000000u : 0xFFFFFFFFu;
        }
    const int32_t c = n / 2;
    for (int32_t y = 0; y < n; ++y)
        for (int32_t x = 0; x < n; ++x) {
            const int32_t d2 = (x - c) * (x - c) + (y - c) * (y - c);
            if (d2 <= 20 * 20) r.standard[1].pixels[size_t(y) * n + x] = d2 >= 14 * 14 ? 0xFF000000u : 0xFFFFFFFFu;
        }
}

// The pointer over the frame, its top-left corner at the mouse position, blended by its
// alpha; what falls outside the frame is left out.
void recorder_draw_pointer(Recorder& r) {
    const RecordPointer& p = r.pointer;
    if (!r.pointer_on || r.pointer_hidden || p.pixels.empty()) return;
    for (int32_t j = 0; j < p.height; ++j) {
        const int64_t y = int64_t(r.mouse_y) + j;
        if (y < 0 || y >= r.height) continue;
        for (int32_t i = 0; i < p.width; ++i) {
            const int64_t x = int64_t(r.mouse_x) + i;
            if (x < 0 || x >= r.width) continue;
            const uint32_t src = p.pixels[size_t(j) * size_t(p.width) + size_t(i)];
            const uint32_t a = src >> 24;
            if (!a) continue;
            uint32_t& dst = r.frame[size_t(y) * size_t(r.width) + size_t(x)];
            uint32_t out = 0xFF000000u;
            for (int shift = 0; shift <= 16; shift += 8) {
                const uint32_t s = (src >> shift) & 255, d = (dst >> shift) & 255;
                out |= ((s * a + d * (255 - a) + 127) / 255) << shift;
            }
            dst = out;
        }
    }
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
    recorder_draw_pointer(r);
    // The samples played meanwhile, mixed for this frame's time.
    const uint32_t per_frame = avi_writer_audio_per_frame(r.writer);
    r.sound.resize(size_t(per_frame) * 2);
    snd_record_render(r.sound.data(), per_frame);
    r.error = avi_writer_add_audio(r.writer, r.sound.data(), int32_t(per_frame));
    if (!r.error) r.error = avi_writer_frame(r.writer, r.frame.data(), r.width * 4);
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
    if (display && r.pointer_on) display_get_mouse_pos(display, &r.mouse_x, &r.mouse_y);
    r.picture_pending = false;
    if (r.frames >= due && !(at_close && presented)) return;
    write_frame(r);
}

// The status text, without a terminator, as the whole of its file.
int recorder_write_status(const Recorder& r) {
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
    p.audio_channels = 2;
    p.audio_bits = 16;
    if (int rc = avi_writer_open(params.path.c_str(), p, &r->writer)) {
        delete r;
        return rc;
    }
    if (int rc = snd_record_begin(int32_t(avi_writer_audio_rate(r->writer)))) {
        avi_writer_free(r->writer);
        delete r;
        return rc;
    }
    r->frame_us = uint32_t(1000000 / params.fps);
    r->path = params.path;
    r->status_path = params.status_path;
    if (params.pointer) {
        r->pointer_on = true;
        recorder_standard_pointers(*r);
        r->pointer = r->standard[0];
        display_get_mouse_pos(display, &r->mouse_x, &r->mouse_y);
    }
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
    snd_record_end();
    const int closed = avi_writer_close(r->writer);
    if (!rc) rc = closed;
    if (!r->status_path.empty()) {
        const int written = recorder_write_status(*r);
        if (!rc) rc = written;
    }
    delete r;
    return rc;
}

int display_recorder_pointer_active() { return g_recorder && g_recorder->pointer_on ? 1 : 0; }

void display_recorder_set_pointer(int32_t type, const uint32_t* argb, int32_t width, int32_t height) {
    Recorder* r = g_recorder;
    if (!r || !r->pointer_on) return;
    r->pointer_hidden = false;
    if (type == 0 || type == 1) {
        r->pointer = r->standard[type];
    } else if (argb && width > 0 && height > 0) {
        r->pointer.width = width;
        r->pointer.height = height;
        r->pointer.pixels.assign(argb, argb + size_t(width) * size_t(height));
    }
}

void display_recorder_show_pointer(int show) {
    if (g_recorder) g_recorder->pointer_hidden = !show;
}

uint32_t display_recorder_frames() { return g_recorder ? g_recorder->frames : 0; }

void display_recorder_tick() {
    Recorder* r = g_recorder;
    if (!r) return;
    DisplayPort* d = g_display_blit_hooks.current ? g_display_blit_hooks.current() : nullptr;
    catch_up(*r, d && d->number == r->display_number ? d : nullptr, false);
}

void display_recorder_install() {
    g_display_record_hooks.presented = display_recorder_presented;
    g_display_record_hooks.tick = display_recorder_tick;
}
