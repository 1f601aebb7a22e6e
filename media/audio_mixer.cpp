// The software mixer: linear interpolation from each voice's pitch to 48000 Hz, integer
// gains, a 32-bit accumulator per block and a clamp into 16 bits.
#include "media/audio_mixer.h"

#include <algorithm>
#include <cstring>

namespace {

bool format_ok(int32_t format) { return format >= 0 && format <= 5; }

// Frame `i` of the data as two 16-bit values.
inline void read_frame(const void* data, int32_t format, int32_t i, int32_t* l, int32_t* r) {
    const auto* b = static_cast<const uint8_t*>(data);
    const auto* w = static_cast<const int16_t*>(data);
    switch (format) {
    case 0: *l = *r = (int32_t(b[i]) - 128) * 256; break;
    case 1: *l = (int32_t(b[2 * i]) - 128) * 256; *r = (int32_t(b[2 * i + 1]) - 128) * 256; break;
    case 2: *l = *r = int32_t(int8_t(b[i])) * 256; break;
    case 3: *l = int32_t(int8_t(b[2 * i])) * 256; *r = int32_t(int8_t(b[2 * i + 1])) * 256; break;
    case 4: *l = *r = w[i]; break;
    default: *l = w[2 * i]; *r = w[2 * i + 1]; break;
    }
}

uint64_t step_of(int32_t pitch, int32_t rate) { return (uint64_t(uint32_t(pitch)) << 32) / uint32_t(rate); }

}  // namespace

AudioMixer::AudioMixer(int32_t rate) : rate_(rate > 0 ? rate : MIXER_RATE) {
    std::memset(voices_, 0, sizeof voices_);
    std::memset(acc_, 0, sizeof acc_);
    std::memset(ring_, 0, sizeof ring_);
}

void AudioMixer::set_gains(Voice& v) {
    int32_t vol = std::clamp(v.play.volume, 0, 64);
    int32_t pan = std::clamp(v.play.pan, 0, 255);
    int32_t left = pan <= 128 ? 256 : (255 - pan) * 256 / 127;
    int32_t right = pan >= 128 ? 256 : pan * 2;
    v.gain_left = left * vol / 64;
    v.gain_right = right * vol / 64;
}

int AudioMixer::prepare(int voice, const MixerPlay& play) {
    if (voice < 0 || voice >= MIXER_MAX_VOICES || !play.data || !format_ok(play.format) || play.frames <= 0 ||
        play.pitch <= 0 || play.passes < 0)
        return -1;
    std::lock_guard<std::mutex> hold(lock_);
    Voice& v = voices_[voice];
    v = Voice{};
    v.play = play;
    if (v.play.last_frames <= 0 || v.play.last_frames > play.frames) v.play.last_frames = play.frames;
    v.pass = 1;
    v.pass_frames = play.passes == 1 ? v.play.last_frames : play.frames;
    v.step = step_of(play.pitch, rate_);
    set_gains(v);
    v.state = 1;
    return 0;
}

void AudioMixer::start_prepared() {
    std::lock_guard<std::mutex> hold(lock_);
    for (Voice& v : voices_)
        if (v.state == 1) v.state = 2;
}

int AudioMixer::play(int voice, const MixerPlay& play) {
    if (int e = prepare(voice, play)) return e;
    std::lock_guard<std::mutex> hold(lock_);
    if (voices_[voice].state == 1) voices_[voice].state = 2;
    return 0;
}

