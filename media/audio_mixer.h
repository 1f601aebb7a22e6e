// The software mixer behind every audio channel: a fixed set of voices, each a block of
// sample frames resampled from its pitch to the output rate, scaled by its volume
// (0 to 64) and panning (0 left, 128 middle, 255 right), summed in 32 bits and clamped
// into interleaved signed 16-bit stereo.
//
// Passes are counted in source frames, so loops and ends fall on exact frames; each one
// leaves a notice in a fixed ring that the consumer takes with pop_notice.
//
// Threads: render runs on the audio device's thread; every other call runs on the
// script thread. Both hold the mixer's own mutex only while they touch the voices (a
// command holds it for a few field writes, render for one block), so once stop()
// returns no render touches that voice's data again. render neither allocates nor
// takes any other lock.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

enum { MIXER_RATE = 48000, MIXER_MAX_VOICES = 64, MIXER_BLOCK = 512, MIXER_NOTICES = 256 };

enum { MIXER_NOTICE_END = 5, MIXER_NOTICE_LOOP = 6 };

struct MixerNotice {
    int32_t kind;   // MIXER_NOTICE_
    int32_t voice;
    int32_t pass;   // the pass starting (loop) or the last one (end)
    uint32_t serial;  // the serial of the play the notice belongs to
};

// A play: `frames` frames of `data` in sample format code `format` (0 unsigned mono 8,
// 1 unsigned stereo 8, 2 signed mono 8, 3 signed stereo 8, 4 mono 16, 5 stereo 16).
// passes 0 repeats without end; the last pass plays `last_frames` frames.
struct MixerPlay {
    const void* data;
    int32_t format;
    int32_t frames;
    int32_t pitch;
    int32_t volume;
    int32_t pan;
    int32_t passes;
    int32_t last_frames;
    uint32_t serial;
};

// A stream a voice plays: a ring of interleaved signed 16-bit frames (`channels` 1 or
// 2) at the voice's rate, written by one producer thread and read by render. The
// producer sets `finished` after its last frame; render then ends the voice (an end
// notice) once the ring is empty. A stream that never finishes plays silence while it is
// empty. A paused stream is passed over and keeps its frames. `played` counts the frames
// render took. Capacity must be a power of two.
struct MixerStream {
    int16_t* frames;  // capacity * channels values
    uint32_t capacity;
    uint32_t channels = 2;
    std::atomic<uint32_t> write{0}, read{0};
    std::atomic<int> finished{0}, paused{0};
    std::atomic<uint64_t> played{0};
    // The producer's free room: acquiring `read` orders render's reads of the frames it
    // gave back before the producer writes over them.
    uint32_t space() const {
        return capacity - (write.load(std::memory_order_relaxed) - read.load(std::memory_order_acquire));
    }
    // Producer: copies as many of `count` frames as there is room for; the count copied.
    uint32_t put(const int16_t* in, uint32_t count);
    // Consumer: copies up to `count` frames out (never more than the producer has
    // published) and counts them as played; the count copied.
    uint32_t take(int16_t* out, uint32_t count);
    // Only while neither side runs.
    void reset() {
        write.store(0);
        read.store(0);
        finished.store(0);
        paused.store(0);
        played.store(0);
    }
};

// A stream with its own storage (a video's sound), mono or stereo: one producer, one
// consumer, no lock and no allocation on either side. It holds kSize values: kSize
// frames of one channel or kSize / 2 frames of two.
class MixerRing {
public:
    static constexpr uint32_t kSize = 1u << 15;
    MixerRing() {
        stream_.frames = data_;
        set_channels(1);
    }
    MixerRing(const MixerRing&) = delete;
    MixerRing& operator=(const MixerRing&) = delete;
    // 1 or 2 (anything else counts as 1); empties the ring. Only while neither side runs.
    void set_channels(uint32_t channels) {
        stream_.channels = channels == 2 ? 2 : 1;
        stream_.capacity = kSize / stream_.channels;
        stream_.reset();
    }
    uint32_t channels() const { return stream_.channels; }
    // Producer: copies as many of `count` frames (interleaved) as there is room for; the
    // count copied.
    uint32_t write(const int16_t* frames, uint32_t count) { return stream_.put(frames, count); }
    uint32_t space() const { return stream_.space(); }
    // Only while neither side runs.
    void reset() { stream_.reset(); }
    MixerStream* stream() { return &stream_; }

private:
    int16_t data_[kSize] = {};
    MixerStream stream_;
};

class AudioMixer {
public:
    // Mixes for an output of `rate` frames a second (the device's MIXER_RATE, or a
    // recording's rate).
    explicit AudioMixer(int32_t rate = MIXER_RATE);
    AudioMixer(const AudioMixer&) = delete;
    AudioMixer& operator=(const AudioMixer&) = delete;

    // Prepares a voice (silent until started); 0, or -1 for a bad voice or play.
    int prepare(int voice, const MixerPlay& play);
    // Starts every prepared voice in the same block.
    void start_prepared();
    // Prepares and starts at once.
    int play(int voice, const MixerPlay& play);
    // Starts a stream of `rate` frames a second on the voice at volume 0 to 64 (at the
    // mixer's rate and volume 64 its frames pass unchanged); 0, or -1 for a bad voice,
    // stream or rate.
    int play_stream(int voice, MixerStream* stream, int32_t volume, uint32_t serial, int32_t rate = MIXER_RATE);
    void stop(int voice);
    void stop_all();
    // -1 leaves a value as it is.
    void set(int voice, int32_t pitch, int32_t volume, int32_t pan);
    // 1 while the voice is prepared or playing.
    int busy(int voice) const;
    // Frames played into the current pass and the pass (1 for the first); 0 when idle.
    int position(int voice, int32_t* frames, int32_t* pass) const;

    // Mixes `frames` stereo frames into `out` (interleaved, left first).
    void render(int16_t* out, size_t frames);

    // The oldest notice: 1 with `out` filled, 0 when none waits. Notices that found the
    // ring full are dropped and counted.
    int pop_notice(MixerNotice* out);
    uint32_t dropped_notices() const { return dropped_.load(std::memory_order_relaxed); }
    // Called on the rendering thread after a render that left notices (outside the
    // mixer's lock); set it before rendering starts. It must not block or allocate.
    void set_wake(void (*fn)(void*), void* user) {
        wake_ = fn;
        wake_user_ = user;
    }

private:
    int32_t rate_;
    struct Voice {
        int32_t state;  // 0 idle, 1 prepared, 2 playing, 3 streaming
        MixerPlay play;
        MixerStream* stream;
        int32_t pass;
        int32_t pass_frames;
        uint64_t position;  // 32.32 fixed point, in source frames of the current pass
        uint64_t step;
        int32_t gain_left, gain_right;  // 256 is unity
        int32_t announced;
        int32_t current[2];  // a stream voice: the frame being played
    };

    void mix_voice(Voice& v, int index, int32_t* acc, size_t frames);
    void mix_stream(Voice& v, int index, int32_t* acc, size_t frames);
    int next_pass(Voice& v, int index);
    void push_notice(int kind, int voice, int pass, uint32_t serial);
    static void set_gains(Voice& v);

    mutable std::mutex lock_;
    Voice voices_[MIXER_MAX_VOICES];
    int32_t acc_[MIXER_BLOCK * 2];
    MixerNotice ring_[MIXER_NOTICES];
    std::atomic<uint32_t> head_{0}, tail_{0}, dropped_{0};
    void (*wake_)(void*) = nullptr;
    void* wake_user_ = nullptr;
};
