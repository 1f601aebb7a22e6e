// The sound library's switches, audio on demand, channel stops and its run-time tags.
#include "media/sound_engine.h"

#include "base/error_codes.h"
#include "media/audio_channels.h"
#include "media/sound_music.h"
#include "media/sound_samples.h"
#include "media/sound_stream.h"
#include "media/video.h"
#include "plugins/plugin_caps.h"
#include "runtime/object_registry.h"

namespace {

SoundSwitches g_switches{0, 0, 0, 0, 30};
// These are the heads of the sample and music lists. sound_sample_list and sound_music_list hand
// out their addresses, so code elsewhere can change the head itself.
ObjectHeader* g_samples = nullptr;
ObjectHeader* g_musics = nullptr;

// Returns 1 when the place was filled and 0 when the tag has no answer. Numbers go to number,
// names to text, and the pass of a position to second.
int sample_answer(uint32_t tag, Sample* s, SoundAttrPlace* place) {
    const SoundBuffer* b = s->buffer;
    // Only the divisor of the duration is guarded: 44100 frames at pitch 22050 give 2000 ms, and a
    // pitch of zero or less divides by 1. The pitch tag still reports the stored value.
    const int32_t pitch = s->pitch > 0 ? s->pitch : 1;
    switch (tag) {
    case SNDTAG_SAMPLE_TYPE: place->number = sound_format_to_script(s->format); return 1;
    case SNDTAG_SAMPLE_DURATION: place->number = b ? int64_t(b->frames) * 1000 / pitch : 0; return 1;
    case SNDTAG_SAMPLE_PITCH: place->number = s->pitch; return 1;
    case SNDTAG_SAMPLE_FRAMES: place->number = b ? b->frames : 0; return 1;
    case SNDTAG_SAMPLE_LOADER: place->text = loader_name(s->loader); return 1;
    case SNDTAG_SAMPLE_FORMAT_NAME: place->text = s->format_name; return 1;
    case SNDTAG_SAMPLE_PLAYING:
        // Playing state and position depend on the channels, so they go unanswered while audio is
        // closed. The other tags describe the loaded sample and work without it.
        if (!g_switches.audio_open) return 0;
        place->number = snd_sample_is_playing(b);
        return 1;
    case SNDTAG_SAMPLE_POSITION: {
        if (!g_switches.audio_open) return 0;
        // Whatever snd_sample_position leaves unwritten goes out as -1.
        int32_t ms = -1, pass = -1;
        snd_sample_position(b, &ms, &pass);
        place->number = ms;
        place->second = pass;
        return 1;
    }
    default: return 0;
    }
}

int music_answer(uint32_t tag, Music* m, SoundAttrPlace* place) {
    const int adapter = 0;
    switch (tag) {
    case SNDTAG_MUSIC_DURATION:
        place->number = snd_music_attr(MUSICATTR_DURATION, m->stream_kind, m->stream, adapter, nullptr);
        return 1;
    case SNDTAG_MUSIC_POSITION: place->number = sound_music_position_ms(m); return 1;
    case SNDTAG_MUSIC_FORMAT_NAME:
        // The name is delivered through the last argument, so the numeric result is ignored here.
        snd_music_attr(MUSICATTR_FORMATNAME, m->stream_kind, m->stream, adapter, &place->text);
        return 1;
    case SNDTAG_MUSIC_BITRATE:
        place->number = snd_music_attr(MUSICATTR_BITRATE, m->stream_kind, m->stream, adapter, nullptr);
        return 1;
    case SNDTAG_MUSIC_FREQUENCY:
        place->number = snd_music_attr(MUSICATTR_FREQUENCY, m->stream_kind, m->stream, adapter, nullptr);
        return 1;
    case SNDTAG_MUSIC_TYPE:
        // The stream's own format number is translated to the script's numbering, as for samples.
        place->number = sound_format_to_script(
            int32_t(snd_music_attr(MUSICATTR_FORMAT, m->stream_kind, m->stream, adapter, nullptr)));
        return 1;
    case SNDTAG_MUSIC_CAN_SEEK: place->number = m->seekable; return 1;
    case SNDTAG_MUSIC_SUBSONGS: place->number = m->subsongs; return 1;
    case SNDTAG_MUSIC_SUBSONG: place->number = m->subsong; return 1;
    case SNDTAG_MUSIC_PLAYING: {
        int playing = 0;
        sound_music_is_playing(m->header.id, &playing);
        place->number = playing;
        return 1;
    }
    case SNDTAG_MUSIC_PAUSED: place->number = m->state == MUSIC_STATE_PAUSED; return 1;
    case SNDTAG_MUSIC_LOADER: place->text = loader_name(m->loader); return 1;
    default: return 0;
    }
}

// sound_attr_hook uses these two tests to choose the list to search before any answer is made. A
// new case in sample_answer or music_answer is reached only if its tag number is also let in here.
bool is_sample_tag(uint32_t tag) {
    return (tag >= 7 && tag <= 9) || tag == 16 || tag == 24 || tag == 30 || tag == 31 || tag == 34;
}
bool is_music_tag(uint32_t tag) {
    return (tag >= 14 && tag <= 15) || tag == 17 || (tag >= 19 && tag <= 21) || (tag >= 25 && tag <= 29) ||
           tag == 32;
}

}  // namespace