int AudioMixer::play_stream(int voice, MixerStream* stream, int32_t volume, uint32_t serial, int32_t rate) {
    if (voice < 0 || voice >= MIXER_MAX_VOICES || !stream || !stream->frames || stream->capacity == 0 ||
        (stream->capacity & (stream->capacity - 1)) != 0 || (stream->channels != 1 && stream->channels != 2) ||
        rate <= 0)
        return -1;
    std::lock_guard<std::mutex> hold(lock_);
    Voice& v = voices_[voice];
    v = Voice{};
    v.stream = stream;
    v.play.pitch = rate;
    v.play.volume = std::clamp(volume, 0, 64);
    v.play.pan = 128;
    v.play.serial = serial;
    v.step = step_of(rate, rate_);
    v.position = uint64_t(1) << 32;  // the first output frame takes the first frame
    set_gains(v);
    v.state = 3;
    return 0;
}

uint32_t MixerStream::put(const int16_t* in, uint32_t count) {
    const uint32_t w = write.load(std::memory_order_relaxed);
    const uint32_t n = std::min(space(), count);
    for (uint32_t i = 0; i < n; ++i)
        std::memcpy(frames + size_t((w + i) & (capacity - 1)) * channels, in + size_t(i) * channels,
                    channels * sizeof(int16_t));
    write.store(w + n, std::memory_order_release);
    return n;
}

uint32_t MixerStream::take(int16_t* out, uint32_t count) {
    const uint32_t r = read.load(std::memory_order_relaxed);
    const uint32_t n = std::min(write.load(std::memory_order_acquire) - r, count);
    for (uint32_t i = 0; i < n; ++i)
        std::memcpy(out + size_t(i) * channels, frames + size_t((r + i) & (capacity - 1)) * channels,
                    channels * sizeof(int16_t));
    read.store(r + n, std::memory_order_release);
    played.fetch_add(n, std::memory_order_relaxed);
    return n;
}

void AudioMixer::stop(int voice) {
    if (voice < 0 || voice >= MIXER_MAX_VOICES) return;
    std::lock_guard<std::mutex> hold(lock_);
    voices_[voice].state = 0;
    voices_[voice].play.data = nullptr;
    voices_[voice].stream = nullptr;
}

void AudioMixer::stop_all() {
    std::lock_guard<std::mutex> hold(lock_);
    for (Voice& v : voices_) {
        v.state = 0;
        v.play.data = nullptr;
        v.stream = nullptr;
    }
}

void AudioMixer::set(int voice, int32_t pitch, int32_t volume, int32_t pan) {
    if (voice < 0 || voice >= MIXER_MAX_VOICES) return;
    std::lock_guard<std::mutex> hold(lock_);
    Voice& v = voices_[voice];
    if (pitch > 0) {
        v.play.pitch = pitch;
        v.step = step_of(pitch, rate_);
    }
    if (volume >= 0) v.play.volume = std::clamp(volume, 0, 64);
    if (pan >= 0 && v.state != 3) v.play.pan = pan;
    set_gains(v);
}

int AudioMixer::busy(int voice) const {
    if (voice < 0 || voice >= MIXER_MAX_VOICES) return 0;
    std::lock_guard<std::mutex> hold(lock_);
    return voices_[voice].state != 0;
}

int AudioMixer::position(int voice, int32_t* frames, int32_t* pass) const {
    if (voice < 0 || voice >= MIXER_MAX_VOICES) return 0;
    std::lock_guard<std::mutex> hold(lock_);
    const Voice& v = voices_[voice];
    if (v.state == 0) return 0;
    *frames = int32_t(v.position >> 32);
    *pass = v.pass;
    return 1;
}

void AudioMixer::push_notice(int kind, int voice, int pass, uint32_t serial) {
    uint32_t head = head_.load(std::memory_order_relaxed);
    if (head - tail_.load(std::memory_order_acquire) >= MIXER_NOTICES) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    ring_[head % MIXER_NOTICES] = MixerNotice{kind, voice, pass, serial};
    head_.store(head + 1, std::memory_order_release);
}

int AudioMixer::pop_notice(MixerNotice* out) {
    uint32_t tail = tail_.load(std::memory_order_relaxed);
    if (tail == head_.load(std::memory_order_acquire)) return 0;
    *out = ring_[tail % MIXER_NOTICES];
    tail_.store(tail + 1, std::memory_order_release);
    return 1;
}

