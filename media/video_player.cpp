// The built-in player's playback record, its threads and its control operations.
#include "media/video_player.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/error_codes.h"
#include "codecs/wave.h"
#include "core/event_queue.h"
#include "core/memory.h"
#include "display/display.h"
#include "display/frame_queue.h"
#include "display/layer.h"
#include "pictures/bgpic.h"
#include "files/vfs_stream.h"
#include "graphics/bitmap.h"
#include "graphics/image_load.h"
#include "graphics/pixel_format.h"
#include "graphics/scale_kernels.h"
#include "media/audio_channels.h"
#include "media/audio_mixer.h"
#include "media/sound_stream.h"
#include "media/video_cdxl.h"
#include "media/video_decoder.h"
#include "graphics/yuv_kernels.h"
#include "runtime/errors.h"

namespace {

constexpr int64_t kAudioQueueLimit = 81920;
constexpr int64_t kVideoQueueLimit = 1310720;
constexpr auto kPoll = std::chrono::milliseconds(10);
constexpr size_t kPcmSamples = 262144 / 2;
constexpr uint32_t kUnknownByte = 0xFFFFFFFFu;  // no byte position known
// Presentation: a late picture is dropped once it is this far behind (or the next one is
// due too), but one picture a second always reaches the screen.
constexpr double kLateDrop = 0.5;
constexpr double kShowAtLeastEvery = 1.0;
// Picture against sound: only gaps below this are corrected.
constexpr double kSyncWindow = 10.0;

double now_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct QueueNode {
    void* packet;  // null: a flush marker
    int32_t size;
    double time_stamp;
};

struct PacketQueue {
    std::mutex lock;
    std::condition_variable event;
    std::deque<QueueNode> nodes;  // guarded by lock
    int64_t bytes = 0;            // guarded by lock

    void put(const QueueNode& n) {
        {
            std::lock_guard<std::mutex> hold(lock);
            nodes.push_back(n);
            bytes += n.size;
        }
        event.notify_all();
    }
    // The caller holds the lock.
    void flush_locked(const VideoDecoder& decoder) {
        for (QueueNode& n : nodes) video_decoder_free_packet(decoder, n.packet);
        nodes.clear();
        bytes = 0;
    }
    void flush(const VideoDecoder& decoder) {
        std::lock_guard<std::mutex> hold(lock);
        flush_locked(decoder);
    }
    int64_t queued_bytes() {
        std::lock_guard<std::mutex> hold(lock);
        return bytes;
    }
};

struct FrameSlot {
    std::vector<uint32_t> pixels;  // source width x height words, bytes alpha, red, green, blue
    double due = 0;                // steady-clock seconds
    double time_stamp = 0;
    uint32_t byte_position = kUnknownByte;
    uint64_t serial = 0;  // counts the stored pictures
};

// A decoded picture with what the decoder said about it.
struct Picture {
    double time_stamp = 0;
    int32_t repeat = 0;
    uint32_t byte_position = kUnknownByte;
};

// The scaler's scratch: the picture at the presented size and its position tables.
struct ScaleScratch {
    std::vector<uint32_t> pixels;
    std::vector<int32_t> x_table, y_table;
};

}  // namespace

struct VideoPlayback {
    VideoDecoder decoder;
    VideoOpenInfo info{};
    std::atomic<int32_t>* state_word = nullptr;
    int32_t width = 0, height = 0;  // source size
    double fps = 25;
    int64_t stream_size = -1;  // bytes, -1 unknown

    // Every call into the reader holds this lock: shared for the threads' packet reads
    // and decodes (the decoder thread keeps it until the packet is queued), exclusive
    // for seeks and flushes, which must find the reader alone. Never taken while a queue
    // or the slot lock is held.
    std::shared_mutex reader_lock;
    // Counts the seeks made while paused (under both queue locks): work that began on a
    // packet of an older count is thrown away.
    std::atomic<uint32_t> generation{0};

    // Set on the script thread while stopped, read by the threads while playing.
    ObjectId id{};
    Display* display = nullptr;
    int32_t channel = -1;
    MixerRing ring;
    // The VIDEO layer that shows the frames (the frame queue's target slot): written and
    // read on the script thread only. While on_layer is set the refresh thread posts
    // whole pictures at source size for it.
    void* layer = nullptr;
    std::atomic<int> on_layer{0};

    // Guarded by the presentation lock.
    std::mutex presentation_lock;
    int32_t x = 0, y = 0, target_width = 0, target_height = 0, smooth = 0;
    int32_t suspended = 0;
    ScaleScratch scratch;  // the presenting thread's

    // Guarded by the slot lock.
    std::mutex slot_lock;
    std::condition_variable slot_freed;
    FrameSlot slots[2];
    int32_t filled = 0, present_index = 0, fill_index = 0;
    int32_t presenting = 0;  // the refresh thread reads the slot at present_index
    double presentation_clock = 0;
    double last_duration = 0;
    uint64_t stored = 0;        // pictures stored so far
    std::vector<uint32_t> shown_pixels;  // the picture last presented (slot lock)

    PacketQueue audio_queue, video_queue;

    std::atomic<int> playing{0};
    std::atomic<int> stop{0};
    std::atomic<int> paused{0};
    std::atomic<int> end_of_stream{0};
    std::atomic<int> finished{0};
    std::atomic<int> server_busy{0};
    std::atomic<int> seek_request{0};
    std::atomic<uint32_t> seek_target{0};
    std::atomic<uint32_t> finished_position{0};
    std::atomic<uint32_t> position_ms{0};
    // The picture on screen: its stream time, its byte position and its time stamp minus
    // the clock time it was shown at.
    std::atomic<double> shown_time_stamp{0};
    std::atomic<uint32_t> shown_byte_position{kUnknownByte};
    std::atomic<double> presentation_offset{0};
    // The time stamp the server expects for its next picture.
    std::atomic<double> predicted_time_stamp{0};
    // The stream time at the end of the sound written into the ring; valid once set.
    std::atomic<double> audio_clock{0};
    std::atomic<int> audio_clock_valid{0};
    // Above 1 the server skips pictures (the fraction (s - 1) / s of them).
    std::atomic<double> speed{1.0};
    double pause_started = 0;

