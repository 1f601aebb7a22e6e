// The music feed thread: decoding, conversion to the mixer's layout, a stream's passes.
#include "media/music_feed.h"

#include <chrono>
#include <cstring>
#include <new>

#include "core/memory.h"
#include "media/mod_player.h"
#include "media/sound_stream.h"

namespace {

constexpr uint32_t kRingFrames = 16384;  // about 340 ms
constexpr uint32_t kChunk = 1024;

// Frame i of decoded data in sample format `format` as two 16-bit values.
void frame_of(const uint8_t* b, int32_t format, uint32_t i, int16_t out[2]) {
    const auto* w = reinterpret_cast<const int16_t*>(b);
    switch (format) {
    case 0: out[0] = out[1] = int16_t((int32_t(b[i]) - 128) * 256); break;
    case 1: out[0] = int16_t((int32_t(b[2 * i]) - 128) * 256); out[1] = int16_t((int32_t(b[2 * i + 1]) - 128) * 256); break;
    case 2: out[0] = out[1] = int16_t(int32_t(int8_t(b[i])) * 256); break;
    case 3: out[0] = int16_t(int32_t(int8_t(b[2 * i])) * 256); out[1] = int16_t(int32_t(int8_t(b[2 * i + 1])) * 256); break;
    case 4: out[0] = out[1] = w[i]; break;
    default: out[0] = w[2 * i]; out[1] = w[2 * i + 1]; break;
    }
}

// The next source frame: 0 at the end of the stream.
int fetch(MusicFeed& f, int16_t out[2]) {
    auto* s = static_cast<SoundStream*>(f.spec.stream);
    if (f.block_pos >= f.block_frames) {
        if (f.source_end) return 0;
        int end = 0;
        f.block_frames = snd_stream_decode(s, f.block, kChunk, &end);
        f.block_pos = 0;
        if (end) f.source_end = 1;
        if (f.block_frames == 0) return 0;
    }
    frame_of(f.block, s->format, f.block_pos++, out);
    return 1;
}

// Up to n frames of a sound stream at the mixer's rate into out; *end at its end.
uint32_t produce_stream(MusicFeed& f, int16_t* out, uint32_t n, int* end) {
    if (!f.primed) {
        f.primed = 1;
        if (!fetch(f, f.cur)) {
            *end = 1;
            return 0;
        }
        if (!fetch(f, f.next)) std::memcpy(f.next, f.cur, sizeof f.cur), f.primed = 2;
    }
    uint32_t k = 0;
    const uint32_t channels = f.ring.channels;
    while (k < n) {
        const auto t = int64_t(f.frac >> 16);
        out[channels * k] = int16_t(f.cur[0] + ((int64_t(f.next[0] - f.cur[0]) * t) >> 16));
        if (channels == 2) out[2 * k + 1] = int16_t(f.cur[1] + ((int64_t(f.next[1] - f.cur[1]) * t) >> 16));
        ++k;
        f.frac += f.step;
        while (f.frac >= (uint64_t(1) << 32)) {
            f.frac -= uint64_t(1) << 32;
            if (f.primed == 2) {  // the last frame has been played
                *end = 1;
                return k;
            }
            std::memcpy(f.cur, f.next, sizeof f.cur);
            if (!fetch(f, f.next)) f.primed = 2;
        }
    }
    return k;
}

// Starts the next pass from the stream's beginning.
void rewind(MusicFeed& f) {
    auto* s = static_cast<SoundStream*>(f.spec.stream);
    snd_stream_seek(s, 0);
    f.primed = 0;
    f.source_end = 0;
    f.block_frames = f.block_pos = 0;
    f.frac = 0;
}

// Frames, position and row in one word: 40, 16 and 8 bits.
constexpr int kPositionFrameShift = 24;

void record_position(MusicFeed& f, uint32_t order, uint32_t row) {
    const uint64_t word = (f.frames_put << kPositionFrameShift) | (uint64_t(order & 0xFFFF) << 8) | (row & 0xFF);
    f.positions[f.positions_next].store(word, std::memory_order_release);
    f.positions_next = (f.positions_next + 1) % MusicFeed::kPositions;
}

void feed_thread(MusicFeed* f) {
    int16_t chunk[kChunk * 2];
    auto last_wake = std::chrono::steady_clock::now();
    while (!f->stop.load(std::memory_order_acquire)) {
        MixerStream& r = f->ring;
        if (f->spec.wake && std::chrono::steady_clock::now() - last_wake >= std::chrono::milliseconds(50)) {
            last_wake = std::chrono::steady_clock::now();
            f->spec.wake();
        }
        if (r.space() < kChunk) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        if (f->spec.kind == MUSIC_MODULE) {
            // A module has no end: its song goes on from the first entry.
            auto* player = static_cast<ModPlayer*>(f->spec.stream);
            mod_render(player, chunk, kChunk);
            f->frames_put += r.put(chunk, kChunk);
            record_position(*f, player->playing_order, player->playing_row);
            continue;
        }
        int end = 0;
        const uint32_t n = produce_stream(*f, chunk, kChunk, &end);
        r.put(chunk, n);
        if (!end) continue;
        const int32_t pass = f->pass.load();
        if (f->spec.passes != 0 && pass >= f->spec.passes) {
            r.finished.store(1, std::memory_order_release);
            return;
        }
        f->pass.store(pass + 1);
        rewind(*f);
    }
}

}  // namespace