// The current pass has run out: 1 when another begins, 0 when the play has ended.
int AudioMixer::next_pass(Voice& v, int index) {
    if (v.play.passes != 0 && v.pass >= v.play.passes) {
        push_notice(MIXER_NOTICE_END, index, v.pass, v.play.serial);
        v.state = 0;
        v.play.data = nullptr;
        return 0;
    }
    v.position -= uint64_t(uint32_t(v.pass_frames)) << 32;
    v.pass++;
    v.pass_frames = v.play.passes != 0 && v.pass == v.play.passes ? v.play.last_frames : v.play.frames;
    push_notice(MIXER_NOTICE_LOOP, index, v.pass, v.play.serial);
    return 1;
}

namespace {

// One output frame: frames i and `next` interpolated at the position's fraction.
template <int Format>
inline void mix_frame(const void* data, int32_t i, int32_t next, uint64_t position, int32_t gain_left,
                      int32_t gain_right, int32_t* acc) {
    int32_t l0, r0, l1, r1;
    read_frame(data, Format, i, &l0, &r0);
    read_frame(data, Format, next, &l1, &r1);
    auto frac = int32_t((position >> 16) & 0xFFFF);
    auto l = int32_t(l0 + ((int64_t(l1 - l0) * frac) >> 16));
    auto r = int32_t(r0 + ((int64_t(r1 - r0) * frac) >> 16));
    acc[0] += (l * gain_left) >> 8;
    acc[1] += (r * gain_right) >> 8;
}

// `n` output frames that all lie before the pass's last frame (each has its next frame
// inside the pass), with the format fixed for the loop.
template <int Format>
void mix_run(const void* data, uint64_t* position, uint64_t step, int32_t gain_left, int32_t gain_right,
             int32_t* acc, size_t n) {
    uint64_t p = *position;
    for (size_t f = 0; f < n; ++f) {
        const auto i = int32_t(p >> 32);
        mix_frame<Format>(data, i, i + 1, p, gain_left, gain_right, acc + 2 * f);
        p += step;
    }
    *position = p;
}

using MixRun = void (*)(const void*, uint64_t*, uint64_t, int32_t, int32_t, int32_t*, size_t);
constexpr MixRun kRuns[6] = {mix_run<0>, mix_run<1>, mix_run<2>, mix_run<3>, mix_run<4>, mix_run<5>};

// The frame after the last of a pass: the first again while the play loops, else the
// last itself.
void mix_pass_end(const void* data, int32_t format, int32_t i, int32_t next, uint64_t position, int32_t gain_left,
                  int32_t gain_right, int32_t* acc) {
    switch (format) {
    case 0: mix_frame<0>(data, i, next, position, gain_left, gain_right, acc); break;
    case 1: mix_frame<1>(data, i, next, position, gain_left, gain_right, acc); break;
    case 2: mix_frame<2>(data, i, next, position, gain_left, gain_right, acc); break;
    case 3: mix_frame<3>(data, i, next, position, gain_left, gain_right, acc); break;
    case 4: mix_frame<4>(data, i, next, position, gain_left, gain_right, acc); break;
    default: mix_frame<5>(data, i, next, position, gain_left, gain_right, acc); break;
    }
}

}  // namespace