    uint32_t stopped_position = 0;
    int32_t pending_seek = -1;
    int32_t needs_rewind = 0;
    int32_t grab_reset = 1;
    int32_t grab_counter = 0;
    uint32_t grab_decodes = 0;
    std::vector<uint32_t> decode_buffer, grab_buffer;
    // The picture a seek of a paused video showed (source size), for redraws.
    std::vector<uint32_t> still;

    std::thread server, audio, demuxer, refresh;
};

namespace {

// Decodes a picture into `out` (width x height words, bytes alpha, red, green, blue in
// memory): RGB decoders write into it (rows of up to 64 words more are packed), YUV
// decoders are converted. 0 with what the decoder told, -1 no picture. The caller holds
// the reader lock.
int decode_picture(VideoPlayback* p, void* packet, uint32_t* out, Picture* picture) {
    uint8_t* planes[4] = {reinterpret_cast<uint8_t*>(out), nullptr, nullptr, nullptr};
    int32_t strides[4] = {0, 0, 0, 0};
    VideoFrameArgs a{planes, strides, 0, kUnknownByte, -1, -1};
    if (video_decoder_decode_video(p->decoder, packet, &a) != 0) return -1;
    const int32_t w = p->width, h = p->height;
    if (p->info.rgb_output) {
        const int32_t row = strides[0] ? strides[0] : w * 4;
        if (planes[0] != reinterpret_cast<uint8_t*>(out) || row < w * 4 || row > (w + 64) * 4 || row % 4) return -1;
        if (row != w * 4)
            for (int32_t y = 1; y < h; ++y)
                std::memmove(out + size_t(y) * size_t(w), reinterpret_cast<uint8_t*>(out) + size_t(y) * size_t(row),
                             size_t(w) * 4);
    } else {
        if (!planes[0] || !planes[1] || !planes[2] || strides[0] < w || strides[1] < (w + 1) / 2 ||
            strides[2] < (w + 1) / 2)
            return -1;
        const YuvPlanes yuv{planes[0], planes[1], planes[2], strides[0], strides[1], strides[2]};
        px_yuv_to_rgb(yuv, out, w, h, w, PIXFMT_BGRA32, 4);
    }
    picture->time_stamp =
        a.preferred_time_stamp != -1 ? a.preferred_time_stamp : a.time_stamp != -1 ? a.time_stamp : 0;
    picture->repeat = a.repeat;
    picture->byte_position = a.byte_position;
    return 0;
}

void rewind_reader(VideoPlayback* p) {
    std::unique_lock<std::shared_mutex> alone(p->reader_lock);
    video_decoder_rewind(p->decoder);
}

// ---- clocks ----

// The stream time of the picture on screen, running on with the clock while playing.
double video_clock(const VideoPlayback* p) {
    if (p->paused.load()) return p->shown_time_stamp.load();
    return now_seconds() + p->presentation_offset.load();
}

// The stream time of what is heard: the sound's end in the ring less what the ring still
// holds; the picture's clock for a stream without sound (or before any sound came).
double master_clock(VideoPlayback* p) {
    if (p->info.audio_channels == 0 || !p->audio_clock_valid.load()) return video_clock(p);
    const uint32_t queued = MixerRing::kSize / p->ring.channels() - p->ring.space();
    return p->audio_clock.load() - double(queued) / double(p->info.audio_frequency);
}

// The reader's seek argument for a time: the time itself, or for readers that seek by
// bytes the byte offset worked out from the byte rate, counted back from the stream's
// end once it was reached (and its size is known), else from the picture on screen (the
// stream's start while no picture's position is known). Never below 0.
uint32_t seek_target_for(VideoPlayback* p, uint32_t ms) {
    if (!p->info.seek_by_bytes) return ms;
    const double rate = double(p->info.byte_rate);
    double target = 0;
    if (p->end_of_stream.load() && p->stream_size >= 0) {
        target = double(p->stream_size) + (double(ms) - double(p->info.duration)) / 1000.0 * rate;
    } else {
        const uint32_t shown = p->shown_byte_position.load();
        double base_bytes = 0, base_ms = 0;
        if (shown != kUnknownByte) {
            base_bytes = double(shown);
            base_ms = std::floor(master_clock(p) * 1000.0);
        }
        target = base_bytes + (double(ms) - base_ms) / 1000.0 * rate;
    }
    if (!(target > 0)) return 0;
    return target >= 4294967295.0 ? 0xFFFFFFFFu : uint32_t(target);
}

// ---- threads ----

void decoder_thread(VideoPlayback* p) {
    const bool sound = p->info.audio_channels != 0;
    while (!p->stop.load()) {
        if (p->seek_request.load() && !p->paused.load()) {
            {
                std::unique_lock<std::shared_mutex> alone(p->reader_lock);
                video_decoder_seek(p->decoder, p->seek_target.load(), p->info.seek_by_bytes);
            }
            if (sound) {
                p->audio_queue.flush(p->decoder);
                p->audio_queue.put(QueueNode{nullptr, 0, 0});
            }
            p->video_queue.flush(p->decoder);
            p->video_queue.put(QueueNode{nullptr, 0, 0});
            p->end_of_stream.store(0);
            p->seek_request.store(0);
        }
        if (p->audio_queue.queued_bytes() > kAudioQueueLimit || p->video_queue.queued_bytes() > kVideoQueueLimit ||
            p->end_of_stream.load() || p->paused.load()) {
            std::this_thread::sleep_for(kPoll);
            continue;
        }
        // The packet is queued before the lock is left, so a seek never finds a packet
        // of the old position on its way into a queue.
        std::shared_lock<std::shared_mutex> reading(p->reader_lock);
        VideoPacket packet{};
        const int r = video_decoder_next(p->decoder, &packet);
        if (r == -1) {
            p->end_of_stream.store(1);
            p->video_queue.event.notify_all();
            p->audio_queue.event.notify_all();
        } else if (r == 0 && packet.audio && !sound) {
            video_decoder_free_packet(p->decoder, packet.data);
        } else if (r == 0) {
            (packet.audio ? p->audio_queue : p->video_queue).put(QueueNode{packet.data, packet.size, packet.time_stamp});
        } else {
            reading.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));  // nothing this time; asked again
        }
    }
}

