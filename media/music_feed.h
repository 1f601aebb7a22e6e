// The producer side of a playing music: a thread that decodes the music's stream (a
// sound stream or a module's replayer) into the mixer stream a channel voice plays,
// converted to signed 16-bit stereo at the mixer's rate (linear interpolation from the
// stream's frequency; a module renders at that rate already), or for an audio adapter a
// sound stream's frames as 16-bit values at its own frequency and channel count. A sound stream runs the
// asked passes and then marks the ring finished, so that the voice ends once it has
// played the rest; a module plays until it is stopped, whatever its passes.
//
// Threads: music_feed_start, music_feed_stop and the readers run on the script thread;
// the feed thread touches only the stream and the ring (a dynamic music's queue under
// its lock) and never waits for the voice: when the ring is full it sleeps 5 ms and
// looks again, so stopping it never depends on the voice playing on.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "media/audio_mixer.h"

struct MusicFeedSpec {
    int32_t kind;    // MUSIC_STREAM or MUSIC_MODULE
    void* stream;    // SoundStream or ModPlayer
    int32_t passes;  // 0 repeats without end; a module's is not read
    int32_t pass;    // the pass to start with (1 for the first)
    void (*wake)();  // called about every 50 ms while it plays (a dynamic music's refills), or null
    // A sound stream in its own frequency and channel count (an audio adapter plays it):
    // no resampling, mono stays mono. A module's is not read.
    int32_t native = 0;
};

struct MusicFeed {
    MixerStream ring;
    MusicFeedSpec spec;
    std::thread thread;
    std::atomic<bool> stop{false};
    std::atomic<int> ended{0};    // the channel's play has ended or the channel was taken
    std::atomic<int32_t> pass{1};
    // Resampling state of a sound stream (feed thread only).
    uint64_t step = 0, frac = 0;
    int16_t cur[2] = {0, 0}, next[2] = {0, 0};
    int primed = 0, source_end = 0;
    int32_t rate = MIXER_RATE;  // the frames per second the ring holds
    uint8_t* block = nullptr;  // decoded source frames
    uint32_t block_frames = 0, block_pos = 0;
    // A module's song position and row at the end of each piece the feed put into the
    // ring, each packed with the count of frames put by then (feed thread writes; the
    // script thread reads the one the mixer has played up to). 0: not written yet.
    static constexpr uint32_t kPositions = 64;
    std::atomic<uint64_t> positions[kPositions] = {};
    uint32_t positions_next = 0;
    uint64_t frames_put = 0;
};

// Allocates the feed and its ring and starts its thread: the feed, or null (no memory).
MusicFeed* music_feed_start(const MusicFeedSpec& spec);
// Stops and joins the thread and frees the feed (null does nothing).
void music_feed_free(MusicFeed* feed);
// Milliseconds of music the voice has played.
int64_t music_feed_played_ms(const MusicFeed* feed);
// A module's song position and row in the frames the voice plays now (what is heard,
// not what the feed has rendered ahead): 1, or 0 before the feed rendered anything.
int music_feed_module_position(const MusicFeed* feed, int32_t* order, int32_t* row);