void AudioMixer::mix_voice(Voice& v, int index, int32_t* acc, size_t frames) {
    if (!v.announced) {
        v.announced = 1;
        push_notice(MIXER_NOTICE_LOOP, index, 1, v.play.serial);
    }
    size_t f = 0;
    while (f < frames) {
        // Each wrap takes a whole pass off the position, so this ends even for passes
        // shorter than one output frame.
        while (int32_t(v.position >> 32) >= v.pass_frames)
            if (!next_pass(v, index)) return;
        // The frames up to the pass's last one need no look at the pass's end.
        const uint64_t last = uint64_t(uint32_t(v.pass_frames - 1)) << 32;
        if (v.position < last) {
            const auto run = size_t(std::min<uint64_t>(frames - f, (last - v.position + v.step - 1) / v.step));
            kRuns[v.play.format](v.play.data, &v.position, v.step, v.gain_left, v.gain_right, acc + 2 * f, run);
            f += run;
            continue;
        }
        const auto i = int32_t(v.position >> 32);
        const bool loops = v.play.passes == 0 || v.pass < v.play.passes;
        mix_pass_end(v.play.data, v.play.format, i, loops ? 0 : i, v.position, v.gain_left, v.gain_right,
                     acc + 2 * f);
        v.position += v.step;
        ++f;
    }
    // A pass that ends on the block's last frame ends here, not in the next block.
    while (v.state == 2 && int32_t(v.position >> 32) >= v.pass_frames)
        if (!next_pass(v, index)) return;
}

// A stream voice holds each frame for its share of output frames (no look-ahead: the
// next frame may not have arrived yet; at the mixer's rate every output frame is one
// frame of the stream) and plays silence while the ring is empty, until the producer
// has finished: then the voice ends after the last frame.
void AudioMixer::mix_stream(Voice& v, int index, int32_t* acc, size_t frames) {
    MixerStream& s = *v.stream;
    if (s.paused.load(std::memory_order_acquire)) return;
    // `finished` before `write`: a finished producer has published every frame.
    const int finished = s.finished.load(std::memory_order_acquire);
    const uint32_t first = s.read.load(std::memory_order_relaxed);
    const uint32_t end = s.write.load(std::memory_order_acquire);
    const uint32_t mask = s.capacity - 1, channels = s.channels;
    constexpr uint64_t kOne = uint64_t(1) << 32;
    uint32_t read = first;
    auto finish = [&] {
        push_notice(MIXER_NOTICE_END, index, 1, v.play.serial);
        v.state = 0;
        v.stream = nullptr;
    };
    for (size_t f = 0; f < frames && v.state == 3; ++f) {
        while (v.position >= kOne) {
            v.position -= kOne;
            if (read != end) {
                const int16_t* in = s.frames + size_t(read & mask) * channels;
                v.current[0] = in[0];
                v.current[1] = in[channels - 1];
                ++read;
            } else if (finished) {
                finish();
                break;
            } else {
                v.current[0] = v.current[1] = 0;
            }
        }
        if (v.state != 3) break;
        acc[2 * f] += (v.current[0] * v.gain_left) >> 8;
        acc[2 * f + 1] += (v.current[1] * v.gain_right) >> 8;
        v.position += v.step;
    }
    s.read.store(read, std::memory_order_release);
    s.played.fetch_add(read - first, std::memory_order_relaxed);
    // A stream whose last frame was the block's last one ends here, not in the next block.
    if (v.state == 3 && finished && read == end && v.position >= kOne) finish();
}

void AudioMixer::render(int16_t* out, size_t frames) {
    const uint32_t head = head_.load(std::memory_order_relaxed);
    while (frames > 0) {
        size_t n = std::min<size_t>(frames, MIXER_BLOCK);
        std::memset(acc_, 0, n * 2 * sizeof(int32_t));
        {
            std::lock_guard<std::mutex> hold(lock_);
            for (int i = 0; i < MIXER_MAX_VOICES; ++i)
                if (voices_[i].state == 2)
                    mix_voice(voices_[i], i, acc_, n);
                else if (voices_[i].state == 3)
                    mix_stream(voices_[i], i, acc_, n);
        }
        for (size_t k = 0; k < n * 2; ++k) out[k] = int16_t(std::clamp(acc_[k], -32768, 32767));
        out += n * 2;
        frames -= n;
    }
    if (wake_ && head_.load(std::memory_order_relaxed) != head) wake_(wake_user_);
}
