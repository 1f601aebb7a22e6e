// Sound streams and sound objects: the open sound source (SoundStream) with its decoding
// state, the decoded sample data (SoundBuffer), the script objects Sample and Music, the
// SOUND loader chain (built-in readers for IFF 8SVX, IFF 16SV, RIFF WAVE and Protracker
// modules; the platform decoder; SOUND plugins) and the dynamic music queue.
//
// Functions answer 0 or an error code unless said otherwise. snd_stream_decode may run on
// a streaming thread while the script thread appends to a dynamic music's queue; the queue
// lock guards the list. Everything else runs on the script thread.
#pragma once

#include <cstdint>

#include "codecs/sound_pcm.h"
#include "platform/os.h"
#include "runtime/object_registry.h"

struct PluginInfo;
struct UserTagList;
struct ModPlayer;
struct VMState;

enum {
    SNDKIND_8SVX = 1,
    SNDKIND_16SV = 2,
    SNDKIND_WAVE = 3,
    SNDKIND_NATIVE = 4,
    SNDKIND_PLUGIN = 5,
    SNDKIND_DYNAMIC = 6,
    SNDKIND_MODULE = 8,
};

// Music stream kinds: a SoundStream or a module's ModPlayer.
enum { MUSIC_STREAM = 1, MUSIC_MODULE = 2 };

// Script-side format constants of the "sound" library.
enum { SOUNDFMT_MONO8 = 0, SOUNDFMT_MONO16 = 1, SOUNDFMT_STEREO8 = 2, SOUNDFMT_STEREO16 = 3 };

struct MusicBufferNode {
    MusicBufferNode* next;
    MusicBufferNode* prev;
    uint8_t* data;  // the frames behind the node; null marks the end of the music
    int32_t size;
    int32_t consumed;
    int32_t frames;
    int32_t done;
};

struct MusicQueue {
    VMState* vm;
    OsLock* lock;
    MusicBufferNode* head;
    MusicBufferNode* tail;
    int32_t frequency, bits, channels, bytes_per_frame, format;
    int32_t queued_frames;
    int32_t refill;
};

struct SoundStream {
    PcmSource pcm;  // source, format, lengths, position and the readers' state
    int32_t kind;
    int32_t format;  // sample format code, -1 for bit counts other than 8 and 16
    int32_t bit_rate;
    TimeValue position_time;
    TimeValue start_stamp;
    uint32_t elapsed_ms;
    int32_t music;
    int32_t subsongs;
    MusicQueue queue;           // dynamic music only
    void* handle;               // a plugin stream's handle
    PluginInfo* reader_state;   // the plugin serving a kind-5 stream
};

struct SoundBuffer {
    void* data;
    int32_t bits;
    int32_t bytes_per_frame;
    int32_t channels;
    uint32_t flags;
    int32_t frames;
    void* platform_buffer;
    int32_t format;
    int32_t frequency;
};

struct Sample {
    ObjectHeader header;
    SoundBuffer* buffer;
    int32_t volume, pitch, format, length_bytes, panning;
    PluginInfo* loader;
    char format_name[256];
};

struct MusicStopwatch {
    TimeValue start;
    TimeValue accumulated;
    int32_t stopped;
};

struct Music {
    ObjectHeader header;
    char* file_name;
    void* stream;  // SoundStream or ModPlayer
    int32_t stream_kind, state, volume, times, current_pass, position, dynamic, seekable, subsongs, subsong,
        channel, end_reported;
    PluginInfo* loader;
    char adapter[256];
    MusicStopwatch stopwatch;
    UserTagList* user_tags;
    void* feed;      // the MusicFeed while it plays or is paused
    int32_t refill;  // a dynamic music stopped: its next play empties the queue and asks anew
};

int snd_format_code(int32_t bits, int32_t channels, uint32_t flags);
int snd_bytes_per_frame(int32_t format);
int sound_format_to_script(int32_t format);
int sound_format_from_script(int32_t script_format);  // -1 for other values

int snd_stream_open(const char* name, const char* loaders, const char* adapter, UserTagList* tags, int32_t subsong,
                    int music, SoundStream** out, PluginInfo** out_loader);
uint32_t snd_stream_decode(SoundStream* s, void* buffer, uint32_t frames, int* out_end);
void snd_stream_seek(SoundStream* s, uint32_t frame);
void snd_stream_close(SoundStream* s);
const char* snd_stream_format_name(SoundStream* s);
int snd_is_sample_file(const char* name, const char* loaders, const char* adapter, UserTagList* tags);
int snd_is_music_file(const char* name, const char* loaders, const char* adapter, UserTagList* tags, char* name_out,
                      int size);

int snd_sample_load(const char* name, const char* loaders, const char* adapter, UserTagList* tags,
                    SoundBuffer** out, int32_t* out_bytes, int32_t* out_frequency, int32_t* out_format,
                    PluginInfo** out_loader, char* format_name);
int snd_sample_from_data(void* data, int32_t frames, int32_t frequency, int32_t format, SoundBuffer** out,
                         int32_t* out_format);
int snd_sample_copy(const SoundBuffer* buffer, int32_t frequency, SoundBuffer** out);
int snd_sample_replace_data(SoundBuffer* buffer, void* data, int32_t frames, int32_t frequency);
void snd_sample_free(SoundBuffer* buffer);
int snd_sample_is_byteswapped(const SoundBuffer* buffer);

// Opens music; a module becomes a ModPlayer (kind MUSIC_MODULE) owning its image.
int snd_music_open(const char* name, const char* loaders, const char* adapter, UserTagList* tags, int32_t subsong,
                   int32_t* out_kind, void** out_stream, int32_t* out_seekable, int32_t* out_subsongs,
                   PluginInfo** out_loader);
int snd_music_create(VMState* vm, int32_t frequency, int32_t format, int32_t* out_kind, void** out_stream);
void snd_music_free_stream(int32_t kind, void* stream);
int snd_music_is_module(int32_t kind);
// Restarts a module from its image (the image and its size are kept).
void snd_module_restart(ModPlayer* player);

// Music attributes 0 to 6 as numbers; attribute 2 (the format name) through name_out.
enum { MUSICATTR_DURATION = 0, MUSICATTR_POSITION, MUSICATTR_FORMATNAME, MUSICATTR_FORMAT, MUSICATTR_FREQUENCY,
       MUSICATTR_BITRATE, MUSICATTR_QUEUE };
int64_t snd_music_attr(int attribute, int32_t kind, void* stream, int adapter_active, const char** name_out);

// Dynamic music: appends frames (copied; null data marks the end); empties the queue.
int snd_queue_append(MusicQueue* queue, const void* data, int32_t frames);
void snd_queue_clear(MusicQueue* queue);

// "onsampleloop", "onsampleend", "onmusicend", "onvideoend"; other names change nothing.
void snd_set_event(const char* name, int on);
int snd_event_enabled(const char* name);

// A sample played for a time limit: the passes, the frames and the milliseconds of the
// last pass. A pass shorter than 1 ms is counted in frames instead of milliseconds.
struct SamplePassPlan {
    int32_t passes;
    int32_t last_frames;
    int32_t last_ms;
    int32_t pass_ms;
};
SamplePassPlan snd_sample_pass_plan(int32_t frames, int32_t pitch, int32_t time_ms, int32_t passes);
