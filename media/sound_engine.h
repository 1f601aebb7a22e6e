// The sound library's state and the operations its commands, the run-time tags and
// GetAttribute share: the no-sound, ForceSound and audio-open switches, opening audio
// on demand, the sample and music lists, and stopping whatever plays on a channel.
// Script thread only.
#pragma once

#include <cstdint>

#include "core/object_id.h"

struct ObjectHeader;
struct Sample;
struct Music;
struct VMState;

struct SoundSwitches {
    int32_t no_sound;
    int32_t audio_open;
    int32_t audio_failed;
    int32_t force_sound;
    int32_t device_parameter;
};
SoundSwitches& sound_switches();

// Opens the channel table when audio is not open yet: 0 when it is open or the failure
// is swallowed (ForceSound off), else the error. With `mark_failure` a failure sets
// the audio-failed switch. Under no-sound nothing opens (0).
int sound_open_audio(int mark_failure);
// 1 when audio is open (opening it on demand unless no-sound is set).
int sound_is_sound();
// CloseAudio: stops every video on any display and every channel, frees every sample
// and clears the audio-open switch; music objects, the table and the device stay.
void sound_close_audio(VMState* vm);
// 0 under no-sound, else the table's channel count.
int32_t sound_channel_count();
// The 1-based number of the first channel with no owner, 0 when all play or no-sound.
int32_t sound_free_channel();
// Stops what plays on the 0-based channel (ERR_CHANNELRANGE out of range).
int sound_channel_stop(int32_t channel);
// The volume of what plays on the channel becomes `volume` (0 to 64).
int sound_channel_volume(int32_t channel, int32_t volume);

ObjectHeader** sound_sample_list();
ObjectHeader** sound_music_list();
// The object, or null with *code set (ERR_FINDSAMPLE, ERR_FINDMUSIC).
Sample* sound_find_sample(const ObjectId& id, int* code);
Music* sound_find_music(const ObjectId& id, int* code);

// Run-time tags of the sound library (set_runtime_tags, get_runtime_tags).
enum {
    SNDTAG_NOSOUND = 2,
    SNDTAG_DEVICE = 3,
    SNDTAG_SAMPLE_TYPE = 7,
    SNDTAG_SAMPLE_DURATION = 8,
    SNDTAG_SAMPLE_PITCH = 9,
    SNDTAG_ON_SAMPLE_LOOP = 12,
    SNDTAG_ON_SAMPLE_END = 13,
    SNDTAG_MUSIC_DURATION = 14,
    SNDTAG_MUSIC_POSITION = 15,
    SNDTAG_SAMPLE_POSITION = 16,
    SNDTAG_MUSIC_FORMAT_NAME = 17,
    SNDTAG_ON_MUSIC_END = 18,
    SNDTAG_MUSIC_BITRATE = 19,
    SNDTAG_MUSIC_FREQUENCY = 20,
    SNDTAG_MUSIC_TYPE = 21,
    SNDTAG_ON_VIDEO_END = 23,
    SNDTAG_SAMPLE_FRAMES = 24,
    SNDTAG_MUSIC_CAN_SEEK = 25,
    SNDTAG_MUSIC_SUBSONGS = 26,
    SNDTAG_MUSIC_SUBSONG = 27,
    SNDTAG_MUSIC_PLAYING = 28,
    SNDTAG_MUSIC_PAUSED = 29,
    SNDTAG_SAMPLE_PLAYING = 30,
    SNDTAG_SAMPLE_LOADER = 31,
    SNDTAG_MUSIC_LOADER = 32,
    SNDTAG_FORCESOUND = 33,
    SNDTAG_SAMPLE_FORMAT_NAME = 34,
};

// The place of a query: the object's identifier on entry; a number, or a text for the
// name queries; `second` is the pass index of a sample position.
struct SoundAttrPlace {
    ObjectId id;
    int64_t number;
    int64_t second;
    const char* text;
};

int sound_event_hook(VMState* vm, uint32_t tag, int64_t value);
int sound_attr_hook(VMState* vm, uint32_t tag, void* place);

// Shut-down: stops every channel; then closes the table.
void sound_stop_all();
void sound_free_all();

// Music.state values the attribute queries read.
enum { MUSIC_STATE_STOPPED = 0, MUSIC_STATE_PLAYING = 1, MUSIC_STATE_PAUSED = 2 };