MusicFeed* music_feed_start(const MusicFeedSpec& spec) {
    auto* f = new (std::nothrow) MusicFeed();
    if (!f) return nullptr;
    f->spec = spec;
    f->pass.store(spec.pass > 0 ? spec.pass : 1);
    f->ring.capacity = kRingFrames;
    f->ring.frames = static_cast<int16_t*>(sys_alloc(size_t(kRingFrames) * 2 * sizeof(int16_t), 1));
    if (spec.kind != MUSIC_MODULE) {
        auto* s = static_cast<SoundStream*>(spec.stream);
        const int32_t frequency = s->pcm.frequency > 0 ? s->pcm.frequency : MIXER_RATE;
        if (spec.native) {
            // Every source frame once, in the stream's own layout (formats 0, 2 and 4 are mono).
            f->rate = frequency;
            f->ring.channels = s->format % 2 == 0 ? 1 : 2;
        }
        f->step = (uint64_t(uint32_t(frequency)) << 32) / uint32_t(f->rate);
        f->block = static_cast<uint8_t*>(sys_alloc(size_t(kChunk) * 4, 1));
    }
    if (!f->ring.frames || (spec.kind != MUSIC_MODULE && !f->block)) {
        sys_free(f->ring.frames);
        sys_free(f->block);
        delete f;
        return nullptr;
    }
    f->thread = std::thread(feed_thread, f);
    return f;
}

void music_feed_free(MusicFeed* feed) {
    if (!feed) return;
    feed->stop.store(true, std::memory_order_release);
    if (feed->thread.joinable()) feed->thread.join();
    sys_free(feed->ring.frames);
    sys_free(feed->block);
    delete feed;
}

int64_t music_feed_played_ms(const MusicFeed* feed) {
    return int64_t(feed->ring.played.load(std::memory_order_relaxed) * 1000 / uint64_t(feed->rate));
}

int music_feed_module_position(const MusicFeed* feed, int32_t* order, int32_t* row) {
    const uint64_t played = feed->ring.played.load(std::memory_order_relaxed) & ((uint64_t(1) << 40) - 1);
    // The latest piece that has been played up to its end gives what plays now; before
    // the first one ends, that first piece's.
    uint64_t best = 0, first = 0;
    for (const auto& slot : feed->positions) {
        const uint64_t word = slot.load(std::memory_order_acquire);
        if (!word) continue;
        const uint64_t frames = word >> kPositionFrameShift;
        if (frames <= played && (!best || frames > (best >> kPositionFrameShift))) best = word;
        if (!first || frames < (first >> kPositionFrameShift)) first = word;
    }
    const uint64_t word = best ? best : first;
    if (!word) return 0;
    *order = int32_t((word >> 8) & 0xFFFF);
    *row = int32_t(word & 0xFF);
    return 1;
}
