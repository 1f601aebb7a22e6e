// The audio adapter bridge: a plugin with the AUDIOADAPTER capability that registered
// while the start-up sequence required its plugins takes over the audio output. The
// channel table then opens the device through the plugin's OpenAudio, gives it one
// channel per sound (AllocAudioChannel) and the plugin pulls each channel's frames
// through the host's pull callback, on threads of its own:
//  - a sample: its frames pass after pass (whole passes), with the loop and end events;
//  - a music or module: the frames its music feed decodes (signed 16-bit stereo at
//    48000 Hz), its end event once the feed has finished and the ring is empty;
//  - a video's sound: its mono ring at the video's rate; silence while it is empty.
// A finished channel is kept for one second (the plugin may still play what it pulled)
// before snd_service frees it.
//
// Threads: every call here but the pull runs on the script thread under the channel
// lock. The pull touches only its own channel's record (the fields set before
// AllocAudioChannel, the atomics, and the ring of the music or video) and posts events
// through the cross-thread event queue.
#pragma once

#include <cstdint>

#include "core/object_id.h"

struct PluginInfo;
struct PluginTagItem;
struct SoundBuffer;
struct MixerStream;
struct MusicFeed;

// Registration (the AudioApi slot): 0, ERR_WRONGUSAGE for a plugin without the
// capability, ERR_SETADAPTER outside the window, over a fixed adapter, or when the
// channel count it asks for is 0 (nothing is then active).
int sound_register_adapter(PluginInfo* plugin, uint32_t flags, const PluginTagItem* tags);
// Opens (1) or closes (0) the registration window; closed at start.
void sound_adapters_allow(int allow);
// The active adapter, or null; its channel count and buffer size.
PluginInfo* snd_adapter();
int32_t snd_adapter_channels();
int32_t snd_adapter_buffer_size();
// Forgets the adapter (while the table is closed).
void sound_adapter_reset();
// Forgets the plugin where it is the active adapter (its load failed after it registered).
void sound_adapter_forget(const PluginInfo* plugin);
// Fills the plugins' sound service table: sample data and adapter registration.
void sound_adapter_install_plugin_services();

// The channel table's side. adapter_open calls OpenAudio for a table of `count`
// channels: 0, ERR_OPENAUDIO, ERR_MEM. adapter_close frees what is left and calls
// CloseAudio.
int adapter_open(int32_t count);
void adapter_close();

struct AdapterPlay {
    uint32_t kind;  // CHAN_SAMPLE, CHAN_MODULE, CHAN_STREAM or CHAN_VIDEO
    ObjectId owner;
    const SoundBuffer* sample;  // CHAN_SAMPLE
    int32_t passes, pass_ms, last_ms;
    MixerStream* stream;  // the music feed's ring or the video's ring
    MusicFeed* feed;      // CHAN_MODULE, CHAN_STREAM
    int32_t format, rate, volume;
};
// Starts the channel's play on the adapter: 0, or ERR_ALLOCCHANNEL.
int adapter_start(int32_t channel, const AdapterPlay& play);
// FreeAudioChannel when the channel plays there; the record is cleared.
void adapter_free(int32_t channel);
// -1 leaves a value unchanged; only the changed ones reach the plugin.
void adapter_set(int32_t channel, int32_t pitch, int32_t volume, int32_t pan);
// 1 once the channel's play has ended; *due is 1 once its second of grace has passed.
int adapter_finished(int32_t channel, int* due);
// Milliseconds since the play started and its 0-based pass: 0 when it does not play.
int adapter_position(int32_t channel, int32_t* ms, int32_t* pass);