// The next node of the queue (waiting for one) and the seek count it belongs to; false
// when a stop is requested. With busy set the taker counts as holding a packet from the
// moment it leaves the queue.
bool take_node(VideoPlayback* p, PacketQueue& q, QueueNode* out, uint32_t* generation, std::atomic<int>* busy) {
    std::unique_lock<std::mutex> hold(q.lock);
    while (q.nodes.empty() || p->paused.load()) {
        if (p->stop.load()) return false;
        q.event.wait_for(hold, kPoll);
    }
    *out = q.nodes.front();
    q.nodes.pop_front();
    q.bytes -= out->size;
    *generation = p->generation.load();
    if (busy) busy->store(1);
    return true;
}

// Words of the decode buffer: RGB decoders may write rows of up to 64 words more.
size_t decode_words(const VideoPlayback* p) { return size_t(p->width + 64) * size_t(p->height); }

// Drops the scheduled slots once the refresh thread is done with the one it presents and
// restarts the schedule at `clock`. The caller holds the slot lock.
void clear_slots_locked(VideoPlayback* p, std::unique_lock<std::mutex>& hold, double clock) {
    while (p->presenting && !p->stop.load()) p->slot_freed.wait_for(hold, kPoll);
    p->filled = 0;
    p->present_index = p->fill_index = 0;
    p->presentation_clock = clock;
    p->last_duration = 0;
    p->slot_freed.notify_all();
}

// Stores the decoded picture in the next free slot and schedules it one frame duration
// after the previous one (at once when it is late against the sound, twice as late when
// it is early). false when a stop is requested while waiting for a slot; a picture of an
// older seek count is dropped.
bool store_picture(VideoPlayback* p, const Picture& picture, uint32_t generation, double* previous) {
    std::unique_lock<std::mutex> hold(p->slot_lock);
    if (p->filled == 2 && !p->presenting) p->speed.store(std::max(p->speed.load() * 0.95, 0.95));
    while (p->filled == 2) {
        if (p->stop.load()) return false;
        p->slot_freed.wait_for(hold, kPoll);
    }
    if (generation != p->generation.load()) return true;
    FrameSlot& s = p->slots[p->fill_index];
    s.pixels.swap(p->decode_buffer);
    s.time_stamp = picture.time_stamp;
    s.byte_position = picture.byte_position;
    s.serial = ++p->stored;
    double d = picture.time_stamp - *previous;
    if (d <= 0 || d >= 10) d = p->last_duration;
    else p->last_duration = d;
    *previous = picture.time_stamp;
    if (p->info.audio_channels != 0 && p->audio_clock_valid.load()) {
        const double diff = video_clock(p) - master_clock(p);
        const double threshold = std::max(d, 0.01);
        if (std::fabs(diff) < kSyncWindow) {
            if (diff <= -threshold) d = 0;
            else if (diff >= threshold) d *= 2;
        }
    }
    p->presentation_clock += d;
    s.due = p->presentation_clock;
    p->fill_index ^= 1;
    p->filled++;
    return true;
}

void server_thread(VideoPlayback* p) {
    double previous = -10000, skip = 0;
    uint32_t seen = p->generation.load();
    while (!p->stop.load()) {
        QueueNode n{};
        uint32_t generation = 0;
        if (!take_node(p, p->video_queue, &n, &generation, &p->server_busy)) break;
        if (!n.packet || generation != seen) {  // a seek: start the schedule again
            seen = generation;
            previous = -10000;
            skip = 0;
            p->predicted_time_stamp.store(0);
            p->speed.store(1.0);
        }
        if (!n.packet) {  // a running seek: drop what is scheduled too
            {
                std::unique_lock<std::shared_mutex> alone(p->reader_lock);
                video_decoder_flush_video(p->decoder);
            }
            {
                std::unique_lock<std::mutex> hold(p->slot_lock);
                clear_slots_locked(p, hold, now_seconds());
            }
            p->shown_byte_position.store(kUnknownByte);
            p->server_busy.store(0);
            continue;
        }
        Picture picture;
        if (p->decode_buffer.size() != decode_words(p)) p->decode_buffer.assign(decode_words(p), 0);
        bool ok;
        {
            std::shared_lock<std::shared_mutex> reading(p->reader_lock);
            ok = decode_picture(p, n.packet, p->decode_buffer.data(), &picture) == 0;
        }
        video_decoder_free_packet(p->decoder, n.packet);
        if (ok) {
            // Pictures without time stamps follow the frame duration (half more per repeat).
            double predicted = p->predicted_time_stamp.load();
            if (picture.time_stamp != 0) predicted = picture.time_stamp;
            else picture.time_stamp = predicted;
            predicted += 1.0 / p->fps * (1.0 + 0.5 * (picture.repeat > 0 ? picture.repeat : 0));
            p->predicted_time_stamp.store(predicted);
            // Behind the clock: the fraction (s - 1) / s of the pictures is skipped.
            const double s = p->speed.load();
            skip += 1;
            if (s > skip) ok = false;
            else skip -= std::max(s, 1.0);
        }
        if (ok && !store_picture(p, picture, generation, &previous)) {
            p->server_busy.store(0);
            break;
        }
        p->server_busy.store(0);
    }
}