SoundSwitches& sound_switches() { return g_switches; }

// A result of 0 does not mean that audio is open: it is also returned when sound is switched off,
// when an earlier marked failure is remembered, and when a failure is not forced to be reported.
// Callers that need the device must check for it themselves. With mark_failure set, a failed open
// is not tried again by later marked calls; without it each call tries anew.
int sound_open_audio(int mark_failure) {
    if (g_switches.no_sound || g_switches.audio_open) return 0;
    if (mark_failure && g_switches.audio_failed) return 0;
    int e = snd_channels_init(g_switches.device_parameter);
    if (e == 0) {
        g_switches.audio_open = 1;
        g_switches.audio_failed = 0;
        return 0;
    }
    if (mark_failure) g_switches.audio_failed = 1;
    return g_switches.force_sound ? e : 0;
}

int sound_is_sound() {
    if (g_switches.audio_open) return 1;
    if (g_switches.no_sound) return 0;
    // The error is dropped and the failure is not marked, so each query while audio is closed
    // makes a fresh attempt.
    sound_open_audio(0);
    return g_switches.audio_open;
}

// The order matters: videos and channels are stopped and serviced first, so the samples are freed
// only after the channels were told to stop playing them. Clearing the switch lets the next
// sound_open_audio initialise the channels again.
void sound_close_audio(VMState* vm) {
    videos_stop_on_display(nullptr);
    snd_channels_stop_all();
    snd_service();
    sound_samples_free_all(vm);
    g_switches.audio_open = 0;
}

int32_t sound_channel_count() { return g_switches.no_sound ? 0 : snd_channel_count(); }

int32_t sound_free_channel() {
    if (g_switches.no_sound) return 0;
    // Scripts count channels from 1, so channel 0 comes back as 1. That leaves 0 for "none free"
    // and negative values for errors.
    if (int e = sound_open_audio(1)) return -e;
    // Opening may report 0 without a device, so the channels are checked separately.
    if (!snd_channels_open()) return 0;
    for (int32_t i = 0; i < snd_channel_count(); ++i) {
        int32_t type = 0;
        ObjectId owner{};
        if (snd_channel_status(i, &type, &owner) == 0 && type == CHAN_OWNER_NONE) return i + 1;
    }
    return 0;
}

// Both run under the channel lock from the status query on; an owner no longer in its
// list is passed over.
int sound_channel_stop(int32_t channel) {
    // The lock is held until return, so the channel cannot change owner between the status query
    // and the stop that relies on it.
    SndLockHold hold;
    int32_t type = 0;
    ObjectId owner{};
    if (int e = snd_channel_status(channel, &type, &owner)) return e;
    int code = 0;
    Video* v = nullptr;
    if (type == CHAN_OWNER_SAMPLE) {
        // The channel is passed along with the buffer, so the stop is aimed at this channel and
        // not at the sample as a whole. Music and video are stopped through their owner instead.
        if (Sample* s = sound_find_sample(owner, &code)) snd_stop_sample(s->buffer, channel);
    } else if (type == CHAN_OWNER_MUSIC) {
        // A music callback may not stop a music: there it does nothing.
        if (!sound_in_music_callback() && sound_find_music(owner, &code)) (void)sound_music_halt(nullptr, &owner, 0);
    } else if (type == CHAN_OWNER_VIDEO) {
        if (video_find(owner, 2, &v) == 0) (void)video_stop(v);
    }
    return 0;
}

