// The audio channel table: every sound plays on one entry, and each entry plays on the
// voice of the same number in the software mixer, which feeds one output device of the
// platform's audio driver (48000 Hz, 16-bit stereo). Channel numbers are 0-based here.
//
// The table is opened on demand (snd_channels_init) and closed at shut-down. Its lock is
// recursive; the script thread holds it for table changes. The device's callback never
// takes it: it renders under the mixer's own short lock. A notice thread carries the
// mixer's loop and end notices into the cross-thread event queue (which wakes the main
// loop) and marks ended channels as stopping (8); snd_service frees them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/object_id.h"

struct SoundBuffer;
struct VMState;

enum {
    CHAN_FREE = 0,
    CHAN_SAMPLE_READY = 1,
    CHAN_SAMPLE = 2,
    CHAN_MODULE = 3,
    CHAN_STREAM = 4,
    CHAN_VIDEO = 5,
    CHAN_MUSIC_ALLOC = 6,
    CHAN_VIDEO_ALLOC = 7,
    CHAN_STOPPING = 8,
};

// Owner types a channel reports.
enum { CHAN_OWNER_SAMPLE = 2, CHAN_OWNER_MUSIC = 33, CHAN_OWNER_VIDEO = 50, CHAN_OWNER_NONE = 7 };

struct AudioChannel {
    SoundBuffer* sample;
    void* stream;
    void* module;
    uint32_t state;
    uint32_t previous_state;
    ObjectId owner;
    int32_t passes, current_pass, last_frames, last_ms, pass_ms, start_position, volume;
    uint32_t serial;  // which play the mixer's notices belong to
    int32_t recorded;  // a sample played into the display recording's mixer, not the device
};

// The channel lock (recursive), made by snd_engine_init (ERR_SEMAPHORE when it cannot be).
int snd_engine_init();
void snd_engine_exit();
void snd_lock();
void snd_unlock();
struct SndLockHold {
    SndLockHold() { snd_lock(); }
    ~SndLockHold() { snd_unlock(); }
    SndLockHold(const SndLockHold&) = delete;
    SndLockHold& operator=(const SndLockHold&) = delete;
};

// The count a table opens with (NUMCHANNELS; 0 keeps the current count, 8 at start).
void snd_set_requested_channels(int32_t count);
int32_t snd_channel_count();
int snd_channels_open();
// Opens the table and the device (the device parameter is accepted and not used):
// 0, ERR_OPENAUDIO, or ERR_MEM.
int snd_channels_init(int32_t device_parameter);
void snd_channels_close();

// A display recording's sound: from snd_record_begin (the recording's frame rate a
// second) to snd_record_end, samples, musics and modules started play in a mixer of
// their own, which the recorder renders with each video frame (snd_record_render:
// interleaved stereo 16-bit frames, their events posted as the device path posts them)
// instead of on the audio device, at the levels the device would play. Ending stops
// them.
// Script thread only. 0 or ERR_MEM.
int snd_record_begin(int32_t rate);
void snd_record_render(int16_t* out, size_t frames);
void snd_record_end();

// -1 takes the lowest free channel (ERR_NOCHANNEL when none); another number must lie
// in the table (ERR_CHANNELRANGE) and whatever plays there is stopped first.
int snd_channel_alloc(uint32_t state, ObjectId owner, int32_t* channel, AudioChannel** out);
// Owner type (CHAN_OWNER_) and owner of a channel; ERR_CHANNELRANGE out of range.
int snd_channel_status(int32_t channel, int32_t* owner_type, ObjectId* owner);

struct SamplePlaySpec {
    SoundBuffer* buffer;
    ObjectId owner;
    int32_t pitch, volume, pan;
    int32_t time_ms;  // -1: no limit
    int32_t passes;   // 0 repeats without end
    int32_t channel;  // -1 any
};
// Prepares the sample on a channel (state 1) and gives its number; snd_start_pending
// starts every prepared channel together.
int snd_play_sample(const SamplePlaySpec& spec, int32_t* out_channel);
int snd_start_pending();
// Stops the buffer on every channel, or only on `channel` (not -1).
void snd_stop_sample(const SoundBuffer* buffer, int32_t channel);
// -1 leaves a value unchanged; channel -1 is the first channel playing the buffer.
void snd_channel_set_attrs(const SoundBuffer* buffer, int32_t pitch, int32_t volume, int32_t pan,
                           int32_t channel);
int snd_sample_is_playing(const SoundBuffer* buffer);
// Milliseconds into the current pass and the 0-based pass of the first channel playing
// the buffer; the outputs are left alone when none plays it.
void snd_sample_position(const SoundBuffer* buffer, int32_t* out_ms, int32_t* out_pass);
struct MusicFeed;
struct MusicChannelSpec {
    int32_t kind;     // MUSIC_STREAM or MUSIC_MODULE
    void* stream;     // SoundStream or ModPlayer
    ObjectId owner;
    int32_t passes;   // 0 repeats without end
    int32_t pass;     // the pass to start with
    int32_t volume;   // 0 to 64
    int32_t channel;  // -1 any
    void (*wake)();   // see MusicFeedSpec
};
// Starts a music on a channel (state 3 for a module, 4 for a stream) fed by its own
// feed thread: 0 with the feed, or ERR_NOCHANNEL, ERR_CHANNELRANGE, ERR_8OR16BITONLY,
// ERR_MEM. The caller owns the feed and gives it back to snd_music_stop.
int snd_music_play(const MusicChannelSpec& spec, MusicFeed** out_feed, int32_t* out_channel);
// Pausing keeps the channel and what the feed decoded ahead; snd_music_resume goes on
// from there. Stopping frees the channel and the feed.
void snd_music_pause(MusicFeed* feed, int paused);
void snd_music_stop(MusicFeed* feed);
void snd_music_set_volume(MusicFeed* feed, int32_t volume);
// 1 once the feed's play has ended (its last frame played, or its channel was stopped
// or taken by another sound).
int snd_music_ended(const MusicFeed* feed);
class MixerRing;
// A video's sound: takes a channel (-1 any free one) in state CHAN_VIDEO for the owner and
// plays the ring (mono or stereo, as it is set) on it at `rate` frames a second until
// snd_video_channel_free. 0,
// ERR_NOCHANNEL, ERR_CHANNELRANGE, or ERR_OPENAUDIO when the table is not open.
int snd_video_channel_alloc(ObjectId owner, int32_t channel, MixerRing* ring, int32_t rate, int32_t volume,
                            int32_t* out_channel);
// Frees the channel when it still plays that owner's video sound.
void snd_video_channel_free(int32_t channel, const ObjectId& owner);
void snd_video_channel_volume(int32_t channel, const ObjectId& owner, int32_t volume);
// Stops every channel; the table stays open.
void snd_channels_stop_all();
// Frees the channels that ended (state 8).
void snd_service();