void audio_thread(VideoPlayback* p) {
    std::vector<int16_t> pcm(kPcmSamples);
    const uint32_t channels = p->ring.channels();
    const double frequency = double(p->info.audio_frequency);
    double clock = 0;
    while (!p->stop.load()) {
        QueueNode n{};
        uint32_t generation = 0;
        if (!take_node(p, p->audio_queue, &n, &generation, nullptr)) break;
        if (!n.packet) {
            std::unique_lock<std::shared_mutex> alone(p->reader_lock);
            video_decoder_flush_audio(p->decoder);
            continue;
        }
        if (n.time_stamp != -1) clock = n.time_stamp;
        // The packet is decoded until the decoder says it is used up (or a seek made
        // while paused leaves it behind).
        for (int rounds = 0; rounds < 4096 && !p->stop.load() && generation == p->generation.load(); ++rounds) {
            AudioFrameArgs a{pcm.data(), uint32_t(pcm.size() * 2), 0, 0};
            uint32_t frames;
            {
                std::shared_lock<std::shared_mutex> reading(p->reader_lock);
                frames = uint32_t(video_decoder_decode_audio(p->decoder, n.packet, &a) / 2) / channels;
            }
            uint32_t done = 0;
            while (done < frames && !p->stop.load()) {
                const uint32_t wrote = p->ring.write(pcm.data() + size_t(done) * channels, frames - done);
                done += wrote;
                clock += double(wrote) / frequency;
                p->audio_clock.store(clock);
                if (wrote) p->audio_clock_valid.store(1);
                if (done < frames) std::this_thread::sleep_for(kPoll);
            }
            if (a.done || frames == 0) break;
        }
        video_decoder_free_packet(p->decoder, n.packet);
    }
}

// A bitmap in the screen's format of the (sx, sy, w, h) part of a picture of `modulo`
// words a row; `swapped` words are bytes alpha, red, green, blue in memory, the others
// ARGB words. Null when it cannot be made (the frame is dropped).
Bitmap* picture_bitmap(const uint32_t* words, int32_t modulo, int swapped, int32_t sx, int32_t sy, int32_t w,
                       int32_t h) {
    Bitmap* b = bitmap_new(w, h, 0, nullptr);
    if (!b) return nullptr;
    BitmapLock lock{};
    if (!bitmap_lock(b, 0, &lock)) {
        bitmap_free(b);
        return nullptr;
    }
    const int32_t bytes = lock.bytes_per_pixel;
    for (int32_t row = 0; row < h; ++row) {
        const uint32_t* src = words + size_t(sy + row) * size_t(modulo) + size_t(sx);
        uint8_t* dst = lock.pixels + size_t(row) * size_t(lock.row_length) * size_t(bytes);
        for (int32_t c = 0; c < w; ++c) {
            const uint32_t argb = (swapped ? __builtin_bswap32(src[c]) : src[c]) & 0xFFFFFF;
            const uint32_t px = gfx_color_to_pixel(argb, lock.pixel_format, 0);
            std::memcpy(dst + size_t(c) * size_t(bytes), &px, size_t(bytes));
        }
    }
    bitmap_unlock(&lock);
    return b;
}

// The rectangle of a w x h picture at (x, y) that lies on the display (at its scale size
// when it scales its layers): the destination and the skipped columns and rows. False
// when nothing is visible.
bool clip_to_display(const Display* d, int32_t* x, int32_t* y, int32_t* w, int32_t* h, int32_t* sx, int32_t* sy) {
    const bool scaled = d->layer_scale && d->scale_width > 0 && d->scale_height > 0;
    const int32_t dw = scaled ? d->scale_width : d->picture_width, dh = scaled ? d->scale_height : d->picture_height;
    *sx = *sy = 0;
    if (*x < 0) *sx = -*x, *w += *x, *x = 0;
    if (*y < 0) *sy = -*y, *h += *y, *y = 0;
    *w = std::min(*w, dw - *x);
    *h = std::min(*h, dh - *y);
    return *w > 0 && *h > 0;
}

// The picture (source size) at the presented size: the words themselves when the sizes
// agree, else the scratch scaled from them (smooth: bilinear). Null when the scratch
// cannot be had (the frame is dropped).
const uint32_t* scaled_picture(VideoPlayback* p, const uint32_t* words, int32_t tw, int32_t th, ScaleScratch& s) {
    if (tw == p->width && th == p->height) return words;
    try {
        s.pixels.resize(size_t(tw) * size_t(th));
        s.x_table.resize(size_t(tw) + 1);
        s.y_table.resize(size_t(th) + 1);
    } catch (...) {
        return nullptr;
    }
    ScaleJob job{};
    job.src = words;
    job.dst = s.pixels.data();
    job.src_width = p->width;
    job.src_height = p->height;
    job.dst_width = tw;
    job.dst_height = th;
    job.src_stride = p->width;
    job.dst_stride = tw;
    job.interpolate = p->smooth;
    job.format = PIXFMT_BGRA32;
    job.bytes_per_pixel = 4;
    job.x_table = s.x_table.data();
    job.y_table = s.y_table.data();
    px_scale_interpolated(job);
    return s.pixels.data();
}