int sound_channel_volume(int32_t channel, int32_t volume) {
    SndLockHold hold;
    int32_t type = 0;
    ObjectId owner{};
    if (int e = snd_channel_status(channel, &type, &owner)) return e;
    int code = 0;
    Video* v = nullptr;
    if (type == CHAN_OWNER_SAMPLE) {
        if (Sample* s = sound_find_sample(owner, &code)) {
            // The volume is stored in the sample as well as set on the channel, so the object
            // agrees with what is heard.
            s->volume = volume;
            snd_channel_set_attrs(s->buffer, -1, volume, -1, channel);
        }
    } else if (type == CHAN_OWNER_MUSIC) {
        if (sound_find_music(owner, &code)) (void)sound_music_set_volume(owner, volume);
    } else if (type == CHAN_OWNER_VIDEO) {
        if (video_find(owner, 2, &v) == 0) video_set_volume(v, volume);
    }
    return 0;
}

ObjectHeader** sound_sample_list() { return &g_samples; }
ObjectHeader** sound_music_list() { return &g_musics; }

// The cast relies on the object header being the first thing in Sample; sound_find_music relies on
// the same for Music. The code is written only when nothing is found, so callers should set it
// beforehand.
Sample* sound_find_sample(const ObjectId& id, int* code) {
    if (ObjectHeader* h = objlist_find(g_samples, id)) return reinterpret_cast<Sample*>(h);
    *code = objlist_not_found(id, ERR_FINDSAMPLE);
    return nullptr;
}

Music* sound_find_music(const ObjectId& id, int* code) {
    if (ObjectHeader* h = objlist_find(g_musics, id)) return reinterpret_cast<Music*>(h);
    *code = objlist_not_found(id, ERR_FINDMUSIC);
    return nullptr;
}

// Returns 1 for a tag it has handled and 0 for one that belongs to someone else.
int sound_event_hook(VMState*, uint32_t tag, int64_t value) {
    switch (tag) {
    // Only the switch changes here. An audio device that is already open stays open, and
    // sound_is_sound goes on answering 1 for it.
    case SNDTAG_NOSOUND: g_switches.no_sound = value != 0; return 1;
    case SNDTAG_DEVICE: g_switches.device_parameter = int32_t(value); return 1;
    case SNDTAG_ON_SAMPLE_LOOP: snd_set_event("onsampleloop", value != 0); return 1;
    case SNDTAG_ON_SAMPLE_END: snd_set_event("onsampleend", value != 0); return 1;
    case SNDTAG_ON_MUSIC_END: snd_set_event("onmusicend", value != 0); return 1;
    case SNDTAG_ON_VIDEO_END: snd_set_event("onvideoend", value != 0); return 1;
    case SNDTAG_FORCESOUND: g_switches.force_sound = value != 0; return 1;
    default: return 0;
    }
}

// The place must be a SoundAttrPlace with the identifier already filled in. An object that is not
// found gives 0, just like an unknown tag, and the lookup's error code is dropped.
int sound_attr_hook(VMState*, uint32_t tag, void* place) {
    auto* p = static_cast<SoundAttrPlace*>(place);
    int code = 0;
    if (is_sample_tag(tag)) {
        Sample* s = sound_find_sample(p->id, &code);
        return s ? sample_answer(tag, s, p) : 0;
    }
    if (is_music_tag(tag)) {
        Music* m = sound_find_music(p->id, &code);
        return m ? music_answer(tag, m, p) : 0;
    }
    return 0;
}

// Unlike sound_close_audio, this leaves the samples loaded and does not stop videos itself. The
// cleared switch makes the next use go through sound_open_audio again.
void sound_stop_all() {
    if (!snd_channels_open()) return;
    snd_channels_stop_all();
    snd_service();
    g_switches.audio_open = 0;
}

// Closes the channels but does not touch the sample and music lists, whose objects have to be
// freed separately.
void sound_free_all() {
    snd_channels_close();
    g_switches.audio_open = 0;
}