// A picture (source size) posted to the display's frame queue: a layer takes the whole
// picture at source size (its own geometry places it), directly on the display the
// visible part at the presented size shows. The caller holds the presentation lock.
void present_picture(VideoPlayback* p, Display* d, const uint32_t* words, ScaleScratch& scratch) {
    if (p->suspended || !d) return;
    if (p->on_layer.load()) {
        if (Bitmap* b = picture_bitmap(words, p->width, 1, 0, 0, p->width, p->height))
            display_post_frame(p, nullptr, b, d, 0, 0, p->width, p->height, &p->layer);
        return;
    }
    const int32_t tw = p->target_width, th = p->target_height;
    int32_t sx = 0, sy = 0, x = p->x, y = p->y, w = tw, h = th;
    if (tw <= 0 || th <= 0 || !clip_to_display(d, &x, &y, &w, &h, &sx, &sy)) return;
    const uint32_t* shown = scaled_picture(p, words, tw, th, scratch);
    if (!shown) return;
    if (Bitmap* b = picture_bitmap(shown, tw, 1, sx, sy, w, h))
        display_post_frame(p, nullptr, b, d, x, y, w, h, nullptr);
}

// The slot's picture posted to the display's frame queue (refresh thread).
void present_slot(VideoPlayback* p, const FrameSlot& s) {
    std::lock_guard<std::mutex> hold(p->presentation_lock);
    present_picture(p, p->display, s.pixels.data(), p->scratch);
}

// The end of the stream has been presented when the decoder has read everything, no
// packet waits or is being decoded and no slot is filled.
bool stream_drained(VideoPlayback* p) {
    if (!p->end_of_stream.load()) return false;
    {
        std::lock_guard<std::mutex> hold(p->video_queue.lock);
        if (!p->video_queue.nodes.empty() || p->server_busy.load()) return false;
    }
    {
        std::lock_guard<std::mutex> hold(p->audio_queue.lock);
        if (!p->audio_queue.nodes.empty()) return false;
    }
    std::lock_guard<std::mutex> hold(p->slot_lock);
    return p->filled == 0;
}

// The stream's last picture is waiting alone: nothing more will come after it. Taken
// under the slot lock (the queue's lock is never held while the slot lock is taken).
bool last_picture(VideoPlayback* p) {
    if (!p->end_of_stream.load() || p->server_busy.load()) return false;
    std::lock_guard<std::mutex> hold(p->video_queue.lock);
    return p->video_queue.nodes.empty();
}

void finish(VideoPlayback* p) {
    if (snd_event_enabled("onvideoend")) evq_post(EVK_VIDEO_END, p->id, 0, 0, 0, 1);
    p->finished_position.store(p->position_ms.load());
    p->finished.store(1);
    int32_t playing = 1;
    if (p->state_word) p->state_word->compare_exchange_strong(playing, 4);
}

void refresh_thread(VideoPlayback* p) {
    double last_presented = now_seconds();
    while (!p->stop.load()) {
        std::unique_lock<std::mutex> hold(p->slot_lock);
        if (p->filled == 0 || p->paused.load()) {
            hold.unlock();
            if (!p->finished.load() && !p->paused.load() && stream_drained(p)) finish(p);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        const int32_t index = p->present_index;
        FrameSlot& s = p->slots[index];
        const double now = now_seconds();
        const double wait = s.due - now;
        if (wait > 0) {
            hold.unlock();
            std::this_thread::sleep_for(std::chrono::duration<double>(std::min(wait, 0.01)));
            continue;
        }
        // Behind when the next picture is due already: the server skips more, and this
        // one is dropped while a picture reached the screen within the last second (the
        // stream's last picture is always shown).
        const bool both = p->filled == 2;
        const double next_due =
            both ? p->slots[index ^ 1].due : p->predicted_time_stamp.load() + (s.due - s.time_stamp);
        if (now > next_due) {
            p->speed.store(p->speed.load() * 1.05);
            if ((both || now > next_due + kLateDrop) && now - last_presented < kShowAtLeastEvery &&
                (both || !last_picture(p))) {
                p->present_index ^= 1;
                p->filled--;
                p->slot_freed.notify_all();
                continue;
            }
        }
        p->presenting = 1;
        hold.unlock();
        // Neither refilled nor dropped while presenting is set.
        last_presented = now;
        p->shown_time_stamp.store(s.time_stamp);
        p->presentation_offset.store(s.time_stamp - now);
        p->shown_byte_position.store(s.byte_position);
        present_slot(p, s);
        p->position_ms.store(uint32_t(s.time_stamp * 1000.0));
        hold.lock();
        // The picture stays for a redraw; the slot takes the one shown before as its buffer.
        p->shown_pixels.swap(s.pixels);
        p->presenting = 0;
        p->present_index ^= 1;
        p->filled--;
        p->slot_freed.notify_all();
    }
}

void join_all(VideoPlayback* p) {
    p->stop.store(1);
    p->video_queue.event.notify_all();
    p->audio_queue.event.notify_all();
    p->slot_freed.notify_all();
    for (std::thread* t : {&p->refresh, &p->demuxer, &p->server, &p->audio})
        if (t->joinable()) t->join();
}

// The display whose shown picture holds the layer; null when none does.
Display* display_showing_layer(const void* layer) {
    for (Display* d = display_list_head(); d; d = display_of(d->header.next)) {
        if (!d->picture) continue;
        for (Layer* l = d->picture->layers.first; l; l = l->next)
            if (l == layer) return d;
    }
    return nullptr;
}

// Seeks the reader to the time and decodes the first picture there into `out` (source
// size). The reader must be left alone by the threads. 0, ERR_SEEKRANGE (the seek
// failed), or 1 when the stream has no picture there.
int decode_at(VideoPlayback* p, uint32_t ms, std::vector<uint32_t>& out, Picture* picture) {
    const uint32_t target = seek_target_for(p, ms);
    if (video_decoder_seek(p->decoder, target, p->info.seek_by_bytes) != 0) return ERR_SEEKRANGE;
    video_decoder_flush_video(p->decoder);
    if (p->info.audio_channels) video_decoder_flush_audio(p->decoder);
    out.assign(decode_words(p), 0);
    // A reader that keeps answering "no packet this time" gives up after this many.
    for (int misses = 0; misses < 1000;) {
        VideoPacket packet{};
        const int r = video_decoder_next(p->decoder, &packet);
        if (r == -1) return 1;
        if (r != 0) {
            ++misses;
            continue;
        }
        const bool ok = !packet.audio && decode_picture(p, packet.data, out.data(), picture) == 0;
        video_decoder_free_packet(p->decoder, packet.data);
        if (ok) return 0;
    }
    return 1;
}

// A seek of a paused video: done here with the reader to itself. What was read, decoded
// and scheduled for the old position goes; the sought picture is posted at once and the
// schedule goes on after it once the video resumes.
int paused_seek(VideoPlayback* p, uint32_t ms) {
    Picture picture;
    std::vector<uint32_t> words;
    int e = 0;
    {
        std::unique_lock<std::shared_mutex> alone(p->reader_lock);
        e = decode_at(p, ms, words, &picture);
        // Packets of the old position go; work on them is dropped by the seek count.
        std::scoped_lock queues(p->video_queue.lock, p->audio_queue.lock);
        p->video_queue.flush_locked(p->decoder);
        p->audio_queue.flush_locked(p->decoder);
        p->generation.fetch_add(1);
    }
    p->end_of_stream.store(0);
    {
        std::unique_lock<std::mutex> hold(p->slot_lock);
        clear_slots_locked(p, hold, p->pause_started);
    }
    p->audio_clock_valid.store(0);
    p->position_ms.store(ms);
    if (e == 0) {
        p->shown_time_stamp.store(picture.time_stamp);
        p->shown_byte_position.store(picture.byte_position);
        p->still.swap(words);
        ScaleScratch scratch;
        std::lock_guard<std::mutex> hold(p->presentation_lock);
        present_picture(p, p->display, p->still.data(), scratch);
    }
    return e == ERR_SEEKRANGE ? e : 0;
}

// A seek of a stopped video that a layer shows: its picture goes into the layer now, and
// the next start begins there.
void stopped_layer_seek(VideoPlayback* p, uint32_t ms) {
    Display* d = display_showing_layer(p->layer);
    if (!d) return;
    Picture picture;
    std::vector<uint32_t> words;
    if (decode_at(p, ms, words, &picture) != 0) return;
    p->needs_rewind = 1;
    if (Bitmap* b = picture_bitmap(words.data(), p->width, 1, 0, 0, p->width, p->height))
        display_post_frame(p, nullptr, b, d, 0, 0, p->width, p->height, &p->layer);
}

}  // namespace

int video_playback_new(const VideoPlaybackOpen& open, std::atomic<int32_t>* state_word, VideoPlayback** out,
                       VideoOpenInfo* info) {
    auto* p = new (std::nothrow) VideoPlayback();
    if (!p) return ERR_MEM;
    if (int e = video_decoder_open(open.file, open.plugin, open.adapter, open.user_tags, &p->info, &p->decoder)) {
        delete p;
        return e;
    }
    p->state_word = state_word;
    p->width = int32_t(p->info.width);
    p->height = p->info.height;
    const double frame = p->info.frame_duration;
    p->fps = !open.plugin ? cdxl_fps(static_cast<CdxlReader*>(p->decoder.reader)) : frame > 0 && frame < 10 ? 1.0 / frame : 25;
    p->target_width = p->width;
    p->target_height = p->height;
    // A reader that seeks by bytes and leaves the size open gets the file's size.
    p->stream_size = p->info.stream_size >= 0 ? p->info.stream_size : -1;
    if (p->info.stream_size == -2 && p->info.seek_by_bytes) {
        if (VfsStream* s = vfs_open(open.file, VFS_READ | VFS_ADAPTERS, open.adapter, open.user_tags)) {
            p->stream_size = vfs_size(s);
            vfs_close(s);
        }
        p->info.stream_size = p->stream_size;
    }
    *info = p->info;
    *out = p;
    return 0;
}

void video_playback_free(VideoPlayback* p) {
    if (!p) return;
    if (p->playing.load()) video_play_stop(p, 1);
    video_decoder_close(&p->decoder);
    delete p;
}

int video_playback_playing(const VideoPlayback* p) { return p->playing.load(); }

int video_play_start(VideoPlayback* p, const VideoStartParams& params) {
    if (p->pending_seek >= 0) {
        rewind_reader(p);
        p->shown_byte_position.store(kUnknownByte);
        p->end_of_stream.store(0);
        const int failed =
            video_decoder_seek(p->decoder, seek_target_for(p, uint32_t(p->pending_seek)), p->info.seek_by_bytes);
        p->pending_seek = -1;
        if (failed) return ERR_SEEKRANGE;
    } else if (p->needs_rewind) {
        rewind_reader(p);
    }
    p->needs_rewind = 0;
    p->grab_reset = 1;
    p->id = params.id;
    p->display = params.display;
    p->x = params.x;
    p->y = params.y;
    p->target_width = params.width;
    p->target_height = params.height;
    p->smooth = params.smooth;
    if (params.layer) p->layer = params.layer;
    p->on_layer.store(p->layer ? 1 : 0);
    p->channel = -1;
    p->ring.set_channels(p->info.audio_channels);
    if (p->info.audio_channels != 0 && snd_channels_init(0) == 0) {
        int32_t channel = -1;
        if (int e = snd_video_channel_alloc(params.id, params.channel, &p->ring, int32_t(p->info.audio_frequency),
                                            params.volume, &channel))
            return e;
        p->channel = channel;
    }
    p->video_queue.flush(p->decoder);
    p->audio_queue.flush(p->decoder);
    p->filled = p->present_index = p->fill_index = 0;
    p->presentation_clock = now_seconds();
    p->last_duration = 0;
    p->shown_pixels.clear();
    p->shown_time_stamp.store(0);
    p->presentation_offset.store(-p->presentation_clock);
    p->shown_byte_position.store(kUnknownByte);
    p->predicted_time_stamp.store(0);
    p->audio_clock.store(0);
    p->audio_clock_valid.store(0);
    p->speed.store(1.0);
    p->still.clear();
    for (auto* flag : {&p->stop, &p->paused, &p->end_of_stream, &p->finished, &p->server_busy, &p->seek_request})
        flag->store(0);
    p->finished_position.store(0);
    p->playing.store(1);
    try {
        p->server = std::thread(server_thread, p);
        if (p->info.audio_channels != 0) p->audio = std::thread(audio_thread, p);
        p->demuxer = std::thread(decoder_thread, p);
        p->refresh = std::thread(refresh_thread, p);
    } catch (...) {
        video_play_stop(p, 1);
        return ERR_THREAD;
    }
    return 0;
}

void video_play_stop(VideoPlayback* p, int detach) {
    p->stopped_position = video_playback_position_ms(p);
    join_all(p);
    if (p->channel >= 0) snd_video_channel_free(p->channel, p->id);
    p->channel = -1;
    display_remove_posted_frames(p, p->display);
    p->video_queue.flush(p->decoder);
    p->audio_queue.flush(p->decoder);
    rewind_reader(p);
    p->end_of_stream.store(0);
    p->shown_byte_position.store(kUnknownByte);
    if (detach) p->layer = nullptr;
    p->on_layer.store(0);
    p->stopped_position = 0;
    p->display = nullptr;
    p->playing.store(0);
}

void video_playback_pause(VideoPlayback* p) {
    p->pause_started = now_seconds();
    p->paused.store(1);
}

void video_playback_resume(VideoPlayback* p) {
    {
        std::lock_guard<std::mutex> hold(p->slot_lock);
        const double delta = now_seconds() - p->pause_started;
        for (FrameSlot& s : p->slots) s.due += delta;
        p->presentation_clock += delta;
        // The picture on screen goes on from where it stood when the video paused.
        p->presentation_offset.store(p->shown_time_stamp.load() - now_seconds());
    }
    p->still.clear();
    p->paused.store(0);
}

int video_playback_seek(VideoPlayback* p, uint32_t ms) {
    if (!p->playing.load()) {
        // The next start begins there; a layer that shows the video shows the picture now.
        if (p->layer) stopped_layer_seek(p, ms);
        p->pending_seek = int32_t(ms);
        p->stopped_position = ms;
        return 0;
    }
    if (p->paused.load() && !p->finished.load()) return paused_seek(p, ms);
    p->seek_target.store(seek_target_for(p, ms));
    p->finished.store(0);
    p->seek_request.store(1);
    return 0;
}

void video_playback_set_rect(VideoPlayback* p, int32_t x, int32_t y, int32_t width, int32_t height,
                             int32_t smooth) {
    std::lock_guard<std::mutex> hold(p->presentation_lock);
    p->x = x;
    p->y = y;
    p->target_width = width;
    p->target_height = height;
    p->smooth = smooth;
}

void video_playback_redraw(VideoPlayback* p) {
    if (!p->playing.load() || (!p->paused.load() && !p->finished.load())) return;
    std::vector<uint32_t> copy;
    const std::vector<uint32_t>* words = &p->still;
    if (p->still.empty()) {
        // The picture last presented.
        std::lock_guard<std::mutex> hold(p->slot_lock);
        copy = p->shown_pixels;
        words = &copy;
    }
    if (words->size() < size_t(p->width) * size_t(p->height)) return;
    ScaleScratch scratch;
    std::lock_guard<std::mutex> hold(p->presentation_lock);
    present_picture(p, p->display, words->data(), scratch);
}

void video_playback_set_volume(VideoPlayback* p, int32_t volume) {
    if (p->channel >= 0) snd_video_channel_volume(p->channel, p->id, volume);
}

void video_playback_set_suspended(VideoPlayback* p, int suspended) {
    std::lock_guard<std::mutex> hold(p->presentation_lock);
    p->suspended = suspended;
}

uint32_t video_playback_position_ms(const VideoPlayback* p) {
    if (!p->playing.load()) return p->stopped_position;
    if (p->finished.load()) return p->finished_position.load();
    return p->position_ms.load();
}

uint32_t video_playback_frame_count(const VideoPlayback* p) { return video_decoder_frame_count(p->decoder); }
const char* video_playback_format_name(const VideoPlayback* p) { return video_decoder_format_name(p->decoder); }
PluginInfo* video_playback_plugin(const VideoPlayback* p) { return p->decoder.plugin; }
void video_playback_set_layer(VideoPlayback* p, Layer* layer) { p->layer = layer; }
Layer* video_playback_layer(const VideoPlayback* p) { return static_cast<Layer*>(p->layer); }

void video_playback_frame_rect(const VideoPlayback* p, int32_t* x, int32_t* y, int32_t* width, int32_t* height) {
    auto* q = const_cast<VideoPlayback*>(p);
    std::lock_guard<std::mutex> hold(q->presentation_lock);
    *x = q->x;
    *y = q->y;
    *width = q->target_width;
    *height = q->target_height;
}

int video_playback_covers(const VideoPlayback* p, int32_t x, int32_t y) {
    auto* q = const_cast<VideoPlayback*>(p);
    std::lock_guard<std::mutex> hold(q->presentation_lock);
    return x >= q->x && x < q->x + q->target_width && y >= q->y && y < q->y + q->target_height;
}

uint32_t video_grab_decodes(const VideoPlayback* p) { return p->grab_decodes; }

int video_grab_frame_internal(VideoPlayback* p, int32_t position, int32_t mode, int32_t frames_after_seek,
                              int keep, const uint32_t** pixels, int32_t* width, int32_t* height) {
    if (p->grab_reset || position + 1 < p->grab_counter) {
        rewind_reader(p);
        p->grab_reset = 0;
        p->grab_counter = 0;
    }
    const size_t words = decode_words(p);
    if (p->grab_buffer.size() != words) {
        p->grab_buffer.assign(words, 0);
        p->grab_counter = 0;
        rewind_reader(p);
    }
    int32_t wanted = position;
    bool decode = true;
    if (mode == 1) {
        rewind_reader(p);
        p->shown_byte_position.store(kUnknownByte);
        const uint32_t target = seek_target_for(p, uint32_t(position));
        if (video_decoder_seek(p->decoder, target, p->info.seek_by_bytes) != 0) return ERR_SEEKRANGE;
        p->grab_counter = 0;
        wanted = target != 0 ? frames_after_seek : 1;
    } else if (position + 1 == p->grab_counter) {
        decode = false;
    }
    while (decode) {
        VideoPacket packet{};
        if (video_decoder_next(p->decoder, &packet) != 0) return ERR_VIDEOFRAME;
        if (packet.audio) {
            video_decoder_free_packet(p->decoder, packet.data);
            continue;
        }
        Picture picture;
        const bool ok = decode_picture(p, packet.data, p->grab_buffer.data(), &picture) == 0;
        video_decoder_free_packet(p->decoder, packet.data);
        if (!ok) continue;
        p->grab_decodes++;
        if (p->grab_counter++ == wanted) break;
    }
    if (decode)
        for (uint32_t& w : p->grab_buffer) w = __builtin_bswap32(w);
    if (!keep) p->needs_rewind = 1;
    *pixels = p->grab_buffer.data();
    *width = p->width;
    *height = p->height;
    return 0;
}

namespace {

struct WaveOut {
    VfsStream* stream = nullptr;
    uint64_t bytes = 0;
    ~WaveOut() {
        if (stream) vfs_close(stream);
    }
};

int wave_finish(WaveOut& w, int32_t channels, uint32_t frequency) {
    const uint64_t padded = wave_padded_size(w.bytes);
    static const uint8_t zeros[4] = {0, 0, 0, 0};
    if (padded > w.bytes) vfs_write(w.stream, zeros, size_t(padded - w.bytes));
    uint8_t header[kWaveHeaderSize];
    if (int e = wave_header(header, w.bytes, channels, 16, frequency)) return e;
    vfs_seek(w.stream, 0, VFS_SEEK_SET);
    if (vfs_write(w.stream, header, sizeof header) != sizeof header) return ERR_WRITEFILE;
    return 0;
}

int dump_picture(VideoPlayback* p, const VideoDumpParams& d, std::vector<uint32_t>& argb, int32_t index) {
    for (uint32_t& w : argb) w = __builtin_bswap32(w);
    int32_t sx = 0, sy = 0, x = d.x, y = d.y, w = p->width, h = p->height;
    if (d.display && clip_to_display(d.display, &x, &y, &w, &h, &sx, &sy)) {
        Bitmap* b = picture_bitmap(argb.data(), p->width, 0, sx, sy, w, h);
        if (!b) return ERR_BITMAP;
        const int e = display_draw_posted_frame(b, 0, 0, d.display, x, y, w, h);
        bitmap_free(b);
        if (e) return e;
    }
    if (!d.prefix) return 0;
    char name[1200];
    std::snprintf(name, sizeof name, "%s%d.%s", d.prefix, int(index), d.extension);
    return image_save_by_type(d.format, argb.data(), p->width, p->height, name, nullptr, nullptr, -1, nullptr,
                              nullptr, 0, 0, 90);
}

}  // namespace

int video_dump(VideoPlayback* p, const VideoDumpParams& d) {
    WaveOut wave;
    const int32_t channels = int32_t(p->info.audio_channels);
    if (d.prefix) {
        std::string name = std::string(d.prefix) + ".wav";
        wave.stream = vfs_open(name.c_str(), VFS_WRITE);
        if (!wave.stream) {
            set_error_arg_string(name.c_str());
            return ERR_WRITEFILE;
        }
        uint8_t header[kWaveHeaderSize];
        wave_header(header, 0, channels, 16, p->info.audio_frequency);
        vfs_write(wave.stream, header, sizeof header);
    }
    std::vector<uint32_t> argb(decode_words(p));
    std::vector<int16_t> pcm(kPcmSamples);
    int32_t frame = 0;
    // A decoder that keeps answering "no packet this time" ends the dump after this many
    // answers in a row instead of holding the script.
    constexpr int kMaxMisses = 1000;
    for (int misses = 0;;) {
        VideoPacket packet{};
        const int r = video_decoder_next(p->decoder, &packet);
        if (r == -1) break;
        if (r != 0) {
            if (++misses >= kMaxMisses) break;
            continue;
        }
        misses = 0;
        int e = 0;
        if (!packet.audio) {
            Picture picture;
            if (decode_picture(p, packet.data, argb.data(), &picture) == 0) e = dump_picture(p, d, argb, frame++);
        } else if (wave.stream) {
            for (int rounds = 0; rounds < 4096 && !e; ++rounds) {
                AudioFrameArgs a{pcm.data(), uint32_t(pcm.size() * 2), 0, 0};
                const int32_t filled = video_decoder_decode_audio(p->decoder, packet.data, &a);
                if (vfs_write(wave.stream, pcm.data(), size_t(filled)) != size_t(filled)) e = ERR_WRITEFILE;
                wave.bytes += uint64_t(filled);
                if (a.done || filled == 0) break;
            }
        }
        video_decoder_free_packet(p->decoder, packet.data);
        if (e) return e;
        int quit = 0;
        if (d.pump) {
            if (int pe = d.pump(d.pump_user, &quit)) return pe;
            if (quit) break;
        }
    }
    p->needs_rewind = 1;
    p->grab_reset = 1;
    return wave.stream ? wave_finish(wave, channels, p->info.audio_frequency) : 0;
}
